#pragma once

#include <cstdint>
#include <functional>

#include "terminal/HistoryLines.h"
#include "terminal/TerminalView.h"

// The history: a second, read-only view on the live pane's lines (which must
// outlive it), with a reading caret and a selection of its own. It ends
// above the line given to SetHistoryEnd (the live part's first), stays on the
// same lines whatever arrives until the player moves it, and sends nothing:
// typed characters change nothing and reach no handler. A screen reader
// knows it as read-only text named "History", and is told when its oldest
// lines drop out of the store while it is open.
class THistoryView : public TTerminalView {
    Q_OBJECT

public:
    THistoryView(TTerminalView& live, QWidget* parent);

    // Its own keys: Escape, and Ctrl+F for find.
    std::function<void()> OnEscape;
    std::function<void()> OnFind;

    // The live part now starts at this line; the history ends above it.
    void SetHistoryEnd(int liveFirst);
    int HistoryEnd() const { return lines_.EndIndex(Terminal().Lines()); }
    // Puts the history's top at the line, or moves it by lines (up when
    // negative), within the lines above its end.
    void ScrollHistoryTo(int line);
    void ScrollHistoryBy(int lines) { ScrollHistoryTo(FirstVisibleLine() + lines); }

    bool IsAtEnd() override;
    TAccessibleRole AccessibleRole() const override;

protected:
    void HandleKey(QKeyEvent* event) override;
    void ApplyLayout() override;
    int MaxTop(int visible) const override;
    int ShownLineCount() const override;
    TTextPosition ReachableCaret(TTextPosition to) const override;
    void PaintFrame() override;
    void TextRemoved(std::uint64_t offset, std::uint64_t length) override;

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void RepaintIfMoved();

    THistoryLines lines_;
    bool syncing_ = false;         // the view sets its own scroll bar
    std::uint64_t paintedTop_ = 0; // the top and end in sight as painted
    std::uint64_t paintedEnd_ = 0;
};
