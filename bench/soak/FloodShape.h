#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decode/AnsiDecoder.h"

// What the demo server's `flood N` puts into the pane, written out here
// independently of the server's generator so that a fault on either side
// shows as a mismatch:
//   "Here comes a flood of N KiB."        (after the prompt "> ")
//   16 * N lines of 64 bytes: ESC [ 3 c m, 57 characters of prose, CR LF,
//     line k in colour 31 + k % 7, its prose starting at (k * 11) mod the
//     prose's length and wrapping round
//   "The flood is over: N KiB."           (plain white)
class TFloodShape {
public:
    static constexpr std::uint64_t LinesPerKib = 1024 / 64;
    static constexpr std::size_t TextLength = 57;

    // The shown text and the colour of flood line `index` (from 0).
    static std::string LineText(std::uint64_t index);
    static TColor LineColor(std::uint64_t index);
    // Line texts repeat with this period (the prose's length).
    static std::size_t TextPeriod();

    static std::string Heading(std::uint64_t kib);
    static std::string Closing(std::uint64_t kib);
    // The N of a closing line, or nothing for any other line.
    static std::optional<std::uint64_t> ClosingKib(std::string_view line);

    // The command that asks for a flood.
    static std::string Command(std::uint64_t kib);
};
