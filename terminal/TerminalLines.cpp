/*
 * Keeps text as a deque of lines, each with its characters, colour runs and a running Start
 * offset, bounded in lines and characters. Text enters through AppendToLastLine, which breaks long
 * lines and drops the oldest over budget; edits expand a line's runs to one attribute per
 * character, change them and compress them again. Widths of the lines above the last are counted
 * in narrowWidths_ and wideWidths_ for MaxCells, so an edit of the text takes a line out with
 * Forget and returns it with Remember. Starts include one for each line break and are shifted
 * after such an edit.
 */
#include "terminal/TerminalLines.h"

#include <QChar>

#include <algorithm>
#include <cstring>
#include <iterator>

static_assert(TTerminalLines::MaxLineLength - 1 <= UINT16_MAX, "a run's start must fit its 16 bits");

static_assert(sizeof(TTextRuns) <= sizeof(std::vector<TTextRun>), "inline runs must not make a line bigger");
static_assert(sizeof(TTextLine) == sizeof(QString) + sizeof(TTextRuns) + 2 * sizeof(std::uint64_t),
              "a line's voice must cost no memory");

TTextRuns::TTextRuns(const TTextRuns& other)
{
    if (other.size_ > InlineRuns)
        Reallocate(other.size_);
    std::copy(other.begin(), other.end(), Data());
    size_ = other.size_;
}

TTextRuns::TTextRuns(TTextRuns&& other) noexcept
    : storage_(other.storage_)
    , size_(other.size_)
    , capacity_(other.capacity_)
{
    other.storage_.Heap = nullptr;
    other.size_ = 0;
    other.capacity_ = InlineRuns;
}

// The argument is already a copy or a moved value, so the swap leaves the old storage to its
// destructor, and assigning a list to itself works.
TTextRuns& TTextRuns::operator=(TTextRuns other) noexcept
{
    std::swap(storage_, other.storage_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
}

TTextRuns::~TTextRuns()
{
    if (OnHeap())
        delete[] storage_.Heap;
}

void TTextRuns::push_back(TTextRun run)
{
    if (size_ == capacity_)
        Reallocate(capacity_ * 2);
    Data()[size_++] = run;
}

void TTextRuns::shrink_to_fit()
{
    if (OnHeap() && size_ < capacity_)
        Reallocate(size_);
}

// Moves the runs into storage of the given capacity (inline when they fit).
void TTextRuns::Reallocate(std::uint32_t capacity)
{
    TStorage moved;
    const bool toHeap = capacity > InlineRuns;
    TTextRun* target = toHeap ? (moved.Heap = new TTextRun[capacity]) : moved.Inline;
    std::copy(begin(), end(), target);
    if (OnHeap())
        delete[] storage_.Heap;
    storage_ = moved;
    capacity_ = toHeap ? capacity : InlineRuns;
}

namespace {

// Per-character attributes of a line, for edits (rare, so simplicity wins).
std::vector<TTextAttributes> Expand(const TTextLine& line)
{
    std::vector<TTextAttributes> attributes(static_cast<std::size_t>(line.Text.size()));
    for (std::size_t r = 0; r < line.Runs.size(); ++r) {
        const std::size_t end = r + 1 < line.Runs.size() ? line.Runs[r + 1].Start : attributes.size();
        std::fill(attributes.begin() + line.Runs[r].Start, attributes.begin() + static_cast<std::ptrdiff_t>(end),
                  line.Runs[r].Attributes);
    }
    return attributes;
}

// The text must be set first, since the cell count is taken from it. Attributes A A B B B become
// runs at 0 and 2.
void Compress(TTextLine& line, const std::vector<TTextAttributes>& attributes)
{
    line.Runs.clear();
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        if (line.Runs.empty() || line.Runs.back().Attributes != attributes[i])
            line.Runs.push_back({static_cast<std::uint16_t>(i), attributes[i]});
    }
    line.Cells = TTerminalLines::CellsAfter(0, line.Text);
}

void AppendRaw(TTextLine& line, QStringView text, TTextAttributes attributes)
{
    const auto start = static_cast<std::uint16_t>(line.Text.size());
    line.Text.append(text.data(), text.size());
    // A run stores no end: the last one reaches to the end of the text, so the same attributes
    // need no new run.
    if (line.Runs.empty() || line.Runs.back().Attributes != attributes)
        line.Runs.push_back({start, attributes});
    line.Cells = TTerminalLines::CellsAfter(line.Cells, text);
}

} // namespace

TTextAttributes TTextLine::AttributesAt(int column) const
{
    // upper_bound finds the first run that starts after the column, and the one before it covers
    // the column: with runs at 0 and 5, column 4 gives the first and column 5 the second.
    const auto it = std::upper_bound(Runs.begin(), Runs.end(), static_cast<std::uint32_t>(column),
                                     [](std::uint32_t c, const TTextRun& run) { return c < run.Start; });
    return it == Runs.begin() ? TTextAttributes{} : std::prev(it)->Attributes;
}

// A single line is held within the character budget too, so DropOverBudget can meet it and still
// leave the last line.
TTerminalLines::TTerminalLines(int maxLines, std::uint64_t maxCharacters)
    : maxLines_(std::max(1, maxLines))
    , maxCharacters_(std::max<std::uint64_t>(1, maxCharacters))
    , lineLimit_(static_cast<int>(std::min<std::uint64_t>(MaxLineLength, maxCharacters_)))
    , narrowWidths_(NarrowWidths, 0)
{
}

std::uint64_t TTerminalLines::Characters() const
{
    // Length counts the breaks between lines, one fewer than there are lines: "abc" and "de" have
    // a length of 6 and 5 characters.
    return lines_.empty() ? 0 : Length() - static_cast<std::uint64_t>(lines_.size() - 1);
}

void TTerminalLines::Clear()
{
    std::deque<TTextLine>().swap(lines_);
    dropped_ = 0;
    std::fill(narrowWidths_.begin(), narrowWidths_.end(), 0);
    wideWidths_.clear();
    narrowMax_ = 0;
}

void TTerminalLines::Remember(const TTextLine& line)
{
    if (line.Cells < NarrowWidths) {
        ++narrowWidths_[static_cast<std::size_t>(line.Cells)];
        // narrowMax_ is only an upper bound: Forget leaves it as it is, and MaxCells walks it down
        // past empty counts.
        narrowMax_ = std::max(narrowMax_, line.Cells);
    } else {
        ++wideWidths_[line.Cells];
    }
}

void TTerminalLines::Forget(const TTextLine& line)
{
    if (line.Cells < NarrowWidths) {
        --narrowWidths_[static_cast<std::size_t>(line.Cells)];
    } else if (auto it = wideWidths_.find(line.Cells); --it->second == 0) {
        wideWidths_.erase(it);
    }
}

// The last line still grows and is not counted, so its width is compared separately. A key in
// wideWidths_ is at least NarrowWidths and beats every narrow width; the map is sorted, so its
// last key is the widest.
int TTerminalLines::MaxCells() const
{
    const int last = lines_.empty() ? 0 : lines_.back().Cells;
    if (!wideWidths_.empty())
        return std::max(wideWidths_.rbegin()->first, last);
    while (narrowMax_ > 0 && narrowWidths_[static_cast<std::size_t>(narrowMax_)] == 0)
        --narrowMax_;
    return std::max(narrowMax_, last);
}

// The first line is never the last one here (callers keep two lines or more,
// or have counted the last line already).
void TTerminalLines::DropFirst()
{
    // The lines that go have long left the cache, and a deque keeps them in
    // small blocks the processor does not fetch ahead by itself: fetch the
    // lines a few drops ahead, and the text of the nearer ones.
    constexpr std::size_t Ahead = 16;
    if (lines_.size() > 2 * Ahead) {
        __builtin_prefetch(&lines_[2 * Ahead]);
        __builtin_prefetch(lines_[Ahead].Text.constData());
    }
    Forget(lines_.front());
    // The lines left keep their Start; offsets are taken from the first line's, so no shift is
    // needed.
    lines_.pop_front();
    ++dropped_;
}

void TTerminalLines::DropOverBudget()
{
    while (lines_.size() > 1 && Characters() > maxCharacters_)
        DropFirst();
}

// Runs grow by doubling, a colour change at a time; the text grows in blocks
// of twice its size, which a long line leaves half empty. A short line's text
// keeps its few spare characters: a realloc per line, and the small remainders
// it frees, made appending a third slower for no memory one could measure.
void TTerminalLines::Settle(TTextLine& line)
{
    constexpr qsizetype WorthSqueezing = 256; // spare characters
    if (line.Text.capacity() - line.Text.size() > WorthSqueezing)
        line.Text.squeeze();
    line.Runs.shrink_to_fit();
}

void TTerminalLines::AddLine()
{
    TTextLine line;
    if (!lines_.empty()) {
        TTextLine& last = lines_.back();
        line.Start = last.Start + static_cast<std::uint64_t>(last.Text.size()) + 1;
        // Counted before DropFirst, because with a limit of one line this is the line that goes,
        // and Forget expects it in the count.
        Remember(last);
        Settle(last);
    }
    // The oldest line goes before the new one comes: the block of lines it
    // frees is then the one the new line goes into, still in the cache.
    if (Count() == maxLines_)
        DropFirst();
    lines_.push_back(std::move(line));
}

int TTerminalLines::AppendToLastLine(QStringView text, TTextAttributes attributes)
{
    int added = 0;
    if (lines_.empty()) {
        AddLine();
        ++added;
    }
    while (!text.isEmpty()) {
        TTextLine& line = lines_.back();
        // Fills what is left of the line and goes on in a new one: with a limit of 10 and 7
        // characters there, a text of 5 adds 3, then 2 to the next line. The result counts these
        // new lines, not the ones dropped.
        qsizetype n = std::min<qsizetype>(lineLimit_ - line.Text.size(), text.size());
        if (n < text.size() && n > 0 && QChar::isHighSurrogate(text[n - 1].unicode()))
            --n; // a surrogate pair stays on one line
        if (n <= 0) {
            AddLine();
            ++added;
            continue;
        }
        AppendRaw(line, text.first(n), attributes);
        text = text.sliced(n);
        DropOverBudget();
    }
    return added;
}

bool TTerminalLines::Insert(TTextPosition at, QStringView text, TTextAttributes attributes)
{
    TTextLine& line = At(at.Line);
    if (line.Text.size() + text.size() > lineLimit_)
        return false;
    // The last line is not in the width count, so taking it out would upset the numbers.
    const bool counted = at.Line != Count() - 1;
    if (counted)
        Forget(line);
    std::vector<TTextAttributes> attrs = Expand(line);
    attrs.insert(attrs.begin() + at.Column, static_cast<std::size_t>(text.size()), attributes);
    line.Text.insert(at.Column, text.data(), text.size());
    Compress(line, attrs);
    if (counted)
        Remember(line);
    ShiftStarts(at.Line, text.size());
    return true;
}

void TTerminalLines::SplitLine(TTextPosition at)
{
    TTextLine& line = At(at.Line);
    const bool wasLast = at.Line == Count() - 1;
    if (!wasLast)
        Forget(line);
    std::vector<TTextAttributes> attrs = Expand(line);
    TTextLine tail;
    // Split at column 2, "abcdef" starting at 10 becomes "ab" at 10 and "cdef" at 13; the next
    // line moves from 17 to 18 for the added break.
    tail.Start = line.Start + static_cast<std::uint64_t>(at.Column) + 1;
    tail.Text = line.Text.mid(at.Column);
    Compress(tail, std::vector<TTextAttributes>(attrs.begin() + at.Column, attrs.end()));
    line.Text.truncate(at.Column);
    attrs.resize(static_cast<std::size_t>(at.Column));
    Compress(line, attrs);
    Remember(line); // no longer the last line in either case
    if (!wasLast)
        Remember(tail);
    if (wasLast)
        Settle(line);
    // The insert invalidates the reference line, so its counting and settling are done before.
    lines_.insert(lines_.begin() + at.Line + 1, std::move(tail));
    ShiftStarts(at.Line + 1, 1);
    if (Count() > maxLines_)
        DropFirst();
}

void TTerminalLines::Recolour(int index, int from, int to, TColor color, std::optional<TFontStyles> style)
{
    TTextLine& line = At(index);
    from = std::clamp(from, 0, static_cast<int>(line.Text.size()));
    to = std::clamp(to, from, static_cast<int>(line.Text.size()));
    if (from == to)
        return;
    std::vector<TTextAttributes> attrs = Expand(line);
    for (int i = from; i < to; ++i) {
        TTextAttributes& a = attrs[static_cast<std::size_t>(i)];
        a.Color = color;
        if (style)
            a.Style = *style;
    }
    Compress(line, attrs);
}

bool TTerminalLines::Remove(TTextPosition from, TTextPosition to)
{
    TTextLine& first = At(from.Line);
    const TTextLine& last = At(to.Line);
    // Only joining two lines can make one longer; false leaves the store as it was.
    if (from.Line != to.Line && from.Column + (last.Text.size() - to.Column) > lineLimit_)
        return false;
    // The rest and its attributes are copied and the offsets taken before any change, because
    // first and last may be the same line.
    std::vector<TTextAttributes> attrs = Expand(first);
    attrs.resize(static_cast<std::size_t>(from.Column));
    const std::vector<TTextAttributes> lastAttrs = Expand(last);
    attrs.insert(attrs.end(), lastAttrs.begin() + to.Column, lastAttrs.end());
    const QString rest = last.Text.mid(to.Column);
    // Breaks count too: from column 2 of "abcd" to column 1 of "efg" below it is 6 - 2 = 4, for
    // "cd", the break and "e".
    const auto removed = static_cast<std::int64_t>(Offset(to) - Offset(from));

    // Lines from..to leave the width count; the joined line comes back
    // unless it ends up last.
    for (int i = from.Line; i <= to.Line; ++i) {
        if (i != Count() - 1)
            Forget(At(i));
    }
    first.Text.truncate(from.Column);
    first.Text.append(rest);
    Compress(first, attrs);
    if (to.Line > from.Line)
        lines_.erase(lines_.begin() + from.Line + 1, lines_.begin() + to.Line + 1);
    // Fetched afresh, since the erase may have invalidated first. If to was on the last line, the
    // joined line is now the last and stays uncounted.
    if (from.Line != Count() - 1)
        Remember(At(from.Line));
    ShiftStarts(from.Line, -removed);
    return true;
}

QString TTerminalLines::Text(TTextPosition from, TTextPosition to) const
{
    if (from.Line == to.Line)
        return Line(from.Line).Text.mid(from.Column, to.Column - from.Column);
    QString text = Line(from.Line).Text.mid(from.Column);
    for (int i = from.Line + 1; i < to.Line; ++i) {
        text += QLatin1Char('\n');
        text += Line(i).Text;
    }
    text += QLatin1Char('\n');
    text += QStringView(Line(to.Line).Text).first(to.Column);
    return text;
}

void TTerminalLines::ShiftStarts(int after, std::int64_t delta)
{
    for (int i = after + 1; i < Count(); ++i)
        At(i).Start += static_cast<std::uint64_t>(delta); // wraps back for a negative delta
}

std::uint64_t TTerminalLines::Length() const
{
    if (lines_.empty())
        return 0;
    const TTextLine& last = lines_.back();
    return last.Start + static_cast<std::uint64_t>(last.Text.size()) - lines_.front().Start;
}

std::uint64_t TTerminalLines::Offset(TTextPosition position) const
{
    if (lines_.empty())
        return 0;
    return Line(position.Line).Start - Line(0).Start + static_cast<std::uint64_t>(position.Column);
}

TTextPosition TTerminalLines::PositionAt(std::uint64_t offset) const
{
    if (lines_.empty())
        return {0, 0};
    const std::uint64_t at = Line(0).Start + std::min(offset, Length());
    // The last line that starts at or before the offset.
    int low = 0;
    int high = Count() - 1;
    while (low < high) {
        // Rounded up: with low 3 and high 4, rounding down would give 3 again and the loop would
        // not end.
        const int middle = low + (high - low + 1) / 2;
        if (Line(middle).Start <= at)
            low = middle;
        else
            high = middle - 1;
    }
    const TTextLine& line = Line(low);
    return {low, static_cast<int>(std::min<std::uint64_t>(at - line.Start, static_cast<std::uint64_t>(line.Text.size())))};
}
