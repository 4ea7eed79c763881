#pragma once

// TinTin++, a terminal MUD client, as the peer of the end-to-end benchmark:
// started in a pseudo-terminal of its own (as a player runs it in a terminal
// window), told to connect to a local port, and watched until a given text
// shows in its terminal output, or kept running while a game is played.

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>

struct TTinTinRun {
    bool Ok = false;
    std::string Error;
    std::chrono::steady_clock::time_point MarkerShownAt{};
    std::uint64_t TerminalBytes = 0;  // what TinTin++ wrote to its terminal
};

// The tt++ program, or "" when it is not installed (Debian tintin++).
std::string FindTinTin();

// tt++ connected to 127.0.0.1:port in a pseudo-terminal of columns x rows,
// from construction to destruction, in a home of its own. With a commands
// file, tt++ reads it (#read) before it connects.
class TTinTinProcess {
public:
    TTinTinProcess(const std::string& program, int port, const std::string& commandsFile = "", int columns = 85,
                   int rows = 30);
    ~TTinTinProcess();
    TTinTinProcess(const TTinTinProcess&) = delete;
    TTinTinProcess& operator=(const TTinTinProcess&) = delete;

    // "" once started; else why it did not start.
    const std::string& Error() const { return error_; }
    // The terminal's side that the player would read; -1 when not started.
    int Terminal() const { return master_; }
    // Reads (and drops) what it writes to its terminal on a thread of its
    // own, until it ends: for a run in which only the game is watched.
    void DrainTerminal();

private:
    std::string home_;
    std::string error_;
    int master_ = -1;
    pid_t child_ = -1;
    std::thread drain_;
};

// Runs tt++ until `marker` appears in what it writes to its terminal (or the
// deadline passes), then ends it.
TTinTinRun RunTinTinUntil(const std::string& program, int port, const std::string& marker,
                          std::chrono::seconds deadline, int columns = 85, int rows = 30,
                          const std::string& commandsFile = "");
