/*
 * Serves all connections from one thread with a poll loop on non-blocking sockets. Each round
 * waits for a socket event or the nearest deadline, moves bytes between sockets and sessions,
 * accepts newcomers, then ticks the sessions and closes the finished ones. Closing a connection in
 * a round only marks its entry, and the entries are swept out at the end, so that positions in the
 * poll list keep matching the connections.
 */
#include "demo-server/Server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "demo-server/DemoServerError.h"
#include "demo-server/Session.h"

namespace demoserver {

namespace {

// When accept() runs out of descriptors it is tried again after this long
// rather than at once, which would spin.
constexpr std::chrono::seconds kAcceptPause{1};

void Log(const std::string& line)
{
    const std::string text = "vorn-demo-server: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// Asks for numeric output, so logging a client never waits for a name lookup. An IPv6 host is put
// in brackets to set its colons apart from the one before the port.
std::string FormatAddress(const sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    if (address->sa_family == AF_INET6)
        return std::string("[") + host + "]:" + port;
    return std::string(host) + ":" + port;
}

}  // namespace

// An fd of -1 marks a closed connection. Its session is gone by then, so fd must be checked before
// session is used.
struct TServer::Connection {
    int id = 0;
    int fd = -1;
    std::string peer;
    std::unique_ptr<TSession> session;
};

TServer::TServer(const TServerOptions& options)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(options.port);
    const int rc = getaddrinfo(options.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0)
        throw EDemoServerError("cannot resolve " + options.host + ": " + gai_strerror(rc));

    // Keeps the reason of the last failed attempt for the exception; it is copied before ::close,
    // which may change errno.
    std::string error = "no address";
    for (const addrinfo* a = found; a && listenFd_ < 0; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = std::strerror(errno);
            continue;
        }
        const int on = 1;
        // Lets a restarted server bind its port while old connections still linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 64) != 0) {
            error = std::strerror(errno);
            ::close(fd);
            continue;
        }
        listenFd_ = fd;
    }
    freeaddrinfo(found);
    if (listenFd_ < 0)
        throw EDemoServerError("cannot listen on " + options.host + " port " + port + ": " + error);

    // The socket is asked for its address because with port 0 the system picks the port.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &length);
    address_ = FormatAddress(reinterpret_cast<sockaddr*>(&bound), length);
}

TServer::~TServer()
{
    for (auto& c : connections_) {
        if (c->fd >= 0)
            ::close(c->fd);
    }
    // Destroys the sessions while world_, which they were given, still exists; members go only
    // after this body.
    connections_.clear();
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

void TServer::Run(int stopFd)
{
    std::vector<pollfd> fds;
    for (;;) {
        const Clock::time_point before = Clock::now();
        // While the server is full or pausing, the listening socket is polled for no events.
        // Waiting clients then stay in the kernel's queue instead of waking the loop again and
        // again.
        const bool accepting = connections_.size() < kMaxConnections && before >= acceptPausedUntil_;
        fds.clear();
        // Fixed layout: the stop descriptor is entry 0, the listening socket entry 1, and
        // connection i entry i + 2.
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({listenFd_, static_cast<short>(accepting ? POLLIN : 0), 0});
        for (const auto& c : connections_) {
            short events = 0;
            if (c->session->WantsInput())
                events |= POLLIN;
            if (c->session->HasOutput())
                events |= POLLOUT;
            fds.push_back({c->fd, events, 0});
        }

        if (poll(fds.data(), fds.size(), PollTimeout(before)) < 0) {
            if (errno == EINTR)
                continue;
            throw EDemoServerError(std::string("poll failed: ") + std::strerror(errno));
        }
        if (fds[0].revents != 0) {
            ShutdownAll();
            return;
        }

        const Clock::time_point now = Clock::now();
        // Connections accepted below have no entry in fds yet; they wait for the next round.
        const std::size_t polled = fds.size() - 2;
        for (std::size_t i = 0; i < polled; ++i) {
            Connection& c = *connections_[i];
            const short revents = fds[i + 2].revents;
            // Input goes before a hang-up reported with it, so bytes sent just before the client
            // left are still read; recv reports the end or the error later.
            if (revents & POLLIN)
                Read(c, now);
            else if (revents & (POLLERR | POLLHUP | POLLNVAL))
                Close(c, "connection lost");
            // Read may have closed the connection and dropped its session, which Write would use.
            if (c.fd >= 0 && (revents & POLLOUT))
                Write(c);
        }
        if (fds[1].revents & POLLIN)
            Accept(now);

        for (auto& c : connections_) {
            if (c->fd < 0)
                continue;
            c->session->Tick(now);
            if (c->session->Finished())
                Close(*c, c->session->CloseReason());
        }
        connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                          [](const auto& c) { return c->fd < 0; }),
                           connections_.end());
    }
}

// Gives poll its timeout in milliseconds: -1 to wait without limit when nothing is due, 0 when a
// deadline has passed. The end of an accept pause counts as a deadline, since the unpolled
// listening socket could not wake the loop.
int TServer::PollTimeout(Clock::time_point now) const
{
    std::optional<Clock::time_point> next;
    if (now < acceptPausedUntil_)
        next = acceptPausedUntil_;
    for (const auto& c : connections_) {
        const auto deadline = c->session->Deadline();
        if (deadline && (!next || *deadline < *next))
            next = deadline;
    }
    if (!next)
        return -1;
    if (*next <= now)
        return 0;
    // Rounded up, so the loop does not wake just before the deadline and spin.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    // The cap keeps the value within int. A deadline five minutes away gives 60000; the loop then
    // wakes early and simply computes the rest anew.
    return static_cast<int>(std::min<long long>(wait, 60 * 1000));
}

void TServer::Accept(Clock::time_point now)
{
    // Takes waiting clients until the queue is empty or the server is full.
    while (connections_.size() < kMaxConnections) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                Log(std::string("accept failed: ") + std::strerror(errno));
                acceptPausedUntil_ = now + kAcceptPause;
            }
            return;
        }
        // Prompts are small writes that must not wait for the previous one's acknowledgement.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

        auto c = std::make_unique<Connection>();
        c->id = nextId_++;
        c->fd = fd;
        c->peer = FormatAddress(reinterpret_cast<sockaddr*>(&address), length);
        c->session = std::make_unique<TSession>(world_, now);
        Log("#" + std::to_string(c->id) + " connected from " + c->peer);
        connections_.push_back(std::move(c));
    }
}

// Takes at most one buffer per round so that a busy client cannot hold up the others; poll reports
// whatever is left. The end of input does not close the connection here: the session is told, and
// Run closes it once it reports Finished.
void TServer::Read(Connection& c, Clock::time_point now)
{
    char buffer[kReadBytes];
    for (;;) {
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            c.session->Receive(std::string_view(buffer, static_cast<std::size_t>(n)), now);
            return;
        }
        if (n == 0) {
            c.session->EndOfInput(now);
            return;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            Close(c, std::string("read failed: ") + std::strerror(errno));
        return;
    }
}

void TServer::Write(Connection& c)
{
    // Bounds what one client can take in a round; the rest waits for the next POLLOUT.
    std::size_t budget = kWriteBudget;
    while (budget > 0) {
        const std::string_view pending = c.session->PendingOutput();
        if (pending.empty())
            return;
        // With MSG_NOSIGNAL a vanished peer gives an EPIPE error instead of a SIGPIPE, which would
        // end the process by default.
        const ssize_t n = send(c.fd, pending.data(), std::min(pending.size(), budget), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                Close(c, std::string("write failed: ") + std::strerror(errno));
            return;
        }
        c.session->ConsumeOutput(static_cast<std::size_t>(n));
        budget -= static_cast<std::size_t>(n);
    }
}

// A second call does nothing. The log line is built before the session is reset, because the name
// comes from the session and the reason may too.
void TServer::Close(Connection& c, std::string_view reason)
{
    if (c.fd < 0)
        return;
    const std::string& name = c.session->Name();
    Log("#" + std::to_string(c.id) + " disconnected (" + (name.empty() ? std::string("not logged in") : name)
        + "): " + std::string(reason));
    ::close(c.fd);
    c.fd = -1;
    // Others in the room learn of it now, not when the connection is swept away.
    c.session.reset();
}

void TServer::ShutdownAll()
{
    Log("shutting down");
    for (auto& c : connections_) {
        if (c->fd < 0)
            continue;
        c->session->Shutdown();
        Write(*c);  // once, without waiting: a client that does not read is not waited for
        // Has no effect if Write has already closed the connection after an error.
        Close(*c, "server shutdown");
    }
    connections_.clear();
}

}  // namespace demoserver
