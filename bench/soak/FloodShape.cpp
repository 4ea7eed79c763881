/*
 * Computes a flood's lines from their index and the flood's size alone, keeping no state between
 * calls, so each line can be produced on its own. LineText and LineColor give the body, Heading
 * and Closing frame it, and ClosingKib reads back the size Closing wrote.
 */
#include "bench/soak/FloodShape.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace {

constexpr std::string_view Prose =
    "Rain drums on the slate roofs of Vorn while the lamplighter hurries "
    "from post to post. Down at the harbour the boats knock together, a "
    "gull cries over the lighthouse, and in the market the last stall is "
    "packed away for the night. ";

// ESC [ 31 m to ESC [ 37 m in turn: red, green, yellow, blue, purple, aqua, white.
constexpr TColor Colors[] = {clRed, clGreen, clYellow, clBlue, clPurple, clAqua, clWhite};

constexpr std::string_view ClosingStart = "The flood is over: ";
constexpr std::string_view ClosingEnd = " KiB.";

}  // namespace

std::string TFloodShape::LineText(std::uint64_t index)
{
    std::string text;
    text.reserve(TextLength);
    std::size_t from = static_cast<std::size_t>((index * 11) % Prose.size());
    while (text.size() < TextLength) {
        const std::size_t n = std::min(TextLength - text.size(), Prose.size() - from);
        text.append(Prose.substr(from, n));
        from = 0;
    }
    return text;
}

std::size_t TFloodShape::TextPeriod()
{
    return Prose.size();
}

TColor TFloodShape::LineColor(std::uint64_t index)
{
    // Index 9 gives 9 % 7 = 2, clYellow.
    return Colors[index % std::size(Colors)];
}

std::string TFloodShape::Heading(std::uint64_t kib)
{
    return "Here comes a flood of " + std::to_string(kib) + " KiB.";
}

std::string TFloodShape::Closing(std::uint64_t kib)
{
    return std::string(ClosingStart) + std::to_string(kib) + std::string(ClosingEnd);
}

std::optional<std::uint64_t> TFloodShape::ClosingKib(std::string_view line)
{
    // The length test leaves at least one character for the number and keeps both substr calls in
    // range.
    if (line.size() <= ClosingStart.size() + ClosingEnd.size() || line.substr(0, ClosingStart.size()) != ClosingStart
        || line.substr(line.size() - ClosingEnd.size()) != ClosingEnd)
        return std::nullopt;
    const std::string_view digits = line.substr(ClosingStart.size(), line.size() - ClosingStart.size() - ClosingEnd.size());
    std::uint64_t kib = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), kib);
    // Parsing stops at the first non-digit, so "12x" is refused, as is a number too large for 64
    // bits.
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return kib;
}

std::string TFloodShape::Command(std::uint64_t kib)
{
    return "flood " + std::to_string(kib);
}
