#include "script/PatternSet.h"

#include <algorithm>

RE2::Options TPatternSet::Options()
{
    RE2::Options options;
    options.set_log_errors(false);
    // Room for the lazily built automaton of thousands of patterns; past it
    // the set reports running out and the rules are matched one by one.
    options.set_max_mem(std::int64_t{64} << 20);
    return options;
}

namespace {

bool HasBackreference(const std::string& pattern)
{
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
        if (pattern[i] != '\\')
            continue;
        if (pattern[i + 1] >= '1' && pattern[i + 1] <= '9')
            return true;
        ++i;
    }
    return false;
}

}  // namespace

void TPatternSet::Restart()
{
    set_ = std::make_unique<RE2::Set>(Options(), RE2::UNANCHORED);
    compiled_ = false;
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [](const TEntry& entry) { return entry.Id == RemovedId; }),
                   entries_.end());
    std::string ignored;
    for (const TEntry& entry : entries_)
        set_->Add(entry.Pattern, &ignored);
}

std::string TPatternSet::Add(int id, const std::string& pattern)
{
    if (HasBackreference(pattern))
        return "backreferences (\\1 ...) are not allowed: patterns must match in linear time";
    if (!set_ || compiled_)
        Restart();
    std::string error;
    if (set_->Add(pattern, &error) < 0) {
        // The set stays usable: a refused pattern is not part of it.
        return error;
    }
    entries_.push_back({id, pattern});
    return {};
}

void TPatternSet::Remove(int id)
{
    for (TEntry& entry : entries_) {
        if (entry.Id == id)
            entry.Id = RemovedId;
    }
}

void TPatternSet::Compile()
{
    if (compiled_ || entries_.empty())
        return;
    if (!set_)
        Restart();
    set_->Compile();
    compiled_ = true;
}

void TPatternSet::Match(std::string_view text, std::vector<int>& ids)
{
    ids.clear();
    if (entries_.empty())
        return;
    Compile();
    hits_.clear();
    RE2::Set::ErrorInfo info{};
    const re2::StringPiece piece(text.data(), text.size());
    if (!set_->Match(piece, &hits_, &info) && info.kind == RE2::Set::kOutOfMemory) {
        // Still linear per pattern: each rule's own automaton.
        hits_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].Id == RemovedId)
                continue;
            RE2 one(entries_[i].Pattern, Options());
            if (RE2::PartialMatch(piece, one))
                hits_.push_back(static_cast<int>(i));
        }
    }
    std::sort(hits_.begin(), hits_.end());
    for (int index : hits_) {
        const int id = entries_[static_cast<std::size_t>(index)].Id;
        if (id != RemovedId)
            ids.push_back(id);
    }
}

RE2& TRulePattern::Regex()
{
    if (!regex_)
        regex_ = std::make_unique<RE2>(pattern_, TPatternSet::Options());
    return *regex_;
}

bool TRulePattern::Find(std::string_view text, std::size_t from, std::vector<std::string_view>& groups)
{
    RE2& regex = Regex();
    const int count = regex.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(count));
    const re2::StringPiece piece(text.data(), text.size());
    if (!regex.Match(piece, from, text.size(), RE2::UNANCHORED, pieces.data(), count))
        return false;
    groups.clear();
    for (const re2::StringPiece& group : pieces)
        groups.emplace_back(group.data() ? std::string_view(group.data(), group.size()) : std::string_view());
    return true;
}

const std::map<std::string, int>& TRulePattern::Names()
{
    return Regex().NamedCapturingGroups();
}
