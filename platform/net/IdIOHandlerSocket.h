#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// One TCP socket of one connection. Created by the client's connect and held
// through std::shared_ptr: whoever is using the socket (the reading thread in
// its wait, a writer in its send) holds a reference, so the descriptor is
// closed only when the last user lets go and never while another thread is
// still waiting on it. Close() shuts the socket down, which wakes every
// thread blocked on it; the descriptor itself goes with the object.
//
// A derived handler may run a session of its own over the socket (TLS): it
// sets it up in StartSession() and takes over Close, Write, WaitReadable and
// Receive.
//
// Thread safety: every member may be called from any thread, but
// SetWriteTimeout only before OpenAddresses.
class TIdIOHandlerSocket {
public:
    TIdIOHandlerSocket() = default;
    virtual ~TIdIOHandlerSocket();

    TIdIOHandlerSocket(const TIdIOHandlerSocket&) = delete;
    TIdIOHandlerSocket& operator=(const TIdIOHandlerSocket&) = delete;

    // The addresses of host as numeric text, IPv4 ones first, then IPv6, each
    // group in the resolver's order. "LOCALHOST" in any letter case gives
    // 127.0.0.1 without asking the resolver; an IPv4 or IPv6 address is used
    // as it is. A failed lookup throws EIdSocketError (11001 "Host not found."
    // for an unknown name).
    static std::vector<std::string> ResolveAddresses(const std::string& host);

    // The first of ResolveAddresses(host).
    static std::string ResolveHost(const std::string& host);

    // Puts IPv4 addresses before IPv6 ones, keeping the order within each.
    static void PreferIPv4(std::vector<std::string>& addresses);

    // Creates a socket and connects it to port on each address in turn until
    // one connects; when none does, throws the first attempt's failure.
    // timeoutMs -1 or 0: each attempt is one blocking connect in the calling
    // thread. Positive: each attempt runs on a second thread while the caller
    // waits in steps of 125 ms; past the time limit the attempt is cancelled
    // (its thread ended, its socket closed) and fails with EIdConnectTimeout
    // "Connect timed out."; another failure of that attempt is
    // EIdConnectException with the failure's message. Without a time-out,
    // failures are EIdSocketError. Once connected, StartSession() runs; if it
    // throws, the socket is shut down and the exception passes on. May be
    // called once.
    void OpenAddresses(const std::vector<std::string>& addresses, int port, int timeoutMs);

    // True from a successful OpenAddresses() until Close().
    bool IsOpen() const noexcept { return open_.load(std::memory_order_acquire); }

    // Shuts both directions down (waking any thread blocked on the socket)
    // and marks the socket closed. Returns true for the call that closed it;
    // closing a closed socket does nothing and returns false.
    virtual bool Close() noexcept;

    // Sends all bytes of data, in order, before returning; an empty string
    // sends nothing. Writes from several threads never interleave (one lock
    // around the whole send). No SIGPIPE is raised. Throws
    // EIdConnClosedGracefully on a closed socket and EIdSocketError when the
    // send fails; for 10058, 10053 and 10054 the socket is closed first. A
    // write that can send nothing for WriteTimeout() ms (a peer that stops
    // reading) closes the socket and throws EIdSocketError 10060.
    virtual void Write(const std::string& data);

    // How long a write may wait for room in the socket without sending a
    // byte; <= 0 keeps the default. Set before OpenAddresses.
    void SetWriteTimeout(int timeoutMs) noexcept { writeTimeoutMs_ = timeoutMs > 0 ? timeoutMs : kDefaultWriteTimeoutMs; }
    int WriteTimeout() const noexcept { return writeTimeoutMs_; }
    static constexpr int kDefaultWriteTimeoutMs = 30000;

    // Waits until data can be received (or the socket is shut down).
    // timeoutMs <= 0 waits without a limit. Returns false when the limit
    // passed or the wait failed.
    virtual bool WaitReadable(int timeoutMs);

    // One receive of at most maxBytes, appended to buffer. Returns the number
    // of bytes received; 0 means the peer (or a local Close()) ended the
    // stream. A failure throws EIdSocketError; for 10058 and 10053 the socket
    // is closed first.
    virtual std::size_t Receive(std::string& buffer, std::size_t maxBytes);

protected:
    // Runs once the TCP connect has succeeded, before the handler counts as
    // open, on the connecting thread. Throws when the session cannot start.
    virtual void StartSession() {}

    int Descriptor() const noexcept { return fd_; }
    // Marks the socket closed; true for the call that did.
    bool MarkClosed() noexcept { return open_.exchange(false, std::memory_order_acq_rel); }
    // A write that has waited WriteTimeout() without progress: closes the
    // socket, so later writes find it closed, and throws 10060.
    [[noreturn]] void RaiseWriteTimedOut();

private:
    void ConnectBlocking(const std::string& address, int port);
    void ConnectWithTimeout(const std::string& address, int port, int timeoutMs);

    int fd_ = -1;                  // set once by OpenAddresses(), closed by the destructor
    std::atomic<bool> open_{false};
    int writeTimeoutMs_ = kDefaultWriteTimeoutMs;
    std::mutex writeLock_;
};
