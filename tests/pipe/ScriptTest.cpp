// vorn-pipe --script against a scripted loopback server: aliases on stdin,
// triggers answering the server's text, gags, prompts and timers.

#include "tests/pipe/ChildProcess.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A script in a file of its own for the child to read.
class ScriptFile {
public:
    explicit ScriptFile(const std::string& text)
    {
        char name[] = "/tmp/vorn-pipe-script-XXXXXX";
        // mkstemp writes the chosen name over the X's, so name has to be a writable array, and
        // path_ is copied from it after the call.
        const int fd = ::mkstemp(name);
        path_ = name;
        // The temporary stream is flushed and closed at the end of this statement, so the whole
        // text is in the file before a child is started to read it.
        std::ofstream(path_) << text;
        ::close(fd);
    }
    // The tests declare the script before the ChildProcess, so on leaving a test the child is
    // destroyed first and the file removed after it.
    ~ScriptFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::vector<std::string> PipeArgs(const ScriptFile& script, int port)
{
    return {VORN_PIPE_PATH, "--script", script.Path(), "127.0.0.1", std::to_string(port)};
}

// The raw string hands Lua its backslashes as written. Lua then turns \\w into \w for the pattern,
// and the \n in the alias into a line break, which makes two commands of one.
constexpr const char* Script = R"lua(
vorn.alias("^k (\\w+)$", "kill $1\nlook")
vorn.trigger("^You are (hungry|thirsty)\\.$", function(_, c) vorn.send(c[1] == "hungry" and "eat bread" or "drink") end)
vorn.gag("^\\[OOC\\]")
vorn.highlight("gold", "yellow")
vorn.prompt("^<(\\d+)hp> $", function(_, c) if tonumber(c[1]) < 10 then vorn.send("flee") end end)
vorn.trigger("^timer please$", function() vorn.timer(0.01, function() vorn.send("timer fired") vorn.echo("done") end) end)
)lua";

TEST(VornPipeScript, AliasesTriggersGagsPromptsAndTimers)
{
    ScriptFile script(Script);
    loopback::Server server;
    ChildProcess pipe(PipeArgs(script, server.Port()));
    loopback::Peer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());

    pipe.Write("k orc\nsay hi\n");
    EXPECT_EQ(peer.Read(24), "kill orc\r\nlook\r\nsay hi\r\n");

    // Untouched lines go out byte for byte, escape sequences and all; the
    // rules match the text without them.
    const std::string untouched = "\x1b[33m5 gold\x1b[0m coins\r\n\xe9t\xe9\r\n";
    // The [OOC] line is expected to vanish whole. The gold line matches the highlight rule, yet it
    // must come out with the server's own colour codes and no others.
    peer.Send(untouched + "[OOC] Bob: spam\r\n\x1b[1mYou are \x1b[0mhungry.\r\nend\r\n");
    EXPECT_EQ(peer.Read(11), "eat bread\r\n");
    ASSERT_TRUE(pipe.WaitForStdout("end\r\n"));
    EXPECT_EQ(pipe.out, untouched + "\x1b[1mYou are \x1b[0mhungry.\r\nend\r\n");

    peer.Send("<5hp> ");
    EXPECT_EQ(peer.Read(6), "flee\r\n");
    // The leading CR LF ends the prompt's line. Without it timer please would follow <5hp> on the
    // same line, and the trigger's ^ would not match.
    peer.Send("\r\ntimer please\r\n");
    EXPECT_EQ(peer.Read(13), "timer fired\r\n");
    ASSERT_TRUE(pipe.WaitForStderr("vorn: done\n"));

    pipe.CloseStdin();
    peer.Close();
    EXPECT_EQ(pipe.WaitForExit(), 0);
}

// Whoever measures learns when the rules match at full speed.
TEST(VornPipeScript, DebugSaysWhenThePatternsAreBuilt)
{
    ScriptFile script("vorn.trigger([[^(\\w+) arrives\\.$]], function() end)\nvorn.gag('spam')");
    loopback::Server server;
    ChildProcess pipe({VORN_PIPE_PATH, "--debug", "--script", script.Path(), "127.0.0.1", std::to_string(server.Port())});
    loopback::Peer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    EXPECT_TRUE(pipe.WaitForStderr("vorn-pipe: the script's patterns are built\n")) << pipe.err;
    pipe.CloseStdin();
    peer.Close();
    EXPECT_EQ(pipe.WaitForExit(), 0);
}

TEST(VornPipeScript, AScriptThatDoesNotLoadEndsTheRunWithItsError)
{
    // The backslashes are halved twice: C++ leaves \\1 in the file, and Lua leaves \1 in the
    // pattern, which is the form the error message quotes.
    ScriptFile script("vorn.trigger('(a)\\\\1', print)");
    loopback::Server server;
    ChildProcess pipe(PipeArgs(script, server.Port()));
    EXPECT_EQ(pipe.WaitForExit(), 1);
    EXPECT_NE(pipe.err.find(":1: pattern \"(a)\\1\" refused: backreferences"), std::string::npos) << pipe.err;
}

// What a script's top level sends goes out once connected, in order, as in
// the window; the script loads before the connect.
TEST(VornPipeScript, SendsAtTheScriptsTopLevelGoOutOnceConnectedInOrder)
{
    ScriptFile script("vorn.send('say hi')\nvorn.echo('loaded')\nvorn.send('wave')\n");
    loopback::Server server;
    ChildProcess pipe(PipeArgs(script, server.Port()));
    loopback::Peer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    EXPECT_EQ(peer.Read(14), "say hi\r\nwave\r\n");
    pipe.CloseStdin();
    peer.Close();
    EXPECT_EQ(pipe.WaitForExit(), 0);
    EXPECT_EQ(pipe.err, "vorn: loaded\n");
}

TEST(VornPipeScript, AnErrorInARuleIsToldOnceAndTheSessionGoesOn)
{
    ScriptFile script("vorn.trigger('^boom$', function() while true do end end)");
    loopback::Server server;
    ChildProcess pipe(PipeArgs(script, server.Port()));
    loopback::Peer peer = server.Accept();
    peer.Send("boom\r\nboom\r\nafter\r\n");
    ASSERT_TRUE(pipe.WaitForStdout("after\r\n"));
    pipe.CloseStdin();
    peer.Close();
    EXPECT_EQ(pipe.WaitForExit(), 0);
    EXPECT_EQ(pipe.out, "boom\r\nboom\r\nafter\r\n");
    const std::string told = "stopped: ran longer than 100 ms";
    ASSERT_NE(pipe.err.find(told), std::string::npos) << pipe.err;
    // The second search starts one character past the first hit, so it finds the message only if
    // it was told again. Both boom lines match the rule, which makes a repeat possible.
    EXPECT_EQ(pipe.err.find(told, pipe.err.find(told) + 1), std::string::npos) << pipe.err;
}

}  // namespace
