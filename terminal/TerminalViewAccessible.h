#pragma once

#include <QAccessibleWidget>

#include <QString>

#include "terminal/AccessibleText.h"

#include <cstddef>
#include <cstdint>

class TTerminalLines;
class TTerminalView;

// What assistive technology (a screen reader, through AT-SPI on Linux) sees
// of the terminal view: a terminal named "Output" (a history: read-only text
// named "History", with its reading caret) whose text is the view's
// lines joined with '\n', with its caret, selection, text attributes,
// character geometry and the text at character, word, sentence and line
// boundaries (read through TAccessibleText, as the one-line boxes are). Every
// answer is computed from the line store around the place asked about.
//
// The role is a terminal's, not an edit box's: screen readers speak new text
// that arrives at the caret of a focused terminal as it comes (Orca does so
// only for terminals), which is how a player follows the game.
class TTerminalViewAccessible : public QAccessibleWidget, public TAccessibleText {
public:
    explicit TTerminalViewAccessible(TTerminalView* view);

    // Registers with Qt the factory that gives every TTerminalView this
    // interface; once per program, however often it is called.
    static void Install();

    // How the view tells of its changes. Qt passes an event on only while
    // assistive technology listens, which on Qt's offscreen platform it never
    // does; so an observer, once set, sees every event the view tells (tests
    // watch the view through it) and the view tells while either listens.
    using TObserver = void (*)(QAccessibleEvent* event);
    static TObserver SetObserver(TObserver observer); // returns the one before
    static bool IsListening();
    static void Tell(QAccessibleEvent& event);

    // While one lives, what the view tells waits, in order, and is told when
    // the last one ends. A screen reader speaks the new text of the control
    // that has the focus only, so the window holds what a received chunk
    // changes until it has moved the focus to the view; told before, the
    // text would be dropped as the change of a control in the background.
    class TDeferral {
    public:
        TDeferral();
        ~TDeferral();
        TDeferral(const TDeferral&) = delete;
        TDeferral& operator=(const TDeferral&) = delete;
        // The text inserted while this deferral lives, in order.
        QString Inserted() const;

    private:
        std::size_t first_; // the first event held since this one began
    };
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
