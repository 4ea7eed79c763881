// vorn-pipe against TinyMUX (Debian's tinymux), a real MUSH server: log in,
// play a few commands, see the colour codes it sends and the lines it ends
// at LF. Each command only runs if the line end went out as CR LF.
#include "tests/support/PeerProcess.h"
#include "tests/peers/TinyMux.h"
#include "tests/support/MissingTool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::kTinyMuxInstall;
using testing_support::TinyMuxGame;

struct Exchange {
    const char* command;  // a line typed, without its line end
    const char* reply;    // what the server answers it with
};

TEST(TinyMux, PipeLogsInPlaysAndQuits)
{
    if (!testing_support::Installed(kTinyMuxInstall))
        VORN_FAIL_OR_SKIP_WITHOUT(kTinyMuxInstall);
    TinyMuxGame game;
    ASSERT_NE(game.Port(), 0) << game.Failure();

    PeerProcess pipe({VORN_PIPE_PATH, "127.0.0.1", std::to_string(game.Port())});
    ASSERT_TRUE(pipe.Expect("Welcome to TinyMUX")) << pipe.Out() << pipe.Err();

    const Exchange session[] = {
        {"connect Wizard potrzebie", "Last connect was from"},
        {"@set me=ANSI", "Set."},
        {"think [ansi(b,blue)] plain after", "\x1b[34mblue\x1b[0m plain after\r\n"},
        {"say hello from the pipe", "You say, \"hello from the pipe\"\r\n"},
        {"think [add(2,3)]", "5\r\n"},
        {"QUIT", "*** TinyMUX Disconnected ***"},
    };
    for (const Exchange& step : session) {
        SCOPED_TRACE(step.command);
        ASSERT_TRUE(pipe.Send(std::string(step.command) + "\n"));
        ASSERT_TRUE(pipe.Expect(step.reply)) << pipe.Out() << pipe.Err() << game.Log();
    }
    // The server ends the session: the pipe ends with it, without an error.
    EXPECT_EQ(pipe.WaitForExit(), 0) << pipe.Err();
    EXPECT_EQ(pipe.Out().find("Huh?"), std::string::npos) << pipe.Out();
    EXPECT_EQ(pipe.Out().find('\xff'), std::string::npos);
}

}  // namespace
