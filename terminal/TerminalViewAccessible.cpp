#include "terminal/TerminalViewAccessible.h"

#include <QFontInfo>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "terminal/AccessibleFactory.h"
#include "terminal/TerminalView.h"
#include "terminal/TextItems.h"

namespace {

struct TRange {
    std::uint64_t Start = 0;
    std::uint64_t End = 0;
};

// The piece of the given kind that holds the character at offset: a line
// with its line break, or a character, word or sentence within a line (a
// line break is a piece of its own). At the end of the text only a line or
// the whole text is found.
bool SegmentAt(const TTerminalLines& lines, std::uint64_t offset, QAccessible::TextBoundaryType type, TRange& range)
{
    const std::uint64_t total = lines.Length();
    if (type == QAccessible::NoBoundary) {
        range = {0, total};
        return true;
    }
    const TTextPosition at = lines.PositionAt(offset);
    const QString text = lines.Count() == 0 ? QString() : lines.Line(at.Line).Text;
    const std::uint64_t lineStart = offset - static_cast<std::uint64_t>(at.Column);
    const auto length = static_cast<std::uint64_t>(text.size());
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary) {
        range = {lineStart, lineStart + length + (at.Line + 1 < lines.Count() ? 1 : 0)};
        return true;
    }
    if (offset >= total)
        return false;
    if (at.Column == text.size()) {
        range = {offset, offset + 1};
        return true;
    }

    const TTextItem piece = TextItemAround(text, at.Column, type);
    range = {lineStart + static_cast<std::uint64_t>(piece.Start), lineStart + static_cast<std::uint64_t>(piece.End)};
    return true;
}

// An offset as assistive technology passes it (-1 stands for the end of the
// text); false when it lies outside the text.
bool ReadOffset(int offset, std::uint64_t total, std::uint64_t& at)
{
    if (offset < -1)
        return false;
    at = offset == -1 ? total : static_cast<std::uint64_t>(offset);
    return at <= total;
}

QString TextOf(const TTerminalLines& lines, TRange range, int* startOffset, int* endOffset)
{
    *startOffset = TTerminalViewAccessible::ToOffset(range.Start);
    *endOffset = TTerminalViewAccessible::ToOffset(range.End);
    if (range.End <= range.Start)
        return {};
    return lines.Text(lines.PositionAt(range.Start), lines.PositionAt(range.End));
}

QString Rgb(TColor c)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(c.Red).arg(c.Green).arg(c.Blue);
}

std::atomic<TTerminalViewAccessible::TObserver> observer{nullptr};

// Events held by the deferrals alive (GUI thread only), and how many live.
std::vector<std::unique_ptr<QAccessibleEvent>> held;
int deferrals = 0;

// A copy of one of the events the view tells; null for another kind.
std::unique_ptr<QAccessibleEvent> Copy(const QAccessibleEvent& event)
{
    switch (event.type()) {
    case QAccessible::TextInserted: {
        const auto& e = static_cast<const QAccessibleTextInsertEvent&>(event);
        return std::make_unique<QAccessibleTextInsertEvent>(e.object(), e.changePosition(), e.textInserted());
    }
    case QAccessible::TextRemoved: {
        const auto& e = static_cast<const QAccessibleTextRemoveEvent&>(event);
        return std::make_unique<QAccessibleTextRemoveEvent>(e.object(), e.changePosition(), e.textRemoved());
    }
    case QAccessible::TextSelectionChanged: {
        const auto& e = static_cast<const QAccessibleTextSelectionEvent&>(event);
        return std::make_unique<QAccessibleTextSelectionEvent>(e.object(), e.selectionStart(), e.selectionEnd());
    }
    case QAccessible::TextCaretMoved: {
        const auto& e = static_cast<const QAccessibleTextCursorEvent&>(event);
        return std::make_unique<QAccessibleTextCursorEvent>(e.object(), e.cursorPosition());
    }
    default:
        return nullptr;
    }
}

void TellNow(QAccessibleEvent& event)
{
    if (const TTerminalViewAccessible::TObserver watching = observer.load())
        watching(&event);
    QAccessible::updateAccessibility(&event);
}

} // namespace

TTerminalViewAccessible::TTerminalViewAccessible(TTerminalView* view)
    : QAccessibleWidget(view, view->IsHistory() ? QAccessible::EditableText : QAccessible::Terminal)
{
}

void TTerminalViewAccessible::Install()
{
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleFactory<TTerminalView, TTerminalViewAccessible>);
        return true;
    }();
    (void)installed;
}

TTerminalViewAccessible::TObserver TTerminalViewAccessible::SetObserver(TObserver newObserver)
{
    return observer.exchange(newObserver);
}

int TTerminalViewAccessible::ToOffset(std::uint64_t offset)
{
    return static_cast<int>(std::min<std::uint64_t>(offset, INT_MAX));
}

bool TTerminalViewAccessible::IsListening()
{
    return observer.load() != nullptr || QAccessible::isActive();
}

void TTerminalViewAccessible::Tell(QAccessibleEvent& event)
{
    if (deferrals > 0) {
        if (std::unique_ptr<QAccessibleEvent> copy = Copy(event)) {
            held.push_back(std::move(copy));
            return;
        }
    }
    TellNow(event);
}

TTerminalViewAccessible::TDeferral::TDeferral()
    : first_(held.size())
{
    ++deferrals;
}

TTerminalViewAccessible::TDeferral::~TDeferral()
{
    if (--deferrals > 0)
        return;
    // Moved out first: telling may run code that defers again.
    std::vector<std::unique_ptr<QAccessibleEvent>> events;
    events.swap(held);
    for (const auto& event : events)
        TellNow(*event);
}

QString TTerminalViewAccessible::TDeferral::Inserted() const
{
    QString text;
    for (std::size_t i = first_; i < held.size(); ++i) {
        if (held[i]->type() == QAccessible::TextInserted)
            text += static_cast<const QAccessibleTextInsertEvent&>(*held[i]).textInserted();
    }
    return text;
}

TTerminalView* TTerminalViewAccessible::View() const
{
    return static_cast<TTerminalView*>(widget());
}

// --- QAccessibleInterface --------------------------------------------------

// A history is read-only text with a caret for reading, not a terminal:
// arriving text is not its to speak.
QAccessible::Role TTerminalViewAccessible::role() const
{
    return View()->IsHistory() ? QAccessible::EditableText : QAccessible::Terminal;
}

QAccessible::State TTerminalViewAccessible::state() const
{
    QAccessible::State st = QAccessibleWidget::state();
    st.focusable = true;
    st.editable = !View()->IsHistory(); // typed keys land in the text (and go to the server)
    st.readOnly = View()->IsHistory();
    st.multiLine = true;
    st.selectableText = true;
    return st;
}

QString TTerminalViewAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name: {
        const QString name = View()->accessibleName();
        if (!name.isEmpty())
            return name;
        return View()->IsHistory() ? QStringLiteral("History") : QStringLiteral("Output");
    }
    case QAccessible::Description: {
        const QString description = View()->accessibleDescription();
        if (!description.isEmpty())
            return description;
        return View()->IsHistory()
                   ? QStringLiteral("What the server sent, to read back while new text goes on below. "
                                    "Escape closes it; Ctrl+F finds; Tab moves on.")
                   : QStringLiteral("What the server sends. Keys typed here go to the server as they are typed; "
                                    "Ctrl+Tab moves on to the next control.");
    }
    case QAccessible::Value:
        return {}; // the text is read through the text interface, piece by piece
    default:
        return QAccessibleWidget::text(t);
    }
}

// The viewport and the scroll bars are parts of the text, not objects of
// their own.
int TTerminalViewAccessible::childCount() const
{
    return 0;
}

QAccessibleInterface* TTerminalViewAccessible::child(int) const
{
    return nullptr;
}

int TTerminalViewAccessible::indexOfChild(const QAccessibleInterface*) const
{
    return -1;
}

QAccessibleInterface* TTerminalViewAccessible::childAt(int, int) const
{
    return nullptr;
}

void* TTerminalViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// --- Selection and caret ---------------------------------------------------

void TTerminalViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const TTerminalView* view = View();
    if (selectionIndex != 0 || !view->Terminal().HasSelection())
        return;
    const TTextPosition caret = view->Terminal().CaretPosition();
    const TTextPosition anchor = view->Terminal().AnchorPosition();
    *startOffset = ToOffset(view->Terminal().Lines().Offset(std::min(caret, anchor)));
    *endOffset = ToOffset(view->Terminal().Lines().Offset(std::max(caret, anchor)));
}

int TTerminalViewAccessible::selectionCount() const
{
    return View()->Terminal().HasSelection() ? 1 : 0;
}

void TTerminalViewAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TTerminalViewAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        View()->Terminal().SetCaretPosition(View()->Terminal().CaretPosition());
}

void TTerminalViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0 || startOffset < 0 || endOffset < 0)
        return; // the view has one selection
    const TTerminalLines& lines = View()->Terminal().Lines();
    const TTextPosition caret = lines.PositionAt(static_cast<std::uint64_t>(endOffset));
    View()->Terminal().Select(lines.PositionAt(static_cast<std::uint64_t>(startOffset)), caret);
    View()->RevealPosition(caret);
}

int TTerminalViewAccessible::cursorPosition() const
{
    return ToOffset(View()->Terminal().Lines().Offset(View()->Terminal().CaretPosition()));
}

void TTerminalViewAccessible::setCursorPosition(int position)
{
    const TTextPosition at = View()->Terminal().Lines().PositionAt(static_cast<std::uint64_t>(std::max(0, position)));
    View()->Terminal().SetCaretPosition(at);
    View()->RevealPosition(at);
}

// --- Text ------------------------------------------------------------------

int TTerminalViewAccessible::characterCount() const
{
    return ToOffset(View()->Terminal().Lines().Length());
}

QString TTerminalViewAccessible::text(int startOffset, int endOffset) const
{
    const TTerminalLines& lines = View()->Terminal().Lines();
    const std::uint64_t total = lines.Length();
    const std::uint64_t start = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(0, startOffset)), total);
    const std::uint64_t end = endOffset < 0 ? total : std::min<std::uint64_t>(static_cast<std::uint64_t>(endOffset), total);
    if (end <= start)
        return {};
    return lines.Text(lines.PositionAt(start), lines.PositionAt(end));
}

QString TTerminalViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                              int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const TTerminalLines& lines = View()->Terminal().Lines();
    std::uint64_t at = 0;
    TRange range;
    if (!ReadOffset(offset, lines.Length(), at) || !SegmentAt(lines, at, boundaryType, range))
        return {};
    return TextOf(lines, range, startOffset, endOffset);
}

QString TTerminalViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                  int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const TTerminalLines& lines = View()->Terminal().Lines();
    std::uint64_t at = 0;
    if (!ReadOffset(offset, lines.Length(), at) || boundaryType == QAccessible::NoBoundary)
        return {};
    TRange current{at, at};
    SegmentAt(lines, at, boundaryType, current);
    TRange before;
    if (current.Start == 0 || !SegmentAt(lines, current.Start - 1, boundaryType, before))
        return {};
    return TextOf(lines, before, startOffset, endOffset);
}

QString TTerminalViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                 int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const TTerminalLines& lines = View()->Terminal().Lines();
    const std::uint64_t total = lines.Length();
    std::uint64_t at = 0;
    if (!ReadOffset(offset, total, at) || boundaryType == QAccessible::NoBoundary)
        return {};
    TRange current;
    TRange after;
    if (!SegmentAt(lines, at, boundaryType, current) || current.End >= total ||
        !SegmentAt(lines, current.End, boundaryType, after))
        return {};
    return TextOf(lines, after, startOffset, endOffset);
}

// --- Geometry --------------------------------------------------------------

QRect TTerminalViewAccessible::characterRect(int offset) const
{
    const TTerminalView* view = View();
    const TTerminalLines& lines = view->Terminal().Lines();
    if (offset < 0 || static_cast<std::uint64_t>(offset) > lines.Length() || lines.Count() == 0)
        return {};
    const QRect rect = view->CharacterRect(lines.PositionAt(static_cast<std::uint64_t>(offset)));
    return QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int TTerminalViewAccessible::offsetAtPoint(const QPoint& point) const
{
    const TTerminalView* view = View();
    TTextPosition at;
    if (!view->CharacterAt(view->viewport()->mapFromGlobal(point), at))
        return -1;
    return ToOffset(view->Terminal().Lines().Offset(at));
}

void TTerminalViewAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    const TTerminalLines& lines = View()->Terminal().Lines();
    // The end first, so that the start wins when both do not fit.
    View()->RevealPosition(lines.PositionAt(static_cast<std::uint64_t>(std::max(0, endIndex))));
    View()->RevealPosition(lines.PositionAt(static_cast<std::uint64_t>(std::max(0, startIndex))));
}

// The colour and style run around the offset, in the attribute names Qt's
// bridges translate (to AT-SPI's "fg-color", "weight", "underline" ...). A
// line break has the view's plain white.
QString TTerminalViewAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const TTerminalView* view = View();
    const TTerminalLines& lines = view->Terminal().Lines();
    const std::uint64_t total = lines.Length();
    if (offset < 0 || static_cast<std::uint64_t>(offset) > total)
        return {};
    const auto at = static_cast<std::uint64_t>(offset);
    TTextAttributes attributes;
    TRange range{at, std::min(at + 1, total)};
    if (lines.Count() > 0) {
        const TTextPosition position = lines.PositionAt(at);
        const TTextLine& line = lines.Line(position.Line);
        if (position.Column < line.Text.size()) {
            const auto next = std::upper_bound(line.Runs.begin(), line.Runs.end(),
                                               static_cast<std::uint32_t>(position.Column),
                                               [](std::uint32_t c, const TTextRun& run) { return c < run.Start; });
            const std::uint64_t lineStart = at - static_cast<std::uint64_t>(position.Column);
            const std::uint32_t runStart = next == line.Runs.begin() ? 0 : std::prev(next)->Start;
            const auto runEnd = next == line.Runs.end() ? static_cast<std::uint32_t>(line.Text.size()) : next->Start;
            attributes = line.AttributesAt(position.Column);
            range = {lineStart + runStart, lineStart + runEnd};
        }
    }
    *startOffset = ToOffset(range.Start);
    *endOffset = ToOffset(range.End);

    const QFontInfo font(view->font());
    QString result;
    result += QStringLiteral("font-family:%1;").arg(font.family());
    result += QStringLiteral("font-size:%1pt;").arg(font.pointSizeF());
    result += QStringLiteral("font-weight:%1;").arg(attributes.Style & fsBold ? 700 : 400);
    result += QStringLiteral("font-style:%1;").arg(attributes.Style & fsItalic ? u"italic" : u"normal");
    result += QStringLiteral("text-underline-type:%1;").arg(attributes.Style & fsUnderline ? u"single" : u"none");
    result += QStringLiteral("color:%1;").arg(Rgb(attributes.Color));
    result += QStringLiteral("background-color:%1;").arg(Rgb(clBlack));
    return result;
}
