#include "terminal/TerminalPainter.h"

#include "terminal/CellWalk.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace {

QColor ToQColor(TColor c) { return QColor(c.Red, c.Green, c.Blue); }

// Characters below U+0300 are one cell each in the view's font and can be
// drawn as one string; the rest are drawn one by one on the cell grid.
bool IsGridSafe(char16_t u) { return u >= 0x20 && u < 0x300; }

// A mark drawn together with the character before it.
bool IsCombining(char16_t u)
{
    return u >= 0x300 && !QChar::isSurrogate(u) && cellwalk::CharCells(u) == 0;
}

} // namespace

void TTerminalPainter::SetFont(const QFont& base)
{
    const QFontMetricsF metrics(base);
    cellWidth_ = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    lineHeight_ = std::max(1, QFontMetrics(base).height());
    ascent_ = QFontMetrics(base).ascent();
    for (int style = 0; style < static_cast<int>(styledFonts_.size()); ++style) {
        QFont f = base;
        f.setBold(style & fsBold);
        f.setItalic(style & fsItalic);
        f.setUnderline(style & fsUnderline);
        // Bold or italic faces must keep to the same cell grid.
        const qreal advance = QFontMetricsF(f).horizontalAdvance(QLatin1Char('M'));
        if (advance != cellWidth_)
            f.setLetterSpacing(QFont::AbsoluteSpacing, cellWidth_ - advance);
        styledFonts_[static_cast<std::size_t>(style)] = f;
    }
}

void TTerminalPainter::PaintLine(QPainter& painter, const TTextLine& line, int top, qreal x0, int width,
                                 const TLineSelection* selection) const
{
    const QChar* text = line.Text.constData();
    const QStringView view(line.Text);
    const int length = static_cast<int>(line.Text.size());
    const qreal firstCell = -x0 / cellWidth_;
    const qreal lastCell = firstCell + width / cellWidth_ + 1;
    const int baseline = top + ascent_;

    int cells = 0;
    int col = 0;
    for (std::size_t r = 0; r < line.Runs.size() && cells <= lastCell; ++r) {
        const int runEnd = r + 1 < line.Runs.size() ? static_cast<int>(line.Runs[r + 1].Start) : length;
        const TTextAttributes attributes = line.Runs[r].Attributes;
        painter.setFont(styledFonts_[attributes.Style & 7u]);
        painter.setPen(ToQColor(attributes.Color));
        while (col < runEnd && cells <= lastCell) {
            // A stretch of one-cell characters, drawn as one string.
            const int start = col;
            const int startCells = cells;
            while (col < runEnd && IsGridSafe(text[col].unicode()) &&
                   !(col + 1 < length && IsCombining(text[col + 1].unicode())))
                ++col;
            if (col > start) {
                cells += col - start;
                const int skip = std::clamp(static_cast<int>(firstCell) - startCells, 0, col - start);
                const int take = std::clamp(static_cast<int>(lastCell) + 1 - startCells - skip, 0, col - start - skip);
                if (take > 0)
                    painter.drawText(QPointF(x0 + (startCells + skip) * cellWidth_, baseline),
                                     QString::fromRawData(text + start + skip, take));
                continue;
            }
            // One character, with the marks that combine with it, on the
            // grid; a tab only advances.
            const cellwalk::TChar c = cellwalk::CharAt(view, col);
            const int next = cellwalk::CellsAfterChar(cells, c.Code);
            int units = c.Units;
            if (c.Code != '\t') {
                while (col + units < length && IsCombining(text[col + units].unicode()))
                    ++units;
                if (next >= firstCell)
                    painter.drawText(QPointF(x0 + cells * cellWidth_, baseline),
                                     QString::fromRawData(text + col, units));
            }
            cells = next;
            col += units;
        }
        col = std::max(col, runEnd);
    }

    // The selection shows inverted; a selected line end shows as one cell.
    if (!selection)
        return;
    const qreal xa = x0 + cellwalk::CellOfColumn(view, selection->From) * cellWidth_;
    qreal xb = x0 + cellwalk::CellOfColumn(view, selection->To) * cellWidth_;
    if (selection->PastEnd)
        xb += cellWidth_;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.fillRect(QRectF(xa, top, xb - xa, lineHeight_), Qt::white);
    painter.restore();
}

void TTerminalPainter::PaintCaret(QPainter& painter, qreal x, int top) const
{
    painter.fillRect(QRectF(x, top, 2, lineHeight_), Qt::white);
}
