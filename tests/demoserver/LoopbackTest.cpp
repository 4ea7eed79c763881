// The real vorn-demo-server on 127.0.0.1, driven by raw sockets.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "tests/demoserver/ServerProcess.h"
#include "tests/demoserver/TestClient.h"

namespace {

using namespace std::string_literals;

// IAC GA, which the server puts after a prompt; waiting for it shows that the prompt is complete.
const std::string kGa = "\xff\xf9"s;
const std::string kGamePrompt = "> " + kGa;

bool Contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

class DemoServer : public testing::Test {
protected:
    // The server is already running as a member by now. The assertion ends a test whose server
    // never came up and shows its log, before any client tries to connect.
    void SetUp() override
    {
        port = server.WaitUntilListening();
        ASSERT_NE(port, 0) << server.Log();
    }

    // Logs in answering the way VORN Client does: WILL TERMINAL-TYPE, IS
    // "dumb", DO/DONT ECHO, and lines ended by CR LF. Returns everything the
    // server sent.
    std::string LogIn(TTestClient& c, const std::string& name, const std::string& password)
    {
        // Each step waits for the server's request before it answers, so the sequence also fixes
        // the order of the negotiation.
        std::string seen = c.Expect("\xff\xfd\x18"s);
        c.Send("\xff\xfb\x18"s);
        seen += c.Expect("\xff\xfa\x18\x01\xff\xf0"s);
        c.Send("\xff\xfa\x18\x00" "dumb\xff\xf0"s);
        seen += c.Expect("know you? " + kGa);
        c.Send(name + "\r\n");
        // IAC WILL ECHO has to come before the password prompt, so that the client stops showing
        // what is typed.
        seen += c.Expect("\xff\xfb\x01Password: " + kGa);
        c.Send("\xff\xfd\x01"s);
        c.Send(password + "\r\n");
        seen += c.Expect("\xff\xfc\x01"s);
        c.Send("\xff\xfe\x01"s);
        seen += c.Expect(kGamePrompt);
        return seen;
    }

    // Port 0 lets the system pick a free port, so runs side by side do not collide; SetUp reads
    // the real one from the log.
    TServerProcess server{{"--port", "0"}};
    int port = 0;
};

TEST_F(DemoServer, ScriptedSessionsLogInWalkAndTalk)
{
    TTestClient alice(port);
    ASSERT_TRUE(alice.Connected());
    std::string aliceSaw = LogIn(alice, "alice", "open sesame");
    EXPECT_TRUE(Contains(aliceSaw, "Hello, dumb terminal!")) << aliceSaw;
    EXPECT_TRUE(Contains(aliceSaw, "Welcome to Vorn, Alice."));

    alice.Send("e\r\n");
    EXPECT_TRUE(Contains(alice.Expect(kGamePrompt), "Harbour"));
    alice.Send("east\r\n");
    EXPECT_TRUE(Contains(alice.Expect(kGamePrompt), "Lighthouse"));
    // Back to the Harbour, where Bob is to find her after his one step east.
    alice.Send("w\r\n");
    EXPECT_TRUE(Contains(alice.Expect(kGamePrompt), "Harbour"));

    TTestClient bob(port);
    LogIn(bob, "bob", "swordfish");
    bob.Send("e\r\n");
    EXPECT_TRUE(Contains(bob.Expect(kGamePrompt), "Alice is here."));
    EXPECT_FALSE(alice.Expect("Bob arrives from the west.").empty());
    bob.Send("say ahoy, Alice!\r\n");
    EXPECT_FALSE(alice.Expect("Bob says, \"ahoy, Alice!\"").empty());

    alice.Send("quit\r\n");
    EXPECT_FALSE(alice.Expect("Farewell, Alice.").empty());
    EXPECT_TRUE(alice.ExpectClosed());
    aliceSaw += alice.Received();
    EXPECT_FALSE(Contains(aliceSaw, "open sesame"));
    EXPECT_FALSE(bob.Expect("Alice leaves the realm.").empty());

    // Connections are numbered in the order they are made, so Alice is #1 and Bob #2.
    EXPECT_TRUE(server.WaitForLog("#1 connected from 127.0.0.1:"));
    EXPECT_TRUE(server.WaitForLog("#2 connected from 127.0.0.1:"));
    EXPECT_TRUE(server.WaitForLog("#1 disconnected (Alice): quit\n"));
    EXPECT_FALSE(Contains(server.Log(), "open sesame"));
    EXPECT_FALSE(Contains(server.Log(), "swordfish"));
}

TEST_F(DemoServer, ClientWithoutTelnetIsGreetedAfterAShortWait)
{
    TTestClient raw(port);
    EXPECT_FALSE(raw.Expect("Hello, unknown terminal!\r\n").empty());
    // This client never answers the Telnet requests and ends its lines with LF alone.
    raw.Send("carol\n");
    raw.Expect("Password: " + kGa);
    raw.Send("x\nlook\n");
    EXPECT_TRUE(Contains(raw.Expect("Exits:"), "Town Square"));
}

TEST_F(DemoServer, FastReaderGetsTheWholeFlood)
{
    TTestClient c(port);
    LogIn(c, "reader", "pw");
    c.Send("flood 4096\r\n");
    c.Expect("Here comes a flood of 4096 KiB.\r\n");
    const std::string body = c.Expect("\x1b[0m\x1b[37mThe flood is over: 4096 KiB.");
    // Expect returns the awaited text too, so its length is taken off; what is left must be 4096 *
    // 1024 = 4194304 bytes, with none lost or added.
    EXPECT_EQ(body.size() - std::string("\x1b[0m\x1b[37mThe flood is over: 4096 KiB.").size(), 4096u * 1024);
    EXPECT_FALSE(c.Expect(kGamePrompt).empty());
}

TEST_F(DemoServer, FloodToAClientThatDoesNotReadHoldsUpNobody)
{
    TTestClient flooded(port);
    LogIn(flooded, "sleeper", "pw");
    // 1048576 KiB is 1 GiB, far more than the socket buffers hold, so the server is left with
    // output it cannot write while the others talk.
    flooded.Send("flood 1048576\r\n");
    flooded.Expect("Here comes a flood");

    TTestClient alice(port);
    TTestClient bob(port);
    LogIn(alice, "alice", "pw");
    LogIn(bob, "bob", "pw");
    for (int i = 0; i < 20; ++i) {
        const std::string words = "round " + std::to_string(i);
        alice.Send("say " + words + "\r\n");
        EXPECT_FALSE(bob.Expect("Alice says, \"" + words + "\"").empty()) << i;
    }
    bob.Send("who\r\n");
    EXPECT_TRUE(Contains(bob.Expect("3 players."), "Sleeper (Town Square)"));
}

TEST_F(DemoServer, HostileBytesHurtNobodyElse)
{
    TTestClient alice(port);
    LogIn(alice, "alice", "pw");
    {
        TTestClient hostile(port);
        // The fixed seed gives the same junk on each run; about half the bytes are drawn from
        // Telnet codes, line ends, NUL and escape.
        std::mt19937 random(7);
        std::string junk(256 * 1024, '\0');
        for (char& b : junk)
            b = static_cast<char>(random() % 2 ? "\xff\xfa\xf0\r\n\0\x1b"[random() % 7] : random() % 256);
        hostile.Send(junk);
        alice.Send("look\r\n");
        EXPECT_FALSE(alice.Expect("Exits:").empty());
        hostile.Send("\xff\xf0\xff\xf0\r\n"s);
    }
    // The hostile client is destroyed at the end of its block, which closes its connection; Alice
    // came first, so it is #2.
    EXPECT_TRUE(server.WaitForLog("#2 disconnected"));
    alice.Send("who\r\n");
    EXPECT_FALSE(alice.Expect(kGamePrompt).empty());
}

TEST_F(DemoServer, ClientThatStopsSendingGetsItsAnswersBeforeTheClose)
{
    TTestClient c(port);
    LogIn(c, "alice", "pw");
    c.Send("look\r\n");
    // Only the sending side is closed, so the answer to look still has a way back.
    c.StopSending();
    EXPECT_TRUE(c.ExpectClosed());
    EXPECT_TRUE(Contains(c.Received(), "Town Square"));
    EXPECT_TRUE(server.WaitForLog("#1 disconnected (Alice): closed by client"));
}

class DemoServerStop : public DemoServer, public testing::WithParamInterface<int> {};

TEST_P(DemoServerStop, SignalStopsTheServerCleanly)
{
    TTestClient alice(port);
    LogIn(alice, "alice", "pw");
    server.Signal(GetParam());
    EXPECT_FALSE(alice.Expect("The realm is closing.").empty());
    EXPECT_TRUE(alice.ExpectClosed());
    // WaitForExit gives 128 plus the signal number when a signal kills the process, 143 for
    // SIGTERM, so 0 means that the server ended by itself. It also reads the log to its end, so
    // the log can be searched at once below.
    EXPECT_EQ(server.WaitForExit(), 0) << server.Log();
    EXPECT_TRUE(Contains(server.Log(), "#1 disconnected (Alice): server shutdown\n")) << server.Log();
    EXPECT_TRUE(Contains(server.Log(), "stopped\n")) << server.Log();
}

INSTANTIATE_TEST_SUITE_P(All, DemoServerStop, testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "SIGTERM"s : "SIGINT"s; });

TEST_F(DemoServer, BusyPortIsReportedNotIgnored)
{
    TServerProcess second({"--port", std::to_string(port)});
    // The first server holds the port, so the second has to log the reason and exit with status 2.
    EXPECT_EQ(second.WaitForExit(), 2);
    EXPECT_TRUE(Contains(second.Log(), "cannot listen on 127.0.0.1 port " + std::to_string(port))) << second.Log();
}

}  // namespace
