#pragma once

#include <QFont>

#include <array>

#include "terminal/TerminalLines.h"

class QPainter;

// Paints the terminal's lines on a grid of character cells: one font per
// style, all on the same cell width, colour runs drawn as strings where the
// characters allow it, the selection inverted. Knows nothing of the widget:
// the view says where each line goes and how far it is scrolled.
class TTerminalPainter {
public:
    // Sets the base font; the cell size and the styled fonts follow.
    void SetFont(const QFont& base);

    qreal CellWidth() const { return cellWidth_; }
    int LineHeight() const { return lineHeight_; }

    // The part of a line that is selected: columns From..To, and whether the
    // selection runs on past the line's end (shown as one more cell).
    struct TLineSelection {
        int From = 0;
        int To = 0;
        bool PastEnd = false;
    };

    // Paints the line with its top at top, its first cell at x0, on a
    // viewport width pixels wide; selection may be null.
    void PaintLine(QPainter& painter, const TTextLine& line, int top, qreal x0, int width,
                   const TLineSelection* selection) const;
    // The caret before the cell at x.
    void PaintCaret(QPainter& painter, qreal x, int top) const;

private:
    std::array<QFont, 8> styledFonts_; // by TFontStyles bits
    qreal cellWidth_ = 8;
    int lineHeight_ = 15;
    int ascent_ = 12;
};
