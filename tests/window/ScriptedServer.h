#pragma once

// A scripted telnet server on 127.0.0.1 for the window tests. It listens on a
// free port and serves one client at a time on its own thread: it records
// every byte the client writes, and sends, closes or resets when the test
// says so. The GUI thread stays free to run its event loop (and so to serve
// the client's hand-offs) while the test waits for what it expects.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TScriptedServer {
public:
    TScriptedServer();
    ~TScriptedServer();
    TScriptedServer(const TScriptedServer&) = delete;
    TScriptedServer& operator=(const TScriptedServer&) = delete;

    int Port() const { return port_; }

    // Connections accepted so far; a new one replaces (and closes) the last.
    int Accepted() const;
    // What the current client has written, and whether it has closed its side.
    std::string Received() const;
    bool ClientClosed() const;
    // Any thread but the one that must read what the client sends: waits
    // until what the current client wrote contains part.
    bool WaitForReceived(const std::string& part, std::chrono::milliseconds timeout) const;

    // Sends bytes to the current client.
    void Send(const std::string& bytes);
    // Ends the current connection in order (the client reads end of stream).
    void Close();
    // Ends it with a reset (the client's read fails with "connection reset").
    void Reset();

private:
    enum class TEnd { None, Close, Reset };

    void Run();
    void Wake();
    void EndClient(TEnd how);  // server thread, lock held

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;

    mutable std::mutex lock_;
    std::condition_variable ended_;
    mutable std::condition_variable arrived_;
    int clientFd_ = -1;
    int accepted_ = 0;
    bool clientClosed_ = false;
    std::string received_;
    TEnd endRequest_ = TEnd::None;
    bool stop_ = false;

    std::thread thread_;
};

// A port on 127.0.0.1 that is bound but never listens while the object
// lives, so that nobody else takes it: connects to it are refused.
class TRefusingPort {
public:
    TRefusingPort();
    ~TRefusingPort();
    TRefusingPort(const TRefusingPort&) = delete;
    TRefusingPort& operator=(const TRefusingPort&) = delete;

    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};
