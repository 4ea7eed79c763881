#pragma once

// TinTin++, a terminal MUD client, as the peer of the end-to-end benchmark:
// started in a pseudo-terminal of its own (as a player runs it in a terminal
// window), told to connect to a local port, and watched until a given text
// shows in its terminal output.

#include <chrono>
#include <cstdint>
#include <string>

struct TTinTinRun {
    bool Ok = false;
    std::string Error;
    std::chrono::steady_clock::time_point MarkerShownAt{};
    std::uint64_t TerminalBytes = 0;  // what TinTin++ wrote to its terminal
};

// The tt++ program, or "" when it is not installed (Debian tintin++).
std::string FindTinTin();

// Runs tt++ connected to 127.0.0.1:port in a pseudo-terminal of columns x rows
// until `marker` appears in what it writes there (or the deadline passes),
// then ends it. With a commands file, tt++ reads it (#read) before it connects.
TTinTinRun RunTinTinUntil(const std::string& program, int port, const std::string& marker,
                          std::chrono::seconds deadline, int columns = 85, int rows = 30,
                          const std::string& commandsFile = "");
