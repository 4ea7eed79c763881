#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Runs vorn-demo-server as a child process and reads what it logs on stderr.
class TServerProcess {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDeadline{20};

    explicit TServerProcess(std::vector<std::string> args)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        logFd_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        args.insert(args.begin(), VORN_DEMO_SERVER);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, VORN_DEMO_SERVER, &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
    }

    ~TServerProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (logFd_ >= 0)
            close(logFd_);
    }

    TServerProcess(const TServerProcess&) = delete;
    TServerProcess& operator=(const TServerProcess&) = delete;

    // The port from the "listening on" line; 0 if it did not come.
    int WaitUntilListening()
    {
        const std::string marker = "listening on 127.0.0.1:";
        if (!WaitForLog(marker))
            return 0;
        const auto at = log_.find(marker) + marker.size();
        return std::stoi(log_.substr(at, log_.find('\n', at) - at));
    }

    // Reads the log until it holds text; false at the deadline or when the server is gone.
    bool WaitForLog(const std::string& text)
    {
        const auto deadline = Clock::now() + kDeadline;
        while (log_.find(text) == std::string::npos) {
            if (!ReadLog(deadline))
                return false;
        }
        return true;
    }

    void Signal(int signal) { kill(pid_, signal); }

    // The exit status once the process has ended, or -1 at the deadline.
    int WaitForExit()
    {
        const auto deadline = Clock::now() + kDeadline;
        while (ReadLog(deadline)) {
        }
        if (Clock::now() >= deadline)
            return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    const std::string& Log() const { return log_; }

private:
    // False at the end of the log (the server has exited) or at the deadline.
    bool ReadLog(Clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{logFd_, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            char buffer[4096];
            const ssize_t n = read(logFd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            log_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
    }

    pid_t pid_ = -1;
    int logFd_ = -1;
    std::string log_;
};
