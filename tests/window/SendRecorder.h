#pragma once

// Records the writes this process makes on its TCP connections, one entry per
// send() call, so that a test can see how a command went out: a command line
// of n characters must leave as n + 1 separate writes, which the byte stream
// a server reads cannot show.
//
// It works by standing in for the C library's send() (SendRecorder.cpp),
// which the socket layer calls once per write.

#include <string>
#include <vector>

namespace sendrecorder {

// The bytes of each send() to 127.0.0.1:port since the last Clear(), in order.
std::vector<std::string> WritesTo(int port);
// Every send() since the last Clear(), wherever it went.
std::size_t Count();
void Clear();

}  // namespace sendrecorder
