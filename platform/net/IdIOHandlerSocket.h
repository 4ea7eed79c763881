#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

// One TCP socket of one connection. Created by the client's connect and held
// through std::shared_ptr: whoever is using the socket (the reading thread in
// its wait, a writer in its send) holds a reference, so the descriptor is
// closed only when the last user lets go and never while another thread is
// still waiting on it. Close() shuts the socket down, which wakes every
// thread blocked on it; the descriptor itself goes with the object.
//
// Thread safety: every member may be called from any thread.
class TIdIOHandlerSocket {
public:
    TIdIOHandlerSocket() = default;
    ~TIdIOHandlerSocket();

    TIdIOHandlerSocket(const TIdIOHandlerSocket&) = delete;
    TIdIOHandlerSocket& operator=(const TIdIOHandlerSocket&) = delete;

    // "LOCALHOST" in any letter case gives 127.0.0.1 without asking the
    // resolver; a dotted-quad IPv4 address is used as it is; any other name
    // goes through the system resolver (IPv4, first address). Returns the
    // dotted quad; a failed lookup throws EIdSocketError (11001 "Host not
    // found." for an unknown name).
    static std::string ResolveHost(const std::string& host);

    // Creates the socket and connects it to host:port. timeoutMs -1 or 0: one
    // blocking connect in the calling thread. Positive: the connect runs on a
    // second thread while the caller waits in steps of 125 ms; past the time
    // limit the attempt is cancelled (its thread ended, its socket closed) and
    // EIdConnectTimeout "Connect timed out." is thrown; a failure of that
    // attempt throws EIdConnectException with the failure's message.
    // Without a time-out, failures throw EIdSocketError. May be called once.
    void Open(const std::string& host, int port, int timeoutMs);

    // True from a successful Open() until Close().
    bool IsOpen() const noexcept { return open_.load(std::memory_order_acquire); }

    // Shuts both directions down (waking any thread blocked on the socket)
    // and marks the socket closed. Returns true for the call that closed it;
    // closing a closed socket does nothing and returns false.
    bool Close() noexcept;

    // Sends all bytes of data, in order, before returning; an empty string
    // sends nothing. Writes from several threads never interleave (one lock
    // around the whole send). No SIGPIPE is raised. Throws
    // EIdConnClosedGracefully on a closed socket and EIdSocketError when the
    // send fails; for 10058, 10053 and 10054 the socket is closed first.
    void Write(const std::string& data);

    // Waits until the socket is readable (or shut down). timeoutMs <= 0 waits
    // without a limit. Returns false when the limit passed or the wait failed.
    bool WaitReadable(int timeoutMs) const;

    // One receive of at most maxBytes, appended to buffer. Returns the number
    // of bytes received; 0 means the peer (or a local Close()) ended the
    // stream. A failure throws EIdSocketError; for 10058 and 10053 the socket
    // is closed first.
    std::size_t Receive(std::string& buffer, std::size_t maxBytes);

private:
    void ConnectBlocking(const std::string& address, int port);
    void ConnectWithTimeout(const std::string& address, int port, int timeoutMs);

    int fd_ = -1;                  // set once by Open(), closed by the destructor
    std::atomic<bool> open_{false};
    std::mutex writeLock_;
};
