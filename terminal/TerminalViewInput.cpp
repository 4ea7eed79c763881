// The terminal view's input: keys, typed characters, the mouse and the
// context menu, each mapped onto the terminal's text.

#include "terminal/TerminalView.h"

#include "terminal/TypedKeys.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

// --- Caret and typing ------------------------------------------------------

void TTerminalView::MoveCaret(TTextPosition position, bool extendSelection)
{
    // The text takes the new caret first, then the layout is applied, and only then does the view
    // scroll to the position. Keys and mouse presses both end here, so they share this order.
    text_.MoveCaret(position, extendSelection);
    ApplyLayout();
    EnsureVisible(position);
    RestartCaretBlink();
}

void TTerminalView::TypeCharacter(char32_t key)
{
    // The hook hears of each character before the text does, even one that Type then refuses by
    // returning false. Only an accepted character leads to layout, scrolling and a fresh blink.
    if (OnKeyPress)
        OnKeyPress(key);
    if (text_.Type(key)) {
        AfterEdit();
        RestartCaretBlink();
    }
}

void TTerminalView::AfterEdit()
{
    ApplyLayout();
    EnsureVisible(text_.CaretPosition());
}

// --- Keys ------------------------------------------------------------------

// Keys that work the view and are never typed: Ctrl+Tab and Ctrl+Shift+Tab
// move the focus on to the next and previous control (Tab itself is text
// here), Ctrl with plus, minus or 0 (main keys or keypad) zooms the font.
bool TTerminalView::IsViewKey(const QKeyEvent* event)
{
    // Shift and the keypad flag are masked out, so Ctrl+Shift+Tab and a keypad plus still count.
    // Another modifier on top of Ctrl, such as Alt, makes the comparison fail.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (mods != Qt::ControlModifier)
        return false;
    // Keep this list in step with HandleViewKey: a key added only here would fall into its default
    // case and set the zoom to 0.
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
        // The base class is named outright because this class's own focusNextPrevChild moves
        // nothing and returns false. The argument is true, meaning forward, only for Key_Tab
        // without Shift; Key_Backtab goes back.
        QAbstractScrollArea::focusNextPrevChild(event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier));
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal: SetZoom(zoom_ + 1); break;
    case Qt::Key_Minus: SetZoom(zoom_ - 1); break;
    // Of the keys IsViewKey lets through, only Key_0 gets this far.
    default: SetZoom(0); break;
    }
    return true;
}

bool TTerminalView::HandleNavigationKey(QKeyEvent* event)
{
    using TMove = TTerminalText::TCaretMove;
    // Shift extends the selection for every key below, while Ctrl changes only Home and End:
    // Ctrl+Left moves just as Left does.
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    TTextPosition to;
    switch (event->key()) {
    case Qt::Key_Left: to = text_.MoveTarget(TMove::cmLeft); break;
    case Qt::Key_Right: to = text_.MoveTarget(TMove::cmRight); break;
    case Qt::Key_Up: to = text_.MoveTarget(TMove::cmLinesUp); break;
    case Qt::Key_Down: to = text_.MoveTarget(TMove::cmLinesDown); break;
    case Qt::Key_PageUp: to = text_.MoveTarget(TMove::cmLinesUp, VisibleLineCount()); break;
    case Qt::Key_PageDown: to = text_.MoveTarget(TMove::cmLinesDown, VisibleLineCount()); break;
    case Qt::Key_Home: to = text_.MoveTarget(ctrl ? TMove::cmTextStart : TMove::cmLineStart); break;
    case Qt::Key_End: to = text_.MoveTarget(ctrl ? TMove::cmTextEnd : TMove::cmLineEnd); break;
    default:
        return false;
    }
    to = ReachableCaret(to);
    // A page key scrolls the view by as many lines as it asks the caret to move, so the caret does
    // not simply run to the window's edge. The scroll bar clamps the value, so near either end the
    // view moves less or not at all.
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        ApplyLayout();
        const int step = event->key() == Qt::Key_PageUp ? -VisibleLineCount() : VisibleLineCount();
        verticalScrollBar()->setValue(verticalScrollBar()->value() + step);
    }
    MoveCaret(to, shift);
    return true;
}

// Delete alone deletes forward; with Shift or Ctrl it is left to the typing.
bool TTerminalView::HandleDeleteKey(QKeyEvent* event)
{
    // Alt is not looked at, so Alt+Delete deletes forward as well.
    if (event->key() != Qt::Key_Delete || (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
        return false;
    text_.DeleteForward();
    LinesChanged();
    AfterEdit();
    return true;
}

void TTerminalView::keyPressEvent(QKeyEvent* event)
{
    // The Menu key and Shift+F10 type nothing: the context menu, at the caret.
    if (event->key() == Qt::Key_Menu ||
        (event->key() == Qt::Key_F10 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier)) {
        // Without a valid caret rectangle the menu opens at the viewport's top left corner.
        const QRect caret = CharacterRect(text_.CaretPosition());
        ShowContextMenu(viewport()->mapToGlobal(caret.isValid() ? caret.bottomLeft() : QPoint(0, 0)));
        event->accept();
        return;
    }
    HandleKey(event);
}

void TTerminalView::HandleKey(QKeyEvent* event)
{
    // The order decides who gets a key. View keys come first because TypedCharacters would turn
    // Ctrl+Tab into a tab, whatever the modifiers.
    if (HandleViewKey(event)) {
        event->accept();
        return;
    }
    // Copying must not also send an interrupt to the server; with nothing
    // selected, Ctrl+C is the typed character 3.
    if (event->matches(QKeySequence::Copy) && text_.HasSelection()) {
        CopySelection();
        event->accept();
        return;
    }
    if (HandleDeleteKey(event) || HandleNavigationKey(event)) {
        event->accept();
        return;
    }
    const QList<char32_t> typed = typedkeys::TypedCharacters(event, typedkeys::TTabKey::Typed);
    if (typed.isEmpty()) {
        // An ignored key event goes on to the parent widget, so a press that types nothing, such
        // as Alt with a letter, can still be used there.
        event->ignore();
        return;
    }
    event->accept();
    // The event is already accepted here, so a press whose text is only a 0 is used up without
    // typing anything.
    for (char32_t c : typed) {
        if (c != 0)
            TypeCharacter(c);
    }
}

void TTerminalView::inputMethodEvent(QInputMethodEvent* event)
{
    // Only committed text is typed; text still being composed is not read. Going through UCS-4
    // makes a surrogate pair one character, so it counts as one key press.
    for (char32_t c : event->commitString().toUcs4())
        TypeCharacter(c);
    event->accept();
}

bool TTerminalView::focusNextPrevChild(bool)
{
    // Qt asks here before it delivers Tab as a key press; false means the focus stayed, so the key
    // goes on to keyPressEvent.
    return false; // Tab is text here
}

bool TTerminalView::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // Typed characters belong to the view, even where the window has a
        // shortcut on the same key.
        auto* key = static_cast<QKeyEvent*>(event);
        if (typedkeys::TypesPlainly(key) || IsViewKey(key)) {
            // Accepting the override makes Qt deliver the key as an ordinary press instead of
            // firing the shortcut.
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
    // The layout is applied before PositionAt turns the pixel into a place in the text.
    ApplyLayout();
    MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
    dragging_ = true;
}

void TTerminalView::mouseMoveEvent(QMouseEvent* event)
{
    // Only a left press handled by mousePressEvent sets dragging_. A double click does not, so
    // moving the mouse during one leaves the selected word alone.
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint p = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls.
    if (p.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (p.y() >= viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    // Read after the scrolling above, so the selection reaches the line now under the pointer.
    MoveCaret(PositionAt(p), true);
}

void TTerminalView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        QClipboard* clipboard = QGuiApplication::clipboard();
        // The selection clipboard is the one X11 pastes with the middle button; platforms without
        // it skip this. With nothing selected, its content stays as it was.
        if (text_.HasSelection() && clipboard->supportsSelection())
            clipboard->setText(text_.SelectedText(), QClipboard::Selection);
    }
}

void TTerminalView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || text_.LineCount() == 0)
        return;
    text_.SelectWordAt(PositionAt(event->position().toPoint()));
}

void TTerminalView::contextMenuEvent(QContextMenuEvent* event)
{
    ShowContextMenu(event->globalPos());
    event->accept();
}

void TTerminalView::ShowContextMenu(QPoint globalPos)
{
    // A handler replaces the built-in menu altogether.
    if (OnContextMenu) {
        OnContextMenu(globalPos);
        return;
    }
    // Built on first use, owned by the view and then reused, so what depends on the text is set
    // again below at each opening.
    if (!contextMenu_) {
        contextMenu_ = new QMenu(this);
        contextMenu_->setObjectName(QStringLiteral("terminalViewMenu"));
        QAction* copy = contextMenu_->addAction(tr("&Copy"), this, [this] { CopySelection(); });
        copy->setObjectName(QStringLiteral("copyAction"));
        QAction* all = contextMenu_->addAction(tr("Select &All"), this, [this] { text_.SelectAll(); });
        all->setObjectName(QStringLiteral("selectAllAction"));
    }
    // The actions are found by position: 0 is Copy, 1 is Select All. Inserting one before them
    // would shift both.
    contextMenu_->actions().at(0)->setEnabled(text_.HasSelection());
    contextMenu_->actions().at(1)->setEnabled(text_.LineCount() > 0);
    // popup returns at once, so the menu has to outlive this call, as a child of the view does.
    contextMenu_->popup(globalPos);
}
