#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decode/TextAttributes.h"

// Turns received text (bytes as the server sent them, telnet commands already
// removed) into pieces of displayable text with their colour and style, plus
// the places where a new line starts. No widget here: the terminal view and
// the tests feed it directly.

enum class TAnsiPieceKind : std::uint8_t {
    pkText,    // Text[Start, Start + Length) in Attributes, appended to the last line
    pkNewLine, // a new empty line follows the last line (Start, Length, Attributes unused)
};

struct TAnsiPiece {
    TAnsiPieceKind Kind = TAnsiPieceKind::pkText;
    TTextAttributes Attributes;
    std::uint32_t Start = 0;
    std::uint32_t Length = 0;
};

// What one chunk decodes to. Reuse one instance across chunks: Decode clears it
// but keeps its buffers, so a steady stream allocates nothing.
struct TAnsiOutput {
    std::u16string Text;             // all displayable text of the chunk, UTF-16
    std::vector<TAnsiPiece> Pieces;  // in order; never an empty text piece
    TTextAttributes Attributes;      // the current colour and style after the chunk

    std::u16string_view PieceText(const TAnsiPiece& piece) const
    {
        return std::u16string_view(Text).substr(piece.Start, piece.Length);
    }
    void Clear();
};

// Decoding of the escape-sequence dialect, chunk by chunk.
//
// Text: bytes that form valid UTF-8 are shown as UTF-8, every other byte as its
// Windows-1252 character. LF starts a new line; CR is dropped (so CR LF, LF CR
// and LF alone all give exactly one new line); TAB is kept; other control
// characters and DEL show nothing.
//
// Escape sequences end where ECMA-48 ends them. ESC [ ... m changes the
// current colour or style (see AnsiDecoder.cpp); every other sequence is
// removed without effect. A sequence or UTF-8 character cut by the end of a
// chunk is kept and completed by the next chunk: that is the only state the
// decoder carries between chunks.
class TAnsiDecoder {
public:
    // Longest sequence kept whole; a longer one is consumed without effect.
    static constexpr std::size_t MaxSequenceLength = 256;

    // Decodes one chunk, starting from the current colour and style; with
    // ignoreAnsi set, sequences are removed but change nothing. The result
    // replaces out's contents. Never fails.
    void Decode(std::string_view chunk, TTextAttributes current, bool ignoreAnsi, TAnsiOutput& out);
    TAnsiOutput Decode(std::string_view chunk, TTextAttributes current, bool ignoreAnsi);

    // The same decoding for text that is read rather than painted (matched
    // by scripts): the chunk's displayable text is appended to shown as
    // UTF-8, a new line as LF; colours and styles are not followed. The
    // state between chunks is the same as Decode's, so the two may not be
    // mixed on one stream.
    void DecodeText(std::string_view chunk, std::string& shown);

    // Forgets a sequence or character cut by the end of the previous chunk
    // (a new connection starts clean).
    void Reset();

    // True while a sequence or character cut by the previous chunk waits.
    bool HasPending() const { return state_ != TDecodeState::dsGround; }

private:
    enum class TDecodeState : std::uint8_t {
        dsGround,              // text
        dsUtf8,                // inside a multi-byte UTF-8 character
        dsEscape,              // after ESC
        dsEscapeIntermediate,  // ESC and 0x20-0x2F bytes, up to a byte 0x30-0x7E
        dsCsiParam,            // ESC [ and its parameter bytes, up to a final byte
        dsCsiIgnore,           // ESC [ too long to keep: consumed to its end, no effect
        dsControlString,       // ESC ] / P / X / ^ / _ up to BEL or ESC backslash
        dsControlStringEscape, // ESC inside such a string
    };

    // Where decoded text goes: pieces of UTF-16 with their attributes
    // (Decode), or plain UTF-8 (DecodeText), which keeps no sequence. The
    // states below are written once, for either.
    class TEmitter;
    class TTextEmitter;

    template <class Emitter>
    void Run(std::string_view chunk, Emitter& emit, bool ignoreAnsi);
    template <class Emitter>
    const char* StepGround(const char* p, const char* end, Emitter& emit, bool ignoreAnsi);
    template <class Emitter>
    void StartUtf8(unsigned char lead, Emitter& emit);
    template <class Emitter>
    const char* StepUtf8(const char* p, const char* end, Emitter& emit);
    template <class Emitter>
    const char* StepEscape(const char* p, const char* end);
    template <class Emitter>
    const char* StepCsi(const char* p, const char* end, Emitter& emit, bool ignoreAnsi);
    void ApplyAnsiSequence(TTextAttributes& attributes) const;

    TDecodeState state_ = TDecodeState::dsGround;

    // dsUtf8: the bytes of the character so far, how many are still due, and
    // the range the next byte must fall in.
    unsigned char utf8Bytes_[4] = {};
    std::uint8_t utf8Count_ = 0;
    std::uint8_t utf8Needed_ = 0;
    unsigned char utf8Low_ = 0x80;
    unsigned char utf8High_ = 0xBF;

    // dsCsiParam: the sequence's bytes from ESC on (at most MaxSequenceLength).
    std::string sequence_;
};
