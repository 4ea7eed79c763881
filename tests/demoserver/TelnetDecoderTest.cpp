#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo-server/TelnetDecoder.h"

namespace demoserver {
namespace {

using namespace std::string_literals;

// Writes every event as text; adjacent data is joined, since how data is cut
// into spans depends on how the input was split.
class Transcript : public TTelnetDecoder::TSink {
public:
    std::string text;

    void OnData(std::string_view data) override
    {
        if (text.empty() || text.back() != ']')
            text += "[data ";
        else
            text.pop_back();
        text.append(data);
        text += "]";
    }
    void OnNegotiation(unsigned char verb, unsigned char option) override
    {
        text += "{" + std::to_string(verb) + " " + std::to_string(option) + "}";
    }
    void OnSubnegotiation(unsigned char option, std::string_view data) override
    {
        text += "<" + std::to_string(option) + " " + std::string(data) + ">";
    }
};

std::string Decode(const std::vector<std::string>& pieces)
{
    Transcript transcript;
    TTelnetDecoder decoder(transcript);
    for (const std::string& piece : pieces)
        decoder.Feed(piece);
    return transcript.text;
}

struct DecoderCase {
    const char* name;
    std::string input;
    std::string expected;
};

const std::vector<DecoderCase> kDecoderCases = {
    {"plain text", "look\r\n", "[data look\r\n]"},
    {"IAC IAC is one data byte", "a\xff\xff" "b"s, "[data a\xff" "b]"s},
    {"WILL TERMINAL-TYPE", "\xff\xfb\x18"s, "{251 24}"},
    {"all four verbs", "\xff\xfb\x01\xff\xfc\x01\xff\xfd\x03\xff\xfe\x1f"s, "{251 1}{252 1}{253 3}{254 31}"},
    {"terminal type IS", "\xff\xfa\x18\x00" "dumb\xff\xf0"s, "<24 \x00" "dumb>"s},
    {"IAC IAC inside a subnegotiation", "\xff\xfa\x18\x00" "a\xff\xff" "b\xff\xf0"s, "<24 \x00" "a\xff" "b>"s},
    {"other commands are dropped", "a\xff\xf9" "b\xff\xf1" "c\xff\xf6" "d\xff\xf0" "e"s, "[data abcde]"},
    {"byte 0 to 238 after IAC is dropped", "a\xff\x41" "b"s, "[data ab]"},
    {"WILL IAC is about option 255", "\xff\xfb\xff" "a"s, "{251 255}[data a]"},
    {"malformed subnegotiation is dropped", "\xff\xfa\x18\x01\xff\x41" "x"s, "[data x]"},
    {"IAC SB IAC begins option 255", "\xff\xfa\xff\x01\xff\xf0" "y"s, "<255 \x01>[data y]"s},
    {"data resumes after a subnegotiation", "a\xff\xfa\x18\x01\xff\xf0" "b"s, "[data a]<24 \x01>[data b]"s},
    {"NUL, CR and high bytes pass", "\x00\r\x80\xfe"s, "[data \x00\r\x80\xfe]"s},
};

class TelnetDecoderCases : public testing::TestWithParam<DecoderCase> {};

TEST_P(TelnetDecoderCases, SameEventsWholeAndSplitAtEveryPoint)
{
    const DecoderCase& c = GetParam();
    EXPECT_EQ(Decode({c.input}), c.expected);
    for (std::size_t cut = 1; cut < c.input.size(); ++cut)
        EXPECT_EQ(Decode({c.input.substr(0, cut), c.input.substr(cut)}), c.expected) << "cut at " << cut;
    std::vector<std::string> bytes;
    for (char b : c.input)
        bytes.emplace_back(1, b);
    EXPECT_EQ(Decode(bytes), c.expected) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(All, TelnetDecoderCases, testing::ValuesIn(kDecoderCases),
                         [](const auto& info) {
                             std::string name;
                             for (char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(TTelnetDecoder, CapsSubnegotiationDataAndStaysInSync)
{
    const std::string big(100000, 'x');
    const std::string text = Decode({"\xff\xfa\x18\x00"s + big + "\xff\xf0" "after"s});
    const std::string expected =
        "<24 \x00"s + std::string(TTelnetDecoder::kMaxSubnegotiation - 1, 'x') + ">[data after]";
    EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace demoserver
