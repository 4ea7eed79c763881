#pragma once

#include "platform/net/IdException.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/ThreadSafety.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

// A TLS session failed: the handshake (with the server's reason, or the time
// limit), or a protocol error later on. The message says what happened.
VORN_DECLARE_EXCEPTION(EIdTLSError, EIdException);

// The server's certificate did not verify and nobody chose to trust it. The
// message names the reason and the certificate's SHA-256 fingerprint.
VORN_DECLARE_EXCEPTION(EIdTLSCertificateRejected, EIdTLSError);

// Why a server's certificate does not verify, for the one who decides whether
// to go on with it.
struct TIdCertificateProblem {
    std::string Host;         // the name the certificate was checked against
    std::string Reason;       // readable: "self-signed certificate", ...
    std::string Fingerprint;  // SHA-256 of the certificate, "AB:CD:...:EF"
    // SHA-256 of the certificate's public key (its DER SubjectPublicKeyInfo),
    // in the same form: what a pin holds, since a server that renews its
    // certificate usually keeps its key.
    std::string KeyFingerprint;
};

// "Certificate not trusted: <reason>.\r\nSHA-256 fingerprint: <fingerprint>.".
std::string CertificateRejectedMessage(const TIdCertificateProblem& problem);

// A SHA-256 fingerprint in the form used everywhere here (upper-case hex
// pairs joined by colons), from hex written with or without colons or
// spaces, in either case. Empty when text is not 32 bytes of hex.
std::string NormalizeFingerprint(const std::string& text);

struct ssl_st;
// Runs ssl over the socket fd (not closed with it) without ever raising
// SIGPIPE: sends use MSG_NOSIGNAL. False when OpenSSL is out of memory.
bool SetSocketWithoutSigpipe(ssl_st* ssl, int fd);

// How long the TLS handshake may take unless the client says otherwise.
inline constexpr int kDefaultTLSHandshakeTimeoutMs = 20000;

// A TLS client session (OpenSSL) over the TCP socket of TIdIOHandlerSocket.
// The handshake runs inside OpenAddresses, bounded by handshakeTimeoutMs; the host
// name is sent as SNI and checked against the certificate, which is verified
// against the system's trust store (SSL_CERT_FILE and SSL_CERT_DIR are
// honoured). A certificate that does not verify does not end the handshake:
// CertificateProblem() tells the owner, who decides.
//
// One session is shared by the reading thread and the writers, and OpenSSL
// allows only one call into a session at a time (a read may have to write,
// for a key update, and a write may have to read). So every call into the
// session is made under one lock, on a non-blocking socket, and the waits for
// the socket happen outside the lock: a writer never waits for the reader's
// data, and Close() (a shutdown of the socket) wakes both at once.
class TIdTLSIOHandlerSocket : public TIdIOHandlerSocket {
public:
    // host: the name the player typed (SNI, certificate check).
    TIdTLSIOHandlerSocket(std::string host, int handshakeTimeoutMs);
    ~TIdTLSIOHandlerSocket() override;

    // After a successful OpenAddresses: set when the certificate did not verify.
    const std::optional<TIdCertificateProblem>& CertificateProblem() const noexcept { return problem_; }

    // Sends the TLS close notification when it can do so without waiting,
    // then shuts the socket down.
    bool Close() noexcept override VORN_EXCLUDES(sessionLock_);
    // Sends all of data as TLS records; failures (the time limit included)
    // as for TCP, a TLS protocol failure throws EIdTLSError.
    void Write(const std::string& data) override VORN_EXCLUDES(sessionLock_);
    // True once decrypted data, the end of the stream or a failure is ready
    // for Receive (a TLS record that has only partly arrived does not count):
    // ReadAhead.
    bool WaitReadable(int timeoutMs) override VORN_EXCLUDES(sessionLock_) { return ReadAhead(timeoutMs); }
    // Up to maxBytes of decrypted data; 0 at the end of the stream (the
    // server's close notification, or its TCP close). Waits when nothing has
    // arrived yet. A reset throws EIdSocketError as for TCP; a TLS protocol
    // failure throws EIdTLSError.
    std::size_t Receive(std::string& buffer, std::size_t maxBytes) override VORN_EXCLUDES(sessionLock_);

protected:
    void StartSession() override;

private:
    enum class Step { Done, WantRead, WantWrite, Ended, Failed };
    struct Session;

    // Reads and decrypts the next TLS record inside the session, where the
    // next Receive takes it from, waiting for the socket (outside the lock)
    // until one is whole, the stream ends or fails, or timeoutMs passes
    // (<= 0: no limit). False when the time passed.
    bool ReadAhead(int timeoutMs) VORN_EXCLUDES(sessionLock_);
    // One call of OpenSSL's SSL_read_ex or SSL_peek_ex, the end of the
    // stream or a failure recorded.
    using TSessionRead = int (*)(ssl_st*, void*, std::size_t, std::size_t*);
    Step ReadLocked(TSessionRead read, char* into, std::size_t maxBytes, std::size_t& got) VORN_REQUIRES(sessionLock_);
    Step Classify(int result, int savedErrno) VORN_REQUIRES(sessionLock_);
    // Throws the failure recorded by Classify. A socket shut down or aborted
    // closes the connection; so does a reset met while sending.
    [[noreturn]] void RaiseFailure(bool sending) VORN_EXCLUDES(sessionLock_);
    // Waits for the socket in step's direction; never under the lock.
    bool WaitFor(Step step, int timeoutMs) VORN_EXCLUDES(sessionLock_);
    // Both run inside OpenAddresses, before the handler counts as open: the
    // connecting thread is the only one that can reach the session then.
    void Handshake() VORN_NO_THREAD_SAFETY_ANALYSIS;
    void CheckCertificate() VORN_NO_THREAD_SAFETY_ANALYSIS;

    std::string host_;
    int handshakeTimeoutMs_;
    std::optional<TIdCertificateProblem> problem_;

    TMutex sessionLock_;  // every call into the session; never held while waiting
    std::unique_ptr<Session> session_ VORN_GUARDED_BY(sessionLock_);
    Step end_ VORN_GUARDED_BY(sessionLock_) = Step::Done;  // Ended or Failed once the stream is over
    int failureCode_ VORN_GUARDED_BY(sessionLock_) = 0;    // the socket error of a failure, 0 for a TLS one
    std::string failureText_ VORN_GUARDED_BY(sessionLock_);  // the TLS error of a failure
    std::mutex writeLock_;          // one writer at a time, for whole writes
};
