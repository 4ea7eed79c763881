/*
 * Makes the outgoing connection: it picks a plain or a TLS socket handler, installs it in the base
 * connection, opens it on the resolved addresses, settles the certificate question and fires the
 * events. Whatever is thrown once opening has begun, even by an event handler, closes the socket
 * and passes on.
 */
#include "platform/net/IdTCPClient.h"

#include "platform/net/IdException.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/net/IdTLSIOHandlerSocket.h"

#include <memory>

std::vector<std::string> TIdTCPClient::Addresses() const
{
    if (!Resolver)
        return TIdIOHandlerSocket::ResolveAddresses(Host);
    std::vector<std::string> addresses = Resolver(Host);
    TIdIOHandlerSocket::PreferIPv4(addresses);
    return addresses;
}

void TIdTCPClient::AcceptCertificate(const TIdCertificateProblem& problem)
{
    if (TrustedCertificates.Trusts(Host, Port, problem.Fingerprint))
        return;
    // A certificate without a fingerprint cannot be remembered, so it is
    // never accepted.
    if (problem.Fingerprint.empty() || !OnVerifyCertificate || !OnVerifyCertificate(*this, problem))
        throw EIdTLSCertificateRejected(CertificateRejectedMessage(problem));
    // Reached only after a yes, so the next Connect to this Host and Port with the same
    // certificate does not ask again.
    TrustedCertificates.Trust(Host, Port, problem.Fingerprint);
}

void TIdTCPClient::Connect(int timeoutMs)
{
    const std::shared_ptr<TIdIOHandlerSocket> current = IOHandler();
    if (current && current->IsOpen())
        throw EIdAlreadyConnected(RSAlreadyConnected);

    std::shared_ptr<TIdIOHandlerSocket> handler;
    std::shared_ptr<TIdTLSIOHandlerSocket> tls;
    if (Transport == trTLS)
        handler = tls = std::make_shared<TIdTLSIOHandlerSocket>(Host, TLSHandshakeTimeout);
    else
        handler = std::make_shared<TIdIOHandlerSocket>();
    handler->SetWriteTimeout(WriteTimeout);
    // Also clears the closed mark an earlier connection left behind.
    SetIOHandler(handler);
    try {
        handler->OpenAddresses(Addresses(), Port, timeoutMs);
        // The problem is known only after OpenAddresses, which runs the handshake and the
        // certificate check.
        if (tls && tls->CertificateProblem())
            AcceptCertificate(*tls->CertificateProblem());
        else if (tls && OnCertificateVerified)
            OnCertificateVerified(*this);
        if (OnConnected)
            OnConnected(*this);
    } catch (...) {
        // The handler stays (the connection counts as closed, not as never
        // opened) until the next Disconnect releases it.
        handler->Close();
        // Close() was called directly, not CloseSocket(), so this path fires no OnDisconnected.
        throw;
    }
}
