// The one walk over a line's cells: a click, the caret and the painted text
// must agree on where every character sits, across tabs, wide characters,
// combining marks and surrogate pairs.

#include "terminal/CellWalk.h"
#include "terminal/TerminalView.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QTest>

#include "tests/support/QtPrinters.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct TWalkCase {
    const char* name;
    QString text;
    std::vector<int> starts; // the column where each character starts
    std::vector<int> cells;  // the cell where each character starts
    int width;               // the line's cells
};

std::vector<TWalkCase> WalkCases()
{
    return {
        {"plain", "abc", {0, 1, 2}, {0, 1, 2}, 3},
        {"tab to the next stop", "ab\tc", {0, 1, 2, 3}, {0, 1, 2, 8}, 9},
        {"tab on a stop goes a whole stop", "abcdefgh\tc", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 16}, 17},
        {"wide characters take two cells", QString::fromUcs4(U"a\u4E2D\u6587b"), {0, 1, 2, 3}, {0, 1, 3, 5}, 6},
        {"a surrogate pair is one character", QString::fromUcs4(U"a\U0001F600b"), {0, 1, 3}, {0, 1, 3}, 4},
        {"a combining mark takes no cell", QString::fromUcs4(U"e\u0301x"), {0, 1, 2}, {0, 1, 1}, 2},
        {"a lone surrogate half stands alone", QString(QChar(0xD83D)) + "a", {0, 1}, {0, 1}, 2},
    };
}

} // namespace

TEST(CellWalk, ColumnsAndCellsOfEveryKindOfCharacter)
{
    for (const TWalkCase& c : WalkCases()) {
        const QStringView text(c.text);
        EXPECT_EQ(cellwalk::CellsAfter(0, text), c.width) << c.name;
        std::vector<int> starts;
        for (int col = 0; col < text.size(); col = cellwalk::NextColumn(text, col))
            starts.push_back(col);
        EXPECT_EQ(starts, c.starts) << c.name;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            EXPECT_EQ(cellwalk::CellOfColumn(text, c.starts[i]), c.cells[i]) << c.name << " #" << i;
            if (i > 0) {
                EXPECT_EQ(cellwalk::PreviousColumn(text, c.starts[i]), c.starts[i - 1]) << c.name << " #" << i;
            }
        }
    }
}

// One table, three readers: the caret stepping right visits each
// character's start, a click inside a character's box picks that character,
// the caret's box is where the character is painted.
TEST(CellWalk, ClickCaretAndPaintAgree)
{
    TTerminalView view;
    view.resize(640, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const qreal cellWidth = QFontMetricsF(view.font()).horizontalAdvance(QLatin1Char('M'));

    for (const TWalkCase& c : WalkCases()) {
        view.Clear();
        view.Terminal().AppendToLastLine(c.text, TTextAttributes{});
        view.Terminal().SetCaretPosition({0, 0});

        // The caret steps through exactly the characters' starts.
        std::vector<int> visited{0};
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            QTest::keyClick(&view, Qt::Key_Right);
            visited.push_back(view.Terminal().CaretPosition().Column);
        }
        std::vector<int> expected = c.starts;
        expected.push_back(static_cast<int>(c.text.size()));
        EXPECT_EQ(visited, expected) << c.name;

        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            const TTextPosition at{0, c.starts[i]};
            const QRect box = view.CharacterRect(at);
            const int cells = (i + 1 < c.cells.size() ? c.cells[i + 1] : c.width) - c.cells[i];
            EXPECT_EQ(box.left(), static_cast<int>(std::floor(c.cells[i] * cellWidth))) << c.name << " #" << i;
            EXPECT_EQ(box.width(), static_cast<int>(std::ceil(std::max(1, cells) * cellWidth))) << c.name << " #" << i;
            if (cells == 0)
                continue; // a combining mark is never picked by a click
            TTextPosition clicked;
            ASSERT_TRUE(view.CharacterAt(box.center(), clicked)) << c.name << " #" << i;
            EXPECT_EQ(clicked, at) << c.name << " #" << i;
        }

        // Painting: each visible character's ink lies inside its box. Only
        // the character under test is drawn (the rest in black on black).
        for (std::size_t i = 0; i < c.starts.size(); ++i) {
            const QChar first = c.text[c.starts[i]];
            if (first == QLatin1Char('\t') || (first.isSurrogate() && !first.isHighSurrogate()))
                continue;
            const int end = i + 1 < c.starts.size() ? c.starts[i + 1] : static_cast<int>(c.text.size());
            view.Clear();
            const QStringView text(c.text);
            view.Terminal().AppendToLastLine(text.first(c.starts[i]), TTextAttributes{clBlack, 0});
            view.Terminal().AppendToLastLine(text.sliced(c.starts[i], end - c.starts[i]), TTextAttributes{clWhite, 0});
            view.Terminal().AppendToLastLine(text.sliced(end), TTextAttributes{clBlack, 0});
            view.clearFocus(); // no caret in the picture
            QTest::qWait(0);
            const QImage image = view.viewport()->grab().toImage();
            const QRect box = view.CharacterRect({0, c.starts[i]});
            int inkLeft = image.width();
            int inkRight = -1;
            for (int y = 0; y < box.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (qGray(image.pixel(x, y)) > 128) {
                        inkLeft = std::min(inkLeft, x);
                        inkRight = std::max(inkRight, x);
                    }
                }
            }
            if (inkRight < 0)
                continue; // the font has no visible glyph for it
            EXPECT_GE(inkLeft, box.left() - 1) << c.name << " #" << i;
            // A mark that combines with the character is drawn with it, where
            // the font puts it.
            const bool marked = end < c.text.size() && !c.text[end].isSurrogate() &&
                                cellwalk::CharCells(c.text[end].unicode()) == 0;
            if (!marked) {
                EXPECT_LE(inkRight, box.right() + 1) << c.name << " #" << i;
            }
        }
    }
}
