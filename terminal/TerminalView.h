#pragma once

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "terminal/AccessibleGate.h"
#include "terminal/TerminalPainter.h"
#include "terminal/TerminalText.h"
#include "terminal/TerminalViewPaintSettle.h"

class QMenu;

// The terminal pane: a black, editable view of the terminal's text
// (TTerminalText: the lines, caret, selection, edits and the decoding of
// received text). The view maps keys and the mouse onto the text, scrolls,
// and paints (TTerminalPainter) only the lines in sight and at most once per
// frame.
//
// Assistive technology reads it through TTerminalViewAccessible (a text
// interface over the same line store) and is told of every change, through
// the pane's TAccessibleGate: text inserted and removed, the caret and the
// selection moving.
//
// A second view on the same lines is a view of its own (THistoryView, the
// read-only history): it overrides what differs (which lines it shows and how
// it scrolls, what keys do, what a screen reader is told it is).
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
    ~TTerminalView() override;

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

    // The terminal's text, which the view shows: its lines, the current
    // colour and style, the caret and the selection are read and changed
    // there. What follows is what the view adds: bringing text into sight,
    // the focus, the clipboard, scrolling and geometry.
    TTerminalText& Terminal() { return text_; }
    const TTerminalText& Terminal() const { return text_; }

    // How this view and every view on its lines tell assistive technology
    // of changes (the window tells its announcements through it too).
    TAccessibleGate& AccessibleGate() const { return gate_; }

    // What a screen reader is told the view is.
    struct TAccessibleRole {
        QAccessible::Role Role;
        QString Name;
        QString Description;
        bool ReadOnly;
    };
    virtual TAccessibleRole AccessibleRole() const;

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
    virtual bool IsAtEnd();
    // Scrolls so that the position is in sight.
    void RevealPosition(TTextPosition position);
    // Lines that fit in sight, and the height of one.
    int VisibleLines() const { return VisibleLineCount(); }
    int LineHeight() const { return painter_.LineHeight(); }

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
    // A view on the lines of shown (which must outlive it), with a caret and
    // a selection of its own, telling through shown's gate.
    TTerminalView(TTerminalView& shown, QWidget* parent);

    // What differs between the live pane and a view on its lines.
    // The keys after the context menu's: the pane's edit, move and type.
    virtual void HandleKey(QKeyEvent* event);
    // Lays the view out for what arrived (the scroll bars, the top line).
    virtual void ApplyLayout();
    // The highest top line there is, with visible lines in sight.
    virtual int MaxTop(int visible) const;
    // How many of the store's lines the view shows, from the first.
    virtual int ShownLineCount() const;
    // Where a caret moved by a key may go.
    virtual TTextPosition ReachableCaret(TTextPosition to) const { return to; }
    // Paints what the frame changed.
    virtual void PaintFrame();

    // What the terminal tells of its changes.
    bool IsListening() const override;
    void TextInserted(std::uint64_t offset, const QString& text) override;
    void TextRemoved(std::uint64_t offset, std::uint64_t length) override;
    void SelectionMoved(std::uint64_t from, std::uint64_t to) override;
    void CaretMoved(std::uint64_t offset) override;
    void LinesChanged() override;
    void CaretChanged() override;

    bool HandleNavigationKey(QKeyEvent* event);
    bool HandleViewKey(QKeyEvent* event);
    void UpdateScrollBars();
    int VisibleLineCount() const;
    // The frame paints the whole viewport, not what changed.
    void ForgetPainted();

    bool layoutDirty_ = true;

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
    void MoveCaret(TTextPosition position, bool extendSelection);
    void TypeCharacter(char32_t key);
    void AfterEdit();
    bool HandleDeleteKey(QKeyEvent* event);
    static bool IsViewKey(const QKeyEvent* event);
    TTextPosition PositionAt(QPoint point) const;
    int CellOfColumn(int line, int column) const;
    void EnsureVisible(TTextPosition position);
    void RevealCell(qreal cell);
    void ScheduleFrame();
    void MarkDirtyFrom(std::uint64_t number);
    std::uint64_t LineNumber(int index) const;
    std::uint64_t TopLineNumber() const;
    void RestartCaretBlink();
    void ApplyFontSize();
    void Setup();
    void ShowContextMenu(QPoint globalPos);

    TTerminalText text_;
    std::unique_ptr<TAccessibleGate> ownGate_; // none in a view on another's lines
    TAccessibleGate& gate_;
    TTerminalPainter painter_;
    bool dragging_ = false;

    // Layout and painting wait for the next frame: a flood of chunks costs
    // one scroll-bar update and one paint per frame, not one per chunk.
    QBasicTimer frameTimer_;
    QElapsedTimer lastFrame_;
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
    // Once the pane is quiet after a paint, the X server's part of it is
    // done, so that the next line is painted without waiting for the server.
    TPaintSettle paintSettle_{*viewport()};
    QBasicTimer settleTimer_;

    QBasicTimer caretBlink_;
    bool caretShown_ = true;
    QMenu* contextMenu_ = nullptr;
    int zoom_ = 0;
};
