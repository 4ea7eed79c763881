#pragma once

#include <cstdint>

#include "terminal/TerminalLines.h"

// Which lines the history shows, in line numbers that survive the store
// dropping its oldest lines: a line's number is DroppedCount() + its index,
// and stays the line's own while it is kept. The history is a second view on
// the store, above the live part: its end is the line just above the live
// part's first line, and its top stays on the same line, whatever arrives,
// until the player moves it. When the line at the top is dropped, the oldest
// line there is takes its place.
class THistoryLines {
public:
    // The number of the line at index in the store.
    static std::uint64_t Number(const TTerminalLines& lines, int index)
    {
        return lines.DroppedCount() + static_cast<std::uint64_t>(index < 0 ? 0 : index);
    }
    // The index of the line with that number, 0 for a line already dropped.
    static int IndexOf(const TTerminalLines& lines, std::uint64_t number);

    // The live part now starts at this index: the history ends above it.
    void SetEnd(const TTerminalLines& lines, int liveFirst) { end_ = Number(lines, liveFirst); }
    // The index of the live part's first line as last set (one past the
    // history's last line); never more than the store holds.
    int EndIndex(const TTerminalLines& lines) const;

    // The first line in sight, as an index into the store now.
    int TopIndex(const TTerminalLines& lines) const;
    // Puts the top at index, kept where rows lines still fit above the end.
    void ScrollTo(const TTerminalLines& lines, int index, int rows);
    void ScrollBy(const TTerminalLines& lines, int delta, int rows) { ScrollTo(lines, TopIndex(lines) + delta, rows); }
    // The highest top there is: the end's line is the last in sight.
    int MaxTop(const TTerminalLines& lines, int rows) const;
    bool IsAtEnd(const TTerminalLines& lines, int rows) const { return TopIndex(lines) >= MaxTop(lines, rows); }

private:
    std::uint64_t top_ = 0;
    std::uint64_t end_ = 0;
};
