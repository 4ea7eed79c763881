#pragma once

#include "engine/IdTelnet.h"

#include <set>
#include <string>

// What the command line asked for.
struct PipeOptions {
    std::string host;
    int port = 0;
    TIdTransport transport = trPlain;
    std::set<std::string> trusted;  // SHA-256 fingerprints accepted although they do not verify
    std::string terminal = "dumb";
    int timeoutMs = -1;
    int writeTimeoutMs = 30000;  // a send that can go nowhere this long fails
    bool raw = false;  // send stdin bytes unchanged instead of line by line
};

// One headless session: the server's text to stdout, ECHO negotiation names to
// stderr, stdin to the server. The main loop waits in poll() on stdin, a
// wake-up pipe that the engine's hand-offs and thread ends write to, and a
// signalfd for SIGINT and SIGTERM.
class PipeSession {
public:
    explicit PipeSession(PipeOptions options);
    ~PipeSession();

    PipeSession(const PipeSession&) = delete;
    PipeSession& operator=(const PipeSession&) = delete;

    // Connects and runs until the server closes, a signal arrives, or a send
    // fails. Returns the process exit code.
    int Run();

private:
    enum class Outcome { Running, Finished, Failed };

    Outcome ServeHandOffs();
    Outcome SendInput();
    void WriteOut(const std::string& bytes);

    PipeOptions options_;
    TIdTelnet telnet_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int signalFd_ = -1;
    bool stdinOpen_ = true;
    bool stdoutBroken_ = false;
};
