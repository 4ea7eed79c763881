#pragma once

#include "platform/Exception.h"

// The network layer's exception tree. Every failure of a connection, a read
// or a write is one of these; callers catch by class and show Message().

// Base of every network exception.
VORN_DECLARE_EXCEPTION(EIdException, Exception);

// Failures that end a session quietly rather than being shown as errors.
VORN_DECLARE_EXCEPTION(EIdSilentException, EIdException);

// The connection was closed (by the server, or locally) and the operation
// cannot go on: "Connection Closed Gracefully.".
VORN_DECLARE_EXCEPTION(EIdConnClosedGracefully, EIdSilentException);

// Write while there is no socket handler (before the first Connect or after
// Disconnect): "Not Connected".
VORN_DECLARE_EXCEPTION(EIdNotConnected, EIdException);

// Connect while the socket is open: "Already connected.".
VORN_DECLARE_EXCEPTION(EIdAlreadyConnected, EIdException);

// A connect with a positive time-out did not finish in time: "Connect timed out.".
VORN_DECLARE_EXCEPTION(EIdConnectTimeout, EIdException);

// A connect with a positive time-out failed on its connect thread; the message
// is that failure's message.
VORN_DECLARE_EXCEPTION(EIdConnectException, EIdException);

// The readiness wait of a read ended without data (ReadTimeout passed): "Read Timeout".
VORN_DECLARE_EXCEPTION(EIdReadTimeout, EIdException);

// A system socket or resolver call failed. The code uses the Windows Sockets
// numbering (10061 refused, 11001 host not found, ...) whatever the system;
// the message is "Socket Error # <code>\r\n<text>" (see IdSocketError.h).
class EIdSocketError : public EIdException {
public:
    EIdSocketError(int code, std::string message)
        : EIdException(std::move(message)), code_(code) {}

    int LastError() const noexcept { return code_; }
    const char* ClassName() const noexcept override { return "EIdSocketError"; }

private:
    int code_;
};

// The exact messages, shared by the raisers and the tests.
inline constexpr const char* RSConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* RSNotConnected = "Not Connected";
inline constexpr const char* RSAlreadyConnected = "Already connected.";
inline constexpr const char* RSConnectTimeout = "Connect timed out.";
inline constexpr const char* RSReadTimeout = "Read Timeout";
