#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The one UTF-8 encoder, for what is sent and what is logged alike. A value
// that is no character (a lone surrogate, anything beyond U+10FFFF) becomes
// U+FFFD, the replacement character: what was typed or shown is never
// silently dropped, and the bytes written are always valid UTF-8.
namespace utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// The most bytes one code point takes.
inline constexpr std::size_t kMaxBytes = 4;

// Encodes one code point at out, which has room for kMaxBytes; returns the end.
inline char* Encode(char32_t code, char* out)
{
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
        return out;
    }
    if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
        return out;
    }
    if ((code >= 0xD800 && code < 0xE000) || code >= 0x110000)
        code = kReplacement;
    if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
        return out;
    }
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
    return out;
}

// Encodes UTF-16 text at out, which has room for 3 bytes per unit (a pair's
// 4 bytes are 2 per unit); returns the end. A surrogate half without its
// partner is a lone surrogate.
inline char* Encode(std::u16string_view text, char* out)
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
        char32_t code = *c++;
        if (code >= 0xD800 && code < 0xDC00 && c != end && *c >= 0xDC00 && *c < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (*c++ - 0xDC00);
        out = Encode(code, out);
    }
    return out;
}

// UTF-16 text as UTF-8 after what out holds.
inline void Append(std::u16string_view text, std::string& out)
{
    const std::size_t at = out.size();
    out.resize(at + text.size() * 3);
    out.resize(static_cast<std::size_t>(Encode(text, out.data() + at) - out.data()));
}

// UTF-16 text as UTF-8 in out, replacing what it held (its buffer is kept,
// so a string used again allocates no more once it is large enough).
inline void Assign(std::u16string_view text, std::string& out)
{
    out.clear();
    Append(text, out);
}

// The UTF-16 unit where byte `offset` of the text's UTF-8 form (as Encode
// makes it) falls, the end of the text past it: a pair is 4 bytes, any other
// unit above 0x7F 2 or 3, a lone surrogate the 3 of U+FFFD.
inline std::size_t UnitOfOffset(std::u16string_view text, std::size_t offset)
{
    std::size_t bytes = 0;
    std::size_t unit = 0;
    while (unit < text.size() && bytes < offset) {
        const char16_t u = text[unit];
        if (u >= 0xD800 && u < 0xDC00 && unit + 1 < text.size() && text[unit + 1] >= 0xDC00 &&
            text[unit + 1] < 0xE000) {
            bytes += 4;
            unit += 2;
        } else {
            bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
            ++unit;
        }
    }
    return unit;
}

}  // namespace utf8
