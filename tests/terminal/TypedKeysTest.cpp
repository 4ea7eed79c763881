// The one mapping from key presses to typed characters, as the terminal view
// (Tab typed) and the command box (Tab moves the focus) use it.

#include "terminal/TypedKeys.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

#include "tests/support/QtPrinters.h"

TEST(TypedKeys, EveryKindOfKey)
{
    using typedkeys::TTabKey;
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QList<char32_t> inView;  // Tab typed
        QList<char32_t> inBox;   // Tab navigates
        bool plain;              // typed without AltGr: claimed over window shortcuts
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a", {U'a'}, {U'a'}, true},
        {Qt::Key_A, Qt::ShiftModifier, "A", {U'A'}, {U'A'}, true},
        {Qt::Key_Return, Qt::NoModifier, "\r", {13}, {13}, true},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", {13}, {13}, true},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", {8}, {8}, true},
        {Qt::Key_Escape, Qt::NoModifier, "\x1B", {27}, {27}, true},
        {Qt::Key_Tab, Qt::NoModifier, "\t", {9}, {9}, true},  // in the box Tab never gets this far
        {Qt::Key_Backtab, Qt::ShiftModifier, "", {9}, {}, false},
        {Qt::Key_A, Qt::ControlModifier, "\x01", {1}, {1}, true},
        {Qt::Key_Z, Qt::ControlModifier, "z", {26}, {26}, true}, // some platforms leave the letter as text
        {Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, "\x03", {3}, {3}, true},
        {Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"), {0xE9}, {0xE9}, true},
        {Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(U"\U0001F600"), {0x1F600}, {0x1F600}, true},
        {Qt::Key_unknown, Qt::NoModifier, "ab", {U'a', U'b'}, {U'a', U'b'}, true}, // a compose sequence
        {Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, "@", {U'@'}, {U'@'}, false}, // AltGr
        {Qt::Key_S, Qt::AltModifier, "s", {}, {}, false}, // left to the window's accelerators
        {Qt::Key_S, Qt::MetaModifier, "s", {}, {}, false},
        {Qt::Key_1, Qt::ControlModifier, "1", {}, {}, false},
        {Qt::Key_Left, Qt::NoModifier, "", {}, {}, false},
        {Qt::Key_F1, Qt::NoModifier, "", {}, {}, false},
    };
    for (const auto& c : cases) {
        const QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        EXPECT_EQ(typedkeys::TypedCharacters(&event, TTabKey::Typed), c.inView) << c.text.toStdString();
        EXPECT_EQ(typedkeys::TypedCharacters(&event, TTabKey::Navigates), c.inBox) << c.text.toStdString();
        EXPECT_EQ(typedkeys::TypesPlainly(&event), c.plain) << c.text.toStdString();
    }
}
