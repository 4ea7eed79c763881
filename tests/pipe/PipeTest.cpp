#include "tests/pipe/ChildProcess.h"
#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> PipeArgs(std::vector<std::string> options, int port)
{
    std::vector<std::string> argv{VORN_PIPE_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("127.0.0.1");
    argv.push_back(std::to_string(port));
    return argv;
}

TEST(VornPipe, ServerTextReachesStdoutUnchangedAndNegotiationIsAnswered)
{
    loopback::Server server;
    ChildProcess pipe(PipeArgs({"--debug", "--terminal", "ansi"}, server.Port()));
    loopback::Peer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());

    peer.Send(std::string("\xff\xfb\x01\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0", 12));
    const std::string replies("\xff\xfd\x01\xff\xfb\x18\xff\xfa\x18\x00" "ansi\xff\xf0", 16);
    EXPECT_EQ(peer.Read(replies.size()), replies);

    const std::string text("Welcome\r\n\0\x80\xfe\x1b[1m", 15);
    peer.Send(text);
    peer.Close();
    EXPECT_EQ(pipe.WaitForExit(), 0);
    EXPECT_EQ(pipe.out, text);
    EXPECT_EQ(pipe.err, "tncNoLocalEcho\n");
}

TEST(VornPipe, LinesAreSentCharacterByCharacterWithEnter)
{
    loopback::Server server;
    ChildProcess pipe(PipeArgs({}, server.Port()));
    loopback::Peer peer = server.Accept();

    pipe.Write("look\nsay hi\n");
    EXPECT_EQ(peer.Read(14), "look\r\nsay hi\r\n");  // no IAC seen yet: CR LF

    peer.Send("\xff\xf1ready");
    ASSERT_TRUE(pipe.WaitForStdout("ready"));
    pipe.Write("north\n");
    EXPECT_EQ(peer.Read(7), "north\r\n");  // also once the server speaks telnet

    pipe.CloseStdin();
    peer.Close();
    EXPECT_EQ(pipe.WaitForExit(), 0);
}

TEST(VornPipe, RawSendsEveryByteThroughSendChar)
{
    loopback::Server server;
    ChildProcess pipe(PipeArgs({"--raw"}, server.Port()));
    loopback::Peer peer = server.Accept();
    peer.Send("\xff\xf1");  // the server speaks telnet: CR still goes out as CR LF
    pipe.Write(std::string("a\nb\t\xff\r", 6));
    // Only the carriage return is changed: it ends a line as telnet does.
    EXPECT_EQ(peer.Read(7), std::string("a\nb\t\xff\r\n", 7));
    peer.Close();
    EXPECT_EQ(pipe.WaitForExit(), 0);
}

TEST(VornPipe, EndOfStdinKeepsReceivingUntilTheServerCloses)
{
    loopback::Server server;
    ChildProcess pipe(PipeArgs({}, server.Port()));
    loopback::Peer peer = server.Accept();
    pipe.Write("quit\n");
    pipe.CloseStdin();
    EXPECT_EQ(peer.Read(6), "quit\r\n");
    peer.Send("Goodbye.\r\n");
    peer.Close();
    EXPECT_EQ(pipe.WaitForExit(), 0);
    EXPECT_EQ(pipe.out, "Goodbye.\r\n");
}

TEST(VornPipe, StopSignalsDisconnectAndExitZero)
{
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        loopback::Server server;
        ChildProcess pipe(PipeArgs({}, server.Port()));
        loopback::Peer peer = server.Accept();
        peer.Send("hello");
        ASSERT_TRUE(pipe.WaitForStdout("hello"));
        ::kill(pipe.Pid(), signal);
        EXPECT_EQ(pipe.WaitForExit(), 0);
        EXPECT_TRUE(peer.ClientClosed());
    }
}

// A farewell whose negotiation is answered after the server has ended its
// side is printed whole before the pipe exits. (Closed whole with the answer
// unread, the server's end would be a reset: see below.)
TEST(VornPipe, LastWordsBeforeTheServerClosesArePrinted)
{
    loopback::Server server;
    ChildProcess pipe(PipeArgs({}, server.Port()));
    loopback::Peer peer = server.Accept();
    peer.Send("goodbye one\r\n\xff\xfb\x01\xff\xfc\x01goodbye two\r\n");
    peer.HalfClose();
    EXPECT_EQ(pipe.WaitForExit(), 0);
    EXPECT_EQ(pipe.out, "goodbye one\r\ngoodbye two\r\n");
}

// A reset is a failure, told in words (with --debug, by the engine's names),
// after the text that came before it; a clean close is none.
TEST(VornPipe, AConnectionTheServerResetsEndsTheRunAsAFailure)
{
    const struct {
        std::vector<std::string> options;
        const char* told;
    } cases[] = {
        {{}, "vorn-pipe: the connection to telnet://127.0.0.1:"},
        {{"--debug"}, "EIdSocketError: Socket Error # 10054"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.told);
        loopback::Server server;
        ChildProcess pipe(PipeArgs(c.options, server.Port()));
        loopback::Peer peer = server.Accept();
        peer.Send("last words\r\n");
        ASSERT_TRUE(pipe.WaitForStdout("last words\r\n"));
        peer.Reset();
        EXPECT_EQ(pipe.WaitForExit(), 1);
        EXPECT_EQ(pipe.out, "last words\r\n");
        EXPECT_EQ(pipe.err.rfind(c.told, 0), 0u) << pipe.err;
        if (c.options.empty()) {
            EXPECT_NE(pipe.err.find(" failed: Connection reset by peer.\n"), std::string::npos) << pipe.err;
        }
    }
}

// stderr speaks to people: whether the server echoes what is typed, said
// when it changes; --debug names every ECHO negotiation as the engine does.
TEST(VornPipe, EchoChangesAreToldInWordsOrByNameWithDebug)
{
    const std::string negotiations("\xff\xfb\x01\xff\xfb\x01\xff\xfd\x01\xff\xfc\x01\xff\xfe\x01", 15);
    const struct {
        std::vector<std::string> options;
        std::string stderrText;
    } cases[] = {
        {{}, "vorn-pipe: the server now echoes what is typed (and may hide it)\n"
             "vorn-pipe: the server no longer echoes what is typed\n"},
        {{"--debug"}, "tncNoLocalEcho\ntncNoLocalEcho\ntncLocalEcho\ntncLocalEcho\ntncEcho\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "plain" : "debug");
        loopback::Server server;
        ChildProcess pipe(PipeArgs(c.options, server.Port()));
        loopback::Peer peer = server.Accept();
        ASSERT_TRUE(peer.Valid());
        peer.Send(negotiations + "done\r\n");
        EXPECT_EQ(peer.Read(15), std::string("\xff\xfd\x01\xff\xfd\x01\xff\xfb\x01\xff\xfe\x01\xff\xfc\x01", 15));
        peer.Close();
        EXPECT_EQ(pipe.WaitForExit(), 0);
        EXPECT_EQ(pipe.out, "done\r\n");
        EXPECT_EQ(pipe.err, c.stderrText);
    }
}

struct FailureCase {
    const char* name;
    std::vector<std::string> options;
    std::string host;
    int port;  // 0: the refused port
    std::string stderrText;  // with --debug
    std::string plainText;   // without
};

TEST(VornPipe, ConnectFailuresPrintClassAndMessage)
{
    loopback::ClosedPort closed;
    loopback::UnansweredPort unanswered;
    const std::string refused = "telnet://127.0.0.1:" + std::to_string(closed.Port());
    const std::vector<FailureCase> cases = {
        {"refused", {}, "127.0.0.1", closed.Port(), "EIdSocketError: Socket Error # 10061\r\nConnection refused.\n",
         "vorn-pipe: cannot connect to " + refused + ": Connection refused.\n"},
        {"refused with time-out", {"--timeout", "5000"}, "127.0.0.1", closed.Port(),
         "EIdConnectException: Socket Error # 10061\r\nConnection refused.\n",
         "vorn-pipe: cannot connect to " + refused + ": Connection refused.\n"},
        {"unknown host", {}, "no-such-host.invalid", 23, "EIdSocketError: Socket Error # 11001\r\nHost not found.\n",
         "vorn-pipe: cannot connect to telnet://no-such-host.invalid:23: Host not found.\n"},
        {"time-out", {"--timeout", "300"}, "127.0.0.1", unanswered.Port(), "EIdConnectTimeout: Connect timed out.\n",
         "vorn-pipe: cannot connect to telnet://127.0.0.1:" + std::to_string(unanswered.Port()) +
             ": Connect timed out.\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool debug : {true, false}) {
            std::vector<std::string> argv{VORN_PIPE_PATH};
            if (debug)
                argv.push_back("--debug");
            argv.insert(argv.end(), c.options.begin(), c.options.end());
            argv.push_back(c.host);
            argv.push_back(std::to_string(c.port));
            ChildProcess pipe(argv);
            EXPECT_EQ(pipe.WaitForExit(), 1);
            EXPECT_EQ(pipe.err, debug ? c.stderrText : c.plainText);
            EXPECT_EQ(pipe.out, "");
        }
    }
}

// A server that stops reading: once the buffers are full the typed bytes can
// go nowhere. The pipe does not hang; the send fails at the write time-out.
TEST(VornPipe, ASendThatCanGoNowhereFailsAtTheWriteTimeOut)
{
    for (const bool debug : {true, false}) {
        SCOPED_TRACE(debug ? "debug" : "plain");
        loopback::Server server(16, 4096);
        std::vector<std::string> options{"--raw", "--write-timeout", "300"};
        if (debug)
            options.insert(options.begin(), "--debug");
        ChildProcess pipe(PipeArgs(options, server.Port()));
        loopback::Peer peer = server.Accept();
        ASSERT_TRUE(peer.Valid());
        std::thread typist([&] {
            try {
                for (;;)
                    pipe.Write(std::string(65536, 'x'));
            } catch (const std::runtime_error&) {
                // the pipe has exited and closed its input
            }
        });
        // Megabytes go out a key at a time before the kernel's buffers are
        // full and the time-out can start: seconds idle, many more beside a
        // build.
        EXPECT_EQ(pipe.WaitForExit(ChildProcess::Clock::now() + std::chrono::seconds(120)), 1);
        typist.join();
        EXPECT_EQ(pipe.err, debug ? "EIdSocketError: Socket Error # 10060\r\nConnection timed out.\n"
                                  : "vorn-pipe: cannot send to the server: Connection timed out.\n");
        EXPECT_TRUE(peer.ClientClosed());
    }
}

TEST(VornPipe, UsageErrors)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"host"}, {"host", "port"}, {"--bogus", "h", "23"}, {"h", "23", "extra"},
          {"--timeout", "soon", "h", "23"}, {"--write-timeout", "0", "h", "23"}}) {
        std::vector<std::string> argv{VORN_PIPE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess pipe(argv);
        EXPECT_EQ(pipe.WaitForExit(), 2);
        EXPECT_NE(pipe.err.find("usage: vorn-pipe"), std::string::npos);
    }
}

}  // namespace
