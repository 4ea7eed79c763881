#include "platform/net/IdTLSIOHandlerSocket.h"

#include "platform/net/IdSocketError.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

struct TIdTLSIOHandlerSocket::Session {
    SSL_CTX* context = nullptr;
    SSL* ssl = nullptr;
    bool established = false;
    // Every reason (X509_V_ERR_...) the certificate failed verification, each
    // once, in order.
    std::vector<int> verifyErrors;

    ~Session()
    {
        SSL_free(ssl);
        SSL_CTX_free(context);
    }
};

namespace {

// Two chunks of records with their headers and tags.
constexpr std::size_t kReadAheadBytes = 2 * 32768 + 2 * 1024;

using Clock = std::chrono::steady_clock;

// Verification goes on past a failure, so that the handshake completes and
// the owner can be asked; every failure is written down for that question.
int NoteVerifyError(int ok, X509_STORE_CTX* store)
{
    if (ok)
        return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl == nullptr)
        return 0;
    auto* errors = static_cast<std::vector<int>*>(SSL_get_app_data(ssl));
    const int error = X509_STORE_CTX_get_error(store);
    if (std::find(errors->begin(), errors->end(), error) == errors->end())
        errors->push_back(error);
    return 1;
}

bool IsAddressLiteral(const std::string& host)
{
    unsigned char parsed[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), parsed) == 1 || inet_pton(AF_INET6, host.c_str(), parsed) == 1;
}

// The reason of the newest OpenSSL error on this thread, readable.
std::string OpenSSLReason()
{
    const unsigned long error = ERR_peek_last_error();
    const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
    return reason != nullptr ? reason : "unknown error";
}

bool IsUnexpectedEof()
{
    const unsigned long error = ERR_peek_last_error();
    return error != 0 && ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a
// socket the peer has closed and would end the program; this one sends with
// MSG_NOSIGNAL, like the plain socket handler, and is otherwise the same.
int SocketWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(BIO_get_fd(bio, nullptr), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int SocketRead(BIO* bio, char* data, int length)
{
    BIO_clear_retry_flags(bio);
    const ssize_t received = ::recv(BIO_get_fd(bio, nullptr), data, static_cast<std::size_t>(length), 0);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(bio);
    return static_cast<int>(received);
}

int SocketPuts(BIO* bio, const char* text)
{
    return SocketWrite(bio, text, static_cast<int>(std::strlen(text)));
}

const BIO_METHOD* SocketWithoutSigpipe()
{
    static BIO_METHOD* const method = [] {
        const BIO_METHOD* socket = BIO_s_socket();
        BIO_METHOD* ours = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                        "socket without SIGPIPE");
        BIO_meth_set_write(ours, SocketWrite);
        BIO_meth_set_read(ours, SocketRead);
        BIO_meth_set_puts(ours, SocketPuts);
        // Descriptor handling and flushing as OpenSSL's socket BIO does them.
        BIO_meth_set_ctrl(ours, BIO_meth_get_ctrl(socket));
        BIO_meth_set_create(ours, BIO_meth_get_create(socket));
        BIO_meth_set_destroy(ours, BIO_meth_get_destroy(socket));
        return ours;
    }();
    return method;
}

std::string Duration(int ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::string HexPairs(const unsigned char* bytes, unsigned length)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        if (i > 0)
            text += ':';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// Waits until fd is ready for step's direction; -1 waits without a limit.
// False when the limit passed; a failed wait counts as ready, so that the
// next call into the session meets the failure itself.
bool WaitForSocket(int fd, bool forWriting, int timeoutMs)
{
    pollfd fds{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int ready = ::poll(&fds, 1, wait);
        if (ready != 0 && !(ready < 0 && errno == EINTR))
            return true;
        if (ready == 0)
            return false;
    }
}

// SHA-256 of the whole DER SubjectPublicKeyInfo (algorithm and key), as
// `openssl pkey -pubin -outform der | openssl dgst -sha256` gives it; empty
// when the key cannot be encoded.
std::string KeyFingerprintOf(X509* certificate)
{
    unsigned char* der = nullptr;
    const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
    if (size <= 0)
        return "";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    const bool ok = EVP_Digest(der, static_cast<std::size_t>(size), digest, &length, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    return ok ? HexPairs(digest, length) : "";
}

}  // namespace

bool SetSocketWithoutSigpipe(ssl_st* ssl, int fd)
{
    BIO* bio = BIO_new(SocketWithoutSigpipe());
    if (bio == nullptr)
        return false;
    BIO_set_fd(bio, fd, BIO_NOCLOSE);
    SSL_set_bio(ssl, bio, bio);
    return true;
}

std::string CertificateRejectedMessage(const TIdCertificateProblem& problem)
{
    return "Certificate not trusted: " + problem.Reason + ".\r\nSHA-256 fingerprint: " + problem.Fingerprint + ".";
}

std::string NormalizeFingerprint(const std::string& text)
{
    unsigned char bytes[32];
    unsigned count = 0;
    int high = -1;
    for (const char c : text) {
        if (c == ':' || c == ' ')
            continue;
        int value;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            return "";
        if (high < 0) {
            high = value;
            continue;
        }
        if (count == sizeof bytes)
            return "";
        bytes[count++] = static_cast<unsigned char>(high << 4 | value);
        high = -1;
    }
    if (count != sizeof bytes || high >= 0)
        return "";
    return HexPairs(bytes, count);
}

TIdTLSIOHandlerSocket::TIdTLSIOHandlerSocket(std::string host, int handshakeTimeoutMs)
    : host_(std::move(host)), handshakeTimeoutMs_(handshakeTimeoutMs > 0 ? handshakeTimeoutMs : kDefaultTLSHandshakeTimeoutMs)
{
}

TIdTLSIOHandlerSocket::~TIdTLSIOHandlerSocket() = default;

void TIdTLSIOHandlerSocket::StartSession()
{
    Handshake();
    CheckCertificate();
}

void TIdTLSIOHandlerSocket::Handshake()
{
    const std::string failed = "TLS handshake with " + host_ + " failed.\r\n";
    session_ = std::make_unique<Session>();
    ERR_clear_error();
    session_->context = SSL_CTX_new(TLS_client_method());
    if (session_->context == nullptr)
        throw EIdTLSError(failed + OpenSSLReason());
    // The system's trust store; SSL_CERT_FILE and SSL_CERT_DIR can point elsewhere.
    SSL_CTX_set_default_verify_paths(session_->context);
    SSL* ssl = session_->ssl = SSL_new(session_->context);
    if (ssl == nullptr || !SetSocketWithoutSigpipe(ssl, Descriptor()))
        throw EIdTLSError(failed + OpenSSLReason());
    // Writes go out record by record from a buffer that may move between
    // retries; a server's plain TCP close ends the stream as it does without
    // TLS (many game servers never send a close notification); nothing here
    // needs renegotiation, which would make a write wait for the reader's data.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    // A chunk is two records or more: read from the socket what has come, up
    // to a chunk's worth of records, in one receive, not a header and a body
    // per record. What is read ahead stays in the session, where ReadAhead
    // looks first, before it waits for the socket.
    SSL_set_read_ahead(ssl, 1);
    SSL_set_default_read_buffer_len(ssl, kReadAheadBytes);
    if (IsAddressLiteral(host_)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host_.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host_.c_str());
        SSL_set1_host(ssl, host_.c_str());
    }
    SSL_set_app_data(ssl, &session_->verifyErrors);
    SSL_set_verify(ssl, SSL_VERIFY_PEER, NoteVerifyError);

    const int fd = Descriptor();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    const auto deadline = Clock::now() + std::chrono::milliseconds(handshakeTimeoutMs_);
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int result = SSL_connect(ssl);
        const int savedErrno = errno;
        if (result == 1)
            break;
        const int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || !WaitForSocket(fd, error == SSL_ERROR_WANT_WRITE, static_cast<int>(left)))
                throw EIdTLSError("TLS handshake with " + host_ + " timed out after " + Duration(handshakeTimeoutMs_) +
                                  ": the server does not answer in TLS.");
            continue;
        }
        if (error == SSL_ERROR_SYSCALL && savedErrno != 0)
            throw EIdTLSError(failed + SocketErrorMessage(WinsockErrorFromErrno(savedErrno)));
        if (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL || IsUnexpectedEof())
            throw EIdTLSError(failed + "The server closed the connection.");
        throw EIdTLSError(failed + OpenSSLReason());
    }
    session_->established = true;
}

void TIdTLSIOHandlerSocket::CheckCertificate()
{
    SSL* ssl = session_->ssl;
    std::vector<int>& errors = session_->verifyErrors;
    X509* certificate = SSL_get1_peer_certificate(ssl);
    std::string fingerprint;
    std::string keyFingerprint;
    if (certificate != nullptr) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1)
            fingerprint = HexPairs(digest, length);
        keyFingerprint = KeyFingerprintOf(certificate);
        X509_free(certificate);
    }
    const long result = SSL_get_verify_result(ssl);
    if (errors.empty() && result != X509_V_OK)
        errors.push_back(static_cast<int>(result));
    // "Unable to verify the first certificate" only repeats a missing issuer.
    if (errors.size() > 1)
        errors.erase(std::remove(errors.begin(), errors.end(), X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE), errors.end());
    std::string reason;
    for (const int error : errors)
        reason += (reason.empty() ? "" : "; ") + std::string(X509_verify_cert_error_string(error));
    if (certificate == nullptr)
        reason = "the server sent no certificate";
    if (!reason.empty())
        problem_ = TIdCertificateProblem{host_, reason, fingerprint, keyFingerprint};
}

TIdTLSIOHandlerSocket::Step TIdTLSIOHandlerSocket::Classify(int result, int savedErrno)
{
    switch (SSL_get_error(session_->ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return Step::WantRead;
    case SSL_ERROR_WANT_WRITE:
        return Step::WantWrite;
    case SSL_ERROR_ZERO_RETURN:
        return Step::Ended;
    case SSL_ERROR_SYSCALL:
        if (savedErrno == 0)
            return Step::Ended;
        failureCode_ = WinsockErrorFromErrno(savedErrno);
        return Step::Failed;
    default:
        failureCode_ = 0;
        failureText_ = OpenSSLReason();
        return Step::Failed;
    }
}

TIdTLSIOHandlerSocket::Step TIdTLSIOHandlerSocket::ReadLocked(TSessionRead read, char* into, std::size_t maxBytes,
                                                               std::size_t& got)
{
    got = 0;
    if (end_ != Step::Done)
        return end_;
    if (session_ == nullptr || !session_->established)
        return end_ = Step::Ended;
    ERR_clear_error();
    errno = 0;
    const int result = read(session_->ssl, into, maxBytes, &got);
    const int savedErrno = errno;
    if (result == 1)
        return Step::Done;
    const Step step = Classify(result, savedErrno);
    if (step == Step::Ended || step == Step::Failed)
        end_ = step;
    return step;
}

void TIdTLSIOHandlerSocket::RaiseFailure(bool sending)
{
    int code;
    std::string text;
    {
        TLock guard(sessionLock_);
        code = failureCode_;
        text = failureText_;
    }
    if (code == 0)
        throw EIdTLSError("TLS error: " + text + ".");
    if (code == 10058 || code == 10053 || (sending && code == 10054))
        Close();
    RaiseSocketError(code);
}

bool TIdTLSIOHandlerSocket::WaitFor(Step step, int timeoutMs)
{
    return WaitForSocket(Descriptor(), step == Step::WantWrite, timeoutMs);
}

bool TIdTLSIOHandlerSocket::Close() noexcept
{
    if (!MarkClosed())
        return false;
    {
        TLock guard(sessionLock_);
        // After a fatal error the session must not be used any more.
        if (session_ != nullptr && session_->established && end_ != Step::Failed) {
            ERR_clear_error();
            SSL_shutdown(session_->ssl);
            ERR_clear_error();
        }
    }
    ::shutdown(Descriptor(), SHUT_RDWR);
    return true;
}

void TIdTLSIOHandlerSocket::Write(const std::string& data)
{
    std::lock_guard<std::mutex> writer(writeLock_);
    if (!IsOpen())
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    std::size_t done = 0;
    while (done < data.size()) {
        Step step;
        {
            TLock guard(sessionLock_);
            if (end_ == Step::Failed) {
                step = Step::Failed;
            } else {
                ERR_clear_error();
                errno = 0;
                std::size_t written = 0;
                const int result = SSL_write_ex(session_->ssl, data.data() + done, data.size() - done, &written);
                const int savedErrno = errno;
                if (result == 1) {
                    done += written;
                    continue;
                }
                step = Classify(result, savedErrno);
                if (step == Step::Ended) {
                    // The stream has ended under the write: as a send on a closed socket.
                    failureCode_ = 10058;
                    step = Step::Failed;
                }
                if (step == Step::Failed)
                    end_ = Step::Failed;
            }
        }
        if (step == Step::Failed)
            RaiseFailure(true);
        // A write waits for room in the socket, never for good: a server that
        // stops reading must not hold the writer (the window's thread).
        // Waiting for the server's data instead would need a renegotiation,
        // which is switched off.
        if (!WaitFor(step, WriteTimeout()))
            RaiseWriteTimedOut();
    }
}

bool TIdTLSIOHandlerSocket::ReadAhead(int timeoutMs)
{
    const bool limited = timeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        Step step;
        {
            TLock guard(sessionLock_);
            if (end_ != Step::Done || (session_ != nullptr && SSL_pending(session_->ssl) > 0))
                return true;
            // A peek decrypts the record where it is; Receive takes it from
            // there with the records behind it, with no copy in between.
            char first = 0;
            std::size_t got = 0;
            step = ReadLocked(SSL_peek_ex, &first, 1, got);
            if (step != Step::WantRead && step != Step::WantWrite)
                return true;
        }
        int wait = -1;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            wait = static_cast<int>(left);
        }
        if (!WaitFor(step, wait))
            return false;
    }
}

std::size_t TIdTLSIOHandlerSocket::Receive(std::string& buffer, std::size_t maxBytes)
{
    const std::size_t before = buffer.size();
    // Room for the whole chunk once; the records are decrypted straight
    // into it and it is cut to what came.
    buffer.resize(before + maxBytes);
    for (;;) {
        Step step = Step::Done;
        std::size_t at = before;
        {
            TLock guard(sessionLock_);
            // Whatever has already arrived goes into the same chunk, up to
            // maxBytes; nothing here waits.
            while (at - before < maxBytes) {
                std::size_t got = 0;
                step = ReadLocked(SSL_read_ex, &buffer[at], before + maxBytes - at, got);
                at += got;
                if (step != Step::Done)
                    break;
            }
        }
        if (at > before || step == Step::Ended) {
            buffer.resize(at);
            return at - before;
        }
        if (step == Step::Failed) {
            buffer.resize(before);
            RaiseFailure(false);
        }
        WaitFor(step, -1);
    }
}
