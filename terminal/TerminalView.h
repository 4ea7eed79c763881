#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QFont>
#include <QString>

#include <array>
#include <functional>
#include <string_view>

#include "decode/AnsiDecoder.h"
#include "terminal/TerminalLines.h"

class QMenu;

// The terminal pane: a black, editable text view of coloured lines that shows
// the server's output. It keeps a bounded store of lines (TTerminalLines),
// paints only the lines in sight and at most once per frame, and decodes
// received text through its own TAnsiDecoder.
//
// Assistive technology reads it through TTerminalViewAccessible (a text
// interface over the same line store) and is told of every change: text
// inserted and removed, the caret and the selection moving.
//
// Typical use by the window:
//   Connect:        view->SetFontColor(clWhite); view->ResetDecoder();
//   received chunk: view->AppendReceived(chunk, ignoreAnsi);
//                   view->CaretToEnd(); view->TakeFocus();
//   Disconnect:     view->Clear();
//   typed keys:     view->OnKeyPress = [](char32_t& key) { ... };
class TTerminalView : public QAbstractScrollArea {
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

    // --- Received text -----------------------------------------------------

    // Adds the first line if the view has none, decodes the chunk with the
    // current colour and style (ignoreAnsi: sequences are removed but change
    // nothing), appends the pieces, takes over the decoded colour and style as
    // current, and brings the newest text into sight. Never fails; when the
    // store is full the oldest lines go.
    void AppendReceived(std::string_view chunk, bool ignoreAnsi);

    // Forgets a sequence or character cut by the end of the previous chunk.
    void ResetDecoder();

    // The current colour and style: what received and typed text takes.
    TColor FontColor() const { return current_.Color; }
    void SetFontColor(TColor color) { current_.Color = color; }
    TFontStyles FontStyle() const { return current_.Style; }
    void SetFontStyle(TFontStyles style) { current_.Style = style; }
    TTextAttributes CurrentAttributes() const { return current_; }

    // --- Line operations ---------------------------------------------------

    int LineCount() const { return lines_.Count(); }
    QString LineText(int line) const;
    TTextAttributes AttributesAt(int line, int column) const;
    const TTerminalLines& Lines() const { return lines_; }

    void AddLine();
    // Appends to the end of the last line; characters already there keep
    // their colour and style.
    void AppendToLastLine(QStringView text, TTextAttributes attributes);
    // Appends a decoded chunk: its text pieces and its new lines.
    void AppendDecoded(const TAnsiOutput& decoded);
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

    // --- Caret and selection -----------------------------------------------

    TTextPosition CaretPosition() const;
    TTextPosition AnchorPosition() const; // the selection's other end; the caret when none
    void SetCaretPosition(TTextPosition position); // clears the selection
    bool HasSelection() const;
    QString SelectedText() const;
    void Select(TTextPosition anchor, TTextPosition caret);
    void SelectAll();
    void CopySelection() const; // to the clipboard; nothing when empty

    // First line in sight, and whether the last line is in sight (both as
    // they will be painted in the next frame).
    int FirstVisibleLine();
    bool IsAtEnd();
    // Scrolls so that the position is in sight.
    void RevealPosition(TTextPosition position);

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
    // A place in the text that survives lines dropping off the front.
    struct TAnchoredPosition {
        std::uint64_t Line = 0; // DroppedCount() + index
        int Column = 0;
    };

    void UpdateMetrics();
    TTextPosition Resolve(TAnchoredPosition position) const;
    TAnchoredPosition Anchor(TTextPosition position) const;
    void SetSelection(TTextPosition anchor, TTextPosition caret);
    void MoveCaret(TTextPosition position, bool extendSelection);
    void TypeCharacter(char32_t key);
    void InsertTyped(char32_t key);
    void EnsureLine();
    bool DeleteSelection();
    void DeleteBackward();
    void DeleteForward();
    bool HandleNavigationKey(QKeyEvent* event);
    bool HandleViewKey(QKeyEvent* event);
    static bool IsViewKey(const QKeyEvent* event);
    TTextPosition PositionAt(QPoint point) const;
    TTextPosition StepLeft(TTextPosition position) const;
    TTextPosition StepRight(TTextPosition position) const;
    int CellOfColumn(int line, int column) const;
    // Which column a cell picks: the character that covers it, or the
    // character boundary nearest to it (where a click puts the caret).
    enum class TCellPick { Covering, NearestBoundary };
    int ColumnOfCell(int line, qreal cell, TCellPick pick = TCellPick::NearestBoundary) const;
    void EnsureVisible(TTextPosition position);
    void RevealCell(qreal cell);
    void ContentChanged();
    void ScheduleFrame();
    void ApplyLayout();
    void UpdateScrollBars();
    void RestartCaretBlink();
    void PaintLine(QPainter& painter, int line, int top, TTextPosition selFrom, TTextPosition selTo);
    int VisibleLineCount() const;
    void ApplyFontSize();
    bool RemoveText(TTextPosition from, TTextPosition to);

    // Telling assistive technology what changed; each costs nothing while
    // none listens. Offsets are those of the text before the change.
    struct TTextMark {
        std::uint64_t Dropped = 0; // characters gone from the front
        std::uint64_t End = 0;     // Dropped + the length of the text
    };
    TTextMark MarkText() const;
    void NotifyAppended(TTextMark before);            // text added at the end, lines gone from the front
    void NotifyInserted(std::uint64_t offset, const QString& text);
    void NotifyRemoved(std::uint64_t offset, std::uint64_t length);
    void NotifyDroppedFront(std::uint64_t droppedBefore);
    void NotifyCaret();                               // the caret or the selection, when either moved

    TTerminalLines lines_;
    TAnsiDecoder decoder_;
    TAnsiOutput decoded_;
    TTextAttributes current_; // white, plain

    TAnchoredPosition caret_;
    TAnchoredPosition anchor_;
    bool dragging_ = false;

    std::array<QFont, 8> styledFonts_; // by TFontStyles bits
    qreal cellWidth_ = 8;
    int lineHeight_ = 15;
    int ascent_ = 12;

    // Layout and painting wait for the next frame: a flood of chunks costs
    // one scroll-bar update and one paint per frame, not one per chunk.
    QBasicTimer frameTimer_;
    QElapsedTimer lastFrame_;
    bool layoutDirty_ = true;
    bool followEnd_ = false;
    std::uint64_t droppedAtLayout_ = 0;

    QBasicTimer caretBlink_;
    bool caretShown_ = true;
    QMenu* contextMenu_ = nullptr;
    int zoom_ = 0;

    // The caret and selection that assistive technology was last told of.
    TAnchoredPosition toldCaret_;
    TAnchoredPosition toldAnchor_;
};
