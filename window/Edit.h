#pragma once

#include <QLineEdit>

#include <functional>

// A one-line edit box whose owner sees every key before the box handles it.
//
// OnKeyDown gets every key press first, as a Qt key code with its modifiers;
// setting the key to 0 consumes it. OnKeyPress then gets each typed
// character: printable characters as their Unicode value, Backspace 8,
// Escape 27, Enter 13, Ctrl+A..Ctrl+Z 1..26 (Tab moves the focus and is not a
// character here). A character left unchanged goes on to the box's own
// handling; one set to 0 is dropped; one changed to another printable
// character is inserted instead.
class TEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TEdit(QWidget* parent = nullptr);

    std::function<void(int& key, Qt::KeyboardModifiers modifiers)> OnKeyDown;
    std::function<void(char32_t& key)> OnKeyPress;

    // The character a key press types, 0 for none (arrows, function keys,
    // modifiers alone, Alt combinations left to mnemonics).
    static char32_t TypedCharacter(const QKeyEvent* event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    // Runs OnKeyPress over text; returns true when every character came back
    // unchanged, else puts what is left to insert into replacement.
    bool FilterTyped(const QList<char32_t>& typed, QString& replacement);
};
