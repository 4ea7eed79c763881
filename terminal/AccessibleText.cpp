/*
 * Answers a screen reader's questions about a text, taking lines, stretches and looks from the
 * source at each call and keeping nothing itself. An int offset first becomes a 64-bit place,
 * through Place for a question about one spot and through RangePlace for an end of a range.
 * PieceAt then finds the piece around that place, and TextOf turns it into the returned string and
 * the two offsets handed back.
 */
#include "terminal/AccessibleText.h"

#include <QFontInfo>

#include <algorithm>
#include <climits>

#include "terminal/TextItems.h"

namespace {

// Half-open: End is the first place after the piece, so it is also where the next piece begins.
struct TRange {
    std::uint64_t Start = 0;
    std::uint64_t End = 0;
};

// The piece of the given kind that holds the place at offset (at most the
// length). At the end of the text only a line or the whole text is found.
std::optional<TRange> PieceAt(const TAccessibleTextSource& source, std::uint64_t offset,
                              QAccessible::TextBoundaryType type)
{
    const std::uint64_t total = source.TextLength();
    if (type == QAccessible::NoBoundary)
        return TRange{0, total};
    const TAccessibleTextSource::TLine line = source.LineAt(offset);
    const auto length = static_cast<std::uint64_t>(line.Text.size());
    // The break counts as part of its line: in "ab\ncd" the line at offset 1 is 0 to 3, and 3
    // starts the next line.
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary)
        return TRange{line.Start, line.Start + length + (line.Break ? 1 : 0)};
    // Tested only after the line case, which has an answer at the end of the text; the pieces
    // below need a character at offset.
    if (offset >= total)
        return std::nullopt;
    const std::uint64_t column = offset - line.Start;
    if (column == length)
        return TRange{offset, offset + 1}; // the line break
    // The item is found in the line's own columns and moved by the line's start: for the character
    // d of "ab\ncd", offset 4 is column 1, and columns 1 to 2 become 4 to 5.
    const TTextItem piece = TextItemAround(line.Text, static_cast<qsizetype>(column), type);
    return TRange{line.Start + static_cast<std::uint64_t>(piece.Start), line.Start + static_cast<std::uint64_t>(piece.End)};
}

QString TextOf(const TAccessibleTextSource& source, std::optional<TRange> range, int* startOffset, int* endOffset)
{
    *startOffset = *endOffset = -1;
    if (!range)
        return {};
    *startOffset = TAccessibleText::ToOffset(range->Start);
    *endOffset = TAccessibleText::ToOffset(range->End);
    // TextBetween wants start < end, so an empty piece, such as the line in an empty text, gives
    // an empty string but still reports its offsets.
    return range->End > range->Start ? source.TextBetween(range->Start, range->End) : QString();
}

QString Rgb(const QColor& c)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(c.red()).arg(c.green()).arg(c.blue());
}

} // namespace

int TAccessibleText::ToOffset(std::uint64_t offset)
{
    // Compared as 64-bit before the cast, so a larger offset becomes INT_MAX and not a negative
    // number.
    return static_cast<int>(std::min<std::uint64_t>(offset, INT_MAX));
}

std::optional<std::uint64_t> TAccessibleText::Place(int offset) const
{
    const std::uint64_t total = TextLength();
    if (offset == -1)
        return total;
    // The length itself is accepted, as the place after the last character.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > total)
        return std::nullopt;
    return static_cast<std::uint64_t>(offset);
}

std::uint64_t TAccessibleText::RangePlace(int offset) const
{
    const std::uint64_t total = TextLength();
    if (offset == -1)
        return total;
    // In a text of 10 characters, -5 gives 0 and 99 gives 10.
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(0, offset)), total);
}

int TAccessibleText::characterCount() const
{
    return ToOffset(TextLength());
}

QString TAccessibleText::text(int startOffset, int endOffset) const
{
    const std::uint64_t start = RangePlace(startOffset);
    const std::uint64_t end = RangePlace(endOffset);
    return end <= start ? QString() : TextBetween(start, end);
}

QString TAccessibleText::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                      int* endOffset) const
{
    const std::optional<std::uint64_t> at = Place(offset);
    return TextOf(*this, at ? PieceAt(*this, *at, boundaryType) : std::nullopt, startOffset, endOffset);
}

QString TAccessibleText::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                          int* endOffset) const
{
    const std::optional<std::uint64_t> at = Place(offset);
    std::optional<TRange> before;
    if (at && boundaryType != QAccessible::NoBoundary) {
        // With no piece at the end of the text, the place itself serves as the start: in a text of
        // 5 characters, offset 5 looks at place 4 and so finds the last piece.
        const std::uint64_t currentStart = PieceAt(*this, *at, boundaryType).value_or(TRange{*at, *at}).Start;
        if (currentStart > 0)
            before = PieceAt(*this, currentStart - 1, boundaryType);
    }
    return TextOf(*this, before, startOffset, endOffset);
}

QString TAccessibleText::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                         int* endOffset) const
{
    const std::optional<std::uint64_t> at = Place(offset);
    std::optional<TRange> after;
    if (at && boundaryType != QAccessible::NoBoundary) {
        const std::optional<TRange> current = PieceAt(*this, *at, boundaryType);
        // End is excluded from the current piece, so asking at End finds the following one. At the
        // end of the text there is nothing to ask for.
        if (current && current->End < TextLength())
            after = PieceAt(*this, current->End, boundaryType);
    }
    return TextOf(*this, after, startOffset, endOffset);
}

QString TAccessibleText::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    // An empty text has to be turned away before total - 1 is taken, which would wrap round.
    const std::uint64_t total = TextLength();
    const std::optional<std::uint64_t> at = Place(offset);
    if (!at || total == 0)
        return {};
    // A screen reader asks at the caret, which is often the end.
    const TRun run = RunAt(std::min(*at, total - 1));
    *startOffset = ToOffset(run.Start);
    *endOffset = ToOffset(run.End);

    // QFontInfo tells the family and size really in use, which can differ from those the run's
    // font asks for.
    const QFontInfo font(run.Font);
    QString result;
    result += QStringLiteral("font-family:%1;").arg(font.family());
    result += QStringLiteral("font-size:%1pt;").arg(font.pointSizeF());
    result += QStringLiteral("font-weight:%1;").arg(run.Font.bold() ? 700 : 400);
    result += QStringLiteral("font-style:%1;").arg(run.Font.italic() ? u"italic" : u"normal");
    result += QStringLiteral("text-underline-type:%1;").arg(run.Underline ? u"single" : u"none");
    result += QStringLiteral("color:%1;").arg(Rgb(run.Color));
    result += QStringLiteral("background-color:%1;").arg(Rgb(run.Background));
    return result;
}
