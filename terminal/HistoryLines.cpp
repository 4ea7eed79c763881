/*
 * Turns lasting line numbers into indexes into the store as it is now, so top_ and end_ need no
 * change when old lines are dropped.
 */
#include "terminal/HistoryLines.h"

#include <algorithm>

int THistoryLines::IndexOf(const TTerminalLines& lines, std::uint64_t number)
{
    if (number < lines.DroppedCount())
        return 0;
    // With 100 lines dropped, number 105 is index 5; a number past the end gives the line count.
    return static_cast<int>(std::min<std::uint64_t>(number - lines.DroppedCount(),
                                                     static_cast<std::uint64_t>(std::max(0, lines.Count()))));
}

int THistoryLines::EndIndex(const TTerminalLines& lines) const
{
    return IndexOf(lines, end_);
}

int THistoryLines::TopIndex(const TTerminalLines& lines) const
{
    return std::min(IndexOf(lines, top_), std::max(0, lines.Count() - 1));
}

int THistoryLines::MaxTop(const TTerminalLines& lines, int rows) const
{
    return std::max(0, EndIndex(lines) - std::max(1, rows));
}

void THistoryLines::ScrollTo(const TTerminalLines& lines, int index, int rows)
{
    top_ = Number(lines, std::clamp(index, 0, MaxTop(lines, rows)));
}
