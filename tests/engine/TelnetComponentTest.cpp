// The component around the parser: its fields, its events and how reply
// failures reach the receive thread. The parser's own rules are in
// TelnetParserTest.cpp; sessions over real sockets in TelnetSessionTest.cpp.

#include "engine/IdTelnet.h"
#include "tests/engine/TelnetBytes.h"
#include "tests/support/TelnetTestPeer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using telnetbytes::Bytes;
using telnetbytes::CommandName;
using telnetbytes::Hex;

// The component with its replies kept in a log instead of written to a
// socket; ECHO events go to the same log, so their order shows. Its receive
// side is driven by hand, as the receive thread drives it.
class RecordingTelnet : public TIdTelnet, public TIdTelnetTestPeer {
public:
    RecordingTelnet() : TIdTelnetTestPeer(static_cast<TIdTelnet&>(*this))
    {
        OnTelnetCommand = [this](TIdTelnet& sender, TIdTelnetCommand status) {
            EXPECT_EQ(&sender, this);
            log.push_back(std::string("event ") + CommandName(status));
        };
    }

    using TIdTelnetTestPeer::AnswerSubnegotiation;
    using TIdTelnetTestPeer::ProcessReceived;
    using TIdTelnetTestPeer::TakePromptMarks;
    using TIdTelnetTestPeer::TelnetParseState;
    using TIdTelnetTestPeer::ThrowIfReplyFailed;

    void WriteAndClear(std::string& s) override
    {
        if (writes++ >= failFrom)
            throw EIdSocketError(10058, "write failed");
        log.push_back("reply " + Hex(s));
        s.clear();
    }

    std::vector<std::string> log;
    std::size_t writes = 0;                               // attempted
    std::size_t failFrom = static_cast<std::size_t>(-1);  // the first write that fails
};

const std::string kIsDumb = "reply FF FA 18 00 64 75 6D 62 FF F0";

TEST(TelnetComponent, NewComponentDefaults)
{
    TIdTelnet telnet;
    const TIdTelnetTestPeer peer(telnet);
    EXPECT_EQ(telnet.Port, 23);
    EXPECT_EQ(telnet.Terminal, "dumb");
    EXPECT_FALSE(telnet.ServerIsTelnet);
    EXPECT_EQ(peer.TelnetParseState(), tpsData);
    EXPECT_EQ(telnet.ReadThread(), nullptr);
    EXPECT_EQ(telnet.ReadTimeout, 0);
    EXPECT_EQ(telnet.RecvBufferSize, 32768);
}

// ProcessReceived is the parser with the component's wiring: text returned
// per chunk, replies through WriteAndClear, ECHO to OnTelnetCommand before
// its reply, the state in TelnetParseState, the first IAC in ServerIsTelnet,
// the terminal name from Terminal.
TEST(TelnetComponent, ProcessReceivedWiresTheParser)
{
    RecordingTelnet telnet;
    EXPECT_EQ(telnet.ProcessReceived("Hi\r\n"), "Hi\r\n");
    EXPECT_FALSE(telnet.ServerIsTelnet);
    EXPECT_EQ(Hex(telnet.ProcessReceived(Bytes("57 FF FB 01 FF FD 18 FF"))), "57");
    EXPECT_TRUE(telnet.ServerIsTelnet);
    EXPECT_EQ(telnet.TelnetParseState(), tpsCommand);
    telnet.Terminal = "";
    EXPECT_EQ(Hex(telnet.ProcessReceived(Bytes("FA 18 01 FF F0 61 FF FF 62"))), "61 FF 62");
    EXPECT_EQ(telnet.TelnetParseState(), tpsData);
    EXPECT_EQ(telnet.Terminal, "dumb");
    EXPECT_EQ(telnet.log, (std::vector<std::string>{"event tncNoLocalEcho", "reply FF FD 01", "reply FF FB 18", kIsDumb}));
}

TEST(TelnetComponent, AnswerSubnegotiationAnswersOnlyASend)
{
    RecordingTelnet telnet;
    telnet.Terminal = "xTerm";
    for (const char* other : {"", "00", "01 01", "FF"})
        telnet.AnswerSubnegotiation(Bytes(other));
    EXPECT_TRUE(telnet.log.empty());
    telnet.AnswerSubnegotiation(Bytes("01"));
    EXPECT_EQ(telnet.log, std::vector<std::string>{"reply FF FA 18 00 78 54 65 72 6D FF F0"});
    telnet.Terminal = "";
    telnet.AnswerSubnegotiation(Bytes("01"));
    EXPECT_EQ(telnet.Terminal, "dumb");
    EXPECT_EQ(telnet.log.back(), kIsDumb);
}

// A reply that cannot be written (the server has gone) keeps the chunk's
// text whole: a server's farewell is shown before the session ends. Later
// replies are not tried; the failure comes out of ThrowIfReplyFailed once,
// after the text (the parser's own table of these is in TelnetParserTest).
TEST(TelnetComponent, FailedReplyWriteKeepsTheChunksTextAndIsThrownAfterIt)
{
    RecordingTelnet telnet;
    telnet.failFrom = 1;
    EXPECT_EQ(telnet.ProcessReceived(Bytes("67 6F 6F 64 FF FB 01 FF FC 01 62 79 65 FF FD 05")), "goodbye");
    EXPECT_EQ(telnet.TelnetParseState(), tpsData);
    EXPECT_EQ(telnet.log, (std::vector<std::string>{"event tncNoLocalEcho", "reply FF FD 01", "event tncLocalEcho"}));
    EXPECT_EQ(telnet.writes, 2u);
    EXPECT_THROW(telnet.ThrowIfReplyFailed(), EIdSocketError);
    EXPECT_NO_THROW(telnet.ThrowIfReplyFailed());
}

TEST(TelnetComponent, NoFailureNoThrow)
{
    RecordingTelnet telnet;
    EXPECT_EQ(telnet.ProcessReceived(Bytes("FF FB 01 41")), "A");
    EXPECT_NO_THROW(telnet.ThrowIfReplyFailed());
}

TEST(TelnetComponent, ThrowingEchoHandlerStopsBeforeTheReply)
{
    RecordingTelnet telnet;
    telnet.OnTelnetCommand = [](TIdTelnet&, TIdTelnetCommand) { throw EIdTelnetError("handler"); };
    EXPECT_THROW(telnet.ProcessReceived(Bytes("FF FB 01")), EIdTelnetError);
    EXPECT_EQ(telnet.TelnetParseState(), tpsWill);
    EXPECT_TRUE(telnet.log.empty());
}

// Where IAC GA and IAC EOR stood, as offsets into the text each chunk hands
// on: the commands, negotiations and doubled IACs before a mark are counted
// as the text has them, and a mark split from its IAC lands in the next chunk.
TEST(TelnetComponent, PromptMarksAreOffsetsIntoTheChunksText)
{
    const struct {
        const char* name;
        std::vector<std::string> chunks;                // hex
        std::vector<std::vector<std::size_t>> marks;  // per chunk
    } cases[] = {
        {"GA at the start and at the end", {"FF F9 3E 20 FF F9"}, {{0, 2}}},
        {"several, GA and EOR", {"61 FF F9 62 62 FF EF 63 FF EF"}, {{1, 3, 4}}},
        {"counted as the text has it", {"FF FB 01 61 FF FF 62 FF FA 18 01 FF F0 FF F1 FF F9"}, {{3}}},
        {"GA split from its IAC", {"61 FF", "F9 62"}, {{}, {0}}},
        {"a chunk without one between two with", {"61 FF F9", "62", "FF EF"}, {{1}, {}, {0}}},
        {"no mark: other commands, GA inside a subnegotiation", {"FF F1 61 FF FA 18 FF F9 62 FF F0"}, {{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTelnet telnet;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            telnet.ProcessReceived(Bytes(c.chunks[i]));
            EXPECT_EQ(telnet.TakePromptMarks(), c.marks[i]) << "chunk " << i;
        }
    }
}

TEST(TelnetComponent, UnassignedEchoEventIsSkipped)
{
    RecordingTelnet telnet;
    telnet.OnTelnetCommand = nullptr;
    EXPECT_EQ(telnet.ProcessReceived(Bytes("FF FB 01 41")), "A");
    EXPECT_EQ(telnet.log, std::vector<std::string>{"reply FF FD 01"});
}

}  // namespace
