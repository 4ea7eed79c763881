/*
 * Drives a TTerminalView the way a connection and a user would and checks what results: stored
 * text with its attributes, characters handed to OnKeyPress, caret, selection, scroll bars, focus,
 * clipboard and painted pixels. Received bytes go in through AppendReceived, keys and mouse
 * actions go in as Qt events, and the outcome is mostly read back from the TTerminalText that
 * Terminal() returns. Tests that send keys or look at pixels first show the view and wait for an
 * active window. Text and caret are checked at once, while scroll bar layout and repaints come
 * from the event loop and are polled for.
 */
#include "terminal/TerminalView.h"

#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include "tests/support/QtPrinters.h"

#include <string>
#include <vector>

namespace {

// An upper bound only: the polls return as soon as their condition holds, so a larger value costs
// time just when a test fails.
constexpr int Deadline = 5000; // ms, for waits on the event loop

// Gives each test its own view with a recording hook. The view stays hidden until Show is called,
// so tests that look at the stored text alone need no active window.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed size makes the overflow tests predictable: 200 lines must exceed the page and a
        // line of 200 characters must exceed the width.
        view.resize(480, 320);
        // The hook gets the character by reference and may change it. This one only records it, so
        // the view goes on to handle the key as usual.
        view.OnKeyPress = [this](char32_t& key) { typed.push_back(key); };
    }

    void Show()
    {
        view.show();
        view.activateWindow();
        // Activation is granted by the window system some time after the request, so the helper
        // waits for it before a test relies on the focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    }

    // Lines 0, 1, ... each holding its own number.
    void AppendNumberedLines(int from, int to)
    {
        // The range is half open and goes in as one chunk. The closing CR LF leaves an empty last
        // line, so 0 to 200 on an empty view gives 201 lines, and a later call continues on that
        // empty line.
        std::string chunk;
        for (int i = from; i < to; ++i)
            chunk += "line " + std::to_string(i) + "\r\n";
        view.AppendReceived(chunk, false);
    }

    // Kept fractional because a rounding error would add up along a line: at 7.8 pixels a cell,
    // cell 40 starts at 312, not at 320.
    qreal CellWidth() const { return QFontMetricsF(view.font()).horizontalAdvance(QLatin1Char('M')); }
    int LineHeight() const { return QFontMetrics(view.font()).height(); }

    // The middle of a cell's left part, with the view scrolled to the top left.
    QPoint At(int line, int cell) const
    {
        return QPoint(static_cast<int>((cell + 0.2) * CellWidth()), line * LineHeight() + LineHeight() / 2);
    }

    void Mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The event goes to the viewport, which is the widget that receives the mouse in a Qt
        // scroll area; positions are therefore relative to the viewport, not to the view.
        QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons, modifiers);
        QApplication::sendEvent(view.viewport(), &event);
    }

    void Drag(QPoint from, QPoint to)
    {
        // Qt names in button the one that caused the event and in buttons those held after it.
        // Hence the move has no causing button, and the release has none held.
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        Mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    TTerminalView view;
    // Refers to what view returns, so view must stay declared above it: members are initialised in
    // order of declaration.
    TTerminalText& text = view.Terminal();
    std::vector<char32_t> typed;
};

TEST_F(ViewTest, ReceivedTextColoursAndLines)
{
    EXPECT_EQ(text.LineCount(), 0);
    // The bold sequence comes after the blank, so index 3 is still plain red and index 4, the B,
    // is the first bold character. The CR LF opens the second line at once, before there is text
    // for it.
    view.AppendReceived("\x1b[31mRed \x1b[1mBold\r\n", false);
    ASSERT_EQ(text.LineCount(), 2);
    EXPECT_EQ(text.Lines().Line(0).Text, u"Red Bold");
    EXPECT_EQ(text.Lines().Line(1).Text, u"");
    EXPECT_EQ(text.Lines().Line(0).AttributesAt(0), (TTextAttributes{clRed, 0}));
    EXPECT_EQ(text.Lines().Line(0).AttributesAt(3), (TTextAttributes{clRed, 0}));
    EXPECT_EQ(text.Lines().Line(0).AttributesAt(4), (TTextAttributes{clRed, fsBold}));
    EXPECT_EQ(text.FontColor(), clRed);
    EXPECT_EQ(text.FontStyle(), fsBold);

    // Colour and style carry over to the next chunk; text already shown keeps its own.
    view.AppendReceived("more\x1b[0;32m green", false);
    // The reset and the green arrive in one sequence, so the bold ends where the colour changes:
    // index 0 is still bold red, and index 5, the g after the blank, is plain green.
    EXPECT_EQ(text.Lines().Line(1).Text, u"more green");
    EXPECT_EQ(text.Lines().Line(1).AttributesAt(0), (TTextAttributes{clRed, fsBold}));
    EXPECT_EQ(text.Lines().Line(1).AttributesAt(5), (TTextAttributes{clGreen, 0}));
    EXPECT_EQ(text.Lines().Line(0).AttributesAt(0), (TTextAttributes{clRed, 0}));

    // With the ignore switch the sequences go, the colour stays.
    view.AppendReceived("\x1b[31m!", true);
    EXPECT_EQ(text.Lines().Line(1).Text, u"more green!");
    EXPECT_EQ(text.Lines().Line(1).AttributesAt(10), (TTextAttributes{clGreen, 0}));
}

TEST_F(ViewTest, EmptyChunkAddsFirstLine)
{
    // No line exists until something is received. Even an empty chunk opens the first one, but a
    // second empty chunk must not add another.
    view.AppendReceived("", false);
    EXPECT_EQ(text.LineCount(), 1);
    view.AppendReceived("", false);
    EXPECT_EQ(text.LineCount(), 1);
}

TEST_F(ViewTest, ColourResetKeepsStyle)
{
    // The second sequence switches on fsItalic. SetFontColor then replaces the colour alone, so
    // the x comes out white and still italic.
    view.AppendReceived("\x1b[35m\x1b[5m", false);
    text.SetFontColor(clWhite); // what Connect does
    view.AppendReceived("x", false);
    EXPECT_EQ(text.Lines().Line(0).AttributesAt(0), (TTextAttributes{clWhite, fsItalic}));
}

// Disconnect empties the view and forgets a sequence cut by the last chunk.
TEST_F(ViewTest, ClearEmptiesViewAndCutSequence)
{
    // The chunk ends inside a sequence. Were that start kept across Clear, the 1m of the next
    // chunk would complete it and leave a red X; instead 1mX is stored as plain text in white.
    view.AppendReceived("text\r\nmore\x1b[3", false);
    view.Clear();
    EXPECT_EQ(text.LineCount(), 0);
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{0, 0}));
    view.AppendReceived("1mX", false);
    EXPECT_EQ(text.Lines().Line(0).Text, u"1mX");
    EXPECT_EQ(text.Lines().Line(0).AttributesAt(0).Color, clWhite);
}

TEST_F(ViewTest, AppendToLastLineLeavesEarlierCharacters)
{
    // Works on the text object directly, with attributes passed in rather than taken from the
    // current colour. The first append also creates the line, which is why one AddLine later the
    // count is 2.
    text.AppendToLastLine(u"ab", {clBlue, fsUnderline});
    text.AppendToLastLine(u"cd", {clYellow, 0});
    text.AddLine();
    text.AppendToLastLine(u"e", {clAqua, 0});
    ASSERT_EQ(text.LineCount(), 2);
    EXPECT_EQ(text.Lines().Line(0).AttributesAt(1), (TTextAttributes{clBlue, fsUnderline}));
    EXPECT_EQ(text.Lines().Line(0).AttributesAt(2), (TTextAttributes{clYellow, 0}));
    EXPECT_EQ(text.Lines().Line(1).AttributesAt(0), (TTextAttributes{clAqua, 0}));
}

TEST_F(ViewTest, FullStoreDropsOldestLines)
{
    const int max = TTerminalLines::DefaultMaxLines;
    AppendNumberedLines(0, max + 10);
    EXPECT_EQ(text.LineCount(), max);
    EXPECT_EQ(text.Lines().Line(0).Text, u"line 11"); // the last line is the empty one after the final CR LF
    EXPECT_EQ(text.Lines().Line(max - 2).Text, QStringLiteral("line %1").arg(max + 9));
    // The caret stays on its text while older lines go.
    text.SetCaretPosition({5, 2});
    AppendNumberedLines(0, 3);
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{2, 2}));
    EXPECT_EQ(text.Lines().Line(2).Text, u"line 16");

    // Enter on the oldest line of a full store: its first half is what goes,
    // and the caret stays with the rest.
    Show();
    text.SetCaretPosition({0, 3});
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(text.LineCount(), max);
    EXPECT_EQ(text.Lines().Line(0).Text, u"e 14");
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{0, 0}));
}

TEST_F(ViewTest, LongReceivedLineWraps)
{
    // The three characters beyond the limit move to a line of their own, and the CR LF then ends
    // that line, so "next" becomes the third.
    view.AppendReceived(std::string(TTerminalLines::MaxLineLength + 3, 'w') + "\r\nnext", false);
    ASSERT_EQ(text.LineCount(), 3);
    EXPECT_EQ(text.Lines().Line(0).Text.size(), TTerminalLines::MaxLineLength);
    EXPECT_EQ(text.Lines().Line(1).Text, u"www");
    EXPECT_EQ(text.Lines().Line(2).Text, u"next");
}

TEST_F(ViewTest, CaretToEndClearsSelection)
{
    view.AppendReceived("first\r\nsecond", false);
    // The selection spans both lines, so the test shows that moving the caret to the end also
    // drops a selection that covers several lines.
    text.Select({0, 1}, {1, 2});
    ASSERT_TRUE(text.HasSelection());
    view.CaretToEnd();
    EXPECT_FALSE(text.HasSelection());
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{1, 6}));
}

TEST_F(ViewTest, TakeFocus)
{
    Show();
    view.clearFocus();
    view.TakeFocus();
    EXPECT_TRUE(view.hasFocus());
}

TEST_F(ViewTest, TakeFocusFailsWhenHiddenOrDisabled)
{
    // One check for three states. ADD_FAILURE marks the test as failed when TakeFocus returns
    // normally instead of throwing.
    auto expectFocusError = [this] {
        try {
            view.TakeFocus();
            ADD_FAILURE() << "no error";
        } catch (const EInvalidOperation& e) {
            EXPECT_EQ(e.Message(), "Cannot focus a disabled or invisible window");
            EXPECT_STREQ(e.ClassName(), "EInvalidOperation");
        }
    };
    expectFocusError(); // never shown
    Show();
    view.setEnabled(false);
    expectFocusError();
    // Enabled again before hiding, so that the last check can fail the focus for one reason only:
    // the view is hidden.
    view.setEnabled(true);
    view.hide();
    expectFocusError();
}

// Received text brings the newest line into sight, also after the user
// scrolled back.
TEST_F(ViewTest, FollowsNewestText)
{
    Show();
    AppendNumberedLines(0, 200);
    EXPECT_TRUE(view.IsAtEnd());
    EXPECT_GT(view.FirstVisibleLine(), 0);
    // Stands for the user scrolling back to the oldest line; the next chunk must undo it.
    view.verticalScrollBar()->setValue(0);
    EXPECT_FALSE(view.IsAtEnd());
    AppendNumberedLines(200, 201);
    EXPECT_TRUE(view.IsAtEnd());
    // And the frame does it on its own, without being asked.
    view.verticalScrollBar()->setValue(3);
    AppendNumberedLines(201, 202);
    QTRY_VERIFY_WITH_TIMEOUT(view.verticalScrollBar()->value() == view.verticalScrollBar()->maximum(), Deadline);
    // The vertical bar counts whole lines, and its value is the top visible line. With 203 lines
    // and a page step of 20, for example, the maximum is 183.
    EXPECT_EQ(view.verticalScrollBar()->maximum(), text.LineCount() - view.verticalScrollBar()->pageStep());
}

TEST_F(ViewTest, ScrollBars)
{
    Show();
    view.AppendReceived("short", false);
    EXPECT_TRUE(view.verticalScrollBar()->isVisible()) << "always shown";
    // Whether the horizontal bar shows is settled by a later layout pass, so it is polled; the
    // vertical bar can be checked straight away.
    QTRY_VERIFY_WITH_TIMEOUT(!view.horizontalScrollBar()->isVisible(), Deadline);
    view.AppendReceived("\r\n" + std::string(200, 'x'), false);
    QTRY_VERIFY_WITH_TIMEOUT(view.horizontalScrollBar()->isVisible(), Deadline);
    EXPECT_GT(view.horizontalScrollBar()->maximum(), 0);
    view.Clear();
    QTRY_VERIFY_WITH_TIMEOUT(!view.horizontalScrollBar()->isVisible(), Deadline);
}

// --- Typing ----------------------------------------------------------------

TEST_F(ViewTest, TypedCharactersReachHookThenView)
{
    Show();
    view.AppendReceived("> ", false);
    view.CaretToEnd();
    // Set after the prompt was received, so the colour at index 2 can come only from typing.
    text.SetFontColor(clRed);
    QTest::keyClicks(&view, "hi");
    EXPECT_EQ(typed, (std::vector<char32_t>{U'h', U'i'}));
    EXPECT_EQ(text.Lines().Line(0).Text, u"> hi");
    EXPECT_EQ(text.Lines().Line(0).AttributesAt(2).Color, clRed) << "typed text takes the current colour";
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{0, 4}));
}

TEST_F(ViewTest, EditingKeys)
{
    Show();
    view.AppendReceived("abc", false);
    // Return between a and bc splits the line and puts the caret at the start of the second half.
    text.SetCaretPosition({0, 1});
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(text.LineCount(), 2);
    EXPECT_EQ(text.Lines().Line(0).Text, u"a");
    EXPECT_EQ(text.Lines().Line(1).Text, u"bc");
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{1, 0}));

    QTest::keyClick(&view, Qt::Key_Tab);
    EXPECT_EQ(text.Lines().Line(1).Text, u"\tbc");
    QTest::keyClick(&view, Qt::Key_Backspace);
    QTest::keyClick(&view, Qt::Key_Backspace); // joins the lines again
    EXPECT_EQ(text.LineCount(), 1);
    EXPECT_EQ(text.Lines().Line(0).Text, u"abc");
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{0, 1}));

    QTest::keyClick(&view, Qt::Key_Escape); // sent, never inserted
    EXPECT_EQ(text.Lines().Line(0).Text, u"abc");
    // The hook sees Return as 13, Tab as 9, Backspace as 8 and Escape as 27, in the order pressed,
    // whether or not the key then inserts anything.
    EXPECT_EQ(typed, (std::vector<char32_t>{13, 9, 8, 8, 27}));
}

TEST_F(ViewTest, BackspaceRemovesWholeSurrogatePairAndSelection)
{
    Show();
    // The four bytes are one character beyond the 16-bit range, stored as two UTF-16 units. One
    // Backspace must take both, since removing one would leave half a pair.
    view.AppendReceived("a\xf0\x9f\x98\x80", false);
    view.CaretToEnd();
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_EQ(text.Lines().Line(0).Text, u"a");
    view.AppendReceived("bcd\r\nef", false);
    // The line is now "abcd". The selection covers "cd", the line break and "e", so one Backspace
    // joins the lines to "abf" and leaves the caret before the f, where Delete then works.
    text.Select({0, 2}, {1, 1});
    QTest::keyClick(&view, Qt::Key_Backspace);
    EXPECT_EQ(text.LineCount(), 1);
    EXPECT_EQ(text.Lines().Line(0).Text, u"abf");
    QTest::keyClick(&view, Qt::Key_Delete); // forward, not a typed character
    EXPECT_EQ(text.Lines().Line(0).Text, u"ab");
    // Two entries for three keys: each Backspace is reported as 8, and Delete is not reported.
    EXPECT_EQ(typed, (std::vector<char32_t>{8, 8}));
}

TEST_F(ViewTest, TypingReplacesSelection)
{
    Show();
    view.AppendReceived("hello world", false);
    text.Select({0, 0}, {0, 5});
    QTest::keyClicks(&view, "J");
    EXPECT_EQ(text.Lines().Line(0).Text, u"J world");
}

TEST_F(ViewTest, CtrlLettersReachHookAndInsertNothing)
{
    Show();
    view.AppendReceived("text", false);
    view.CaretToEnd();
    // Ctrl with a letter gives the letter's place in the alphabet: D is 4, Z is 26 and C is 3.
    QTest::keyClick(&view, Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier); // nothing selected: the interrupt character
    EXPECT_EQ(typed, (std::vector<char32_t>{4, 26, 3}));
    EXPECT_EQ(text.Lines().Line(0).Text, u"text");
}

TEST_F(ViewTest, CtrlASelectsAllAndReachesHook)
{
    Show();
    view.AppendReceived("one\r\ntwo", false);
    // This key does two things: the hook gets 1, and the view selects everything.
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(typed, (std::vector<char32_t>{1}));
    EXPECT_EQ(text.SelectedText(), u"one\ntwo");
}

TEST_F(ViewTest, CtrlCWithSelectionOnlyCopies)
{
    Show();
    view.AppendReceived("copy me\r\nnext", false);
    // Starts at the m of "me" and ends after the "ne" of the next line. With a selection Ctrl+C is
    // a copy, so the hook must not see the 3 that it sends otherwise.
    text.Select({0, 5}, {1, 2});
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(typed.empty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"me\nne");
}

// Tab is text in the view, so Ctrl+Tab and Ctrl+Shift+Tab take the focus on
// to the next and previous controls; neither is typed.
TEST(ViewKeys, CtrlTabLeavesTheView)
{
    // Needs neighbours to hand the focus to, so it builds its own window instead of using the
    // fixture. The window is the parent of all three widgets and deletes them.
    QWidget window;
    auto* before = new QLineEdit(&window);
    auto* view = new TTerminalView(&window);
    auto* after = new QLineEdit(&window);
    QWidget::setTabOrder(before, view);
    QWidget::setTabOrder(view, after);
    std::vector<char32_t> typed;
    view->OnKeyPress = [&](char32_t& key) { typed.push_back(key); };
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    struct Case {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        QWidget* Expected;
    };
    const Case cases[] = {
        {Qt::Key_Tab, Qt::ControlModifier, after},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, before}, // what X11 delivers
        {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, before},
    };
    for (const Case& c : cases) {
        // The previous round moved the focus away, so it is put back before each key.
        view->setFocus();
        ASSERT_TRUE(view->hasFocus());
        QTest::keyClick(view, c.Key, c.Modifiers);
        EXPECT_EQ(QApplication::focusWidget(), c.Expected) << static_cast<int>(c.Key) << " " << c.Modifiers.toInt();
    }
    EXPECT_TRUE(typed.empty());
    // Still no line at all: a Tab inserted by mistake would have created one.
    EXPECT_EQ(view->Terminal().LineCount(), 0);

    view->setFocus();
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_TRUE(view->hasFocus()) << "plain Tab stays: it is typed";
    EXPECT_EQ(typed, std::vector<char32_t>{9});
}

// The font is sized in points, so that it follows the desktop's font scaling
// with Qt's scaling on or off; the zoom keys step it and are never typed.
TEST_F(ViewTest, ZoomKeysStepTheFontSize)
{
    Show();
    EXPECT_EQ(view.font().pointSizeF(), TTerminalView::BasePointSize);
    // Qt gives -1 as the pixel size of a font that was set in points.
    EXPECT_EQ(view.font().pixelSize(), -1);
    const int baseHeight = LineHeight();

    // Zooming in is accepted from three keys: Plus with Shift, the unshifted Equal, and Plus on
    // the keypad. Each is one step.
    QTest::keyClick(&view, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.Zoom(), 1);
    QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(view.Zoom(), 2);
    QTest::keyClick(&view, Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(view.Zoom(), 3);
    EXPECT_GT(view.font().pointSizeF(), TTerminalView::BasePointSize);
    EXPECT_GT(LineHeight(), baseHeight);

    QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(view.Zoom(), 2);
    QTest::keyClick(&view, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(view.Zoom(), 0);
    EXPECT_EQ(view.font().pointSizeF(), TTerminalView::BasePointSize);
    EXPECT_EQ(LineHeight(), baseHeight);

    // More steps than the range has, so the zoom must stop at its limit. The second loop climbs
    // from MinZoom, so 50 steps must also span the whole range up to MaxZoom.
    for (int i = 0; i < 50; ++i)
        QTest::keyClick(&view, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(view.Zoom(), TTerminalView::MinZoom);
    for (int i = 0; i < 50; ++i)
        QTest::keyClick(&view, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(view.Zoom(), TTerminalView::MaxZoom);

    EXPECT_TRUE(typed.empty());
    EXPECT_EQ(text.LineCount(), 0);
}

// After a zoom the newest text is still in sight.
TEST_F(ViewTest, ZoomKeepsFollowingTheEnd)
{
    Show();
    AppendNumberedLines(0, 200);
    ASSERT_TRUE(view.IsAtEnd());
    // A larger font fits fewer lines on the page, which raises the scroll bar's maximum. The view
    // has to move down with it or the last lines would slip out of sight.
    view.SetZoom(8);
    EXPECT_TRUE(view.IsAtEnd());
    EXPECT_EQ(view.FirstVisibleLine(), view.verticalScrollBar()->maximum());
}

TEST_F(ViewTest, HookCanChangeOrSwallowCharacter)
{
    Show();
    // The view uses the value left in key: a is inserted as b, and x, set to 0, inserts nothing.
    view.OnKeyPress = [](char32_t& key) { key = key == U'a' ? U'b' : 0; };
    QTest::keyClicks(&view, "ax");
    EXPECT_EQ(text.Lines().Line(0).Text, u"b");
}

TEST_F(ViewTest, NonAsciiAndSupplementaryCharactersTyped)
{
    Show();
    // One key event can carry several characters, as from an input method. The three UTF-16 units
    // here reach the hook as two code points, so the pair is joined before the call.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf16(u"\u00e9\U0001F600"));
    QApplication::sendEvent(&view, &press);
    EXPECT_EQ(typed, (std::vector<char32_t>{0xE9, 0x1F600}));
    EXPECT_EQ(text.Lines().Line(0).Text, u"\u00e9\U0001F600");
}

TEST_F(ViewTest, NavigationKeys)
{
    Show();
    view.AppendReceived("abcdef\r\nxy", false);
    text.SetCaretPosition({0, 4});
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{1, 2})) << "clamped to the shorter line";
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{1, 0}));
    // Left at the start of a line goes to the end of the line before: column 6, after the f.
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{0, 6}));
    // Shift keeps the caret's old place as the anchor, so two steps left select "ef". Ctrl+End
    // without Shift then moves the caret and drops the selection.
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(text.SelectedText(), u"ef");
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{1, 2}));
    EXPECT_FALSE(text.HasSelection());
    EXPECT_TRUE(typed.empty());
}

// --- Mouse -----------------------------------------------------------------

TEST_F(ViewTest, ClickPlacesCaretAndDragSelects)
{
    Show();
    view.AppendReceived("hello world\r\nsecond line\r\n", false);
    // At counts from the first line, so the view must stand at the top before positions are used.
    view.verticalScrollBar()->setValue(0);
    Mouse(QEvent::MouseButtonPress, At(0, 3), Qt::LeftButton, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, At(0, 3), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{0, 3}));
    EXPECT_FALSE(text.HasSelection());

    Drag(At(0, 6), At(1, 6));
    EXPECT_EQ(text.SelectedText(), u"world\nsecond");

    // Shift+click extends from the same anchor; clicking past a line's end
    // lands at its end.
    Mouse(QEvent::MouseButtonPress, At(1, 40), Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    // The anchor is still the w where the drag began. Cell 40 lies far beyond the 11 characters of
    // "second line", so the selection ends after its last one.
    Mouse(QEvent::MouseButtonRelease, At(1, 40), Qt::LeftButton, Qt::NoButton, Qt::ShiftModifier);
    EXPECT_EQ(text.SelectedText(), u"world\nsecond line");
}

TEST_F(ViewTest, DoubleClickSelectsWord)
{
    Show();
    view.AppendReceived("say hello_there now", false);
    view.verticalScrollBar()->setValue(0);
    // The underscore belongs to the word, so the selection runs from blank to blank.
    Mouse(QEvent::MouseButtonDblClick, At(0, 7), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(text.SelectedText(), u"hello_there");
}

TEST_F(ViewTest, ClickAfterTabAndWideCharacters)
{
    Show();
    view.AppendReceived("\t\xe6\x97\xa5x", false); // tab to cell 8, a wide character on cells 8-9, x on 10
    view.verticalScrollBar()->setValue(0);
    // Cells and characters differ here: cell 10 is the third character, index 2, because the tab
    // takes eight cells and the wide character two.
    Mouse(QEvent::MouseButtonPress, At(0, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(text.CaretPosition(), (TTextPosition{0, 2}));
}

TEST_F(ViewTest, ContextMenuCopiesAndSelectsAll)
{
    Show();
    view.AppendReceived("alpha beta", false);
    text.Select({0, 0}, {0, 5});
    QContextMenuEvent event(QContextMenuEvent::Mouse, At(0, 1), view.viewport()->mapToGlobal(At(0, 1)));
    // The call returns with the menu open, which lets the test trigger the actions itself and
    // close the menu afterwards.
    QApplication::sendEvent(view.viewport(), &event);
    auto* menu = view.findChild<QMenu*>(QStringLiteral("terminalViewMenu"));
    ASSERT_NE(menu, nullptr);
    auto* copy = menu->findChild<QAction*>(QStringLiteral("copyAction"));
    auto* all = menu->findChild<QAction*>(QStringLiteral("selectAllAction"));
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(copy->isEnabled());
    copy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"alpha");
    all->trigger();
    EXPECT_EQ(text.SelectedText(), u"alpha beta");
    menu->close();

    text.SetCaretPosition({0, 0});
    // The same event opens the menu again. The copy action found the first time is checked once
    // more, so the view must keep that action and update its state at each opening.
    QApplication::sendEvent(view.viewport(), &event);
    EXPECT_FALSE(copy->isEnabled()) << "nothing to copy";
    menu->close();
}

// --- Painting --------------------------------------------------------------

bool HasPixel(const QImage& image, QRect area, bool (*match)(QColor))
{
    // bottom() and right() of a QRect are the last row and column inside it, hence the inclusive
    // bounds. The area must lie within the image.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (match(image.pixelColor(x, y)))
                return true;
    return false;
}

TEST_F(ViewTest, PaintsRunColoursOnBlack)
{
    Show();
    view.AppendReceived("\x1b[31mMMMM\x1b[32mMMMM\x1b[0m", false);
    view.verticalScrollBar()->setValue(0);
    const QImage image = view.viewport()->grab().toImage();
    const int h = LineHeight();
    const int cw = static_cast<int>(CellWidth());
    // The text fills only the top line, so the middle of the image shows plain background.
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::black));
    EXPECT_TRUE(HasPixel(image, QRect(0, 0, 4 * cw, h),
                         [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; }));
    EXPECT_FALSE(HasPixel(image, QRect(0, 0, 4 * cw, h), [](QColor c) { return c.green() > 100 && c.red() < 60; }));
    // Rounding the cell width down can put this area's left edge a few pixels inside the red run.
    // That does no harm, as only the presence of green is asked for here.
    EXPECT_TRUE(HasPixel(image, QRect(4 * cw + 1, 0, 4 * cw - 2, h),
                         [](QColor c) { return c.green() > 100 && c.red() < 60; }));
}

TEST_F(ViewTest, PaintsUnderlineAcrossTheRun)
{
    Show();
    view.AppendReceived("\x1b[4m\x1b[36m          ", false); // blanks: only the underline shows
    view.verticalScrollBar()->setValue(0);
    const QImage image = view.viewport()->grab().toImage();
    // Stops two pixels short of the run's end, so that its last edge does not matter.
    const int width = static_cast<int>(10 * CellWidth()) - 2;
    bool found = false;
    for (int y = 0; y < LineHeight() && !found; ++y) {
        int aqua = 0;
        for (int x = 1; x < width; ++x)
            aqua += image.pixelColor(x, y).blue() > 150 && image.pixelColor(x, y).red() < 80;
        // The loop looks at width - 1 pixels, so at most one of them may miss the colour. A line
        // through a single blank, or with gaps between blanks, is not enough.
        found = aqua >= width - 2;
    }
    EXPECT_TRUE(found);
}

// A flood of chunks is painted once per frame, not once per chunk.
TEST_F(ViewTest, PaintingCoalescedPerFrame)
{
    // Only frames are counted: the caret's blink repaints too, and on a slow
    // build the appends below outlast its half period.
    const int flashTime = QApplication::cursorFlashTime();
    // A flash time of 0 stops the blinking. The setting belongs to the whole application, so the
    // old value is put back at the end.
    QApplication::setCursorFlashTime(0);
    Show();
    struct PaintCounter : QObject {
        int Paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            Paints += event->type() == QEvent::Paint;
            // Returning false lets the event go on to the viewport, so counting does not prevent
            // the painting.
            return false;
        }
    } counter;
    QCoreApplication::processEvents();
    view.viewport()->installEventFilter(&counter);

    // The event loop does not run in this loop, so the repaint requests have to merge into one.
    for (int i = 0; i < 200; ++i)
        AppendNumberedLines(i * 10, i * 10 + 10);
    QTRY_VERIFY_WITH_TIMEOUT(counter.Paints > 0, Deadline);
    // One frame for the 200 chunks; on a slow build a frame the showing of
    // the window left pending may still come on top of it.
    EXPECT_LE(counter.Paints, 2) << "chunks appended without the event loop running";

    counter.Paints = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 300; ++i) {
        AppendNumberedLines(i, i + 1);
        QCoreApplication::processEvents(); // as between hand-offs from the receive thread
    }
    const qint64 elapsed = clock.elapsed();
    // Allows one paint per 16 ms and two more for the edges: 160 ms permit 12 paints for the 300
    // chunks.
    EXPECT_LE(counter.Paints, elapsed / 16 + 2) << "in " << elapsed << " ms";
    view.viewport()->removeEventFilter(&counter);
    QApplication::setCursorFlashTime(flashTime);
}

} // namespace

// Text arriving in an idle pane paints again only the lines it changed; what
// was painted already moves up. The pane must then show exactly what a whole
// paint shows: with the store not yet full (the scroll bar moves) and full
// (old lines drop, the scroll bar stays), with the caret at the end as the
// window leaves it after each chunk, and after a selection that a chunk clears.
TEST(ViewPaint, IdlePanePaintsOnlyChangedLinesAndShowsWhatAWholePaintShows)
{
    struct TCase {
        const char* name;
        int maxLines;
        bool selectFirst;
    };
    // The fill leaves 101 lines and five more follow: far below 100000, so nothing drops, but
    // beyond 60, so each further line pushes an old one out.
    const TCase cases[] = {
        {"store filling", 100000, false},
        {"store full", 60, false},
        {"store full, a selection cleared", 60, true},
    };
    const int flashTime = QApplication::cursorFlashTime();
    QApplication::setCursorFlashTime(0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TTerminalView view(nullptr, c.maxLines);
        view.resize(480, 320);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        view.TakeFocus();
        struct TPaints : QObject {
            QRegion Painted;
            int Count = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint) {
                    // Regions add up over all paints of a round, so a change painted in two passes
                    // is still measured as a whole.
                    Painted += static_cast<QPaintEvent*>(event)->region();
                    ++Count;
                }
                return false;
            }
        } paints;
        view.viewport()->installEventFilter(&paints);
        std::string fill;
        // The colour codes run from 31 to 37 and start over, so neighbouring lines differ in
        // colour as well as number, and a strip moved to the wrong place shows up.
        for (int i = 0; i < 100; ++i)
            fill += "\x1b[3" + std::to_string(1 + i % 7) + "mline " + std::to_string(i) + "\r\n";
        view.AppendReceived(fill, false);
        view.CaretToEnd();
        QTRY_VERIFY_WITH_TIMEOUT(paints.Count > 0, Deadline);

        const int lineHeight = QFontMetrics(view.font()).height();
        // The window grab also takes in the scroll bars and the frame, so the viewport's rectangle
        // is needed to cut out the part to compare.
        const QRect viewportInWindow(view.viewport()->mapTo(&view, QPoint(0, 0)), view.viewport()->size());
        for (int i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            if (c.selectFirst && i == 2)
                view.Terminal().SelectAll();
            // Starts the round from nothing, so that neither the fill nor the whole paint grabbed
            // in the round before is counted.
            paints.Painted = QRegion();
            paints.Count = 0;
            view.AppendReceived("\x1b[32mYou hear a bell (" + std::to_string(i) + ").\x1b[0m\r\n", false);
            view.CaretToEnd();
            QTRY_VERIFY_WITH_TIMEOUT(paints.Count > 0, Deadline);
            // Lets paints that are still pending finish, so that the region and the window's
            // content are final before they are checked.
            QCoreApplication::processEvents();
            // Clearing the selection changes the look of all selected lines, so in this round a
            // large repaint is right and only the picture is compared.
            if (!(c.selectFirst && i == 2)) {
                // The chunk fills the last line and opens an empty one below it, so two lines
                // change; the limit leaves room for one more.
                EXPECT_LE(paints.Painted.boundingRect().height(), 3 * lineHeight);
            }
            // What the window shows (its backing store) against a whole paint.
            const QImage shown = view.screen()->grabWindow(view.winId()).toImage().copy(viewportInWindow);
            const QImage whole = view.viewport()->grab().toImage();
            ASSERT_EQ(shown.size(), whole.size());
            // Both images are brought to one pixel format first, so that the comparison depends on
            // the colours and not on how each grab stores them.
            EXPECT_TRUE(shown.convertToFormat(QImage::Format_RGB32) == whole.convertToFormat(QImage::Format_RGB32));
        }
        view.viewport()->removeEventFilter(&paints);
    }
    QApplication::setCursorFlashTime(flashTime);
}
