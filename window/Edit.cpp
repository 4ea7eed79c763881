#include "window/Edit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

#include "window/EditAccessible.h"

TEdit::TEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

char32_t TEdit::TypedCharacter(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    default: break;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & (Qt::AltModifier | Qt::MetaModifier);
    if (ctrl && !alt && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
        return static_cast<char32_t>(event->key() - Qt::Key_A + 1);
    // Alt alone is left to mnemonics; Ctrl with Alt is AltGr on some keyboards.
    const QString text = event->text();
    if (text.isEmpty() || ctrl != alt)
        return 0;
    const QList<uint> chars = text.toUcs4();
    return chars.size() == 1 ? static_cast<char32_t>(chars.front()) : 0;
}

bool TEdit::FilterTyped(const QList<char32_t>& typed, QString& replacement)
{
    bool unchanged = true;
    for (char32_t c : typed) {
        char32_t key = c;
        if (OnKeyPress)
            OnKeyPress(key);
        if (key != c)
            unchanged = false;
        if (key >= 0x20 && key != 0x7F)
            replacement.append(QString::fromUcs4(&key, 1));
    }
    return unchanged;
}

void TEdit::keyPressEvent(QKeyEvent* event)
{
    if (OnKeyDown) {
        int key = event->key();
        OnKeyDown(key, event->modifiers());
        if (key == 0) {
            event->accept();
            return;
        }
    }

    QList<char32_t> typed;
    if (const char32_t single = TypedCharacter(event); single != 0) {
        typed.append(single);
    } else if (!(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        // Several characters from one key (a compose sequence, say).
        for (uint c : event->text().toUcs4()) {
            if (c != 0)
                typed.append(static_cast<char32_t>(c));
        }
    }

    QString replacement;
    if (typed.isEmpty() || FilterTyped(typed, replacement)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    if (!replacement.isEmpty() && !isReadOnly())
        insert(replacement);
}

void TEdit::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    QString replacement;
    QList<char32_t> typed;
    for (uint c : commit.toUcs4())
        typed.append(static_cast<char32_t>(c));
    if (commit.isEmpty() || FilterTyped(typed, replacement)) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent changed(event->preeditString(), event->attributes());
    changed.setCommitString(replacement, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&changed);
}

void TEdit::focusInEvent(QFocusEvent* event)
{
    // The caret and selection placed as the focus arrives are left untold;
    // a screen reader reads them as it reads the newly focused box.
    const TEditAccessible::TFocusArriving arriving(this);
    QLineEdit::focusInEvent(event);
}
