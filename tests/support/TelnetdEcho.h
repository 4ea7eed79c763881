#pragma once

// GNU inetutils telnetd, run for one connection under socat, with a small
// program of ours in place of login: a real telnet server doing the
// negotiation, for tests that drive a client against it end to end.

#include <cstdio>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

inline const char* const kTelnetd = "/usr/sbin/telnetd";
inline const char* const kSocat = "/usr/bin/socat";

// The first of telnetd and socat that is not installed; nullptr when both are.
inline const char* MissingTool()
{
    for (const char* tool : {kTelnetd, kSocat}) {
        if (::access(tool, X_OK) != 0)
            return tool;
    }
    return nullptr;
}

// socat's address that runs telnetd for the connection, with program in
// place of login.
inline std::string TelnetdFor(const std::string& program)
{
    return "EXEC:'" + std::string(kTelnetd) + " -h -E " + program + "',nofork";
}

// The same behind socat's TLS listener, which keeps the connection to itself
// (no nofork): telnetd talks to socat through a socket pair.
inline std::string TelnetdBehindTlsFor(const std::string& program)
{
    return "EXEC:'" + std::string(kTelnetd) + " -h -E " + program + "'";
}

// The program telnetd runs in place of login: it shows the terminal type it
// was given, answers one typed line, and then waits for a second line before
// it ends, since telnetd may drop output that a program writes just before it
// exits. Path() is empty when no temporary folder could be made for it.
class EchoProgram {
public:
    EchoProgram()
    {
        char pattern[] = "/tmp/vorn-telnetd-echo-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        dir_ = pattern;
        path_ = dir_ + "/echo-line";
        std::ofstream(path_) << "#!/bin/sh\n"
                                "echo \"TERM=$TERM\"\n"
                                "read line\n"
                                "echo \"got: $line\"\n"
                                "read line\n";
        ::chmod(path_.c_str(), 0755);
    }
    ~EchoProgram()
    {
        if (dir_.empty())
            return;
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    EchoProgram(const EchoProgram&) = delete;
    EchoProgram& operator=(const EchoProgram&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

}  // namespace testing_support
