#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A raw TCP client on 127.0.0.1 that keeps everything it receives; the test
// speaks the telnet bytes itself.
class TTestClient {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDeadline{20};

    explicit TTestClient(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~TTestClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    TTestClient(const TTestClient&) = delete;
    TTestClient& operator=(const TTestClient&) = delete;

    bool Connected() const { return fd_ >= 0; }

    bool Send(const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Everything received after the previous Expect up to and including text;
    // empty (and a failed test) when text does not come before the deadline.
    std::string Expect(const std::string& text)
    {
        const auto deadline = Clock::now() + kDeadline;
        std::size_t from = mark_;
        std::size_t found;
        while ((found = received_.find(text, from)) == std::string::npos) {
            // Only the new bytes, with room for a match across the old end, are searched again.
            from = std::max(mark_, received_.size() >= text.size() ? received_.size() - text.size() + 1 : 0);
            if (!Receive(deadline))
                return {};
        }
        const std::size_t end = found + text.size();
        std::string out = received_.substr(mark_, end - mark_);
        mark_ = end;
        return out;
    }

    // Waits for the server to close; true when it did before the deadline.
    bool ExpectClosed()
    {
        const auto deadline = Clock::now() + kDeadline;
        while (Receive(deadline)) {
        }
        return closed_;
    }

    const std::string& Received() const { return received_; }
    void StopSending() { shutdown(fd_, SHUT_WR); }

private:
    bool Receive(Clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || fd_ < 0)
                return false;
            pollfd p{fd_, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                closed_ = true;
                return false;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
    }

    int fd_ = -1;
    std::string received_;
    std::size_t mark_ = 0;
    bool closed_ = false;
};
