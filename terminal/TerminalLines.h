#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <map>
#include <vector>

#include "decode/TextAttributes.h"
#include "terminal/CellWalk.h"

// From this character on (up to the next run) a line's text has these attributes.
struct TTextRun {
    std::uint32_t Start = 0;
    TTextAttributes Attributes;
};

// One line of the terminal view: its text and the runs of colour and style
// over it. Runs start at 0, rise strictly, and neighbours differ; an empty line
// has none.
struct TTextLine {
    QString Text;
    std::vector<TTextRun> Runs;
    int Cells = 0; // width in character cells (tabs expanded, wide characters 2)
    // Characters before this line since the store was created or cleared,
    // one more for each line break: the line's place in the whole text, kept
    // so that character offsets cost no walk over the lines.
    std::uint64_t Start = 0;

    TTextAttributes AttributesAt(int column) const;
};

// A place in the text: a line index and a character (UTF-16 unit) index in it.
struct TTextPosition {
    int Line = 0;
    int Column = 0;

    friend bool operator==(TTextPosition a, TTextPosition b) { return a.Line == b.Line && a.Column == b.Column; }
    friend bool operator!=(TTextPosition a, TTextPosition b) { return !(a == b); }
    friend bool operator<(TTextPosition a, TTextPosition b)
    {
        return a.Line < b.Line || (a.Line == b.Line && a.Column < b.Column);
    }
};

// The bounded line store behind the terminal view. It keeps the newest
// MaxLines lines and drops the oldest; a line never grows past MaxLineLength
// characters (received text continues on a new line). Appending costs the
// same however much the store holds.
class TTerminalLines {
public:
    static constexpr int DefaultMaxLines = 100000;
    static constexpr int MaxLineLength = 65536;

    explicit TTerminalLines(int maxLines = DefaultMaxLines);

    int MaxLines() const { return maxLines_; }
    int Count() const { return count_; }
    const TTextLine& Line(int index) const;

    // Lines dropped from the front since the store was created or cleared;
    // DroppedCount() + index numbers a line for as long as it is kept.
    std::uint64_t DroppedCount() const { return dropped_; }

    void Clear();

    // A new empty last line; the oldest line goes when the store is full.
    void AddLine();

    // Appends at the end of the last line (adding one if there is none),
    // continuing on new lines past MaxLineLength. Existing characters keep
    // their attributes. Returns the number of lines added.
    int AppendToLastLine(QStringView text, TTextAttributes attributes);

    // Editing, for what the user types. Positions must be valid. Insert and
    // Remove refuse (return false, change nothing) an edit that would take a
    // line past MaxLineLength.
    bool Insert(TTextPosition at, QStringView text, TTextAttributes attributes);
    void SplitLine(TTextPosition at); // the rest of the line moves to a new line after it
    bool Remove(TTextPosition from, TTextPosition to); // from < to, may span lines

    // Text of the range, lines joined with '\n'.
    QString Text(TTextPosition from, TTextPosition to) const;

    // The whole text as one string, lines joined with '\n', seen through
    // character offsets (a line break counts as one character). Offsets are
    // counted from the first line kept; all three cost at most a binary
    // search, however much the store holds.
    std::uint64_t Length() const;
    std::uint64_t Offset(TTextPosition position) const;
    TTextPosition PositionAt(std::uint64_t offset) const; // past the end: the end
    // Characters dropped from the front with their lines (line breaks
    // included) since the store was created or cleared.
    std::uint64_t DroppedCharacters() const { return count_ == 0 ? 0 : Line(0).Start; }

    // The widest line, in character cells, across the whole store.
    int MaxCells() const;

    // Cells, as the one cell walk counts them (terminal/CellWalk.h).
    static constexpr int TabWidth = cellwalk::TabWidth;
    static int CellsAfter(int cells, QStringView text) { return cellwalk::CellsAfter(cells, text); }
    static int CharCells(char32_t c) { return cellwalk::CharCells(c); }

private:
    TTextLine& At(int index) { return ring_[static_cast<std::size_t>(Slot(index))]; }
    int Slot(int index) const { return count_ == 0 ? 0 : (head_ + index) % count_; }
    void Linearize();
    void DropFirst();
    // Widths of every line but the last (which grows on every append) are
    // counted, so that MaxCells costs nothing per append.
    void Remember(const TTextLine& line);
    void Forget(const TTextLine& line);
    // Moves the start of every line after the given one by delta characters
    // (an edit of an earlier line walks the lines after it, as the ring's
    // insert and erase there do anyway; appending never does).
    void ShiftStarts(int after, std::int64_t delta);

    int maxLines_;
    std::vector<TTextLine> ring_; // count_ lines, the first at head_
    int head_ = 0;
    int count_ = 0;
    std::uint64_t dropped_ = 0;
    static constexpr int NarrowWidths = 1024;
    std::vector<int> narrowWidths_; // cells -> number of lines that wide
    std::map<int, int> wideWidths_;
    mutable int narrowMax_ = 0;     // no narrow line is wider
};
