/*
 * Answers an assistive technology's questions about a terminal view and carries out its requests
 * to select, move the caret or scroll. No text or position is kept here: answers are read from the
 * view, its TTerminalText and the line store at the time of the call. Int offsets coming in pass
 * through RangePlace or Place and then the store's PositionAt; positions going out pass through
 * the store's Offset and then ToOffset. TextLength, TextBetween, LineAt and RunAt work on the
 * 64-bit offsets directly. The geometry methods also convert between screen and viewport
 * coordinates.
 */
#include "terminal/TerminalViewAccessible.h"

#include <algorithm>
#include <cstdint>

#include "terminal/AccessibleFactory.h"
#include "terminal/TerminalView.h"

// AccessibleRole is virtual, so the view must be fully constructed by now, or a derived view's own
// role would not be the one found.
TTerminalViewAccessible::TTerminalViewAccessible(TTerminalView* view)
    : QAccessibleWidget(view, view->AccessibleRole().Role)
{
}

void TTerminalViewAccessible::Install()
{
    // The static's initializer runs once per process, so calling Install again does not register
    // the factory a second time.
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleFactory<TTerminalView, TTerminalViewAccessible>);
        return true;
    }();
    (void)installed;
}

TTerminalView* TTerminalViewAccessible::View() const
{
    // The unchecked cast holds because the constructor accepts nothing but a TTerminalView.
    return static_cast<TTerminalView*>(widget());
}

const TTerminalLines& TTerminalViewAccessible::Lines() const
{
    return View()->Terminal().Lines();
}

// --- QAccessibleInterface --------------------------------------------------

QAccessible::Role TTerminalViewAccessible::role() const
{
    return View()->AccessibleRole().Role;
}

QAccessible::State TTerminalViewAccessible::state() const
{
    // Starts from the widget's own state, so that flags such as focused, disabled and invisible
    // survive; only what concerns the text is set on top.
    QAccessible::State st = QAccessibleWidget::state();
    st.focusable = true;
    const bool readOnly = View()->AccessibleRole().ReadOnly;
    st.editable = !readOnly; // typed keys land in the text (and go to the server)
    st.readOnly = readOnly;
    st.multiLine = true;
    st.selectableText = true;
    return st;
}

QString TTerminalViewAccessible::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name: {
        // A name set on the widget itself wins; the role's name is the fallback. The description
        // works the same way.
        const QString name = View()->accessibleName();
        if (!name.isEmpty())
            return name;
        return View()->AccessibleRole().Name;
    }
    case QAccessible::Description: {
        const QString description = View()->accessibleDescription();
        if (!description.isEmpty())
            return description;
        return View()->AccessibleRole().Description;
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

// With no child at any point, a hit test ends at the pane itself; offsetAtPoint tells the places
// within it apart.
QAccessibleInterface* TTerminalViewAccessible::childAt(int, int) const
{
    return nullptr;
}

void* TTerminalViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // The cast has to come before the conversion to void*: the caller turns the pointer straight
    // back into a QAccessibleTextInterface, whose part of this object may lie at another address
    // than the object's start.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

// --- Selection and caret ---------------------------------------------------

void TTerminalViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = -1;
    const TTerminalText& text = View()->Terminal();
    if (selectionIndex != 0 || !text.HasSelection())
        return;
    // The caret may stand before the anchor, after a backward drag for instance, so the two are
    // sorted. Anchor at offset 7 and caret at 3 give 3 and 7. With no selection, or another index
    // than 0, both stay -1.
    const TTextPosition caret = text.CaretPosition();
    const TTextPosition anchor = text.AnchorPosition();
    *startOffset = ToOffset(Lines().Offset(std::min(caret, anchor)));
    *endOffset = ToOffset(Lines().Offset(std::max(caret, anchor)));
}

int TTerminalViewAccessible::selectionCount() const
{
    return View()->Terminal().HasSelection() ? 1 : 0;
}

void TTerminalViewAccessible::addSelection(int startOffset, int endOffset)
{
    // There is only one selection, so adding one replaces what was selected.
    setSelection(0, startOffset, endOffset);
}

void TTerminalViewAccessible::removeSelection(int selectionIndex)
{
    TTerminalText& text = View()->Terminal();
    // Setting the caret where it already stands drops the selection without moving the caret or
    // scrolling.
    if (selectionIndex == 0)
        text.SetCaretPosition(text.CaretPosition());
}

void TTerminalViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex != 0)
        return; // the view has one selection
    // The caret goes to endOffset and the anchor to startOffset, so a reversed range keeps its
    // direction: 8 to 3 leaves the caret at 3, and that end is brought into sight.
    const TTextPosition caret = Lines().PositionAt(RangePlace(endOffset));
    View()->Terminal().Select(Lines().PositionAt(RangePlace(startOffset)), caret);
    View()->RevealPosition(caret);
}

int TTerminalViewAccessible::cursorPosition() const
{
    return ToOffset(Lines().Offset(View()->Terminal().CaretPosition()));
}

void TTerminalViewAccessible::setCursorPosition(int position)
{
    const TTextPosition at = Lines().PositionAt(RangePlace(position));
    View()->Terminal().SetCaretPosition(at);
    View()->RevealPosition(at);
}

// --- Text ------------------------------------------------------------------

std::uint64_t TTerminalViewAccessible::TextLength() const
{
    return Lines().Length();
}

QString TTerminalViewAccessible::TextBetween(std::uint64_t start, std::uint64_t end) const
{
    return Lines().Text(Lines().PositionAt(start), Lines().PositionAt(end));
}

TAccessibleTextSource::TLine TTerminalViewAccessible::LineAt(std::uint64_t offset) const
{
    const TTerminalLines& lines = Lines();
    // An empty store has no line to look up.
    if (lines.Count() == 0)
        return {};
    const TTextPosition at = lines.PositionAt(offset);
    // Gives the line's start, its text and whether a line break follows, which the last line
    // lacks. With lines "ab" and "cd", offset 4 is column 1 of the second line: start 3, "cd",
    // false.
    return {offset - static_cast<std::uint64_t>(at.Column), lines.Line(at.Line).Text, at.Line + 1 < lines.Count()};
}

// The colour and style run around the offset; a line break has the view's
// plain white.
TAccessibleTextSource::TRun TTerminalViewAccessible::RunAt(std::uint64_t offset) const
{
    const TTerminalLines& lines = Lines();
    const TTextPosition position = lines.PositionAt(offset);
    const TTextLine& line = lines.Line(position.Line);
    TTextAttributes attributes;
    TRun run;
    // These defaults stand for a line break, a run of one offset; a column within the text
    // replaces them below.
    run.Start = offset;
    run.End = offset + 1;
    if (position.Column < line.Text.size()) {
        // Finds the first run starting after the column, so the one before it covers the column;
        // this needs Runs sorted by Start. With runs at 0, 5 and 9, column 5 finds 9, giving the
        // run 5 to 9.
        const auto next = std::upper_bound(line.Runs.begin(), line.Runs.end(),
                                           static_cast<std::uint32_t>(position.Column),
                                           [](std::uint32_t c, const TTextRun& r) { return c < r.Start; });
        const std::uint64_t lineStart = offset - static_cast<std::uint64_t>(position.Column);
        // Before the first run the stretch begins at the line's start, and after the last it ends
        // with the text. A line without runs is thus one stretch.
        run.Start = lineStart + (next == line.Runs.begin() ? 0 : std::prev(next)->Start);
        run.End = lineStart + (next == line.Runs.end() ? static_cast<std::uint32_t>(line.Text.size()) : next->Start);
        attributes = line.AttributesAt(position.Column);
    }
    run.Font = View()->font();
    // Bold and italic are set either way, so the view's own font cannot lend them to plain text.
    run.Font.setBold(attributes.Style & fsBold);
    run.Font.setItalic(attributes.Style & fsItalic);
    run.Underline = attributes.Style & fsUnderline;
    run.Color = QColor(attributes.Color.Red, attributes.Color.Green, attributes.Color.Blue);
    run.Background = Qt::black;
    return run;
}

// --- Geometry --------------------------------------------------------------

QRect TTerminalViewAccessible::characterRect(int offset) const
{
    const TTerminalView* view = View();
    // An offset for which Place gives nothing yields an empty rectangle.
    const std::optional<std::uint64_t> at = Place(offset);
    if (!at || Lines().Count() == 0)
        return {};
    const QRect rect = view->CharacterRect(Lines().PositionAt(*at));
    // CharacterRect answers in viewport coordinates, while the accessibility interface expects
    // screen coordinates; only the corner needs mapping.
    return QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int TTerminalViewAccessible::offsetAtPoint(const QPoint& point) const
{
    const TTerminalView* view = View();
    TTextPosition at;
    // Beyond the last line or past a line's end there is no character, which is reported as -1.
    if (!view->CharacterAt(view->viewport()->mapFromGlobal(point), at))
        return -1;
    return ToOffset(Lines().Offset(at));
}

void TTerminalViewAccessible::scrollToSubstring(int startIndex, int endIndex)
{
    // The end first, so that the start wins when both do not fit.
    View()->RevealPosition(Lines().PositionAt(RangePlace(endIndex)));
    View()->RevealPosition(Lines().PositionAt(RangePlace(startIndex)));
}
