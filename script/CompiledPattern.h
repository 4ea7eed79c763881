#pragma once

#include <re2/re2.h>

#include <memory>
#include <mutex>
#include <string>

// A rule's pattern and its one RE2, shared by everything that matches it:
// the set's one-by-one pass, the confirmation of the database's candidates
// and the rule's captures. Shared, not borrowed, because a database is built
// on a thread that may outlive the set.
//
// The RE2 is made when first needed, not when the rule is added: most rules
// of a large script never match, and compiling each at load would triple the
// time until a script of thousands of rules is in force.
class TCompiledPattern {
public:
    TCompiledPattern(std::string pattern, const RE2::Options& options)
        : text_(std::move(pattern)), options_(options) {}
    TCompiledPattern(const TCompiledPattern&) = delete;
    TCompiledPattern& operator=(const TCompiledPattern&) = delete;

    const std::string& Text() const { return text_; }
    // From any thread: RE2 matches from many at once, and the first caller
    // alone compiles it.
    const RE2& Regex() const;

private:
    const std::string text_;
    const RE2::Options options_;
    mutable std::once_flag made_;
    mutable std::unique_ptr<const RE2> regex_;
};

using TPatternRef = std::shared_ptr<const TCompiledPattern>;
