#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QFont>
#include <QString>

#include <array>
#include <functional>
#include <string_view>

#include "window/AnsiDecoder.h"
#include "window/TerminalLines.h"

class QMenu;

// The terminal pane: a black, editable text view of coloured lines that shows
// the server's output. It keeps a bounded store of lines (TTerminalLines),
// paints only the lines in sight and at most once per frame, and decodes
// received text through its own TAnsiDecoder.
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
    explicit TTerminalView(QWidget* parent = nullptr);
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
    bool IsLeftToOthers(const QKeyEvent* event) const;
    TTextPosition PositionAt(QPoint point) const;
    TTextPosition StepLeft(TTextPosition position) const;
    TTextPosition StepRight(TTextPosition position) const;
    int CellOfColumn(int line, int column) const;
    int ColumnOfCell(int line, qreal cell) const;
    void EnsureVisible(TTextPosition position);
    void RevealCell(qreal cell);
    void ContentChanged();
    void ScheduleFrame();
    void ApplyLayout();
    void UpdateScrollBars();
    void RestartCaretBlink();
    void PaintLine(QPainter& painter, int line, int top, TTextPosition selFrom, TTextPosition selTo);
    int VisibleLineCount() const;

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
};
