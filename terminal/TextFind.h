#pragma once

#include <QString>

#include <cstdint>

#include "terminal/TerminalLines.h"

// Find in the terminal's lines, one match at a time, from the newest line
// back. Matching ignores case unless the text looked for has a capital in
// it. A step goes on from the current match to the next one further back
// (Older) or forward (Newer); at the oldest or newest match it stays and
// says so, never wrapping round. Matches are held by line number
// (DroppedCount() + index), so a match stays put while lines arrive, and one
// that has been dropped with its line is no longer offered.
class TTextFind {
public:
    enum class TResult {
        frFound,         // a match, now the current one
        frNotFound,      // the text occurs nowhere in the store
        frOldestReached, // no match further back; the current one stays
        frNewestReached, // no match further forward; the current one stays
    };

    // The text to look for; starts a new search from the newest line.
    void SetText(const QString& text);
    const QString& Text() const { return text_; }
    Qt::CaseSensitivity Sensitivity() const { return sensitivity_; }

    // The next match further back; the first step of a search finds the
    // newest match.
    TResult Older(const TTerminalLines& lines);
    // The next match further forward; the first step of a search, too, finds
    // the newest match.
    TResult Newer(const TTerminalLines& lines);

    // The current match, if it is still kept: its start and its length.
    bool HasMatch(const TTerminalLines& lines) const;
    TTextPosition MatchStart(const TTerminalLines& lines) const;
    int MatchLength() const { return static_cast<int>(text_.size()); }

    void Forget() { matched_ = false; }

private:
    bool FindBefore(const TTerminalLines& lines, int line, int column, TTextPosition& found) const;
    bool FindAfter(const TTerminalLines& lines, int line, int column, TTextPosition& found) const;
    TResult Take(const TTerminalLines& lines, TTextPosition found);

    QString text_;
    Qt::CaseSensitivity sensitivity_ = Qt::CaseInsensitive;
    bool matched_ = false;
    std::uint64_t line_ = 0; // number of the current match's line
    int column_ = 0;
};
