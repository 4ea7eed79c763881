/*
 * Puts text into line stores through appends, new lines, inserts, removes, splits and clears, and
 * compares the result with values worked out by hand or by plain string edits. Helpers turn a line
 * or a whole store into simple values: a list of texts, one letter per character for attributes,
 * or a check of the run list and the stored width. Positions are line and column pairs counted
 * from the oldest line still held, so a drop shifts the line numbers that later steps in the same
 * test use.
 */
#include "terminal/TerminalLines.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <random>
#include <vector>

#include "tests/support/QtPrinters.h"

namespace {

const TTextAttributes Red{clRed, 0};
const TTextAttributes Green{clGreen, fsBold};
const TTextAttributes White{clWhite, 0};

// Attributes of every character of a line, as one string of letters
// (r red, g green, w white), so whole lines compare at once.
std::string AttrString(const TTextLine& line)
{
    std::string s;
    for (int i = 0; i < line.Text.size(); ++i) {
        const TTextAttributes a = line.AttributesAt(i);
        // Attributes matching none of the three constants give '?', which no expected string
        // contains, so a green that lost its bold style fails too.
        s += a == Red ? 'r' : a == Green ? 'g' : a == White ? 'w' : '?';
    }
    return s;
}

// Runs rise strictly from 0, lie inside the text, and neighbours differ.
void ExpectWellFormed(const TTextLine& line)
{
    // An empty line must hold no run, since even one starting at 0 would lie outside the text.
    if (line.Text.isEmpty()) {
        EXPECT_TRUE(line.Runs.empty());
        return;
    }
    ASSERT_FALSE(line.Runs.empty());
    EXPECT_EQ(line.Runs.front().Start, 0u);
    for (std::size_t i = 1; i < line.Runs.size(); ++i) {
        EXPECT_LT(line.Runs[i - 1].Start, line.Runs[i].Start);
        EXPECT_NE(line.Runs[i - 1].Attributes, line.Runs[i].Attributes);
    }
    EXPECT_LT(line.Runs.back().Start, static_cast<std::uint32_t>(line.Text.size()));
    // The width is stored with the line, so an edit that changes the text without updating it is
    // caught by measuring the whole text again from cell 0.
    EXPECT_EQ(line.Cells, TTerminalLines::CellsAfter(0, line.Text));
}

QStringList Texts(const TTerminalLines& lines)
{
    QStringList all;
    for (int i = 0; i < lines.Count(); ++i)
        all << lines.Line(i).Text;
    return all;
}

TEST(TerminalLines, AppendKeepsExistingAttributesAndMergesRuns)
{
    TTerminalLines lines;
    EXPECT_EQ(lines.AppendToLastLine(u"abc", Red), 1) << "the first append adds the first line";
    lines.AppendToLastLine(u"de", Green);
    lines.AppendToLastLine(u"f", Green);
    // An empty append must leave no trace: a white run starting at 6 would lie past the last
    // character, at 5. With the two green appends merged, the runs start at 0 and 3.
    lines.AppendToLastLine(u"", White);
    ASSERT_EQ(lines.Count(), 1);
    EXPECT_EQ(lines.Line(0).Text, u"abcdef");
    EXPECT_EQ(AttrString(lines.Line(0)), "rrrggg");
    EXPECT_EQ(lines.Line(0).Runs.size(), 2u);
    ExpectWellFormed(lines.Line(0));
}

TEST(TerminalLines, DropsOldestWhenFull)
{
    TTerminalLines lines(3);
    for (int i = 0; i < 5; ++i) {
        lines.AddLine();
        lines.AppendToLastLine(QString::number(i), White);
    }
    EXPECT_EQ(Texts(lines), QStringList({"2", "3", "4"}));
    EXPECT_EQ(lines.DroppedCount(), 2u);
    lines.Clear();
    EXPECT_EQ(lines.Count(), 0);
    EXPECT_EQ(lines.DroppedCount(), 0u);
}

TEST(TerminalLines, LongLineContinuesOnNewLine)
{
    TTerminalLines lines;
    // One short of the limit leaves room for a single UTF-16 unit, half of what the emoji needs.
    // Cutting the pair there would leave two broken characters, so the first line stays one unit
    // short.
    const QString chunk(TTerminalLines::MaxLineLength - 1, QLatin1Char('x'));
    lines.AppendToLastLine(chunk, White);
    // A surrogate pair that would straddle the limit moves whole to the next line.
    EXPECT_EQ(lines.AppendToLastLine(u"\U0001F600yz", Red), 1);
    ASSERT_EQ(lines.Count(), 2);
    EXPECT_EQ(lines.Line(0).Text.size(), TTerminalLines::MaxLineLength - 1);
    EXPECT_EQ(lines.Line(1).Text, u"\U0001F600yz");
    EXPECT_EQ(lines.Line(1).AttributesAt(0), Red);

    const QString huge(3 * TTerminalLines::MaxLineLength + 5, QLatin1Char('h'));
    EXPECT_EQ(lines.AppendToLastLine(huge, Green), 3);
    ASSERT_EQ(lines.Count(), 5);
    EXPECT_EQ(lines.Line(1).Text.size(), TTerminalLines::MaxLineLength);
    EXPECT_EQ(lines.Line(4).Text.size(), huge.size() - (TTerminalLines::MaxLineLength - 4) - 2 * TTerminalLines::MaxLineLength);
}

TEST(TerminalLines, CellWidths)
{
    struct Row {
        const char16_t* Text;
        int Start;
        int Cells;
    };
    // Cells is the cell reached after the text, not its width, and tab stops lie eight cells
    // apart: a tab from 8 ends at 16, one from 7 at 8. In the row with two tabs, x ends at 1, the
    // first tab at 8, yz1234 at 14 and the second tab at 16.
    const Row rows[] = {
        {u"abc", 0, 3},
        {u"\t", 0, 8},
        {u"ab\tc", 0, 9},
        {u"\t", 8, 16},
        {u"\t", 7, 8},
        {u"x\tyz1234\t", 0, 16},
        {u"\u65e5\u672c", 0, 4},   // wide CJK
        {u"e\u0301", 0, 1},        // combining accent
        {u"\U0001F600", 0, 2},     // emoji, a surrogate pair
        {u"\u00e9\u2500\u0416", 0, 3},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TTerminalLines::CellsAfter(row.Start, QStringView(row.Text)), row.Cells)
            << QString::fromUtf16(row.Text).toStdString();
}

TEST(TerminalLines, MaxCellsFollowsAddsDropsAndEdits)
{
    TTerminalLines lines(3);
    lines.AppendToLastLine(QString(10, 'a'), White);
    lines.AddLine();
    lines.AppendToLastLine(QString(2000, 'b'), White); // beyond the small-width table
    lines.AddLine();
    lines.AppendToLastLine(QString(300, 'c'), White);
    EXPECT_EQ(lines.MaxCells(), 2000);
    lines.AddLine(); // drops the 10
    lines.AddLine(); // drops the 2000
    // A running maximum would still say 2000 here. Once the widest line has gone, the answer has
    // to come from the lines left, now 300, 0 and 0 cells wide.
    EXPECT_EQ(lines.MaxCells(), 300);
    ASSERT_TRUE(lines.Remove({0, 0}, {0, 200})); // 300 -> 100, a line that is not the last
    EXPECT_EQ(lines.MaxCells(), 100);
    lines.AppendToLastLine(QString(150, 'd'), White); // the last line counts as it grows
    EXPECT_EQ(lines.MaxCells(), 150);
    lines.Clear();
    EXPECT_EQ(lines.MaxCells(), 0);
}

// Edits work on the wrapped ring (after drops) and keep every character's
// attributes.
TEST(TerminalLines, EditsOnWrappedStore)
{
    TTerminalLines lines(4);
    for (int i = 0; i < 6; ++i) {
        lines.AddLine();
        lines.AppendToLastLine(QStringLiteral("L%1").arg(i), i % 2 ? Red : Green);
    }
    ASSERT_EQ(Texts(lines), QStringList({"L2", "L3", "L4", "L5"}));

    ASSERT_TRUE(lines.Insert({1, 1}, u"xy", White));
    EXPECT_EQ(lines.Line(1).Text, u"Lxy3");
    EXPECT_EQ(AttrString(lines.Line(1)), "rwwr");

    // Cutting Lxy3 at column 2 makes a fifth line, so L2 goes and both halves move up by one: they
    // are read at 0 and 1, not at 1 and 2.
    lines.SplitLine({1, 2}); // full: the oldest line goes
    EXPECT_EQ(Texts(lines), QStringList({"Lx", "y3", "L4", "L5"}));
    EXPECT_EQ(AttrString(lines.Line(0)), "rw");
    EXPECT_EQ(AttrString(lines.Line(1)), "wr");
    EXPECT_EQ(lines.DroppedCount(), 3u);

    // This takes the x, the whole of y3 and the L of L4. What stays is the red L that came from L3
    // joined to the green 4, so the text looks like the old line and only the attributes tell it
    // apart.
    ASSERT_TRUE(lines.Remove({0, 1}, {2, 1}));
    EXPECT_EQ(Texts(lines), QStringList({"L4", "L5"}));
    EXPECT_EQ(AttrString(lines.Line(0)), "rg");

    ASSERT_TRUE(lines.Remove({0, 2}, {1, 0})); // joins the last line in
    EXPECT_EQ(Texts(lines), QStringList({"L4L5"}));
    EXPECT_EQ(AttrString(lines.Line(0)), "rgrr");
    for (int i = 0; i < lines.Count(); ++i)
        ExpectWellFormed(lines.Line(i));

    lines.AddLine();
    lines.AppendToLastLine(u"tail", White);
    EXPECT_EQ(lines.Text({0, 2}, {1, 2}), u"L5\nta");
}

TEST(TerminalLines, EditsRefusedPastLineLimit)
{
    TTerminalLines lines;
    lines.AppendToLastLine(QString(TTerminalLines::MaxLineLength, 'a'), White);
    lines.AddLine();
    lines.AppendToLastLine(u"b", White);
    EXPECT_FALSE(lines.Insert({0, 5}, u"x", Red));
    // The range holds nothing but the line break, yet removing it would join MaxLineLength and 1
    // characters. A refused edit must leave the store as it was, which the two checks below
    // confirm.
    EXPECT_FALSE(lines.Remove({0, TTerminalLines::MaxLineLength}, {1, 0})) << "the join would be too long";
    EXPECT_EQ(lines.Count(), 2);
    EXPECT_EQ(lines.Line(0).Text.size(), TTerminalLines::MaxLineLength);
}

// The store keeps within both limits whatever arrives: lines go from the front
// when there are too many, or when the characters they hold (line breaks not
// counted) pass the budget; a line never grows past the budget either, so the
// newest text is always kept.
TEST(TerminalLines, DropsOldestLinesByLinesOrCharacters)
{
    struct Case {
        const char* Name;
        int MaxLines;
        std::uint64_t MaxCharacters;
        std::vector<const char16_t*> Received; // u"\n" starts a new line
        QStringList Kept;
        std::uint64_t DroppedLines;
    };
    // Reaching a limit drops nothing, passing it does. With 25 letters and a budget of 10, the
    // text is cut into lines of 10, 10 and 5; the last two make 15 together, so both full lines go
    // and uvwxy stays. Where one append drops several lines, a, b, c and defg make 7 against 5, so
    // a and b go.
    const Case cases[] = {
        {"within both limits", 4, 10, {u"abc", u"\n", u"defg"}, {"abc", "defg"}, 0},
        {"by lines", 2, 100, {u"a", u"\n", u"b", u"\n", u"c"}, {"b", "c"}, 1},
        {"by characters", 100, 6, {u"abc", u"\n", u"de", u"\n", u"fg"}, {"de", "fg"}, 1},
        {"exactly at the budget keeps all", 100, 7, {u"abc", u"\n", u"de", u"\n", u"fg"}, {"abc", "de", "fg"}, 0},
        {"one append drops several lines", 100, 5, {u"a", u"\n", u"b", u"\n", u"c", u"\n", u"defg"}, {"c", "defg"}, 2},
        {"empty lines cost no characters", 100, 3, {u"abc", u"\n", u"\n", u"\n"}, {"abc", "", "", ""}, 0},
        {"a line longer than the budget", 100, 10, {u"abcdefghijklmnopqrstuvwxy"}, {"uvwxy"}, 2},
        {"a long line after short ones", 100, 10, {u"12", u"\n", u"abcdefghijkl"}, {"kl"}, 2},
        {"both limits, lines first", 2, 100, {u"abcdefghijkl", u"\n", u"x", u"\n"}, {"x", ""}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTerminalLines lines(c.MaxLines, c.MaxCharacters);
        for (const char16_t* piece : c.Received) {
            if (QStringView(piece) == u"\n")
                lines.AddLine();
            else
                lines.AppendToLastLine(QStringView(piece), White);
            EXPECT_LE(lines.Characters(), c.MaxCharacters);
            EXPECT_LE(lines.Count(), c.MaxLines);
        }
        EXPECT_EQ(Texts(lines), c.Kept);
        EXPECT_EQ(lines.DroppedCount(), c.DroppedLines);
        // Characters leaves out line breaks and Length counts them: with de and fg kept, the first
        // is 4 and the second 5.
        EXPECT_EQ(lines.Characters(), static_cast<std::uint64_t>(c.Kept.join(QString()).size()));
        // Offsets still read the kept lines as one text.
        EXPECT_EQ(lines.Length(), static_cast<std::uint64_t>(c.Kept.join('\n').size()));
    }
}

// The default budget bounds what a server sending no line end can make the
// store hold: at most the budget, in lines at the length limit.
TEST(TerminalLines, DefaultBudgetBoundsTextWithoutLineEnds)
{
    TTerminalLines lines;
    const QString block(TTerminalLines::MaxLineLength / 2 + 3, QLatin1Char('z'));
    const std::uint64_t total = 3 * TTerminalLines::DefaultMaxCharacters;
    for (std::uint64_t sent = 0; sent < total; sent += static_cast<std::uint64_t>(block.size()))
        lines.AppendToLastLine(block, Red);
    EXPECT_LE(lines.Characters(), TTerminalLines::DefaultMaxCharacters);
    // Whole lines go from the front, so what is left may fall short of the budget, but by less
    // than one full line. The extra 1 in the count below allows for a last line that is partly
    // filled.
    EXPECT_GT(lines.Characters(), TTerminalLines::DefaultMaxCharacters - TTerminalLines::MaxLineLength);
    EXPECT_LE(static_cast<std::uint64_t>(lines.Count()),
              TTerminalLines::DefaultMaxCharacters / TTerminalLines::MaxLineLength + 1);
    EXPECT_EQ(lines.Line(0).Text.size(), TTerminalLines::MaxLineLength);
}

// Runs are kept compactly (two inside the line, more on the heap), so every
// character's colour and style must come back exactly as appended: a colour on
// every character, any RGB and any style, through appends, copies and edits.
TEST(TerminalLines, CompactAttributesRoundTripExactly)
{
    std::mt19937 random(21);
    const auto anyAttributes = [&random] {
        const auto byte = [&random] { return static_cast<std::uint8_t>(random() & 0xFF); };
        return TTextAttributes{TColor{byte(), byte(), byte()}, static_cast<TFontStyles>(random() % 8)};
    };
    struct Case {
        const char* Name;
        int Length;
        int RunLength; // characters per change of attributes
    };
    // Length divided by RunLength gives the number of runs: 40 by 20 makes two, and 30 by 10 makes
    // three, the first case past what the line holds itself.
    const Case cases[] = {
        {"one run", 40, 40},
        {"two runs, inside the line", 40, 20},
        {"three runs, on the heap", 30, 10},
        {"a colour on every character", 500, 1},
        {"a colour on every character at the length limit", TTerminalLines::MaxLineLength, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TTerminalLines lines;
        std::vector<TTextAttributes> expected;
        TTextAttributes attributes = anyAttributes();
        for (int i = 0; i < c.Length; i += c.RunLength) {
            TTextAttributes next = anyAttributes();
            // Equal neighbours would merge into one run, and the case would then have fewer runs
            // than its name promises, so it draws again until the attributes differ.
            while (next == attributes)
                next = anyAttributes();
            attributes = next;
            const int n = std::min(c.RunLength, c.Length - i);
            lines.AppendToLastLine(QString(n, QLatin1Char('x')), attributes);
            expected.insert(expected.end(), static_cast<std::size_t>(n), attributes);
        }
        lines.AddLine(); // the line is finished and gives back its slack
        ASSERT_EQ(lines.Count(), 2);
        const auto expectSame = [&expected](const TTextLine& line) {
            ASSERT_EQ(line.Text.size(), static_cast<qsizetype>(expected.size()));
            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_EQ(line.AttributesAt(static_cast<int>(i)), expected[i]) << i;
            ExpectWellFormed(line);
        };
        expectSame(lines.Line(0));
        const TTextLine copy = lines.Line(0);
        expectSame(copy);
        TTextLine assigned;
        assigned = copy;
        expectSame(assigned);

        if (c.Length < TTerminalLines::MaxLineLength) {
            const TTextAttributes typed = anyAttributes();
            ASSERT_TRUE(lines.Insert({0, 1}, u"ab", typed));
            expected.insert(expected.begin() + 1, 2, typed);
            expectSame(lines.Line(0));
        }
        // Splitting at 3 and taking the break out again must give the line back unchanged. If the
        // cut falls inside a run, its halves have to merge on joining, or ExpectWellFormed finds
        // equal neighbours.
        lines.SplitLine({0, 3});
        ASSERT_TRUE(lines.Remove({0, 3}, {1, 0}));
        expectSame(lines.Line(0));
    }
}

// Offsets read the store as one text, lines joined with '\n'. After every
// kind of change they must agree with that text built the slow way, and
// what dropped off the front must be counted exactly.
TEST(TerminalLines, OffsetsFollowEveryChange)
{
    struct Step {
        const char* Name;
        std::function<void(TTerminalLines&)> Change;
        // The text after the change, before the oldest lines go.
        std::function<QString(QString)> Expected;
    };
    // The steps run in order on one store, so a step starts from what the last one left. The text
    // grows to aX, Ybc and de, which fills the limit of three; the new line then drops aX and its
    // break, three characters. Later, bc, a break and d are removed, which is why remove(1, 4)
    // matches.
    const Step steps[] = {
        {"append to empty store", [](TTerminalLines& l) { l.AppendToLastLine(u"abc", Red); },
         [](QString) { return QStringLiteral("abc"); }},
        {"new line and text",
         [](TTerminalLines& l) {
             l.AddLine();
             l.AppendToLastLine(u"de", Green);
         },
         [](QString t) { return t + "\nde"; }},
        {"insert into an earlier line", [](TTerminalLines& l) { l.Insert({0, 1}, u"XY", White); },
         [](QString t) { return t.insert(1, u"XY"); }},
        {"split an earlier line", [](TTerminalLines& l) { l.SplitLine({0, 2}); },
         [](QString t) { return t.insert(2, u'\n'); }},
        {"new line in a full store", [](TTerminalLines& l) { l.AddLine(); }, [](QString t) { return t + "\n"; }},
        {"append after the drop", [](TTerminalLines& l) { l.AppendToLastLine(u"fgh", Red); },
         [](QString t) { return t + "fgh"; }},
        {"remove across lines", [](TTerminalLines& l) { l.Remove({0, 1}, {1, 1}); },
         [](QString t) { return t.remove(1, 4); }},
        {"split the last line", [](TTerminalLines& l) { l.SplitLine({1, 2}); },
         [](QString t) { return t.insert(5, u'\n'); }},
        {"split in a full store drops the first half", [](TTerminalLines& l) { l.SplitLine({0, 1}); },
         [](QString t) { return t.insert(1, u'\n'); }},
        {"remove within a line", [](TTerminalLines& l) { l.Remove({1, 0}, {1, 1}); },
         [](QString t) { return t.remove(2, 1); }},
        {"several new lines at once",
         [](TTerminalLines& l) {
             for (int i = 0; i < 4; ++i) {
                 l.AddLine();
                 l.AppendToLastLine(QString::number(i), White);
             }
         },
         [](QString t) { return t + "\n0\n1\n2\n3"; }},
    };

    TTerminalLines lines(3);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Name);
        const QString before = Texts(lines).join('\n');
        const std::uint64_t droppedBefore = lines.DroppedCharacters();
        step.Change(lines);
        const QString whole = Texts(lines).join('\n');
        const QString expected = step.Expected(before);
        // The counter runs on over the steps, so the difference is what this step dropped. A
        // counter that went backwards would wrap round to a huge unsigned value and fail the check
        // below.
        const std::uint64_t dropped = lines.DroppedCharacters() - droppedBefore;
        ASSERT_LE(dropped, static_cast<std::uint64_t>(expected.size()));
        EXPECT_EQ(whole, expected.mid(static_cast<qsizetype>(dropped)));

        ASSERT_EQ(lines.Length(), static_cast<std::uint64_t>(whole.size()));
        // The end, one past the last character, is a position too, so the loop includes it. The
        // character checks are skipped there, as whole[i] would be out of range.
        for (qsizetype i = 0; i <= whole.size(); ++i) {
            const TTextPosition at = lines.PositionAt(static_cast<std::uint64_t>(i));
            ASSERT_EQ(lines.Offset(at), static_cast<std::uint64_t>(i)) << i;
            if (i == whole.size())
                continue;
            if (whole[i] == u'\n') {
                EXPECT_EQ(at.Column, lines.Line(at.Line).Text.size()) << "a line break stands after its line";
            } else {
                EXPECT_EQ(lines.Line(at.Line).Text[at.Column], whole[i]) << i;
            }
        }
        EXPECT_EQ(lines.PositionAt(whole.size() + 7), lines.PositionAt(whole.size())) << "past the end: the end";
    }

    lines.Clear();
    EXPECT_EQ(lines.Length(), 0u);
    EXPECT_EQ(lines.DroppedCharacters(), 0u);
    EXPECT_EQ(lines.PositionAt(3), (TTextPosition{0, 0}));
}

} // namespace
