#pragma once

// Scripted servers on 127.0.0.1 for the network tests: a listening socket on a
// free port and the server side of each accepted connection, with reads that
// wait on the socket up to a generous deadline (never a sleep).

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace loopback {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds kDeadline{20};

inline int WaitMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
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

    void Send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw std::runtime_error("peer send failed");
            }
            sent += static_cast<std::size_t>(n);
        }
    }

    // Reads until count bytes have arrived, the client closed, or the deadline.
    std::string Read(std::size_t count, Clock::time_point deadline = Clock::now() + kDeadline)
    {
        std::string got;
        while (got.size() < count) {
            pollfd fds{fd_, POLLIN, 0};
            const int ready = ::poll(&fds, 1, WaitMs(deadline));
            if (ready <= 0)
                break;
            char buffer[65536];
            const std::size_t want = std::min(sizeof buffer, count - got.size());
            const ssize_t n = ::recv(fd_, buffer, want, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // Reads everything until the client closes (or the deadline).
    std::string ReadToEnd(Clock::time_point deadline = Clock::now() + kDeadline)
    {
        std::string got;
        for (;;) {
            pollfd fds{fd_, POLLIN, 0};
            if (::poll(&fds, 1, WaitMs(deadline)) <= 0)
                return got;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return got;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // True when the client has closed its side (a read returns end of stream).
    bool ClientClosed(Clock::time_point deadline = Clock::now() + kDeadline)
    {
        for (;;) {
            pollfd fds{fd_, POLLIN, 0};
            if (::poll(&fds, 1, WaitMs(deadline)) <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return true;
        }
    }

    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Closes with a reset (RST) instead of an orderly end.
    void Reset()
    {
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }

private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 and a free port.
class Server {
public:
    explicit Server(int backlog = 16)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, backlog) != 0)
            throw std::runtime_error("loopback server cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Server()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int Port() const { return port_; }

    // The next connection; an invalid Peer if none came before the deadline.
    Peer Accept(Clock::time_point deadline = Clock::now() + kDeadline)
    {
        pollfd fds{fd_, POLLIN, 0};
        if (::poll(&fds, 1, WaitMs(deadline)) <= 0)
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
    ClosedPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A listener whose accept queue is full and never served: a further connect
// gets no answer, so it hangs until the caller's time-out.
class UnansweredPort {
public:
    UnansweredPort() : server_(0)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(server_.Port()));
        // Fill the queue until a connect no longer completes.
        for (int i = 0; i < kMaxFillers; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_[i] = fd;
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                continue;
            pollfd fds{fd, POLLOUT, 0};
            if (::poll(&fds, 1, 500) == 0)
                break;  // this one hangs: the queue is full
        }
    }
    ~UnansweredPort()
    {
        for (int fd : fillers_) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    int Port() const { return server_.Port(); }

private:
    static constexpr int kMaxFillers = 8;
    Server server_;
    int fillers_[kMaxFillers] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// Number of open descriptors of this process.
inline int OpenDescriptorCount()
{
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1)
            ++count;
    }
    return count;
}

}  // namespace loopback
