/*
 * Remembers host, port and fingerprint triples in a set, where a lookup succeeds only if all three
 * match an added entry.
 */
#include "platform/net/IdTrustedCertificates.h"

std::string LowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

TIdTrustedCertificates::TEntry TIdTrustedCertificates::EntryOf(const std::string& host, int port,
                                                              const std::string& fingerprint)
{
    // Insert and lookup both build their key here, so trusting "LocalHost" on port 443 also
    // answers for "localhost" on 443.
    return TEntry{IdentityHost(host), port, fingerprint};
}

void TIdTrustedCertificates::Trust(const std::string& host, int port, const std::string& fingerprint)
{
    trusted_.insert(EntryOf(host, port, fingerprint));
}

bool TIdTrustedCertificates::Trusts(const std::string& host, int port, const std::string& fingerprint) const
{
    return trusted_.count(EntryOf(host, port, fingerprint)) != 0;
}
