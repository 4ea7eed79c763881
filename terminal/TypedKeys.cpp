/*
 * Maps a key press to characters, by key code first and by the event's text second.
 * TypedCharacters and TypesPlainly share the modifier tests, so both draw the line between control
 * letters, AltGr and plain text alike.
 */
#include "terminal/TypedKeys.h"

#include <QKeyEvent>

namespace typedkeys {
namespace {

bool CtrlDown(const QKeyEvent* event) { return event->modifiers() & Qt::ControlModifier; }
// The Meta key counts as Alt throughout.
bool AltDown(const QKeyEvent* event) { return event->modifiers() & (Qt::AltModifier | Qt::MetaModifier); }

bool IsControlLetter(const QKeyEvent* event)
{
    return CtrlDown(event) && !AltDown(event) && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z;
}

char32_t NamedCharacter(const QKeyEvent* event, TTabKey tab)
{
    switch (event->key()) {
    case Qt::Key_Backspace: return Backspace;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return tab == TTabKey::Typed ? Tab : 0;
    case Qt::Key_Return:
    case Qt::Key_Enter: return Enter;
    case Qt::Key_Escape: return Escape;
    default: break;
    }
    // Ctrl+C gives 3, C being two after A.
    if (IsControlLetter(event))
        return static_cast<char32_t>(event->key() - Qt::Key_A + 1);
    return 0;
}

} // namespace

QList<char32_t> TypedCharacters(const QKeyEvent* event, TTabKey tab)
{
    if (const char32_t named = NamedCharacter(event, tab); named != 0)
        return {named};
    const QString text = event->text();
    // The two differ when just one of Ctrl and Alt is down, and then the text is not typed.
    if (text.isEmpty() || CtrlDown(event) != AltDown(event))
        return {};
    QList<char32_t> typed;
    for (uint c : text.toUcs4())
        typed.append(static_cast<char32_t>(c));
    return typed;
}

bool TypesPlainly(const QKeyEvent* event)
{
    return IsControlLetter(event) || (!CtrlDown(event) && !AltDown(event) && !event->text().isEmpty());
}

} // namespace typedkeys
