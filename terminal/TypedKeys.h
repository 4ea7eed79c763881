#pragma once

#include <QList>

class QKeyEvent;

// The one mapping from a key press to the characters it types, shared by the
// terminal view and the command box.
namespace typedkeys {

constexpr char32_t SelectAll = 1; // Ctrl+A
constexpr char32_t Backspace = 8;
constexpr char32_t Tab = 9;
constexpr char32_t Enter = 13;
constexpr char32_t Escape = 27;

// Whether Tab (and Shift+Tab) types a tab or is left to focus navigation.
enum class TTabKey { Typed, Navigates };

// The characters a key press types: Backspace 8, Enter 13, Escape 27,
// Ctrl+A..Ctrl+Z 1..26, Tab 9 where it is typed; otherwise the key's text,
// when Ctrl and Alt are both up or both down (Ctrl with Alt is AltGr on some
// keyboards). Alt alone leaves the key to menus and mnemonics: nothing.
// The text's characters come as they are, a 0 included.
QList<char32_t> TypedCharacters(const QKeyEvent* event, TTabKey tab);

// Whether the press types a character without AltGr (Ctrl+letter, or text
// with neither Ctrl nor Alt): such keys belong to the widget that types
// them, even where the window has a shortcut on the same key.
bool TypesPlainly(const QKeyEvent* event);

} // namespace typedkeys
