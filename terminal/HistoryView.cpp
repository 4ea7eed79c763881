#include "terminal/HistoryView.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

THistoryView::THistoryView(TTerminalView& live, QWidget* parent)
    : TTerminalView(live, parent)
{
    // The player's moves of the scroll bar move the history's top, which
    // keeps to its line from then on.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (!syncing_)
            lines_.ScrollTo(Terminal().Lines(), value, VisibleLineCount());
    });
}

// A history is read-only text with a caret for reading, not a terminal:
// arriving text is not its to speak.
TTerminalView::TAccessibleRole THistoryView::AccessibleRole() const
{
    return {QAccessible::EditableText, QStringLiteral("History"),
            QStringLiteral("What the server sent, to read back while new text goes on below. "
                           "Escape closes it; Ctrl+F finds; Tab moves on."),
            true};
}

// --- Which lines it shows --------------------------------------------------

void THistoryView::SetHistoryEnd(int liveFirst)
{
    lines_.SetEnd(Terminal().Lines(), liveFirst);
    layoutDirty_ = true;
    ApplyLayout();
    RepaintIfMoved();
}

void THistoryView::ScrollHistoryTo(int line)
{
    ApplyLayout();
    lines_.ScrollTo(Terminal().Lines(), line, VisibleLineCount());
    layoutDirty_ = true;
    ApplyLayout();
    RepaintIfMoved();
}

bool THistoryView::IsAtEnd()
{
    ApplyLayout();
    return lines_.IsAtEnd(Terminal().Lines(), VisibleLineCount());
}

// The top keeps to its line (THistoryLines); the scroll bar only shows it.
void THistoryView::ApplyLayout()
{
    syncing_ = true;
    if (layoutDirty_) {
        layoutDirty_ = false;
        UpdateScrollBars();
    }
    verticalScrollBar()->setValue(lines_.TopIndex(Terminal().Lines()));
    syncing_ = false;
}

int THistoryView::MaxTop(int visible) const
{
    return lines_.MaxTop(Terminal().Lines(), visible);
}

// It ends above the live part's first line: no line twice.
int THistoryView::ShownLineCount() const
{
    return std::min(Terminal().LineCount(), lines_.EndIndex(Terminal().Lines()));
}

// The reading caret stays in the history's lines.
TTextPosition THistoryView::ReachableCaret(TTextPosition to) const
{
    const int end = HistoryEnd();
    if (to.Line < end || end == 0)
        return to;
    const int last = end - 1;
    return {last, static_cast<int>(Terminal().Lines().Line(last).Text.size())};
}

// --- Painting --------------------------------------------------------------

// Arriving text changes nothing in sight unless it drops the lines there or
// the end moves into sight: only then is it painted again, so that a flood
// costs the history nothing.
void THistoryView::RepaintIfMoved()
{
    const TTerminalLines& lines = Terminal().Lines();
    const int top = lines_.TopIndex(lines);
    const int end = std::min(lines_.EndIndex(lines), top + VisibleLineCount() + 1);
    if (THistoryLines::Number(lines, top) != paintedTop_ || THistoryLines::Number(lines, end) != paintedEnd_)
        viewport()->update();
}

void THistoryView::PaintFrame()
{
    ForgetPainted();
    viewport()->update();
}

void THistoryView::paintEvent(QPaintEvent* event)
{
    const TTerminalLines& lines = Terminal().Lines();
    const int first = verticalScrollBar()->value();
    paintedTop_ = THistoryLines::Number(lines, lines_.TopIndex(lines));
    paintedEnd_ = THistoryLines::Number(lines, std::min(lines_.EndIndex(lines), first + VisibleLineCount() + 1));
    TTerminalView::paintEvent(event);
}

void THistoryView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    layoutDirty_ = true;
    ApplyLayout();
}

// --- What it tells ---------------------------------------------------------

// Its text is the store's: only the oldest lines dropping change it, and a
// screen reader hears of that while the history is open.
void THistoryView::TextRemoved(std::uint64_t offset, std::uint64_t length)
{
    if (isVisible())
        TTerminalView::TextRemoved(offset, length);
}

// --- Keys ------------------------------------------------------------------

// Read, never typed into: its keys move the reading caret, select, copy,
// find and close it; Tab leaves it; the rest do nothing.
void THistoryView::HandleKey(QKeyEvent* event)
{
    event->accept();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        if (OnEscape)
            OnEscape();
    } else if (event->key() == Qt::Key_F && mods == Qt::ControlModifier) {
        if (OnFind)
            OnFind();
    } else if (event->matches(QKeySequence::Copy)) {
        CopySelection();
    } else if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
        QAbstractScrollArea::focusNextPrevChild(event->key() == Qt::Key_Tab && !(mods & Qt::ShiftModifier));
    } else if (!HandleViewKey(event) && !HandleNavigationKey(event)) {
        event->ignore();
    }
}

void THistoryView::inputMethodEvent(QInputMethodEvent* event)
{
    event->ignore();
}

bool THistoryView::focusNextPrevChild(bool next)
{
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// No key of the window's shortcuts is the history's to type.
bool THistoryView::event(QEvent* event)
{
    return QAbstractScrollArea::event(event);
}
