#pragma once

// The server side of one TLS connection on loopback, played in the test
// process with OpenSSL's server API: it accepts one connection from a
// loopback::Server and completes the handshake on a thread of its own (the
// client's handshake runs inside its Connect on the test's thread), then
// sends, reads, closes or resets from the test's thread (each waits for the
// handshake's end first). Sends never raise SIGPIPE, so that one raised by the
// client under test is not hidden.

#include "platform/net/IdTLSIOHandlerSocket.h"
#include "tests/support/LoopbackServer.h"

#include <openssl/ssl.h>

#include <atomic>
#include <string>
#include <thread>

namespace testing_support {

class TlsServerPeer {
public:
    // listener: a loopback::Server or loopback::ServerV6.
    template <typename Listener>
    TlsServerPeer(Listener& server, const std::string& certificate, const std::string& key)
    {
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context_, certificate.c_str());
        SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM);
        handshake_ = std::thread([this, &server] {
            peer_ = server.Accept();
            if (!peer_.Valid())
                return;
            ssl_ = SSL_new(context_);
            SetSocketWithoutSigpipe(ssl_, peer_.Descriptor());
            accepted_ = SSL_accept(ssl_) == 1;
        });
    }
    ~TlsServerPeer()
    {
        Join();
        SSL_free(ssl_);
        SSL_CTX_free(context_);
    }
    TlsServerPeer(const TlsServerPeer&) = delete;
    TlsServerPeer& operator=(const TlsServerPeer&) = delete;

    // Waits for the handshake's end; true when it succeeded.
    bool Handshaken()
    {
        Join();
        return accepted_;
    }

    // Sends bytes as TLS records; false once the client has gone.
    bool Send(const std::string& bytes)
    {
        if (!Handshaken())
            return false;
        std::size_t written = 0;
        return bytes.empty() || (SSL_write_ex(ssl_, bytes.data(), bytes.size(), &written) == 1 && written == bytes.size());
    }

    // Reads until count bytes have come or the stream ended.
    std::string Read(std::size_t count)
    {
        std::string got;
        char buffer[16384];
        while (Handshaken() && got.size() < count) {
            std::size_t n = 0;
            if (SSL_read_ex(ssl_, buffer, std::min(sizeof buffer, count - got.size()), &n) != 1)
                break;
            got.append(buffer, n);
        }
        return got;
    }

    // True once the client has ended the stream (its close notification or
    // its TCP close).
    bool ClientClosed()
    {
        if (!Handshaken())
            return peer_.ClientClosed();
        char buffer[16384];
        std::size_t n = 0;
        while (SSL_read_ex(ssl_, buffer, sizeof buffer, &n) == 1) {
        }
        return true;
    }

    // Sends the close notification, then closes the socket.
    void Close()
    {
        if (Handshaken())
            SSL_shutdown(ssl_);
        peer_.Close();
    }

    // Closes the socket without a close notification, as many servers do.
    void CloseWithoutNotify()
    {
        Join();
        peer_.Close();
    }

    // Ends the TCP connection with a reset, in the middle of the session.
    void Reset()
    {
        Join();
        peer_.Reset();
    }

private:
    void Join()
    {
        if (handshake_.joinable())
            handshake_.join();
    }

    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    loopback::Peer peer_;
    std::atomic<bool> accepted_{false};
    std::thread handshake_;
};

}  // namespace testing_support
