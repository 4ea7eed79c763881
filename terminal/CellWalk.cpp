/*
 * Measures text in terminal cells and finds the column that belongs to a cell. Both walks go from
 * left to right with a running cell count, because a tab's width depends on the cell it starts in.
 * CellsAfter takes shortcuts for common text, and these must give the same widths as
 * CellsAfterChar, which ColumnOfCell uses throughout; otherwise clicks and measured widths would
 * disagree.
 */
#include "terminal/CellWalk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace cellwalk {
namespace {

// Both ends belong to the range. IsWide searches by halves, so the table has to stay sorted and
// free of overlaps.
struct TRange {
    char32_t First;
    char32_t Last;
};

// East Asian wide and fullwidth characters (two cells in a terminal).
constexpr TRange WideRanges[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
    {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
    {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
    {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
    {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4}, {0x17000, 0x18AFF}, {0x1B000, 0x1B2FF},
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202},
    {0x1F210, 0x1F23B}, {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

bool IsWide(char32_t c)
{
    // Finds the first range that starts after c; only the one before it can hold c. U+2330 lands
    // after 0x2329 to 0x232A, whose end is lower, so it is not wide.
    const auto it = std::upper_bound(std::begin(WideRanges), std::end(WideRanges), c,
                                     [](char32_t v, const TRange& r) { return v < r.First; });
    return it != std::begin(WideRanges) && c <= std::prev(it)->Last;
}

} // namespace

int CharCells(char32_t c)
{
    if (c < 0x300)
        return 1;
    // Listed by hand because Unicode classes them as format characters, not as marks.
    if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF)
        return 0;
    const QChar::Category category = QChar::category(c);
    // Decided before the wide table, whose ranges also hold marks: U+3099 lies within 0x3041 to
    // 0x33FF but takes no cell.
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
        return 0;
    return IsWide(c) ? 2 : 1;
}

int CellsAfter(int cells, QStringView text)
{
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p < end) {
        // Four plain units at a time: no tab, nothing from U+007F on.
        constexpr std::uint64_t ones = 0x0001000100010001ull;
        while (end - p >= 4) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            const std::uint64_t tabs = w ^ (ones * '\t');
            // A tab's 16 bits are zero after the XOR, and taking 1 away sets their top bit;
            // without a tab in the four units the result is zero.
            const std::uint64_t hasTab = (tabs - ones) & ~tabs & (ones * 0x8000);
            if ((w & (ones * 0xFF80)) != 0 || hasTab != 0)
                break;
            cells += 4;
            p += 4;
        }
        if (p == end)
            break;
        // Matches CharCells, which gives 1 to everything below U+0300.
        if (*p < 0x300 && *p != '\t') {
            ++cells;
            ++p;
            continue;
        }
        const TChar c = CharAt(QStringView(p, end), 0);
        cells = CellsAfterChar(cells, c.Code);
        p += c.Units;
    }
    return cells;
}

int ColumnOfCell(QStringView text, double cell, TCellPick pick)
{
    int cells = 0;
    for (int col = 0; col < text.size();) {
        const TChar c = CharAt(text, col);
        const int next = CellsAfterChar(cells, c.Code);
        // A tab at cell 0 ends at 8: the nearest boundary is its own column below cell 4 and the
        // next one from 4 on, while Covering keeps its column up to 8.
        const double limit = pick == TCellPick::Covering ? next : (cells + next) / 2.0;
        // A character without width is never picked, so a click does not land between a letter and
        // its combining mark.
        if (next > cells && cell < limit)
            return col;
        cells = next;
        col += c.Units;
    }
    return static_cast<int>(text.size());
}

} // namespace cellwalk
