#pragma once

// Terminal MUD clients (TinTin++, TinyFugue) as the peers of the end-to-end
// benchmark: started in a pseudo-terminal of their own (as a player runs them
// in a terminal window), told to connect to a local port, and watched until a
// given text shows in their terminal output, or kept running while a game is
// played.

#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct TTinTinRun {
    bool Ok = false;
    std::string Error;
    std::chrono::steady_clock::time_point MarkerShownAt{};
    std::uint64_t TerminalBytes = 0;  // what TinTin++ wrote to its terminal
};

// The tt++ program, or "" when it is not installed (Debian tintin++).
std::string FindTinTin();
// The tf program, or "" when it is not installed (Debian tf).
std::string FindTinyFugue();

// A peer connected to 127.0.0.1:port in a pseudo-terminal of columns x rows,
// from construction to destruction, in a home of its own, so that nothing of
// the user's set-up (or of an earlier run) plays a part.
class TPeerProcess {
public:
    // tt++; with a commands file, it reads it (#read) before it connects.
    static TPeerProcess TinTin(const std::string& program, int port, const std::string& commandsFile = "",
                               int columns = 85, int rows = 30);
    // tf; with a commands file, it reads that instead of a .tfrc.
    static TPeerProcess TinyFugue(const std::string& program, int port, const std::string& commandsFile);
    ~TPeerProcess();
    TPeerProcess(const TPeerProcess&) = delete;
    TPeerProcess& operator=(const TPeerProcess&) = delete;

    // "" once started; else why it did not start.
    const std::string& Error() const { return error_; }
    // The terminal's side that the player would read; -1 when not started.
    int Terminal() const { return master_; }
    // Reads (and drops) what it writes to its terminal on a thread of its
    // own, until it ends: for a run in which only the game is watched.
    void DrainTerminal();

private:
    TPeerProcess(const std::string& program, const std::vector<std::string>& arguments, int columns, int rows);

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
