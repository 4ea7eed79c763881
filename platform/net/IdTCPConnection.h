#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TIdIOHandlerSocket;
class TIdTCPConnection;

// A plain notification; the sender is the component that fires it.
using TNotifyEvent = std::function<void(TIdTCPConnection& sender)>;

// The connection operations shared by the client and its readers: the write
// of a string, the connected test, the read of one chunk, the closed check
// and the platform disconnect.
//
// Threads: the owner's thread (the main thread) configures the connection and
// calls Disconnect; one reading thread calls ReadChunk and CheckClosed; Write
// and Connected may be called from any thread.
class TIdTCPConnection {
public:
    TIdTCPConnection();
    virtual ~TIdTCPConnection();

    TIdTCPConnection(const TIdTCPConnection&) = delete;
    TIdTCPConnection& operator=(const TIdTCPConnection&) = delete;

    // Milliseconds the readiness wait of ReadChunk may last; 0 waits without
    // a limit. Set while no connection is open.
    int ReadTimeout = 0;
    // Milliseconds a write may wait for room in the socket without sending
    // a byte (a server that stops reading); past it the write throws
    // EIdSocketError 10060 and the socket is closed. 0 or less: 30 s. Set
    // while no connection is open.
    int WriteTimeout = 30000;
    // Largest number of bytes one ReadChunk receives.
    int RecvBufferSize = 32768;

    // Fired when the socket gets closed, on the thread that closes it: the
    // reading thread when the server ended the stream, the caller of
    // Connected()/CheckClosed() when that notices the end, or Disconnect.
    TNotifyEvent OnDisconnected;

    // Any thread. Sends all bytes of s before returning (an empty s sends
    // nothing); concurrent writes never interleave. Throws EIdNotConnected
    // "Not Connected" without a socket handler, EIdConnClosedGracefully
    // "Connection Closed Gracefully." when its socket is closed, and
    // EIdSocketError when the send fails or can send nothing for
    // WriteTimeout ms (10060 "Connection timed out.", the socket then closed,
    // so later writes find it closed).
    void Write(const std::string& s);

    // Any thread. True while there is a socket handler whose socket is open.
    // Notices a connection the server has closed (and closes the local
    // socket); never throws.
    bool Connected();

    // Main thread. The platform disconnect: closes the socket if there is one
    // (a reader blocked on it wakes up), releases the socket handler and fires
    // OnDisconnected. Safe in every state.
    virtual void Disconnect();

    // Reading thread. Waits for data (limited by ReadTimeout; "Read Timeout"
    // EIdReadTimeout when it passes), then receives once, at most
    // RecvBufferSize bytes, and returns them. Returns "" without waiting when
    // the connection is not open, and "" when the server has closed it (the
    // socket is then closed and OnDisconnected fired on this thread). A read
    // broken by Disconnect throws EIdConnClosedGracefully; receive failures
    // throw EIdSocketError.
    std::string ReadChunk();

    // Reading thread (or any). Notices a closed connection; when raiseIfClosed
    // is set and it is closed, throws EIdConnClosedGracefully. After
    // Disconnect released the socket handler the connection does not count as
    // closed. No input is buffered between chunks, so ignoreBufferedInput has
    // no effect; it is kept for callers written against the usual signature.
    void CheckClosed(bool raiseIfClosed, bool ignoreBufferedInput);

protected:
    // The current socket handler (a counted reference), or null.
    std::shared_ptr<TIdIOHandlerSocket> IOHandler() const;
    // Installs a new socket handler and clears the closed-by-peer mark.
    void SetIOHandler(std::shared_ptr<TIdIOHandlerSocket> handler);
    // Closes the socket of handler; fires OnDisconnected if this call closed it.
    void CloseSocket(TIdIOHandlerSocket& handler);
    // The platform disconnect, with or without firing OnDisconnected.
    void DisconnectSocket(bool fireOnDisconnected);

private:
    mutable std::mutex handlerLock_;  // guards the pointer only, never held while waiting
    std::shared_ptr<TIdIOHandlerSocket> handler_;
    std::atomic<bool> closedGracefully_{false};
};
