#pragma once

#include "platform/Exception.h"
#include "platform/net/IdTCPClient.h"

#include <string>

// What a player types into the server box, or a telnet link opens the client
// with: a plain host ("mud.example.org", "127.0.0.1", "[::1]"), or a URL
// "telnet://HOST[:PORT]" or "telnets://HOST[:PORT]" (TLS), where HOST may be
// an IPv6 address in brackets and a trailing "/" is allowed.
struct TServerAddress {
    std::string Host;             // brackets taken off an IPv6 address
    int Port = 0;                 // 0 when the text names none
    TIdTransport Transport = trPlain;

    // The address's own port, which wins; otherwise fallback.
    int PortOr(int fallback) const { return Port != 0 ? Port : fallback; }
};

// The text could not be read as a server address; the message says why.
VORN_DECLARE_EXCEPTION(EServerAddressError, Exception);

// Reads a server address. Text that is neither a URL nor bracketed is taken
// whole as a host name, as it always was (the resolver judges it). Throws
// EServerAddressError for anything else that does not read.
TServerAddress ParseServerAddress(const std::string& text);

// The port a link means when it names none: 23 for telnet, 992 for telnets.
int DefaultPort(TIdTransport transport);

// Sets client's Host, Port and Transport from address; the address's own
// port wins over portBox.
void ApplyServerAddress(TIdTCPClient& client, const TServerAddress& address, int portBox);

// Which server a player means, for what the client remembers of it
// (certificate pins, recent servers, command history): the host in lower case
// (an IPv6 address without brackets), the port and the transport. The host
// typed with the port box and a link naming the same host and port are one
// server; a TLS port and a plain one on the same host are two.
struct TServerIdentity {
    std::string Host;
    int Port = 0;
    TIdTransport Transport = trPlain;

    bool operator==(const TServerIdentity& other) const
    {
        return Host == other.Host && Port == other.Port && Transport == other.Transport;
    }
    bool operator!=(const TServerIdentity& other) const { return !(*this == other); }
};

// Identities hold a host as IdentityHost gives it (in lower case;
// platform/net/IdTrustedCertificates.h), the one rule that the run's trusted
// certificates share.

// The server address names with the port box as its fallback, as Connect
// would reach it.
TServerIdentity IdentityOf(const TServerAddress& address, int portBox);

// The server the client is set up to reach (its Host, Port and Transport).
TServerIdentity IdentityOf(const TIdTCPClient& client);

// The link that opens the server again: "telnet://host:port" or
// "telnets://host:port", an IPv6 address in brackets. ParseServerAddress reads
// it back to the same identity.
std::string LinkOf(const TServerIdentity& server);
