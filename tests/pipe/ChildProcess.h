/*
 * Starts a program by fork and execv with a pipe on each standard stream, so that a test can feed
 * its input and wait for text in its output. The waits share one poll loop that appends what
 * arrives to out and err, so waiting on one stream also collects the other. Nothing is removed
 * from those strings, so a later wait can match text that came earlier. A program that reads its
 * input to the end needs CloseStdin before WaitForExit, which otherwise reaches its deadline and
 * kills it.
 */
#pragma once

// Runs a program with pipes on its standard streams, for tests that drive a
// command-line tool. Reads wait on the pipes up to a deadline; nothing sleeps.

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDeadline{20};

    explicit ChildProcess(const std::vector<std::string>& argv)
    {
        int in[2], out[2], err[2];
        // O_CLOEXEC drops the original pipe ends at execv, while the dup2 copies stay open.
        // Otherwise the child would hold a write end of its own stdin and never see it end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null; it takes args[0] as a path, without
        // searching PATH.
        args.push_back(nullptr);

        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // Only the parent's ends remain open here, so reads see the end of stream once the child's
        // side closes. With SIGPIPE ignored, process-wide, writing to a child that has gone fails
        // and Write throws.
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        ::signal(SIGPIPE, SIG_IGN);
    }

    ~ChildProcess()
    {
        // Once reaped, the pid may belong to another process, so it must not be signalled.
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }

    void Write(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(stdin_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                throw std::runtime_error("write to child failed");
            done += static_cast<std::size_t>(n);
        }
    }

    void CloseStdin()
    {
        ::close(stdin_);
        stdin_ = -1;
    }

    // Reads until stdout holds text (true) or the deadline/end of stream.
    bool WaitForStdout(const std::string& text, Clock::time_point deadline = Clock::now() + kDeadline)
    {
        return WaitFor([&] { return out.find(text) != std::string::npos; }, deadline);
    }

    bool WaitForStderr(const std::string& text, Clock::time_point deadline = Clock::now() + kDeadline)
    {
        return WaitFor([&] { return err.find(text) != std::string::npos; }, deadline);
    }

    // Reads both streams to their end, then reaps the child. Returns its exit
    // code, or -1 when it did not end before the deadline (it is killed then).
    int WaitForExit(Clock::time_point deadline = Clock::now() + kDeadline)
    {
        WaitFor([] { return false; }, deadline);
        // A stream still open means the wait gave up before both ended.
        if (stdout_ >= 0 || stderr_ >= 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            exited_ = true;
            return -1;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        // An exit code of 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string out;
    std::string err;

private:
    template <typename Done>
    bool WaitFor(Done done, Clock::time_point deadline)
    {
        while (!done()) {
            if (stdout_ < 0 && stderr_ < 0)
                return false;
            // poll skips a negative descriptor and leaves its revents 0, so a closed stream is not
            // drained again.
            pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 || ::poll(fds, 2, static_cast<int>(left)) <= 0)
                return false;
            Drain(fds[0], stdout_, out);
            Drain(fds[1], stderr_, err);
        }
        return true;
    }

    static void Drain(const pollfd& fd, int& stream, std::string& into)
    {
        // A hang-up without data also passes; read then returns 0 and the stream is closed.
        if (fd.revents == 0)
            return;
        char buffer[65536];
        const ssize_t n = ::read(stream, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else {
            ::close(stream);
            stream = -1;
        }
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
};
