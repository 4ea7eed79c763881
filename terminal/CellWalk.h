#pragma once

#include <QChar>
#include <QStringView>

// The one walk over a line's cells, shared by the line store (line widths),
// the caret (stepping, clicks, Up and Down) and painting, so that a click,
// the caret and the painted text always agree on where a character sits.
//
// A character is one UTF-16 unit or a surrogate pair. A tab advances to the
// next multiple of TabWidth, an East Asian wide character takes 2 cells, a
// combining mark or zero-width character 0, everything else 1.
namespace cellwalk {

constexpr int TabWidth = 8;

// Cells of one character (not a tab).
int CharCells(char32_t c);

// One character of a line: its code point and UTF-16 length.
struct TChar {
    char32_t Code = 0;
    int Units = 1;
};

// The character that starts at column (column < text.size()); a surrogate
// half without its other half stands alone.
inline TChar CharAt(QStringView text, qsizetype column)
{
    const char16_t u = text[column].unicode();
    if (QChar::isHighSurrogate(u) && column + 1 < text.size() && QChar::isLowSurrogate(text[column + 1].unicode()))
        return {QChar::surrogateToUcs4(u, text[column + 1].unicode()), 2};
    return {u, 1};
}

// The cell after a character that starts at the given cell.
inline int CellsAfterChar(int cells, char32_t c)
{
    return c == '\t' ? (cells / TabWidth + 1) * TabWidth : cells + CharCells(c);
}

// The column of the next and of the previous character boundary (a
// surrogate pair is never split); at the ends, the column itself.
inline int NextColumn(QStringView text, int column)
{
    return column >= text.size() ? column : column + CharAt(text, column).Units;
}
inline int PreviousColumn(QStringView text, int column)
{
    if (column <= 0)
        return 0;
    --column;
    if (column > 0 && QChar::isLowSurrogate(text[column].unicode()) &&
        QChar::isHighSurrogate(text[column - 1].unicode()))
        --column;
    return column;
}

// The cell reached after the text, starting from the given cell.
int CellsAfter(int cells, QStringView text);

// The cell where the character at column begins.
inline int CellOfColumn(QStringView text, int column)
{
    return CellsAfter(0, text.first(column));
}

// Which column a cell picks: the character that covers it, or the character
// boundary nearest to it (where a click puts the caret). Past the line's
// end: the line's length.
enum class TCellPick { Covering, NearestBoundary };
int ColumnOfCell(QStringView text, double cell, TCellPick pick = TCellPick::NearestBoundary);

} // namespace cellwalk
