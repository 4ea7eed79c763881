#include "script/PatternDatabase.h"

#include <hs/hs.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Where a pattern's meaning rests on tables each library has its own
// version of (case folding, Unicode classes), and whether it holds text
// beyond ASCII that such a table could fold onto ASCII.
struct TPatternTraits {
    bool TableDependent = false;
    bool NonAscii = false;
};

TPatternTraits TraitsOf(const std::string& pattern)
{
    TPatternTraits traits;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            traits.NonAscii = true;
        if (c == '\\' && i + 1 < pattern.size() && (pattern[i + 1] == 'p' || pattern[i + 1] == 'P'))
            traits.TableDependent = true;
        if (c == '(' && i + 1 < pattern.size() && pattern[i + 1] == '?') {
            // A flag group, (?flags) or (?flags:...): caseless when it turns i on.
            for (std::size_t f = i + 2; f < pattern.size() && std::strchr("imsU-", pattern[f]); ++f) {
                if (pattern[f] == 'i')
                    traits.TableDependent = true;
            }
        }
    }
    return traits;
}

// Hyperscan's own reading: prefilter mode may only ever add candidates (it
// also takes constructs it would otherwise refuse), one report per pattern,
// and a dot that takes line breaks too (more than RE2's, never less).
constexpr int MaxCompiles = 4;

constexpr unsigned int ScanFlags = HS_FLAG_PREFILTER | HS_FLAG_SINGLEMATCH | HS_FLAG_UTF8 | HS_FLAG_DOTALL;

bool Accepted(const std::string& pattern)
{
    hs_expr_info_t* info = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_expression_info(pattern.c_str(), ScanFlags, &info, &error) == HS_SUCCESS) {
        // A pattern that can match nothing at all would be reported at
        // every text or never; RE2 says which.
        const bool empty = info->min_width == 0;
        std::free(info);
        return !empty;
    }
    hs_free_compile_error(error);
    return false;
}

// Which patterns go where: Hyperscan, with RE2 beside it on non-ASCII
// text (Unicode), or RE2 alone (Always). Positions ascend in each.
struct TRoutes {
    std::vector<const char*> Expressions;
    std::vector<unsigned int> Ids;
    std::vector<int> Unicode;
    std::vector<int> Always;
};

TRoutes RoutesOf(const std::vector<TPatternRef>& patterns)
{
    TRoutes routes;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const int index = static_cast<int>(i);
        const std::string& pattern = patterns[i]->Text();
        const TPatternTraits traits = TraitsOf(pattern);
        if ((traits.TableDependent && traits.NonAscii) || !Accepted(pattern)) {
            routes.Always.push_back(index);
            continue;
        }
        if (traits.TableDependent)
            routes.Unicode.push_back(index);
        routes.Expressions.push_back(pattern.c_str());
        routes.Ids.push_back(static_cast<unsigned int>(i));
    }
    return routes;
}

// A pattern refused only by the whole compile goes to RE2, and the rest
// compile again; a few times at most, as each compile of thousands of
// patterns takes seconds. False when there is no database to be had.
bool CompileScanned(TRoutes& routes, hs_database_t*& database)
{
    for (int attempt = 0; !routes.Expressions.empty(); ++attempt) {
        if (attempt == MaxCompiles)
            return false;
        const std::vector<unsigned int> flags(routes.Expressions.size(), ScanFlags);
        hs_compile_error_t* error = nullptr;
        if (hs_compile_multi(routes.Expressions.data(), flags.data(), routes.Ids.data(),
                             static_cast<unsigned int>(routes.Expressions.size()), HS_MODE_BLOCK, nullptr, &database,
                             &error) == HS_SUCCESS)
            return true;
        const int refused = error->expression;
        hs_free_compile_error(error);
        if (refused < 0)
            return false;
        const int index = static_cast<int>(routes.Ids[static_cast<std::size_t>(refused)]);
        routes.Always.insert(std::upper_bound(routes.Always.begin(), routes.Always.end(), index), index);
        routes.Unicode.erase(std::remove(routes.Unicode.begin(), routes.Unicode.end(), index), routes.Unicode.end());
        routes.Expressions.erase(routes.Expressions.begin() + refused);
        routes.Ids.erase(routes.Ids.begin() + refused);
    }
    return true;
}

bool MakeSet(const std::vector<TPatternRef>& patterns, const RE2::Options& options,
             const std::vector<int>& positions, std::unique_ptr<RE2::Set>& set, std::vector<int>& at)
{
    if (positions.empty())
        return true;
    set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
    std::string ignored;
    for (int index : positions) {
        if (set->Add(patterns[static_cast<std::size_t>(index)]->Text(), &ignored) < 0)
            return false;
    }
    at = positions;
    return set->Compile();
}

}  // namespace

TPatternDatabase::TPatternDatabase(std::vector<TPatternRef> patterns) : patterns_(std::move(patterns)) {}

TPatternDatabase::~TPatternDatabase()
{
    hs_free_scratch(scratch_);
    hs_free_database(database_);
}

bool TPatternDatabase::Available()
{
    return hs_valid_platform() == HS_SUCCESS;
}

std::unique_ptr<TPatternDatabase> TPatternDatabase::Build(const std::vector<TPatternRef>& patterns,
                                                          const RE2::Options& options)
{
    if (patterns.empty() || !Available())
        return nullptr;
    std::unique_ptr<TPatternDatabase> built(new TPatternDatabase(patterns));
    TRoutes routes = RoutesOf(patterns);
    if (!CompileScanned(routes, built->database_))
        return nullptr;
    if (built->database_ && hs_alloc_scratch(built->database_, &built->scratch_) != HS_SUCCESS)
        return nullptr;
    if (!MakeSet(patterns, options, routes.Always, built->always_, built->alwaysAt_) ||
        !MakeSet(patterns, options, routes.Unicode, built->unicode_, built->unicodeAt_))
        return nullptr;
    return built;
}

int TPatternDatabase::OnCandidate(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* self)
{
    static_cast<TPatternDatabase*>(self)->candidates_.push_back(static_cast<int>(id));
    return 0;
}

bool TPatternDatabase::Confirmed(int index, std::string_view text)
{
    const RE2& regex = patterns_[static_cast<std::size_t>(index)]->Regex();
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex);
}

bool TPatternDatabase::MatchSet(RE2::Set* set, const std::vector<int>& positions, std::string_view text,
                                std::vector<int>& indices)
{
    if (!set)
        return true;
    RE2::Set::ErrorInfo info{};
    if (!set->Match(re2::StringPiece(text.data(), text.size()), &setHits_, &info) && info.kind != RE2::Set::kNoError)
        return false;
    for (int hit : setHits_)
        indices.push_back(positions[static_cast<std::size_t>(hit)]);
    return true;
}

bool TPatternDatabase::Match(std::string_view text, std::vector<int>& indices)
{
    indices.clear();
    const TTextKind kind = KindOfText(text);
    if (kind == TTextKind::tkUnscannable)
        return false;
    candidates_.clear();
    if (database_ && hs_scan(database_, text.data(), static_cast<unsigned int>(text.size()), 0, scratch_,
                             &TPatternDatabase::OnCandidate, this) != HS_SUCCESS)
        return false;
    for (int index : candidates_) {
        // On text beyond ASCII RE2 alone decides the table-dependent ones.
        if (kind == TTextKind::tkUnicode && std::binary_search(unicodeAt_.begin(), unicodeAt_.end(), index))
            continue;
        if (Confirmed(index, text))
            indices.push_back(index);
    }
    if (!MatchSet(always_.get(), alwaysAt_, text, indices))
        return false;
    if (kind == TTextKind::tkUnicode && !MatchSet(unicode_.get(), unicodeAt_, text, indices))
        return false;
    std::sort(indices.begin(), indices.end());
    return true;
}
