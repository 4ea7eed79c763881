/*
 * Turns the text of a server address into a host, port and transport, and derives from these the
 * client's settings, the server's identity and the link back to it. ParseServerAddress runs one
 * AddressReader over the text, and whatever that rejects leaves through Fail as an
 * EServerAddressError. A port of 0 means that the text named none; it stays so until PortOr puts
 * the port box in its place, which ApplyServerAddress and IdentityOf both do, so they agree on the
 * port.
 */
#include "engine/ServerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <utility>

namespace {

class AddressReader {
public:
    explicit AddressReader(const std::string& text) : text_(text) {}

    TServerAddress Read()
    {
        TServerAddress address;
        const std::size_t schemeEnd = text_.find("://");
        if (schemeEnd == std::string::npos) {
            // Without a scheme or an opening bracket no port is split off: "mud.example.org:4000"
            // becomes the host, colon included, and Port stays 0.
            if (text_.empty() || text_[0] != '[') {
                address.Host = text_;
                return address;
            }
            ReadHostAndPort(0, text_.size(), address);
            return address;
        }
        const std::string scheme = LowerAscii(text_.substr(0, schemeEnd));
        if (scheme == "telnets")
            address.Transport = trTLS;
        else if (scheme != "telnet")
            Fail("only telnet:// and telnets:// addresses are understood");
        const std::size_t start = schemeEnd + 3;
        std::size_t end = text_.find_first_of("/?#", start);
        if (end == std::string::npos)
            end = text_.size();
        else if (text_.compare(end, std::string::npos, "/") != 0)
            Fail("nothing but a \"/\" may follow the host and port");
        // When there is no "@", find gives npos, the largest size_t, which is never below end.
        if (text_.find('@', start) < end)
            Fail("a user name cannot be given");
        ReadHostAndPort(start, end, address);
        return address;
    }

private:
    // HOST[:PORT] or [IPV6][:PORT] between begin and end.
    void ReadHostAndPort(std::size_t begin, std::size_t end, TServerAddress& address)
    {
        std::size_t hostEnd;
        if (begin < end && text_[begin] == '[') {
            const std::size_t close = text_.find(']', begin);
            if (close == std::string::npos || close >= end)
                Fail("the \"]\" after the IPv6 address is missing");
            address.Host = text_.substr(begin + 1, close - begin - 1);
            // inet_pton reads up to a NUL byte; the text must hold nothing beyond.
            in6_addr parsed{};
            if (address.Host.find('\0') != std::string::npos ||
                inet_pton(AF_INET6, address.Host.c_str(), &parsed) != 1)
                Fail("\"" + address.Host + "\" in brackets is not an IPv6 address");
            hostEnd = close + 1;
            if (hostEnd < end && text_[hostEnd] != ':')
                Fail("only a \":\" and a port may follow the \"]\"");
        } else {
            hostEnd = text_.find(':', begin);
            if (hostEnd < end && text_.find(':', hostEnd + 1) < end)
                Fail("an IPv6 address goes in brackets, as in [::1]");
            if (hostEnd == std::string::npos || hostEnd > end)
                hostEnd = end;
            address.Host = text_.substr(begin, hostEnd - begin);
            if (address.Host.empty())
                Fail("the host name is missing");
            for (const char c : address.Host) {
                if (!IsHostCharacter(c))
                    Fail("\"" + address.Host + "\" is not a host name");
            }
        }
        // hostEnd stands on the colon here, so "host:" passes an empty range to ReadPort and gets
        // 0.
        if (hostEnd < end)
            address.Port = ReadPort(hostEnd + 1, end);
    }

    // Digits only, 1 to 65535; an empty port names none.
    int ReadPort(std::size_t begin, std::size_t end)
    {
        if (begin == end)
            return 0;
        int port = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const char c = text_[i];
            // Testing port before it grows keeps it at 655359 or less, so a long run of digits
            // cannot overflow the int. "70000" gets through the loop and fails the check after it;
            // a sixth digit would fail here.
            if (c < '0' || c > '9' || port > 65535)
                Fail("the port must be a number from 1 to 65535");
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535)
            Fail("the port must be a number from 1 to 65535");
        return port;
    }

    static bool IsHostCharacter(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    }

    [[noreturn]] void Fail(const std::string& why) const
    {
        throw EServerAddressError("Cannot read the server address \"" + text_ + "\": " + why + ".");
    }

    // Not a copy: the text must outlive the reader.
    const std::string& text_;
};

}  // namespace

TServerAddress ParseServerAddress(const std::string& text)
{
    return AddressReader(text).Read();
}

int DefaultPort(TIdTransport transport)
{
    return transport == trTLS ? 992 : 23;
}

void ApplyServerAddress(TIdTCPClient& client, const TServerAddress& address, int portBox)
{
    client.Host = address.Host;
    client.Port = address.PortOr(portBox);
    client.Transport = address.Transport;
}

TServerIdentity IdentityOf(const TServerAddress& address, int portBox)
{
    return TServerIdentity{IdentityHost(address.Host), address.PortOr(portBox), address.Transport};
}

TServerIdentity IdentityOf(const TIdTCPClient& client)
{
    return TServerIdentity{IdentityHost(client.Host), client.Port, client.Transport};
}

std::string LinkOf(const TServerIdentity& server)
{
    const bool ipv6 = server.Host.find(':') != std::string::npos;
    return std::string(server.Transport == trTLS ? "telnets://" : "telnet://") +
           (ipv6 ? "[" + server.Host + "]" : server.Host) + ":" + std::to_string(server.Port);
}
