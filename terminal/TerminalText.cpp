#include "terminal/TerminalText.h"

#include "terminal/CellWalk.h"
#include "terminal/TypedKeys.h"

#include <QChar>

#include <algorithm>
#include <iterator>

namespace {

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Appends pieces [first, last) of a decoding, their text in one copy: the
// decoder lays text pieces end to end, and a line end has no text.
void AppendPieces(TAnsiOutput& to, const TAnsiOutput& from, std::size_t first, std::size_t last)
{
    const auto begin = from.Pieces.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = from.Pieces.begin() + static_cast<std::ptrdiff_t>(last);
    const auto isText = [](const TAnsiPiece& piece) { return piece.Kind == TAnsiPieceKind::pkText; };
    const auto firstText = std::find_if(begin, end, isText);
    if (firstText == end) {
        to.Pieces.insert(to.Pieces.end(), begin, end);
        return;
    }
    const auto lastText = std::find_if(std::make_reverse_iterator(end), std::make_reverse_iterator(firstText), isText);
    const std::uint32_t textFrom = firstText->Start;
    const std::uint32_t textTo = lastText->Start + lastText->Length;
    const auto shift = static_cast<std::uint32_t>(to.Text.size()) - textFrom; // modulo 2^32, like Start
    to.Text.append(std::u16string_view(from.Text).substr(textFrom, textTo - textFrom));
    const std::size_t appendedFrom = to.Pieces.size();
    to.Pieces.insert(to.Pieces.end(), begin, end);
    for (auto piece = to.Pieces.begin() + static_cast<std::ptrdiff_t>(appendedFrom); piece != to.Pieces.end(); ++piece)
        piece->Start += shift;
}

} // namespace

TTerminalText::TTerminalText(int maxLines)
    : ownLines_(std::make_unique<TTerminalLines>(maxLines))
    , lines_(*ownLines_)
{
}

TTerminalText::TTerminalText(TTerminalText& shown)
    : lines_(shown.lines_)
    , shown_(&shown)
{
    shown.readers_.push_back(this);
}

TTerminalText::~TTerminalText()
{
    if (shown_)
        shown_->readers_.erase(std::find(shown_->readers_.begin(), shown_->readers_.end(), this));
    for (TTerminalText* reader : readers_)
        reader->shown_ = nullptr;
}

// --- Received text ---------------------------------------------------------

void TTerminalText::AppendReceived(std::string_view chunk, bool ignoreAnsi)
{
    if (filter_) {
        AppendReceived(chunk, ignoreAnsi, {});
        return;
    }
    decoder_.Decode(chunk, current_, ignoreAnsi, decoded_);
    AppendDecoded(decoded_);
    current_ = decoded_.Attributes;
}

void TTerminalText::AppendReceived(std::string_view chunk, bool ignoreAnsi, const std::vector<std::size_t>& promptEnds)
{
    if (!filter_) {
        AppendReceived(chunk, ignoreAnsi);
        return;
    }
    filtered_.Clear();
    keptRuns_.clear();
    // Each marked prompt is decoded up to its mark, so that the prompt is
    // exactly the text before it; the decoder carries a cut sequence over.
    std::size_t from = 0;
    std::vector<TClientLine> afterChunk; // what the prompts' rules made
    auto appendUpTo = [&](std::size_t to) {
        CopyKept(); // before the decoding they are taken from is replaced
        decoder_.Decode(chunk.substr(from, to - from), current_, ignoreAnsi, decoded_);
        AppendFiltered();
        current_ = decoded_.Attributes;
        from = to;
    };
    for (const std::size_t end : promptEnds) {
        if (end < from || end > chunk.size())
            continue;
        appendUpTo(end);
        ShowPrompt(afterChunk);
    }
    // A line without its end as the chunk ends is taken for a prompt too
    // (unless a mark at the very end already said so).
    const bool markedAtEnd = !promptEnds.empty() && from == chunk.size();
    appendUpTo(chunk.size());
    if (!markedAtEnd)
        ShowPrompt(afterChunk);
    filtered_.Attributes = current_;
    for (const TClientLine& client : afterChunk)
        AddClientLine(client.Text, client.Attributes);
}

void TTerminalText::SetLineFilter(TLineFilter* filter)
{
    filter_ = filter;
    held_.Clear();
    filtered_.Clear();
    keptRuns_.clear();
    // Unfiltered, where a line starts was not followed: a line already begun
    // is taken to be the last line, whole.
    receivedStart_.reset();
    if (filter_ && lines_.Count() > 0 && !lines_.Line(lines_.Count() - 1).Text.isEmpty())
        receivedStart_ = Anchor({lines_.Count() - 1, 0});
}

// What is shown goes to LastShown in runs of whole lines of the decoding,
// copied once and only when asked for: a run ends at a line taken back, and
// at a line begun before this decoding (held_), which goes in first; what
// has not ended is held for the decoding that ends it.
void TTerminalText::AppendFiltered()
{
    const TAnsiOutput& decoded = decoded_;
    TTextMark before = MarkText();
    EnsureLine();
    const char16_t* text = decoded.Text.data();
    std::size_t runFrom = 0;  // the first piece neither kept nor dropped yet
    std::size_t lineFrom = 0; // the first piece of the line not ended yet
    for (std::size_t i = 0; i < decoded.Pieces.size(); ++i) {
        const TAnsiPiece& piece = decoded.Pieces[i];
        if (piece.Kind == TAnsiPieceKind::pkNewLine) {
            const bool takenBack = EndReceivedLine(before) == TLineFate::lfGagged;
            if (takenBack || !held_.Pieces.empty()) {
                Keep(runFrom, lineFrom);
                if (!takenBack) {
                    CopyKept();
                    AppendPieces(filtered_, held_, 0, held_.Pieces.size());
                }
                held_.Clear();
                runFrom = takenBack ? i + 1 : lineFrom;
            }
            lineFrom = i + 1;
            continue;
        }
        if (!receivedStart_)
            receivedStart_ = Anchor(EndPosition());
        lines_.AppendToLastLine(QStringView(text + piece.Start, piece.Length), piece.Attributes);
    }
    Keep(runFrom, lineFrom);
    AppendPieces(held_, decoded, lineFrom, decoded.Pieces.size());
    NotifyAppended(before);
    NotifyLinesChanged();
}

void TTerminalText::Keep(std::size_t first, std::size_t last)
{
    if (first == last)
        return;
    if (!keptRuns_.empty() && keptRuns_.back().second == first)
        keptRuns_.back().second = last;
    else
        keptRuns_.emplace_back(first, last);
}

void TTerminalText::CopyKept() const
{
    for (const auto& [first, last] : keptRuns_)
        AppendPieces(filtered_, decoded_, first, last);
    keptRuns_.clear();
}

const TAnsiOutput& TTerminalText::LastShown() const
{
    if (!filter_)
        return decoded_;
    CopyKept();
    return filtered_;
}

QString TTerminalText::ReceivedLineText() const
{
    const TTextPosition start = Resolve(*receivedStart_);
    const TTextPosition end = EndPosition();
    if (start.Line == end.Line)
        return lines_.Line(end.Line).Text.mid(start.Column);
    // A line past the length limit went on over several lines of the store.
    QString text = lines_.Text(start, end);
    text.remove(QLatin1Char('\n'));
    return text;
}

TLineFate TTerminalText::EndReceivedLine(TTextMark& before)
{
    // The line ends at the end of the store's last line, looked up once.
    const int last = lines_.Count() - 1;
    const QString& lastText = lines_.Line(last).Text;
    const TTextPosition end{last, static_cast<int>(lastText.size())};
    if (!receivedStart_)
        receivedStart_ = Anchor(end);
    const TTextPosition start = Resolve(*receivedStart_);
    const TFilteredLine decision = start.Line == end.Line ? filter_->LineEnded(QStringView(lastText).mid(start.Column))
                                                          : filter_->LineEnded(ReceivedLineText());
    if (decision.Verdict.Fate == TLineFate::lfGagged) {
        // What earlier chunks showed of it is taken back from assistive
        // technology too; what this chunk added was never told.
        const std::uint64_t startAt = lines_.DroppedCharacters() + lines_.Offset(start);
        if (startAt < before.End) {
            NotifyRemoved(startAt - before.Dropped, before.End - startAt);
            before.End = startAt;
        }
        if (start != end)
            lines_.Remove(start, end);
    } else {
        if (decision.Verdict.Fate == TLineFate::lfSilenced) {
            for (int l = start.Line; l <= end.Line; ++l)
                lines_.SetVoice(l, TLineVoice::lvSilent);
        }
        int line = start.Line;
        int lineStart = start.Column; // the received line's column 0 in this store line
        for (const THighlightSpan& h : decision.Verdict.Highlights) {
            // Walk the store lines the received line spans (one, unless it
            // passed the length limit).
            int from = static_cast<int>(h.Start);
            int length = static_cast<int>(h.Length);
            for (int l = line, offset = lineStart; l <= end.Line && length > 0; ++l) {
                const int size = lines_.Line(l).Text.size() - offset;
                if (from < size) {
                    const int take = std::min(length, size - from);
                    lines_.Recolour(l, offset + from, offset + from + take, h.Color, h.Style);
                    length -= take;
                    from = 0;
                } else {
                    from -= size;
                }
                offset = 0;
            }
        }
        lines_.AddLine();
    }
    receivedStart_.reset();
    for (const TClientLine& client : decision.After) {
        if (!lines_.Line(lines_.Count() - 1).Text.isEmpty())
            lines_.AddLine();
        lines_.AppendToLastLine(client.Text, client.Attributes);
        lines_.AddLine();
    }
    return decision.Verdict.Fate;
}

void TTerminalText::ShowPrompt(std::vector<TClientLine>& afterChunk)
{
    if (!receivedStart_)
        return;
    const QString prompt = ReceivedLineText();
    if (prompt.isEmpty())
        return;
    std::vector<TClientLine> made = filter_->PromptShown(prompt);
    afterChunk.insert(afterChunk.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
}

void TTerminalText::AddClientLine(QStringView text, TTextAttributes attributes)
{
    const TTextMark before = MarkText();
    EnsureLine();
    if (receivedStart_) {
        // Above the line still arriving, so that a prompt stays last.
        const TTextPosition at = Resolve(*receivedStart_);
        const int room = std::max(0, lines_.LineLimit() - static_cast<int>(lines_.Line(at.Line).Text.size()));
        const QStringView cut = text.left(room);
        lines_.Insert(at, cut, attributes);
        lines_.SplitLine({at.Line, at.Column + static_cast<int>(cut.size())});
        receivedStart_ = Anchor({at.Line + 1, 0});
        NotifyInserted(lines_.Offset(at), cut.toString() + QLatin1Char('\n'));
        NotifyCaret();
    } else {
        if (!lines_.Line(lines_.Count() - 1).Text.isEmpty())
            lines_.AddLine();
        lines_.AppendToLastLine(text, attributes);
        lines_.AddLine();
        NotifyAppended(before);
    }
    NotifyLinesChanged();
}

// --- Lines -----------------------------------------------------------------

void TTerminalText::AddLine()
{
    const TTextMark before = MarkText();
    lines_.AddLine();
    NotifyAppended(before);
    NotifyLinesChanged();
}

void TTerminalText::AppendToLastLine(QStringView text, TTextAttributes attributes)
{
    const TTextMark before = MarkText();
    lines_.AppendToLastLine(text, attributes);
    NotifyAppended(before);
    NotifyLinesChanged();
}

void TTerminalText::AppendDecoded(const TAnsiOutput& decoded)
{
    const TTextMark before = MarkText();
    EnsureLine();
    const char16_t* text = decoded.Text.data();
    for (const TAnsiPiece& piece : decoded.Pieces) {
        if (piece.Kind == TAnsiPieceKind::pkNewLine)
            lines_.AddLine();
        else
            lines_.AppendToLastLine(QStringView(text + piece.Start, piece.Length), piece.Attributes);
    }
    NotifyAppended(before);
    NotifyLinesChanged();
}

void TTerminalText::Clear()
{
    const std::uint64_t length = lines_.Length();
    lines_.Clear();
    decoder_.Reset();
    receivedStart_.reset();
    held_.Clear();
    caret_ = {};
    anchor_ = {};
    NotifyRemoved(0, length);
    NotifyCaret();
    NotifyLinesChanged();
}

void TTerminalText::EnsureLine()
{
    if (lines_.Count() == 0)
        lines_.AddLine();
}

int TTerminalText::LineLength(int line) const
{
    return line < 0 || line >= lines_.Count() ? 0 : static_cast<int>(lines_.Line(line).Text.size());
}

// --- Positions -------------------------------------------------------------

TTextPosition TTerminalText::Resolve(TAnchoredPosition position) const
{
    if (lines_.Count() == 0 || position.Line < lines_.DroppedCount())
        return {0, 0};
    const int line = static_cast<int>(
        std::min<std::uint64_t>(position.Line - lines_.DroppedCount(), static_cast<std::uint64_t>(lines_.Count() - 1)));
    return {line, std::clamp(position.Column, 0, LineLength(line))};
}

TTerminalText::TAnchoredPosition TTerminalText::Anchor(TTextPosition position) const
{
    return {lines_.DroppedCount() + static_cast<std::uint64_t>(std::max(0, position.Line)), position.Column};
}

TTextPosition TTerminalText::EndPosition() const
{
    const int last = lines_.Count() - 1;
    return {std::max(0, last), LineLength(last)};
}

// --- Caret and selection ---------------------------------------------------

QString TTerminalText::SelectedText() const
{
    const TTextPosition a = AnchorPosition();
    const TTextPosition c = CaretPosition();
    if (a == c)
        return {};
    return a < c ? lines_.Text(a, c) : lines_.Text(c, a);
}

void TTerminalText::Select(TTextPosition anchor, TTextPosition caret)
{
    // Clamped now, so that a later Resolve does not move the stored place.
    anchor_ = Anchor(Resolve(Anchor(anchor)));
    caret_ = Anchor(Resolve(Anchor(caret)));
    NotifyCaret();
    if (observer_)
        observer_->CaretChanged();
}

void TTerminalText::MoveCaret(TTextPosition position, bool extendSelection)
{
    Select(extendSelection ? AnchorPosition() : position, position);
}

void TTerminalText::SelectAll()
{
    if (lines_.Count() > 0)
        Select({0, 0}, EndPosition());
}

void TTerminalText::SelectWordAt(TTextPosition at)
{
    if (lines_.Count() == 0)
        return;
    const QString& text = lines_.Line(at.Line).Text;
    int from = at.Column;
    int to = at.Column;
    while (from > 0 && IsWordChar(text[from - 1]))
        --from;
    while (to < text.size() && IsWordChar(text[to]))
        ++to;
    Select({at.Line, from}, {at.Line, to});
}

TTextPosition TTerminalText::MoveTarget(TCaretMove move, int lines) const
{
    const TTextPosition caret = CaretPosition();
    const int last = lines_.Count() - 1;
    auto sameCellOn = [&](int line) {
        line = std::clamp(line, 0, std::max(0, last));
        if (line > last)
            return TTextPosition{line, 0};
        const int cell = caret.Line <= last ? cellwalk::CellOfColumn(lines_.Line(caret.Line).Text, caret.Column) : 0;
        return TTextPosition{line, cellwalk::ColumnOfCell(lines_.Line(line).Text, cell)};
    };
    switch (move) {
    case TCaretMove::cmLeft:
        if (caret.Column > 0)
            return {caret.Line, cellwalk::PreviousColumn(lines_.Line(caret.Line).Text, caret.Column)};
        return caret.Line > 0 ? TTextPosition{caret.Line - 1, LineLength(caret.Line - 1)} : caret;
    case TCaretMove::cmRight:
        if (lines_.Count() == 0)
            return caret;
        if (caret.Column < LineLength(caret.Line))
            return {caret.Line, cellwalk::NextColumn(lines_.Line(caret.Line).Text, caret.Column)};
        return caret.Line < last ? TTextPosition{caret.Line + 1, 0} : caret;
    case TCaretMove::cmLinesUp: return sameCellOn(caret.Line - lines);
    case TCaretMove::cmLinesDown: return sameCellOn(caret.Line + lines);
    case TCaretMove::cmLineStart: return {caret.Line, 0};
    case TCaretMove::cmLineEnd: return {caret.Line, LineLength(caret.Line)};
    case TCaretMove::cmTextStart: return {0, 0};
    case TCaretMove::cmTextEnd: return EndPosition();
    }
    return caret;
}

// --- Typing ----------------------------------------------------------------

bool TTerminalText::Type(char32_t key)
{
    switch (key) {
    case 0:
        return false;
    case typedkeys::SelectAll:
        SelectAll();
        return false;
    case typedkeys::Backspace:
        DeleteCharacter(TCaretMove::cmLeft);
        break;
    case typedkeys::Enter:
        SplitAtCaret();
        break;
    default:
        if (key != typedkeys::Tab && (key < 0x20 || key == 0x7F || (key >= 0x80 && key < 0xA0) || key > 0x10FFFF))
            return false; // other control characters insert nothing
        InsertAtCaret(key);
        break;
    }
    NotifyLinesChanged();
    return true;
}

void TTerminalText::SplitAtCaret()
{
    EnsureLine();
    DeleteSelection();
    const TTextPosition at = CaretPosition();
    // Anchored before the split: when the store is full the split drops the
    // oldest line, which may be the first half itself.
    const TAnchoredPosition tail{Anchor(at).Line + 1, 0};
    const std::uint64_t droppedBefore = lines_.DroppedCharacters();
    const std::uint64_t offset = lines_.Offset(at);
    lines_.SplitLine(at);
    NotifyInserted(offset, QStringLiteral("\n"));
    NotifyDroppedFront(droppedBefore);
    anchor_ = tail;
    caret_ = tail;
    NotifyCaret();
}

void TTerminalText::InsertAtCaret(char32_t key)
{
    EnsureLine();
    DeleteSelection();
    const TTextPosition at = CaretPosition();
    char16_t units[2];
    qsizetype n = 1;
    if (QChar::requiresSurrogates(key)) {
        units[0] = QChar::highSurrogate(key);
        units[1] = QChar::lowSurrogate(key);
        n = 2;
    } else {
        units[0] = static_cast<char16_t>(key);
    }
    if (lines_.Insert(at, QStringView(units, n), current_)) {
        NotifyInserted(lines_.Offset(at), QString(reinterpret_cast<const QChar*>(units), n));
        SetCaretPosition({at.Line, at.Column + static_cast<int>(n)});
    }
}

bool TTerminalText::DeleteSelection()
{
    TTextPosition a = AnchorPosition();
    TTextPosition c = CaretPosition();
    if (a == c)
        return false;
    if (c < a)
        std::swap(a, c);
    if (RemoveText(a, c))
        SetCaretPosition(a);
    return true;
}

void TTerminalText::DeleteForward()
{
    DeleteCharacter(TCaretMove::cmRight);
}

// The selection, or the one character the step goes over.
void TTerminalText::DeleteCharacter(TCaretMove step)
{
    if (lines_.Count() == 0 || DeleteSelection())
        return;
    const TTextPosition caret = CaretPosition();
    const TTextPosition other = MoveTarget(step);
    if (other == caret)
        return; // nothing that way
    const TTextPosition from = std::min(caret, other);
    if (RemoveText(from, std::max(caret, other)))
        SetCaretPosition(from);
}

bool TTerminalText::RemoveText(TTextPosition from, TTextPosition to)
{
    const std::uint64_t offset = lines_.Offset(from);
    const std::uint64_t length = lines_.Offset(to) - offset;
    if (!lines_.Remove(from, to))
        return false;
    NotifyRemoved(offset, length);
    return true;
}

// --- Change marks ----------------------------------------------------------

TTerminalText::TTextMark TTerminalText::MarkText() const
{
    const std::uint64_t dropped = lines_.DroppedCharacters();
    return {dropped, dropped + lines_.Length()};
}

// Lines dropped from the front are told first, then the text that is still
// there of what was added at the end.
void TTerminalText::NotifyAppended(TTextMark before)
{
    const TTextMark after = MarkText();
    // A chunk larger than the store drops some of its own text too.
    NotifyDropped(std::min(after.Dropped, before.End) - before.Dropped);
    if (Listening()) {
        const std::uint64_t from = std::max(before.End, after.Dropped) - after.Dropped;
        const std::uint64_t to = after.End - after.Dropped;
        if (to > from)
            NotifyInsertedSpoken(from, to);
    }
    NotifyCaret(); // the caret's line may have gone
}

// Each insertion told is where its text stands in the whole text; a silent
// line is simply never told. A screen reader (Orca in a terminal) reads an
// insertion of several lines again from the text, widened to the line with
// the caret: the lines before a silent one are therefore told one by one,
// and only those after the last silent line together.
void TTerminalText::NotifyInsertedSpoken(std::uint64_t from, std::uint64_t to)
{
    const auto tell = [this](std::uint64_t a, std::uint64_t b) {
        if (b > a)
            NotifyInserted(a, lines_.Text(lines_.PositionAt(a), lines_.PositionAt(b)));
    };
    const int first = lines_.PositionAt(from).Line;
    int lastSilent = -1;
    for (int l = first; l < lines_.Count(); ++l) {
        if (lines_.Line(l).Voice == TLineVoice::lvSilent)
            lastSilent = l;
    }
    std::uint64_t at = from;
    for (int l = first; l <= lastSilent; ++l) {
        // The line with its line break.
        const std::uint64_t next = l + 1 < lines_.Count() ? std::min(to, lines_.Offset({l + 1, 0})) : to;
        if (lines_.Line(l).Voice == TLineVoice::lvSpoken)
            tell(at, next);
        at = next;
    }
    tell(at, to);
}

void TTerminalText::NotifyInserted(std::uint64_t offset, const QString& text)
{
    if (!text.isEmpty() && Listening())
        observer_->TextInserted(offset, text);
}

void TTerminalText::NotifyRemoved(std::uint64_t offset, std::uint64_t length)
{
    if (length != 0 && Listening())
        observer_->TextRemoved(offset, length);
}

void TTerminalText::NotifyDroppedFront(std::uint64_t droppedBefore)
{
    NotifyDropped(lines_.DroppedCharacters() - droppedBefore);
}

void TTerminalText::NotifyDropped(std::uint64_t length)
{
    NotifyRemoved(0, length);
    for (TTerminalText* reader : readers_)
        reader->NotifyRemoved(0, length);
}

void TTerminalText::NotifyCaret()
{
    // Anchored places survive lines dropping off the front, so a caret that
    // stays put in its line is not told as moving.
    const TAnchoredPosition caret = Anchor(CaretPosition());
    const TAnchoredPosition anchor = Anchor(AnchorPosition());
    const bool caretMoved = caret != toldCaret_;
    if (!caretMoved && anchor == toldAnchor_)
        return;
    const bool hadSelection = toldCaret_ != toldAnchor_;
    toldCaret_ = caret;
    toldAnchor_ = anchor;
    if (!Listening())
        return;
    const TTextPosition c = CaretPosition();
    const TTextPosition a = AnchorPosition();
    if (a != c || hadSelection)
        observer_->SelectionMoved(lines_.Offset(std::min(a, c)), lines_.Offset(std::max(a, c)));
    if (caretMoved)
        observer_->CaretMoved(lines_.Offset(c));
}

void TTerminalText::NotifyLinesChanged()
{
    if (observer_)
        observer_->LinesChanged();
}
