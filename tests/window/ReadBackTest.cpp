// Reading back while text arrives: the history above the live pane, its
// find bar and the pane's context menu, in the real window.
#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include <functional>
#include <string>

#include "FormFixture.h"
#include "terminal/HistoryView.h"
#include "terminal/ReadBack.h"

namespace {

// The accessors go through form on each call instead of keeping pointers, so they follow whatever
// window the fixture holds at that moment. The history and the live pane are two views whose line
// numbers index the same stored lines, which is why a test can take a line number from one and
// look up its text through the other.
class ReadBack : public FormFixture {
protected:
    TReadBack* readBack() const { return form->ReadBack; }
    THistoryView* history() const { return form->ReadBack->History(); }
    TTerminalView* live() const { return form->Memo1; }

    // Hands the window chunks as the receive thread does, one line each.
    void Arrive(int from, int to, const char* text = "room line")
    {
        for (int i = from; i < to; ++i)
            form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, std::string(text) + " " + std::to_string(i) + "\r\n");
    }

    // Lets the views lay out a frame.
    void Frame()
    {
        // The returned line number is dropped on purpose. The wait after it runs the event loop
        // for 40 ms, so that pending paints and timers are dealt with before a test reads
        // positions.
        live()->FirstVisibleLine();
        QTest::qWait(40);
    }

    // Positive notches turn the wheel up, toward older lines, and negative ones down. Qt counts
    // 120 units for one notch of an ordinary wheel. The event is delivered before the call
    // returns, so its effect can be checked at once.
    void WheelOver(QWidget* widget, int notches)
    {
        const QPointF at(20, 20);
        QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &wheel);
    }

    // The last line of the history in sight, as an index into the store.
    int HistoryLastInSight() const
    {
        // HistoryEnd() is one past the last line, and a view may have room for more lines than are
        // left. With 90 as the first line, 20 visible and an end of 100, the smaller of 110 and
        // 100 less one gives 99.
        const int first = history()->FirstVisibleLine();
        return std::min(first + history()->VisibleLines(), history()->HistoryEnd()) - 1;
    }

    // Where the live pane lies in the form while the history is closed. Tests compare with it
    // exactly, so a change to the form's layout has to be made here too.
    const QRect pane{0, 72, 683, 451};
};

// Runs the same gestures on both sides of the condition: with five lines, wheel and PageUp must
// leave the pane's geometry untouched; with 200, one notch of the wheel is enough to split it.
TEST_F(ReadBack, OpensOnlyWhenLinesLieAboveWhatThePaneShows)
{
    Arrive(0, 5);
    Frame();
    WheelOver(live()->viewport(), 1);
    form->edtSendCommand->setFocus();
    QTest::keyClick(form->edtSendCommand, Qt::Key_PageUp);
    EXPECT_FALSE(readBack()->IsOpen()) << "everything is in sight: no split";
    EXPECT_EQ(live()->geometry(), pane);

    Arrive(5, 200);
    Frame();
    // Taken just before the wheel turns, since the text that arrived above may itself have moved
    // the focus.
    QWidget* focused = QApplication::focusWidget();
    WheelOver(live()->viewport(), 1);
    ASSERT_TRUE(readBack()->IsOpen());
    EXPECT_EQ(QApplication::focusWidget(), focused) << "opening leaves the focus where it was";
    EXPECT_TRUE(history()->isVisible());
    // Inside the pane's rectangle: the history above, the live part below,
    // about a third of the height and never under three lines.
    EXPECT_EQ(readBack()->geometry().top(), pane.top());
    // QRect::bottom() is the last row inside the rectangle, here 72 + 451 - 1 = 522. That is why
    // the next check adds one to the history's bottom to reach the live part's top: the two touch
    // without gap or overlap.
    EXPECT_EQ(live()->geometry().bottom(), pane.bottom());
    EXPECT_EQ(readBack()->geometry().bottom() + 1, live()->geometry().top());
    // A third of 451 is 150 in whole numbers and the tolerance is 45, so a height from 105 to 195
    // passes. The slack leaves room for rounding to whole lines and for the splitter bar.
    EXPECT_NEAR(live()->height(), pane.height() / 3, pane.height() / 10);
    EXPECT_GE(live()->VisibleLines(), 3);
    EXPECT_EQ(form->findChild<QWidget*>("Memo1")->parentWidget(), form.get());

    // The splitter bar moves the border, the live part keeping three lines.
    readBack()->SetHistoryHeight(10000);
    // The 10000 asked for is far more than the pane has, so this checks that the request is cut
    // down to what leaves the live part its three lines.
    EXPECT_GE(live()->VisibleLines(), 3);
    EXPECT_GT(readBack()->HistoryHeight(), pane.height() / 2);
}

TEST_F(ReadBack, OpensFromTheScrollBarThePageKeysAndTheMenu)
{
    // Each entry holds only the gesture. The lambdas run later, inside the loop, once there are
    // lines above the pane to read back to.
    const struct {
        const char* name;
        std::function<void()> open;
    } ways[] = {
        {"scroll bar dragged up",
         [this] { live()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub); }},
        {"PageUp in the command box",
         [this] {
             form->edtSendCommand->setFocus();
             QTest::keyClick(form->edtSendCommand, Qt::Key_PageUp);
         }},
        {"Read back in the context menu",
         [this] { readBack()->ContextMenu()->findChild<QAction*>("readBackAction")->trigger(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // From the second round on, the history is still open from the round before. Clearing the
        // pane must close it, as the assertion after the frame checks, so every gesture starts
        // from the unsplit pane.
        live()->Clear();
        Frame();
        ASSERT_FALSE(readBack()->IsOpen());
        Arrive(0, 100);
        Frame();
        // The gestures can only open something if the 100 lines overflow the pane; were they all
        // in sight, a closed history would be the right answer.
        ASSERT_FALSE(live()->FirstVisibleLine() == 0);
        way.open();
        EXPECT_TRUE(readBack()->IsOpen());
        EXPECT_TRUE(live()->IsAtEnd()) << "the live part stays with the newest text";
    }
}

TEST_F(ReadBack, JoinsWithoutRepeatingALineAndStaysWhereThePlayerReads)
{
    Arrive(0, 300);
    Frame();
    ASSERT_TRUE(readBack()->Open(0));
    Frame();
    EXPECT_EQ(HistoryLastInSight(), live()->FirstVisibleLine() - 1) << "the line just above the live part's first";
    EXPECT_TRUE(history()->IsAtEnd());

    history()->ScrollHistoryBy(-40);
    // Remembered as text and not as a line number: the numbered lines are all different, so equal
    // text after the arrival proves that the same line is still at the top.
    const QString top = live()->Terminal().Lines().Line(history()->FirstVisibleLine()).Text;
    Arrive(300, 400);
    Frame();
    EXPECT_EQ(live()->Terminal().Lines().Line(history()->FirstVisibleLine()).Text, top)
        << "arriving text does not move it";
    // HistoryEnd() is exclusive, so it equals the live part's first line. As new text pushes lines
    // out of the live part, they join the history without moving what is being read.
    EXPECT_EQ(history()->HistoryEnd(), live()->FirstVisibleLine()) << "its end follows the live part";
    EXPECT_TRUE(live()->IsAtEnd());
    EXPECT_EQ(live()->Terminal().CaretPosition(), live()->Terminal().EndPosition()) << "the live caret goes to the end";
    EXPECT_TRUE(readBack()->IsOpen());
}

TEST_F(ReadBack, ASelectionInTheHistorySurvivesArrivingTextAndCopiesAsPlainText)
{
    // The escape sequences colour the word "red" and end the colour again. The selection and the
    // clipboard must hold the words without them.
    Arrive(0, 100, "\x1B[31mred\x1B[0m line");
    Frame();
    ASSERT_TRUE(readBack()->Open(30));
    Frame();
    // The mouse selects: press on one line, drag to the next.
    const int first = history()->FirstVisibleLine();
    const int lh = history()->LineHeight();
    // Half a line height aims at the middle of the first row, one and a half at the middle of the
    // second. Pressing 2 pixels from the left edge puts the anchor at column 0, which the check
    // below relies on.
    QTest::mousePress(history()->viewport(), Qt::LeftButton, {}, QPoint(2, lh / 2));
    QTest::mouseMove(history()->viewport(), QPoint(40, lh + lh / 2));
    QTest::mouseRelease(history()->viewport(), Qt::LeftButton, {}, QPoint(40, lh + lh / 2));
    ASSERT_TRUE(history()->Terminal().HasSelection());
    EXPECT_EQ(history()->Terminal().AnchorPosition(), (TTextPosition{first, 0}));
    const QString selected = history()->Terminal().SelectedText();
    EXPECT_TRUE(selected.startsWith(QStringLiteral("red line ")));
    EXPECT_TRUE(selected.contains(QLatin1Char('\n')));
    EXPECT_FALSE(live()->Terminal().HasSelection()) << "the live pane's selection is its own";

    Arrive(100, 150, "\x1B[31mred\x1B[0m line");
    Frame();
    EXPECT_EQ(history()->Terminal().SelectedText(), selected);

    // Keys: Shift with the arrows selects; Ctrl+C copies plain text.
    history()->setFocus();
    // From column 0, Shift+Down selects one whole line with its line break, hence the newline
    // expected at the end of the clipboard text.
    history()->Terminal().SetCaretPosition({first, 0});
    QTest::keyClick(history(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(history(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), live()->Terminal().Lines().Line(first).Text + QLatin1Char('\n'));

    // Ctrl+F finds from the history; Tab and Shift+Tab leave it.
    QTest::keyClick(history(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(readBack()->IsFindOpen());
    EXPECT_TRUE(HasFocus(readBack()->FindBox()));
    history()->setFocus();
    QTest::keyClick(history(), Qt::Key_Tab);
    EXPECT_TRUE(HasFocus(readBack()->FindBox()));
    history()->setFocus();
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, so that is what has to be sent.
    QTest::keyClick(history(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(HasFocus(live()));
    history()->setFocus();

    // Read-only: a typed character changes nothing.
    const QString before = live()->Terminal().Lines().Line(first).Text;
    // Text and line count are both compared: the text shows a changed character, the count a line
    // joined, removed or added elsewhere in the store.
    const int lines = live()->Terminal().LineCount();
    QTest::keyClicks(history(), "xy");
    QTest::keyClick(history(), Qt::Key_Delete);
    QTest::keyClick(history(), Qt::Key_Backspace);
    EXPECT_EQ(live()->Terminal().Lines().Line(first).Text, before);
    EXPECT_EQ(live()->Terminal().LineCount(), lines);
}

TEST_F(ReadBack, ClosesEveryWayAndGivesTheFocusBack)
{
    // The flag says which rounds put the focus into the history first. Those must hand it back to
    // the command box; in the others it is not checked, as some ways of closing move the focus
    // themselves.
    const struct {
        const char* name;
        std::function<void()> close;
        bool focusInside; // the focus in the history before closing
    } ways[] = {
        {"Escape in the history", [this] { QTest::keyClick(history(), Qt::Key_Escape); }, true},
        {"Escape in the find bar",
         [this] {
             // The bar must be open to receive the key. A single Escape there has to close the
             // history as well, not just the bar.
             readBack()->ShowFind();
             QTest::keyClick(readBack()->FindBox(), Qt::Key_Escape);
         },
         true},
        {"the close button", [this] { readBack()->CloseButton()->click(); }, false},
        {"PageDown to the end",
         [this] {
             // The loop stops as soon as the history closes. The limit of 20 turns a history that
             // never closes into a failed check instead of a test that hangs.
             for (int i = 0; i < 20 && readBack()->IsOpen(); ++i)
                 QTest::keyClick(form->edtSendCommand, Qt::Key_PageDown);
         },
         false},
        {"the wheel down to the end",
         [this] {
             for (int i = 0; i < 40 && readBack()->IsOpen(); ++i)
                 WheelOver(history()->viewport(), -1);
         },
         false},
        {"the history's scroll bar to the end",
         [this] {
             history()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
             QTest::qWait(10);
         },
         false},
        {"Disconnect", [this] { form->btnDisconnectClick(); }, false},
        {"the player deleting the pane's text",
         [this] {
             // Select all and Backspace empty the pane, after which no line is left above the live
             // part to read back to.
             live()->setFocus();
             QTest::keyClick(live(), Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(live(), Qt::Key_Backspace);
         },
         false},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        live()->Clear();
        Frame();
        Arrive(0, 100);
        Frame();
        // Has to come before Open(): this is the place the focus must return to when the history
        // had it at closing.
        form->edtSendCommand->setFocus();
        ASSERT_TRUE(readBack()->Open(10));
        if (way.focusInside)
            history()->setFocus();
        way.close();
        EXPECT_TRUE(WaitFor([&] { return !readBack()->IsOpen(); }));
        EXPECT_FALSE(history()->isVisible());
        EXPECT_EQ(live()->geometry(), pane);
        if (way.focusInside) {
            EXPECT_TRUE(HasFocus(form->edtSendCommand)) << "back where it was before the history took it";
        }
    }
}

TEST_F(ReadBack, TheFocusStaysInTheHistoryAndTheFindBarWhileTextArrives)
{
    Arrive(0, 100);
    Frame();
    ASSERT_TRUE(readBack()->Open(10));
    // The casts give both pointers one type, which the braced list needs. The history is tried
    // first, while the find bar has not been opened yet.
    for (QWidget* where : {static_cast<QWidget*>(history()), static_cast<QWidget*>(readBack()->FindBox())}) {
        SCOPED_TRACE(where->objectName().toStdString());
        // A hidden widget cannot take the focus, so the bar is shown before setFocus() is called.
        if (where == readBack()->FindBox())
            readBack()->ShowFind();
        where->setFocus();
        Arrive(100, 103);
        EXPECT_TRUE(HasFocus(where));
        EXPECT_EQ(live()->Terminal().CaretPosition(), live()->Terminal().EndPosition());
    }
    // Anywhere else the pane takes the focus, as before.
    form->edtServer->setFocus();
    Arrive(103, 104);
    EXPECT_TRUE(HasFocus(live()));
    EXPECT_TRUE(readBack()->IsOpen()) << "arriving text does not close it";
}

TEST_F(ReadBack, FindsFromTheNewestLineBackAndSaysSoAtTheEnds)
{
    // Every line gets its own index: 0 to 49 for the first batch, 50 for "An orc arrives.", 51 to
    // 100 for the second batch and 101 for "The ORC leaves.". Searching back must therefore meet
    // ORC first, then orc.
    Arrive(0, 50);
    form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, "An orc arrives.\r\n");
    Arrive(50, 100);
    form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, "The ORC leaves.\r\n");
    Arrive(100, 103);
    Frame();
    form->edtSendCommand->setFocus();
    QTest::keyClick(form->edtSendCommand, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(readBack()->IsFindOpen());
    EXPECT_TRUE(HasFocus(readBack()->FindBox()));
    QTest::keyClicks(readBack()->FindBox(), "orc");
    // The word is typed in small letters, which matches either case, so the newer "ORC" counts as
    // a match.
    QTest::keyClick(readBack()->FindBox(), Qt::Key_Return);
    // The newest match, though the live part shows it: the history opens at it.
    ASSERT_TRUE(readBack()->IsOpen());
    EXPECT_EQ(history()->Terminal().SelectedText(), QStringLiteral("ORC"));
    const int newest = history()->Terminal().CaretPosition().Line;
    EXPECT_EQ(live()->Terminal().Lines().Line(newest).Text, QStringLiteral("The ORC leaves."));
    EXPECT_GE(newest, history()->FirstVisibleLine());
    EXPECT_LE(newest, HistoryLastInSight());

    QTest::keyClick(readBack()->FindBox(), Qt::Key_F3);
    EXPECT_EQ(history()->Terminal().SelectedText(), QStringLiteral("orc"));
    // The match at hand is the oldest one, so this search finds nothing. The status says so and
    // the selection stays, from which the Shift+Return below then goes forward again.
    QTest::keyClick(readBack()->FindBox(), Qt::Key_Return);
    EXPECT_EQ(readBack()->FindStatus()->text(), QStringLiteral("No older match"));
    EXPECT_EQ(history()->Terminal().SelectedText(), QStringLiteral("orc")) << "no wrapping round";
    QTest::keyClick(readBack()->FindBox(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(history()->Terminal().SelectedText(), QStringLiteral("ORC"));
    QTest::keyClick(readBack()->FindBox(), Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(readBack()->FindStatus()->text(), QStringLiteral("No newer match"));

    readBack()->FindBox()->setText(QStringLiteral("Orc")); // a capital: this case only
    QTest::keyClick(readBack()->FindBox(), Qt::Key_Return);
    EXPECT_EQ(readBack()->FindStatus()->text(), QStringLiteral("Not found")) << "no Orc anywhere";
    readBack()->FindBox()->setText(QStringLiteral("dragon"));
    QTest::keyClick(readBack()->FindBox(), Qt::Key_Return);
    EXPECT_EQ(readBack()->FindStatus()->text(), QStringLiteral("Not found"));
}

// While a dialog of the window is open, arriving text is shown and leaves
// the window's focus where it was, so that nothing typed after the dialog
// closes goes where the player did not put it.
TEST_F(ReadBack, ADialogOfTheWindowKeepsTheFocusWhereItWasWhileTextArrives)
{
    form->edtSendCommand->setFocus();
    // Shown with show() and not exec(), so the test keeps running while the dialog is open. The
    // box is a local object with the form as its parent; it is destroyed at the end of the test,
    // before the form could delete it.
    QMessageBox box(QMessageBox::Information, QStringLiteral("VORN Client"), QStringLiteral("A question"),
                    QMessageBox::Ok, form.get());
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() == &box; }));
    Arrive(0, 3);
    // Three lines that each end in a line break leave an empty fourth one, where the next text
    // will go.
    EXPECT_EQ(live()->Terminal().LineCount(), 4) << "nothing received is lost";
    // Asks the form for its own focus widget, which it remembers while the dialog is the active
    // window. QApplication::focusWidget() would not tell where typing goes once the dialog has
    // closed.
    EXPECT_EQ(form->focusWidget(), form->edtSendCommand);
    box.close();
}

TEST_F(ReadBack, TheContextMenuHoldsThePanesCommands)
{
    Arrive(0, 100);
    Frame();
    // The pane and the history share this one menu, so the same pointer serves for every way of
    // opening it below.
    QMenu* menu = readBack()->ContextMenu();
    live()->setFocus();
    QTest::keyClick(live(), Qt::Key_Menu);
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    EXPECT_FALSE(menu->findChild<QAction*>("copyAction")->isVisible()) << "Copy only with a selection";
    EXPECT_TRUE(menu->findChild<QAction*>("readBackAction")->isEnabled());
    // Text arriving while the menu is open is shown and leaves the menu be.
    const int lines = live()->Terminal().LineCount();
    Arrive(100, 101);
    EXPECT_EQ(live()->Terminal().LineCount(), lines + 1);
    EXPECT_TRUE(menu->isVisible());
    menu->close();

    // Shift+F10 opens it too, in the history as in the pane.
    ASSERT_TRUE(readBack()->Open(5));
    history()->setFocus();
    QTest::keyClick(history(), Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    menu->close();
    readBack()->Close();

    live()->Terminal().Select({3, 0}, {3, 4});
    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(5, 5), live()->viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(live()->viewport(), &right);
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    EXPECT_TRUE(menu->findChild<QAction*>("copyAction")->isVisible());
    menu->findChild<QAction*>("copyAction")->trigger();
    menu->close();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("room"));
    menu->findChild<QAction*>("findAction")->trigger();
    EXPECT_TRUE(readBack()->IsFindOpen());
}

TEST_F(ReadBack, KeysInThePaneKeepTheirMeaningAndCtrlFThereIsSent)
{
    TScriptedServer server;
    ConnectTo(server);
    // No line break follows, so the text stays the last line. Seeing it there shows that the
    // connection carries data before any key is pressed.
    server.Send("prompt");
    ASSERT_TRUE(WaitFor([&] { return LastLine() == QStringLiteral("prompt"); }));
    live()->setFocus();
    QTest::keyClick(live(), Qt::Key_F, Qt::ControlModifier);
    QTest::keyClick(live(), Qt::Key_PageUp);
    // Ctrl with a letter is sent as the letter's place in the alphabet; F is the sixth, hence the
    // byte 0x06.
    ASSERT_TRUE(server.WaitForReceived("\x06", std::chrono::milliseconds(kDeadlineMs)));
    EXPECT_FALSE(readBack()->IsFindOpen());
    EXPECT_FALSE(readBack()->IsOpen());
    // F3 types nothing there: it finds, and sends nothing.
    const std::size_t sent = sendrecorder::Count();
    QTest::keyClick(live(), Qt::Key_F3);
    EXPECT_TRUE(readBack()->IsFindOpen());
    EXPECT_EQ(sendrecorder::Count(), sent);
    QTest::keyClick(readBack()->FindBox(), Qt::Key_Escape);

    // Typing in the history sends nothing.
    Arrive(0, 100);
    Frame();
    ASSERT_TRUE(readBack()->Open(5));
    history()->setFocus();
    const std::size_t writes = sendrecorder::Count();
    QTest::keyClicks(history(), "look");
    QTest::keyClick(history(), Qt::Key_Return);
    EXPECT_EQ(sendrecorder::Count(), writes);
    // Sending a command does not close it.
    form->edtSendCommand->setFocus();
    // The counterpart to the typing above: the history is still open, but with the focus in the
    // command box the keys make a command that reaches the server.
    QTest::keyClicks(form->edtSendCommand, "say hi");
    QTest::keyClick(form->edtSendCommand, Qt::Key_Return);
    ASSERT_TRUE(server.WaitForReceived("say hi", std::chrono::milliseconds(kDeadlineMs)));
    EXPECT_TRUE(readBack()->IsOpen());
}

} // namespace
