// Fuzz target: ParseServerAddress, what the server box and a link on the
// command line are read with. Any text either reads or fails with
// EServerAddressError; what reads is consistent (a plain text is the host
// whole, a port is 1 to 65535, telnets means TLS, a bracketed host is an IPv6
// address), and a link written back from the result reads the same again.

#include "engine/ServerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "server address: %s\n", what);
        std::abort();
    }
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

bool IsIPv6(const std::string& host)
{
    in6_addr parsed{};
    return inet_pton(AF_INET6, host.c_str(), &parsed) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TServerAddress address;
    try {
        address = ParseServerAddress(text);
    } catch (const EServerAddressError& e) {
        Check(e.Message().rfind("Cannot read the server address \"", 0) == 0, "an error without its opening");
        return 0;
    }
    Check(address.Port >= 0 && address.Port <= 65535, "a port out of range");
    const bool isLink = text.find("://") != std::string::npos;
    if (!isLink && (text.empty() || text[0] != '[')) {
        Check(address.Host == text && address.Port == 0 && address.Transport == trPlain, "plain text not taken whole");
        return 0;
    }
    Check(!address.Host.empty(), "a link without a host");
    Check((address.Transport == trTLS) == (Lower(text).rfind("telnets://", 0) == 0), "TLS without telnets://");
    const bool bracketed = address.Host.find(':') != std::string::npos;
    Check(!bracketed || IsIPv6(address.Host), "a host with a colon that is no IPv6 address");

    std::string again = address.Transport == trTLS ? "telnets://" : "telnet://";
    again += bracketed ? "[" + address.Host + "]" : address.Host;
    if (address.Port != 0)
        again += ":" + std::to_string(address.Port);
    TServerAddress reread;
    try {
        reread = ParseServerAddress(again);
    } catch (const EServerAddressError&) {
        Check(false, "a link written back from a reading does not read");
    }
    Check(reread.Host == address.Host && reread.Port == address.Port && reread.Transport == address.Transport,
          "a link written back reads differently");
    return 0;
}
