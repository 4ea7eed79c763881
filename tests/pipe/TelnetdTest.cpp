#include "tests/pipe/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kTelnetd = "/usr/sbin/telnetd";
const char* const kSocat = "/usr/bin/socat";

bool Executable(const char* path)
{
    return ::access(path, X_OK) == 0;
}

// A program for telnetd to run in place of login: it shows the terminal type
// it was given, echoes one typed line back, and ends after a second line
// (telnetd may drop output that a program writes just before it exits).
class EchoProgram {
public:
    EchoProgram()
    {
        char pattern[] = "/tmp/vorn-pipe-test-XXXXXX";
        dir_ = ::mkdtemp(pattern);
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
        std::remove(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

TEST(VornPipeAgainstTelnetd, NegotiationTerminalTypeAndATypedLine)
{
    for (const char* tool : {kTelnetd, kSocat}) {
        if (!Executable(tool)) {
            // scripts/deps installs both; only a hand-made machine lacks them.
            if (std::getenv("CI") != nullptr)
                FAIL() << tool << " is missing on CI";
            GTEST_SKIP() << tool << " is not installed";
        }
    }

    EchoProgram program;
    // socat listens on a free port of its choosing and reports it (-d -d).
    ChildProcess socat({kSocat, "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1",
                        "EXEC:'" + std::string(kTelnetd) + " -h -E " + program.Path() + "',nofork"});
    ASSERT_TRUE(socat.WaitForStderr("listening on")) << socat.err;
    ASSERT_TRUE(socat.WaitForStderr("\n")) << socat.err;
    std::smatch port;
    ASSERT_TRUE(std::regex_search(socat.err, port, std::regex("127\\.0\\.0\\.1:([0-9]+)"))) << socat.err;

    ChildProcess pipe({VORN_PIPE_PATH, "127.0.0.1", port[1].str()});
    // The terminal type only reaches the program through the negotiation.
    ASSERT_TRUE(pipe.WaitForStdout("TERM=dumb")) << pipe.out << pipe.err;
    // Typed once the program is waiting for it, as a player would.
    pipe.Write("hello vorn\n");
    ASSERT_TRUE(pipe.WaitForStdout("got: hello vorn")) << pipe.out;

    // The program ends, telnetd closes the connection, vorn-pipe exits.
    pipe.Write("bye\n");
    EXPECT_EQ(pipe.WaitForExit(), 0) << pipe.err;
    EXPECT_NE(pipe.err.find("tncNoLocalEcho\n"), std::string::npos) << pipe.err;
    socat.WaitForExit();
}

}  // namespace
