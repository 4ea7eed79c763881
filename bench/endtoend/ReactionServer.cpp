#include "bench/endtoend/ReactionServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// To the nanosecond: the rounds' spacing below is finer than poll's
// milliseconds.
timespec TimeLeft(Clock::time_point deadline)
{
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    return {static_cast<time_t>(seconds.count()),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
}

// Reads what comes until it holds part or the deadline passes.
bool ReadUntil(int fd, std::string& got, const std::string& part, Clock::time_point deadline)
{
    char buffer[4096];
    while (got.find(part) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const timespec left = TimeLeft(deadline);
        if (::ppoll(&p, 1, &left, nullptr) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

TReactionServer::TReactionServer()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(listenFd_, 4) == 0 &&
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port_ = ntohs(address.sin_port);
}

TReactionServer::~TReactionServer()
{
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

std::vector<double> TReactionServer::Run(int rounds, std::chrono::milliseconds quiet, int& missing)
{
    std::vector<double> times;
    missing = 0;
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) {
        missing = rounds;
        return times;
    }
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        missing = rounds;
        return times;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string got;
    // Let the client settle: the scripts loaded, the window painted.
    ReadUntil(fd, got, "\x01never", Clock::now() + std::chrono::milliseconds(500));
    static const std::string hungry = "You are hungry.\r\n";
    for (int round = 0; round < rounds; ++round) {
        got.clear();
        // Quiet, whatever comes dropped; a little longer each round, over
        // 10 ms, so that a client that looks at its socket on a tick of its
        // own (TinTin++ every 10 ms) meets the line at every point of its
        // tick, not at the one that evenly spaced rounds would lock onto.
        const auto spread = std::chrono::microseconds((round * 3137) % 10000);
        ReadUntil(fd, got, "\x01never", Clock::now() + quiet + spread);
        got.clear();
        const Clock::time_point sent = Clock::now();
        if (::send(fd, hungry.data(), hungry.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hungry.size()) ||
            !ReadUntil(fd, got, "eat\r", sent + std::chrono::seconds(2))) {
            ++missing;
            continue;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    ::close(fd);
    return times;
}
