// The window against TinyMUX (Debian's tinymux), a real MUSH server, on Qt's
// offscreen platform: a player logs in and plays through the command box, and
// sees plain text in white after a coloured word.
#include "tests/peers/TinyMux.h"
#include "tests/peers/WindowPeer.h"
#include "tests/support/MissingTool.h"
#include "tests/window/PrivateFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

#include "engine/ServerAddress.h"
#include "window/WindowScripts.h"

#include "terminal/TerminalView.h"
#include "window/Edit.h"
#include "window/SpinEdit.h"
#include "window/mainform.h"

namespace {

using testing_support::kTinyMuxInstall;
using testing_support::TinyMuxGame;
constexpr int kDeadlineMs = 30000;

// The index of the first line holding text, -1 when there is none.
int LineWith(const TTerminalView& pane, const QString& text)
{
    for (int i = 0; i < pane.Terminal().LineCount(); ++i) {
        if (pane.Terminal().Lines().Line(i).Text.contains(text))
            return i;
    }
    return -1;
}

// Shows the window and connects it to the game on the port.
void ConnectToGame(TfrmTelnetDemo& form, int port)
{
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.edtServer->setText(QStringLiteral("127.0.0.1"));
    form.edtPort->SetValue(port);
    QTest::mouseClick(form.btnConnect, Qt::LeftButton);
}

bool Shows(const TTerminalView& pane, const QString& text)
{
    return QTest::qWaitFor([&] { return LineWith(pane, text) >= 0; }, kDeadlineMs);
}

TEST(WindowAgainstTinyMux, LogInPlayAndSeeColourEndAtTheReset)
{
    if (!testing_support::Installed(kTinyMuxInstall))
        VORN_FAIL_OR_SKIP_WITHOUT(kTinyMuxInstall);
    TinyMuxGame game;
    ASSERT_NE(game.Port(), 0) << game.Failure();

    TShownBoxes shown;
    const TPrivateFolders folders;  // made before the form

    TfrmTelnetDemo form;
    shown.Watch(form);
    ConnectToGame(form, game.Port());
    ASSERT_TRUE(shown.IsEmpty()) << shown.Joined();

    const TTerminalView& pane = *form.Memo1;
    auto shows = [&](const QString& text) { return Shows(pane, text); };
    ASSERT_TRUE(shows(QStringLiteral("Welcome to TinyMUX"))) << PaneText(pane).toStdString();

    const struct {
        const char* command;
        const char* reply;
    } session[] = {
        {"connect Wizard potrzebie", "Last connect was from"},
        {"@set me=ANSI", "Set."},
        {"think [ansi(b,blue)] plain after", "blue plain after"},
        {"say a plain line", "You say, \"a plain line\""},
    };
    for (const auto& step : session) {
        SCOPED_TRACE(step.command);
        form.edtSendCommand->setFocus();
        QTest::keyClicks(form.edtSendCommand, QString::fromLatin1(step.command));
        QTest::keyClick(form.edtSendCommand, Qt::Key_Return);
        ASSERT_TRUE(shows(QString::fromLatin1(step.reply))) << PaneText(pane).toStdString() << game.Log();
    }
    EXPECT_EQ(LineWith(pane, QStringLiteral("Huh?")), -1) << PaneText(pane).toStdString();

    // The colour ends at the reset that closes it: the rest of the line and
    // every line after it are white again.
    const int coloured = LineWith(pane, QStringLiteral("blue plain after"));
    const int column = static_cast<int>(pane.Terminal().Lines().Line(coloured).Text.indexOf(QStringLiteral("blue")));
    EXPECT_EQ(pane.Terminal().Lines().Line(coloured).AttributesAt(column).Color, clBlue);
    EXPECT_EQ(pane.Terminal().Lines().Line(coloured).AttributesAt(column + 5).Color, clWhite);
    const int said = LineWith(pane, QStringLiteral("You say"));
    EXPECT_EQ(pane.Terminal().Lines().Line(said).AttributesAt(0).Color, clWhite);

    QTest::mouseClick(form.btnDisconnect, Qt::LeftButton);
    EXPECT_TRUE(shown.IsEmpty()) << shown.Joined();

    // The game's login carries its password in the clear; the commands
    // after it are kept for the next run, the login never.
    const QByteArray stored = folders.AllData();
    EXPECT_TRUE(stored.contains("say a plain line")) << stored.toStdString();
    EXPECT_FALSE(stored.contains("potrzebie")) << stored.toStdString();
}

// The player's script against the real game: an alias typed in the command
// box, and a trigger that answers the game's own text (its login greeting).
TEST(WindowAgainstTinyMux, AnAliasAndATriggerAnswerTheGamesText)
{
    if (!testing_support::Installed(kTinyMuxInstall))
        VORN_FAIL_OR_SKIP_WITHOUT(kTinyMuxInstall);
    TinyMuxGame game;
    ASSERT_NE(game.Port(), 0) << game.Failure();

    TShownBoxes shown;
    const TPrivateFolders folders;  // made before the form
    const QString script = TWindowScripts::ServerPath(IdentityOf(ParseServerAddress("127.0.0.1"), game.Port()));
    QDir().mkpath(QFileInfo(script).path());
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("vorn.alias('^hi$', 'say hello from the alias')\n"
               "vorn.trigger('Last connect was from', function() vorn.send('think the trigger heard the login') end)\n"
               "vorn.trigger('^You say, \"spin\"$', function() pcall(function() while true do end end) end)\n"
               "local f = assert(io.open('mux.txt', 'w')) f:write('kept') f:close()\n"
               "vorn.alias('^notes$', function() return 'think notes: ' .. assert(io.open('mux.txt')):read('a') end)\n");
    file.close();

    TfrmTelnetDemo form;
    shown.Watch(form);
    ConnectToGame(form, game.Port());
    ASSERT_TRUE(shown.IsEmpty()) << shown.Joined();

    const TTerminalView& pane = *form.Memo1;
    auto shows = [&](const QString& text) { return Shows(pane, text); };
    ASSERT_TRUE(shows(QStringLiteral("Welcome to TinyMUX"))) << PaneText(pane).toStdString();
    auto enter = [&](const char* command) {
        form.edtSendCommand->setFocus();
        QTest::keyClicks(form.edtSendCommand, QString::fromLatin1(command));
        QTest::keyClick(form.edtSendCommand, Qt::Key_Return);
    };
    enter("connect Wizard potrzebie");
    EXPECT_TRUE(shows(QStringLiteral("the trigger heard the login"))) << PaneText(pane).toStdString() << game.Log();
    enter("hi");
    EXPECT_TRUE(shows(QStringLiteral("You say, \"hello from the alias\""))) << PaneText(pane).toStdString();
    EXPECT_EQ(LineWith(pane, QStringLiteral("Huh?")), -1) << PaneText(pane).toStdString();

    // A trigger that never ends, even behind pcall, is stopped and told once;
    // what the player types meanwhile still goes out.
    enter("say spin");
    enter("say still here");
    EXPECT_TRUE(shows(QStringLiteral("You say, \"still here\""))) << PaneText(pane).toStdString();
    EXPECT_TRUE(shows(QStringLiteral("stopped: ran longer than 100 ms"))) << PaneText(pane).toStdString();
    // The script's files are where vorn-pipe keeps them.
    enter("notes");
    EXPECT_TRUE(shows(QStringLiteral("notes: kept"))) << PaneText(pane).toStdString();
    EXPECT_TRUE(QFileInfo::exists(folders.Data() + QStringLiteral("/vorn-client/scripts-data/mux.txt")));
    QTest::mouseClick(form.btnDisconnect, Qt::LeftButton);
    EXPECT_TRUE(shown.IsEmpty()) << shown.Joined();
}

}  // namespace
