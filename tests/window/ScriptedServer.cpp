/*
 * Plays the far end of a connection for tests: a loopback TCP server with one client at a time,
 * run by a thread of its own. That thread accepts, receives and closes, while the test's thread
 * sends directly and reads the results under the shared lock. To stop the server or end the
 * client, a caller records the request under the lock and writes to a pipe, which wakes the thread
 * from poll(). A second class provides a port that refuses connections.
 */
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

TScriptedServer::TScriptedServer()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("scripted server cannot listen");
    // The address was bound with port 0, which lets the system pick a free one; only now can the
    // number be read back.
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listening socket and the pipe from its first round
    // on.
    thread_ = std::thread([this] { Run(); });
}

TScriptedServer::~TScriptedServer()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    // The flag is set before the wake-up, so the thread finds it at the top of its loop. The
    // descriptors are closed only after the join, when nothing polls them any more.
    Wake();
    thread_.join();
    if (clientFd_ >= 0)
        ::close(clientFd_);
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
}

int TScriptedServer::Accepted() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return accepted_;
}

std::string TScriptedServer::Received() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

bool TScriptedServer::ClientClosed() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return clientClosed_;
}

void TScriptedServer::Send(const std::string& bytes)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (clientFd_ < 0)
        throw std::runtime_error("scripted server has no client to send to");
    std::size_t sent = 0;
    // One call may take only part of the bytes, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a signal that
    // ends the process.
    while (sent < bytes.size()) {
        // sendto, not send: the tests' recorder of the client's writes
        // interposes send() and must not keep what the server sends.
        const ssize_t n = ::sendto(clientFd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL, nullptr, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("scripted server send failed");
        sent += static_cast<std::size_t>(n);
    }
}

bool TScriptedServer::WaitForReceived(const std::string& part, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(lock_);
    // Searches everything received from the current client, so bytes that came before the call
    // count too.
    return arrived_.wait_for(guard, timeout, [&] { return received_.find(part) != std::string::npos; });
}

void TScriptedServer::Close()
{
    std::unique_lock<std::mutex> guard(lock_);
    // The thread does the closing and sets the request back to None; waiting for that means the
    // client is gone when this returns. The wait releases the lock, which the thread needs.
    endRequest_ = TEnd::Close;
    Wake();
    ended_.wait(guard, [this] { return endRequest_ == TEnd::None; });
}

void TScriptedServer::Reset()
{
    std::unique_lock<std::mutex> guard(lock_);
    endRequest_ = TEnd::Reset;
    Wake();
    ended_.wait(guard, [this] { return endRequest_ == TEnd::None; });
}

void TScriptedServer::Wake()
{
    const char one = 1;
    // The result can be ignored: if the pipe is full, a wake-up is already waiting in it.
    [[maybe_unused]] const ssize_t n = ::write(wakeFds_[1], &one, 1);
}

void TScriptedServer::EndClient(TEnd how)
{
    if (clientFd_ >= 0) {
        if (how == TEnd::Reset) {
            // Lingering with a time of zero makes close() reset the connection instead of ending
            // it in order.
            linger hard{1, 0};
            ::setsockopt(clientFd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(clientFd_);
        clientFd_ = -1;
    }
}

void TScriptedServer::Run()
{
    for (;;) {
        pollfd fds[3] = {{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (stop_)
                return;
            if (endRequest_ != TEnd::None) {
                EndClient(endRequest_);
                endRequest_ = TEnd::None;
                ended_.notify_all();
            }
            // A client that has closed its side is not polled again.
            fds[2].fd = clientClosed_ ? -1 : clientFd_;
        }
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(wakeFds_[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> guard(lock_);
                // A new client replaces the one before. What was received starts afresh, while the
                // count of accepted clients goes on.
                EndClient(TEnd::Close);
                clientFd_ = fd;
                clientClosed_ = false;
                received_.clear();
                ++accepted_;
            }
            continue;  // the client set changed: poll afresh
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[65536];
            const ssize_t n = ::recv(fds[2].fd, buffer, sizeof buffer, 0);
            std::lock_guard<std::mutex> guard(lock_);
            if (fds[2].fd != clientFd_)
                continue;  // ended meanwhile
            if (n > 0)
                received_.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                clientClosed_ = true;
            arrived_.notify_all();
        }
    }
}

// Binds a loopback port but never listens on it, so connects are refused while the number stays
// reserved.
TRefusingPort::TRefusingPort()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind a refusing port");
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

TRefusingPort::~TRefusingPort()
{
    ::close(fd_);
}
