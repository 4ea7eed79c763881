// The window at start, its layout and keyboard access, Connect and
// Disconnect, and failed connects.

#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <thread>

#include "FormFixture.h"
#include "FormLayout.h"
#include "ServerStream.h"
#include "platform/threads/IdSync.h"

namespace {

using MainForm = FormFixture;

// SetUp has already shown and activated the window, so these are the values a player meets,
// including the focus that showing it gives to the server box.
TEST_F(MainForm, StartsIdleWithItsDefaults)
{
    ExpectIdle();
    EXPECT_EQ(form->edtServer->text(), "localhost");
    // The box's 4001 is separate from the component's own port, which still reads 23 below; the
    // box's number is found there only after a click on Connect.
    EXPECT_EQ(form->edtPort->Value(), 4001);
    EXPECT_EQ(form->edtPort->text(), "4001");
    EXPECT_EQ(form->edtPort->MinValue(), 1);
    EXPECT_EQ(form->edtPort->MaxValue(), 65535);
    EXPECT_TRUE(form->edtSendCommand->text().isEmpty());
    EXPECT_EQ(form->Memo1->Terminal().LineCount(), 0);
    EXPECT_FALSE(form->chkAnsiPassThrough->isChecked());
    EXPECT_EQ(form->chkAnsiPassThrough->text(), "Ignore Ansi escape codes");
    EXPECT_TRUE(HasFocus(form->edtServer));
    EXPECT_TRUE(form->sbrStatus->currentMessage().isEmpty());
    EXPECT_FALSE(form->CommandMasked());

    // The component's stored settings.
    EXPECT_EQ(form->IdTelnetDemo->Port, 23);
    EXPECT_EQ(form->IdTelnetDemo->Terminal, "dumb");
    EXPECT_EQ(form->IdTelnetDemo->ReadTimeout, 0);
    EXPECT_TRUE(form->IdTelnetDemo->OnDataAvailable);
    EXPECT_TRUE(form->IdTelnetDemo->OnConnect);
    EXPECT_TRUE(form->IdTelnetDemo->OnConnected);
    // With no handler assigned here, a disconnect has no event through which to change the status
    // bar, which fits the text ConnectThenDisconnect finds left standing.
    EXPECT_FALSE(form->IdTelnetDemo->OnDisconnect);
}

TEST_F(MainForm, IsAFixedCentredWindowWithItsCaptionAndFont)
{
    const QString caption = form->windowTitle();
    EXPECT_TRUE(caption.endsWith("  -  VORN Client v0.3")) << caption.toStdString();
    // The suffix alone is 21 characters long and would pass the check above, so only a longer
    // caption proves that something stands before it.
    EXPECT_GT(caption.size(), QString("  -  VORN Client v0.3").size()) << "a notice comes first";
    EXPECT_EQ(QApplication::applicationName(), "VORN Client");

    EXPECT_EQ(form->size(), QSize(683, 542));
    // Equal minimum and maximum sizes are what keep the window from being resized; the size alone
    // would not show that.
    EXPECT_EQ(form->minimumSize(), QSize(683, 542));
    EXPECT_EQ(form->maximumSize(), QSize(683, 542));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);

    const QRect desktop = form->screen()->availableGeometry();
    EXPECT_GE(form->x(), 0);
    EXPECT_GE(form->y(), 0);
    // A screen smaller than the window cannot hold it centred, so there only the non-negative
    // position is checked.
    if (desktop.width() >= form->width() && desktop.height() >= form->height()) {
        // The distance is the sum of both offsets: 25 pixels across and 15 down make 40 and pass,
        // one more fails. The slack leaves room for the frame, which geometry() does not count.
        EXPECT_LE((form->geometry().center() - desktop.center()).manhattanLength(), 40);
    }

    const QFont font = form->font();
    ASSERT_FALSE(font.families().isEmpty());
    // font() gives the family asked for, not the face the system found for it, so this holds on a
    // machine without that face too.
    EXPECT_EQ(font.families().front(), "MS Sans Serif");
    EXPECT_EQ(font.pixelSize(), 11);
}

TEST_F(MainForm, PlacesEveryControlWhereItWasLaidOut)
{
    for (const formlayout::TPlace& place : formlayout::kPlaces) {
        SCOPED_TRACE(place.name);
        const auto* control = form->findChild<QWidget*>(place.name);
        ASSERT_NE(control, nullptr);
        // A control's geometry is relative to its parent, so the table's numbers mean client
        // pixels only while the form itself is the parent.
        EXPECT_EQ(control->parentWidget(), form.get());
        const QRect actual = control->geometry();
        // These may widen to the right only. lblPort, laid out 19 wide at 248, could reach 24
        // before it met edtPort at 272; overlap itself is not checked here.
        if (place.sizedToCaption) {
            EXPECT_EQ(actual.topLeft(), place.rect.topLeft());
            EXPECT_EQ(actual.height(), place.rect.height());
            EXPECT_GE(actual.width(), place.rect.width());
            EXPECT_GE(actual.width(), control->sizeHint().width()) << "caption cut";
        } else {
            EXPECT_EQ(actual, place.rect);
        }
    }
    EXPECT_FALSE(form->sbrStatus->isSizeGripEnabled());
}

TEST_F(MainForm, TabOrderAndAccelerators)
{
    // The focus chain holds the controls that take focus in the laid-out
    // order, and nothing else of the window's own controls.
    EXPECT_EQ(formlayout::FocusChain(*form), formlayout::TabOrder(*form));
    for (QWidget* label : {static_cast<QWidget*>(form->lblServer), static_cast<QWidget*>(form->lblPort),
                           static_cast<QWidget*>(form->Label1), static_cast<QWidget*>(form->sbrStatus)})
        EXPECT_EQ(label->focusPolicy(), Qt::NoFocus) << label->objectName().toStdString();

    // Tab walks it, passing over the disabled Disconnect; in the pane Tab is text.
    const QList<QWidget*> walk = {form->edtPort, form->btnConnect, form->Memo1, form->Memo1};
    // The walk starts from edtServer, which has the focus at start. Memo1 stands twice in the list
    // because the second Tab is typed into the pane and must leave the focus there. Keys go to the
    // focus widget, since the focus may be in a part of a control.
    for (QWidget* expected : walk) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(HasFocus(expected)) << expected->objectName().toStdString();
    }
    // Tab cannot leave the pane, so the second stretch has to start by setting the focus directly.
    form->edtSendCommand->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(HasFocus(form->chkAnsiPassThrough));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(HasFocus(form->edtServer));

    // Alt+P and Alt+S go to the boxes their labels name.
    QTest::keyClick(form.get(), Qt::Key_P, Qt::AltModifier);
    EXPECT_TRUE(HasFocus(form->edtPort));
    QTest::keyClick(form.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(HasFocus(form->edtServer));

    // Alt+D does nothing while Disconnect is disabled; Alt+C connects, Alt+D
    // then disconnects.
    TScriptedServer server;
    form->edtPort->SetValue(server.Port());
    QTest::keyClick(form.get(), Qt::Key_D, Qt::AltModifier);
    ExpectIdle();
    QTest::keyClick(form.get(), Qt::Key_C, Qt::AltModifier);
    // A button answers its shortcut with an animated click, which is completed from a timer; the
    // connect therefore comes only once the event loop runs, and this wait runs it.
    ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return !form->btnConnect->isEnabled(); }));
    ExpectConnectButtonsSwitched();
    QTest::keyClick(form.get(), Qt::Key_D, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([&] { return server.ClientClosed(); }));
    ExpectIdle();
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(MainForm, ConnectThenDisconnect)
{
    TScriptedServer server;
    // The spy records only what is signalled after it is made, so it has to exist before the
    // connect.
    QSignalSpy status(form->sbrStatus, &QStatusBar::messageChanged);
    ConnectTo(server);
    ExpectConnectButtonsSwitched();
    // Connected fires inside the TCP connect, Connect after it: the bar ends on "Connect".
    ASSERT_EQ(status.count(), 2);
    EXPECT_EQ(status.at(0).at(0).toString(), "Connected");
    EXPECT_EQ(status.at(1).at(0).toString(), "Connect");
    EXPECT_EQ(form->IdTelnetDemo->Host, "localhost");
    EXPECT_EQ(form->IdTelnetDemo->Port, server.Port());

    // The line end opens a new, empty line, so the pane holds "Welcome" and "", which PaneText
    // joins to "Welcome\n".
    ServerSays(server, "Welcome\r\n", "Welcome\n");
    EXPECT_EQ(form->Memo1->Terminal().Lines().Line(0).Text, "Welcome");

    form->btnDisconnect->click();
    ExpectIdle();
    // Disconnect empties the pane completely: no lines at all, not one empty line.
    EXPECT_EQ(form->Memo1->Terminal().LineCount(), 0);
    EXPECT_TRUE(WaitFor([&] { return server.ClientClosed(); }));
    EXPECT_EQ(form->sbrStatus->currentMessage(), "Connect") << "Disconnect leaves the status text";
    EXPECT_EQ(status.count(), 2);
    EXPECT_TRUE(shown.isEmpty());

    // And a second session works like the first.
    ConnectTo(server);
    // The whole pane is compared, so any line left from the first session would fail this. Without
    // a line end there is just the one line.
    ServerSays(server, "Again", "Again");
    form->btnDisconnect->click();
    EXPECT_TRUE(shown.isEmpty());
}

struct FailedConnect {
    const char* name;
    std::string host;
    bool refusedPort;  // else any port: the name does not resolve
    QString message;

    // GoogleTest finds this through the argument's type and prints the case's name instead of the
    // object's raw bytes.
    friend void PrintTo(const FailedConnect& c, std::ostream* os) { *os << c.name; }
};

class MainFormFailedConnect : public FormFixture, public ::testing::WithParamInterface<FailedConnect> {};

TEST_P(MainFormFailedConnect, IsShownOnceAndLeavesConnectFailedUntilDisconnect)
{
    const FailedConnect& failure = GetParam();
    // A session first, so that the status bar has a text the failure must keep.
    {
        // The block ends this server before the failing connect, and leaves "Connect" in the
        // status bar for the checks below.
        TScriptedServer server;
        ConnectTo(server);
        form->btnDisconnect->click();
    }
    ASSERT_EQ(form->sbrStatus->currentMessage(), "Connect");

    TRefusingPort refusing;
    form->edtServer->setText(QString::fromStdString(failure.host));
    form->edtPort->SetValue(failure.refusedPort ? refusing.Port() : 4001);
    form->btnConnect->click();

    // No wait is needed: the connect runs inside click(), and its failure has been shown by the
    // time that returns.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.front(), failure.message);
    // A failed connect leaves the buttons as a successful one does, so Disconnect is the way back
    // to idle.
    ExpectConnectButtonsSwitched();
    EXPECT_EQ(form->sbrStatus->currentMessage(), "Connect");
    EXPECT_FALSE(form->IdTelnetDemo->Connected());

    // Keys typed now are only inserted.
    QTest::keyClick(form->Memo1, Qt::Key_X);
    EXPECT_EQ(LastLine(), "x");

    form->btnDisconnect->click();
    ExpectIdle();
    EXPECT_EQ(form->Memo1->Terminal().LineCount(), 0);
    EXPECT_EQ(shown.size(), 1) << "Disconnect after a failed connect shows nothing";
}

// The generator's names become part of the test names, so each must be unique and made of letters,
// digits or underscores. The .invalid domain is reserved and never resolves.
INSTANTIATE_TEST_SUITE_P(
    Failures, MainFormFailedConnect,
    ::testing::Values(FailedConnect{"Refused", "localhost", true, "Socket Error # 10061\r\nConnection refused."},
                      FailedConnect{"UnknownHost", "no-such-host.invalid", false,
                                    "Socket Error # 11001\r\nHost not found."}),
    [](const ::testing::TestParamInfo<FailedConnect>& info) { return std::string(info.param.name); });

// An emptied box counts as its minimum, 1, not as the 4001 it held before. Whether anything
// answers on that port depends on the machine, so what was shown is not checked.
TEST_F(MainForm, PortBoxWithoutANumberConnectsToPortOne)
{
    form->edtPort->SetText("");
    form->edtServer->setText("127.0.0.1");
    form->btnConnect->click();
    EXPECT_EQ(form->IdTelnetDemo->Port, 1);
    form->btnDisconnect->click();
}

TEST_F(MainForm, ExceptionFromAHandlerIsShownAndTheWindowGoesOn)
{
    TScriptedServer server;
    // This replaces the window's own handler, the one that would have written "Connect"; that is
    // why the status bar stays on "Connected" below.
    form->IdTelnetDemo->OnConnect = [](TIdTCPConnection&) { throw Exception("the handler failed"); };
    form->edtPort->SetValue(server.Port());
    form->btnConnect->click();
    // The display ends the message with a full stop that the thrown text does not have.
    ASSERT_EQ(shown, QStringList{"the handler failed."});
    // As the handler left it: buttons switched, status from inside the connect.
    ExpectConnectButtonsSwitched();
    EXPECT_EQ(form->sbrStatus->currentMessage(), "Connected");
    EXPECT_TRUE(form->isVisible());

    form->btnDisconnect->click();
    ExpectIdle();
    EXPECT_EQ(shown.size(), 1);
}

// The real box, once: modal, captioned with the application's name, a stop
// icon and one OK button; hand-offs from a receive thread are served while it
// is open.
TEST_F(MainForm, ShowsARealMessageBoxThatServesHandOffsWhileOpen)
{
    // Without a recorder the display opens its real box, and the click on Connect below blocks in
    // that box's own event loop.
    form->Errors().OnShow = nullptr;
    TRefusingPort refusing;

    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    std::atomic<bool> served{false};
    bool servedWhileOpen = false;
    std::thread worker;

    // While click() is blocked only events still run, so a timer has to do the looking, and the
    // closing, from inside the box's loop.
    QTimer inspector;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&inspector, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (clock.elapsed() > kDeadlineMs)
                inspector.stop();
            return;
        }
        // An unstarted thread is not joinable, so this doubles as the mark of the first tick that
        // sees the box.
        if (!worker.joinable()) {
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            modal = box->isModal();
            // The tick returns right after starting the worker. Waiting here would hold up the
            // main thread, which is the one that has to run the hand-off.
            worker = std::thread([&] { RunOnMainThread([&] { served = true; }); });
            return;
        }
        // The box is closed after the deadline too, so a hand-off that is never served fails the
        // test instead of hanging it.
        if (served || clock.elapsed() > kDeadlineMs) {
            servedWhileOpen = served;
            box->button(QMessageBox::Ok)->click();
        }
    });
    inspector.start(10);

    form->edtPort->SetValue(refusing.Port());
    form->btnConnect->click();  // returns once the box is closed
    inspector.stop();
    if (worker.joinable()) {
        // A hand-off still pending needs this thread's event loop; joining straight away would
        // leave each thread waiting for the other.
        WaitFor([&] { return served.load(); });
        worker.join();
    }

    EXPECT_EQ(caption, "VORN Client");
    // The recorder receives this message with "\r\n" between its lines, while the box holds a
    // plain "\n".
    EXPECT_EQ(text, "Socket Error # 10061\nConnection refused.");
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(modal);
    EXPECT_TRUE(servedWhileOpen);
    ExpectConnectButtonsSwitched();
}

// Disconnect while a box is open (any handler's error opens one) and the
// server is still streaming, so hand-offs are in flight: Disconnect's wait
// serves them inside the box's loop, no text arrives after it, the box closes
// as usual and the next session works.
TEST_F(MainForm, DisconnectWhileAMessageBoxIsOpenAndTextKeepsArriving)
{
    TScriptedServer server;
    ConnectTo(server);
    std::atomic<bool> stopStream{false};
    // Numbered lines, so that new text shows even once the pane is full.
    TServerStream stream(server, [&](std::size_t i, std::string& block) {
        block.clear();
        // Wave and line number make each line unique: the first block runs from 0.0 to 0.63, the
        // next starts at 1.0.
        for (int k = 0; k < 64; ++k)
            block += "\x1b[32mThe tide rolls in, wave " + std::to_string(i) + "." + std::to_string(k) + "\x1b[0m\r\n";
        return !stopStream;
    });
    ASSERT_TRUE(WaitFor([&] { return form->Memo1->Terminal().LineCount() > 0; }));

    form->Errors().OnShow = nullptr;
    // Null means that nothing is recorded yet; the "" used for an empty pane is empty but not
    // null.
    QString lineWhenOpened;
    bool textWhileOpen = false;
    bool disconnectedWhileOpen = false;
    QTimer inspector;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&inspector, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || clock.elapsed() > kDeadlineMs) {
            if (box)
                box->button(QMessageBox::Ok)->click();
            return;
        }
        const TTerminalText& text = form->Memo1->Terminal();
        const QString newest = text.LineCount() > 0 ? text.Lines().Line(text.LineCount() - 1).Text : "";
        // Each tick takes one step: note the newest line, see it change, disconnect, close the
        // box. Text is thus known to arrive while the box is open before Disconnect is tried.
        if (lineWhenOpened.isNull()) {
            lineWhenOpened = newest;
        } else if (!textWhileOpen) {
            textWhileOpen = newest != lineWhenOpened;
        } else if (!disconnectedWhileOpen) {
            // The modal box keeps the player's input from the window, but click() called from code
            // still reaches the button.
            form->btnDisconnect->click();
            // Read straight after the click, so the receive thread must be gone when Disconnect
            // returns, not some time later.
            disconnectedWhileOpen = form->IdTelnetDemo->ReadThread() == nullptr && !form->IdTelnetDemo->Connected();
        } else {
            box->button(QMessageBox::Ok)->click();
        }
    });
    inspector.start(10);
    form->Errors().Show("the handler failed");  // returns once the box is closed
    inspector.stop();
    // Puts the recorder back, so that an error in the next session is recorded and ConnectTo's
    // check of it means something.
    Made(*form);

    EXPECT_TRUE(textWhileOpen);
    EXPECT_TRUE(disconnectedWhileOpen);
    ExpectIdle();
    // Gives anything still queued its chance to run, so that late text would show up in the count
    // below.
    QCoreApplication::processEvents();
    EXPECT_EQ(form->Memo1->Terminal().LineCount(), 0) << "text arrived after Disconnect";
    EXPECT_TRUE(WaitFor([&] { return server.ClientClosed(); }));
    // The stream has to be over before the same server is used again, or its lines would mix with
    // the exact text expected next.
    stopStream = true;
    stream.Join();  // ends when the server's send finds the client gone

    ConnectTo(server);
    ServerSays(server, "again\r\n", "again\n");
    form->btnDisconnect->click();
}

}  // namespace
