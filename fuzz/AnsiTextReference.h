#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What of a stream of received bytes must reach the screen, read as plainly
// as possible from the decoder's rules: one byte at a time over the whole
// stream (no chunks), a byte that ends an unfinished sequence looked at again.
//
// - Printable ASCII and TAB show as themselves; LF starts a new line; CR, the
//   other control characters and DEL show nothing.
// - A byte from 0x80 that begins a well-formed UTF-8 character shows that
//   character; any other such byte shows as its Windows-1252 character (the
//   five bytes that code page leaves undefined show nothing).
// - ESC begins a sequence, which shows nothing: ESC [ runs to a final byte
//   0x40-0x7E; ESC ] P X ^ _ begin a string that runs to BEL or ESC \;
//   ESC with bytes 0x20-0x2F runs to a byte 0x30-0x7E; ESC and any other byte
//   0x30-0x7E is the whole sequence. DEL inside a sequence is ignored. A
//   control character (or, outside a string, a byte from 0x80) drops the
//   unfinished sequence and is then handled as usual.
//
// Units holds the text in UTF-16 with u'\n' for each new line, and Epochs,
// for each unit, how many ESC [ ... m sequences came before it: colour and
// style may change only where the epoch does.
class TAnsiTextReference {
public:
    std::u16string Units;
    std::vector<std::uint32_t> Epochs;
    std::uint32_t Epoch = 0;
    // True when the stream ended inside a sequence or a UTF-8 character.
    bool Pending = false;

    void Walk(std::string_view bytes)
    {
        TState state = TState::Ground;
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto b = static_cast<std::uint8_t>(bytes[i]);
            bool again = false;  // look at b again in the new state
            switch (state) {
            case TState::Ground:
                if (b >= 0x80) {
                    const std::size_t used = Utf8OrCp1252(bytes, i);
                    if (used == 0) {
                        Pending = true;  // a character cut by the end of the stream
                        return;
                    }
                    i += used;
                    continue;
                }
                if ((b >= 0x20 && b < 0x7F) || b == '\t')
                    Emit(b);
                else if (b == '\n')
                    Emit(u'\n');
                else if (b == 0x1B)
                    state = TState::Escape;
                break;
            case TState::Escape:
                if (b == '[')
                    state = TState::Csi;
                else if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_')
                    state = TState::String;
                else if (b >= 0x20 && b <= 0x2F)
                    state = TState::Intermediate;
                else if (b >= 0x30 && b <= 0x7E)
                    state = TState::Ground;
                else if (b != 0x7F)
                    state = TState::Ground, again = true;
                break;
            case TState::Intermediate:
                if (b >= 0x30 && b <= 0x7E)
                    state = TState::Ground;
                else if (!(b >= 0x20 && b <= 0x2F) && b != 0x7F)
                    state = TState::Ground, again = true;
                break;
            case TState::Csi:
                if (b >= 0x40 && b <= 0x7E) {
                    if (b == 'm')
                        ++Epoch;
                    state = TState::Ground;
                } else if (!(b >= 0x20 && b <= 0x3F) && b != 0x7F) {
                    state = TState::Ground, again = true;
                }
                break;
            case TState::String:
                if (b == 0x07)
                    state = TState::Ground;
                else if (b == 0x1B)
                    state = TState::StringEscape;
                else if (b < 0x20)
                    state = TState::Ground, again = true;
                break;
            case TState::StringEscape:
                if (b == '\\')
                    state = TState::Ground;
                else
                    state = TState::Escape, again = true;
                break;
            }
            if (!again)
                ++i;
        }
        Pending = state != TState::Ground;
    }

private:
    enum class TState { Ground, Escape, Intermediate, Csi, String, StringEscape };

    void Emit(char16_t unit)
    {
        Units += unit;
        Epochs.push_back(Epoch);
    }

    // At bytes[i] (0x80 or above): shows the UTF-8 character that starts
    // there, or the byte's Windows-1252 character. Returns the bytes used; 0
    // when the stream ends inside a character that is well-formed so far.
    std::size_t Utf8OrCp1252(std::string_view bytes, std::size_t i)
    {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead == 0xE0)
            length = 3, low = 0xA0;
        else if (lead == 0xED)
            length = 3, high = 0x9F;
        else if (lead >= 0xE1 && lead <= 0xEF)
            length = 3;
        else if (lead == 0xF0)
            length = 4, low = 0x90;
        else if (lead == 0xF4)
            length = 4, high = 0x8F;
        else if (lead >= 0xF1 && lead <= 0xF3)
            length = 4;

        if (length != 0) {
            char32_t cp = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
            std::size_t k = 1;
            for (; k < length && i + k < bytes.size(); ++k) {
                const auto c = static_cast<std::uint8_t>(bytes[i + k]);
                const std::uint8_t lo = k == 1 ? low : 0x80;
                const std::uint8_t hi = k == 1 ? high : 0xBF;
                if (c < lo || c > hi)
                    break;
                cp = (cp << 6) | (c & 0x3F);
            }
            if (k == length) {
                if (cp < 0x10000) {
                    Emit(static_cast<char16_t>(cp));
                } else {
                    Emit(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                    Emit(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                }
                return length;
            }
            if (i + k == bytes.size())
                return 0;
        }
        static constexpr char16_t cp1252[32] = {
            0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
        };
        if (lead >= 0xA0)
            Emit(lead);
        else if (cp1252[lead - 0x80] != 0)
            Emit(cp1252[lead - 0x80]);
        return 1;
    }
};
