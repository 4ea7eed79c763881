#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/AnsiDecoder.h"
#include "decode/LineVerdict.h"
#include "terminal/TerminalLines.h"

// What the terminal holds, apart from any widget: the bounded line store, the
// caret and the selection, the edits the user types, the decoding of received
// text with the current colour and style, and the change marks that tell
// assistive technology what changed. Qt Core only; tests drive it with no
// window. The view (TTerminalView) shows it and maps keys and the mouse onto it.
class TTerminalText {
public:
    // Told of every change. Offsets are character offsets into the whole
    // text (TTerminalLines::Offset) before the change.
    class TObserver {
    public:
        virtual ~TObserver() = default;
        // Whether anyone listens to the text events below; while none does,
        // the text of a change is not even worked out.
        virtual bool IsListening() const = 0;
        virtual void TextInserted(std::uint64_t offset, const QString& text) = 0;
        virtual void TextRemoved(std::uint64_t offset, std::uint64_t length) = 0;
        // The selection (from < to), or its end when it went.
        virtual void SelectionMoved(std::uint64_t from, std::uint64_t to) = 0;
        virtual void CaretMoved(std::uint64_t offset) = 0;
        // Always told: lines changed, or the caret or the selection did.
        virtual void LinesChanged() = 0;
        virtual void CaretChanged() = 0;
    };

    // A line of the client's own, shown among the received ones.
    struct TClientLine {
        QString Text;
        TTextAttributes Attributes;
    };
    // What is done to a line that has ended: its verdict, highlights in
    // columns (UTF-16 units) into the line; a gagged
    // line is taken back, also the part shown while it arrived, and a
    // silenced one's store lines are marked TLineVoice::lvSilent, so that
    // assistive technology is not told of its text (what an earlier chunk
    // showed of it already was).
    struct TFilteredLine {
        TLineVerdict Verdict;
        std::vector<TClientLine> After; // shown after it, even when it is taken back
    };
    // Decides, as each received line ends, what becomes of it (the player's
    // scripts hide and colour lines). Called from inside AppendReceived, so it
    // must not change this text itself; it never throws.
    class TLineFilter {
    public:
        virtual ~TLineFilter() = default;
        // The whole line as shown, without its line end (the part earlier
        // chunks showed too).
        virtual TFilteredLine LineEnded(QStringView line) = 0;
        // A received line that has not ended where a chunk ends, or where
        // the server marked a prompt. What it returns is shown once the
        // chunk is in, above the line still arriving.
        virtual std::vector<TClientLine> PromptShown(QStringView prompt) = 0;
    };

    explicit TTerminalText(int maxLines = TTerminalLines::DefaultMaxLines);
    // A reader of another text's lines, with a caret and a selection of its
    // own (the history shows the pane's lines this way, with no copy of
    // them). Only the caret and selection calls are for a reader: the lines
    // stay the other text's to change, and it must outlive the reader. A
    // reader's observer is told of the text that drops off the front.
    explicit TTerminalText(TTerminalText& shown);
    ~TTerminalText();
    TTerminalText(const TTerminalText&) = delete;
    TTerminalText& operator=(const TTerminalText&) = delete;

    void SetObserver(TObserver* observer) { observer_ = observer; }
    // None: every line is shown as it arrives, at no cost per line.
    void SetLineFilter(TLineFilter* filter);

    // --- Received text -----------------------------------------------------

    // Adds the first line if there is none, decodes the chunk with the current
    // colour and style (ignoreAnsi: sequences are removed but change nothing),
    // appends the pieces and takes over the decoded colour and style as
    // current. Never fails; when the store is full the oldest lines go.
    void AppendReceived(std::string_view chunk, bool ignoreAnsi);
    // The same, with the places in the chunk (byte offsets, rising) where the
    // server marked the end of a prompt: the line's text so far goes to the
    // line filter as a prompt there.
    void AppendReceived(std::string_view chunk, bool ignoreAnsi, const std::vector<std::size_t>& promptEnds);
    // Forgets a sequence or character cut by the end of the previous chunk.
    void ResetDecoder() { decoder_.Reset(); }
    // What the last chunk given to AppendReceived decoded to (a session log
    // writes its text as the pane shows it).
    const TAnsiOutput& LastDecoded() const { return decoded_; }
    // What the last chunk added to what the pane keeps: its decoding, but
    // with a line filter only the lines that ended and were not taken back
    // (a line that has not ended comes with the chunk that ends it).
    const TAnsiOutput& LastShown() const;

    // A line of the client's own, before a received line that has not ended
    // (a prompt stays last) or else at the end.
    void AddClientLine(QStringView text, TTextAttributes attributes);
    // The current colour and style: what received and typed text takes.
    TColor FontColor() const { return current_.Color; }
    void SetFontColor(TColor color) { current_.Color = color; }
    TFontStyles FontStyle() const { return current_.Style; }
    void SetFontStyle(TFontStyles style) { current_.Style = style; }

    // --- Lines -------------------------------------------------------------

    const TTerminalLines& Lines() const { return lines_; }
    int LineCount() const { return lines_.Count(); }

    void AddLine();
    void AppendToLastLine(QStringView text, TTextAttributes attributes);
    // Removes all text, the selection and any cut sequence.
    void Clear();

    // --- Caret and selection -----------------------------------------------

    TTextPosition CaretPosition() const { return Resolve(caret_); }
    TTextPosition AnchorPosition() const { return Resolve(anchor_); }
    TTextPosition EndPosition() const; // after the last line's last character
    bool HasSelection() const { return AnchorPosition() != CaretPosition(); }
    QString SelectedText() const;
    void Select(TTextPosition anchor, TTextPosition caret);
    void SetCaretPosition(TTextPosition position) { Select(position, position); }
    // The caret to the position; extendSelection keeps the anchor.
    void MoveCaret(TTextPosition position, bool extendSelection);
    void SelectAll();
    void SelectWordAt(TTextPosition position);

    // Where the caret goes: one character left or right (a surrogate pair is
    // one, a line end is one), to the same cell lines up or down, to the
    // start or end of its line or of the text.
    enum class TCaretMove { cmLeft, cmRight, cmLinesUp, cmLinesDown, cmLineStart, cmLineEnd, cmTextStart, cmTextEnd };
    TTextPosition MoveTarget(TCaretMove move, int lines = 1) const;

    // --- Typing ------------------------------------------------------------

    // What a typed character does here: printable characters and Tab go in
    // at the caret (replacing the selection) in the current colour and
    // style, Enter splits the line, Backspace deletes backwards, Ctrl+A
    // selects all; other control characters and 0 do nothing. Returns
    // whether the text or the caret may have changed for the typing (Ctrl+A
    // and the characters that do nothing return false).
    bool Type(char32_t key);
    // Deletes the selection, or the character after the caret.
    void DeleteForward();

private:
    // Appends a decoded chunk: its text pieces and its new lines.
    void AppendDecoded(const TAnsiOutput& decoded);
    // The same through the line filter, line by line (decoded_).
    void AppendFiltered();
    void Keep(std::size_t first, std::size_t last); // decoded_'s pieces [first, last) are shown
    void CopyKept() const;                           // into filtered_
    struct TTextMark;
    TLineFate EndReceivedLine(TTextMark& before);
    void ShowPrompt(std::vector<TClientLine>& afterChunk);
    QString ReceivedLineText() const;

    // A place in the text that survives lines dropping off the front.
    struct TAnchoredPosition {
        std::uint64_t Line = 0; // DroppedCount() + index
        int Column = 0;

        friend bool operator==(TAnchoredPosition a, TAnchoredPosition b)
        {
            return a.Line == b.Line && a.Column == b.Column;
        }
        friend bool operator!=(TAnchoredPosition a, TAnchoredPosition b) { return !(a == b); }
    };

    TTextPosition Resolve(TAnchoredPosition position) const;
    TAnchoredPosition Anchor(TTextPosition position) const;
    int LineLength(int line) const;
    void EnsureLine();
    void SplitAtCaret();
    void InsertAtCaret(char32_t key);
    bool DeleteSelection();
    void DeleteCharacter(TCaretMove step);
    bool RemoveText(TTextPosition from, TTextPosition to);

    // Change marks for assistive technology; each costs nothing while none
    // listens.
    struct TTextMark {
        std::uint64_t Dropped = 0; // characters gone from the front
        std::uint64_t End = 0;     // Dropped + the length of the text
    };
    TTextMark MarkText() const;
    void NotifyAppended(TTextMark before); // text added at the end, lines gone from the front
    void NotifyInsertedSpoken(std::uint64_t from, std::uint64_t to); // [from, to) without silent lines
    void NotifyInserted(std::uint64_t offset, const QString& text);
    void NotifyRemoved(std::uint64_t offset, std::uint64_t length);
    void NotifyDroppedFront(std::uint64_t droppedBefore);
    void NotifyDropped(std::uint64_t length); // to the readers too
    void NotifyCaret(); // the caret or the selection, when either moved
    void NotifyLinesChanged();
    bool Listening() const { return observer_ && observer_->IsListening(); }

    std::unique_ptr<TTerminalLines> ownLines_; // none in a reader
    TTerminalLines& lines_;
    TAnsiDecoder decoder_;
    TAnsiOutput decoded_;
    TTextAttributes current_; // white, plain

    TAnchoredPosition caret_;
    TAnchoredPosition anchor_;
    // The caret and selection that the observer was last told of.
    TAnchoredPosition toldCaret_;
    TAnchoredPosition toldAnchor_;

    TObserver* observer_ = nullptr;
    TTerminalText* shown_ = nullptr;     // a reader's
    std::vector<TTerminalText*> readers_; // the readers of these lines

    TLineFilter* filter_ = nullptr;
    // Where the received line that has not ended yet starts; none when the
    // last received text ended its line.
    std::optional<TAnchoredPosition> receivedStart_;
    // LastShown with a filter: the runs of decoded_'s pieces that it keeps are
    // copied into filtered_ when it is asked for, or before decoded_ changes.
    mutable TAnsiOutput filtered_;
    mutable std::vector<std::pair<std::size_t, std::size_t>> keptRuns_;
    TAnsiOutput held_; // the pieces of the line not ended yet, from earlier decodings
};
