/*
 * Turns a host name into numeric addresses, connects a TCP socket to one of them, and then moves
 * bytes over it until it is shut down. OpenAddresses tries the addresses in the order given; a
 * connect helper stores its socket in fd_ only once the connect has succeeded, and open_ is set
 * last, after the options and StartSession. Write checks IsOpen, while WaitReadable and Receive
 * work on fd_ directly, so they need a connect to have come first. Closing is split in two: Close
 * only shuts the connection down, and the destructor gives the descriptor back. System errors pass
 * through WinsockErrorFromErrno or the resolver's counterpart before they are raised.
 */
#include "platform/net/IdIOHandlerSocket.h"

#include "platform/net/IdException.h"
#include "platform/net/IdSocketError.h"
#include "platform/threads/IdThread.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Folds ASCII letters only, by their distance of 32 ('l' is 108, 'L' is 76), so the result does
// not depend on the locale; other bytes must match exactly.
bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]);
        const unsigned char y = static_cast<unsigned char>(b[i]);
        if (x != y && !(x >= 'a' && x <= 'z' && x - 32 == y) && !(x >= 'A' && x <= 'Z' && x + 32 == y))
            return false;
    }
    // Both must end together: "local" against "LOCALHOST" leaves the loop at i = 5 with 'H' still
    // to come, and is no match.
    return i == a.size() && b[i] == '\0';
}

// A numeric IPv4 or IPv6 address and a port.
struct SocketAddress {
    // Large enough and suitably aligned for either family; zeroed, so the IPv6 flow label and
    // scope stay 0.
    sockaddr_storage storage{};
    // The size of the address actually stored, which connect() is given in place of the size of
    // the whole storage.
    socklen_t length = 0;

    int Family() const { return storage.ss_family; }
    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

SocketAddress MakeAddress(const std::string& numeric, int port)
{
    SocketAddress address;
    const auto portBytes = htons(static_cast<std::uint16_t>(port));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (numeric.find(':') != std::string::npos && inet_pton(AF_INET6, numeric.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = portBytes;
        address.length = sizeof(sockaddr_in6);
        return address;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    v4->sin_family = AF_INET;
    v4->sin_port = portBytes;
    inet_pton(AF_INET, numeric.c_str(), &v4->sin_addr);
    address.length = sizeof(sockaddr_in);
    return address;
}

// inet_pton takes only the full dotted form, so a short form such as "127.1" is not numeric here
// and goes to the resolver.
bool IsIPv4(const std::string& numeric)
{
    in_addr parsed{};
    return inet_pton(AF_INET, numeric.c_str(), &parsed) == 1;
}

bool IsIPv6(const std::string& numeric)
{
    in6_addr parsed{};
    return inet_pton(AF_INET6, numeric.c_str(), &parsed) == 1;
}

// Whatever is not AF_INET6 is read as IPv4, so the caller must have filtered out other families,
// as ResolveAddresses does.
std::string NumericText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
}

// Close-on-exec is set in the same call that creates the socket, so a program started from another
// thread at that moment cannot inherit it.
int NewSocket(int family, int extraFlags)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | extraFlags, 0);
    if (fd < 0)
        RaiseSocketErrorFromErrno(errno);
    return fd;
}

// Waits until the connect in progress on fd has finished, or cancelFd (when
// not -1) becomes readable. Returns 0 on success, otherwise an errno value
// (ECANCELED when cancelled).
int FinishConnect(int fd, int cancelFd)
{
    pollfd fds[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    // Without a cancel descriptor only the first entry is polled, and the wait has no limit but
    // the system's own.
    const nfds_t count = cancelFd < 0 ? 1 : 2;
    for (;;) {
        const int ready = ::poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Cancelling is looked at first, so it wins even when the connect finished in the same
        // poll.
        if (count == 2 && fds[1].revents != 0)
            return ECANCELED;
        if (fds[0].revents != 0)
            break;
    }
    // Writability only says that the connect has ended, well or badly; SO_ERROR holds the outcome,
    // 0 for success.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0)
        return errno;
    return error;
}

// connect() on fd; returns 0 or an errno value. A connect interrupted by a
// signal goes on in the background, so it is waited for rather than retried.
int ConnectSocket(int fd, const SocketAddress& address, int cancelFd)
{
    if (::connect(fd, address.Get(), address.length) == 0)
        return 0;
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    return FinishConnect(fd, cancelFd);
}

}  // namespace

TIdIOHandlerSocket::~TIdIOHandlerSocket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Returns at least one address or raises. "localhost" in any case and numeric addresses are
// answered without asking the resolver.
std::vector<std::string> TIdIOHandlerSocket::ResolveAddresses(const std::string& host)
{
    if (EqualsIgnoringCase(host, "LOCALHOST"))
        return {"127.0.0.1"};
    if (IsIPv4(host) || IsIPv6(host))
        return {host};

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0 || found == nullptr) {
        // Saved before freeaddrinfo, which may change errno; the resolver's EAI_SYSTEM leaves the
        // real cause there.
        const int systemErrno = errno;
        if (found != nullptr)
            ::freeaddrinfo(found);
        RaiseSocketError(WinsockErrorFromResolver(result != 0 ? result : EAI_NONAME, systemErrno));
    }
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
            continue;
        std::string text = NumericText(entry->ai_addr);
        // The resolver may list an address more than once; a repeat would only make OpenAddresses
        // try the same failing address again.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(std::move(text));
    }
    ::freeaddrinfo(found);
    if (addresses.empty())
        RaiseSocketError(WinsockErrorFromResolver(EAI_NONAME, 0));
    PreferIPv4(addresses);
    return addresses;
}

std::string TIdIOHandlerSocket::ResolveHost(const std::string& host)
{
    // front() needs a non-empty list, which ResolveAddresses ensures by raising when it finds
    // nothing.
    return ResolveAddresses(host).front();
}

void TIdIOHandlerSocket::PreferIPv4(std::vector<std::string>& addresses)
{
    // Stable, so the resolver's order of preference survives within each family: v6a, v4a, v6b,
    // v4b becomes v4a, v4b, v6a, v6b.
    std::stable_partition(addresses.begin(), addresses.end(), [](const std::string& a) { return IsIPv4(a); });
}

void TIdIOHandlerSocket::OpenAddresses(const std::vector<std::string>& addresses, int port, int timeoutMs)
{
    // A host that refuses on its one address reports exactly that; with
    // several, the first failure is the one that tells most (later addresses
    // are often IPv6 ones the machine cannot reach at all).
    std::exception_ptr firstFailure;
    for (const std::string& address : addresses) {
        try {
            // The time-out counts for each address anew: two silent addresses at 5000 ms can take
            // about 10 seconds. Zero or less means no limit of our own.
            if (timeoutMs > 0)
                ConnectWithTimeout(address, port, timeoutMs);
            else
                ConnectBlocking(address, port);
            break;
        } catch (const EIdException&) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (fd_ < 0) {
        if (firstFailure)
            std::rethrow_exception(firstFailure);
        RaiseSocketError(WinsockErrorFromResolver(EAI_NONAME, 0));
    }
    // After the connect, which would take the send time-out as its own.
    const timeval sendTimeout{writeTimeoutMs_ / 1000, (writeTimeoutMs_ % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
    // Typed text goes out a byte per write: with Nagle's rule the bytes
    // after a command's first would wait for the server's delayed
    // acknowledgement (up to 40 ms here), and a script's answer with them.
    const int noDelay = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    try {
        // Runs while open_ is not yet set. If it throws, the connection is shut down but fd_ keeps
        // the descriptor for the destructor to close.
        StartSession();
    } catch (...) {
        ::shutdown(fd_, SHUT_RDWR);
        throw;
    }
    // Release order: a thread that reads the flag with acquire and finds it true also sees fd_ and
    // all that was set up before it.
    open_.store(true, std::memory_order_release);
}

void TIdIOHandlerSocket::ConnectBlocking(const std::string& address, int port)
{
    const SocketAddress target = MakeAddress(address, port);
    const int fd = NewSocket(target.Family(), 0);
    const int error = ConnectSocket(fd, target, -1);
    if (error != 0) {
        ::close(fd);
        RaiseSocketErrorFromErrno(error);
    }
    fd_ = fd;
}

// Connects on a thread of its own while the caller waits for the end or the deadline. The thread
// uses this call's locals by reference, so every path after its start must join it before
// returning.
void TIdIOHandlerSocket::ConnectWithTimeout(const std::string& address, int port, int timeoutMs)
{
    const SocketAddress target = MakeAddress(address, port);
    // Non-blocking, so that connect() returns at once and FinishConnect can poll the socket
    // together with cancelFd; a blocking connect() would not notice the cancel.
    const int fd = NewSocket(target.Family(), SOCK_NONBLOCK);
    const int cancelFd = ::eventfd(0, EFD_CLOEXEC);
    if (cancelFd < 0) {
        const int error = errno;
        ::close(fd);
        RaiseSocketErrorFromErrno(error);
    }

    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    int error = 0;

    std::thread connector;
    try {
        connector = std::thread([&] {
            const int result = ConnectSocket(fd, target, cancelFd);
            std::lock_guard<std::mutex> guard(lock);
            error = result;
            done = true;
            finished.notify_one();
        });
    } catch (const std::system_error& e) {
        ::close(cancelFd);
        ::close(fd);
        throw EThread(std::string("Thread creation error: ") + e.what());
    }

    // Wait in steps of 125 ms; the connector's end wakes the wait at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    {
        std::unique_lock<std::mutex> guard(lock);
        while (!done) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                timedOut = true;
                break;
            }
            // With 300 ms the steps are at most 125, 125 and 50 ms. The loop tests done after
            // each, so a spurious wake does no harm.
            const auto step = std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(125), deadline - now);
            finished.wait_for(guard, step);
        }
    }
    if (timedOut) {
        // An eventfd takes an 8-byte count, and any count above 0 makes it readable, which ends
        // the connector's poll with ECANCELED.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(cancelFd, &one, sizeof one);
    }
    // Joined before either descriptor is closed: the thread may still be polling both, and a
    // closed number could be reused elsewhere in the process.
    connector.join();
    ::close(cancelFd);

    // Tested before error, so a connect that succeeds just after the deadline still counts as
    // timed out and its socket is dropped.
    if (timedOut) {
        ::close(fd);
        throw EIdConnectTimeout(RSConnectTimeout);
    }
    if (error != 0) {
        ::close(fd);
        throw EIdConnectException(SocketErrorMessage(WinsockErrorFromErrno(error)));
    }
    // Back to blocking mode: Write relies on send() waiting up to SO_SNDTIMEO, and would otherwise
    // take a full send buffer for a time-out at once.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
}

// Shuts down without closing the descriptor: a thread waiting in poll or recv on fd_ wakes, and
// the number cannot pass to another file while that thread still uses it. Returns false, with
// nothing done, when MarkClosed() does.
bool TIdIOHandlerSocket::Close() noexcept
{
    if (!MarkClosed())
        return false;
    ::shutdown(fd_, SHUT_RDWR);
    return true;
}

void TIdIOHandlerSocket::Write(const std::string& data)
{
    // Held for the whole loop, so that two threads' data cannot mix when a send takes only part.
    // Close() is also called under this lock and so must not take it.
    std::lock_guard<std::mutex> guard(writeLock_);
    if (!IsOpen())
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    const char* bytes = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // The send time-out (SO_SNDTIMEO, set when the socket opened) ends a
        // send that has sent nothing for WriteTimeout(): a server that stops
        // reading cannot hold the writer (the window's thread) for ever. A
        // send that made some progress returns it and the next one starts
        // its own wait.
        const ssize_t sent = ::send(fd_, bytes, left, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                RaiseWriteTimedOut();
            const int code = WinsockErrorFromErrno(errno);
            if (code == 10058 || code == 10053 || code == 10054)
                Close();
            RaiseSocketError(code);
        }
        // A send may take less than offered: of 10 bytes with 4 sent, the next round offers the
        // remaining 6.
        bytes += sent;
        left -= static_cast<std::size_t>(sent);
    }
}

void TIdIOHandlerSocket::RaiseWriteTimedOut()
{
    // Part of the data may already have gone out, so the stream cannot be taken up again at a
    // known point; the connection ends here.
    Close();
    RaiseSocketError(10060);
}

// True also when the server has closed or the socket has failed, since poll reports those as well;
// Receive then tells which. A time-out of 0 or less waits without limit, and false covers both a
// passed time-out and a failed poll.
bool TIdIOHandlerSocket::WaitReadable(int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const bool limited = timeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    pollfd fds{fd_, POLLIN, 0};
    for (;;) {
        int wait = -1;
        if (limited) {
            // Worked out afresh on each round, so signals that interrupt the poll do not lengthen
            // the whole wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int ready = ::poll(&fds, 1, wait);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// Appends to what buffer holds and returns the number of bytes added; with maxBytes above 0, a
// result of 0 means the server has ended its side. Blocks until something arrives, so a caller
// wanting a limit calls WaitReadable first.
std::size_t TIdIOHandlerSocket::Receive(std::string& buffer, std::size_t maxBytes)
{
    const std::size_t before = buffer.size();
    buffer.resize(before + maxBytes);
    for (;;) {
        const ssize_t received = ::recv(fd_, &buffer[before], maxBytes, 0);
        if (received >= 0) {
            buffer.resize(before + static_cast<std::size_t>(received));
            return static_cast<std::size_t>(received);
        }
        if (errno == EINTR)
            continue;
        const int code = WinsockErrorFromErrno(errno);
        // Takes back the room added for this read, so on failure the caller finds its earlier
        // bytes and nothing more.
        buffer.resize(before);
        if (code == 10058 || code == 10053)
            Close();
        RaiseSocketError(code);
    }
}
