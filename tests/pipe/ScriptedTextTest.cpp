// The received text through a script, chunk by chunk: lines assembled from
// the bytes, matched without escape sequences, gagged lines dropped.

#include "tools/pipe/ScriptedText.h"

#include <gtest/gtest.h>

namespace {

struct Host : TScriptHost {
    std::vector<std::string> sent;
    std::vector<std::string> echoed;
    void Send(const std::string& command) override { sent.push_back(command); }
    void Echo(const std::string& text) override { echoed.push_back(text); }
    void Speak(const std::string&, TSpeech) override {}
    void Report(const std::string& message) override { ADD_FAILURE() << message; }
};

class ScriptedTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(session.Load({{"t.lua", R"lua(
            vorn.gag("^spam")
            vorn.trigger("^Hi (\\w+)$", function(_, c)
                vorn.send("wave " .. c[1])
                if c[1] == "Spam" then vorn.gag_line() end
            end)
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
    EXPECT_EQ(text.Received("spam one\r\nHi \x1b[1mBob\x1b[0m\r\nspam two\nHi Spam\r\n> "),
              "Hi \x1b[1mBob\x1b[0m\r\n> ");
    EXPECT_EQ(host.sent, (std::vector<std::string>{"wave Bob", "wave Spam", "prompt"}));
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

// Lines are written from the chunk they end in, a gagged one cut out; a
// line cut by a read is held until it ends (prompt marks were given, none
// here), so wherever two cuts fall, gagged lines go whole and the rest goes
// byte for byte.
TEST_F(ScriptedTextTest, GagsDropWholeLinesWhereverTwoReadsCutThem)
{
    const std::string input = "keep 1\r\nspam \x1b[1mx\x1b[0m\r\nkeep \xc3\xa9\r\nspam y\nspam z\r\nlast\r\n";
    const std::string expected = "keep 1\r\nkeep \xc3\xa9\r\nlast\r\n";
    const std::vector<std::size_t> none;
    for (std::size_t first = 0; first <= input.size(); ++first) {
        for (std::size_t second = first; second <= input.size(); ++second) {
            TScriptedText split{session};
            std::string out = split.Received(input.substr(0, first), &none);
            out += split.Received(input.substr(first, second - first), &none);
            out += split.Received(input.substr(second), &none);
            ASSERT_EQ(out, expected) << "cuts at " << first << " and " << second;
        }
    }
}

// The rules see each line as the pane shows it: a line feed ends a sequence
// or a character cut short before it, and the next line starts clean.
TEST(ScriptedTextLines, ALineFeedEndsWhatItCutsAsInThePane)
{
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"control sequence", "\x1b[31\nHi\n", {"", "Hi"}},
        {"colour after a carriage return", "a\x1b[3\r\n1mb\n", {"a", "1mb"}},
        {"lone escape", "a\x1b\nHi\n", {"a", "Hi"}},
        {"unterminated title", "\x1b]0;title\nHi\n", {"", "Hi"}},
        {"UTF-8 lead byte", "\xc3\nHi\n", {"\xc3\x83", "Hi"}},
    };
    for (const Case& c : cases) {
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            Host local;
            TScriptSession scripts{local};
            ASSERT_EQ(scripts.Load({{"t.lua", "vorn.trigger('', function(line) vorn.echo(line) end)"}}), "");
            TScriptedText text{scripts};
            const std::vector<std::size_t> none;
            std::string out = text.Received(c.input.substr(0, cut), &none);
            out += text.Received(c.input.substr(cut), &none);
            EXPECT_EQ(out, c.input) << c.name << ", cut at " << cut;
            EXPECT_EQ(local.echoed, c.lines) << c.name << ", cut at " << cut;
        }
    }
}

}  // namespace
