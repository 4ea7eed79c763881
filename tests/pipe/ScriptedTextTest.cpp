// The received text through a script, chunk by chunk: lines assembled from
// the bytes, matched without escape sequences, gagged lines dropped.

#include "tools/pipe/ScriptedText.h"

#include <gtest/gtest.h>

namespace {

struct Host : TScriptHost {
    std::vector<std::string> sent;
    void Send(const std::string& command) override { sent.push_back(command); }
    void Echo(const std::string&) override {}
    void Speak(const std::string&, TSpeech) override {}
    void Report(const std::string& message) override { ADD_FAILURE() << message; }
};

class ScriptedTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(session.Load({{"t.lua", R"lua(
            vorn.gag("^spam")
            vorn.trigger("^Hi (\\w+)$", function(_, c) vorn.send("wave " .. c[1]) end)
            vorn.prompt("^> $", function(line) vorn.send("prompt") end)
        )lua"}}),
                  "");
    }
    Host host;
    TScriptSession session{host};
    TScriptedText text{session};
};

TEST_F(ScriptedTextTest, WholeLinesInOneChunk)
{
    EXPECT_EQ(text.Received("spam one\r\nHi \x1b[1mBob\x1b[0m\r\nspam two\n> "), "Hi \x1b[1mBob\x1b[0m\r\n> ");
    EXPECT_EQ(host.sent, (std::vector<std::string>{"wave Bob", "prompt"}));
}

// Split at every point: the line is whole for the rules wherever the read
// cut it; without prompt marks its first part went out as a prompt, so a
// gag can no longer drop it, but every byte is written once, in order.
TEST_F(ScriptedTextTest, SplitAtEveryPointEveryByteIsWrittenOnceAndRulesSeeWholeLines)
{
    const std::string input = "Hi \x1b[31mAnn\x1b[0m\r\nsp\xc3\xa9m\r\n";
    for (std::size_t cut = 1; cut < input.size(); ++cut) {
        Host local;
        TScriptSession scripts{local};
        ASSERT_EQ(scripts.Load({{"t.lua", "vorn.trigger('^Hi (\\\\w+)$', function(_, c) vorn.send(c[1]) end)"}}), "");
        TScriptedText split{scripts};
        std::string out = split.Received(input.substr(0, cut));
        out += split.Received(input.substr(cut));
        EXPECT_EQ(out, input) << cut;
        EXPECT_EQ(local.sent, std::vector<std::string>{"Ann"}) << cut;
    }
}

TEST_F(ScriptedTextTest, PromptMarksEndPromptsAndHoldALineUntilItEnds)
{
    const std::vector<std::size_t> marks{2};
    EXPECT_EQ(text.Received("> spa", &marks), "> ");
    EXPECT_EQ(host.sent, std::vector<std::string>{"prompt"});
    const std::vector<std::size_t> none;
    EXPECT_EQ(text.Received("m\r\nspam\r\nok\r\n", &none), "spam\r\nok\r\n")
        << "the held rest of the prompt's line is written; a whole spam line is dropped";
    EXPECT_EQ(text.Received("spam", &none), "");
    EXPECT_EQ(text.Received(" more\r\n", &none), "") << "held, then gagged whole";
}

}  // namespace
