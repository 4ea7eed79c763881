#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include "script/CompiledPattern.h"
#include "script/TextKind.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct hs_database;
struct hs_scratch;

// A faster first pass over a set's patterns, built off the matching thread:
// a Hyperscan database in prefilter mode names candidates, and each one is
// confirmed by the pattern's own RE2, so its answer is always exactly RE2's.
// Patterns that Hyperscan refuses, or whose meaning rests on Unicode tables
// that may differ between the two, are matched by RE2 sets beside it.
class TPatternDatabase {
public:
    // The database of patterns, numbered by their position; null when
    // Hyperscan is missing, the processor lacks what it needs, or the compile
    // fails: RE2 alone is only slower.
    static std::unique_ptr<TPatternDatabase> Build(const std::vector<TPatternRef>& patterns,
                                                   const RE2::Options& options);
    // Whether this build and this processor can have a database at all.
    static bool Available();
    ~TPatternDatabase();
    TPatternDatabase(const TPatternDatabase&) = delete;
    TPatternDatabase& operator=(const TPatternDatabase&) = delete;

    // The positions of the patterns that occur in text, ascending, into
    // indices. False when this cannot answer for text (see TTextKind): the
    // caller asks RE2 instead. Only one thread at a time may call it.
    bool Match(std::string_view text, std::vector<int>& indices);

private:
    explicit TPatternDatabase(std::vector<TPatternRef> patterns);
    static int OnCandidate(unsigned int id, unsigned long long from, unsigned long long to, unsigned int flags,
                           void* self);
    bool Confirmed(int index, std::string_view text);
    bool MatchSet(RE2::Set* set, const std::vector<int>& positions, std::string_view text,
                  std::vector<int>& indices);

    std::vector<TPatternRef> patterns_;
    hs_database* database_ = nullptr;
    hs_scratch* scratch_ = nullptr;
    // Patterns Hyperscan refused: matched by RE2 on every text.
    std::unique_ptr<RE2::Set> always_;
    std::vector<int> alwaysAt_;
    // Patterns whose case folding or Unicode classes may differ between the
    // two libraries' tables: scanned on ASCII text, where the tables agree,
    // and matched by RE2 on any other.
    std::unique_ptr<RE2::Set> unicode_;
    std::vector<int> unicodeAt_;
    std::vector<int> candidates_;
    std::vector<int> setHits_;
};
