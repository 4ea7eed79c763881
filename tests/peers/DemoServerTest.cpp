// The bundled demo game, played through vorn-pipe the way the window plays
// it: lines typed, Enter sending a carriage return, the negotiation answered
// by the engine.
#include "tests/support/PeerProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

bool Contains(const std::string& haystack, const std::string& needle)
{
    return haystack.find(needle) != std::string::npos;
}

class DemoServerThroughPipe : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ExpectError("listening on 127.0.0.1:")) << server.Err();
        const std::optional<std::string> port = server.ExpectError("\n");
        ASSERT_TRUE(port) << server.Err();
        serverPort = port->substr(0, port->size() - 1);
    }

    std::unique_ptr<PeerProcess> Player()
    {
        return std::make_unique<PeerProcess>(
            std::vector<std::string>{VORN_PIPE_PATH, "--debug", "127.0.0.1", serverPort});
    }

    // Answers the two login prompts once each has arrived; returns what the
    // player saw up to the first game prompt.
    static std::string LogIn(PeerProcess& player, const std::string& name, const std::string& password)
    {
        std::string seen;
        for (const auto& [prompt, answer] : {std::pair{"By what name shall the realm know you? ", name},
                                             std::pair{"Password: ", password}}) {
            const std::optional<std::string> text = player.Expect(prompt);
            EXPECT_TRUE(text) << player.Out() << player.Err();
            seen += text.value_or("");
            EXPECT_TRUE(player.Send(answer + "\n"));
        }
        seen += player.Expect("> ").value_or("");
        return seen;
    }

    // Sends a command and returns its answer, up to the next game prompt.
    static std::string Command(PeerProcess& player, const std::string& command)
    {
        EXPECT_TRUE(player.Send(command + "\n"));
        const std::optional<std::string> answer = player.Expect("> ");
        EXPECT_TRUE(answer) << command << ": " << player.Out() << player.Err();
        return answer.value_or("");
    }

    PeerProcess server{{VORN_DEMO_SERVER_PATH, "--host", "127.0.0.1", "--port", "0"}};
    std::string serverPort;
};

TEST_F(DemoServerThroughPipe, LogInWalkTwoRoomsAndTalkToASecondPlayer)
{
    auto alice = Player();
    const std::string welcome = LogIn(*alice, "alice", "open sesame");
    // The terminal type reaches the server only through the negotiation.
    EXPECT_TRUE(Contains(welcome, "Hello, dumb terminal!")) << welcome;
    EXPECT_TRUE(Contains(welcome, "Welcome to Vorn, Alice.")) << welcome;
    EXPECT_TRUE(Contains(welcome, "Town Square")) << welcome;
    // The server took over ECHO for the password and handed it back after.
    EXPECT_TRUE(alice->ExpectError("tncNoLocalEcho\n")) << alice->Err();
    EXPECT_TRUE(alice->ExpectError("tncLocalEcho\n")) << alice->Err();

    EXPECT_TRUE(Contains(Command(*alice, "east"), "Harbour"));
    EXPECT_TRUE(Contains(Command(*alice, "e"), "Lighthouse"));

    auto bob = Player();
    LogIn(*bob, "bob", "swordfish");
    EXPECT_TRUE(Contains(Command(*bob, "east"), "Harbour"));
    const std::string lighthouse = Command(*bob, "east");
    EXPECT_TRUE(Contains(lighthouse, "Lighthouse")) << lighthouse;
    EXPECT_TRUE(Contains(lighthouse, "Alice is here.")) << lighthouse;
    EXPECT_TRUE(alice->Expect("Bob arrives from the west.")) << alice->Out();

    EXPECT_TRUE(alice->Send("say Welcome aboard, Bob!\n"));
    EXPECT_TRUE(alice->Expect("You say, \"Welcome aboard, Bob!\"")) << alice->Out();
    EXPECT_TRUE(bob->Expect("Alice says, \"Welcome aboard, Bob!\"")) << bob->Out();

    // Another player's words come with a fresh prompt, so wait for the
    // answer's last line rather than for a prompt.
    EXPECT_TRUE(bob->Send("who\n"));
    const std::string who = bob->Expect("2 players.").value_or("");
    EXPECT_TRUE(Contains(who, "Alice (Lighthouse)")) << who;
    EXPECT_TRUE(Contains(who, "Bob (Lighthouse)")) << who;

    // quit: the server says goodbye and closes, and vorn-pipe ends by itself.
    EXPECT_TRUE(alice->Send("quit\n"));
    EXPECT_EQ(alice->WaitForExit(), 0) << alice->Err();
    EXPECT_TRUE(Contains(alice->Out(), "Farewell, Alice.")) << alice->Out();
    EXPECT_TRUE(bob->Expect("Alice leaves the realm.")) << bob->Out();
    EXPECT_TRUE(bob->Send("quit\n"));
    EXPECT_EQ(bob->WaitForExit(), 0) << bob->Err();

    // Neither the client nor the server ever shows or logs a password, and
    // no telnet command (GA after each prompt, the negotiation) reaches the text.
    EXPECT_TRUE(server.ExpectError("disconnected (Bob)")) << server.Err();
    for (const std::string& text : {alice->Out(), bob->Out(), server.Err()}) {
        EXPECT_FALSE(Contains(text, "open sesame")) << text;
        EXPECT_FALSE(Contains(text, "swordfish")) << text;
    }
    EXPECT_FALSE(Contains(alice->Out(), "\xff"));
    EXPECT_FALSE(Contains(bob->Out(), "\xff"));
}

}  // namespace
