#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The patterns of one kind of rule (lines, prompts or commands), matched
// together: one RE2::Set pass over a text names every pattern that matches,
// in time linear in the text whatever the patterns. Patterns are checked as
// they are added, so a refused one is refused where the script defines it.
class TPatternSet {
public:
    // Adds the pattern of rule `id`. Returns the reason it is refused, empty
    // when it is taken.
    std::string Add(int id, const std::string& pattern);
    // Forgets rule `id`: it matches nothing from now on.
    void Remove(int id);
    // Builds the matcher now (it is built at the first Match otherwise).
    void Compile();
    // The ids of the rules whose pattern occurs in text, in the order added.
    void Match(std::string_view text, std::vector<int>& ids);

    bool Empty() const { return entries_.empty(); }
    static RE2::Options Options();

private:
    static constexpr int RemovedId = -1;
    struct TEntry {
        int Id;  // RemovedId once removed: kept until the set is rebuilt, so
                 // that the compiled set's numbering still holds
        std::string Pattern;
    };
    void Restart();

    std::vector<TEntry> entries_;  // in the set's order
    std::unique_ptr<RE2::Set> set_;
    bool compiled_ = false;
    std::vector<int> hits_;
};

// A rule's own compiled pattern, made the first time its rule matches: the
// set says whether, this says where and what the captures are.
class TRulePattern {
public:
    explicit TRulePattern(std::string pattern) : pattern_(std::move(pattern)) {}
    // The whole match and the groups of the first match at or after `from`;
    // false when there is none. Unmatched groups are empty.
    bool Find(std::string_view text, std::size_t from, std::vector<std::string_view>& groups);
    // Named groups: name and group number.
    const std::map<std::string, int>& Names();

private:
    RE2& Regex();
    std::string pattern_;
    std::unique_ptr<RE2> regex_;
};
