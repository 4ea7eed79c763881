// The history's lines and find, on the line store alone (no window).
#include "terminal/HistoryLines.h"
#include "terminal/TextFind.h"

#include <gtest/gtest.h>

#include <QString>

#include <vector>

#include "tests/support/QtPrinters.h"

namespace {

const TTextAttributes White{clWhite, 0};

void AddLines(TTerminalLines& lines, int from, int to, const char* prefix = "line ")
{
    for (int i = from; i < to; ++i) {
        if (lines.Count() > 0)
            lines.AddLine();
        lines.AppendToLastLine(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i), White);
    }
}

QString TopText(const TTerminalLines& lines, const THistoryLines& history)
{
    return lines.Line(history.TopIndex(lines)).Text;
}

// A store of 10 lines holding "line 0".."line 9"; the live part starts at
// line 7 and the history shows 3 rows.
TEST(HistoryLines, KeepShowingTheSameLinesWhileOldOnesDrop)
{
    struct Case {
        const char* name;
        int top;          // where the player put the top
        int added;        // lines that arrive afterwards (the oldest go)
        const char* shownTop;
        bool atEnd;
    };
    const Case cases[] = {
        {"nothing dropped", 2, 0, "line 2", false},
        {"dropped below the top: same line, no jump", 2, 2, "line 2", false},
        {"the top line itself dropped: the oldest kept", 2, 3, "line 3", false},
        {"far more than the store dropped", 2, 40, "line 40", true},
        {"at the end, nothing new in the history", 4, 1, "line 4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTerminalLines lines(10);
        AddLines(lines, 0, 10);
        THistoryLines history;
        history.SetEnd(lines, 7);
        history.ScrollTo(lines, c.top, 3);
        AddLines(lines, 10, 10 + c.added);
        EXPECT_EQ(TopText(lines, history), QString::fromLatin1(c.shownTop));
        EXPECT_EQ(history.IsAtEnd(lines, 3), c.atEnd);
        // The end stays above the same line too: the live part's first line
        // of the moment it was set.
        const int end = history.EndIndex(lines);
        if (c.added <= 7) {
            EXPECT_EQ(lines.Line(end).Text, QStringLiteral("line 7"));
        }
    }
}

TEST(HistoryLines, ScrollingStopsAtTheTopAndWhereTheLivePartBegins)
{
    TTerminalLines lines(100);
    AddLines(lines, 0, 50);
    THistoryLines history;
    history.SetEnd(lines, 40);
    const struct {
        int to;
        int expected;
    } cases[] = {{-5, 0}, {0, 0}, {12, 12}, {30, 30}, {31, 30}, {500, 30}};
    for (const auto& c : cases) {
        history.ScrollTo(lines, c.to, 10);
        EXPECT_EQ(history.TopIndex(lines), c.expected) << c.to;
    }
    EXPECT_TRUE(history.IsAtEnd(lines, 10));
    // The live part moves on: the history's end is where the live part
    // starts now, and the history itself stays where it was.
    history.SetEnd(lines, 45);
    EXPECT_EQ(history.TopIndex(lines), 30);
    EXPECT_FALSE(history.IsAtEnd(lines, 10));
    history.ScrollBy(lines, 100, 10);
    EXPECT_EQ(history.TopIndex(lines), 35);
}

struct Step {
    enum { Older, Newer } direction;
    TTextFind::TResult result;
    int line; // of the current match afterwards, -1 for none
    int column;
};

void RunSteps(TTextFind& find, const TTerminalLines& lines, const std::vector<Step>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        const TTextFind::TResult r = s.direction == Step::Older ? find.Older(lines) : find.Newer(lines);
        EXPECT_EQ(static_cast<int>(r), static_cast<int>(s.result));
        if (s.line < 0) {
            EXPECT_FALSE(find.HasMatch(lines));
        } else {
            ASSERT_TRUE(find.HasMatch(lines));
            EXPECT_EQ(find.MatchStart(lines), (TTextPosition{s.line, s.column}));
        }
    }
}

TEST(TextFind, StepsFromTheNewestBackAndStopsAtEitherEndWithoutWrapping)
{
    TTerminalLines lines;
    lines.AppendToLastLine(u"An orc is here. The orc growls.", White); // 0
    lines.AddLine();
    lines.AppendToLastLine(u"nothing", White); // 1
    lines.AddLine();
    lines.AppendToLastLine(u"ORCS everywhere", White); // 2
    lines.AddLine();
    lines.AppendToLastLine(u"you see an Orc", White); // 3
    using R = TTextFind::TResult;
    struct Case {
        const char* text;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"orc", // no capital: any case
         {{Step::Older, R::frFound, 3, 11},
          {Step::Older, R::frFound, 2, 0},
          {Step::Older, R::frFound, 0, 20},
          {Step::Older, R::frFound, 0, 3},
          {Step::Older, R::frOldestReached, 0, 3},
          {Step::Newer, R::frFound, 0, 20},
          {Step::Newer, R::frFound, 2, 0},
          {Step::Newer, R::frFound, 3, 11},
          {Step::Newer, R::frNewestReached, 3, 11}}},
        {"Orc", // a capital: this case only
         {{Step::Older, R::frFound, 3, 11}, {Step::Older, R::frOldestReached, 3, 11}}},
        {"ORC", {{Step::Newer, R::frFound, 2, 0}, {Step::Newer, R::frNewestReached, 2, 0}}},
        {"dragon", {{Step::Older, R::frNotFound, -1, 0}, {Step::Newer, R::frNotFound, -1, 0}}},
        {"", {{Step::Older, R::frNotFound, -1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TTextFind find;
        find.SetText(QString::fromLatin1(c.text));
        RunSteps(find, lines, c.steps);
    }
}

TEST(TextFind, AMatchDroppedWithItsLineIsNoLongerOffered)
{
    TTerminalLines lines(5);
    AddLines(lines, 0, 5, "room "); // room 0..room 4
    TTextFind find;
    find.SetText(QStringLiteral("room 1"));
    ASSERT_EQ(find.Older(lines), TTextFind::TResult::frFound);
    EXPECT_EQ(find.MatchStart(lines), (TTextPosition{1, 0}));
    AddLines(lines, 5, 6, "room "); // room 0 goes: the match moves to index 0
    ASSERT_TRUE(find.HasMatch(lines));
    EXPECT_EQ(find.MatchStart(lines), (TTextPosition{0, 0})) << "the same line, at its new index";
    AddLines(lines, 6, 7, "room "); // room 1 goes too
    EXPECT_FALSE(find.HasMatch(lines));
    EXPECT_EQ(find.Older(lines), TTextFind::TResult::frOldestReached);
    EXPECT_FALSE(find.HasMatch(lines));

    // Newer from a dropped match goes on from the oldest line kept.
    TTerminalLines more(3);
    AddLines(more, 0, 3, "x");
    find.SetText(QStringLiteral("x"));
    RunSteps(find, more, {{Step::Older, TTextFind::TResult::frFound, 2, 0}, {Step::Older, TTextFind::TResult::frFound, 1, 0},
                          {Step::Older, TTextFind::TResult::frFound, 0, 0}});
    AddLines(more, 3, 5, "y"); // x0 and x1 go; x2 is the oldest line kept
    RunSteps(find, more, {{Step::Newer, TTextFind::TResult::frFound, 0, 0},
                          {Step::Newer, TTextFind::TResult::frNewestReached, 0, 0}});
    AddLines(more, 5, 8, "y"); // every x gone
    RunSteps(find, more, {{Step::Newer, TTextFind::TResult::frNotFound, -1, 0}});
}

} // namespace
