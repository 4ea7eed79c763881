/*
 * Connects to a loopback port, watches the incoming text for the hunger line and sends "eat" back,
 * either from the reading thread or by way of a second one. In the handed-on mode Read sets
 * waiting_, wakes Serve through the eventfd and sleeps on served_ until Serve has sent the answer
 * and cleared the flag. The destructor wakes both threads, joins them, and only then closes the
 * descriptors they use.
 */
#include "bench/endtoend/ReactionFloor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

TReactionFloor::TReactionFloor(int port, TReactionHops hops) : hops_(hops)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    fd_ = fd;
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    reader_ = std::thread([this] { Read(); });
    if (hops_ == TReactionHops::rhHandedOn)
        answerer_ = std::thread([this] { Serve(); });
}

TReactionFloor::~TReactionFloor()
{
    {
        // Taken under the lock so that the change cannot fall between Read's test of the predicate
        // and its going to sleep, which would lose the notify.
        const std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    served_.notify_all();
    // Ends a poll that waits without a timeout: the socket turns readable and recv returns 0.
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    }
    if (reader_.joinable())
        reader_.join();
    if (answerer_.joinable())
        answerer_.join();
    if (fd_ >= 0)
        ::close(fd_);
    if (wake_ >= 0)
        ::close(wake_);
}

void TReactionFloor::Read()
{
    std::string line;
    char buffer[4096];
    for (;;) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0)
            return;
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        // Kept across reads, since TCP may cut the line: "You are hun" and then "gry." still
        // match.
        line.append(buffer, static_cast<std::size_t>(got));
        if (line.find("You are hungry.") == std::string::npos)
            continue;
        line.clear();
        if (hops_ == TReactionHops::rhReaderAnswers) {
            Answer();
            continue;
        }
        std::unique_lock<std::mutex> guard(lock_);
        waiting_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
        served_.wait(guard, [this] { return !waiting_ || stop_; });
    }
}

void TReactionFloor::Answer()
{
    static const char eat[] = "eat\r\n";
    [[maybe_unused]] const ssize_t sent = ::send(fd_, eat, sizeof eat - 1, MSG_NOSIGNAL);
}

void TReactionFloor::Serve()
{
    while (!stop_) {
        pollfd readable{wake_, POLLIN, 0};
        if (::poll(&readable, 1, -1) < 0)
            return;
        std::uint64_t count = 0;
        // The read resets the eventfd's count to zero, so the next poll blocks until the next
        // hand-over. The destructor's write also arrives here, and stop_ keeps it from being
        // answered.
        if (::read(wake_, &count, sizeof count) != sizeof count || stop_)
            return;
        Answer();
        {
            const std::lock_guard<std::mutex> guard(lock_);
            waiting_ = false;
        }
        served_.notify_one();
    }
}
