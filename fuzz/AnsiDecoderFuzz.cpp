// Fuzz target: the ANSI decoding of the terminal view (TAnsiDecoder), fed the
// input in chunks. Checks that every byte outside a sequence reaches the
// output once and in order (against a plain byte-at-a-time reading of the
// decoder's rules), that colour and style change only at an ESC [ ... m and
// only to colours and styles the dialect has, that the pieces are well
// formed, and that the cut into chunks changes nothing.

#include "fuzz/AnsiTextReference.h"
#include "fuzz/FuzzChunks.h"
#include "decode/AnsiDecoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "ANSI decoder: %s\n", what);
        std::abort();
    }
}

// The screen a run of chunks gives: text with u'\n' for each new line, and
// the colour and style of each unit (of the new line, the current ones).
struct TScreen {
    std::u16string Units;
    std::vector<TTextAttributes> Attributes;
    TTextAttributes Final;
};

void AddOutput(const TAnsiOutput& out, TScreen& screen)
{
    std::uint32_t next = 0;
    for (const TAnsiPiece& piece : out.Pieces) {
        Check(piece.Start == next, "pieces do not cover the text in order");
        if (piece.Kind == TAnsiPieceKind::pkNewLine) {
            screen.Units += u'\n';
            screen.Attributes.push_back(piece.Attributes);
            continue;
        }
        Check(piece.Kind == TAnsiPieceKind::pkText, "unknown piece kind");
        Check(piece.Length > 0, "empty text piece");
        Check(piece.Start + piece.Length <= out.Text.size(), "piece beyond the text");
        next += piece.Length;
        screen.Units += out.PieceText(piece);
        screen.Attributes.insert(screen.Attributes.end(), piece.Length, piece.Attributes);
    }
    Check(next == out.Text.size(), "text not covered by pieces");
    Check(out.Text.find(u'\n') == std::u16string::npos, "a new line inside text");
}

bool IsDialectColor(TColor c)
{
    for (TColor known : {clBlack, clRed, clGreen, clYellow, clBlue, clPurple, clAqua, clWhite}) {
        if (c == known)
            return true;
    }
    return false;
}

bool IsDialectStyle(TFontStyles s)
{
    return s == 0 || s == fsBold || s == fsUnderline || s == fsItalic || s == (fsBold | fsUnderline) ||
           s == (fsBold | fsItalic);
}

const TTextAttributes kStarts[4] = {
    {clWhite, 0},
    {clRed, fsBold},
    {TColor{1, 2, 3}, 0},  // a colour of no sequence, as a view may hold
    {clAqua, static_cast<TFontStyles>(fsItalic | fsUnderline)},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TFuzzChunks chunks(data, size);
    const bool ignoreAnsi = (chunks.Options() & 1) != 0;
    const TTextAttributes start = kStarts[(chunks.Options() >> 1) & 3];

    TAnsiDecoder decoder;
    TAnsiOutput out;  // reused, as the view reuses it
    TScreen screen;
    TTextAttributes current = start;
    std::string_view chunk;
    while (chunks.Next(chunk)) {
        decoder.Decode(chunk, current, ignoreAnsi, out);
        AddOutput(out, screen);
        current = out.Attributes;
    }
    screen.Final = current;

    TAnsiTextReference reference;
    reference.Walk(chunks.Data());
    Check(screen.Units == reference.Units, "text differs from the bytes outside sequences");
    Check(decoder.HasPending() == reference.Pending, "a cut sequence or character is (not) pending");

    // Colour and style: the same within an epoch, the start before the first
    // ESC [ ... m, and unchanged throughout when sequences are ignored.
    for (std::size_t k = 0; k < screen.Attributes.size(); ++k) {
        const TTextAttributes a = screen.Attributes[k];
        if (ignoreAnsi || reference.Epochs[k] == 0)
            Check(a == start, "attributes changed without a colour sequence");
        if (k > 0 && reference.Epochs[k] == reference.Epochs[k - 1])
            Check(a == screen.Attributes[k - 1], "attributes changed between two sequences");
        if (a.Color != start.Color)
            Check(IsDialectColor(a.Color), "a colour no sequence selects");
        if (a.Style != start.Style)
            Check(IsDialectStyle(a.Style), "a style no sequence selects");
    }
    if (ignoreAnsi || reference.Epoch == 0)
        Check(screen.Final == start, "final attributes changed without a colour sequence");

    // Cut or whole, the screen is the same.
    TAnsiDecoder whole;
    TAnsiOutput wholeOut = whole.Decode(chunks.Data(), start, ignoreAnsi);
    TScreen unsplit;
    AddOutput(wholeOut, unsplit);
    Check(unsplit.Units == screen.Units, "split input gives other text than unsplit");
    Check(unsplit.Attributes == screen.Attributes, "split input gives other attributes than unsplit");
    Check(wholeOut.Attributes == screen.Final, "split input ends in other attributes than unsplit");

    // A new connection starts clean.
    decoder.Reset();
    Check(!decoder.HasPending(), "Reset leaves a sequence pending");
    return 0;
}
