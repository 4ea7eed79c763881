#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "decode/TextAttributes.h"
#include "terminal/CellWalk.h"

// From this character on (up to the next run) a line's text has these attributes.
// Six bytes: a server that changes colour on every character costs three
// times its text in runs, no more (a line is never longer than 65,536
// characters, so a run starts below 65,536).
struct TTextRun {
    std::uint16_t Start = 0;
    TTextAttributes Attributes;
};

// A line's runs, read like a vector. Up to two (a line in one colour, or a
// coloured name and the plain rest, as most rooms are) live inside the line
// itself, costing no allocation; more go to one block on the heap, which
// grows by doubling and gives back its slack in shrink_to_fit.
class TTextRuns {
public:
    TTextRuns() = default;
    TTextRuns(const TTextRuns& other);
    TTextRuns(TTextRuns&& other) noexcept;
    TTextRuns& operator=(TTextRuns other) noexcept;
    ~TTextRuns();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const TTextRun* begin() const { return Data(); }
    const TTextRun* end() const { return Data() + size_; }
    const TTextRun& operator[](std::size_t index) const { return Data()[index]; }
    const TTextRun& front() const { return Data()[0]; }
    const TTextRun& back() const { return Data()[size_ - 1]; }

    void push_back(TTextRun run);
    void clear() { size_ = 0; }
    void shrink_to_fit();

private:
    static constexpr std::uint32_t InlineRuns = 2;
    bool OnHeap() const { return capacity_ > InlineRuns; }
    const TTextRun* Data() const { return OnHeap() ? storage_.Heap : storage_.Inline; }
    TTextRun* Data() { return OnHeap() ? storage_.Heap : storage_.Inline; }
    void Reallocate(std::uint32_t capacity);

    union TStorage {
        TStorage() : Heap(nullptr) {}
        TTextRun* Heap;
        TTextRun Inline[InlineRuns];
    } storage_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = InlineRuns;
};

// Whether a screen reader and the client's own speech say a line: a player's
// script silences combat spam, which is shown but never spoken.
enum class TLineVoice : std::uint8_t {
    lvSpoken,
    lvSilent,
};

// One line of the terminal view: its text and the runs of colour and style
// over it. Runs start at 0, rise strictly, and neighbours differ; an empty line
// has none.
struct TTextLine {
    QString Text;
    TTextRuns Runs;
    int Cells = 0; // width in character cells (tabs expanded, wide characters 2)
    TLineVoice Voice = TLineVoice::lvSpoken; // in what would be padding after Cells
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

// The bounded line store behind the terminal view. It keeps the newest lines
// within two limits, MaxLines lines and MaxCharacters characters (line breaks
// not counted), and drops the oldest lines when either is passed; a line never
// grows past MaxLineLength characters, nor past MaxCharacters (received text
// continues on a new line). So whatever a server sends, the store's memory
// stays bounded. Appending costs the same however much the store holds.
class TTerminalLines {
public:
    static constexpr int DefaultMaxLines = 100000;
    // 4 Mi characters: 100,000 lines of 42 characters, about 87,000 lines of
    // room text, or 64 lines at the length limit. At worst (a colour on every
    // character) that is 32 MiB of text and runs; the client's peak memory
    // stays within 150 MB whatever a server sends (bench/memory).
    static constexpr std::uint64_t DefaultMaxCharacters = std::uint64_t{1} << 22;
    static constexpr int MaxLineLength = 65536;

    explicit TTerminalLines(int maxLines = DefaultMaxLines, std::uint64_t maxCharacters = DefaultMaxCharacters);

    int MaxLines() const { return maxLines_; }
    std::uint64_t MaxCharacters() const { return maxCharacters_; }
    int Count() const { return static_cast<int>(lines_.size()); }
    const TTextLine& Line(int index) const { return lines_[static_cast<std::size_t>(index)]; }
    // Characters held, line breaks not counted.
    std::uint64_t Characters() const;

    // Lines dropped from the front since the store was created or cleared;
    // DroppedCount() + index numbers a line for as long as it is kept.
    std::uint64_t DroppedCount() const { return dropped_; }

    void Clear();

    // A new empty last line; the oldest line goes when the store is full.
    void AddLine();

    // Appends at the end of the last line (adding one if there is none),
    // continuing on new lines past the line limit (LineLimit). Existing
    // characters keep their attributes; the oldest lines go while the store
    // holds too many characters. Returns the number of lines added.
    int AppendToLastLine(QStringView text, TTextAttributes attributes);

    // The longest a line may grow: MaxLineLength, or MaxCharacters when that
    // is smaller, so that one line alone never passes the budget.
    int LineLimit() const { return lineLimit_; }

    // Editing, for what the user types. Positions must be valid. Insert and
    // Remove refuse (return false, change nothing) an edit that would take a
    // line past LineLimit. Edits drop no line for the character budget (a
    // typed character may pass it by a little; the next received text
    // brings the store back within it).
    bool Insert(TTextPosition at, QStringView text, TTextAttributes attributes);
    void SplitLine(TTextPosition at); // the rest of the line moves to a new line after it
    // Characters [from, to) of the line (cut to it) take the colour, and the
    // style when one is given; without one each keeps its own (a player's
    // highlight colours a word of a bold line and leaves it bold).
    void Recolour(int line, int from, int to, TColor color, std::optional<TFontStyles> style);
    bool Remove(TTextPosition from, TTextPosition to); // from < to, may span lines
    void SetVoice(int line, TLineVoice voice) { At(line).Voice = voice; }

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
    std::uint64_t DroppedCharacters() const { return lines_.empty() ? 0 : lines_.front().Start; }

    // The widest line, in character cells, across the whole store.
    int MaxCells() const;

    // Cells, as the one cell walk counts them (terminal/CellWalk.h).
    static constexpr int TabWidth = cellwalk::TabWidth;
    static int CellsAfter(int cells, QStringView text) { return cellwalk::CellsAfter(cells, text); }
    static int CharCells(char32_t c) { return cellwalk::CharCells(c); }

private:
    TTextLine& At(int index) { return lines_[static_cast<std::size_t>(index)]; }
    void DropFirst();
    // Drops the oldest lines, never the last, until the characters fit.
    void DropOverBudget();
    // A line that will grow no more gives back what it reserved for growing.
    static void Settle(TTextLine& line);
    // Widths of every line but the last (which grows on every append) are
    // counted, so that MaxCells costs nothing per append.
    void Remember(const TTextLine& line);
    void Forget(const TTextLine& line);
    // Moves the start of every line after the given one by delta characters
    // (an edit of an earlier line walks the lines after it, as the ring's
    // insert and erase there do anyway; appending never does).
    void ShiftStarts(int after, std::int64_t delta);

    int maxLines_;
    std::uint64_t maxCharacters_;
    int lineLimit_;
    std::deque<TTextLine> lines_;
    std::uint64_t dropped_ = 0;
    static constexpr int NarrowWidths = 1024;
    std::vector<int> narrowWidths_; // cells -> number of lines that wide
    std::map<int, int> wideWidths_;
    mutable int narrowMax_ = 0;     // no narrow line is wider
};
