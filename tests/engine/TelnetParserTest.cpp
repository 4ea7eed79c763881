#include "engine/TelnetNegotiator.h"
#include "telnet/TelnetParser.h"
#include "platform/net/IdException.h"
#include "tests/engine/TelnetBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using telnetbytes::Bytes;
using telnetbytes::CommandName;
using telnetbytes::Hex;

// A sink that keeps the replies in a log; ECHO events go to the same log, so
// their order shows. The text is gathered whole, chunk after chunk.
struct TRecordingSink {
    void Text(const char* bytes, std::size_t count) { text.append(bytes, count); }
    void ServerSpeaksTelnet() { serverIsTelnet = true; }
    void Echo(TIdTelnetCommand status)
    {
        if (echoThrows)
            throw EIdException("handler");
        log.push_back(std::string("event ") + CommandName(status));
    }
    void Reply(const std::string& s)
    {
        if (writes++ >= failFrom)
            throw EIdSocketError(10058, "write failed");
        log.push_back("reply " + Hex(s));
    }
    std::string& Terminal() { return terminal; }

    std::vector<std::string> log;
    std::string text;
    bool serverIsTelnet = false;
    std::string terminal = "dumb";
    bool echoThrows = false;
    std::size_t writes = 0;                               // attempted
    std::size_t failFrom = static_cast<std::size_t>(-1);  // the first write that fails
};

// The parser, its negotiator and a sink, as the receive thread drives them:
// one call per chunk, which returns that chunk's text.
struct TParserRig {
    TTelnetParser parser;
    TTelnetNegotiator negotiator;
    TRecordingSink sink;

    std::string ProcessReceived(const std::string& data)
    {
        const std::size_t before = sink.text.size();
        ParseAndAnswer(parser, negotiator, data, sink);
        return sink.text.substr(before);
    }
};

const char* const kEndOfChunk = "|";

struct ParseCase {
    const char* name;
    std::vector<std::string> chunks;  // hex
    std::vector<std::string> log;     // replies and events in order, "|" after each chunk
    std::vector<std::string> texts;   // hex, one per chunk
    std::vector<TIdTelnetParseState> states;  // after each chunk
    bool serverIsTelnet;
    std::string terminal = "dumb";
};

const std::string kIsDumb = "reply FF FA 18 00 64 75 6D 62 FF F0";

const std::vector<ParseCase> kCases = {
    // The worked examples.
    {"plain text", {"48 69 0D 0A"}, {"|"}, {"48 69 0D 0A"}, {tpsData}, false},
    {"WILL ECHO: event before reply", {"FF FB 01"}, {"event tncNoLocalEcho", "reply FF FD 01", "|"}, {""}, {tpsData}, true},
    {"DO TERMINAL-TYPE then SEND", {"FF FD 18 FF FA 18 01 FF F0"}, {"reply FF FB 18", kIsDumb, "|"}, {""}, {tpsData}, true},
    {"unknown options refused", {"FF FD 1F FF FB 03 41"}, {"reply FF FC 1F", "reply FF FE 03", "|"}, {"41"}, {tpsData}, true},
    {"IAC IAC is a data byte", {"61 FF FF 62"}, {"|"}, {"61 FF 62"}, {tpsData}, true},
    {"GA dropped", {"3E FF F9 20"}, {"|"}, {"3E 20"}, {tpsData}, true},
    {"DO ECHO split after IAC", {"57 FF", "FD 01 65"}, {"|", "event tncLocalEcho", "reply FF FB 01", "|"},
     {"57", "65"}, {tpsCommand, tpsData}, true},
    // Kept across chunks, the SEND is answered when its IAC SE arrives.
    {"SEND split from its IAC SE", {"FF FA 18 01", "FF F0"}, {"|", kIsDumb, "|"}, {"", ""}, {tpsSubData, tpsData}, true},

    // Edge cases.
    {"empty chunk", {""}, {"|"}, {""}, {tpsData}, false},
    {"lone IAC", {"FF"}, {"|"}, {""}, {tpsCommand}, true},
    {"IAC with a low byte, NOP, EOR, GA", {"FF 41 FF F1 FF EF FF F9 43"}, {"|"}, {"43"}, {tpsData}, true},
    {"IAC SE outside a subnegotiation", {"FF F0 44"}, {"|"}, {"44"}, {tpsData}, true},
    {"IAC SB IAC skips one byte", {"FF FA FF F0 41"}, {"|"}, {"41"}, {tpsData}, true},
    {"empty, IS and two-byte subnegotiations unanswered",
     {"FF FA 18 FF F0", "FF FA 18 00 FF F0", "FF FA 18 01 01 FF F0"}, {"|", "|", "|"}, {"", "", ""},
     {tpsData, tpsData, tpsData}, true},
    {"SEND under another option", {"FF FA 1F 01 FF F0"}, {kIsDumb, "|"}, {""}, {tpsData}, true},
    {"IAC SB inside a subnegotiation closes it", {"FF FA 18 01 FF FA 18 01 FF F0"}, {kIsDumb, kIsDumb, "|"}, {""},
     {tpsData}, true},
    {"IAC and another byte drop the subnegotiation", {"FF FA 18 01 FF 41 42"}, {"|"}, {"42"}, {tpsData}, true},
    {"IAC IAC inside a subnegotiation", {"FF FA 18 FF FF FF F0"}, {"|"}, {""}, {tpsData}, true},
    {"repeated WONT ECHO answered each time", {"FF FC 01 FF FC 01"},
     {"event tncLocalEcho", "reply FF FE 01", "event tncLocalEcho", "reply FF FE 01", "|"}, {""}, {tpsData}, true},
    {"reply table", {"FF FB 19 FF FB 05 FF FD 05 FF FC 05 FF FE 01 FF FE 05"},
     {"reply FF FD 19", "reply FF FE 05", "reply FF FC 05", "reply FF FE 05", "event tncEcho", "reply FF FC 01",
      "reply FF FC 05", "|"},
     {""}, {tpsData}, true},
    {"empty Terminal answers dumb", {"FF FA 18 01 FF F0"}, {kIsDumb, "|"}, {""}, {tpsData}, true, ""},
    {"Terminal sent unchanged", {"FF FA 18 01 FF F0"}, {"reply FF FA 18 00 78 54 65 72 6D FF F0", "|"}, {""}, {tpsData},
     true, "xTerm"},
    {"chunk ends after IAC WILL", {"FF FB", "01"}, {"|", "event tncNoLocalEcho", "reply FF FD 01", "|"}, {"", ""},
     {tpsWill, tpsData}, true},
    {"IAC WILL IAC is about option 255", {"FF FB FF 41"}, {"reply FF FE FF", "|"}, {"41"}, {tpsData}, true},
    {"NUL, CR NUL and high bytes pass", {"00 0D 00 80 FE 1B 0A"}, {"|"}, {"00 0D 00 80 FE 1B 0A"}, {tpsData}, false},
};

struct Outcome {
    std::vector<std::string> log;  // without chunk marks
    std::string text;
    TIdTelnetParseState state;
    bool serverIsTelnet;
    std::string terminal;
};

Outcome Feed(const ParseCase& c, const std::vector<std::string>& chunks)
{
    TParserRig rig;
    rig.sink.terminal = c.terminal;
    Outcome outcome;
    for (const std::string& chunk : chunks)
        outcome.text += rig.ProcessReceived(chunk);
    outcome.log = rig.sink.log;
    outcome.state = rig.parser.State;
    outcome.serverIsTelnet = rig.sink.serverIsTelnet;
    outcome.terminal = rig.sink.terminal;
    return outcome;
}

std::string Joined(const ParseCase& c)
{
    std::string all;
    for (const std::string& chunk : c.chunks)
        all += Bytes(chunk);
    return all;
}

TEST(TelnetParser, CasesChunkByChunk)
{
    for (const ParseCase& c : kCases) {
        SCOPED_TRACE(c.name);
        TParserRig rig;
        rig.sink.terminal = c.terminal;
        ASSERT_EQ(c.texts.size(), c.chunks.size());
        ASSERT_EQ(c.states.size(), c.chunks.size());
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(Hex(rig.ProcessReceived(Bytes(c.chunks[i]))), c.texts[i]) << "chunk " << i;
            EXPECT_EQ(rig.parser.State, c.states[i]) << "chunk " << i;
            rig.sink.log.push_back(kEndOfChunk);
        }
        EXPECT_EQ(rig.sink.log, c.log);
        EXPECT_EQ(rig.sink.serverIsTelnet, c.serverIsTelnet);
        if (c.terminal.empty()) {
            EXPECT_EQ(rig.sink.terminal, "dumb");
        }
    }
}

// However the bytes of a case are cut into chunks, the replies, the events,
// the text and the end state are those of the whole sequence read at once.
TEST(TelnetParser, EverySplitPointGivesTheUnsplitResult)
{
    for (const ParseCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string all = Joined(c);
        const Outcome whole = Feed(c, {all});
        for (std::size_t at = 0; at <= all.size(); ++at) {
            SCOPED_TRACE("split at " + std::to_string(at));
            const Outcome split = Feed(c, {all.substr(0, at), all.substr(at)});
            EXPECT_EQ(split.log, whole.log);
            EXPECT_EQ(Hex(split.text), Hex(whole.text));
            EXPECT_EQ(split.state, whole.state);
            EXPECT_EQ(split.serverIsTelnet, whole.serverIsTelnet);
            EXPECT_EQ(split.terminal, whole.terminal);
        }
        std::vector<std::string> bytes;
        for (char b : all)
            bytes.emplace_back(1, b);
        const Outcome oneByOne = Feed(c, bytes);
        EXPECT_EQ(oneByOne.log, whole.log);
        EXPECT_EQ(Hex(oneByOne.text), Hex(whole.text));
        EXPECT_EQ(oneByOne.state, whole.state);
    }
}

TEST(TelnetParser, OverlongSubnegotiationIsReadToItsEndUnanswered)
{
    TParserRig rig;
    // 5000 SEND bytes: far past the cap, never an answer, and the bytes after
    // its IAC SE are data again.
    const std::string longSub = Bytes("FF FA 18") + std::string(5000, '\x01') + Bytes("FF F0") + "ok";
    for (std::size_t at : {std::size_t(0), std::size_t(10), std::size_t(4099), longSub.size() - 3}) {
        SCOPED_TRACE(at);
        rig.sink.log.clear();
        std::string text = rig.ProcessReceived(longSub.substr(0, at));
        text += rig.ProcessReceived(longSub.substr(at));
        EXPECT_EQ(text, "ok");
        EXPECT_TRUE(rig.sink.log.empty());
        EXPECT_EQ(rig.parser.State, tpsData);
    }
    // The next subnegotiation starts afresh.
    EXPECT_EQ(rig.ProcessReceived(Bytes("FF FA 18 01 FF F0")), "");
    EXPECT_EQ(rig.sink.log, std::vector<std::string>{kIsDumb});
}

TEST(TelnetParser, LongDataRunsPassWhole)
{
    TParserRig rig;
    std::string data(100000, 'x');
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i % 255);  // every byte but 255
    EXPECT_EQ(rig.ProcessReceived(data), data);
    EXPECT_FALSE(rig.sink.serverIsTelnet);
}

struct FailureCase {
    const char* name;
    std::string bytes;  // hex
    std::size_t failFrom;
    std::string text;  // hex
    std::vector<std::string> log;
};

// A reply that cannot be written (the server has gone) keeps the chunk's
// text whole: a server's farewell is shown before the session ends. Later
// replies are not tried; the failure comes out of ThrowIfReplyFailed once.
TEST(TelnetParser, FailedReplyWriteKeepsTheChunksTextAndIsThrownAfterIt)
{
    const std::string farewell = "67 6F 6F 64 62 79 65 20 31 FF FB 01 FF FC 01 67 6F 6F 64 62 79 65 20 32";
    const std::string bothLines = "67 6F 6F 64 62 79 65 20 31 67 6F 6F 64 62 79 65 20 32";
    const std::vector<FailureCase> cases = {
        {"farewell, first reply fails", farewell, 0, bothLines, {"event tncNoLocalEcho", "event tncLocalEcho"}},
        {"farewell, second reply fails", farewell, 1, bothLines,
         {"event tncNoLocalEcho", "reply FF FD 01", "event tncLocalEcho"}},
        {"DO other", "41 FF FD 05 42", 0, "41 42", {}},
        {"DONT ECHO", "FF FE 01 43", 0, "43", {"event tncEcho"}},
        {"SEND", "FF FA 18 01 FF F0 43", 0, "43", {}},
        {"reply after the text", "44 FF FD 05", 0, "44", {}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        TParserRig rig;
        rig.sink.failFrom = c.failFrom;
        EXPECT_EQ(Hex(rig.ProcessReceived(Bytes(c.bytes))), c.text);
        EXPECT_EQ(rig.parser.State, tpsData);
        EXPECT_EQ(rig.sink.log, c.log);
        EXPECT_EQ(rig.sink.writes, c.failFrom + 1);  // nothing tried after the failure
        EXPECT_THROW(rig.negotiator.ThrowIfReplyFailed(), EIdSocketError);
        EXPECT_NO_THROW(rig.negotiator.ThrowIfReplyFailed());  // thrown once
    }
}

TEST(TelnetParser, NoFailureNoThrow)
{
    TParserRig rig;
    EXPECT_EQ(rig.ProcessReceived(Bytes("FF FB 01 41")), "A");
    EXPECT_NO_THROW(rig.negotiator.ThrowIfReplyFailed());
}

// An ECHO event that throws ends the chunk before the reply, with the state
// at the request, so the request is answered when the same bytes come again.
TEST(TelnetParser, ThrowingEchoEventStopsBeforeTheReply)
{
    TParserRig rig;
    rig.sink.echoThrows = true;
    EXPECT_THROW(rig.ProcessReceived(Bytes("FF FB 01")), EIdException);
    EXPECT_EQ(rig.parser.State, tpsWill);
    EXPECT_TRUE(rig.sink.log.empty());
}

// A new session starts in the data state with nothing half read: a SEND cut
// off by the last session's end is not answered, and no failure is left.
TEST(TelnetParser, ResetForgetsTheLastSession)
{
    TParserRig rig;
    rig.sink.failFrom = 0;
    EXPECT_EQ(rig.ProcessReceived(Bytes("FF FD 05 FF FA 18 01")), "");
    EXPECT_EQ(rig.parser.State, tpsSubData);
    rig.parser.Reset();
    rig.negotiator.Reset();
    EXPECT_EQ(rig.parser.State, tpsData);
    EXPECT_NO_THROW(rig.negotiator.ThrowIfReplyFailed());
    rig.sink.failFrom = static_cast<std::size_t>(-1);
    EXPECT_EQ(rig.ProcessReceived(Bytes("41 FF F0 42")), "AB");  // IAC SE alone is stray
    EXPECT_TRUE(rig.sink.log.empty());
}

// The grammar alone: what the parser reports, with no answer made. Each
// negotiation and subnegotiation comes with its option code, in byte order
// with the text, however the bytes are cut into chunks.
struct TEventLog {
    void Text(const char* bytes, std::size_t count) { log.push_back("text " + Hex(std::string(bytes, count))); }
    void ServerSpeaksTelnet() { ++iacs; }
    void Command(std::uint8_t command) { log.push_back("cmd " + Hex(std::string(1, static_cast<char>(command)))); }
    void Negotiation(std::uint8_t verb, std::uint8_t option)
    {
        log.push_back("neg " + Hex(std::string{static_cast<char>(verb), static_cast<char>(option)}));
    }
    void Subnegotiation(std::uint8_t option, std::string_view data)
    {
        log.push_back("sub " + Hex(std::string(1, static_cast<char>(option))) + " [" + Hex(std::string(data)) + "]");
    }

    std::vector<std::string> log;
    int iacs = 0;
};

// What the grammar reports for bytes parsed in two pieces, cut at cut. A cut
// inside a run of text splits it in two; the events are the same, so
// adjacent text is joined.
struct TCutParse {
    std::vector<std::string> events;
    int iacs;
    TIdTelnetParseState state;
};

TCutParse ParsedCutAt(const std::string& bytes, std::size_t cut)
{
    TTelnetParser parser;
    TEventLog log;
    parser.Parse(std::string_view(bytes).substr(0, cut), log);
    parser.Parse(std::string_view(bytes).substr(cut), log);
    TCutParse parsed{{}, log.iacs, parser.State};
    for (const std::string& event : log.log) {
        if (!parsed.events.empty() && parsed.events.back().rfind("text ", 0) == 0 && event.rfind("text ", 0) == 0)
            parsed.events.back() += event.substr(4);
        else
            parsed.events.push_back(event);
    }
    return parsed;
}

TEST(TelnetParser, ReportsNegotiationsAndSubnegotiationsWithTheirOptionCodes)
{
    const std::string bytes = Bytes("41 FF FB 01 42 FF FE 18 FF FA 1F 01 FF FF FF F0 FF FA FF F0 43 "
                                    "FF FA 18 01 FF FA 18 00 FF F0 FF FA 18 01 FF 41 44");
    const std::vector<std::string> expected = {
        "text 41", "neg FB 01", "text 42", "neg FE 18", "sub 1F [01 FF]", "text 43",
        "sub 18 [01]", "sub 18 [00]", "text 44"};
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        const TCutParse parsed = ParsedCutAt(bytes, cut);
        EXPECT_EQ(parsed.events, expected);
        EXPECT_EQ(parsed.iacs, 6);  // the IACs met in the data, not those inside a subnegotiation
        EXPECT_EQ(parsed.state, tpsData);
    }
}

// GA, EOR and the other two-byte commands come out as events between the
// text around them; SE alone, a byte below 239 after IAC, and IAC GA inside a
// subnegotiation (which drops it) are no commands.
TEST(TelnetParser, ReportsTwoByteCommandsInByteOrder)
{
    const std::string bytes = Bytes("FF F9 41 FF EF 42 FF F1 FF F9 FF F0 FF 41 43 FF FA 18 01 FF F9 44 FF FB 19 FF F9");
    const std::vector<std::string> expected = {"cmd F9", "text 41", "cmd EF", "text 42", "cmd F1", "cmd F9",
                                               "text 43 44", "neg FB 19", "cmd F9"};
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(ParsedCutAt(bytes, cut).events, expected);
    }
}

TEST(TelnetParser, ASubnegotiationTooLongToAnswerIsReadToItsEndUnreported)
{
    TTelnetParser parser;
    TEventLog events;
    parser.Parse(Bytes("FF FA 18 01") + std::string(TTelnetParser::kMaxSubnegotiation, 'x') + Bytes("FF F0 41"), events);
    EXPECT_EQ(events.log, std::vector<std::string>{"text 41"});
}

// The negotiator alone: the policy table turned into replies and ECHO events.
TEST(TelnetNegotiator, AnswersEachRequestByThePolicyTable)
{
    struct AnswerCase {
        std::uint8_t verb;
        std::uint8_t option;
        std::string log;  // the event (if any), then the reply
    };
    const AnswerCase cases[] = {
        {telnet::WILL, 1, "event tncNoLocalEcho, reply FF FD 01"},
        {telnet::WILL, 25, "reply FF FD 19"},
        {telnet::WILL, 24, "reply FF FE 18"},
        {telnet::DO, 1, "event tncLocalEcho, reply FF FB 01"},
        {telnet::DO, 24, "reply FF FB 18"},
        {telnet::DO, 25, "reply FF FC 19"},
        {telnet::WONT, 1, "event tncLocalEcho, reply FF FE 01"},
        {telnet::WONT, 25, "reply FF FE 19"},
        {telnet::DONT, 1, "event tncEcho, reply FF FC 01"},
        {telnet::DONT, 24, "reply FF FC 18"},
        {telnet::DONT, 255, "reply FF FC FF"},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(Hex(std::string{static_cast<char>(c.verb), static_cast<char>(c.option)}));
        TTelnetNegotiator negotiator;
        TRecordingSink sink;
        negotiator.Answer(c.verb, c.option, sink);
        std::string log;
        for (const std::string& entry : sink.log)
            log += (log.empty() ? "" : ", ") + entry;
        EXPECT_EQ(log, c.log);
    }
    // The terminal name goes out for a SEND under any option, unchanged.
    TTelnetNegotiator negotiator;
    TRecordingSink sink;
    sink.terminal = "xTerm";
    negotiator.AnswerSubnegotiation(31, Bytes("01"), sink);
    negotiator.AnswerSubnegotiation(24, Bytes("00"), sink);
    EXPECT_EQ(sink.log, std::vector<std::string>{"reply FF FA 18 00 78 54 65 72 6D FF F0"});
}

}  // namespace
