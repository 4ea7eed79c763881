#pragma once

#include <QAccessible>
#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <optional>

// A text as assistive technology reads it, told by the widget that shows it:
// the terminal's lines joined with '\n', or a one-line box's text. Offsets
// are character offsets into the whole text.
class TAccessibleTextSource {
public:
    // The line around a place: where it starts, its text, and whether a line
    // break follows it.
    struct TLine {
        std::uint64_t Start = 0;
        QString Text;
        bool Break = false;
    };
    // The characters of one look around a character, and that look.
    struct TRun {
        std::uint64_t Start = 0;
        std::uint64_t End = 0;
        QFont Font;
        bool Underline = false;
        QColor Color;
        QColor Background;
    };

    virtual ~TAccessibleTextSource() = default;
    virtual std::uint64_t TextLength() const = 0;
    virtual QString TextBetween(std::uint64_t start, std::uint64_t end) const = 0; // start < end <= TextLength()
    virtual TLine LineAt(std::uint64_t offset) const = 0;                         // offset <= TextLength()
    virtual TRun RunAt(std::uint64_t offset) const = 0;                           // offset < TextLength()
};

// The reading half of Qt's text interface, written once over a text source
// for every text the program shows (the pane, the history, the one-line
// boxes), with one rule for odd offsets:
// - An offset is a place between characters, 0 to the length; -1 is the end.
// - A question about the text at a place outside that (below -1, past the
//   end) has no answer: no text, no attributes, an empty rectangle, and -1
//   for both ends.
// - A range (the text between two offsets, a selection, the caret, scrolling
//   to a substring) is cut to the text: -1 is the end, a place outside moves
//   to the nearer end of the text.
// - At the end of the text (and so in an empty text, whose only place is 0)
//   there is no character, word or sentence; the line there is the last line
//   (no characters in an empty text); the attributes there are the last
//   character's (none in an empty text).
// The pieces are a line with its line break, or a character, word or
// sentence within a line (a line break is a piece of its own). Only a request
// for the whole text builds the whole text.
class TAccessibleText : public QAccessibleTextInterface, public TAccessibleTextSource {
public:
    // Offsets reach assistive technology as int; a text longer than that is
    // shown to it up to there.
    static int ToOffset(std::uint64_t offset);

    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    // In the attribute names Qt's bridges translate (to AT-SPI's "fg-color",
    // "weight", "underline" ...).
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

protected:
    // The place an offset names, or none outside the text.
    std::optional<std::uint64_t> Place(int offset) const;
    // The place an end of a range names, cut to the text.
    std::uint64_t RangePlace(int offset) const;
};
