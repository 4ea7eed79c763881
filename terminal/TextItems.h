#pragma once

#include <QAccessible>
#include <QString>

// A character, word or sentence within one line of text, as assistive
// technology asks for them.
struct TTextItem {
    qsizetype Start = 0;
    qsizetype End = 0;
};

// The item of the given kind (CharBoundary: a character with its combining
// marks; WordBoundary: a word or the blanks between words; otherwise a
// sentence) around column, which lies before the end of text. Items run from
// one boundary that starts or ends an item to the next, as in Qt's own text
// widgets.
TTextItem TextItemAround(const QString& text, qsizetype column, QAccessible::TextBoundaryType type);
