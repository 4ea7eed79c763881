#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <string_view>

#include "terminal/HistoryLines.h"
#include "terminal/TerminalPainter.h"
#include "terminal/TerminalText.h"

class QMenu;

// The terminal pane: a black, editable view of the terminal's text
// (TTerminalText: the lines, caret, selection, edits and the decoding of
// received text). The view maps keys and the mouse onto the text, scrolls,
// and paints (TTerminalPainter) only the lines in sight and at most once per
// frame.
//
// Assistive technology reads it through TTerminalViewAccessible (a text
// interface over the same line store) and is told of every change: text
// inserted and removed, the caret and the selection moving.
//
// Typical use by the window:
//   Connect:        view->Terminal().SetFontColor(clWhite); view->Terminal().ResetDecoder();
//   received chunk: view->AppendReceived(chunk, ignoreAnsi);
//                   view->CaretToEnd(); view->TakeFocus();
//   Disconnect:     view->Clear();
//   typed keys:     view->OnKeyPress = [](char32_t& key) { ... };
class TTerminalView : public QAbstractScrollArea, private TTerminalText::TObserver {
    Q_OBJECT

public:
    // maxLines: how many lines the view keeps before the oldest go.
    explicit TTerminalView(QWidget* parent = nullptr, int maxLines = TTerminalLines::DefaultMaxLines);
    // A history: a second, read-only view on the lines of shown (which must
    // outlive it), with a reading caret and a selection of its own. It ends
    // above the line given to SetHistoryEnd (the live part's first), stays
    // on the same lines whatever arrives until the player moves it, and sends
    // nothing: typed characters change nothing and reach no handler.
    TTerminalView(TTerminalView& shown, QWidget* parent);
    ~TTerminalView() override;

    bool IsHistory() const { return shown_ != nullptr; }

    // Called with every character the user types into the view, before the
    // view inserts it: printable characters as their Unicode value, Backspace
    // 8, Tab 9, Enter 13, Escape 27, Ctrl+A..Ctrl+Z 1..26. The handler may
    // change the character; set to 0 the view inserts nothing. (Ctrl+C with a
    // non-empty selection only copies and is not reported.) Qt cannot carry
    // an exception out of an event handler, so the handler shows its own
    // failures; should one escape anyway, the character is not inserted.
    std::function<void(char32_t& key)> OnKeyPress;

    // Asked for the context menu (right click, the Menu key, Shift+F10) at
    // a global position. Unset, the view shows a small menu of its own.
    std::function<void(QPoint globalPos)> OnContextMenu;
    // A history's own keys: Escape, and Ctrl+F for find.
    std::function<void()> OnEscape;
    std::function<void()> OnFind;

    // The terminal's text, which the view shows: its lines, the current
    // colour and style, the caret and the selection are read and changed
    // there. What follows is what the view adds: bringing text into sight,
    // the focus, the clipboard, scrolling and geometry.
    TTerminalText& Terminal() { return text_; }
    const TTerminalText& Terminal() const { return text_; }

    // Appends the chunk to the terminal (TTerminalText::AppendReceived) and
    // brings the newest text into sight.
    void AppendReceived(std::string_view chunk, bool ignoreAnsi, const std::vector<std::size_t>& promptEnds = {});
    // A line of the client's own (TTerminalText::AddClientLine), brought
    // into sight.
    void AddClientLine(QStringView text, TTextAttributes attributes);
    // Removes all text, the selection and any cut sequence.
    void Clear();

    // Scrolls so that the end of the last line is in sight (from the next
    // frame on; FirstVisibleLine and IsAtEnd already tell).
    void ScrollToEnd();
    // An empty selection at the end of the last line, brought into sight;
    // any earlier selection goes.
    void CaretToEnd();
    // Makes the view the focused widget of its window. Raises
    // EInvalidOperation "Cannot focus a disabled or invisible window" when the
    // view is hidden or disabled.
    void TakeFocus();

    // --- Selection and scrolling --------------------------------------------

    void CopySelection() const; // to the clipboard; nothing when empty

    // First line in sight, and whether the last line is in sight (both as
    // they will be painted in the next frame).
    int FirstVisibleLine();
    bool IsAtEnd();
    // Scrolls so that the position is in sight.
    void RevealPosition(TTextPosition position);
    // Lines that fit in sight, and the height of one.
    int VisibleLines() const { return VisibleLineCount(); }
    int LineHeight() const { return painter_.LineHeight(); }

    // --- History -------------------------------------------------------------

    // The live part now starts at this line; the history ends above it.
    void SetHistoryEnd(int liveFirst);
    int HistoryEnd() const { return history_.EndIndex(text_.Lines()); }
    // Puts the history's top at the line, or moves it by lines (up when
    // negative), within the lines above its end.
    void ScrollHistoryTo(int line);
    void ScrollHistoryBy(int lines) { ScrollHistoryTo(FirstVisibleLine() + lines); }


    // --- Geometry (viewport coordinates, as painted now) --------------------

    // The cell box of the character at the position; a line's end counts as
    // one cell, a tab reaches to its stop.
    QRect CharacterRect(TTextPosition position) const;
    // The character under the point; false where there is none (beyond the
    // last line or past the end of a line).
    bool CharacterAt(QPoint point, TTextPosition& position) const;

    // --- Font size -----------------------------------------------------------

    // The font follows the desktop's font scaling: its size is given in
    // points (13 pixels at 96 dots per inch), which Qt turns into pixels at
    // the screen's logical DPI, or scales with the screen when it scales the
    // whole window. Zoom steps of 10 % come on top, for this run only:
    // Ctrl+plus and Ctrl+minus step, Ctrl+0 resets.
    static constexpr qreal BasePointSize = 9.75;
    static constexpr int MinZoom = -4;
    static constexpr int MaxZoom = 20;
    int Zoom() const { return zoom_; }
    void SetZoom(int steps); // clamped to MinZoom..MaxZoom

signals:
    // The view has laid itself out for a frame (or for a new size): what is
    // in sight may have moved.
    void LaidOut();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent* event) override;

private:
    // What the terminal tells of its changes.
    bool IsListening() const override;
    void TextInserted(std::uint64_t offset, const QString& text) override;
    void TextRemoved(std::uint64_t offset, std::uint64_t length) override;
    void SelectionMoved(std::uint64_t from, std::uint64_t to) override;
    void CaretMoved(std::uint64_t offset) override;
    void LinesChanged() override;
    void CaretChanged() override;

    void MoveCaret(TTextPosition position, bool extendSelection);
    void TypeCharacter(char32_t key);
    void AfterEdit();
    bool HandleNavigationKey(QKeyEvent* event);
    bool HandleViewKey(QKeyEvent* event);
    static bool IsViewKey(const QKeyEvent* event);
    TTextPosition PositionAt(QPoint point) const;
    int CellOfColumn(int line, int column) const;
    void EnsureVisible(TTextPosition position);
    void RevealCell(qreal cell);
    void ScheduleFrame();
    void MarkDirtyFrom(std::uint64_t number);
    std::uint64_t LineNumber(int index) const;
    std::uint64_t TopLineNumber() const;
    void PaintFrame();
    void ApplyLayout();
    void UpdateScrollBars();
    void RestartCaretBlink();
    int VisibleLineCount() const;
    void ApplyFontSize();
    void Setup();
    void HandleHistoryKey(QKeyEvent* event);
    void ShowContextMenu(QPoint globalPos);
    void RepaintHistoryIfMoved();

    TTerminalView* shown_ = nullptr; // a history's live view
    TTerminalText text_;
    THistoryLines history_;
    bool syncing_ = false;            // the view sets its own scroll bar
    std::uint64_t paintedTop_ = 0;    // a history's top and end in sight as painted
    std::uint64_t paintedEnd_ = 0;
    TTerminalPainter painter_;
    bool dragging_ = false;

    // Layout and painting wait for the next frame: a flood of chunks costs
    // one scroll-bar update and one paint per frame, not one per chunk.
    QBasicTimer frameTimer_;
    QElapsedTimer lastFrame_;
    bool layoutDirty_ = true;
    bool followEnd_ = false;
    std::uint64_t droppedAtLayout_ = 0;
    // What a frame paints again: the lines from dirtyFrom_ on (numbers that
    // survive drops; 0 for all, NothingDirty for none). Text arriving at the
    // end changes only the last lines and moves the rest up, which a blit of
    // what is already painted shows: an idle pane paints one line, not all.
    static constexpr std::uint64_t NothingDirty = UINT64_MAX;
    std::uint64_t dirtyFrom_ = 0;
    std::uint64_t changesFrom_ = 0;   // the first line the text's changes can touch now; 0: any
    std::uint64_t shownTop_ = 0;      // the top line's number in what the viewport shows
    bool framing_ = false;            // a frame lays out: it moves what is painted itself

    QBasicTimer caretBlink_;
    bool caretShown_ = true;
    QMenu* contextMenu_ = nullptr;
    int zoom_ = 0;
};
