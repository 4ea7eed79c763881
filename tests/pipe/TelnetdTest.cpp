#include "tests/pipe/ChildProcess.h"
#include "tests/support/MissingTool.h"
#include "tests/support/SocatPort.h"
#include "tests/support/TelnetdEcho.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::EchoProgram;
using testing_support::kSocat;
using testing_support::MissingTool;
using testing_support::TelnetdFor;

TEST(VornPipeAgainstTelnetd, NegotiationTerminalTypeAndATypedLine)
{
    if (const char* tool = MissingTool())
        VORN_FAIL_OR_SKIP_WITHOUT(tool);

    EchoProgram program;
    // socat listens on a free port of its choosing and reports it (-d -d).
    ChildProcess socat({kSocat, "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1",
                        TelnetdFor(program.Path())});
    ASSERT_TRUE(socat.WaitForStderr("listening on")) << socat.err;
    ASSERT_TRUE(socat.WaitForStderr("\n")) << socat.err;
    const std::string port = testing_support::SocatPort(socat.err);
    ASSERT_FALSE(port.empty()) << socat.err;

    ChildProcess pipe({VORN_PIPE_PATH, "--debug", "127.0.0.1", port});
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
