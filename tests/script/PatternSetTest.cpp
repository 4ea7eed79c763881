// The set of a session's patterns: whatever does the first pass (RE2 alone,
// or a Hyperscan database built before or while matching), the rules that
// match are exactly those whose own RE2 finds its pattern in the text.

#include "script/PatternSet.h"
#include "script/TextKind.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> Patterns = {
    "goblin chieftain 123 snarls",
    "^(\\w+) hits you for (\\d+) damage 123$",
    "^You",
    "snarls$",
    "\\bcat\\b",
    "\\S+\\s\\S+",
    "[^\\s]{5}",
    "^\\s*$",  // matches the empty text: never Hyperscan's
    "x*",      // matches every text
    "",
    "(?i)hello world",
    "(?i:k)elvin",    // Unicode folds K (U+212A) onto k
    "(?i)stra(ss|ß)e",  // non-ASCII and caseless
    "cat|dog|bird",
    "a.b",
    "(?s)a.b",
    "(?m)^b",
    "^.{3}$",
    // Unicode tables: Hyperscan's are older than RE2's.
    "\\pL+ \\pN",
    "\\p{Greek}",
    "x\\pL",
    "\\p{Lu}",
    "(?i)\xe1\x83\x90",  // Georgian AN: its capital came in Unicode 11
    "\\PL{4}",
    "é+",
    "\\x{1F600}",
    "[[:alpha:]]+[[:digit:]]",
    "(a+)+$",
    "(.*)*x",
    "\\Aabc\\z",
    "\\C\\C",    // any two bytes: Hyperscan refuses it in UTF-8
    "(?U)a+b",   // ungreedy flag: Hyperscan refuses it
    "tab\\vhere",
    "\\d{3}-\\d{4}",
    "(?P<n>\\d+) gold",
    "\\Qa.b\\E",
};

std::vector<std::string> Texts()
{
    std::vector<std::string> texts = {
        "",
        "goblin chieftain 123 snarls",
        "Bob hits you for 12 damage 123",
        "Bob hits you for 12 damage 1234",
        "You see a cat.",
        "concatenate",
        "hello WORLD!",
        "HELLO world",
        "\xE2\x84\xAA" "elvin",  // KELVIN SIGN
        "STRASSE", "Straße", "STRAẞE",
        "x\xea\xad\xb0", "\xe1\xb2\x90", "\xf0\x9e\x8a\x90 1",  // letters of Unicode 8, 11, 14
        "a€b", "a\nb", "日本語", "αβγ 5", "😀 smile",
        "tab\vhere",
        "   ",
        "abc", "aaab", "555-1234 and 12 gold", "a.b",
        "bad \xff\xfe byte x",
        "cut short \xe2\x82",
        "surrogate \xed\xa0\x80 x",
        "overlong \xc0\xaf",
        "beyond \xf4\x90\x80\x80",
        std::string(65536, 'a'),
    };
    std::string mixed;
    while (mixed.size() < 65536)
        mixed += "The goblin chieftain 123 snarls at ħ€llo wörld. ";
    texts.push_back(mixed + "x");
    return texts;
}

// The rules a set must name: each pattern's own RE2, one by one.
std::vector<int> Expected(std::string_view text, const std::vector<std::string>& patterns)
{
    std::vector<int> ids;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        RE2 regex(patterns[i], TPatternSet::Options());
        if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex))
            ids.push_back(static_cast<int>(i) + 100);
    }
    return ids;
}

void AddAll(TPatternSet& set, const std::vector<std::string>& patterns)
{
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        std::string refused;
        ASSERT_TRUE(set.Add(static_cast<int>(i) + 100, patterns[i], refused)) << patterns[i] << ": " << refused;
    }
}

std::string Shown(const std::string& text)
{
    return text.size() > 60 ? text.substr(0, 60) + "... (" + std::to_string(text.size()) + " bytes)" : text;
}

// Holds every background build of a set until Open, and tells when the
// last build's thread (and the set) no longer hold it.
// A build at the lowest priority on a machine busy with other work (a
// compile beside the tests) gets a small share of a processor: waited for
// generously, below ctest's own time-out.
constexpr auto BuildDeadline = 240s;

class TBuildGate {
public:
    std::function<void()> Gate()
    {
        return [opened = opened_, held = held_] { opened.wait(); };
    }
    void Open() { open_.set_value(); }
    // Drops the gate's own reference, then waits for every other to go.
    bool AllReleased()
    {
        auto ended = held_->Ended.get_future();
        held_.reset();
        return ended.wait_for(BuildDeadline) == std::future_status::ready;
    }

private:
    struct THeld {
        std::promise<void> Ended;
        ~THeld() { Ended.set_value(); }
    };
    std::promise<void> open_;
    std::shared_future<void> opened_ = open_.get_future().share();
    std::shared_ptr<THeld> held_ = std::make_shared<THeld>();
};

}  // namespace

TEST(PatternSet, EveryWayOfMatchingGivesExactlyWhatEachRuleOwnRegexFinds)
{
    const std::vector<std::string> texts = Texts();
    for (TPatternBuild build : {TPatternBuild::pbOff, TPatternBuild::pbNow}) {
        TPatternSet set(build);
        AddAll(set, Patterns);
        set.Compile();
        EXPECT_EQ(set.Accelerated(), build == TPatternBuild::pbNow && TPatternDatabase::Available());
        std::vector<int> ids;
        for (const std::string& text : texts) {
            set.Match(text, ids);
            EXPECT_EQ(ids, Expected(text, Patterns)) << "text " << Shown(text) << " build " << int(build);
        }
    }
}

TEST(PatternSet, EachPatternAloneMatchesAsItsOwnRegex)
{
    // Alone, a pattern is the whole database: a wrong reading of it cannot
    // hide behind another pattern's hit.
    const std::vector<std::string> texts = Texts();
    for (const std::string& pattern : Patterns) {
        TPatternSet set(TPatternBuild::pbNow);
        AddAll(set, {pattern});
        std::vector<int> ids;
        for (const std::string& text : texts) {
            set.Match(text, ids);
            EXPECT_EQ(ids, Expected(text, {pattern})) << "pattern " << pattern << " text " << Shown(text);
        }
    }
}

TEST(PatternSet, ASetTooLargeForRe2TogetherMatchesEachRuleByItsOwnRegex)
{
    // Each of these is a small program, but hundreds of them together pass
    // RE2's limit on one: the set does not compile, and every line is
    // matched rule by rule.
    std::vector<std::string> patterns;
    for (int i = 0; i < 600; ++i)
        patterns.push_back("[a-z]{0,1000}=" + std::to_string(i) + "\\b");
    TPatternSet set(TPatternBuild::pbOff);
    AddAll(set, patterns);
    set.Remove(100 + 12);
    std::vector<int> ids;
    const struct {
        std::string text;
        std::vector<int> ids;
    } cases[] = {
        {"abc=7 and x=599", {100 + 7, 100 + 599}},
        {"=12 is removed, =123 is not", {100 + 123}},
        {"=600 is none of them, nor is = 5", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        set.Match(c.text, ids);
        EXPECT_EQ(ids, c.ids) << c.text;
    }
}

TEST(PatternSet, TextKinds)
{
    const struct {
        std::string text;
        TTextKind kind;
    } cases[] = {
        {"", TTextKind::tkUnscannable},
        {"short", TTextKind::tkAscii},
        {"sixteen or more ASCII bytes", TTextKind::tkAscii},
        {"naïve", TTextKind::tkUnicode},
        {"eight b\xc3\xa9 then more \xf0\x9f\x98\x80", TTextKind::tkUnicode},
        {"\xef\xbf\xbd", TTextKind::tkUnicode},  // U+FFFD, what a lone surrogate becomes
        {"\xf4\x8f\xbf\xbf", TTextKind::tkUnicode},  // U+10FFFF
        {"vertical\vtab", TTextKind::tkUnscannable},                 // within the eight-byte runs
        {"after é a vertical\vtab", TTextKind::tkUnscannable},     // after a character
        {"lone \x80 continuation", TTextKind::tkUnscannable},
        {"ends cut short \xc3", TTextKind::tkUnscannable},
        {"ends cut \xe2\x82", TTextKind::tkUnscannable},
        {"overlong \xc0\xaf", TTextKind::tkUnscannable},
        {"overlong \xe0\x80\xaf", TTextKind::tkUnscannable},
        {"overlong \xf0\x80\x80\xaf", TTextKind::tkUnscannable},
        {"surrogate \xed\xa0\x80", TTextKind::tkUnscannable},
        {"beyond \xf4\x90\x80\x80", TTextKind::tkUnscannable},
        {"no such lead \xf5\x80\x80\x80", TTextKind::tkUnscannable},
        {"\xff", TTextKind::tkUnscannable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KindOfText(c.text), c.kind) << c.text;
}

class PatternSetBuild : public ::testing::Test {
protected:
    void TearDown() override
    {
        // No build thread outlives the test.
        set.reset();
        EXPECT_TRUE(gate.AllReleased());
    }
    std::vector<int> MatchOf(const std::string& text)
    {
        std::vector<int> ids;
        set->Match(text, ids);
        return ids;
    }

    TBuildGate gate;
    std::unique_ptr<TPatternSet> set = std::make_unique<TPatternSet>(TPatternBuild::pbBackground);
};

TEST_F(PatternSetBuild, MatchesTheSameBeforeAndAfterTheDatabaseComesIntoForce)
{
    set->SetBuildGate(gate.Gate());
    AddAll(*set, Patterns);
    set->Compile();
    const std::vector<std::string> texts = Texts();
    for (const std::string& text : texts)
        EXPECT_EQ(MatchOf(text), Expected(text, Patterns)) << Shown(text);
    EXPECT_FALSE(set->Accelerated());
    EXPECT_FALSE(set->WaitForDatabase(0ms));

    gate.Open();
    ASSERT_TRUE(set->WaitForDatabase(BuildDeadline));
    EXPECT_EQ(set->Accelerated(), TPatternDatabase::Available());
    for (const std::string& text : texts)
        EXPECT_EQ(MatchOf(text), Expected(text, Patterns)) << Shown(text);
}

TEST_F(PatternSetBuild, RulesRemovedOrAddedWhileTheDatabaseIsBuiltStayRemovedAndMatch)
{
    set->SetBuildGate(gate.Gate());
    AddAll(*set, {"orc", "^The orc", "troll"});
    set->Compile();
    set->Remove(101);
    EXPECT_EQ(MatchOf("The orc and the troll"), (std::vector<int>{100, 102}));
    // A rule added now changes the numbering: the build under way is of no
    // use any more, and another follows it.
    std::string refused;
    ASSERT_TRUE(set->Add(200, "and the", refused)) << refused;
    EXPECT_EQ(MatchOf("The orc and the troll"), (std::vector<int>{100, 102, 200}));

    gate.Open();
    ASSERT_TRUE(set->WaitForDatabase(BuildDeadline));
    EXPECT_EQ(set->Accelerated(), TPatternDatabase::Available());
    EXPECT_EQ(MatchOf("The orc and the troll"), (std::vector<int>{100, 102, 200}));
    set->Remove(100);
    EXPECT_EQ(MatchOf("The orc and the troll"), (std::vector<int>{102, 200}));
}

// The build yields to everything else, yet always gets its turn: the lowest
// ordinary priority, never the idle class, which a busy machine can starve
// for as long as it stays busy.
TEST_F(PatternSetBuild, RunsAtTheLowestOrdinaryPriorityNeverInTheIdleClass)
{
    std::promise<std::pair<int, int>> seen;
    set->SetBuildGate([&seen, held = gate.Gate()] {
        const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
        errno = 0;
        const int nice = ::getpriority(PRIO_PROCESS, thread);
        seen.set_value({::sched_getscheduler(static_cast<pid_t>(thread)), errno == 0 ? nice : -100});
        held();
    });
    AddAll(*set, Patterns);
    set->Compile();
    auto policy = seen.get_future();
    ASSERT_EQ(policy.wait_for(BuildDeadline), std::future_status::ready);
    EXPECT_EQ(policy.get(), std::make_pair(int{SCHED_BATCH}, TPatternSet::LowestPriority));
    gate.Open();
    EXPECT_TRUE(set->WaitForDatabase(BuildDeadline));
}

TEST_F(PatternSetBuild, ASetDestroyedWhileItsDatabaseIsBuiltDoesNotWaitForTheBuild)
{
    set->SetBuildGate(gate.Gate());
    AddAll(*set, Patterns);
    set->Compile();
    // The build is held at the gate: had the set waited for it, this would
    // never return.
    set.reset();
    gate.Open();
}
