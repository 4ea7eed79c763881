#pragma once

#include <set>
#include <string>
#include <tuple>
#include <utility>

// text with A to Z in lower case, every other byte as it was.
std::string LowerAscii(std::string text);

// A host as a server's identity holds it: in lower case (host names and IPv6
// addresses are ASCII). "LocalHost" and "localhost" name one server.
inline std::string IdentityHost(std::string host)
{
    return LowerAscii(std::move(host));
}

// Certificates trusted although they do not verify, each for the one server
// (host and port) it was trusted for: a "yes" to one server says nothing
// about another that presents the same certificate, on another port of the
// same host or anywhere else. Kept for the life of its owner, never written.
class TIdTrustedCertificates {
public:
    // fingerprint: SHA-256 of the certificate, NormalizeFingerprint's form.
    void Trust(const std::string& host, int port, const std::string& fingerprint);
    bool Trusts(const std::string& host, int port, const std::string& fingerprint) const;

private:
    using TEntry = std::tuple<std::string, int, std::string>;
    static TEntry EntryOf(const std::string& host, int port, const std::string& fingerprint);

    std::set<TEntry> trusted_;
};
