#include "terminal/TerminalView.h"

#include "platform/Exception.h"
#include "terminal/TerminalViewAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStringView>
#include <QTimerEvent>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Typed characters with a role in the view.
constexpr char32_t CharSelectAll = 1; // Ctrl+A
constexpr char32_t CharBackspace = 8;
constexpr char32_t CharTab = 9;
constexpr char32_t CharEnter = 13;
constexpr char32_t CharEscape = 27;

constexpr int FrameMs = 16;

QColor ToQColor(TColor c) { return QColor(c.Red, c.Green, c.Blue); }

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Characters below U+0300 are one cell each in the view's font and can be
// drawn as one string; the rest are drawn one by one on the cell grid.
bool IsGridSafe(char16_t u) { return u >= 0x20 && u < 0x300; }

// A mark drawn together with the character before it.
bool IsCombining(char16_t u)
{
    return u >= 0x300 && !QChar::isSurrogate(u) && TTerminalLines::CharCells(u) == 0;
}

} // namespace

TTerminalView::TTerminalView(QWidget* parent, int maxLines)
    : QAbstractScrollArea(parent)
    , lines_(maxLines)
{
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
    UpdateMetrics();

    TTerminalViewAccessible::Install();
}

TTerminalView::~TTerminalView() = default;

// --- Received text ---------------------------------------------------------

void TTerminalView::AppendReceived(std::string_view chunk, bool ignoreAnsi)
{
    decoder_.Decode(chunk, current_, ignoreAnsi, decoded_);
    AppendDecoded(decoded_);
    current_ = decoded_.Attributes;
    ScrollToEnd();
}

void TTerminalView::ResetDecoder()
{
    decoder_.Reset();
}

// --- Line operations -------------------------------------------------------

QString TTerminalView::LineText(int line) const
{
    return lines_.Line(line).Text;
}

TTextAttributes TTerminalView::AttributesAt(int line, int column) const
{
    return lines_.Line(line).AttributesAt(column);
}

void TTerminalView::AddLine()
{
    const TTextMark before = MarkText();
    lines_.AddLine();
    NotifyAppended(before);
    ContentChanged();
}

void TTerminalView::AppendToLastLine(QStringView text, TTextAttributes attributes)
{
    const TTextMark before = MarkText();
    lines_.AppendToLastLine(text, attributes);
    NotifyAppended(before);
    ContentChanged();
}

void TTerminalView::AppendDecoded(const TAnsiOutput& decoded)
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
    ContentChanged();
}

void TTerminalView::Clear()
{
    const std::uint64_t length = lines_.Length();
    lines_.Clear();
    decoder_.Reset();
    caret_ = {};
    anchor_ = {};
    dragging_ = false;
    droppedAtLayout_ = 0;
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    NotifyRemoved(0, length);
    NotifyCaret();
    ContentChanged();
}

void TTerminalView::ScrollToEnd()
{
    followEnd_ = true;
    ScheduleFrame();
}

void TTerminalView::CaretToEnd()
{
    const int last = lines_.Count() - 1;
    const TTextPosition end{std::max(0, last), last < 0 ? 0 : static_cast<int>(lines_.Line(last).Text.size())};
    SetSelection(end, end);
    ScrollToEnd();
    RestartCaretBlink();
}

void TTerminalView::TakeFocus()
{
    if (!isVisible() || !isEnabled())
        throw EInvalidOperation("Cannot focus a disabled or invisible window");
    setFocus(Qt::OtherFocusReason);
}

// --- Caret and selection ---------------------------------------------------

TTextPosition TTerminalView::CaretPosition() const
{
    return Resolve(caret_);
}

TTextPosition TTerminalView::AnchorPosition() const
{
    return Resolve(anchor_);
}

void TTerminalView::SetCaretPosition(TTextPosition position)
{
    SetSelection(position, position);
}

bool TTerminalView::HasSelection() const
{
    return Resolve(anchor_) != Resolve(caret_);
}

QString TTerminalView::SelectedText() const
{
    const TTextPosition a = Resolve(anchor_);
    const TTextPosition c = Resolve(caret_);
    if (a == c)
        return {};
    return a < c ? lines_.Text(a, c) : lines_.Text(c, a);
}

void TTerminalView::Select(TTextPosition anchor, TTextPosition caret)
{
    SetSelection(anchor, caret);
}

void TTerminalView::SelectAll()
{
    const int last = lines_.Count() - 1;
    if (last < 0)
        return;
    SetSelection({0, 0}, {last, static_cast<int>(lines_.Line(last).Text.size())});
}

void TTerminalView::CopySelection() const
{
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

int TTerminalView::FirstVisibleLine()
{
    ApplyLayout();
    return verticalScrollBar()->value();
}

bool TTerminalView::IsAtEnd()
{
    ApplyLayout();
    return verticalScrollBar()->value() >= std::max(0, lines_.Count() - VisibleLineCount());
}

void TTerminalView::RevealPosition(TTextPosition position)
{
    ApplyLayout();
    EnsureVisible(position);
}

// --- Geometry --------------------------------------------------------------

QRect TTerminalView::CharacterRect(TTextPosition position) const
{
    if (position.Line < 0 || position.Line >= lines_.Count())
        return {};
    const QString& text = lines_.Line(position.Line).Text;
    const int column = std::clamp(position.Column, 0, static_cast<int>(text.size()));
    const int cell = CellOfColumn(position.Line, column);
    int cells = 1; // a line's end
    if (column < text.size()) {
        const int next = column + 1 < text.size() && text[column].isHighSurrogate() && text[column + 1].isLowSurrogate()
                             ? column + 2
                             : column + 1;
        cells = std::max(1, TTerminalLines::CellsAfter(cell, QStringView(text).sliced(column, next - column)) - cell);
    }
    const qreal left = cell * cellWidth_ - horizontalScrollBar()->value();
    const int top = (position.Line - verticalScrollBar()->value()) * lineHeight_;
    return QRect(static_cast<int>(std::floor(left)), top, static_cast<int>(std::ceil(cells * cellWidth_)), lineHeight_);
}

bool TTerminalView::CharacterAt(QPoint point, TTextPosition& position) const
{
    if (point.x() < 0 || point.y() < 0 || point.x() >= viewport()->width() || point.y() >= viewport()->height())
        return false;
    const int line = verticalScrollBar()->value() + point.y() / lineHeight_;
    if (line >= lines_.Count())
        return false;
    const qreal cell = (point.x() + horizontalScrollBar()->value()) / cellWidth_;
    const int column = ColumnOfCell(line, cell, TCellPick::Covering);
    if (column >= lines_.Line(line).Text.size())
        return false;
    position = {line, column};
    return true;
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
        EnsureVisible(Resolve(caret_));
}

// --- Positions -------------------------------------------------------------

TTextPosition TTerminalView::Resolve(TAnchoredPosition position) const
{
    if (lines_.Count() == 0 || position.Line < lines_.DroppedCount())
        return {0, 0};
    const int line = static_cast<int>(
        std::min<std::uint64_t>(position.Line - lines_.DroppedCount(), static_cast<std::uint64_t>(lines_.Count() - 1)));
    return {line, std::clamp(position.Column, 0, static_cast<int>(lines_.Line(line).Text.size()))};
}

TTerminalView::TAnchoredPosition TTerminalView::Anchor(TTextPosition position) const
{
    return {lines_.DroppedCount() + static_cast<std::uint64_t>(std::max(0, position.Line)), position.Column};
}

void TTerminalView::SetSelection(TTextPosition anchor, TTextPosition caret)
{
    anchor_ = Anchor(anchor);
    caret_ = Anchor(caret);
    // Clamp now, so that a later Resolve does not move the stored place.
    anchor_ = Anchor(Resolve(anchor_));
    caret_ = Anchor(Resolve(caret_));
    NotifyCaret();
    // Through the frame, like text: every received chunk moves the caret,
    // and a flood must cost one paint per frame, not one per chunk.
    ScheduleFrame();
}

void TTerminalView::MoveCaret(TTextPosition position, bool extendSelection)
{
    SetSelection(extendSelection ? Resolve(anchor_) : position, position);
    ApplyLayout();
    EnsureVisible(position);
    RestartCaretBlink();
}

TTextPosition TTerminalView::StepLeft(TTextPosition p) const
{
    if (p.Column > 0) {
        const QString& text = lines_.Line(p.Line).Text;
        int c = p.Column - 1;
        if (c > 0 && text[c].isLowSurrogate() && text[c - 1].isHighSurrogate())
            --c;
        return {p.Line, c};
    }
    if (p.Line > 0)
        return {p.Line - 1, static_cast<int>(lines_.Line(p.Line - 1).Text.size())};
    return p;
}

TTextPosition TTerminalView::StepRight(TTextPosition p) const
{
    if (lines_.Count() == 0)
        return p;
    const QString& text = lines_.Line(p.Line).Text;
    if (p.Column < text.size()) {
        int c = p.Column + 1;
        if (c < text.size() && text[c].isLowSurrogate() && text[c - 1].isHighSurrogate())
            ++c;
        return {p.Line, c};
    }
    if (p.Line + 1 < lines_.Count())
        return {p.Line + 1, 0};
    return p;
}

int TTerminalView::CellOfColumn(int line, int column) const
{
    if (line < 0 || line >= lines_.Count())
        return 0;
    return TTerminalLines::CellsAfter(0, QStringView(lines_.Line(line).Text).first(column));
}

// Covering: the column whose character holds the given cell. Nearest
// boundary: that column, or the one after it when the cell is in the
// character's right half. Past the line's end: the line's length.
int TTerminalView::ColumnOfCell(int line, qreal cell, TCellPick pick) const
{
    if (line < 0 || line >= lines_.Count())
        return 0;
    const QString& text = lines_.Line(line).Text;
    int cells = 0;
    for (int col = 0; col < text.size();) {
        int units = 1;
        char32_t c = text[col].unicode();
        if (text[col].isHighSurrogate() && col + 1 < text.size() && text[col + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[col], text[col + 1]);
            units = 2;
        }
        const int next = c == '\t' ? (cells / TTerminalLines::TabWidth + 1) * TTerminalLines::TabWidth
                                   : cells + TTerminalLines::CharCells(c);
        const qreal limit = pick == TCellPick::Covering ? next : (cells + next) / 2.0;
        if (next > cells && cell < limit)
            return col;
        cells = next;
        col += units;
    }
    return static_cast<int>(text.size());
}

TTextPosition TTerminalView::PositionAt(QPoint point) const
{
    if (lines_.Count() == 0)
        return {0, 0};
    const int line = std::clamp(verticalScrollBar()->value() + point.y() / lineHeight_, 0, lines_.Count() - 1);
    const qreal cell = (point.x() + horizontalScrollBar()->value()) / cellWidth_;
    return {line, ColumnOfCell(line, cell)};
}

// --- Editing ---------------------------------------------------------------

void TTerminalView::EnsureLine()
{
    if (lines_.Count() == 0)
        lines_.AddLine();
}

void TTerminalView::TypeCharacter(char32_t key)
{
    if (OnKeyPress)
        OnKeyPress(key);
    InsertTyped(key);
}

void TTerminalView::InsertTyped(char32_t key)
{
    switch (key) {
    case 0:
        return;
    case CharSelectAll:
        SelectAll();
        return;
    case CharBackspace:
        DeleteBackward();
        break;
    case CharEnter: {
        EnsureLine();
        DeleteSelection();
        const TTextPosition at = Resolve(caret_);
        // Anchored before the split: when the store is full the split drops
        // the oldest line, which may be the first half itself.
        const TAnchoredPosition tail{Anchor(at).Line + 1, 0};
        const std::uint64_t droppedBefore = lines_.DroppedCharacters();
        const std::uint64_t offset = lines_.Offset(at);
        lines_.SplitLine(at);
        NotifyInserted(offset, QStringLiteral("\n"));
        NotifyDroppedFront(droppedBefore);
        anchor_ = tail;
        caret_ = tail;
        NotifyCaret();
        break;
    }
    default: {
        if (key != CharTab && (key < 0x20 || key == 0x7F || (key >= 0x80 && key < 0xA0) || key > 0x10FFFF))
            return; // other control characters insert nothing
        EnsureLine();
        DeleteSelection();
        const TTextPosition at = Resolve(caret_);
        char16_t units[2];
        qsizetype n = 1;
        if (key >= 0x10000) {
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
        break;
    }
    }
    ContentChanged();
    ApplyLayout();
    EnsureVisible(Resolve(caret_));
    RestartCaretBlink();
}

bool TTerminalView::DeleteSelection()
{
    TTextPosition a = Resolve(anchor_);
    TTextPosition c = Resolve(caret_);
    if (a == c)
        return false;
    if (c < a)
        std::swap(a, c);
    if (RemoveText(a, c))
        SetCaretPosition(a);
    return true;
}

void TTerminalView::DeleteBackward()
{
    if (lines_.Count() == 0 || DeleteSelection())
        return;
    const TTextPosition to = Resolve(caret_);
    const TTextPosition from = StepLeft(to);
    if (from != to && RemoveText(from, to))
        SetCaretPosition(from);
}

void TTerminalView::DeleteForward()
{
    if (lines_.Count() == 0 || DeleteSelection())
        return;
    const TTextPosition from = Resolve(caret_);
    const TTextPosition to = StepRight(from);
    if (from != to && RemoveText(from, to))
        SetCaretPosition(from);
}

bool TTerminalView::RemoveText(TTextPosition from, TTextPosition to)
{
    const std::uint64_t offset = lines_.Offset(from);
    const std::uint64_t length = lines_.Offset(to) - offset;
    if (!lines_.Remove(from, to))
        return false;
    NotifyRemoved(offset, length);
    return true;
}

// --- Keys ------------------------------------------------------------------

// Keys that work the view and are never typed: Ctrl+Tab and Ctrl+Shift+Tab
// move the focus on to the next and previous control (Tab itself is text
// here), Ctrl with plus, minus or 0 (main keys or keypad) zooms the font.
bool TTerminalView::IsViewKey(const QKeyEvent* event)
{
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (mods != Qt::ControlModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Plus:
    case Qt::Key_Equal: // plus without Shift on many layouts
    case Qt::Key_Minus:
    case Qt::Key_0:
        return true;
    default:
        return false;
    }
}

bool TTerminalView::HandleViewKey(QKeyEvent* event)
{
    if (!IsViewKey(event))
        return false;
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        QAbstractScrollArea::focusNextPrevChild(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: SetZoom(zoom_ + 1); break;
    case Qt::Key_Minus: SetZoom(zoom_ - 1); break;
    default: SetZoom(0); break;
    }
    return true;
}

bool TTerminalView::HandleNavigationKey(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const TTextPosition caret = Resolve(caret_);
    const int last = lines_.Count() - 1;
    auto lineLength = [this](int line) {
        return line < 0 || line >= lines_.Count() ? 0 : static_cast<int>(lines_.Line(line).Text.size());
    };
    auto sameCellOn = [&](int line) {
        line = std::clamp(line, 0, std::max(0, last));
        return TTextPosition{line, ColumnOfCell(line, CellOfColumn(caret.Line, caret.Column))};
    };
    TTextPosition to = caret;
    switch (event->key()) {
    case Qt::Key_Left: to = StepLeft(caret); break;
    case Qt::Key_Right: to = StepRight(caret); break;
    case Qt::Key_Up: to = sameCellOn(caret.Line - 1); break;
    case Qt::Key_Down: to = sameCellOn(caret.Line + 1); break;
    case Qt::Key_PageUp: to = sameCellOn(caret.Line - VisibleLineCount()); break;
    case Qt::Key_PageDown: to = sameCellOn(caret.Line + VisibleLineCount()); break;
    case Qt::Key_Home: to = ctrl ? TTextPosition{0, 0} : TTextPosition{caret.Line, 0}; break;
    case Qt::Key_End:
        to = ctrl ? TTextPosition{std::max(0, last), lineLength(last)} : TTextPosition{caret.Line, lineLength(caret.Line)};
        break;
    case Qt::Key_Delete:
        if (shift || ctrl)
            return false;
        DeleteForward();
        ContentChanged();
        ApplyLayout();
        EnsureVisible(Resolve(caret_));
        return true;
    default:
        return false;
    }
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        ApplyLayout();
        const int step = event->key() == Qt::Key_PageUp ? -VisibleLineCount() : VisibleLineCount();
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
    }
    MoveCaret(to, shift);
    return true;
}

void TTerminalView::keyPressEvent(QKeyEvent* event)
{
    if (HandleViewKey(event)) {
        event->accept();
        return;
    }
    // Copying must not also send an interrupt to the server; with nothing
    // selected, Ctrl+C is the typed character 3.
    if (event->matches(QKeySequence::Copy) && HasSelection()) {
        CopySelection();
        event->accept();
        return;
    }
    if (HandleNavigationKey(event)) {
        event->accept();
        return;
    }

    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & (Qt::AltModifier | Qt::MetaModifier);
    char32_t named = 0;
    switch (event->key()) {
    case Qt::Key_Backspace: named = CharBackspace; break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: named = CharTab; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: named = CharEnter; break;
    case Qt::Key_Escape: named = CharEscape; break;
    default:
        if (ctrl && !alt && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
            named = static_cast<char32_t>(event->key() - Qt::Key_A + 1);
        break;
    }
    if (named != 0) {
        event->accept();
        TypeCharacter(named);
        return;
    }

    // Alt alone leaves the key to menus and mnemonics; Ctrl with Alt is
    // AltGr on some keyboards and types its character.
    const QString text = event->text();
    if (text.isEmpty() || ctrl != alt) {
        event->ignore();
        return;
    }
    event->accept();
    for (char32_t c : text.toUcs4()) {
        if (c != 0)
            TypeCharacter(c);
    }
}

void TTerminalView::inputMethodEvent(QInputMethodEvent* event)
{
    for (char32_t c : event->commitString().toUcs4())
        TypeCharacter(c);
    event->accept();
}

bool TTerminalView::focusNextPrevChild(bool)
{
    return false; // Tab is text here
}

bool TTerminalView::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Typed characters belong to the view, even where the window has a
        // shortcut on the same key.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool ctrl = key->modifiers() & Qt::ControlModifier;
        const bool alt = key->modifiers() & (Qt::AltModifier | Qt::MetaModifier);
        const bool typed = (ctrl && !alt && key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) ||
                           (!ctrl && !alt && !key->text().isEmpty());
        if (typed || IsViewKey(key)) {
            key->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// --- Mouse and menu --------------------------------------------------------

void TTerminalView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    ApplyLayout();
    MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    dragging_ = true;
}

void TTerminalView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint p = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls.
    if (p.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (p.y() >= viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    MoveCaret(PositionAt(p), true);
}

void TTerminalView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (HasSelection() && clipboard->supportsSelection())
            clipboard->setText(SelectedText(), QClipboard::Selection);
    }
}

void TTerminalView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || lines_.Count() == 0)
        return;
    const TTextPosition at = PositionAt(event->position().toPoint());
    const QString& text = lines_.Line(at.Line).Text;
    int from = at.Column;
    int to = at.Column;
    while (from > 0 && IsWordChar(text[from - 1]))
        --from;
    while (to < text.size() && IsWordChar(text[to]))
        ++to;
    SetSelection({at.Line, from}, {at.Line, to});
}

void TTerminalView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!contextMenu_) {
        contextMenu_ = new QMenu(this);
        contextMenu_->setObjectName(QStringLiteral("terminalViewMenu"));
        QAction* copy = contextMenu_->addAction(tr("&Copy"), this, [this] { CopySelection(); });
        copy->setObjectName(QStringLiteral("copyAction"));
        QAction* all = contextMenu_->addAction(tr("Select &All"), this, [this] { SelectAll(); });
        all->setObjectName(QStringLiteral("selectAllAction"));
    }
    contextMenu_->actions().at(0)->setEnabled(HasSelection());
    contextMenu_->actions().at(1)->setEnabled(lines_.Count() > 0);
    contextMenu_->popup(event->globalPos());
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
    ScheduleFrame();
}

void TTerminalView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == frameTimer_.timerId()) {
        frameTimer_.stop();
        ApplyLayout();
        viewport()->update();
    } else if (event->timerId() == caretBlink_.timerId()) {
        caretShown_ = !caretShown_;
        viewport()->update();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void TTerminalView::ContentChanged()
{
    layoutDirty_ = true;
    ScheduleFrame();
}

void TTerminalView::ScheduleFrame()
{
    if (frameTimer_.isActive())
        return;
    const qint64 since = lastFrame_.isValid() ? lastFrame_.elapsed() : FrameMs;
    frameTimer_.start(static_cast<int>(std::clamp<qint64>(FrameMs - since, 0, FrameMs)), Qt::PreciseTimer, this);
}

void TTerminalView::ApplyLayout()
{
    QScrollBar* vbar = verticalScrollBar();
    if (layoutDirty_) {
        layoutDirty_ = false;
        // Keep the same text in sight when old lines drop off the front.
        const std::uint64_t dropped = lines_.DroppedCount() - std::min(droppedAtLayout_, lines_.DroppedCount());
        const int top = vbar->value() - static_cast<int>(std::min<std::uint64_t>(dropped, INT_MAX));
        droppedAtLayout_ = lines_.DroppedCount();
        UpdateScrollBars();
        vbar->setValue(top);
    }
    if (followEnd_) {
        followEnd_ = false;
        vbar->setValue(vbar->maximum());
        const int last = lines_.Count() - 1;
        RevealCell(last < 0 ? 0 : lines_.Line(last).Cells);
    }
}

void TTerminalView::UpdateScrollBars()
{
    const int visible = VisibleLineCount();
    QScrollBar* vbar = verticalScrollBar();
    vbar->setRange(0, std::max(0, lines_.Count() - visible));
    vbar->setPageStep(visible);
    vbar->setSingleStep(1);

    // One cell more than the widest line, for the caret at a line's end.
    const int width = static_cast<int>(std::ceil((lines_.MaxCells() + 1) * cellWidth_));
    QScrollBar* hbar = horizontalScrollBar();
    hbar->setRange(0, std::max(0, width - viewport()->width()));
    hbar->setPageStep(viewport()->width());
    hbar->setSingleStep(static_cast<int>(std::ceil(cellWidth_)));
}

int TTerminalView::VisibleLineCount() const
{
    return std::max(1, viewport()->height() / lineHeight_);
}

void TTerminalView::RevealCell(qreal cell)
{
    QScrollBar* hbar = horizontalScrollBar();
    const int left = static_cast<int>(std::floor(cell * cellWidth_));
    const int right = static_cast<int>(std::ceil((cell + 1) * cellWidth_));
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

void TTerminalView::scrollContentsBy(int, int)
{
    viewport()->update();
}

void TTerminalView::resizeEvent(QResizeEvent* event)
{
    const bool atEnd = IsAtEnd();
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TTerminalView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        UpdateMetrics();
}

void TTerminalView::UpdateMetrics()
{
    const QFont base = font();
    const QFontMetricsF metrics(base);
    cellWidth_ = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    lineHeight_ = std::max(1, QFontMetrics(base).height());
    ascent_ = QFontMetrics(base).ascent();
    for (int style = 0; style < static_cast<int>(styledFonts_.size()); ++style) {
        QFont f = base;
        f.setBold(style & fsBold);
        f.setItalic(style & fsItalic);
        f.setUnderline(style & fsUnderline);
        // Bold or italic faces must keep to the same cell grid.
        const qreal advance = QFontMetricsF(f).horizontalAdvance(QLatin1Char('M'));
        if (advance != cellWidth_)
            f.setLetterSpacing(QFont::AbsoluteSpacing, cellWidth_ - advance);
        styledFonts_[static_cast<std::size_t>(style)] = f;
    }
    ContentChanged();
}

// --- Painting --------------------------------------------------------------

void TTerminalView::paintEvent(QPaintEvent* event)
{
    lastFrame_.restart();
    QPainter painter(viewport());
    painter.fillRect(event->rect(), Qt::black);
    TTextPosition selFrom = Resolve(anchor_);
    TTextPosition selTo = Resolve(caret_);
    if (selTo < selFrom)
        std::swap(selFrom, selTo);

    const int first = verticalScrollBar()->value();
    const int rows = viewport()->height() / lineHeight_ + 1;
    for (int row = 0; row < rows && first + row < lines_.Count(); ++row) {
        const int top = row * lineHeight_;
        if (top + lineHeight_ <= event->rect().top() || top > event->rect().bottom())
            continue;
        PaintLine(painter, first + row, top, selFrom, selTo);
    }

    if (hasFocus() && caretShown_) {
        const TTextPosition caret = Resolve(caret_);
        if (caret.Line >= first && caret.Line < first + rows) {
            const qreal x = CellOfColumn(caret.Line, caret.Column) * cellWidth_ - horizontalScrollBar()->value();
            painter.fillRect(QRectF(x, (caret.Line - first) * lineHeight_, 2, lineHeight_), Qt::white);
        }
    }
}

void TTerminalView::PaintLine(QPainter& painter, int lineIndex, int top, TTextPosition selFrom, TTextPosition selTo)
{
    const TTextLine& line = lines_.Line(lineIndex);
    const QChar* text = line.Text.constData();
    const int length = static_cast<int>(line.Text.size());
    const qreal x0 = -horizontalScrollBar()->value();
    const qreal firstCell = -x0 / cellWidth_;
    const qreal lastCell = firstCell + viewport()->width() / cellWidth_ + 1;
    const int baseline = top + ascent_;

    int cells = 0;
    int col = 0;
    for (std::size_t r = 0; r < line.Runs.size() && cells <= lastCell; ++r) {
        const int runEnd = r + 1 < line.Runs.size() ? static_cast<int>(line.Runs[r + 1].Start) : length;
        const TTextAttributes attributes = line.Runs[r].Attributes;
        painter.setFont(styledFonts_[attributes.Style & 7u]);
        painter.setPen(ToQColor(attributes.Color));
        while (col < runEnd && cells <= lastCell) {
            // A stretch of one-cell characters, drawn as one string.
            const int start = col;
            const int startCells = cells;
            while (col < runEnd && IsGridSafe(text[col].unicode()) &&
                   !(col + 1 < length && IsCombining(text[col + 1].unicode())))
                ++col;
            if (col > start) {
                cells += col - start;
                const int skip = std::clamp(static_cast<int>(firstCell) - startCells, 0, col - start);
                const int take = std::clamp(static_cast<int>(lastCell) + 1 - startCells - skip, 0, col - start - skip);
                if (take > 0)
                    painter.drawText(QPointF(x0 + (startCells + skip) * cellWidth_, baseline),
                                     QString::fromRawData(text + start + skip, take));
                continue;
            }
            if (text[col] == QLatin1Char('\t')) {
                cells = (cells / TTerminalLines::TabWidth + 1) * TTerminalLines::TabWidth;
                ++col;
                continue;
            }
            // One character with the marks that combine with it, on the grid.
            int units = 1;
            char32_t c = text[col].unicode();
            if (text[col].isHighSurrogate() && col + 1 < length && text[col + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(text[col], text[col + 1]);
                units = 2;
            }
            const int width = TTerminalLines::CharCells(c);
            while (col + units < length && IsCombining(text[col + units].unicode()))
                ++units;
            if (cells + width >= firstCell)
                painter.drawText(QPointF(x0 + cells * cellWidth_, baseline), QString::fromRawData(text + col, units));
            cells += width;
            col += units;
        }
        col = std::max(col, runEnd);
    }

    // The selection shows inverted; a selected line end shows as one cell.
    if (!(selFrom < selTo) || lineIndex < selFrom.Line || lineIndex > selTo.Line)
        return;
    const int a = lineIndex == selFrom.Line ? selFrom.Column : 0;
    const int b = lineIndex == selTo.Line ? selTo.Column : length;
    const qreal xa = x0 + CellOfColumn(lineIndex, a) * cellWidth_;
    qreal xb = x0 + CellOfColumn(lineIndex, b) * cellWidth_;
    if (lineIndex < selTo.Line)
        xb += cellWidth_;
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.fillRect(QRectF(xa, top, xb - xa, lineHeight_), Qt::white);
    painter.restore();
}

// --- Assistive technology --------------------------------------------------

TTerminalView::TTextMark TTerminalView::MarkText() const
{
    const std::uint64_t dropped = lines_.DroppedCharacters();
    return {dropped, dropped + lines_.Length()};
}

// Lines dropped from the front are told first, then the text that is still
// there of what was added at the end.
void TTerminalView::NotifyAppended(TTextMark before)
{
    if (TTerminalViewAccessible::IsListening()) {
        const TTextMark after = MarkText();
        // A chunk larger than the store drops some of its own text too.
        NotifyRemoved(0, std::min(after.Dropped, before.End) - before.Dropped);
        const std::uint64_t from = std::max(before.End, after.Dropped) - after.Dropped;
        const std::uint64_t to = after.End - after.Dropped;
        if (to > from)
            NotifyInserted(from, lines_.Text(lines_.PositionAt(from), lines_.PositionAt(to)));
    }
    NotifyCaret(); // the caret's line may have gone
}

void TTerminalView::NotifyInserted(std::uint64_t offset, const QString& text)
{
    if (text.isEmpty() || !TTerminalViewAccessible::IsListening())
        return;
    QAccessibleTextInsertEvent event(this, TTerminalViewAccessible::ToOffset(offset), text);
    TTerminalViewAccessible::Tell(event);
}

void TTerminalView::NotifyRemoved(std::uint64_t offset, std::uint64_t length)
{
    if (length == 0 || !TTerminalViewAccessible::IsListening())
        return;
    // The text itself is gone; its length is what counts (Qt's own text
    // widgets tell blanks the same way).
    const QString removed(TTerminalViewAccessible::ToOffset(length), QLatin1Char(' '));
    QAccessibleTextRemoveEvent event(this, TTerminalViewAccessible::ToOffset(offset), removed);
    TTerminalViewAccessible::Tell(event);
}

void TTerminalView::NotifyDroppedFront(std::uint64_t droppedBefore)
{
    NotifyRemoved(0, lines_.DroppedCharacters() - droppedBefore);
}

void TTerminalView::NotifyCaret()
{
    // Anchored places survive lines dropping off the front, so a caret that
    // stays put in its line is not told as moving.
    const TAnchoredPosition caret = Anchor(Resolve(caret_));
    const TAnchoredPosition anchor = Anchor(Resolve(anchor_));
    const bool caretMoved = caret.Line != toldCaret_.Line || caret.Column != toldCaret_.Column;
    const bool anchorMoved = anchor.Line != toldAnchor_.Line || anchor.Column != toldAnchor_.Column;
    if (!caretMoved && !anchorMoved)
        return;
    const bool hadSelection = toldCaret_.Line != toldAnchor_.Line || toldCaret_.Column != toldAnchor_.Column;
    toldCaret_ = caret;
    toldAnchor_ = anchor;
    if (!TTerminalViewAccessible::IsListening())
        return;
    const TTextPosition c = Resolve(caret_);
    const TTextPosition a = Resolve(anchor_);
    if (a != c || hadSelection) {
        QAccessibleTextSelectionEvent event(this, TTerminalViewAccessible::ToOffset(lines_.Offset(std::min(a, c))),
                                            TTerminalViewAccessible::ToOffset(lines_.Offset(std::max(a, c))));
        TTerminalViewAccessible::Tell(event);
    }
    if (caretMoved) {
        QAccessibleTextCursorEvent event(this, TTerminalViewAccessible::ToOffset(lines_.Offset(c)));
        TTerminalViewAccessible::Tell(event);
    }
}
