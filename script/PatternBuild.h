#pragma once

#include <cstdint>

// How a set of patterns gets its faster matcher (a Hyperscan database) once
// compiled. RE2 answers from the start whichever is chosen, and the answers
// are the same.
enum class TPatternBuild : std::uint8_t {
    pbBackground,  // on a thread of its own, put in force when ready
    pbNow,         // before Compile returns (tests, fuzzing, benchmarks)
    pbOff,         // RE2 alone
};
