#pragma once

#include <cstdint>
#include <string_view>

// What a text is, as far as the fast pattern matcher cares: Hyperscan is
// only defined on valid UTF-8, its \s takes a vertical tab where RE2's does
// not, and some patterns mean the same to both on ASCII text alone.
enum class TTextKind : std::uint8_t {
    tkAscii,        // valid UTF-8 with every byte below 0x80
    tkUnicode,      // valid UTF-8 with multi-byte characters
    tkUnscannable,  // invalid UTF-8, a vertical tab, or empty: RE2 alone
};
// Reads ASCII eight bytes at a time.
TTextKind KindOfText(std::string_view text);
