#pragma once

#include "script/PatternBuild.h"
#include "script/PatternDatabase.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The patterns of one kind of rule (lines, prompts or commands), matched
// together: one RE2::Set pass over a text names every pattern that matches,
// in time linear in the text whatever the patterns. Patterns are checked as
// they are added, so a refused one is refused where the script defines it.
//
// Once compiled, a Hyperscan database of the same patterns is built (see
// TPatternBuild) and, when ready, takes over the first pass; RE2 confirms
// what it finds, so the answers never change. Changing the patterns drops
// the database and builds another; a set destroyed while its database is
// being built does not wait for the build, which ends on its own.
class TPatternSet {
public:
    explicit TPatternSet(TPatternBuild build = TPatternBuild::pbBackground);
    ~TPatternSet();
    TPatternSet(const TPatternSet&) = delete;
    TPatternSet& operator=(const TPatternSet&) = delete;

    // Adds the pattern of rule `id`; what is returned is the one RE2 that the
    // set, its database and the rule's captures all match it with. Null, with
    // the reason in `refused`, when it is refused.
    TPatternRef Add(int id, const std::string& pattern, std::string& refused);
    // Forgets rule `id`: it matches nothing from now on.
    void Remove(int id);
    // Builds the matcher now (it is built at the first Match otherwise).
    void Compile();
    // The ids of the rules whose pattern occurs in text, in the order added.
    void Match(std::string_view text, std::vector<int>& ids);

    bool Empty() const { return entries_.empty(); }
    static RE2::Options Options();

    // Waits up to limit for the database of the set as it stands to be
    // built, and puts it in force; true when no build is left to wait for.
    bool WaitForDatabase(std::chrono::milliseconds limit);
    // Whether the database does the first pass now.
    bool Accelerated() const { return database_ != nullptr; }
    // The nice value background builds run at: the lowest ordinary priority.
    static constexpr int LowestPriority = 19;
    // Called on the build's thread before each background build, once its
    // priority is lowered: lets a test hold a build while the set changes or
    // goes away.
    void SetBuildGate(std::function<void()> gate) { gate_ = std::move(gate); }

private:
    // Where the database stands, for the set as it is now.
    enum class TFast : std::uint8_t {
        fsNone,      // none: RE2 alone
        fsQueued,    // wanted, once an older build still running has ended
        fsBuilding,  // running_ builds it
        fsInForce,   // database_ does the first pass
    };
    struct TBuild;  // shared by the set and the build's thread

    // Where the RE2::Set stands.
    enum class TSetState : std::uint8_t {
        ssOpen,      // taking patterns; compiled at the first Match
        ssCompiled,  // set_ names the matches
        ssTooLarge,  // RE2 could not compile them together: one by one
    };

    static constexpr int RemovedId = -1;
    struct TEntry {
        int Id;  // RemovedId once removed: kept until the set is rebuilt, so
                 // that the compiled set's numbering still holds
        TPatternRef Pattern;
    };
    void Restart();
    std::vector<TPatternRef> Patterns() const;
    // Each rule's own RE2 in turn, into hits_: where the set cannot answer.
    void MatchOneByOne(std::string_view text);
    // The ids of the rules at the positions in hits_, skipping removed ones.
    void Collect(std::vector<int>& ids) const;
    void StartBuild();
    void StartThread();
    // Moves the database on: starts a queued build, takes a finished one.
    void Poll();

    std::vector<TEntry> entries_;  // in the set's order
    std::unique_ptr<RE2::Set> set_;
    TSetState state_ = TSetState::ssOpen;
    std::vector<int> hits_;

    TPatternBuild build_;
    TFast fast_ = TFast::fsNone;
    std::shared_ptr<TBuild> running_;  // the one build under way, maybe for an older set
    std::unique_ptr<TPatternDatabase> database_;
    std::function<void()> gate_;
};

// A rule's pattern as its set holds it: the set says whether, this says
// where and what the captures are.
class TRulePattern {
public:
    explicit TRulePattern(TPatternRef pattern) : pattern_(std::move(pattern)) {}
    // The whole match and the groups of the first match at or after `from`;
    // false when there is none. Unmatched groups are empty.
    bool Find(std::string_view text, std::size_t from, std::vector<std::string_view>& groups) const;
    // Named groups: name and group number.
    const std::map<std::string, int>& Names() const { return pattern_->Regex().NamedCapturingGroups(); }

private:
    TPatternRef pattern_;
};
