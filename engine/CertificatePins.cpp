/*
 * Keeps a list of trusted server keys and converts it to and from text. ReadCertificatePins loads
 * the whole file and hands it to Parse, which checks each line and stores it through Pin; Text
 * writes lines that Parse can read back. Find, Match, Pin and Drop all locate a server through
 * IndexOf, which compares only host and port, so the transport is checked before it is called.
 * Hosts and fingerprints are stored in normalized form, and a server has at most one pin.
 */
#include "engine/CertificatePins.h"

#include "platform/ClientFolders.h"
#include "platform/net/IdTLSIOHandlerSocket.h"
#include "vorn/Version.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

bool HasBlank(const std::string& text)
{
    return text.find_first_of(" \t\r\n") != std::string::npos;
}

// The limit of five digits keeps stoi from overflowing; "65536" passes it and fails the range
// check. port may be changed even when the result is false.
bool ReadPort(const std::string& text, int& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port >= 1 && port <= 65535;
}

}  // namespace

TCertificatePins TCertificatePins::Parse(const std::string& text)
{
    TCertificatePins pins;
    std::istringstream lines(text);
    std::string line;
    // Skipped lines are counted too, so the number in an error matches the file.
    for (int number = 1; std::getline(lines, line); ++number) {
        std::istringstream fields(line);
        std::string host, port, key, extra;
        fields >> host;
        if (host.empty() || host[0] == '#')
            continue;
        // A fourth field lands in extra and makes the line an error instead of being ignored.
        fields >> port >> key >> extra;
        TServerIdentity server{IdentityHost(host), 0, trTLS};
        const std::string fingerprint = NormalizeFingerprint(key);
        // ReadPort fills in the port left at 0 above. Checking here gives the error its line
        // number, where Pin would only return false.
        if (!ReadPort(port, server.Port) || fingerprint.empty() || !extra.empty())
            throw ECertificatePinsError("line " + std::to_string(number) +
                                        " is not \"HOST PORT SHA-256-FINGERPRINT\".");
        pins.Pin(server, fingerprint);
    }
    return pins;
}

std::string TCertificatePins::Text() const
{
    std::string text =
        "# " VORN_PRODUCT_NAME ": keys of TLS servers trusted although their certificates do not verify.\n"
        "# One a line: host, port, the key's SHA-256 fingerprint (of the certificate's public key, as the\n"
        "# certificate question shows it). Delete a line to be asked again.\n";
    for (const TCertificatePin& pin : pins_)
        text += pin.Host + " " + std::to_string(pin.Port) + " " + pin.KeyFingerprint + "\n";
    return text;
}

std::size_t TCertificatePins::IndexOf(const TServerIdentity& server) const
{
    // The pins hold identity hosts; a server asked about in another case is
    // the same server.
    const std::string host = IdentityHost(server.Host);
    const auto pin = std::find_if(pins_.begin(), pins_.end(), [&](const TCertificatePin& each) {
        return each.Host == host && each.Port == server.Port;
    });
    // With no match this is end minus begin, which is the size of the list.
    return static_cast<std::size_t>(pin - pins_.begin());
}

const std::string* TCertificatePins::Find(const TServerIdentity& server) const
{
    if (server.Transport != trTLS)
        return nullptr;
    const std::size_t index = IndexOf(server);
    // Points into pins_, so it is good only until the list is next changed.
    return index < pins_.size() ? &pins_[index].KeyFingerprint : nullptr;
}

TPinMatch TCertificatePins::Match(const TServerIdentity& server, const std::string& keyFingerprint) const
{
    const std::string* pinned = Find(server);
    if (pinned == nullptr)
        return pmNotPinned;
    // A fingerprint that normalizes to nothing counts as a changed key, since Pin stores no empty
    // one.
    return *pinned == NormalizeFingerprint(keyFingerprint) ? pmSameKey : pmKeyChanged;
}

bool TCertificatePins::Pin(const TServerIdentity& server, const std::string& keyFingerprint)
{
    const std::string fingerprint = NormalizeFingerprint(keyFingerprint);
    // A blank inside the host would shift the fields on reading back: "a b 23 KEY" would take "b"
    // for the port.
    if (server.Transport != trTLS || server.Host.empty() || HasBlank(server.Host) || server.Port < 1 ||
        server.Port > 65535 || fingerprint.empty())
        return false;
    const TServerIdentity identity{IdentityHost(server.Host), server.Port, trTLS};
    const std::size_t index = IndexOf(identity);
    if (index < pins_.size())
        pins_[index].KeyFingerprint = fingerprint;
    else
        pins_.push_back(TCertificatePin{identity.Host, identity.Port, fingerprint});
    return true;
}

bool TCertificatePins::Drop(const TServerIdentity& server)
{
    if (server.Transport != trTLS)
        return false;
    const std::size_t index = IndexOf(server);
    if (index == pins_.size())
        return false;
    pins_.erase(pins_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

std::string CertificatePinsPath()
{
    return ClientConfigFolder() + "/" + kCertificatePinsFileName;
}

TCertificatePins ReadCertificatePins(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return TCertificatePins{};
        throw ECertificatePinsError("Cannot read " + path + ": " + std::strerror(errno) + ".");
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // A signal interrupted the read before it got data; try again.
        if (got < 0 && errno == EINTR)
            continue;
        // Saved before close, which may overwrite errno. A read of 0 bytes is the end of the file,
        // not an error.
        const int error = got < 0 ? errno : 0;
        ::close(fd);
        if (error != 0)
            throw ECertificatePinsError("Cannot read " + path + ": " + std::strerror(error) + ".");
        break;
    }
    try {
        return TCertificatePins::Parse(text);
    } catch (const ECertificatePinsError& e) {
        // Parse knows only the line, so the path is put in front here.
        throw ECertificatePinsError(path + ": " + e.Message());
    }
}
