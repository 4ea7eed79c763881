// The one telnet grammar on both ends of the wire: the engine's parser (the
// client reading a server) and the demo server's decoder (the server reading
// a player) must read every edge case alike, whole and cut at every point.

#include "demo-server/TelnetDecoder.h"
#include "telnet/TelnetParser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Every event as text; adjacent data is joined, since how data is cut into
// spans depends on how the input was split.
class Transcript {
public:
    std::string text;

    void Data(std::string_view data)
    {
        if (text.empty() || text.back() != ']')
            text += "[data ";
        else
            text.pop_back();
        text.append(data);
        text += "]";
    }
    void Negotiation(unsigned verb, unsigned option)
    {
        text += "{" + std::to_string(verb) + " " + std::to_string(option) + "}";
    }
    void Subnegotiation(unsigned option, std::string_view data)
    {
        text += "<" + std::to_string(option) + " " + std::string(data) + ">";
    }
};

// The engine's side: the parser as the engine holds it.
class EngineSide {
public:
    explicit EngineSide(Transcript& transcript) : transcript_(transcript) {}

    void Text(const char* bytes, std::size_t count) { transcript_.Data(std::string_view(bytes, count)); }
    void ServerSpeaksTelnet() {}
    void Command(std::uint8_t) {}  // the demo server drops them; the engine's own tests pin them
    void Negotiation(std::uint8_t verb, std::uint8_t option) { transcript_.Negotiation(verb, option); }
    void Subnegotiation(std::uint8_t option, std::string_view data) { transcript_.Subnegotiation(option, data); }

private:
    Transcript& transcript_;
};

// The demo server's side: its decoder and the sink its session implements.
class ServerSide : public demoserver::TTelnetDecoder::TSink {
public:
    explicit ServerSide(Transcript& transcript) : transcript_(transcript) {}

    void OnData(std::string_view data) override { transcript_.Data(data); }
    void OnNegotiation(unsigned char verb, unsigned char option) override { transcript_.Negotiation(verb, option); }
    void OnSubnegotiation(unsigned char option, std::string_view data) override
    {
        transcript_.Subnegotiation(option, data);
    }

private:
    Transcript& transcript_;
};

std::string ReadByEngine(const std::vector<std::string>& pieces)
{
    Transcript transcript;
    EngineSide handler(transcript);
    TTelnetParser parser;
    for (const std::string& piece : pieces)
        parser.Parse(piece, handler);
    return transcript.text;
}

std::string ReadByServer(const std::vector<std::string>& pieces)
{
    Transcript transcript;
    ServerSide sink(transcript);
    demoserver::TTelnetDecoder decoder(sink);
    for (const std::string& piece : pieces)
        decoder.Feed(piece);
    return transcript.text;
}

struct Side {
    const char* name;
    std::function<std::string(const std::vector<std::string>&)> read;
};

const Side kSides[] = {{"engine", ReadByEngine}, {"demo server", ReadByServer}};

struct GrammarCase {
    const char* name;
    std::string input;
    std::string expected;
};

const std::string kOverlong = std::string(5000, 'x');

const std::vector<GrammarCase> kGrammarCases = {
    {"plain text", "look\r\n", "[data look\r\n]"},
    {"NUL, CR and high bytes pass", "\x00\r\x80\xfe"s, "[data \x00\r\x80\xfe]"s},
    {"IAC IAC is one data byte", "a\xff\xff" "b"s, "[data a\xff" "b]"s},
    {"WILL TERMINAL-TYPE", "\xff\xfb\x18"s, "{251 24}"},
    {"all four verbs", "\xff\xfb\x01\xff\xfc\x01\xff\xfd\x03\xff\xfe\x1f"s, "{251 1}{252 1}{253 3}{254 31}"},
    {"WILL IAC is about option 255", "\xff\xfb\xff" "a"s, "{251 255}[data a]"},
    {"two-byte commands and stray SE are dropped", "a\xff\xf9" "b\xff\xf1" "c\xff\xf6" "d\xff\xf0" "e\xff\xef" "f"s,
     "[data abcdef]"},
    {"byte 0 to 238 after IAC is dropped", "a\xff\x41" "b"s, "[data ab]"},
    {"terminal type IS", "\xff\xfa\x18\x00" "dumb\xff\xf0"s, "<24 \x00" "dumb>"s},
    {"empty subnegotiation", "\xff\xfa\x18\xff\xf0"s, "<24 >"},
    {"data resumes after a subnegotiation", "a\xff\xfa\x18\x01\xff\xf0" "b"s, "[data a]<24 \x01>[data b]"s},
    {"IAC IAC inside a subnegotiation is a data 255", "\xff\xfa\x18\x00" "a\xff\xff" "b\xff\xf0"s,
     "<24 \x00" "a\xff" "b>"s},
    {"IAC SB inside a subnegotiation ends it and opens the next", "\xff\xfa\x18\x01\xff\xfa\x18\x00" "x\xff\xf0"s,
     "<24 \x01><24 \x00" "x>"s},
    {"IAC and another byte inside a subnegotiation drop it", "\xff\xfa\x18\x01\xff\x41" "x"s, "[data x]"},
    {"IAC SB IAC IAC opens option 255", "\xff\xfa\xff\xff\x01\xff\xf0" "y"s, "<255 \x01>[data y]"s},
    {"IAC SB IAC SE is dropped", "\xff\xfa\xff\xf0\x41"s, "[data A]"},
    {"IAC SB IAC and another byte: that byte is discarded", "\xff\xfa\xff\x01" "y"s, "[data y]"},
    {"an over-long subnegotiation is read to its end unreported",
     "\xff\xfa\x18\x00"s + kOverlong + "\xff\xf0" "after\xff\xfa\x18\x00" "ok\xff\xf0"s, "[data after]<24 \x00" "ok>"s},
    {"an over-long one with IAC IAC in it too", "\xff\xfa\x18"s + kOverlong + "\xff\xff\xff\xf0" "z"s, "[data z]"},
};

class TelnetGrammar : public testing::TestWithParam<GrammarCase> {};

TEST_P(TelnetGrammar, BothSidesReadAlikeWholeAndSplitAtEveryPoint)
{
    const GrammarCase& c = GetParam();
    std::vector<std::string> bytes;
    for (char b : c.input)
        bytes.emplace_back(1, b);
    for (const Side& side : kSides) {
        SCOPED_TRACE(side.name);
        EXPECT_EQ(side.read({c.input}), c.expected);
        for (std::size_t cut = 1; cut < c.input.size(); ++cut)
            EXPECT_EQ(side.read({c.input.substr(0, cut), c.input.substr(cut)}), c.expected) << "cut at " << cut;
        EXPECT_EQ(side.read(bytes), c.expected) << "byte by byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TelnetGrammar, testing::ValuesIn(kGrammarCases),
                         [](const auto& info) {
                             std::string name;
                             for (char ch : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// Each side caps a subnegotiation by its own policy: at the cap it is
// reported whole, one byte over it not at all, and the data after it is
// read either way.
TEST(TelnetGrammar, EachSideReportsUpToItsOwnCap)
{
    const struct {
        const char* name;
        std::size_t cap;
        std::function<std::string(const std::vector<std::string>&)> read;
    } sides[] = {
        {"engine", TTelnetParser::kMaxSubnegotiation, ReadByEngine},
        {"demo server", demoserver::TTelnetDecoder::kMaxSubnegotiation, ReadByServer},
    };
    for (const auto& side : sides) {
        SCOPED_TRACE(side.name);
        const std::string atCap(side.cap, 'x');
        EXPECT_EQ(side.read({"\xff\xfa\x18"s + atCap + "\xff\xf0" "a"s}), "<24 " + atCap + ">[data a]");
        EXPECT_EQ(side.read({"\xff\xfa\x18"s + atCap + "x\xff\xf0" "a"s}), "[data a]");
    }
}

}  // namespace
