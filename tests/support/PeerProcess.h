#pragma once

// A program the peer tests start and script the way a player would: wait for
// what it prints, then answer. Every read waits on the pipes up to a generous
// deadline; nothing sleeps. What one expectation consumed is not searched
// again, so a prompt that comes back after each command is waited for anew.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class PeerProcess {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDeadline{30};

    explicit PeerProcess(std::vector<std::string> argv)
    {
        // A child that died leaves its stdin pipe broken; writing to it must
        // fail the test, not kill it.
        ::signal(SIGPIPE, SIG_IGN);
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        // posix_spawnp: the tests name some tools by path, others (stdbuf) by name.
        const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        input_ = in[1];
        out_.fd = out[0];
        err_.fd = err[0];
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }

    ~PeerProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {input_, out_.fd, err_.fd}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Writes to the program's stdin; false when the program no longer reads it.
    bool Send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Waits until `text` appears on stdout (or stderr) after everything earlier
    // expectations consumed, and returns what came from there up to and
    // including it; nothing at the deadline or when the stream ended first.
    std::optional<std::string> Expect(const std::string& text) { return ExpectOn(out_, text); }
    std::optional<std::string> ExpectError(const std::string& text) { return ExpectOn(err_, text); }

    // Reads both streams to their end and reaps the program: its exit code,
    // 128 + signal, or -1 when it had not ended by the deadline (it is killed).
    int WaitForExit()
    {
        const auto deadline = Clock::now() + kDeadline;
        while (out_.fd >= 0 || err_.fd >= 0) {
            if (!ReadSome(deadline))
                break;
        }
        if (pid_ <= 0)
            return -1;
        if (out_.fd >= 0 || err_.fd >= 0)
            ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        const bool timedOut = out_.fd >= 0 || err_.fd >= 0;
        pid_ = -1;
        if (timedOut)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Everything the program has printed so far.
    const std::string& Out() const { return out_.text; }
    const std::string& Err() const { return err_.text; }

private:
    struct Stream {
        int fd = -1;
        std::string text;
        std::size_t consumed = 0;
    };

    std::optional<std::string> ExpectOn(Stream& stream, const std::string& text)
    {
        const auto deadline = Clock::now() + kDeadline;
        for (;;) {
            const std::size_t at = stream.text.find(text, stream.consumed);
            if (at != std::string::npos) {
                const std::size_t end = at + text.size();
                std::string seen = stream.text.substr(stream.consumed, end - stream.consumed);
                stream.consumed = end;
                return seen;
            }
            if (stream.fd < 0 || !ReadSome(deadline))
                return std::nullopt;
        }
    }

    // Waits for either stream and reads what is there; both are drained so
    // that a full pipe never stalls the program. False at the deadline or
    // when both streams have ended.
    bool ReadSome(Clock::time_point deadline)
    {
        for (;;) {
            if (out_.fd < 0 && err_.fd < 0)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd fds[2] = {{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(left));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
            Drain(fds[0], out_);
            Drain(fds[1], err_);
            return true;
        }
    }

    static void Drain(const pollfd& ready, Stream& stream)
    {
        if (stream.fd < 0 || ready.revents == 0)
            return;
        char buffer[65536];
        const ssize_t n = ::read(stream.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            return;
        if (n > 0) {
            stream.text.append(buffer, static_cast<std::size_t>(n));
        } else {
            ::close(stream.fd);
            stream.fd = -1;
        }
    }

    pid_t pid_ = -1;
    int input_ = -1;
    Stream out_;
    Stream err_;
};

// A port that nothing on 127.0.0.1 used a moment ago, for a server that
// cannot bind port 0 and report its choice. Another program may take it
// before the server binds it: start the server and retry on "address in use".
inline int UnusedPortCandidate()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}
