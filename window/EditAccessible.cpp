/*
 * Answers assistive technology's questions about a QLineEdit, reading the widget at every call and
 * keeping no copy of its text. Text is taken through Shown, which is empty while the box hides it,
 * and the edits all come down to replaceText. The one state shared between objects is
 * focusArriving: TFocusArriving sets it for a scope, and interface_cast then withholds the text
 * interfaces of that box.
 */
#include "window/EditAccessible.h"

#include <QFontMetricsF>
#include <QLineEdit>

#include <algorithm>

#include "terminal/AccessibleFactory.h"

namespace {

// The box the focus is just reaching, null at other times. It has no lock, hence the one thread.
const QLineEdit* focusArriving = nullptr; // GUI thread only

} // namespace

TEditAccessible::TEditAccessible(QLineEdit* edit)
    : QAccessibleWidget(edit, QAccessible::EditableText)
{
}

void TEditAccessible::Install()
{
    // The initialiser of a static local runs on the first call only, which keeps the factory from
    // being installed again.
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleFactory<QLineEdit, TEditAccessible>);
        return true;
    }();
    (void)installed;
}

TEditAccessible::TFocusArriving::TFocusArriving(const QLineEdit* edit)
    : previous_(focusArriving)
{
    focusArriving = edit;
}

TEditAccessible::TFocusArriving::~TFocusArriving()
{
    // Puts back the outer scope's box, not null, so that scopes can nest when one focus change
    // sets off another. They must end in reverse order, as local objects do.
    focusArriving = previous_;
}

bool TEditAccessible::IsHidden(const QLineEdit* edit)
{
    // Every mode but Normal counts as hidden, so NoEcho and PasswordEchoOnEdit do as well as
    // Password.
    return edit->echoMode() != QLineEdit::Normal;
}

void TEditAccessible::EchoModeChanged(QLineEdit* edit)
{
    if (!QAccessible::isActive())
        return;  // nothing has been told of the box, and nothing listens
    QAccessibleInterface* old = QAccessible::queryAccessibleInterface(edit);
    if (!old)
        return;
    // The order matters. The end is told while the old interface still exists; deleting it then
    // takes it out of Qt's cache, so that the created event, which names the widget, gets a new
    // interface from the factory. After the deletion old must not be used.
    QAccessibleEvent gone(old, QAccessible::ObjectDestroyed);
    QAccessible::updateAccessibility(&gone);
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    QAccessibleEvent created(edit, QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&created);
    if (edit->hasFocus()) {
        QAccessibleEvent focus(edit, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

QLineEdit* TEditAccessible::Edit() const
{
    // The cast holds because the constructor takes nothing but a QLineEdit.
    return static_cast<QLineEdit*>(widget());
}

QString TEditAccessible::Shown() const
{
    return IsHidden(Edit()) ? QString() : Edit()->text();
}

// --- QAccessibleInterface --------------------------------------------------

QAccessible::Role TEditAccessible::role() const
{
    // With the password state set, Qt's AT-SPI bridge reports password text.
    return QAccessible::EditableText;
}

QAccessible::State TEditAccessible::state() const
{
    QAccessible::State st = QAccessibleWidget::state();
    const QLineEdit* edit = Edit();
    st.readOnly = edit->isReadOnly();
    st.editable = !edit->isReadOnly();
    st.selectableText = !IsHidden(edit);
    st.passwordEdit = IsHidden(edit);
    return st;
}

QString TEditAccessible::text(QAccessible::Text t) const
{
    // Only the value is answered here, so that hidden text is withheld; the name, description and
    // the rest come from the base class.
    if (t == QAccessible::Value)
        return Shown();
    return QAccessibleWidget::text(t);
}

void* TEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Tested at each request, so the text interfaces come and go with the echo mode and the focus
    // scope. The static casts are needed because each base lies at its own address inside the
    // object, while the caller turns the void pointer straight into the interface it asked for.
    if (!IsHidden(Edit()) && Edit() != focusArriving) {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

// --- Selection and caret ---------------------------------------------------

void TEditAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    // The offsets stay -1 for an index other than 0 and for a box without a selection.
    const QLineEdit* edit = Edit();
    if (selectionIndex != 0 || !edit->hasSelectedText())
        return;
    *startOffset = edit->selectionStart();
    *endOffset = edit->selectionEnd();
}

int TEditAccessible::selectionCount() const
{
    return Edit()->hasSelectedText() ? 1 : 0;
}

void TEditAccessible::addSelection(int startOffset, int endOffset)
{
    // A line edit holds one selection at most, so adding one replaces what was selected.
    setSelection(0, startOffset, endOffset);
}

void TEditAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        Edit()->deselect();
}

void TEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return;
    const auto start = static_cast<int>(RangePlace(startOffset));
    // QLineEdit wants a start and a length, not two ends: places 2 and 5 become start 2 and length
    // 3. Ends in reverse order give a negative length, which selects backwards from the start.
    Edit()->setSelection(start, static_cast<int>(RangePlace(endOffset)) - start);
}

int TEditAccessible::cursorPosition() const
{
    // Capped so that the caret told never lies beyond the characters told, even when the box's own
    // caret stands further along in text it hides.
    return std::min(Edit()->cursorPosition(), characterCount());
}

void TEditAccessible::setCursorPosition(int position)
{
    Edit()->setCursorPosition(static_cast<int>(RangePlace(position)));
}

// --- Text ------------------------------------------------------------------

std::uint64_t TEditAccessible::TextLength() const
{
    return static_cast<std::uint64_t>(Shown().size());
}

QString TEditAccessible::TextBetween(std::uint64_t start, std::uint64_t end) const
{
    // Needs start no greater than end, as the difference is unsigned.
    return Shown().mid(static_cast<qsizetype>(start), static_cast<qsizetype>(end - start));
}

TAccessibleTextSource::TLine TEditAccessible::LineAt(std::uint64_t) const
{
    // One line holds every offset, so the argument is not looked at.
    return {0, Shown(), false};
}

// The whole text is one run: the box has one font and one colour.
TAccessibleTextSource::TRun TEditAccessible::RunAt(std::uint64_t) const
{
    const QLineEdit* edit = Edit();
    TRun run;
    run.End = TextLength();
    run.Font = edit->font();
    run.Underline = edit->font().underline();
    run.Color = edit->palette().color(QPalette::Text);
    run.Background = edit->palette().color(QPalette::Base);
    return run;
}

// --- Geometry --------------------------------------------------------------

// Measured from the caret, whose place Qt tells, so that a text scrolled
// sideways in the box is measured where it is painted.
QRect TEditAccessible::characterRect(int offset) const
{
    const QLineEdit* edit = Edit();
    const QString whole = Shown();
    const std::optional<std::uint64_t> place = Place(offset);
    if (!place)
        return {};
    offset = static_cast<int>(*place);
    const QFontMetricsF metrics(edit->font());
    const QRect caret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // With advances of 10 a character, the caret at position 3 and x 50, offset 1 lies at 50 + 10
    // - 30 = 30.
    const qreal x = caret.left() + metrics.horizontalAdvance(whole.left(offset)) -
                    metrics.horizontalAdvance(whole.left(edit->cursorPosition()));
    // The offset just past the last character has no glyph to measure and gets a width of 1, so
    // that the end of the text still has a place.
    const qreal width = offset < whole.size() ? metrics.horizontalAdvance(whole.at(offset)) : 1;
    const QRect local(static_cast<int>(x), caret.top(), std::max(1, static_cast<int>(width)), caret.height());
    return QRect(edit->mapToGlobal(local.topLeft()), local.size());
}

int TEditAccessible::offsetAtPoint(const QPoint& point) const
{
    QLineEdit* edit = Edit();
    const QPoint local = edit->mapFromGlobal(point);
    // cursorPositionAt finds a position for points outside the box too, so the bounds are tested
    // first.
    if (!edit->rect().contains(local))
        return -1;
    return std::min(edit->cursorPositionAt(local), characterCount());
}

void TEditAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // A line edit scrolls to its caret; the end first, so that the start wins.
    QLineEdit* edit = Edit();
    // Taken from the box itself, as this class's cursorPosition may be capped and would put the
    // caret back elsewhere.
    const int position = edit->cursorPosition();
    setCursorPosition(endIndex);
    setCursorPosition(startIndex);
    edit->setCursorPosition(position);
}

// --- Editing ---------------------------------------------------------------

void TEditAccessible::deleteText(int startOffset, int endOffset)
{
    replaceText(startOffset, endOffset, QString());
}

void TEditAccessible::insertText(int offset, const QString& text)
{
    replaceText(offset, offset, text);
}

void TEditAccessible::replaceText(int startOffset, int endOffset, const QString& text)
{
    QLineEdit* edit = Edit();
    // insert would change a read-only box as well, so the test here guards all three editing
    // calls.
    if (edit->isReadOnly())
        return;
    setSelection(0, startOffset, endOffset);
    // Replaces the selection just made; an empty text therefore deletes it. For insertText the
    // range is empty, nothing is selected, and the text goes in at the caret, which setSelection
    // has moved to the offset.
    edit->insert(text);
}
