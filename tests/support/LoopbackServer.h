#pragma once

// Scripted servers on 127.0.0.1 for the network tests: a listener on a free
// port, the server side of each accepted connection with the ways a
// connection can go wrong (half-close, reset, a receive window shrunk so the
// client's writes block), a port where connects are refused and one where
// they hang. Reads wait on the socket up to a generous deadline (never a
// sleep).

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/ip6.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace loopback {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds kDeadline{30};

inline int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

inline sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// The port a socket is bound to.
inline int LocalPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The server side of one connection.
class Peer {
public:
    Peer() = default;
    explicit Peer(int fd) : fd_(fd) {}
    Peer(Peer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Peer& operator=(Peer&& other) noexcept
    {
        if (this != &other) {
            Close();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~Peer() { Close(); }

    bool Valid() const { return fd_ >= 0; }
    // The socket, for a session run over it (TLS).
    int Descriptor() const { return fd_; }

    // Sends all of bytes; throws when the client has gone, so that a test
    // which expects it to be there fails.
    void Send(const std::string& bytes)
    {
        if (!TrySend(bytes))
            throw std::runtime_error("peer send failed");
    }

    // Sends all of bytes; false when the client has gone (reset, closed), for
    // tests in which it may.
    bool TrySend(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads until count bytes have come, the client closed, or the deadline.
    std::string Read(std::size_t count, Clock::time_point deadline = Clock::now() + kDeadline)
    {
        std::string got;
        char buffer[kChunk];
        while (got.size() < count) {
            const ssize_t n = ReceiveBefore(deadline, buffer, std::min(sizeof buffer, count - got.size()));
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // True once the client has closed its side; what came before is dropped.
    bool ClientClosed(Clock::time_point deadline = Clock::now() + kDeadline)
    {
        char buffer[kChunk];
        ssize_t n;
        while ((n = ReceiveBefore(deadline, buffer, sizeof buffer)) > 0) {
        }
        return n == 0;
    }

    // The client's end of this connection lives in this very process: finds
    // its socket and gives it a small send buffer, so that with this side's
    // small receive window (Server's receiveBuffer) the client's writes block
    // after a few kilobytes instead of megabytes. True when found.
    bool ShrinkClientSendBuffer()
    {
        sockaddr_in client{};
        socklen_t length = sizeof client;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&client), &length) != 0)
            return false;
        for (int fd = 0; fd < 1024; ++fd) {
            sockaddr_in local{};
            length = sizeof local;
            if (fd == fd_ || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
                local.sin_family != AF_INET || local.sin_port != client.sin_port ||
                local.sin_addr.s_addr != client.sin_addr.s_addr)
                continue;
            const int bytes = 4096;
            return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
        }
        return false;
    }

    // Ends the server's sending direction only; it goes on reading.
    void HalfClose() { ::shutdown(fd_, SHUT_WR); }

    // Closes with a reset (RST) instead of an orderly end.
    void Reset()
    {
        const linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }

    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    static constexpr std::size_t kChunk = 65536;

    // Waits for the socket up to the deadline, then receives at most size
    // bytes: how many came, 0 when the client has ended the connection (or
    // it failed), -1 when nothing came before the deadline.
    ssize_t ReceiveBefore(Clock::time_point deadline, char* buffer, std::size_t size)
    {
        pollfd fds{fd_, POLLIN, 0};
        if (::poll(&fds, 1, MillisecondsLeft(deadline)) <= 0)
            return -1;
        const ssize_t n = ::recv(fd_, buffer, size, 0);
        return n < 0 ? 0 : n;
    }

    int fd_ = -1;
};

// A listener on 127.0.0.1 and a free port.
class Server {
public:
    // receiveBuffer, when set, is the receive buffer of every accepted
    // connection from its first byte on: a small one makes the client's
    // writes block after a few kilobytes.
    explicit Server(int backlog = 16, int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address = LoopbackAddress(0);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, backlog) != 0)
            throw std::runtime_error("loopback server cannot listen");
        port_ = LocalPort(fd_);
    }
    ~Server()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const { return port_; }

    // The next connection; an invalid Peer when none came before the deadline.
    Peer Accept(Clock::time_point deadline = Clock::now() + kDeadline)
    {
        pollfd fds{fd_, POLLIN, 0};
        if (::poll(&fds, 1, MillisecondsLeft(deadline)) <= 0)
            return Peer();
        return Peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A listener on ::1 (IPv6 only) and a free port, or the given one.
class ServerV6 {
public:
    explicit ServerV6(int port = 0)
    {
        fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("loopback server cannot listen on ::1");
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin6_port);
    }
    ~ServerV6() { ::close(fd_); }
    ServerV6(const ServerV6&) = delete;
    ServerV6& operator=(const ServerV6&) = delete;

    int Port() const { return port_; }

    Peer Accept(Clock::time_point deadline = Clock::now() + kDeadline)
    {
        pollfd fds{fd_, POLLIN, 0};
        if (::poll(&fds, 1, MillisecondsLeft(deadline)) <= 0)
            return Peer();
        return Peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound, so nobody else takes it
// while the object lives): connects to it are refused.
class ClosedPort {
public:
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in address = LoopbackAddress(0);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // That very port; Valid() is false when it is taken.
    explicit ClosedPort(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in address = LoopbackAddress(port);
        valid_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int Port() const { return LocalPort(fd_); }
    bool Valid() const { return valid_; }

private:
    const int fd_;
    bool valid_ = true;
};

// A listener that never accepts and whose accept queue is full (backlog 0,
// filled by connections of our own): one more connect gets no answer to its
// handshake and hangs until the caller gives up.
class UnansweredPort {
public:
    UnansweredPort() : server_(0)
    {
        const sockaddr_in address = LoopbackAddress(server_.Port());
        for (int i = 0; i < kMaxFillers; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
                continue;
            // Generous: a connect that is merely slow must not pass for a hanging one.
            pollfd fds{fd, POLLOUT, 0};
            if (::poll(&fds, 1, 500) == 0) {
                full_ = true;  // this one hangs: the queue is full
                break;
            }
        }
    }
    ~UnansweredPort()
    {
        for (int fd : fillers_) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    int Port() const { return server_.Port(); }
    // True once a connect of our own hung: the next one will too.
    bool Full() const { return full_; }

private:
    static constexpr int kMaxFillers = 16;
    Server server_;
    std::vector<int> fillers_;
    bool full_ = false;
};

}  // namespace loopback
