/*
 * Classifies a text in one pass from front to back, stopping at the first vertical tab or
 * malformed UTF-8. ASCII is checked in words of eight bytes; a word with a high bit set is left to
 * the slower path, which takes one character and then lets the word loop try again.
 */
#include "script/TextKind.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t Ones = 0x0101010101010101u;
constexpr std::uint64_t Highs = 0x8080808080808080u;

// The xor turns a matching byte into zero, and subtracting one then sets its high bit: 0x00
// becomes 0xFF. A borrow can mark a neighbour wrongly, but only beside a real match, so the yes or
// no holds.
bool HasByte(std::uint64_t word, unsigned char byte)
{
    const std::uint64_t x = word ^ (Ones * byte);
    return ((x - Ones) & ~x & Highs) != 0;
}

// The length of the valid UTF-8 character at text[0] (which is not ASCII),
// or 0: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t Utf8Length(const unsigned char* c, std::size_t left)
{
    // Checks the bound before reading, so a character cut off at the end gives 0.
    const auto follows = [&](std::size_t i) { return i < left && (c[i] & 0xC0) == 0x80; };
    if (c[0] >= 0xC2 && c[0] <= 0xDF)
        return follows(1) ? 2 : 0;
    if (c[0] >= 0xE0 && c[0] <= 0xEF) {
        // E0 80 80 would be overlong and ED A0 80 is the surrogate U+D800; both are refused by
        // their second byte.
        if (left < 2 || (c[0] == 0xE0 && c[1] < 0xA0) || (c[0] == 0xED && c[1] >= 0xA0))
            return 0;
        return follows(1) && follows(2) ? 3 : 0;
    }
    if (c[0] >= 0xF0 && c[0] <= 0xF4) {
        if (left < 2 || (c[0] == 0xF0 && c[1] < 0x90) || (c[0] == 0xF4 && c[1] >= 0x90))
            return 0;
        return follows(1) && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

TTextKind KindOfText(std::string_view text)
{
    if (text.empty())
        return TTextKind::tkUnscannable;
    const auto* c = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();
    bool ascii = true;
    while (left > 0) {
        // Runs of ASCII, most of what games send, eight bytes at a time.
        while (left >= 8) {
            std::uint64_t word;
            // Copied because c may not be aligned for a 64-bit read.
            std::memcpy(&word, c, sizeof word);
            if ((word & Highs) != 0)
                break;
            if (HasByte(word, '\v'))
                return TTextKind::tkUnscannable;
            c += 8;
            left -= 8;
        }
        if (left == 0)
            break;
        if (*c < 0x80) {
            if (*c == '\v')
                return TTextKind::tkUnscannable;
            ++c;
            --left;
            continue;
        }
        const std::size_t length = Utf8Length(c, left);
        if (length == 0)
            return TTextKind::tkUnscannable;
        ascii = false;
        c += length;
        left -= length;
    }
    return ascii ? TTextKind::tkAscii : TTextKind::tkUnicode;
}
