// The soak's own checks: a check that cannot fail proves nothing, so each is
// shown to pass on what the demo server really sends (its own flood
// generator) and to catch each way a flood can reach the pane damaged.

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "demo-server/Flood.h"
#include "demo-server/Texts.h"
#include "bench/soak/FloodPaneCheck.h"
#include "bench/soak/FloodShape.h"
#include "bench/soak/RssSamples.h"
#include "bench/soak/StallWatchdog.h"
#include "terminal/TerminalView.h"

namespace {

// What the demo server sends for `flood kib`, after the prompt that precedes it.
std::string ServerFlood(std::uint64_t kib)
{
    std::string out = TFloodShape::Heading(kib) + "\r\n";
    demoserver::TFlood flood;
    flood.Start(kib);
    while (flood.Running())
        out += flood.NextBlock();
    // The text ends in a fresh prompt without a line break, so the heading of a flood fed next
    // lands on that same line, as "> Here comes a flood of ...".
    out += std::string(demoserver::texts::kPlain) + TFloodShape::Closing(kib) + "\r\n> ";
    return out;
}

// A pane, its check, and the text fed to it chunk by chunk with a scan after
// each, as the soak does after each hand-off.
struct TPane {
    explicit TPane(int maxLines = TTerminalLines::DefaultMaxLines)
        : View(nullptr, maxLines), Check(View)
    {
        Check.OnFloodOver = [this](std::uint64_t kib) { Over.push_back(kib); };
        // Leaves an open prompt as the last line, which the first flood's heading then continues.
        Feed("Welcome to Vorn, Soaker.\r\n> ");
    }

    void Feed(const std::string& chunk)
    {
        View.AppendReceived(chunk, false);
        Check.Scan();
    }

    // The cuts are offsets into the whole text in ascending order, not chunk lengths: {10, 25}
    // feeds bytes 0-9, 10-24 and then the rest. The check is told of the flood before its first
    // byte arrives.
    void FeedFlood(std::uint64_t kib, const std::string& text, const std::vector<std::size_t>& cuts = {})
    {
        Check.ExpectFlood(kib);
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            Feed(text.substr(from, cut - from));
            from = cut;
        }
        Feed(text.substr(from));
    }

    std::string Reports() const
    {
        std::string all;
        for (const std::string& report : Check.Reports())
            all += report + "\n";
        return all;
    }

    // Declared before Check, which is built from it and so must be constructed later and destroyed
    // earlier.
    TTerminalView View;
    TFloodPaneCheck Check;
    std::vector<std::uint64_t> Over;
};

TEST(FloodPaneCheck, PassesWhatTheServerSendsCutAtEveryPoint)
{
    const std::string text = ServerFlood(1);
    // Runs from 1 to size - 1, so neither chunk is empty. The cut falls once inside each colour
    // sequence and between each CR and LF, and a new pane keeps one cut's outcome from touching
    // the next.
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        TPane pane;
        pane.FeedFlood(1, text, {cut});
        ASSERT_EQ(pane.Check.Faults(), 0u) << "cut at " << cut << "\n" << pane.Reports();
        ASSERT_EQ(pane.Over, std::vector<std::uint64_t>{1}) << "cut at " << cut;
    }
}

TEST(FloodPaneCheck, PassesFloodAfterFloodInRandomChunksAndCountsEveryLine)
{
    // The fixed seed gives the same cuts on each run, so a failure can be repeated.
    std::mt19937 random(7);
    TPane pane;
    const std::vector<std::uint64_t> sizes{3, 1, 64, 2};
    for (std::uint64_t kib : sizes) {
        const std::string text = ServerFlood(kib);
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0;;) {
            at += std::uniform_int_distribution<std::size_t>(1, 3000)(random);
            if (at >= text.size())
                break;
            cuts.push_back(at);
        }
        // The same pane takes all four floods, so state left over from one would show up as a
        // fault in the next.
        pane.FeedFlood(kib, text, cuts);
    }
    EXPECT_EQ(pane.Check.Faults(), 0u) << pane.Reports();
    EXPECT_EQ(pane.Over, sizes);
    EXPECT_EQ(pane.Check.FloodsCompleted(), sizes.size());
    // 70 KiB of flood lines and one further line per flood: at the 16 lines per KiB seen in the
    // damage reports, 70 * 16 + 4 = 1124.
    EXPECT_EQ(pane.Check.LinesChecked(), (3 + 1 + 64 + 2) * TFloodShape::LinesPerKib + sizes.size());
}

struct TDamage {
    const char* Name;
    std::uint64_t KibAsked;
    std::string (*Apply)(std::string text);
    const char* Report;  // a part of the first report
};

std::size_t FloodLineStart(const std::string& text, int line)
{
    return text.find("\r\n") + 2 + static_cast<std::size_t>(line) * 64;
}

const TDamage Damages[] = {
    {"a letter changed", 1,
     [](std::string t) { t[FloodLineStart(t, 5) + 20] ^= 0x20; return t; }, "flood line 6 of 16: expected"},
    {"a line lost", 1,
     [](std::string t) { return t.erase(FloodLineStart(t, 9), 64); }, "flood line 10 of 16: expected"},
    {"the last line lost", 1,
     [](std::string t) { return t.erase(FloodLineStart(t, 15), 64); }, "flood line 16 of 16: the flood ended early"},
    {"a line twice", 1,
     [](std::string t) { return t.insert(FloodLineStart(t, 3), t.substr(FloodLineStart(t, 3), 64)); },
     "flood line 5 of 16: expected"},
    {"a line broken in two", 1,
     [](std::string t) { return t.insert(FloodLineStart(t, 2) + 30, "\r\n"); }, "flood line 3 of 16: expected"},
    {"two lines run together", 1,
     [](std::string t) { return t.erase(FloodLineStart(t, 4) - 2, 2); }, "flood line 4 of 16: expected"},
    {"a line in the wrong colour", 1,
     [](std::string t) { t[FloodLineStart(t, 0) + 3] = '4'; return t; }, "flood line 1 of 16: not in its one colour"},
    {"a style left over", 1,
     [](std::string t) { return t.insert(FloodLineStart(t, 0), "\x1b[1m"); }, "flood line 1 of 16: not in its one colour"},
    {"a colour changed inside a line", 1,
     [](std::string t) { return t.insert(FloodLineStart(t, 7) + 40, "\x1b[36m"); }, "flood line 8 of 16: not in its one colour"},
    {"the closing line with another size", 2,
     [](std::string t) {
         const std::size_t at = t.find("The flood is over: 2 KiB.");
         // Both sentences are 25 characters long, so nothing but the number changes.
         return t.replace(at, 25, "The flood is over: 3 KiB.");
     },
     "expected \"The flood is over: 2 KiB.\""},
    {"no heading", 1,
     [](std::string t) { return t.erase(0, t.find("\r\n") + 2); }, "expected \"> Here comes a flood of 1 KiB.\""},
};

TEST(FloodPaneCheck, CatchesEveryKindOfDamage)
{
    for (const TDamage& damage : Damages) {
        SCOPED_TRACE(damage.Name);
        TPane pane;
        pane.FeedFlood(damage.KibAsked, damage.Apply(ServerFlood(damage.KibAsked)));
        // Has to stop the test here, because front() below needs at least one report. That first
        // report is the one compared, as one damage can upset later lines too.
        ASSERT_GT(pane.Check.Faults(), 0u);
        EXPECT_NE(pane.Check.Reports().front().find(damage.Report), std::string::npos) << pane.Reports();
    }
}

TEST(FloodPaneCheck, ReportsLinesThatLeftThePaneUnchecked)
{
    TPane pane(100);
    // Goes around FeedFlood, which would scan after its first chunk. Here the first half reaches
    // the view unscanned, and the next scan comes when all of the roughly 1024 lines have passed
    // through a pane that keeps 100.
    pane.Check.ExpectFlood(64);
    const std::string text = ServerFlood(64);
    pane.View.AppendReceived(text.substr(0, text.size() / 2), false);
    pane.Feed(text.substr(text.size() / 2));
    ASSERT_GT(pane.Check.Faults(), 0u);
    EXPECT_NE(pane.Check.Reports().front().find("lines left the pane before they were checked"), std::string::npos)
        << pane.Reports();
}

TEST(FloodShape, ReadsTheSizeOfAClosingLineOnly)
{
    EXPECT_EQ(TFloodShape::ClosingKib("The flood is over: 4096 KiB."), 4096u);
    // The largest size the soak's --flood-kib option accepts, written and read back.
    EXPECT_EQ(TFloodShape::ClosingKib(TFloodShape::Closing(1048576)), 1048576u);
    // Each is a near miss: no digits, a letter after the digits, no full stop, a prompt in front,
    // the heading instead, and an empty line.
    for (const char* other : {"The flood is over:  KiB.", "The flood is over: 12x KiB.", "The flood is over: 12 KiB",
                              "> The flood is over: 12 KiB.", "Here comes a flood of 12 KiB.", ""})
        EXPECT_FALSE(TFloodShape::ClosingKib(other)) << other;
}

TEST(RssSamples, SlopeAndGrowthCountOnlyTheSamplesFromTheGivenTime)
{
    TRssSamples samples;
    // Filling: steep. From 60 s on: 1 MiB a minute up, with noise that
    // cancels out, then one high reading for the peak.
    samples.Add({0, 10000, 0});
    samples.Add({30, 40000, 0});
    // Eleven samples a minute apart, from 60 s to 660 s, 300 KiB below the line at even i and 300
    // above at odd i.
    for (int i = 0; i <= 10; ++i)
        samples.Add({60.0 + 60 * i, 50000 + 1024 * i + (i % 2 ? 300 : -300), 0});
    // The last sample, 59940, still beats the raised one before it, 59516.
    EXPECT_EQ(samples.PeakKib(), 50000 + 10240 - 300);
    ASSERT_TRUE(samples.SlopeKibPerMinute(60));
    // The offsets lie symmetrically around the middle sample, so they add nothing to the slope.
    EXPECT_NEAR(*samples.SlopeKibPerMinute(60), 1024, 60);
    // The first and last samples are both 300 low, so the difference is the plain rise: 59940 -
    // 49700 = 10240.
    EXPECT_EQ(samples.GrowthKib(60), 10240 - 300 + 300);
    EXPECT_EQ(samples.CountFrom(60), 11u);
    // Taking in the two filling samples steepens the line to roughly 2490 KiB per minute, which
    // shows that the starting time matters.
    EXPECT_GT(*samples.SlopeKibPerMinute(0), 1024 + 60);

    // The bound is inclusive, so 660 still finds the last sample, but that one alone. From 1000
    // there is none.
    EXPECT_FALSE(samples.SlopeKibPerMinute(660)) << "one sample gives no slope";
    EXPECT_FALSE(samples.GrowthKib(660));
    EXPECT_FALSE(samples.SlopeKibPerMinute(1000));
    EXPECT_GT(TRssSamples::ResidentKib(), 0);
    EXPECT_GE(TRssSamples::PeakResidentKib(), TRssSamples::ResidentKib());
}

TEST(StallWatchdog, CallsOnceNothingHappensForItsLimit)
{
    std::promise<void> stalled;
    // Read before the watchdog takes its own starting time, so the span measured below cannot come
    // out shorter than the limit.
    const auto start = TStallWatchdog::Clock::now();
    // The callback runs on the watchdog's thread, and the promise carries the news across. The
    // promise is declared first so that it outlives the watchdog, whose destructor joins that
    // thread.
    TStallWatchdog watchdog(std::chrono::milliseconds(200), [&] { stalled.set_value(); });
    ASSERT_EQ(stalled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_GE(TStallWatchdog::Clock::now() - start, std::chrono::milliseconds(200));
}

TEST(StallWatchdog, EndsWithoutCallingWhenDestroyedFirst)
{
    bool called = false;
    {
        // The inner block ends the watchdog long before its hour is up. Its destructor wakes and
        // joins the thread, so reading the flag afterwards cannot race with the callback; a lost
        // wake-up would leave the test hanging.
        TStallWatchdog watchdog(std::chrono::hours(1), [&] { called = true; });
        watchdog.Progress();
    }
    EXPECT_FALSE(called);
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // A platform chosen by the caller is kept. The variable has to be set before the application
    // object is built, since Qt picks its platform plugin then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
