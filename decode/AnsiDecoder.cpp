#include "decode/AnsiDecoder.h"

#include "platform/Utf8.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr unsigned char BEL = 0x07;
constexpr unsigned char DEL = 0x7F;

// Windows-1252 for 0x80-0x9F; 0 marks the five bytes the code page leaves
// undefined, which show nothing (like the other control characters).
constexpr std::array<char16_t, 32> Cp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The character a byte 0x80-0xFF that is no part of UTF-8 shows; 0 for
// none.
char16_t Cp1252Character(unsigned char b)
{
    return b >= 0xA0 ? char16_t{b} : Cp1252High[b - 0x80];
}

bool IsPlain(unsigned char b) { return b >= 0x20 && b < DEL; }

// End of the run of printable ASCII (0x20-0x7E) starting at p: sixteen bytes
// per step where SSE2 is there, then eight per step while no byte in the word
// needs a closer look.
const char* PlainRunEnd(const char* p, const char* end)
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(static_cast<char>(DEL));
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Compared as signed bytes, 0x80 and above are below 0x20 too.
        const __m128i stops = _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops)); mask != 0)
            return p + __builtin_ctz(mask);
        p += 16;
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t below20 = (w - ones * 0x20) & ~w & highs;
        const std::uint64_t x7f = w ^ (ones * DEL);
        const std::uint64_t isDel = (x7f - ones) & ~x7f & highs;
        if ((below20 | isDel | (w & highs)) != 0)
            break;
        p += 8;
    }
    while (p < end && IsPlain(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Integer conversion in the classic form: optional leading blanks, an optional
// sign, then decimal digits, or hexadecimal digits after "$", "x", "X", "0x"
// or "0X"; nothing after the digits. Returns false for anything else.
bool TextToInt(std::string_view s, long& value)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int base = 10;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == s.size())
        return false;
    long v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && IsHexDigit(c))
            digit = (c | 0x20) - 'a' + 10;
        else
            return false;
        if (v < 0x1000000) // the value only matters up to 37; stay far from overflow
            v = v * base + digit;
    }
    value = negative ? -v : v;
    return true;
}

void ApplyStyleParameter(long parameter, TTextAttributes& attributes)
{
    switch (parameter) {
    case 0: attributes = TTextAttributes{}; break; // all off: plain white, as a session starts
    case 1: attributes.Style = fsBold; break;
    case 4: attributes.Style = fsUnderline; break;
    case 5: attributes.Style = fsItalic; break;
    case 7: attributes.Style = fsBold | fsUnderline; break;
    case 8: attributes.Style = fsBold | fsItalic; break;
    default: break; // 2, 3, 6, 9: no such style here
    }
}

void ApplyColorParameter(long parameter, TTextAttributes& attributes)
{
    switch (parameter) {
    case 30: attributes.Color = clBlack; break;
    case 31: attributes.Color = clRed; break;
    case 32: attributes.Color = clGreen; break;
    case 33: attributes.Color = clYellow; break;
    case 34: attributes.Color = clBlue; break;
    case 35: attributes.Color = clPurple; break;
    case 36: attributes.Color = clAqua; break;
    case 37: attributes.Color = clWhite; break;
    default: break; // backgrounds, defaults and the rest change nothing
    }
}

// The parameter list of ESC [ ... m, read left to right: the forms servers
// send most (ESC [1;32m, ESC [0;37m). Empty parameters count as 0; a field
// holding anything but digits (and ':' sub-parameters) is skipped; 38 and 48
// take their colour sub-parameters with them.
void ApplyParameterList(std::string_view params, TTextAttributes& attributes)
{
    constexpr int maxParameters = 32;
    constexpr long notANumber = -1;
    constexpr long saturation = 0xFFFF;
    std::array<long, maxParameters> values{};
    std::array<bool, maxParameters> hasSubParameters{};
    int count = 0;
    std::size_t i = 0;
    while (count < maxParameters) {
        const std::size_t fieldEnd = std::min(params.find(';', i), params.size());
        const std::string_view field = params.substr(i, fieldEnd - i);
        const std::string_view number = field.substr(0, field.find(':'));
        long v = 0;
        for (char c : number) {
            if (c < '0' || c > '9') {
                v = notANumber;
                break;
            }
            v = std::min(v * 10 + (c - '0'), saturation);
        }
        hasSubParameters[count] = number.size() != field.size();
        values[count++] = v;
        if (fieldEnd == params.size())
            break;
        i = fieldEnd + 1;
    }
    for (int k = 0; k < count; ++k) {
        const long v = values[k];
        if ((v == 38 || v == 48) && !hasSubParameters[k]) {
            // 38;5;n and 38;2;r;g;b (and 48 likewise): extended colours, not ours
            if (k + 1 < count && values[k + 1] == 5)
                k += 2;
            else if (k + 1 < count && values[k + 1] == 2)
                k += 4;
            continue;
        }
        if (v >= 0 && v <= 9)
            ApplyStyleParameter(v, attributes);
        else
            ApplyColorParameter(v, attributes);
    }
}

} // namespace

void TAnsiOutput::Clear()
{
    Text.clear();
    Pieces.clear();
}

// Writes decoded text into a TAnsiOutput, merging text that shares its
// attributes into one piece.
class TAnsiDecoder::TEmitter {
public:
    static constexpr bool FollowsAttributes = true;

    TEmitter(TAnsiOutput& out, TTextAttributes current, std::size_t maxUnits)
        : out_(out), current_(current)
    {
        out_.Pieces.clear();
        out_.Text.resize(maxUnits);
        base_ = out_.Text.data();
        cursor_ = base_;
    }

    TTextAttributes& Current() { return current_; }

    void Ascii(const char* p, std::size_t n)
    {
        for (std::size_t k = 0; k < n; ++k)
            cursor_[k] = static_cast<unsigned char>(p[k]);
        Extend(n);
    }

    void Unit(char16_t u)
    {
        *cursor_ = u;
        Extend(1);
    }

    void CodePoint(char32_t cp)
    {
        if (cp < 0x10000) {
            Unit(static_cast<char16_t>(cp));
            return;
        }
        cp -= 0x10000;
        cursor_[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
        cursor_[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        Extend(2);
    }

    void Cp1252(unsigned char b)
    {
        if (const char16_t u = Cp1252Character(b); u != 0)
            Unit(u);
    }

    void NewLine()
    {
        TAnsiPiece piece;
        piece.Kind = TAnsiPieceKind::pkNewLine;
        piece.Attributes = current_;
        piece.Start = static_cast<std::uint32_t>(cursor_ - base_);
        out_.Pieces.push_back(piece);
    }

    void Finish()
    {
        out_.Text.resize(static_cast<std::size_t>(cursor_ - base_));
        out_.Attributes = current_;
    }

private:
    void Extend(std::size_t n)
    {
        const auto start = static_cast<std::uint32_t>(cursor_ - base_);
        cursor_ += n;
        if (!out_.Pieces.empty()) {
            TAnsiPiece& last = out_.Pieces.back();
            if (last.Kind == TAnsiPieceKind::pkText && last.Attributes == current_) {
                last.Length += static_cast<std::uint32_t>(n);
                return;
            }
        }
        out_.Pieces.push_back({TAnsiPieceKind::pkText, current_, start, static_cast<std::uint32_t>(n)});
    }

    TAnsiOutput& out_;
    TTextAttributes current_;
    char16_t* base_ = nullptr;
    char16_t* cursor_ = nullptr;
};

TAnsiOutput TAnsiDecoder::Decode(std::string_view chunk, TTextAttributes current, bool ignoreAnsi)
{
    TAnsiOutput out;
    Decode(chunk, current, ignoreAnsi, out);
    return out;
}

// Displayable text as UTF-8 appended to a string, written in place into room
// made for the most the chunk can give. Attributes are not followed: no
// sequence is kept, and Current is there for the states' sake alone.
class TAnsiDecoder::TTextEmitter {
public:
    static constexpr bool FollowsAttributes = false;

    TTextEmitter(std::string& out, std::size_t maxBytes) : out_(out), at_(out.size())
    {
        out_.resize(at_ + maxBytes);
        cursor_ = out_.data() + at_;
    }

    TTextAttributes& Current() { return ignored_; }
    void Ascii(const char* p, std::size_t n)
    {
        std::memcpy(cursor_, p, n);
        cursor_ += n;
    }
    void Unit(char16_t u) { CodePoint(u); }
    void CodePoint(char32_t cp) { cursor_ = utf8::Encode(cp, cursor_); }
    void Cp1252(unsigned char b)
    {
        if (const char16_t u = Cp1252Character(b); u != 0)
            CodePoint(u);
    }
    void NewLine() { *cursor_++ = '\n'; }
    void Finish() { out_.resize(static_cast<std::size_t>(cursor_ - out_.data())); }

private:
    std::string& out_;
    std::size_t at_;
    char* cursor_ = nullptr;
    TTextAttributes ignored_;
};

void TAnsiDecoder::Decode(std::string_view chunk, TTextAttributes current, bool ignoreAnsi, TAnsiOutput& out)
{
    // Every byte gives at most one UTF-16 unit (a four-byte character two),
    // plus the bytes of a character cut by the previous chunk.
    TEmitter emit(out, current, chunk.size() + sizeof utf8Bytes_);
    Run(chunk, emit, ignoreAnsi);
}

void TAnsiDecoder::DecodeText(std::string_view chunk, std::string& shown)
{
    // Every byte gives at most three bytes of UTF-8 (a character of
    // Windows-1252), and so does each byte of a character cut by the
    // previous chunk.
    TTextEmitter emit(shown, 3 * (chunk.size() + sizeof utf8Bytes_));
    Run(chunk, emit, true);
}

template <class Emitter>
void TAnsiDecoder::Run(std::string_view chunk, Emitter& emit, bool ignoreAnsi)
{
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    while (p < end) {
        switch (state_) {
        case TDecodeState::dsGround:
            p = StepGround(p, end, emit, ignoreAnsi);
            break;
        case TDecodeState::dsUtf8:
            p = StepUtf8(p, end, emit);
            break;
        case TDecodeState::dsEscape:
        case TDecodeState::dsEscapeIntermediate:
        case TDecodeState::dsControlString:
        case TDecodeState::dsControlStringEscape:
            p = StepEscape<Emitter>(p, end);
            break;
        case TDecodeState::dsCsiParam:
        case TDecodeState::dsCsiIgnore:
            p = StepCsi(p, end, emit, ignoreAnsi);
            break;
        }
    }
    emit.Finish();
}

void TAnsiDecoder::Reset()
{
    state_ = TDecodeState::dsGround;
    utf8Count_ = 0;
    utf8Needed_ = 0;
    sequence_.clear();
}

template <class Emitter>
const char* TAnsiDecoder::StepGround(const char* p, const char* end, Emitter& emit, bool ignoreAnsi)
{
    while (p < end) {
        const char* run = PlainRunEnd(p, end);
        if (run != p) {
            emit.Ascii(p, static_cast<std::size_t>(run - p));
            p = run;
            if (p == end)
                break;
        }
        const auto b = static_cast<unsigned char>(*p++);
        if (b >= 0x80) {
            StartUtf8(b, emit);
            if (state_ != TDecodeState::dsGround)
                return p;
            continue;
        }
        switch (b) {
        case '\n':
            emit.NewLine();
            break;
        case '\t':
            emit.Unit(u'\t');
            break;
        case ESC:
            // The sequence is read here when it ends in this chunk (most
            // do, between two words): the same steps the loop in Run would
            // take, without a trip through it for each.
            state_ = TDecodeState::dsEscape;
            p = StepEscape<Emitter>(p, end);
            if (state_ == TDecodeState::dsCsiParam)
                p = StepCsi(p, end, emit, ignoreAnsi);
            if (state_ != TDecodeState::dsGround)
                return p;
            break;
        default:
            break; // CR, NUL, BEL, BS, DEL and the other controls show nothing
        }
    }
    return p;
}

template <class Emitter>
void TAnsiDecoder::StartUtf8(unsigned char lead, Emitter& emit)
{
    // Lead byte: how many continuation bytes follow and which second bytes
    // are allowed (no overlong forms, no surrogates, nothing past U+10FFFF).
    std::uint8_t needed;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        emit.Cp1252(lead);
        return;
    }
    utf8Bytes_[0] = lead;
    utf8Count_ = 1;
    utf8Needed_ = needed;
    utf8Low_ = low;
    utf8High_ = high;
    state_ = TDecodeState::dsUtf8;
}

template <class Emitter>
const char* TAnsiDecoder::StepUtf8(const char* p, const char* end, Emitter& emit)
{
    while (p < end) {
        const auto b = static_cast<unsigned char>(*p);
        if (b < utf8Low_ || b > utf8High_) {
            // Not UTF-8 after all: each byte so far stands for itself, and b
            // is looked at afresh.
            for (std::uint8_t k = 0; k < utf8Count_; ++k)
                emit.Cp1252(utf8Bytes_[k]);
            state_ = TDecodeState::dsGround;
            return p;
        }
        ++p;
        utf8Bytes_[utf8Count_++] = b;
        utf8Low_ = 0x80;
        utf8High_ = 0xBF;
        if (--utf8Needed_ == 0) {
            static constexpr unsigned char leadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
            char32_t cp = utf8Bytes_[0] & leadMask[utf8Count_];
            for (std::uint8_t k = 1; k < utf8Count_; ++k)
                cp = (cp << 6) | (utf8Bytes_[k] & 0x3F);
            emit.CodePoint(cp);
            state_ = TDecodeState::dsGround;
            return p;
        }
    }
    return p;
}

// ESC and the sequences that never change anything: two-character escapes,
// escapes with intermediate bytes, and control strings.
template <class Emitter>
const char* TAnsiDecoder::StepEscape(const char* p, const char* end)
{
    while (p < end) {
        const auto b = static_cast<unsigned char>(*p);
        switch (state_) {
        case TDecodeState::dsEscape:
            if (b == '[') {
                if constexpr (Emitter::FollowsAttributes)
                    sequence_.assign("\x1b[", 2);
                state_ = TDecodeState::dsCsiParam;
                return p + 1;
            }
            if (b == ']' || b == 'P' || b == 'X' || b == '^' || b == '_') {
                state_ = TDecodeState::dsControlString;
                return p + 1;
            }
            if (b >= 0x20 && b <= 0x2F) {
                state_ = TDecodeState::dsEscapeIntermediate;
                return p + 1;
            }
            [[fallthrough]];
        case TDecodeState::dsEscapeIntermediate:
            if (b >= 0x30 && b < DEL) {
                state_ = TDecodeState::dsGround;
                return p + 1;
            }
            if (b >= 0x20 && b <= DEL) { // further intermediates; DEL is ignored
                ++p;
                continue;
            }
            // A control character or a non-ASCII byte ends the unfinished
            // sequence and is then handled as text.
            state_ = TDecodeState::dsGround;
            return p;
        case TDecodeState::dsControlString: {
            // The string's text is skipped up to the first control character.
            while (p < end && static_cast<unsigned char>(*p) >= 0x20)
                ++p;
            if (p == end)
                return p;
            const auto c = static_cast<unsigned char>(*p);
            if (c == BEL) {
                state_ = TDecodeState::dsGround;
                return p + 1;
            }
            if (c == ESC) {
                state_ = TDecodeState::dsControlStringEscape;
                return p + 1;
            }
            state_ = TDecodeState::dsGround; // unterminated: the control is text again
            return p;
        }
        case TDecodeState::dsControlStringEscape:
            if (b == '\\') { // ESC \ ends the string
                state_ = TDecodeState::dsGround;
                return p + 1;
            }
            state_ = TDecodeState::dsEscape; // the ESC starts a new sequence
            return p;
        default:
            return p;
        }
    }
    return p;
}

// ESC [: parameter and intermediate bytes up to the final byte 0x40-0x7E.
template <class Emitter>
const char* TAnsiDecoder::StepCsi(const char* p, const char* end, Emitter& emit, bool ignoreAnsi)
{
    while (p < end) {
        const char* q = p;
        while (q < end && static_cast<unsigned char>(*q) >= 0x20 && static_cast<unsigned char>(*q) <= 0x3F)
            ++q;
        if (Emitter::FollowsAttributes && state_ == TDecodeState::dsCsiParam) {
            if (sequence_.size() + static_cast<std::size_t>(q - p) < MaxSequenceLength) {
                sequence_.append(p, static_cast<std::size_t>(q - p));
            } else {
                sequence_.clear();
                state_ = TDecodeState::dsCsiIgnore;
            }
        }
        p = q;
        if (p == end)
            return p;
        const auto b = static_cast<unsigned char>(*p);
        if (b == DEL) {
            ++p;
            continue;
        }
        if (b >= 0x40 && b < DEL) {
            if constexpr (Emitter::FollowsAttributes) {
                if (state_ == TDecodeState::dsCsiParam && b == 'm' && !ignoreAnsi) {
                    sequence_.push_back('m');
                    ApplyAnsiSequence(emit.Current());
                }
                sequence_.clear();
            }
            state_ = TDecodeState::dsGround;
            return p + 1;
        }
        // A control character or a non-ASCII byte ends the unfinished
        // sequence and is then handled as text.
        sequence_.clear();
        state_ = TDecodeState::dsGround;
        return p;
    }
    return p;
}

// sequence_ holds a whole ESC [ ... m. Four characters select a style by the
// third; otherwise the third and fourth, when they form an integer, select a
// colour (00 resets). Parameter text that is no integer is read as a
// parameter list. Every reset (0, 00, an empty list, a 0 in a list) ends the
// colour as well as the style: servers close each coloured word with ESC [0m
// alone and expect the text after it in the plain colour.
void TAnsiDecoder::ApplyAnsiSequence(TTextAttributes& attributes) const
{
    const std::string_view sequence(sequence_);
    const std::string_view params = sequence.substr(2, sequence.size() - 3);
    long value = 0;
    if (sequence.size() == 4) {
        const char c = sequence[2];
        if (c >= '0' && c <= '9') {
            ApplyStyleParameter(c - '0', attributes);
            return;
        }
    } else if (sequence.size() >= 5 && TextToInt(sequence.substr(2, 2), value)) {
        // ESC [00m is the reset too; other numbers here select a colour.
        if (sequence.substr(2, 2) == "00")
            ApplyStyleParameter(0, attributes);
        else
            ApplyColorParameter(value, attributes);
        return;
    }
    ApplyParameterList(params, attributes);
}
