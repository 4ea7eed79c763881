#pragma once

#include <string>

// Socket errors are reported with the Windows Sockets numbers and texts the
// client has always shown ("Socket Error # 10061\r\nConnection refused."),
// so POSIX errno values and resolver codes are translated here, in one table.

// Translates an errno value (ECONNREFUSED, EPIPE, ...) into its Windows
// Sockets number (10061, 10058, ...). Values without an equivalent keep
// their own number.
int WinsockErrorFromErrno(int errnoValue);

// Translates a getaddrinfo() result (EAI_NONAME, ...) into its Windows
// Sockets number (11001, ...). For EAI_SYSTEM, systemErrno is translated.
int WinsockErrorFromResolver(int gaiError, int systemErrno);

// The text for a Windows Sockets number, "" for numbers without one.
const char* SocketErrorText(int code);

// "Socket Error # <code>\r\n<text>".
std::string SocketErrorMessage(int code);

// Throws EIdSocketError for a Windows Sockets number.
[[noreturn]] void RaiseSocketError(int code);

// Throws EIdSocketError for an errno value (translated first).
[[noreturn]] void RaiseSocketErrorFromErrno(int errnoValue);
