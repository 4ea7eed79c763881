#pragma once

#include "platform/net/IdTCPConnection.h"

#include <string>

// The outgoing TCP connection: where to connect and the connect itself.
class TIdTCPClient : public TIdTCPConnection {
public:
    TIdTCPClient() = default;

    // Plain settings, read by the next Connect (main thread).
    std::string Host;
    int Port = 0;

    // Fired at the end of a successful TCP connect, on the connecting thread.
    TNotifyEvent OnConnected;

    // Main thread. Opens the connection to Host:Port.
    // timeoutMs -1 or 0: one blocking connect, bounded by the system's own
    // TCP time-out. Positive: the connect runs on a second thread while the
    // caller waits; past the limit EIdConnectTimeout "Connect timed out.";
    // a failure there EIdConnectException with the failure's message.
    // Throws EIdAlreadyConnected "Already connected." while the socket is
    // open (nothing changes then); EIdSocketError for a failed lookup or
    // connect ("Socket Error # 10061\r\nConnection refused.", "Socket Error #
    // 11001\r\nHost not found."). On a failure the socket is closed, and the
    // socket handler stays until the next Disconnect. On success fires
    // OnConnected.
    virtual void Connect(int timeoutMs = -1);
};
