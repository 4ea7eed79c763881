#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace demoserver {

// A stream of coloured room text of an exact size, made a block at a time as
// the connection takes it, so that a flood of a gigabyte costs one block of
// memory. Every line is kLineBytes long, CR LF included, and carries its own
// colour, so a cut between blocks never falls inside an escape sequence.
class TFlood {
public:
    static constexpr std::size_t kLineBytes = 64;
    static constexpr std::size_t kBlockBytes = 16 * 1024;
    static constexpr std::uint64_t kMaxKib = 1048576;

    void Start(std::uint64_t kib);
    void Stop() { linesLeft_ = 0; }
    bool Running() const { return linesLeft_ > 0; }
    std::uint64_t Kib() const { return kib_; }

    // The next block of at most kBlockBytes; empty once the flood has ended.
    std::string NextBlock();

private:
    std::uint64_t kib_ = 0;
    std::uint64_t linesLeft_ = 0;
    std::uint64_t next_ = 0;
};

}  // namespace demoserver
