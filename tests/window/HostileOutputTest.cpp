// Output no sane server sends, in bulk, through the whole window: the event
// loop must keep running while it arrives, memory must stay within what the
// pane holds, and the text after it must show as the server meant it.

#include <cstdint>
#include <cstdio>

#include "FormFixture.h"
#include "ServerStream.h"
#include "tests/support/ProcessProbe.h"

namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// Head once, then block repeated, then tail, as one stream.
std::function<bool(std::size_t, std::string&)> Repeated(std::string head, std::string block, std::size_t repeats,
                                                        std::string tail)
{
    return [=](std::size_t i, std::string& out) {
        if (i == 0)
            out = head;
        else if (i <= repeats)
            out = block;
        else if (i == repeats + 1)
            out = tail;
        else
            return false;
        return true;
    };
}

// Waits until condition holds for as long as the stream keeps going: a slow
// build may take long in all, but no progress for a whole deadline is a hang.
bool WaitWhileStreaming(const TServerStream& stream, const std::function<bool()>& condition)
{
    for (;;) {
        const std::size_t sent = stream.Sent();
        if (WaitFor(condition))
            return true;
        if (stream.Sent() == sent)
            return false;
    }
}

void PrintGrowth(const char* what, long bytes)
{
    std::printf("[ memory ] %s: resident memory grew by %ld KiB\n", what, bytes / 1024);
}

// --- Sequences that never end, or end far too late ---------------------------

struct HostileCase {
    const char* name;
    std::string head;
    std::string block;
    std::size_t repeats;
    std::string tail;
    // What the pane shows afterwards: the lines and the attributes of the
    // first character of each non-empty one.
    QStringList lines;
    std::vector<TTextAttributes> attributes;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileSequences : public FormFixture, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileSequences, LeaveTheWindowRespondingAndTheTextAfterThemRight)
{
    const HostileCase& c = GetParam();
    TScriptedServer server;
    ConnectTo(server);
    if (HasFatalFailure())
        return;
    const long memoryBefore = probe::ResidentBytes();
    TServerStream stream(server, Repeated(c.head, c.block, c.repeats, c.tail));

    // The loop keeps running: a command typed while the bytes arrive goes out.
    ASSERT_TRUE(WaitFor([&] { return stream.Sent() > 0; }));
    TypeText(form->edtSendCommand, "look");
    QTest::keyClick(form->edtSendCommand, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return server.Received().find("look") != std::string::npos; }));

    ASSERT_TRUE(WaitWhileStreaming(stream, [&] { return stream.Done(); }));
    ASSERT_TRUE(stream.Join());
    const QString expected = c.lines.join('\n');
    ASSERT_TRUE(WaitFor([&] { return PaneText() == expected; }))
        << "pane: " << PaneText().left(200).toStdString() << " (" << form->Memo1->Terminal().LineCount() << " lines)";
    for (int line = 0, shown = 0; line < c.lines.size(); ++line) {
        if (c.lines[line].isEmpty())
            continue;
        ASSERT_LT(static_cast<std::size_t>(shown), c.attributes.size());
        EXPECT_EQ(form->Memo1->Terminal().Lines().Line(line).AttributesAt(0), c.attributes[shown++]) << "line " << line;
    }
    const long growth = probe::ResidentBytes() - memoryBefore;
    PrintGrowth(c.name, growth);
    if (probe::MemoryIsMeasurable()) {
        EXPECT_LT(growth, 16 * static_cast<long>(kMiB));
    }
}

const TTextAttributes kPlain{clWhite, 0};

std::string Times(const std::string& piece, std::size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Window, HostileSequences,
    ::testing::Values(
        // 1 MiB of introducers and never a final byte; the line end after
        // them ends the last one.
        HostileCase{"MegabyteOfEscBracket", "", Times("\x1b[", 32 * kKiB), 16, "\r\nafter\r\n",
                    {"", "after", ""}, {kPlain}},
        HostileCase{"MillionSemicolonsInOneSequence", "\x1b[", std::string(100000, ';'), 10,
                    "31mplain\r\n\x1b[32mgreen\r\n", {"plain", "green", ""}, {kPlain, {clGreen, 0}}},
        HostileCase{"ThirtyDigitParameter", "", "", 0,
                    "\x1b[123456789012345678901234567890mplain\r\n"
                    "\x1b[1;987654321098765432109876543210;31mbold red\r\n",
                    {"plain", "bold red", ""}, {kPlain, {clRed, fsBold}}}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// --- Random bytes -----------------------------------------------------------

// splitmix64: a fixed seed gives the same 64 MiB on every run, so a failure
// can be replayed.
class TRandomBytes {
public:
    explicit TRandomBytes(std::uint64_t seed) : state_(seed) {}

    void Fill(std::string& block, std::size_t size)
    {
        block.resize(size);
        for (std::size_t at = 0; at < size; at += 8) {
            std::uint64_t word = Next();
            for (std::size_t k = 0; k < 8 && at + k < size; ++k, word >>= 8)
                block[at + k] = static_cast<char>(word & 0xFF);
        }
    }

private:
    std::uint64_t Next()
    {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::uint64_t state_;
};

using RandomBytes = FormFixture;

TEST_F(RandomBytes, SixtyFourMegabytesKeepTheWindowRespondingWithinThePanesMemory)
{
    constexpr std::size_t kBlock = 64 * kKiB;
    constexpr std::size_t kBlocks = 64 * kMiB / kBlock;
    constexpr std::size_t kHalf = kBlocks / 2;
    // Whatever state the random bytes leave the telnet reader in (inside a
    // command, an option, a subnegotiation, after IAC there), two IAC SE end
    // it; BEL ends an open string or sequence, ESC \ a string terminator
    // being waited for; the line end and the reset then start clean.
    const std::string settle = "\xff\xf0\xff\xf0\x07\x1b\\\r\n\x1b[0;37m";

    TScriptedServer server;
    ConnectTo(server);
    if (HasFatalFailure())
        return;
    TRandomBytes random(20261215);
    std::atomic<bool> halfway{false};
    std::atomic<bool> pingSeen{false};
    TServerStream stream(
        server,
        [&](std::size_t i, std::string& block) {
            if (i < kBlocks)
                random.Fill(block, kBlock);
            else if (i == kBlocks)
                block = settle + "after the storm\r\n";
            else
                return false;
            return true;
        },
        [&](std::size_t i) {
            if (i != kHalf)
                return;
            // Halfway the server waits for the player: it goes on only once
            // a command typed meanwhile has reached it.
            halfway = true;
            pingSeen = server.WaitForReceived("ping", std::chrono::milliseconds(kDeadlineMs));
        });

    ASSERT_TRUE(WaitWhileStreaming(stream, [&] { return halfway.load(); }));
    // By now the pane has taken far more lines than it keeps.
    const long memoryHalfway = probe::ResidentBytes();
    TypeText(form->edtSendCommand, "ping");
    QTest::keyClick(form->edtSendCommand, Qt::Key_Return);

    ASSERT_TRUE(WaitWhileStreaming(stream, [&] { return stream.Done(); })) << "sent " << stream.Sent() << " bytes";
    ASSERT_TRUE(stream.Join());
    EXPECT_TRUE(pingSeen) << "a command typed during the flood did not reach the server";
    ASSERT_TRUE(WaitFor([&] {
        const int count = form->Memo1->Terminal().LineCount();
        return count >= 2 && form->Memo1->Terminal().Lines().Line(count - 2).Text == "after the storm";
    })) << "last line: " << LastLine().left(200).toStdString();
    EXPECT_EQ(LastLine(), "");
    EXPECT_EQ(form->Memo1->Terminal().Lines().Line(form->Memo1->Terminal().LineCount() - 2).AttributesAt(0), kPlain);
    EXPECT_LE(form->Memo1->Terminal().LineCount(), TTerminalLines::DefaultMaxLines);

    const long growth = probe::ResidentBytes() - memoryHalfway;
    PrintGrowth("second 32 MiB of random bytes", growth);
    if (probe::MemoryIsMeasurable()) {
        // The pane was full at halfway; the second half only replaces lines.
        EXPECT_LT(growth, 16 * static_cast<long>(kMiB));
    }
}

}  // namespace
