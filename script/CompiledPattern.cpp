/*
 * Builds the regex once, while concurrent callers wait.
 */
#include "script/CompiledPattern.h"

const RE2& TCompiledPattern::Regex() const
{
    // If this throws, the next call retries.
    std::call_once(made_, [this] { regex_ = std::make_unique<const RE2>(text_, options_); });
    return *regex_;
}
