#pragma once

#include "decode/TextAttributes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// What becomes of a received line once it has ended: the player's rules
// decide it (script/), the pane and vorn-pipe carry it out. Here, below
// both, so that they speak of one thing by one name.

enum class TLineFate : std::uint8_t {
    lfShown,     // shown and spoken as usual
    lfGagged,    // not shown, not spoken, not logged (the pane takes back what it showed of it)
    lfSilenced,  // shown and logged, but never spoken
};

// A colour over part of the line: [Start, Start + Length) in the code units
// of the text the verdict is about (always whole characters). The rules
// count UTF-8 bytes, the pane UTF-16 units; the window converts between the
// two. No Style means the text keeps its own style.
struct THighlightSpan {
    std::size_t Start = 0;
    std::size_t Length = 0;
    TColor Color;
    std::optional<TFontStyles> Style;
};

struct TLineVerdict {
    TLineFate Fate = TLineFate::lfShown;
    // In the order the highlights were defined; a later span paints over an
    // earlier one where they overlap. Empty when the line is gagged.
    std::vector<THighlightSpan> Highlights;
};
