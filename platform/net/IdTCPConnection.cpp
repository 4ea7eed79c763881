/*
 * Runs every operation on a counted copy of the shared socket handler, taken under the lock and
 * used after the lock is released, so a Disconnect on another thread cannot destroy the handler
 * while a reader waits on it. closedGracefully_ records that the stream has ended, and CheckClosed
 * turns that mark into a closed socket.
 */
#include "platform/net/IdTCPConnection.h"

#include "platform/net/IdException.h"
#include "platform/net/IdIOHandlerSocket.h"

#include <utility>

TIdTCPConnection::TIdTCPConnection() = default;

TIdTCPConnection::~TIdTCPConnection() = default;

std::shared_ptr<TIdIOHandlerSocket> TIdTCPConnection::IOHandler() const
{
    std::lock_guard<std::mutex> guard(handlerLock_);
    return handler_;
}

void TIdTCPConnection::SetIOHandler(std::shared_ptr<TIdIOHandlerSocket> handler)
{
    {
        std::lock_guard<std::mutex> guard(handlerLock_);
        handler_ = std::move(handler);
    }
    // A mark left from the previous connection would make the next CheckClosed close the new
    // socket.
    closedGracefully_.store(false, std::memory_order_release);
}

void TIdTCPConnection::CloseSocket(TIdIOHandlerSocket& handler)
{
    // Close() returns true for one call only, so when several threads notice the end, one of them
    // fires the event.
    if (handler.Close() && OnDisconnected)
        OnDisconnected(*this);
}

void TIdTCPConnection::Write(const std::string& s)
{
    const std::shared_ptr<TIdIOHandlerSocket> handler = IOHandler();
    if (!handler)
        throw EIdNotConnected(RSNotConnected);
    if (!handler->IsOpen())
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    if (!s.empty())
        handler->Write(s);
}

bool TIdTCPConnection::Connected()
{
    // Runs first so that a recorded end of stream has closed the socket before IsOpen() is asked.
    CheckClosed(false, false);
    const std::shared_ptr<TIdIOHandlerSocket> handler = IOHandler();
    return handler && handler->IsOpen();
}

void TIdTCPConnection::Disconnect()
{
    DisconnectSocket(true);
}

void TIdTCPConnection::DisconnectSocket(bool fireOnDisconnected)
{
    std::shared_ptr<TIdIOHandlerSocket> handler;
    {
        std::lock_guard<std::mutex> guard(handlerLock_);
        // Taking the pointer out under the lock lets Close() run without it; a second Disconnect
        // finds null and skips the close.
        handler.swap(handler_);
    }
    closedGracefully_.store(true, std::memory_order_release);
    // Shutting the socket down wakes a reader blocked on it; the reader still
    // holds its own reference, so the descriptor stays valid until it lets go.
    if (handler)
        handler->Close();
    handler.reset();
    // Does not depend on Close()'s result, so the event fires even when there was no open socket.
    if (fireOnDisconnected && OnDisconnected)
        OnDisconnected(*this);
}

std::string TIdTCPConnection::ReadChunk()
{
    std::string chunk;
    if (!Connected())
        return chunk;
    const std::shared_ptr<TIdIOHandlerSocket> handler = IOHandler();
    if (!handler)
        return chunk;  // released by a Disconnect just now

    if (!handler->WaitReadable(ReadTimeout)) {
        if (!handler->IsOpen())
            throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
        throw EIdReadTimeout(RSReadTimeout);
    }
    // At least 1: a receive of zero bytes would return 0 and look like the end of the stream.
    const int limit = RecvBufferSize > 0 ? RecvBufferSize : 1;
    if (handler->Receive(chunk, static_cast<std::size_t>(limit)) > 0)
        return chunk;

    // End of stream: the server closed the connection, unless it was our own
    // shutdown that ended the wait.
    if (!handler->IsOpen())
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    // Set before the event fires, so an OnDisconnected handler that calls CheckClosed already
    // finds the connection closed.
    closedGracefully_.store(true, std::memory_order_release);
    CloseSocket(*handler);
    return chunk;
}

void TIdTCPConnection::CheckClosed(bool raiseIfClosed, bool /*ignoreBufferedInput*/)
{
    const std::shared_ptr<TIdIOHandlerSocket> handler = IOHandler();
    if (!handler)
        return;
    bool closed = false;
    if (closedGracefully_.load(std::memory_order_acquire)) {
        // On a socket already closed this does nothing, so repeated checks do not repeat the
        // event.
        CloseSocket(*handler);
        closed = true;
    } else {
        closed = !handler->IsOpen();
    }
    if (closed && raiseIfClosed)
        throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
}
