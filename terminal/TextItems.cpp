/*
 * Finds the item around a column by walking Qt's text boundaries back to its start and on to its
 * end.
 */
#include "terminal/TextItems.h"

#include <QTextBoundaryFinder>

#include <algorithm>

TTextItem TextItemAround(const QString& text, qsizetype column, QAccessible::TextBoundaryType type)
{
    const auto kind = type == QAccessible::CharBoundary   ? QTextBoundaryFinder::Grapheme
                      : type == QAccessible::WordBoundary ? QTextBoundaryFinder::Word
                                                          : QTextBoundaryFinder::Sentence;
    const QTextBoundaryFinder::BoundaryReasons item = QTextBoundaryFinder::StartOfItem | QTextBoundaryFinder::EndOfItem;
    QTextBoundaryFinder finder(kind, text);
    finder.setPosition(column);
    // In "ab cd", column 4 walks back to 3 and on to 5.
    while (finder.position() > 0 && !(finder.boundaryReasons() & item))
        finder.toPreviousBoundary();
    const qsizetype start = std::max<qsizetype>(0, finder.position());
    qsizetype end = finder.toNextBoundary();
    while (end > 0 && end < text.size() && !(finder.boundaryReasons() & item))
        end = finder.toNextBoundary();
    // toNextBoundary gives -1 when it runs out; the item then ends with the text.
    if (end <= start || end > text.size())
        end = text.size();
    return {start, end};
}
