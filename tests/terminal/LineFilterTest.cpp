// Received lines through a line filter, with no widget: lines taken back
// (also when they arrived in pieces), highlights over part of a line,
// prompts, the client's own lines, and what a log and assistive technology
// are told of it all.

#include "terminal/TerminalText.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "tests/support/QtPrinters.h"

#include <string>
#include <vector>

namespace {

using TFate = TLineFate;

// Takes back lines holding "spam", silences lines holding "hush", colours "gold" yellow (bold on "GOLD"),
// adds a client line after "tell" and one for each prompt starting "<", and records every line and prompt.
class TRecordingFilter : public TTerminalText::TLineFilter {
public:
    TTerminalText::TFilteredLine LineEnded(QStringView line) override
    {
        TTerminalText::TFilteredLine decision;
        Lines << line.toString();
        if (line.contains(QStringLiteral("spam")))
            decision.Verdict.Fate = TFate::lfGagged;
        else if (line.contains(QStringLiteral("hush")))
            decision.Verdict.Fate = TFate::lfSilenced;
        for (const QString& word : {QStringLiteral("gold"), QStringLiteral("GOLD")}) {
            const qsizetype at = line.indexOf(word);
            if (at >= 0)
                decision.Verdict.Highlights.push_back({static_cast<std::size_t>(at), static_cast<std::size_t>(word.size()), clYellow,
                                               word == QStringLiteral("GOLD") ? std::optional<TFontStyles>(fsBold)
                                                                            : std::nullopt});
        }
        if (line.startsWith(QStringLiteral("tell")))
            decision.After.push_back({QStringLiteral("noted"), TTextAttributes{clAqua, fsItalic}});
        return decision;
    }
    std::vector<TTerminalText::TClientLine> PromptShown(QStringView prompt) override
    {
        Prompts << prompt.toString();
        if (!prompt.startsWith(QLatin1Char('<')))
            return {};
        return {{QStringLiteral("prompt ") + prompt.toString(), TTextAttributes{clAqua, fsItalic}}};
    }

    QStringList Lines;
    QStringList Prompts;
};

// What assistive technology is told, as one running text.
class TTold : public TTerminalText::TObserver {
public:
    bool IsListening() const override { return true; }
    void TextInserted(std::uint64_t offset, const QString& text) override { Text.insert(offset, text); }
    void TextRemoved(std::uint64_t offset, std::uint64_t length) override { Text.remove(offset, length); }
    void SelectionMoved(std::uint64_t, std::uint64_t) override {}
    void CaretMoved(std::uint64_t) override {}
    void LinesChanged() override {}
    void CaretChanged() override {}

    QString Text;
};

QString Shown(const TTerminalText& text)
{
    QStringList lines;
    for (int i = 0; i < text.LineCount(); ++i)
        lines << text.Lines().Line(i).Text;
    return lines.join(QLatin1Char('\n'));
}

QString Logged(const TAnsiOutput& out)
{
    QString text;
    for (const TAnsiPiece& piece : out.Pieces)
        text += piece.Kind == TAnsiPieceKind::pkNewLine ? QStringLiteral("\n")
                                                        : QString::fromStdU16String(std::u16string(out.PieceText(piece)));
    return text;
}

struct TFiltered : ::testing::Test {
    TFiltered()
    {
        text.SetLineFilter(&filter);
        text.SetObserver(&told);
    }
    TTerminalText text;
    TRecordingFilter filter;
    TTold told;
};

struct TSplitCase {
    const char* Name;
    std::vector<std::string> Chunks;
    QString Shown;
    QStringList Lines;
};

class TLinesInPieces : public TFiltered, public ::testing::WithParamInterface<TSplitCase> {};

// However a line is cut between chunks, the filter sees it whole once, and a
// line taken back leaves nothing on screen nor in what assistive technology
// holds, even when its first piece was shown (and told) a chunk earlier.
TEST_P(TLinesInPieces, EachLineIsDecidedWholeAndTakenBackEntirely)
{
    const TSplitCase& c = GetParam();
    for (const std::string& chunk : c.Chunks)
        text.AppendReceived(chunk, false);
    EXPECT_EQ(Shown(text), c.Shown);
    EXPECT_EQ(filter.Lines, c.Lines);
    EXPECT_EQ(told.Text, c.Shown);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, TLinesInPieces,
    ::testing::Values(
        TSplitCase{"WholeLines", {"one\r\nspam here\r\ntwo\r\n"}, "one\ntwo\n", {"one", "spam here", "two"}},
        TSplitCase{"SpamCutInTwo", {"one\r\nsp", "am here\r\ntwo\r\n"}, "one\ntwo\n", {"one", "spam here", "two"}},
        TSplitCase{"SpamInThreePieces", {"sp", "am ", "here\r", "\ntwo"}, "two", {"spam here"}},
        TSplitCase{"ColouredSpam", {"\x1b[31msp\x1b[0mam\r\n\x1b[32mok\r\n"}, "ok\n", {"spam", "ok"}},
        TSplitCase{"EmptyLinesReachTheFilter", {"\r\n\r\nx\r\n"}, "\n\nx\n", {"", "", "x"}},
        TSplitCase{"LastLineSpamNotEndedStays", {"a\r\nspam"}, "a\nspam", {"a"}},
        TSplitCase{"CharacterCutBetweenChunks", {"caf\xc3", "\xa9 spam\r\n\xc3\xa9t\xc3\xa9\r\n"}, "\xc3\xa9t\xc3\xa9\n",
                   {QString::fromUtf8("caf\xc3\xa9 spam"), QString::fromUtf8("\xc3\xa9t\xc3\xa9")}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TFiltered, HighlightsColourOnlyTheMatchedTextAndKeepItsStyleUnlessGiven)
{
    text.AppendReceived("\x1b[1mbig gold\x1b[0m and GOLD\r\n", false);
    const TTextLine& line = text.Lines().Line(0);
    ASSERT_EQ(line.Text, QStringLiteral("big gold and GOLD"));
    EXPECT_EQ(line.AttributesAt(0), (TTextAttributes{clWhite, fsBold}));
    EXPECT_EQ(line.AttributesAt(4), (TTextAttributes{clYellow, fsBold})); // gold keeps its bold
    EXPECT_EQ(line.AttributesAt(7), (TTextAttributes{clYellow, fsBold}));
    EXPECT_EQ(line.AttributesAt(8), (TTextAttributes{clWhite, 0}));
    EXPECT_EQ(line.AttributesAt(13), (TTextAttributes{clYellow, fsBold})); // GOLD takes the bold given
    EXPECT_EQ(line.AttributesAt(12), (TTextAttributes{clWhite, 0}));
}

TEST_F(TFiltered, AHighlightFollowsALineOverTheLengthLimit)
{
    const int limit = text.Lines().LineLimit();
    const std::string head(static_cast<std::size_t>(limit - 2), 'x');
    text.AppendReceived(head + "gold\r\n", false);
    ASSERT_EQ(filter.Lines.size(), 1);
    EXPECT_EQ(filter.Lines[0].size(), limit + 2);
    const TTextLine& first = text.Lines().Line(0);
    const TTextLine& second = text.Lines().Line(1);
    EXPECT_EQ(first.AttributesAt(limit - 3).Color, clWhite);
    EXPECT_EQ(first.AttributesAt(limit - 2).Color, clYellow);
    EXPECT_EQ(first.AttributesAt(limit - 1).Color, clYellow);
    EXPECT_EQ(second.Text, QStringLiteral("ld"));
    EXPECT_EQ(second.AttributesAt(1).Color, clYellow);
}

TEST_F(TFiltered, PromptsAreALineNotEndedAtAChunksEndOrAMark)
{
    text.AppendReceived("room\r\nHP 10> ", false);
    EXPECT_EQ(filter.Prompts, QStringList{QStringLiteral("HP 10> ")});
    filter.Prompts.clear();
    // Marked: the prompt is the text before the mark, said once, and the
    // rest of the chunk goes on.
    const std::string chunk = "HP 9> more";
    text.AppendReceived("\r\n" + chunk, false, {2 + 5});
    EXPECT_EQ(filter.Prompts, (QStringList{QStringLiteral("HP 9>"), QStringLiteral("HP 9> more")}));
    filter.Prompts.clear();
    text.AppendReceived("\r\nok>", false, {5});
    EXPECT_EQ(filter.Prompts, QStringList{QStringLiteral("ok>")});
    EXPECT_EQ(filter.Lines.last(), QStringLiteral("HP 9> more"));
}

TEST_F(TFiltered, TheLogGetsTheLinesShownOnceTheyEnd)
{
    text.AppendReceived("one\r\nspam\r\ntw", false);
    EXPECT_EQ(Logged(text.LastShown()), QStringLiteral("one\n"));
    text.AppendReceived("o\r\n", false);
    EXPECT_EQ(Logged(text.LastShown()), QStringLiteral("two\n"));
    text.AppendReceived("sp", false);
    text.AppendReceived("am\r\n", false);
    EXPECT_EQ(Logged(text.LastShown()), QString());
}

struct TLogCase {
    const char* Name;
    std::vector<std::string> Chunks;
    std::vector<std::vector<std::size_t>> Marks; // the prompt marks of each chunk, when any
    QStringList Logged;                          // after each chunk
};

class TLoggedInPieces : public TFiltered, public ::testing::WithParamInterface<TLogCase> {};

// Each chunk logs the lines it ended and kept, whole (their beginnings from
// earlier chunks, or from before a prompt mark, first), and nothing of a line
// taken back or not ended yet.
TEST_P(TLoggedInPieces, EachChunkLogsTheLinesItEndedAndKept)
{
    const TLogCase& c = GetParam();
    QStringList logged;
    for (std::size_t i = 0; i < c.Chunks.size(); ++i) {
        text.AppendReceived(c.Chunks[i], false, i < c.Marks.size() ? c.Marks[i] : std::vector<std::size_t>{});
        logged << Logged(text.LastShown());
    }
    EXPECT_EQ(logged, c.Logged);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, TLoggedInPieces,
    ::testing::Values(
        TLogCase{"LineCutInTwo", {"one\r\ntw", "o\r\nthree\r\n"}, {}, {"one\n", "two\nthree\n"}},
        TLogCase{"SpamBetweenKeptLines", {"a\r\nspam\r\nb\r\nspam 2\r\n\r\nc\r\nd"}, {}, {"a\nb\n\nc\n"}},
        TLogCase{"SpamInThreePiecesThenKept", {"x\r\nsp", "am ", "here\r\nok\r\n"}, {}, {"x\n", "", "ok\n"}},
        TLogCase{"HeldLinesTakenBackAroundAKeptOne", {"sp", "am\r\nok\r\nsp", "am\r\n"}, {}, {"", "ok\n", ""}},
        TLogCase{"ColouredPieces", {"\x1b[31mre\x1b[32md\r\n\x1b[33msp", "\x1b[0mam\r\n"}, {}, {"red\n", ""}},
        TLogCase{"CharacterCutBetweenChunks", {"caf\xc3", "\xa9\r\n"}, {}, {"", QString::fromUtf8("caf\xc3\xa9\n")}},
        TLogCase{"PromptMarkInsideAKeptLine", {"HP> fine\r\n"}, {{4}}, {"HP> fine\n"}},
        TLogCase{"PromptMarkInsideSpam", {"a\r\nHP> spam\r\nok\r\n"}, {{7}}, {"a\nok\n"}},
        TLogCase{"MarkAtTheEndThenTheLineEnds", {"b\r\nHP> ", "spam\r\n", "HP> ", "x\r\n"}, {{7}, {}, {4}},
                 {"b\n", "", "", "HP> x\n"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(TFiltered, ClientLinesFollowTheirLineAndStayAboveAPrompt)
{
    text.AppendReceived("tell you hi\r\nspam tell\r\nHP> ", false);
    EXPECT_EQ(Shown(text), QStringLiteral("tell you hi\nnoted\nHP> "));
    EXPECT_EQ(text.Lines().Line(1).AttributesAt(0), (TTextAttributes{clAqua, fsItalic}));
    text.AddClientLine(QStringLiteral("timer"), TTextAttributes{clAqua, fsItalic});
    EXPECT_EQ(Shown(text), QStringLiteral("tell you hi\nnoted\ntimer\nHP> "));
    EXPECT_EQ(told.Text, Shown(text));
    // The prompt is still the line arriving: its end decides it whole.
    text.AppendReceived("spam\r\n", false);
    EXPECT_EQ(Shown(text), QStringLiteral("tell you hi\nnoted\ntimer\n"));
    EXPECT_EQ(told.Text, Shown(text));
    text.AddClientLine(QStringLiteral("last"), TTextAttributes{});
    EXPECT_EQ(Shown(text), QStringLiteral("tell you hi\nnoted\ntimer\nlast\n"));
}

// A prompt's client lines come once the chunk is in: after the lines the
// chunk ended (even those after a marked prompt), above the line arriving.
TEST_F(TFiltered, APromptsClientLinesComeAfterTheChunkAboveTheLineArriving)
{
    text.AppendReceived("<9hp> spam\r\ntell x\r\n<8hp> ", false, {6});
    EXPECT_EQ(filter.Prompts, (QStringList{QStringLiteral("<9hp> "), QStringLiteral("<8hp> ")}));
    EXPECT_EQ(Shown(text), QStringLiteral("tell x\nnoted\nprompt <9hp> \nprompt <8hp> \n<8hp> "));
    EXPECT_EQ(told.Text, Shown(text));
}

// Each insertion told to assistive technology, as it came.
class TInsertions : public TTerminalText::TObserver {
public:
    struct TInsertion {
        std::uint64_t Offset;
        QString Text;
    };
    bool IsListening() const override { return true; }
    void TextInserted(std::uint64_t offset, const QString& text) override { Told.push_back({offset, text}); }
    void TextRemoved(std::uint64_t, std::uint64_t) override {}
    void SelectionMoved(std::uint64_t, std::uint64_t) override {}
    void CaretMoved(std::uint64_t) override {}
    void LinesChanged() override {}
    void CaretChanged() override {}

    std::vector<TInsertion> Told;
};

struct TSilenceCase {
    const char* Name;
    std::vector<std::string> Chunks;
    QString Shown;
    QStringList Told; // the insertions of the last chunk, in order
    std::vector<int> Silent; // store lines marked silent
};

class TSilencedLines : public ::testing::TestWithParam<TSilenceCase> {};

// A silenced line is shown, but the text assistive technology is told never
// holds it; every insertion told still stands where its text is in the pane
// (a reader that asks for the text at an offset finds what it was told).
// Spoken lines before a silent one are told one by one, as a screen reader
// widens an insertion of several lines to the caret's line and would read
// the silent line from the pane.
TEST_P(TSilencedLines, AreShownButNeverToldWhileTheirNeighboursAre)
{
    const TSilenceCase& c = GetParam();
    TTerminalText text;
    TRecordingFilter filter;
    TInsertions told;
    text.SetLineFilter(&filter);
    text.SetObserver(&told);
    for (const std::string& chunk : c.Chunks) {
        told.Told.clear();
        text.AppendReceived(chunk, false);
    }
    const QString shown = Shown(text);
    EXPECT_EQ(shown, c.Shown);
    QStringList toldTexts;
    for (const TInsertions::TInsertion& insertion : told.Told) {
        toldTexts << insertion.Text;
        EXPECT_EQ(shown.mid(static_cast<qsizetype>(insertion.Offset), insertion.Text.size()), insertion.Text)
            << "told at " << insertion.Offset;
    }
    EXPECT_EQ(toldTexts, c.Told);
    std::vector<int> silent;
    for (int i = 0; i < text.LineCount(); ++i) {
        if (text.Lines().Line(i).Voice == TLineVoice::lvSilent)
            silent.push_back(i);
    }
    EXPECT_EQ(silent, c.Silent);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, TSilencedLines,
    ::testing::Values(
        TSilenceCase{"BetweenTwoLines", {"a\r\nhush 1\r\nb\r\n> "}, "a\nhush 1\nb\n> ", {"a\n", "b\n> "}, {1}},
        TSilenceCase{"LinesBeforeItToldOneByOne",
                     {"a\r\nb\r\nhush\r\nc\r\nd\r\n"},
                     "a\nb\nhush\nc\nd\n",
                     {"a\n", "b\n", "c\nd\n"},
                     {2}},
        TSilenceCase{"TwoInARowAndLast", {"a\r\nhush\r\nhush\r\n"}, "a\nhush\nhush\n", {"a\n"}, {1, 2}},
        TSilenceCase{"BesideAGaggedLine", {"a\r\nspam\r\nhush\r\nb\r\n"}, "a\nhush\nb\n", {"a\n", "b\n"}, {1}},
        // The piece shown while the line arrived was told then; the rest never is.
        TSilenceCase{"EndedInALaterChunk", {"hu", "sh it\r\nc\r\n"}, "hush it\nc\n", {"c\n"}, {0}},
        TSilenceCase{"ItsClientLineIsTold",
                     {"tell hush\r\nb\r\n"},
                     "tell hush\nnoted\nb\n",
                     {"noted\nb\n"},
                     {0}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LineFilterLate, AFilterSetWhileALineArrivesDecidesItWhole)
{
    TTerminalText text;
    text.AppendReceived("old\r\nsp", false);
    TRecordingFilter filter;
    text.SetLineFilter(&filter);
    text.AppendReceived("am\r\nok\r\n", false);
    EXPECT_EQ(filter.Lines, (QStringList{QStringLiteral("spam"), QStringLiteral("ok")}));
    EXPECT_EQ(Shown(text), QStringLiteral("old\nok\n"));
}

TEST(LineFilterOff, WithoutAFilterNothingIsHeldBack)
{
    TTerminalText text;
    text.AppendReceived("spam\r\nhalf", false);
    EXPECT_EQ(Shown(text), QStringLiteral("spam\nhalf"));
    EXPECT_EQ(Logged(text.LastShown()), QStringLiteral("spam\nhalf"));
}

}  // namespace
