#pragma once

#include <QAccessibleWidget>

#include "terminal/AccessibleText.h"

class QLineEdit;

// What assistive technology (a screen reader, through AT-SPI on Linux) sees
// of the window's one-line boxes (the server box, the command box and the
// port box's text): an editable text whose text, caret, selection and
// attributes are read from the box (through TAccessibleText, as the pane's
// are).
//
// Qt's own interface reports the attributes of a line as runs of no length,
// from which a screen reader builds the line and loses its last character;
// here the whole text is one run. While the box hides its text (a password
// prompt) its role is password text and it offers no text at all, so that
// neither the box's text nor any change of it reaches assistive technology
// (should its text interface be reached anyway, it reads as empty):
// Qt's own events of typed and removed characters carry the characters
// themselves, and the bridge to AT-SPI drops the text events of an object
// without text.
class TEditAccessible : public QAccessibleWidget,
                        public TAccessibleText,
                        public QAccessibleEditableTextInterface {
public:
    explicit TEditAccessible(QLineEdit* edit);

    // Registers with Qt the factory that gives every QLineEdit of the
    // program this interface; once per program, however often it is called.
    static void Install();

    // To be called after the box starts or stops hiding its text. A screen
    // reader keeps the role it has read of an object until told otherwise,
    // and Qt tells no change of role; so the box's interface is replaced by
    // a new one, which assistive technology meets as a new object in the
    // window (and as the focused one, when the box has the focus).
    static void EchoModeChanged(QLineEdit* edit);

    // True while the box hides what it holds.
    static bool IsHidden(const QLineEdit* edit);

    // While one lives, the box offers no text, so that the caret and the
    // selection it places as the focus arrives are not told (the bridge to
    // AT-SPI drops them). A screen reader that hears of a caret in a box it
    // does not know to be focused takes the box as focused without a word,
    // and then says nothing of it when the focus is told.
    class TFocusArriving {
    public:
        explicit TFocusArriving(const QLineEdit* edit);
        ~TFocusArriving();
        TFocusArriving(const TFocusArriving&) = delete;
        TFocusArriving& operator=(const TFocusArriving&) = delete;

    private:
        const QLineEdit* previous_;
    };

    // QAccessibleInterface
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    using TAccessibleText::text;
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

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    // TAccessibleTextSource: the box's one line, empty while it hides it.
    std::uint64_t TextLength() const override;
    QString TextBetween(std::uint64_t start, std::uint64_t end) const override;
    TLine LineAt(std::uint64_t offset) const override;
    TRun RunAt(std::uint64_t offset) const override;

    QLineEdit* Edit() const;
    QString Shown() const; // the box's text; empty while hidden
};
