/*
 * Generates coloured filler text in lines of exactly 64 bytes. Start turns a size in KiB into a
 * count of lines, and each NextBlock call makes up to 256 of them until none are left.
 */
#include "demo-server/Flood.h"

#include <algorithm>
#include <string_view>

namespace demoserver {

namespace {

constexpr std::string_view kProse =
    "Rain drums on the slate roofs of Vorn while the lamplighter hurries "
    "from post to post. Down at the harbour the boats knock together, a "
    "gull cries over the lighthouse, and in the market the last stall is "
    "packed away for the night. ";

constexpr std::size_t kEscapeBytes = 5;  // ESC [ 3 x m
constexpr std::size_t kTextBytes = TFlood::kLineBytes - kEscapeBytes - 2;

static_assert(1024 % TFlood::kLineBytes == 0, "a KiB must hold whole lines");
static_assert(TFlood::kBlockBytes % TFlood::kLineBytes == 0, "a block must hold whole lines");

void AppendLine(std::uint64_t index, std::string& out)
{
    // Colours 31 to 37: black would vanish on the client's black pane.
    out += "\x1b[3";
    out += static_cast<char>('1' + index % 7);
    out += 'm';
    // Each line starts 11 bytes further into the prose than the one before; the loop below wraps
    // round to the beginning when the text runs out.
    std::size_t from = static_cast<std::size_t>((index * 11) % kProse.size());
    std::size_t left = kTextBytes;
    while (left > 0) {
        const std::size_t n = std::min(left, kProse.size() - from);
        out.append(kProse.substr(from, n));
        left -= n;
        from = 0;
    }
    out += "\r\n";
}

}  // namespace

void TFlood::Start(std::uint64_t kib)
{
    kib_ = std::min(kib, kMaxKib);
    // A KiB is 16 lines, so Start(3) leaves 48 lines, which NextBlock hands out as one short block
    // of 3072 bytes.
    linesLeft_ = kib_ * (1024 / kLineBytes);
    next_ = 0;
}

std::string TFlood::NextBlock()
{
    const std::uint64_t lines = std::min<std::uint64_t>(linesLeft_, kBlockBytes / kLineBytes);
    std::string block;
    block.reserve(static_cast<std::size_t>(lines) * kLineBytes);
    for (std::uint64_t i = 0; i < lines; ++i)
        AppendLine(next_++, block);
    linesLeft_ -= lines;
    return block;
}

}  // namespace demoserver
