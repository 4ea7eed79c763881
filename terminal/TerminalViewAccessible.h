#pragma once

#include <QAccessibleWidget>

#include <QString>

#include "terminal/AccessibleText.h"

#include <cstddef>
#include <cstdint>

class TTerminalLines;
class TTerminalView;

// What assistive technology (a screen reader, through AT-SPI on Linux) sees
// of a terminal view: what the view says it is (TTerminalView::
// AccessibleRole: the pane a terminal named "Output", the history read-only
// text named "History", with its reading caret), whose text is the view's
// lines joined with '\n', with its caret, selection, text attributes,
// character geometry and the text at character, word, sentence and line
// boundaries (read through TAccessibleText, as the one-line boxes are). Every
// answer is computed from the line store around the place asked about. The
// view tells of its changes through its TAccessibleGate.
class TTerminalViewAccessible : public QAccessibleWidget, public TAccessibleText {
public:
    explicit TTerminalViewAccessible(TTerminalView* view);

    // Registers with Qt the factory that gives every TTerminalView this
    // interface; once per program, however often it is called.
    static void Install();

    // QAccessibleInterface
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    using TAccessibleText::text;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;

private:
    // TAccessibleTextSource: the line store.
    std::uint64_t TextLength() const override;
    QString TextBetween(std::uint64_t start, std::uint64_t end) const override;
    TLine LineAt(std::uint64_t offset) const override;
    TRun RunAt(std::uint64_t offset) const override;

    TTerminalView* View() const;
    const TTerminalLines& Lines() const;
};
