/*
 * Finds the client programs, starts one in a pseudo-terminal with a throwaway home directory, and
 * watches or discards what it prints. TinTin and TinyFugue build the argument lists; the
 * constructor makes the home, forks and execs, and leaves a reason in error_ if the home or the
 * fork fails. Afterwards somebody has to read the output, through Terminal() as RunTinTinUntil
 * does or by DrainTerminal, and the destructor kills the child and clears up.
 */
#include "bench/endtoend/TerminalPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

namespace {

std::string FindProgram(const std::string& name)
{
    std::vector<std::string> places;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream dirs(path);
        for (std::string dir; std::getline(dirs, dir, ':');)
            places.push_back(dir);
    }
    places.push_back("/usr/games");  // where Debian puts games, often not on PATH
    for (const std::string& dir : places) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

}  // namespace

std::string FindTinTin()
{
    return FindProgram("tt++");
}

std::string FindTinyFugue()
{
    return FindProgram("tf");
}

TPeerProcess TPeerProcess::TinTin(const std::string& program, int port, const std::string& commandsFile,
                                  int columns, int rows)
{
    const std::string session = (commandsFile.empty() ? "" : "#read " + commandsFile + ";") +
                                "#session flood 127.0.0.1 " + std::to_string(port);
    // The class can be neither copied nor moved; returning the temporary itself builds it straight
    // in the caller's object.
    return TPeerProcess(program, {"tt++", "-G", "-e", session}, columns, rows);
}

TPeerProcess TPeerProcess::TinyFugue(const std::string& program, int port, const std::string& commandsFile)
{
    return TPeerProcess(program, {"tf", "-f" + commandsFile, "127.0.0.1", std::to_string(port)}, 85, 30);
}

TPeerProcess::TPeerProcess(const std::string& program, const std::vector<std::string>& arguments, int columns, int rows)
{
    // A writable array, because mkdtemp puts the real name over the X's.
    char homeTemplate[] = "/tmp/vorn-bench-peer-XXXXXX";
    if (!::mkdtemp(homeTemplate)) {
        error_ = "cannot create a home directory for " + arguments.front();
        return;
    }
    home_ = homeTemplate;

    // Everything the child needs is built before the fork: after it, the
    // child of this multi-threaded process may only exec.
    const std::string homeVar = "HOME=" + home_;
    const std::string pathVar = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    // The pointers borrow from arguments, homeVar and pathVar, which must stay unchanged up to the
    // exec.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // This is the child's whole environment: besides PATH, nothing of the parent's is passed on.
    std::vector<const char*> envp = {"TERM=xterm", "LANG=C.UTF-8", homeVar.c_str(), pathVar.c_str(), nullptr};

    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    child_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (child_ < 0) {
        error_ = std::string("forkpty: ") + std::strerror(errno);
        master_ = -1;
        return;
    }
    if (child_ == 0) {
        ::execve(program.c_str(), const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
        ::_exit(127);
    }
}

TPeerProcess::~TPeerProcess()
{
    // The test matters: kill with -1 would signal every process the user may signal. Waiting reaps
    // the child, so it no longer writes to the home removed below.
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    // Its end closed the terminal's other side: the drain's read has failed.
    if (drain_.joinable())
        drain_.join();
    if (master_ >= 0)
        ::close(master_);
    if (!home_.empty())
        std::filesystem::remove_all(home_);
}

void TPeerProcess::DrainTerminal()
{
    if (master_ < 0)
        return;
    // A terminal nobody reads fills up and blocks the child's writes. The thread holds a copy of
    // the descriptor, which stays open until the destructor has joined it. Call this at most once:
    // assigning over a thread not yet joined terminates the program.
    drain_ = std::thread([fd = master_] {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
        }
    });
}

TTinTinRun RunTinTinUntil(const std::string& program, int port, const std::string& marker,
                          std::chrono::seconds deadline, int columns, int rows, const std::string& commandsFile)
{
    using Clock = std::chrono::steady_clock;
    TTinTinRun run;
    // Lives until the function returns, so every way out kills tt++ and removes its home.
    TPeerProcess tintin = TPeerProcess::TinTin(program, port, commandsFile, columns, rows);
    if (!tintin.Error().empty()) {
        run.Error = tintin.Error();
        return run;
    }
    const int master = tintin.Terminal();

    // Read the terminal as fast as it fills, keeping the end of what was read
    // so that a marker cut by a read is still found.
    const Clock::time_point until = Clock::now() + deadline;
    std::vector<char> buffer(1 << 16);
    std::string window;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            run.Error = "tt++ did not show the end line in time";
            break;
        }
        pollfd readable{master, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(master, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            run.Error = "tt++ ended before it showed the end line";
            break;
        }
        run.TerminalBytes += static_cast<std::uint64_t>(got);
        window.append(buffer.data(), static_cast<std::size_t>(got));
        if (window.find(marker) != std::string::npos) {
            run.MarkerShownAt = Clock::now();
            run.Ok = true;
            break;
        }
        // As many bytes as the marker has are enough: with marker "END", a window cut to "xxE" and
        // a next read of "ND" give "xxEND", which matches. The search also stays short however
        // much is printed.
        if (window.size() > marker.size())
            window.erase(0, window.size() - marker.size());
    }
    return run;
}
