// The window against GNU inetutils telnetd, run for one connection under
// socat: what a player sees and types, end to end, with a real telnet server
// doing the negotiation.
#include "tests/support/PeerProcess.h"
#include "tests/peers/WindowPeer.h"
#include "tests/support/MissingTool.h"
#include "tests/support/SocatPort.h"
#include "tests/support/TelnetdEcho.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <optional>
#include <string>

#include "terminal/TerminalView.h"
#include "window/Edit.h"
#include "window/SpinEdit.h"
#include "window/mainform.h"

namespace {

using testing_support::EchoProgram;
using testing_support::kSocat;
using testing_support::MissingTool;
using testing_support::TelnetdFor;
constexpr int kDeadlineMs = 30000;

TEST(WindowAgainstTelnetd, ConnectNegotiateShowTheProgramAndSendATypedLine)
{
    if (const char* tool = MissingTool())
        VORN_FAIL_OR_SKIP_WITHOUT(tool);

    EchoProgram program;
    ASSERT_FALSE(program.Path().empty());
    // socat listens on a port of its own choosing and names it (-d -d).
    PeerProcess socat({kSocat, "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1",
                       TelnetdFor(program.Path())});
    ASSERT_TRUE(socat.ExpectError("listening on")) << socat.Err();
    const std::optional<std::string> listening = socat.ExpectError("\n");
    const std::string port = listening ? testing_support::SocatPort(*listening) : std::string();
    ASSERT_FALSE(port.empty()) << socat.Err();

    TShownBoxes shown;

    TfrmTelnetDemo form;
    shown.Watch(form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    form.edtServer->setText(QStringLiteral("127.0.0.1"));
    form.edtPort->SetText(QString::fromStdString(port));
    QTest::mouseClick(form.btnConnect, Qt::LeftButton);
    ASSERT_TRUE(shown.IsEmpty()) << shown.Joined();
    EXPECT_EQ(form.sbrStatus->currentMessage(), QStringLiteral("Connect"));

    // The terminal type reaches the program only once telnetd has asked for
    // it and the window's component has answered.
    const TTerminalView& pane = *form.Memo1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return PaneText(pane).contains("TERM=dumb"); }, kDeadlineMs))
        << PaneText(pane).toStdString();
    // telnetd echoes what is typed, so the window leaves that to it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.CommandMasked(); }, kDeadlineMs));

    QTest::keyClicks(form.edtSendCommand, QStringLiteral("hello window"));
    QTest::keyClick(form.edtSendCommand, Qt::Key_Return);
    EXPECT_TRUE(form.edtSendCommand->text().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return PaneText(pane).contains("got: hello window"); }, kDeadlineMs))
        << PaneText(pane).toStdString();
    EXPECT_TRUE(shown.IsEmpty()) << shown.Joined();

    // Disconnect ends the session; telnetd and its program go with it.
    QTest::mouseClick(form.btnDisconnect, Qt::LeftButton);
    EXPECT_TRUE(form.btnConnect->isEnabled());
    EXPECT_TRUE(PaneText(pane).isEmpty()) << PaneText(pane).toStdString();
    EXPECT_NE(socat.WaitForExit(), -1) << socat.Err();
    EXPECT_TRUE(shown.IsEmpty()) << shown.Joined();
}

}  // namespace
