#pragma once

#include "platform/net/IdTCPConnection.h"
#include "platform/net/IdTrustedCertificates.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TIdCertificateProblem;

// What runs over the TCP connection.
enum TIdTransport : std::uint8_t {
    trPlain = 0,  // the bytes as they are
    trTLS = 1,    // a TLS session (telnets)
};

// Asked when the server's certificate does not verify; true goes on with it.
// Called on the connecting thread, inside Connect.
using TIdVerifyCertificateEvent = std::function<bool(TIdTCPConnection& sender, const TIdCertificateProblem& problem)>;

// Host name to numeric addresses (IPv4 and IPv6 as text).
using TIdResolver = std::function<std::vector<std::string>(const std::string& host)>;

// The outgoing TCP connection: where to connect and the connect itself.
class TIdTCPClient : public TIdTCPConnection {
public:
    TIdTCPClient() = default;

    // Plain settings, read by the next Connect (main thread).
    std::string Host;
    int Port = 0;
    TIdTransport Transport = trPlain;
    // Milliseconds the TLS handshake may take; 0 or less means 20 s.
    int TLSHandshakeTimeout = 0;
    // Certificates trusted although they do not verify, each for its own
    // server (Host and Port). Kept for the life of the client, never written
    // anywhere; a "yes" from OnVerifyCertificate adds the certificate for the
    // server it was given for, and no other.
    TIdTrustedCertificates TrustedCertificates;
    // Names to addresses; unset, the system's resolver
    // (TIdIOHandlerSocket::ResolveAddresses). Whatever it gives is tried
    // IPv4 first.
    TIdResolver Resolver;

    // Fired at the end of a successful connect (after the TLS handshake and
    // the certificate's acceptance), on the connecting thread.
    TNotifyEvent OnConnected;
    // Fired when a TLS server's certificate does not verify and is not
    // trusted for this Host and Port. Unassigned, or false, ends the connect
    // with EIdTLSCertificateRejected (the reason and the fingerprint in its
    // message); an exception it throws ends the connect and passes on, so
    // that whoever refused can say why in its own words.
    TIdVerifyCertificateEvent OnVerifyCertificate;
    // Fired when a TLS server's certificate verified through the trust store
    // (so nobody was asked), on the connecting thread, before OnConnected.
    // Whoever pinned a key for this server can drop the pin now.
    TNotifyEvent OnCertificateVerified;

    // Main thread. Opens the connection to Host:Port: the name's addresses
    // are tried in turn, IPv4 ones first, until one connects; when none does,
    // the first attempt's failure is thrown.
    // timeoutMs -1 or 0: one blocking connect per address, bounded by the
    // system's own TCP time-out. Positive: each attempt runs on a second
    // thread while the caller waits; past the limit EIdConnectTimeout
    // "Connect timed out."; a failure there EIdConnectException with the
    // failure's message.
    // Throws EIdAlreadyConnected "Already connected." while the socket is
    // open (nothing changes then); EIdSocketError for a failed lookup or
    // connect ("Socket Error # 10061\r\nConnection refused.", "Socket Error #
    // 11001\r\nHost not found."). With TLS: EIdTLSError when the handshake
    // fails or outlasts TLSHandshakeTimeout, EIdTLSCertificateRejected as
    // above. On a failure the socket is closed, and the socket handler stays
    // until the next Disconnect. On success fires OnConnected.
    virtual void Connect(int timeoutMs = -1);

private:
    std::vector<std::string> Addresses() const;
    void AcceptCertificate(const TIdCertificateProblem& problem);
};
