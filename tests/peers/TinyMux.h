#pragma once

// TinyMUX from Debian's tinymux package, a real MUSH server, set up in a
// temporary game directory of its own and listening on 127.0.0.1, for tests
// that play a session against it. The account is Wizard, password potrzebie.

#include "tests/support/PeerProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support {

inline const char* const kTinyMuxInstall = "/usr/games/tinymux-install";

class TinyMuxGame {
public:
    // Installs a game and starts it; Port() is 0 when that failed, and
    // Failure() says why.
    TinyMuxGame()
    {
        char pattern[] = "/tmp/vorn-tinymux-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            failure_ = "no temporary folder";
            return;
        }
        root_ = pattern;
        game_ = root_ + "/tinymux/game";
        if (std::system(("cd '" + root_ + "' && " + kTinyMuxInstall + " >/dev/null").c_str()) != 0) {
            failure_ = "tinymux-install failed";
            return;
        }
        const int port = UnusedPortCandidate();
        if (!Configure(port)) {
            failure_ = "cannot edit netmux.conf";
            return;
        }
        if (std::system(("cd '" + game_ + "' && ./Startmux >/dev/null").c_str()) != 0) {
            failure_ = "Startmux failed";
            return;
        }
        if (!WaitUntilListening(port)) {
            failure_ = "netmux never listened on port " + std::to_string(port) + "\n" + Log();
            return;
        }
        port_ = port;
    }

    ~TinyMuxGame()
    {
        Stop();
        if (!root_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
        }
    }

    TinyMuxGame(const TinyMuxGame&) = delete;
    TinyMuxGame& operator=(const TinyMuxGame&) = delete;

    int Port() const { return port_; }
    const std::string& Failure() const { return failure_; }

    // The server's log, for a failure message.
    std::string Log() const
    {
        std::string text;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(game_, ignored)) {
            if (entry.path().extension() == ".log") {
                std::ifstream in(entry.path());
                std::stringstream content;
                content << in.rdbuf();
                text += content.str();
            }
        }
        return text;
    }

private:
    bool Configure(int port)
    {
        const std::string path = game_ + "/netmux.conf";
        std::ifstream in(path);
        if (!in)
            return false;
        std::string conf;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("port ", 0) == 0)
                line = "port " + std::to_string(port);
            conf += line + "\n";
        }
        conf += "ip_address 127.0.0.1\n";
        in.close();
        std::ofstream out(path, std::ios::trunc);
        out << conf;
        return static_cast<bool>(out);
    }

    // netmux runs detached from Startmux; it is ready once it accepts a
    // connection. Each attempt is answered at once (refused or accepted).
    static bool WaitUntilListening(int port)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (connected)
                return true;
            ::poll(nullptr, 0, 50);  // the next attempt, not a wait for the answer
        }
        return false;
    }

    // Stops netmux by the pid it wrote, and waits for its end (it is no
    // child of ours: a pidfd tells when it has gone).
    void Stop()
    {
        std::ifstream pidFile(game_ + "/netmux.pid");
        pid_t pid = 0;
        if (!(pidFile >> pid) || pid <= 1)
            return;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (::kill(pid, SIGTERM) != 0 || pidfd < 0) {
            if (pidfd >= 0)
                ::close(pidfd);
            return;
        }
        pollfd exited{pidfd, POLLIN, 0};
        if (::poll(&exited, 1, 30000) <= 0)
            ::kill(pid, SIGKILL);
        ::close(pidfd);
    }

    std::string root_;
    std::string game_;
    std::string failure_;
    int port_ = 0;
};

}  // namespace testing_support
