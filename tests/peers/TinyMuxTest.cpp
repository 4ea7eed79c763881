// vorn-pipe against TinyMUX (Debian's tinymux), a real MUSH server: log in,
// play a few commands, see the colour codes it sends and the lines it ends
// at LF. Each command only runs if the line end went out as CR LF.
#include "tests/support/PeerProcess.h"
#include "tests/peers/TinyMux.h"
#include "tests/support/MissingTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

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

// A script's trigger logs in when the game greets, an alias makes a command,
// and a trigger answers what the game says back, matched without its colour
// codes.
TEST(TinyMux, PipeScriptAliasesAndAnswersTheGame)
{
    if (!testing_support::Installed(kTinyMuxInstall))
        VORN_FAIL_OR_SKIP_WITHOUT(kTinyMuxInstall);
    TinyMuxGame game;
    ASSERT_NE(game.Port(), 0) << game.Failure();

    char path[] = "/tmp/vorn-tinymux-script-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    std::ofstream(path) << R"lua(
vorn.trigger("^Welcome to TinyMUX", function() vorn.send("connect Wizard potrzebie") end)
vorn.alias("^greet (\\w+)$", "@set me=ANSI\nsay [ansi(r,hello)], $1")
vorn.trigger('^You say, "hello, (\\w+)"$', function(_, c) vorn.send("think [strlen(" .. c[1] .. ")] letters") end)
)lua";

    PeerProcess pipe({VORN_PIPE_PATH, "--script", path, "127.0.0.1", std::to_string(game.Port())});
    EXPECT_TRUE(pipe.Expect("Last connect was from")) << pipe.Out() << pipe.Err();
    ASSERT_TRUE(pipe.Send("greet world\n"));
    EXPECT_TRUE(pipe.Expect("You say, \"\x1b[31mhello\x1b[0m, world\"\r\n")) << pipe.Out() << pipe.Err();
    EXPECT_TRUE(pipe.Expect("5 letters\r\n")) << pipe.Out() << pipe.Err() << game.Log();
    ASSERT_TRUE(pipe.Send("QUIT\n"));
    EXPECT_EQ(pipe.WaitForExit(), 0) << pipe.Err();
    EXPECT_EQ(pipe.Err().find("script:"), std::string::npos) << pipe.Err();
    std::remove(path);
}

}  // namespace
