#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// UTF-16 text (what the pane holds) as UTF-8 (what logs and scripts get).

// Encodes text as UTF-8 at out, which has room for 3 bytes per UTF-16 unit;
// returns the end. A lone surrogate becomes U+FFFD, as QString would make it.
inline char* EncodeUtf8(std::u16string_view text, char* out)
{
    const char16_t* c = text.data();
    const char16_t* const end = c + text.size();
    while (c != end) {
        // Runs of ASCII, most of what games send, four units at a time.
        while (end - c >= 4) {
            std::uint64_t units;
            std::memcpy(&units, c, sizeof units);
            if (units & 0xFF80FF80FF80FF80u)
                break;
            out[0] = static_cast<char>(c[0]);
            out[1] = static_cast<char>(c[1]);
            out[2] = static_cast<char>(c[2]);
            out[3] = static_cast<char>(c[3]);
            out += 4;
            c += 4;
        }
        if (c == end)
            break;
        const char32_t u = *c++;
        if (u < 0x80) {
            *out++ = static_cast<char>(u);
        } else if (u < 0x800) {
            *out++ = static_cast<char>(0xC0 | (u >> 6));
            *out++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u < 0xDC00 && c != end && *c >= 0xDC00 && *c < 0xE000) {
            const char32_t full = 0x10000 + ((u - 0xD800) << 10) + (*c++ - 0xDC00);
            *out++ = static_cast<char>(0xF0 | (full >> 18));
            *out++ = static_cast<char>(0x80 | ((full >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((full >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (full & 0x3F));
        } else {
            const char32_t bmp = (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u;
            *out++ = static_cast<char>(0xE0 | (bmp >> 12));
            *out++ = static_cast<char>(0x80 | ((bmp >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (bmp & 0x3F));
        }
    }
    return out;
}

// The UTF-16 column where byte `offset` of the text's UTF-8 form falls (the
// end of the text past it), as EncodeUtf8 encodes: a pair is 4 bytes, any
// other unit above 0x7F 2 or 3.
inline int ColumnOfUtf8Offset(std::u16string_view text, std::size_t offset)
{
    std::size_t bytes = 0;
    std::size_t column = 0;
    while (column < text.size() && bytes < offset) {
        const char16_t u = text[column];
        if (u >= 0xD800 && u < 0xDC00 && column + 1 < text.size() && text[column + 1] >= 0xDC00 &&
            text[column + 1] < 0xE000) {
            bytes += 4;
            column += 2;
        } else {
            bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
            ++column;
        }
    }
    return static_cast<int>(column);
}
