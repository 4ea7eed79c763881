// A build without Hyperscan: there is never a database, and every set is
// matched by RE2 alone.
#include "script/PatternDatabase.h"

bool TPatternDatabase::Available()
{
    return false;
}

std::unique_ptr<TPatternDatabase> TPatternDatabase::Build(const std::vector<TPatternRef>&, const RE2::Options&)
{
    return nullptr;
}

TPatternDatabase::~TPatternDatabase() = default;

bool TPatternDatabase::Match(std::string_view, std::vector<int>&)
{
    return false;
}
