// The window's building blocks on their own: the port box, the edit box's
// key hooks, the command history, the exception display and the application
// object, and the hand-off served from Qt's event loop.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QThread>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "tests/support/QtPrinters.h"
#include "platform/threads/IdSync.h"
#include "window/Application.h"
#include "window/CommandHistory.h"
#include "window/Edit.h"
#include "window/ExceptionDisplay.h"
#include "window/SpinEdit.h"

namespace {

// Upper bound for the waits on the event loop. qWaitFor returns as soon as its condition holds, so
// a passing test doesn't spend this time.
constexpr int kDeadlineMs = 20000;

// --- The exception display ---------------------------------------------------

TEST(ExceptionDisplay, AddsAFullStopOnlyAfterACharacterThatSortsAfterIt)
{
    // The last character alone decides: a full stop is added when its code is above that of "."
    // (0x2E). So "-" (0x2D), "," (0x2C) and a line feed leave the text as it is, while "/" (0x2F),
    // digits and letters get one. Empty text stays empty.
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"server not responding", "server not responding."},
        {"Connection Closed Gracefully.", "Connection Closed Gracefully."},
        {"", ""},
        {"Operation would block. ", "Operation would block. "},  // a blank sorts before "."
        {"Socket Error # 12345\r\n", "Socket Error # 12345\r\n"},
        {"a-", "a-"},
        {"a,", "a,"},
        {"a/", "a/."},  // "/" sorts right after "."
        {"Not Connected", "Not Connected."},
        {"42", "42."},
        {"caf\xC3\xA9", "caf\xC3\xA9."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TExceptionDisplay::DisplayText(std::string(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

TEST(ExceptionDisplay, GuardShowsWhatAHandlerThrowsAndStopsIt)
{
    // Guard returns true when the handler runs to its end. When it throws, Guard passes the text
    // to OnShow and returns false, so three throwing handlers give three entries here.
    QStringList shown;
    TExceptionDisplay display;
    display.OnShow = [&](const QString& text) { shown.append(text); };
    bool after = false;
    EXPECT_TRUE(display.Guard([] {}));
    EXPECT_FALSE(display.Guard([&] {
        throw EInvalidOperation("Cannot focus a disabled or invisible window");
        // Never reached: the throw leaves the handler at once, and the flag staying false shows
        // that Guard doesn't resume it.
        after = true;
    }));
    EXPECT_FALSE(display.Guard([] { throw std::runtime_error("plain failure"); }));
    // An int carries no message, so the test asks only that some text is shown, not which.
    EXPECT_FALSE(display.Guard([] { throw 7; }));
    EXPECT_FALSE(after);
    ASSERT_EQ(shown.size(), 3);
    EXPECT_EQ(shown[0], "Cannot focus a disabled or invisible window.");
    EXPECT_EQ(shown[1], "plain failure.");
    EXPECT_FALSE(shown[2].isEmpty());
}

// --- The application object --------------------------------------------------

class Thrower : public QObject {
protected:
    // Throws for QEvent::User alone; other events go to QObject, so the object behaves normally
    // otherwise.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw Exception("thrown from an event");
        return QObject::event(event);
    }
};

TEST(Application, NoExceptionCrossesTheEventLoop)
{
    QStringList shown;
    // The cast holds only if the test program created its application object as a TApplication.
    // The display belongs to that object and outlives this test.
    TExceptionDisplay& display = static_cast<TApplication*>(QCoreApplication::instance())->Errors();
    display.OnShow = [&](const QString& text) { shown.append(text); };
    Thrower thrower;
    QEvent sent(QEvent::User);
    // sendEvent delivers before it returns, so the event can live on the stack. postEvent takes
    // ownership, hence the heap event, and delivers it only once the loop runs in the wait below.
    // Both routes must catch the exception.
    QCoreApplication::sendEvent(&thrower, &sent);
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() == 2; }, kDeadlineMs));
    // The hook refers to the local list, so it must be removed before the list goes out of scope.
    display.OnShow = nullptr;
    EXPECT_EQ(shown, (QStringList{"thrown from an event.", "thrown from an event."}));
}

// --- The hand-off in Qt's event loop -----------------------------------------

TEST(HandOff, RequestsWakeTheLoopAndRunOnItInOrder)
{
    // A plain vector needs no lock here: only the main thread appends to it, and the test reads it
    // after joining the worker.
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    std::atomic<bool> done{false};
    std::string rethrown;
    std::thread worker([&] {
        for (int i = 1; i <= 3; ++i) {
            // i is captured by value so that each request carries its own number; the rest is
            // shared by reference.
            RunOnMainThread([&, i] {
                allOnMain = allOnMain && QThread::currentThread() == qApp->thread();
                order.push_back(i);
            });
        }
        try {
            // The exception is thrown on the main thread but caught in the worker, so
            // RunOnMainThread has to wait for the request to finish and hand its failure back to
            // the caller.
            RunOnMainThread([] { throw Exception("from the main thread"); });
        } catch (const Exception& e) {
            rethrown = e.Message();
        }
        done = true;
    });
    // Nothing but Qt's own loop runs here: the posted wake-up serves them.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, kDeadlineMs));
    // Joining comes after the wait because the worker's requests need this thread's event loop.
    // Joining first would block the loop and leave both threads waiting for each other.
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(rethrown, "from the main thread");
}

// --- The port box ------------------------------------------------------------

TEST(SpinEdit, ValueIsTheTextAsAWholeNumberWithinTheRange)
{
    // Text that can't be read as a whole number gives the minimum, 1; a number outside the range
    // gives the nearer end, so 70000 becomes 65535 and -5 becomes 1. Leading blanks are accepted,
    // a trailing one is not. The twenty-digit text counts as unreadable, not as large, and so
    // gives 1 instead of 65535.
    TSpinEdit box;
    box.SetRange(1, 65535);
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"4001", 4001}, {"", 1},     {"abc", 1},       {"12a", 1},         {"  80", 80},  {"+23", 23},
        {"-", 1},       {"0", 1},    {"-5", 1},        {"70000", 65535},   {"65535", 65535},
        {"1.5", 1},     {"80 ", 1}, {"99999999999999999999", 1},
    };
    for (const auto& c : cases) {
        box.SetText(c.text);
        EXPECT_EQ(box.Value(), c.value) << '"' << c.text << '"';
    }
}

TEST(SpinEdit, TypingPastingAndInputMethodsTakeDigitsOnly)
{
    TSpinEdit box;
    box.SetRange(1, 65535);
    box.show();
    // Starts from an empty box, so that the text afterwards consists of the typed keys alone: 4,
    // 0, 0 and 1 pass, the rest are dropped.
    box.SetText("");
    QTest::keyClicks(&box, "4a0x0!1+-.,c");
    EXPECT_EQ(box.text(), "4001");
    QTest::keyClick(&box, Qt::Key_Backspace);
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.text(), "400");

    // Text that does not come key by key is held to the same rule.
    auto* field = box.findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    for (const char* pasted : {"4003c", "+23", "80 ", "1.5"}) {
        // With everything selected, an accepted paste would replace the 400. A refused one must
        // leave it whole: "4003c" is rejected outright, not trimmed to 4003.
        field->selectAll();
        QApplication::clipboard()->setText(QString::fromLatin1(pasted));
        field->paste();
        EXPECT_EQ(box.text(), "400") << pasted;
    }
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("3c"));
    QApplication::sendEvent(field, &committed);
    EXPECT_EQ(box.text(), "400");
    field->selectAll();
    QApplication::clipboard()->setText(QStringLiteral("4003"));
    field->paste();
    EXPECT_EQ(box.text(), "4003");
    EXPECT_EQ(box.Value(), 4003);
}

TEST(SpinEdit, StepsByOneWithinTheRange)
{
    TSpinEdit box;
    box.SetRange(1, 65535);
    box.show();
    box.SetValue(65534);
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.Value(), 65535);
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.Value(), 65535);
    box.SetValue(2);
    QTest::keyClick(&box, Qt::Key_Down);
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(box.text(), "1");
    // SetText takes text that typing would refuse. Its value reads as the minimum, 1, so one step
    // up gives 2.
    box.SetText("junk");
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.text(), "2") << "a box without a number steps from MinValue";
}

TEST(SpinEdit, LeavingTheBoxBringsANumberIntoRange)
{
    QWidget window;
    auto* box = new TSpinEdit(&window);
    box->SetRange(1, 65535);
    auto* other = new QLineEdit(&window);
    window.show();
    // Focus events reach the widgets only while their window is active, and the range check under
    // test depends on the box losing focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const struct {
        const char* typed;
        const char* after;
    } cases[] = {{"70000", "65535"}, {"0", "1"}, {"-3", "1"}, {"80", "80"}, {"x", "x"}};
    // Each round focuses the box, sets the text and moves the focus away, which triggers the
    // correction. Numbers are clamped (70000 to 65535, -3 to 1), but "x" is no number and stays as
    // written.
    for (const auto& c : cases) {
        box->setFocus();
        box->SetText(c.typed);
        other->setFocus();
        EXPECT_EQ(box->text(), c.after) << c.typed;
    }
}

// --- The edit box's key hooks ------------------------------------------------

TEST(Edit, TypedCharactersForEveryKindOfKey)
{
    // A result of 0 means the key types no character. Ctrl with a letter gives the letter's place
    // in the alphabet, whether the event's text is the control character (Ctrl+A, 1) or the plain
    // letter (Ctrl+Z, 26).
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        char32_t typed;
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, "a", U'a'},
        {Qt::Key_A, Qt::ShiftModifier, "A", U'A'},
        {Qt::Key_Return, Qt::NoModifier, "\r", 13},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", 13},
        {Qt::Key_Backspace, Qt::NoModifier, "\b", 8},
        {Qt::Key_Escape, Qt::NoModifier, "\x1B", 27},
        {Qt::Key_A, Qt::ControlModifier, "\x01", 1},
        {Qt::Key_Z, Qt::ControlModifier, "z", 26},  // some platforms leave the letter as text
        {Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"), 0xE9},
        {Qt::Key_Left, Qt::NoModifier, "", 0},
        {Qt::Key_F1, Qt::NoModifier, "", 0},
        {Qt::Key_S, Qt::AltModifier, "s", 0},  // left to the window's accelerators
    };
    for (const auto& c : cases) {
        QKeyEvent event(QEvent::KeyPress, c.key, c.modifiers, c.text);
        EXPECT_EQ(TEdit::TypedCharacter(&event), c.typed) << c.text.toStdString();
    }
}

TEST(Edit, HooksSeeKeysBeforeTheBoxAndMayChangeOrDropThem)
{
    TEdit box;
    box.show();
    std::vector<char32_t> seen;
    std::vector<int> down;
    box.OnKeyDown = [&](int& key, Qt::KeyboardModifiers) {
        down.push_back(key);
        if (key == Qt::Key_Home)
            key = 0;  // consumed: the box must not move its cursor
    };
    // The key is recorded before it is changed, so the list below holds x and y even though the
    // box gets nothing for x and z for y.
    box.OnKeyPress = [&](char32_t& key) {
        seen.push_back(key);
        if (key == U'x')
            key = 0;
        else if (key == U'y')
            key = U'z';
    };
    QTest::keyClicks(&box, "axyb");
    EXPECT_EQ(box.text(), "azb");
    QTest::keyClick(&box, Qt::Key_Home);
    // The cursor still stands after "azb", at 3; had Home reached the box, it would be at 0.
    EXPECT_EQ(box.cursorPosition(), 3);
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(seen, (std::vector<char32_t>{U'a', U'x', U'y', U'b', 13}));
    // Four letters, Home and Return make six. Home is missing from the typed characters above
    // because the key-down hook consumed it.
    EXPECT_EQ(down.size(), 6u);
}

// --- The command history -----------------------------------------------------

TEST(CommandHistory, KeepsTheLastHundredDistinctNeighbours)
{
    TCommandHistory history;
    history.Add("");
    EXPECT_EQ(history.Count(), 0);
    // Each command is added twice in a row but kept once. That makes 105 distinct entries, of
    // which the oldest five, c0 to c4, are dropped to keep the limit.
    for (int i = 0; i < 105; ++i) {
        history.Add(QString("c%1").arg(i));
        history.Add(QString("c%1").arg(i));
    }
    EXPECT_EQ(history.Count(), TCommandHistory::MaxCommands);
    EXPECT_EQ(history.Commands().front(), "c5");
    EXPECT_EQ(history.Commands().back(), "c104");
}

TEST(CommandHistory, WalksBackAndForthAndReturnsToTheDraft)
{
    TCommandHistory history;
    QString shown;
    EXPECT_FALSE(history.Older("draft", shown)) << "nothing to walk";
    EXPECT_FALSE(history.Newer(shown));
    history.Add("one");
    history.Add("two");
    // The first step back stores the text passed in as the draft. Later steps don't replace it:
    // "two" is passed next, yet the walk still ends at "draft".
    ASSERT_TRUE(history.Older("draft", shown));
    EXPECT_EQ(shown, "two");
    ASSERT_TRUE(history.Older("two", shown));
    EXPECT_EQ(shown, "one");
    // A failed step at the oldest entry leaves the position alone, so the next Newer goes from
    // "one" to "two".
    EXPECT_FALSE(history.Older("one", shown));
    ASSERT_TRUE(history.Newer(shown));
    EXPECT_EQ(shown, "two");
    ASSERT_TRUE(history.Newer(shown));
    EXPECT_EQ(shown, "draft");
    EXPECT_FALSE(history.Newer(shown));

    // Sending ends a walk: Up starts again from the newest.
    ASSERT_TRUE(history.Older("", shown));
    history.Add("three");
    ASSERT_TRUE(history.Older("", shown));
    EXPECT_EQ(shown, "three");
}

}  // namespace
