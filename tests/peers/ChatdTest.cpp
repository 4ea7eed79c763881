// Two vorn-pipe sessions chatting through libtelnet's telnet-chatd, a telnet
// server written by other people against the same RFCs.
#include "tests/support/PeerProcess.h"
#include "tests/support/MissingTool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const char* const kChatd = "/usr/bin/telnet-chatd";
const char* const kStdbuf = "/usr/bin/stdbuf";

bool Contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

// What vorn-pipe printed on stderr besides its ECHO status lines.
std::string WithoutEchoReports(const std::string& err)
{
    std::string rest;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        if (line != "tncNoLocalEcho\n" && line != "tncLocalEcho\n")
            rest += line;
        start = end;
    }
    return rest;
}

class TelnetChatd : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {kChatd, kStdbuf}) {
            if (!testing_support::Installed(tool))
                VORN_FAIL_OR_SKIP_WITHOUT(tool);
        }
        // telnet-chatd takes a port number and cannot choose one itself, so
        // take a candidate and try again should another program win it.
        for (int attempt = 0; attempt < 20 && !chatd; ++attempt) {
            port = UnusedPortCandidate();
            ASSERT_NE(port, 0);
            // Line-buffered stdout, so that its "LISTENING ON PORT" line says
            // that connections are accepted from now on.
            auto candidate = std::make_unique<PeerProcess>(
                std::vector<std::string>{kStdbuf, "-oL", kChatd, std::to_string(port)});
            if (candidate->Expect("LISTENING ON PORT")) {
                chatd = std::move(candidate);
            } else {
                candidate->WaitForExit();
                ASSERT_TRUE(Contains(candidate->Err(), "in use")) << candidate->Out() << candidate->Err();
            }
        }
        ASSERT_TRUE(chatd) << "no free port for telnet-chatd";
    }

    // A chatter: vorn-pipe line by line, each line ended as Enter ends it.
    // telnet-chatd ends a line only at CR LF.
    std::unique_ptr<PeerProcess> Join(const std::string& name)
    {
        auto pipe = std::make_unique<PeerProcess>(
            std::vector<std::string>{VORN_PIPE_PATH, "--debug", "127.0.0.1", std::to_string(port)});
        EXPECT_TRUE(pipe->Expect("Enter name: ")) << pipe->Out() << pipe->Err();
        EXPECT_TRUE(pipe->Send(name + "\n"));
        EXPECT_TRUE(pipe->Expect("Welcome, " + name + "!\r\n")) << pipe->Out() << pipe->Err();
        return pipe;
    }

    std::unique_ptr<PeerProcess> chatd;
    int port = 0;
};

TEST_F(TelnetChatd, TwoSessionsChatAndSeeEachOtherLeave)
{
    auto alice = Join("Alice");
    auto bob = Join("Bob");

    // The server offers COMPRESS2 first: had the client agreed, everything
    // after it would be zlib data and no line below would ever match.
    ASSERT_TRUE(alice->Send("hello from Alice\n"));
    EXPECT_TRUE(bob->Expect("Alice: hello from Alice\r\n")) << bob->Out();
    EXPECT_TRUE(alice->Expect("Alice: hello from Alice\r\n")) << alice->Out();

    // Bytes above 127 travel unchanged both ways.
    ASSERT_TRUE(bob->Send("hi Alice, \xc3\xa7" "a va?\n"));
    EXPECT_TRUE(alice->Expect("Bob: hi Alice, \xc3\xa7" "a va?\r\n")) << alice->Out();

    // The server closes Alice's connection: vorn-pipe disconnects and ends.
    ASSERT_TRUE(alice->Send("quit\n"));
    EXPECT_EQ(alice->WaitForExit(), 0) << alice->Err();
    EXPECT_TRUE(bob->Expect("Alice: ** HAS QUIT **\r\n")) << bob->Out();
    ASSERT_TRUE(bob->Send("quit\n"));
    EXPECT_EQ(bob->WaitForExit(), 0) << bob->Err();

    for (const auto* session : {alice.get(), bob.get()}) {
        // Telnet commands never reach the text. telnet-chatd offers ECHO at
        // once and turns it off and on around every line it relays; those
        // are all the pipe reports, no error among them.
        EXPECT_FALSE(Contains(session->Out(), "\xff")) << session->Out();
        EXPECT_EQ(session->Err().rfind("tncNoLocalEcho\n", 0), 0u) << session->Err();
        EXPECT_EQ(WithoutEchoReports(session->Err()), "") << session->Err();
    }
}

}  // namespace
