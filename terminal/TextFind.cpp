/*
 * Steps a search through the line store one match at a time. Older and Newer scan from the current
 * match with FindBefore and FindAfter, and Take records a hit by absolute line number, which
 * dropped lines do not shift. MatchStart turns that number back into an index and is valid only
 * while HasMatch is true.
 */
#include "terminal/TextFind.h"

#include <algorithm>

void TTextFind::SetText(const QString& text)
{
    text_ = text;
    const bool capital = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isUpper(); });
    sensitivity_ = capital ? Qt::CaseSensitive : Qt::CaseInsensitive;
    matched_ = false;
}

bool TTextFind::HasMatch(const TTerminalLines& lines) const
{
    return matched_ && line_ >= lines.DroppedCount() && line_ - lines.DroppedCount() < static_cast<std::uint64_t>(lines.Count());
}

TTextPosition TTextFind::MatchStart(const TTerminalLines& lines) const
{
    return {static_cast<int>(line_ - lines.DroppedCount()), column_};
}

// The last match that starts before column on line, or on an earlier line.
bool TTextFind::FindBefore(const TTerminalLines& lines, int line, int column, TTextPosition& found) const
{
    // A column of -1 stands for the whole line, as for each line after the first.
    for (; line >= 0; --line, column = -1) {
        const QStringView text = lines.Line(line).Text;
        if (text.size() < text_.size())
            continue;
        // lastIndexOf takes the last start at or before from.
        const qsizetype from = column < 0 ? text.size() - text_.size() : column - 1;
        // Nothing starts before column 0, and lastIndexOf would take -1 as the last character.
        if (from < 0)
            continue;
        const qsizetype at = text.lastIndexOf(text_, from, sensitivity_);
        if (at >= 0) {
            found = {line, static_cast<int>(at)};
            return true;
        }
    }
    return false;
}

// The first match that starts after column on line, or on a later line.
bool TTextFind::FindAfter(const TTerminalLines& lines, int line, int column, TTextPosition& found) const
{
    for (; line < lines.Count(); ++line, column = -1) {
        const QStringView text = lines.Line(line).Text;
        // Starting one further on finds overlapping matches: "aa" in "aaa" is found at 0, then at
        // 1.
        const qsizetype at = text.indexOf(text_, column + 1, sensitivity_);
        if (at >= 0) {
            found = {line, static_cast<int>(at)};
            return true;
        }
    }
    return false;
}

TTextFind::TResult TTextFind::Take(const TTerminalLines& lines, TTextPosition found)
{
    matched_ = true;
    line_ = lines.DroppedCount() + static_cast<std::uint64_t>(found.Line);
    column_ = found.Column;
    return TResult::frFound;
}

TTextFind::TResult TTextFind::Older(const TTerminalLines& lines)
{
    if (text_.isEmpty())
        return TResult::frNotFound;
    TTextPosition found;
    if (!matched_) {
        if (!FindBefore(lines, lines.Count() - 1, -1, found))
            return TResult::frNotFound;
        return Take(lines, found);
    }
    // A match whose line was dropped was older than every line kept.
    if (HasMatch(lines)) {
        const TTextPosition at = MatchStart(lines);
        if (FindBefore(lines, at.Line, at.Column, found))
            return Take(lines, found);
    } else {
        // Forgotten, so that the next step starts again from the newest line.
        matched_ = false;
    }
    return TResult::frOldestReached;
}

TTextFind::TResult TTextFind::Newer(const TTerminalLines& lines)
{
    if (!matched_)
        return Older(lines);
    TTextPosition found;
    const bool kept = HasMatch(lines);
    // A dropped match lay before every kept line, so the scan starts at the very first column.
    const TTextPosition at = kept ? MatchStart(lines) : TTextPosition{0, -1};
    if (FindAfter(lines, at.Line, at.Column, found))
        return Take(lines, found);
    if (!kept) {
        matched_ = false;
        return TResult::frNotFound;
    }
    return TResult::frNewestReached;
}
