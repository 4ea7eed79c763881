#include "window/EditAccessible.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QLineEdit>

#include <algorithm>

#include "terminal/AccessibleFactory.h"
#include "terminal/TextItems.h"

namespace {

// The piece of the given kind around offset in a one-line text: the whole
// text for a line or no boundary, else a character, word or sentence. False
// when there is none (at or past the end).
bool SegmentAt(const QString& text, int offset, QAccessible::TextBoundaryType type, int& start, int& end)
{
    const int length = static_cast<int>(text.size());
    if (offset < 0 || offset > length)
        return false;
    if (type == QAccessible::LineBoundary || type == QAccessible::ParagraphBoundary ||
        type == QAccessible::NoBoundary) {
        start = 0;
        end = length;
        return true;
    }
    if (offset == length)
        return false;
    const TTextItem piece = TextItemAround(text, offset, type);
    start = static_cast<int>(piece.Start);
    end = static_cast<int>(piece.End);
    return true;
}

const QLineEdit* focusArriving = nullptr; // GUI thread only

// -1 stands for the end of the text.
int ReadOffset(int offset, int length)
{
    return offset == -1 ? length : offset;
}

} // namespace

TEditAccessible::TEditAccessible(QLineEdit* edit)
    : QAccessibleWidget(edit, QAccessible::EditableText)
{
}

void TEditAccessible::Install()
{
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
    focusArriving = previous_;
}

bool TEditAccessible::IsHidden(const QLineEdit* edit)
{
    return edit->echoMode() != QLineEdit::Normal;
}

void TEditAccessible::EchoModeChanged(QLineEdit* edit)
{
    if (!QAccessible::isActive())
        return;  // nothing has been told of the box, and nothing listens
    QAccessibleInterface* old = QAccessible::queryAccessibleInterface(edit);
    if (!old)
        return;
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
    return static_cast<QLineEdit*>(widget());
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
    if (t == QAccessible::Value)
        return IsHidden(Edit()) ? QString() : Edit()->text();
    return QAccessibleWidget::text(t);
}

void* TEditAccessible::interface_cast(QAccessible::InterfaceType type)
{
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
    const int length = characterCount();
    const int start = std::clamp(ReadOffset(startOffset, length), 0, length);
    const int end = std::clamp(ReadOffset(endOffset, length), 0, length);
    Edit()->setSelection(start, end - start);
}

int TEditAccessible::cursorPosition() const
{
    return Edit()->cursorPosition();
}

void TEditAccessible::setCursorPosition(int position)
{
    Edit()->setCursorPosition(std::clamp(ReadOffset(position, characterCount()), 0, characterCount()));
}

// --- Text ------------------------------------------------------------------

int TEditAccessible::characterCount() const
{
    return static_cast<int>(Edit()->text().size());
}

QString TEditAccessible::text(int startOffset, int endOffset) const
{
    const QString whole = Edit()->text();
    const int length = static_cast<int>(whole.size());
    const int start = std::clamp(startOffset, 0, length);
    const int end = std::clamp(ReadOffset(endOffset, length), 0, length);
    return end <= start ? QString() : whole.mid(start, end - start);
}

QString TEditAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                      int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const QString whole = Edit()->text();
    int start = 0;
    int end = 0;
    if (!SegmentAt(whole, ReadOffset(offset, static_cast<int>(whole.size())), boundaryType, start, end))
        return {};
    *startOffset = start;
    *endOffset = end;
    return whole.mid(start, end - start);
}

QString TEditAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                          int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const QString whole = Edit()->text();
    const int at = ReadOffset(offset, static_cast<int>(whole.size()));
    if (at < 0 || at > whole.size() || boundaryType == QAccessible::NoBoundary)
        return {};
    int start = at;
    int end = at;
    SegmentAt(whole, at, boundaryType, start, end);
    int beforeStart = 0;
    int beforeEnd = 0;
    if (start == 0 || !SegmentAt(whole, start - 1, boundaryType, beforeStart, beforeEnd))
        return {};
    *startOffset = beforeStart;
    *endOffset = beforeEnd;
    return whole.mid(beforeStart, beforeEnd - beforeStart);
}

QString TEditAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                         int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const QString whole = Edit()->text();
    const int length = static_cast<int>(whole.size());
    int start = 0;
    int end = 0;
    if (boundaryType == QAccessible::NoBoundary ||
        !SegmentAt(whole, ReadOffset(offset, length), boundaryType, start, end) || end >= length)
        return {};
    int afterStart = 0;
    int afterEnd = 0;
    if (!SegmentAt(whole, end, boundaryType, afterStart, afterEnd))
        return {};
    *startOffset = afterStart;
    *endOffset = afterEnd;
    return whole.mid(afterStart, afterEnd - afterStart);
}

// --- Geometry --------------------------------------------------------------

// Measured from the caret, whose place Qt tells, so that a text scrolled
// sideways in the box is measured where it is painted.
QRect TEditAccessible::characterRect(int offset) const
{
    const QLineEdit* edit = Edit();
    const QString whole = edit->text();
    if (offset < 0 || offset > whole.size())
        return {};
    const QFontMetricsF metrics(edit->font());
    const QRect caret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const qreal x = caret.left() + metrics.horizontalAdvance(whole.left(offset)) -
                    metrics.horizontalAdvance(whole.left(edit->cursorPosition()));
    const qreal width = offset < whole.size() ? metrics.horizontalAdvance(whole.at(offset)) : 1;
    const QRect local(static_cast<int>(x), caret.top(), std::max(1, static_cast<int>(width)), caret.height());
    return QRect(edit->mapToGlobal(local.topLeft()), local.size());
}

int TEditAccessible::offsetAtPoint(const QPoint& point) const
{
    QLineEdit* edit = Edit();
    const QPoint local = edit->mapFromGlobal(point);
    if (!edit->rect().contains(local))
        return -1;
    return edit->cursorPositionAt(local);
}

void TEditAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // A line edit scrolls to its caret; the end first, so that the start wins.
    QLineEdit* edit = Edit();
    const int position = edit->cursorPosition();
    setCursorPosition(endIndex);
    setCursorPosition(startIndex);
    edit->setCursorPosition(position);
}

// The whole text is one run: the box has one font and one colour.
QString TEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const QLineEdit* edit = Edit();
    const int length = characterCount();
    offset = ReadOffset(offset, length);
    if (offset < 0 || offset > length)
        return {};
    *startOffset = 0;
    *endOffset = length;
    const QFontInfo font(edit->font());
    const QPalette palette = edit->palette();
    QString result;
    result += QStringLiteral("font-family:%1;").arg(font.family());
    result += QStringLiteral("font-size:%1pt;").arg(font.pointSizeF());
    result += QStringLiteral("font-weight:%1;").arg(font.bold() ? 700 : 400);
    result += QStringLiteral("font-style:%1;").arg(font.italic() ? u"italic" : u"normal");
    const QColor text = palette.color(QPalette::Text);
    const QColor base = palette.color(QPalette::Base);
    result += QStringLiteral("color:rgb(%1,%2,%3);").arg(text.red()).arg(text.green()).arg(text.blue());
    result += QStringLiteral("background-color:rgb(%1,%2,%3);").arg(base.red()).arg(base.green()).arg(base.blue());
    return result;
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
    if (edit->isReadOnly())
        return;
    setSelection(0, startOffset, endOffset);
    edit->insert(text);
}
