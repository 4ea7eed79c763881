#include "terminal/TerminalView.h"

#include "platform/Exception.h"
#include "terminal/CellWalk.h"
#include "terminal/TerminalViewAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPainter>
#include <QScrollBar>
#include <QResizeEvent>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

constexpr int FrameMs = 16;
// How long the pane waits after a paint before it settles the backing store
// (TPaintSettle): long enough that the X server has shown the paint and that
// text pouring in has asked for the next frame (which paints anyway, and is
// not held up by a settle of a whole screen), short beside the gap between a
// game's lines.
constexpr int SettleMs = 4;

} // namespace

TTerminalView::TTerminalView(QWidget* parent, int maxLines)
    : QAbstractScrollArea(parent)
    , text_(maxLines)
    , ownGate_(std::make_unique<TAccessibleGate>())
    , gate_(*ownGate_)
{
    Setup();
}

TTerminalView::TTerminalView(TTerminalView& shown, QWidget* parent)
    : QAbstractScrollArea(parent)
    , text_(shown.text_)
    , gate_(shown.gate_)
{
    Setup();
    setFont(shown.font());
}

void TTerminalView::Setup()
{
    text_.SetObserver(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Base, Qt::black);
    pal.setColor(QPalette::Text, Qt::white);
    viewport()->setPalette(pal);

    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    if (!QFontInfo(font).fixedPitch())
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(BasePointSize);
    setFont(font);
    painter_.SetFont(this->font());
    LinesChanged();

    TTerminalViewAccessible::Install();
}

TTerminalView::~TTerminalView()
{
    text_.SetObserver(nullptr);
}

// --- Received text and the whole view --------------------------------------

void TTerminalView::AppendReceived(std::string_view chunk, bool ignoreAnsi, const std::vector<std::size_t>& promptEnds)
{
    // Received text goes at the end: what it changes starts at the last line.
    changesFrom_ = LineNumber(std::max(0, text_.LineCount() - 1));
    try {
        text_.AppendReceived(chunk, ignoreAnsi, promptEnds);
    } catch (...) {
        changesFrom_ = 0;
        throw;
    }
    changesFrom_ = 0;
    ScrollToEnd();
}

void TTerminalView::AddClientLine(QStringView text, TTextAttributes attributes)
{
    // It goes in at the last line at the earliest (above a prompt).
    changesFrom_ = LineNumber(std::max(0, text_.LineCount() - 1));
    try {
        text_.AddClientLine(text, attributes);
    } catch (...) {
        changesFrom_ = 0;
        throw;
    }
    changesFrom_ = 0;
    ScrollToEnd();
}

void TTerminalView::Clear()
{
    dragging_ = false;
    droppedAtLayout_ = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    text_.Clear();
}

void TTerminalView::ScrollToEnd()
{
    followEnd_ = true;
    ScheduleFrame();
}

void TTerminalView::CaretToEnd()
{
    const TTextPosition end = text_.EndPosition();
    // A caret with no selection is only in its own line, and the end is
    // below it: moving it changes nothing above.
    changesFrom_ = text_.HasSelection() ? 0 : LineNumber(text_.CaretPosition().Line);
    text_.Select(end, end);
    changesFrom_ = 0;
    ScrollToEnd();
    RestartCaretBlink();
}

void TTerminalView::TakeFocus()
{
    if (!isVisible() || !isEnabled())
        throw EInvalidOperation("Cannot focus a disabled or invisible window");
    setFocus(Qt::OtherFocusReason);
}

void TTerminalView::CopySelection() const
{
    if (text_.HasSelection())
        QGuiApplication::clipboard()->setText(text_.SelectedText());
}

int TTerminalView::FirstVisibleLine()
{
    ApplyLayout();
    return verticalScrollBar()->value();
}

bool TTerminalView::IsAtEnd()
{
    ApplyLayout();
    return verticalScrollBar()->value() >= MaxTop(VisibleLineCount());
}

void TTerminalView::RevealPosition(TTextPosition position)
{
    ApplyLayout();
    EnsureVisible(position);
}

// --- Geometry --------------------------------------------------------------

QRect TTerminalView::CharacterRect(TTextPosition position) const
{
    if (position.Line < 0 || position.Line >= text_.LineCount())
        return {};
    const QStringView text = text_.Lines().Line(position.Line).Text;
    const int column = std::clamp(position.Column, 0, static_cast<int>(text.size()));
    const int cell = cellwalk::CellOfColumn(text, column);
    int cells = 1; // a line's end
    if (column < text.size())
        cells = std::max(1, cellwalk::CellsAfterChar(cell, cellwalk::CharAt(text, column).Code) - cell);
    const qreal cellWidth = painter_.CellWidth();
    const int lineHeight = painter_.LineHeight();
    const qreal left = cell * cellWidth - horizontalScrollBar()->value();
    const int top = (position.Line - verticalScrollBar()->value()) * lineHeight;
    return QRect(static_cast<int>(std::floor(left)), top, static_cast<int>(std::ceil(cells * cellWidth)), lineHeight);
}

bool TTerminalView::CharacterAt(QPoint point, TTextPosition& position) const
{
    if (point.x() < 0 || point.y() < 0 || point.x() >= viewport()->width() || point.y() >= viewport()->height())
        return false;
    const int line = verticalScrollBar()->value() + point.y() / painter_.LineHeight();
    if (line >= text_.LineCount())
        return false;
    const qreal cell = (point.x() + horizontalScrollBar()->value()) / painter_.CellWidth();
    const QStringView text = text_.Lines().Line(line).Text;
    const int column = cellwalk::ColumnOfCell(text, cell, cellwalk::TCellPick::Covering);
    if (column >= text.size())
        return false;
    position = {line, column};
    return true;
}

// Where a click puts the caret: the nearest character boundary.
TTextPosition TTerminalView::PositionAt(QPoint point) const
{
    if (text_.LineCount() == 0)
        return {0, 0};
    const int line =
        std::clamp(verticalScrollBar()->value() + point.y() / painter_.LineHeight(), 0, text_.LineCount() - 1);
    const qreal cell = (point.x() + horizontalScrollBar()->value()) / painter_.CellWidth();
    return {line, cellwalk::ColumnOfCell(text_.Lines().Line(line).Text, cell)};
}

int TTerminalView::CellOfColumn(int line, int column) const
{
    if (line < 0 || line >= text_.LineCount())
        return 0;
    return cellwalk::CellOfColumn(text_.Lines().Line(line).Text, column);
}

// --- Font size -------------------------------------------------------------

void TTerminalView::SetZoom(int steps)
{
    steps = std::clamp(steps, MinZoom, MaxZoom);
    if (steps == zoom_)
        return;
    zoom_ = steps;
    ApplyFontSize();
}

void TTerminalView::ApplyFontSize()
{
    const bool atEnd = IsAtEnd();
    QFont f = font();
    // Rounded to quarter points, so that stepping back and forth lands on
    // the same sizes.
    f.setPointSizeF(std::round(BasePointSize * std::pow(1.1, zoom_) * 4) / 4);
    setFont(f); // the metrics follow through changeEvent
    ApplyLayout();
    if (atEnd)
        ScrollToEnd();
    else
        EnsureVisible(text_.CaretPosition());
}

// --- What the terminal tells -----------------------------------------------

TTerminalView::TAccessibleRole TTerminalView::AccessibleRole() const
{
    // A terminal, not an edit box: screen readers speak new text that
    // arrives at the caret of a focused terminal as it comes (Orca does so
    // only for terminals), which is how a player follows the game.
    return {QAccessible::Terminal, QStringLiteral("Output"),
            QStringLiteral("What the server sends. Keys typed here go to the server as they are typed; "
                           "Ctrl+Tab moves on to the next control."),
            false};
}

bool TTerminalView::IsListening() const
{
    return gate_.IsListening();
}

void TTerminalView::TextInserted(std::uint64_t offset, const QString& text)
{
    QAccessibleTextInsertEvent event(this, TTerminalViewAccessible::ToOffset(offset), text);
    gate_.Tell(event);
}

void TTerminalView::TextRemoved(std::uint64_t offset, std::uint64_t length)
{
    // The text itself is gone; its length is what counts (Qt's own text
    // widgets tell blanks the same way).
    const QString removed(TTerminalViewAccessible::ToOffset(length), QLatin1Char(' '));
    QAccessibleTextRemoveEvent event(this, TTerminalViewAccessible::ToOffset(offset), removed);
    gate_.Tell(event);
}

void TTerminalView::SelectionMoved(std::uint64_t from, std::uint64_t to)
{
    QAccessibleTextSelectionEvent event(this, TTerminalViewAccessible::ToOffset(from),
                                        TTerminalViewAccessible::ToOffset(to));
    gate_.Tell(event);
}

void TTerminalView::CaretMoved(std::uint64_t offset)
{
    QAccessibleTextCursorEvent event(this, TTerminalViewAccessible::ToOffset(offset));
    gate_.Tell(event);
}

void TTerminalView::LinesChanged()
{
    layoutDirty_ = true;
    MarkDirtyFrom(changesFrom_);
}

// Through the frame, like text: every received chunk moves the caret, and a
// flood must cost one paint per frame, not one per chunk.
void TTerminalView::CaretChanged()
{
    MarkDirtyFrom(changesFrom_);
}

// --- Focus, caret blink, frames --------------------------------------------

void TTerminalView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    RestartCaretBlink();
}

void TTerminalView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    caretBlink_.stop();
    caretShown_ = false;
    viewport()->update();
}

void TTerminalView::RestartCaretBlink()
{
    caretShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        caretBlink_.start(flash / 2, this);
    else
        caretBlink_.stop();
    MarkDirtyFrom(LineNumber(text_.CaretPosition().Line));
}

void TTerminalView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == frameTimer_.timerId()) {
        frameTimer_.stop();
        framing_ = true;
        ApplyLayout();
        framing_ = false;
        PaintFrame();
        emit LaidOut();
    } else if (event->timerId() == settleTimer_.timerId()) {
        settleTimer_.stop();
        // A frame to come paints anyway; the pane settles after it.
        if (!frameTimer_.isActive())
            paintSettle_.Settle();
    } else if (event->timerId() == caretBlink_.timerId()) {
        caretShown_ = !caretShown_;
        // Only the caret's line: a blink is no frame of the whole pane.
        const int line = text_.CaretPosition().Line - verticalScrollBar()->value();
        const int lineHeight = painter_.LineHeight();
        if (line >= 0 && line * lineHeight < viewport()->height())
            viewport()->update(0, line * lineHeight, viewport()->width(), lineHeight);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void TTerminalView::ScheduleFrame()
{
    if (frameTimer_.isActive())
        return;
    const qint64 since = lastFrame_.isValid() ? lastFrame_.elapsed() : FrameMs;
    frameTimer_.start(static_cast<int>(std::clamp<qint64>(FrameMs - since, 0, FrameMs)), Qt::PreciseTimer, this);
}

void TTerminalView::MarkDirtyFrom(std::uint64_t number)
{
    dirtyFrom_ = std::min(dirtyFrom_, number);
    ScheduleFrame();
}

std::uint64_t TTerminalView::LineNumber(int index) const
{
    return text_.Lines().DroppedCount() + static_cast<std::uint64_t>(std::max(0, index));
}

std::uint64_t TTerminalView::TopLineNumber() const
{
    return LineNumber(verticalScrollBar()->value());
}

// What the frame changed in sight: what is still there moves by a blit, and
// only the lines that changed, and those the blit uncovers, are painted.
void TTerminalView::PaintFrame()
{
    const std::uint64_t dirty = std::exchange(dirtyFrom_, NothingDirty);
    const std::uint64_t top = TopLineNumber();
    const std::uint64_t before = std::exchange(shownTop_, top);
    const int lineHeight = painter_.LineHeight();
    const int rows = viewport()->height() / lineHeight + 1;
    const std::uint64_t moved = top > before ? top - before : before - top;
    if (dirty == 0 || moved >= static_cast<std::uint64_t>(rows)) {
        viewport()->update();
        return;
    }
    if (moved != 0) {
        const int dy = static_cast<int>(moved) * lineHeight;
        viewport()->scroll(0, top > before ? -dy : dy);
    }
    // Painted now rather than on a posted request: the frame is the one
    // paint of its 16 ms, and the newest line is in sight one turn of the
    // event loop sooner.
    if (dirty < top + static_cast<std::uint64_t>(rows)) {
        const int y = dirty > top ? static_cast<int>(dirty - top) * lineHeight : 0;
        viewport()->repaint(0, y, viewport()->width(), viewport()->height() - y);
    }
}

void TTerminalView::ForgetPainted()
{
    dirtyFrom_ = NothingDirty;
    shownTop_ = TopLineNumber();
}

void TTerminalView::ApplyLayout()
{
    QScrollBar* vbar = verticalScrollBar();
    const TTerminalLines& lines = text_.Lines();
    if (layoutDirty_) {
        layoutDirty_ = false;
        // Keep the same text in sight when old lines drop off the front.
        const std::uint64_t dropped = lines.DroppedCount() - std::min(droppedAtLayout_, lines.DroppedCount());
        const int top = vbar->value() - static_cast<int>(std::min<std::uint64_t>(dropped, INT_MAX));
        droppedAtLayout_ = lines.DroppedCount();
        UpdateScrollBars();
        vbar->setValue(top);
    }
    if (followEnd_) {
        followEnd_ = false;
        vbar->setValue(vbar->maximum());
        const int last = lines.Count() - 1;
        RevealCell(last < 0 ? 0 : lines.Line(last).Cells);
    }
}

void TTerminalView::UpdateScrollBars()
{
    const int visible = VisibleLineCount();
    QScrollBar* vbar = verticalScrollBar();
    vbar->setRange(0, MaxTop(visible));
    vbar->setPageStep(visible);
    vbar->setSingleStep(1);

    // One cell more than the widest line, for the caret at a line's end.
    const qreal cellWidth = painter_.CellWidth();
    const int width = static_cast<int>(std::ceil((text_.Lines().MaxCells() + 1) * cellWidth));
    QScrollBar* hbar = horizontalScrollBar();
    hbar->setRange(0, std::max(0, width - viewport()->width()));
    hbar->setPageStep(viewport()->width());
    hbar->setSingleStep(static_cast<int>(std::ceil(cellWidth)));
}

int TTerminalView::MaxTop(int visible) const
{
    return std::max(0, text_.LineCount() - visible);
}

int TTerminalView::ShownLineCount() const
{
    return text_.LineCount();
}

int TTerminalView::VisibleLineCount() const
{
    return std::max(1, viewport()->height() / painter_.LineHeight());
}

void TTerminalView::RevealCell(qreal cell)
{
    QScrollBar* hbar = horizontalScrollBar();
    const int left = static_cast<int>(std::floor(cell * painter_.CellWidth()));
    const int right = static_cast<int>(std::ceil((cell + 1) * painter_.CellWidth()));
    if (left < hbar->value())
        hbar->setValue(left);
    else if (right > hbar->value() + viewport()->width())
        hbar->setValue(right - viewport()->width());
}

void TTerminalView::EnsureVisible(TTextPosition position)
{
    QScrollBar* vbar = verticalScrollBar();
    const int visible = VisibleLineCount();
    if (position.Line < vbar->value())
        vbar->setValue(position.Line);
    else if (position.Line >= vbar->value() + visible)
        vbar->setValue(position.Line - visible + 1);
    RevealCell(CellOfColumn(position.Line, position.Column));
}

void TTerminalView::scrollContentsBy(int dx, int)
{
    // A frame moves what is painted itself (PaintFrame).
    if (framing_ && dx == 0)
        return;
    shownTop_ = TopLineNumber();
    viewport()->update();
}

void TTerminalView::resizeEvent(QResizeEvent* event)
{
    // The viewport has its new size already: whether the end was in sight
    // is judged by the old one, so that a pane made smaller (the history
    // opening above it) still follows the newest text.
    ApplyLayout();
    const int grown = event->oldSize().isValid() ? event->size().height() - event->oldSize().height() : 0;
    const int visibleBefore = std::max(1, (viewport()->height() - grown) / painter_.LineHeight());
    const bool atEnd = verticalScrollBar()->value() >= std::max(0, text_.LineCount() - visibleBefore);
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    emit LaidOut();
}

void TTerminalView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        painter_.SetFont(font());
        LinesChanged();
    }
}

// --- Painting --------------------------------------------------------------

void TTerminalView::paintEvent(QPaintEvent* event)
{
    lastFrame_.restart();
    // A paint of the whole pane is a flood's frame (or a resize, an
    // expose): another follows soon, and the pane settles after the first
    // paint of a few lines.
    paintSettle_.Painted(event->region());
    if (event->region() != QRegion(viewport()->rect()) && !settleTimer_.isActive())
        settleTimer_.start(SettleMs, this);
    // Lines that moved since the viewport last showed them (dropped off the
    // front before the frame came): this paint shows them in their new places,
    // and the rest of the viewport must follow.
    const std::uint64_t top = TopLineNumber();
    if (std::exchange(shownTop_, top) != top && event->region() != QRegion(viewport()->rect()))
        viewport()->update();
    QPainter painter(viewport());
    painter.fillRect(event->rect(), Qt::black);
    TTextPosition selFrom = text_.AnchorPosition();
    TTextPosition selTo = text_.CaretPosition();
    if (selTo < selFrom)
        std::swap(selFrom, selTo);

    const int lineHeight = painter_.LineHeight();
    const qreal x0 = -horizontalScrollBar()->value();
    const int first = verticalScrollBar()->value();
    const int rows = viewport()->height() / lineHeight + 1;
    const int count = ShownLineCount();
    for (int row = 0; row < rows && first + row < count; ++row) {
        const int top = row * lineHeight;
        if (top + lineHeight <= event->rect().top() || top > event->rect().bottom())
            continue;
        const int line = first + row;
        const TTextLine& textLine = text_.Lines().Line(line);
        TTerminalPainter::TLineSelection selection;
        const bool selected = selFrom < selTo && line >= selFrom.Line && line <= selTo.Line;
        if (selected) {
            selection.From = line == selFrom.Line ? selFrom.Column : 0;
            selection.To = line == selTo.Line ? selTo.Column : static_cast<int>(textLine.Text.size());
            selection.PastEnd = line < selTo.Line;
        }
        painter_.PaintLine(painter, textLine, top, x0, viewport()->width(), selected ? &selection : nullptr);
    }

    if (hasFocus() && caretShown_) {
        const TTextPosition caret = text_.CaretPosition();
        if (caret.Line >= first && caret.Line < first + rows)
            painter_.PaintCaret(painter, CellOfColumn(caret.Line, caret.Column) * painter_.CellWidth() + x0,
                                (caret.Line - first) * lineHeight);
    }
}
