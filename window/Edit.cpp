/*
 * Passes input to the box's owner before QLineEdit acts on it, by two ways in: key presses and
 * input method commits. Both turn the input into characters and run them through FilterTyped. If
 * all come back unchanged the original event goes on to QLineEdit; otherwise the replacement text
 * takes its place.
 */
#include "window/Edit.h"

#include "terminal/TypedKeys.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

#include "window/EditAccessible.h"

TEdit::TEdit(QWidget* parent)
    : QLineEdit(parent)
{
}

char32_t TEdit::TypedCharacter(const QKeyEvent* event)
{
    const QList<char32_t> typed = typedkeys::TypedCharacters(event, typedkeys::TTabKey::Navigates);
    // A key that types several characters counts as typing none here.
    return typed.size() == 1 ? typed.front() : 0;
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
        // Unchanged characters are collected too, as the replacement stands for the whole input:
        // "ab" with b set to 0 leaves "a". Control characters cannot be inserted, so a key changed
        // into one is dropped.
        if (key >= 0x20 && key != 0x7F)
            replacement.append(QString::fromUcs4(&key, 1));
    }
    return unchanged;
}

void TEdit::keyPressEvent(QKeyEvent* event)
{
    if (OnKeyDown) {
        // A copy: only a 0 written to it has an effect, any other change is ignored.
        int key = event->key();
        OnKeyDown(key, event->modifiers());
        if (key == 0) {
            event->accept();
            return;
        }
    }

    QList<char32_t> typed = typedkeys::TypedCharacters(event, typedkeys::TTabKey::Navigates);
    // Several characters from one key (a compose sequence, say) only come
    // without Ctrl and Alt.
    if (typed.size() > 1 && (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        typed.clear();
    typed.removeAll(char32_t(0));

    QString replacement;
    // Keys that type nothing, such as the arrows, skip the filter and keep their usual handling.
    if (typed.isEmpty() || FilterTyped(typed, replacement)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    // insert does not heed read-only by itself, so that is tested here.
    if (!replacement.isEmpty() && !isReadOnly())
        insert(replacement);
}

void TEdit::inputMethodEvent(QInputMethodEvent* event)
{
    const QString commit = event->commitString();
    QString replacement;
    QList<char32_t> typed;
    // Whole code points, so a character outside the 16-bit range reaches the owner as one, not as
    // two surrogates.
    for (uint c : commit.toUcs4())
        typed.append(static_cast<char32_t>(c));
    if (commit.isEmpty() || FilterTyped(typed, replacement)) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // Sent on even when the replacement is empty, so that the box still gets the new preedit text
    // and the range to replace.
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
