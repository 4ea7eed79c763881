// Session logs: the decoded text written as it arrives, appended to an
// existing file, closed on Disconnect, and a log that cannot be written
// never stopping the text on its way to the pane.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QTimer>

#include <sys/stat.h>

#include "Announcements.h"
#include "FormFixture.h"
#include "terminal/ReadBack.h"
#include "terminal/AccessibleGate.h"
#include "terminal/TerminalView.h"
#include "tests/window/PrivateFolders.h"
#include "window/SessionLog.h"
#include "window/Storage.h"

namespace {

// A file that cannot be opened reads as empty, so only a comparison with some expected text proves
// that the file is there.
QByteArray FileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts each test in a connected session. Notices about storage and the paths suggested for a log
// are caught in lists, so no box or dialog stops the test.
class SessionLogTest : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        // A fatal failure in the base SetUp leaves only that function; without this check the
        // lines below could use a form that was never made.
        if (HasFatalFailure())
            return;
        form->edtServer->setText(QStringLiteral("127.0.0.1"));
        ConnectTo(server);
    }
    void TearDown() override
    {
        // Runs what is still queued while the form and the lists its handlers write to exist.
        QCoreApplication::processEvents();
        FormFixture::TearDown();
    }
    void Made(TfrmTelnetDemo& made) override
    {
        FormFixture::Made(made);
        made.StorageNotices().OnShow = [this](const QString& text) { told.append(text); };
        // Stands in for the file dialog: it notes the suggested path, then answers with chosen, or
        // with the suggestion when chosen is empty.
        made.Session().Log().OnAskPath = [this](const QString& suggested) {
            suggestions.append(suggested);
            return chosen.isEmpty() ? suggested : chosen;
        };
    }

    QAction* Action(const char* name) const
    {
        return form->ReadBack->ContextMenu()->findChild<QAction*>(QLatin1String(name));
    }
    // As the player would: the menu opens (which enables its actions), then
    // the action.
    void Choose(const char* name)
    {
        emit form->ReadBack->ContextMenu()->aboutToShow();
        QAction* action = Action(name);
        ASSERT_NE(action, nullptr);
        // Triggering a disabled action does nothing, so without this check a wrong menu state
        // would only show up later as a puzzling failure.
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    }
    // Waits until the pane's last line is lastLine. Each call needs an ending of its own, hence
    // the numbered prompts: with the same prompt twice the wait would end before the new bytes had
    // arrived.
    void Says(const std::string& bytes, const QString& lastLine)
    {
        server.Send(bytes);
        ASSERT_TRUE(WaitFor([&] { return LastLine() == lastLine; })) << LastLine().toStdString();
    }

    TPrivateFolders folders;  // made before the form
    TScriptedServer server;
    QStringList told;
    QStringList suggestions;
    QString chosen;  // the file the player picks; empty: the suggested one
};

TEST_F(SessionLogTest, TheDecodedTextIsWrittenAsItArrivesAndClosedOnDisconnect)
{
    const Announcements announced(form->Memo1->AccessibleGate());
    // Shown before the log starts, so it must be missing from the file contents compared below.
    Says("before the log\r\n0> ", QStringLiteral("0> "));
    Choose("startLogAction");
    ASSERT_EQ(suggestions.size(), 1);
    const QString path = suggestions.front();
    EXPECT_TRUE(path.startsWith(folders.Data() + QStringLiteral("/vorn-client/logs/127.0.0.1-%1-").arg(server.Port())))
        << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral(".log")));
    ASSERT_TRUE(form->Session().Log().IsOpen());
    EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("Logging to ") + QFileInfo(path).fileName()))
        << form->windowTitle().toStdString();
    EXPECT_FALSE(Action("startLogAction")->isEnabled());

    // Each chunk is on disk once the pane shows it, without its escapes.
    Says("\x1b[1;31mA goblin\x1b[0m arrives.\r\n1> ", QStringLiteral("1> "));
    EXPECT_EQ(FileContents(path), QByteArray("A goblin arrives.\n1> "));
    // Accented and four-byte UTF-8 characters must come through unchanged, while the title
    // sequence, from its escape to the BEL, leaves nothing behind.
    Says("caf\xC3\xA9 \xF0\x9F\x90\x89 \x1b]0;title\x07ok\r\n2> ", QStringLiteral("2> "));
    EXPECT_EQ(FileContents(path), QByteArray("A goblin arrives.\n1> caf\xC3\xA9 \xF0\x9F\x90\x89 ok\n2> "));

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: reading and writing for the
    // owner, nothing for anyone else.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    form->btnDisconnect->click();
    EXPECT_FALSE(form->Session().Log().IsOpen());
    EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("Telnet client for text games  -  ")));
    // The order counts as well: Disconnect closes the log before it announces the end of the
    // session.
    EXPECT_EQ(announced.Texts(), (QStringList{"Log started", "Log stopped", "Disconnected"}));

    // Nothing more goes to it after Disconnect.
    form->edtPort->SetValue(server.Port());
    ConnectTo(server);
    Says("after\r\n3> ", QStringLiteral("3> "));
    EXPECT_EQ(FileContents(path), QByteArray("A goblin arrives.\n1> caf\xC3\xA9 \xF0\x9F\x90\x89 ok\n2> "));
    // Lets a queued notice arrive first; otherwise the list could be empty only because nothing
    // had been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
}

TEST_F(SessionLogTest, AnExistingFileIsAppendedToAndStopLogStops)
{
    chosen = folders.Under(QStringLiteral("mine.log"));
    {
        // The block closes the file, which flushes the old line to disk before the log opens the
        // same path.
        QFile file(chosen);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("yesterday\n");
    }
    Choose("startLogAction");
    Says("today\r\n1> ", QStringLiteral("1> "));
    Choose("stopLogAction");
    EXPECT_FALSE(form->Session().Log().IsOpen());
    Says("not logged\r\n2> ", QStringLiteral("2> "));
    // The old line stays in front, the logged chunk follows directly, and the chunk that came
    // after Stop is absent.
    EXPECT_EQ(FileContents(chosen), QByteArray("yesterday\ntoday\n1> "));
}

TEST_F(SessionLogTest, ALogThatCannotBeWrittenLeavesTheTextFlowing)
{
    // A full disk: the log opens, its first write fails.
    chosen = QStringLiteral("/dev/full");
    Choose("startLogAction");
    ASSERT_TRUE(form->Session().Log().IsOpen());
    Says("first\r\n1> ", QStringLiteral("1> "));
    // The failed write closes the log by the time its own chunk is in the pane, so the next chunk
    // is not tried on it.
    EXPECT_FALSE(form->Session().Log().IsOpen());
    Says("second\r\nthird", QStringLiteral("third"));
    EXPECT_TRUE(form->IdTelnetDemo->Connected());
    EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("Telnet client for text games")));
    // The notice may come later than the text, so it is waited for. Two chunks have arrived by
    // now, yet only one notice is expected.
    ASSERT_TRUE(WaitFor([&] { return !told.isEmpty(); }));
    EXPECT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().contains(QStringLiteral("/dev/full"))) << told.front().toStdString();
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(SessionLogTest, ALogFolderThatCannotBeMadeIsToldAndPlayGoesOn)
{
    // A plain file where the data folder should be.
    QFile blocker(folders.Data());
    // With a file at this path no folder can be made below it, so opening the log fails before
    // anything is written.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Choose("startLogAction");
    EXPECT_FALSE(form->Session().Log().IsOpen());
    Says("still here\r\n1> ", QStringLiteral("1> "));
    EXPECT_TRUE(WaitFor([&] { return told.size() == 1; }));
    EXPECT_TRUE(shown.isEmpty());
    // Starting stays on offer, so the player can try again once the folder can be made.
    EXPECT_TRUE(Action("startLogAction")->isEnabled());
}

// Qt's own file dialog, as the player uses it: what it keeps about the
// folders it showed is the player's alone, like everything else written.
TEST_F(SessionLogTest, WhatTheLogDialogKeepsIsReadableByThePlayerAlone)
{
    // Without the hook the log asks through the real dialog.
    form->Session().Log().OnAskPath = nullptr;
    QString asked;
    // Queued before the menu action, because Choose does not return while the modal dialog is
    // open. The dialog's own event loop runs this, which waits for the dialog, notes the file it
    // proposes and accepts it.
    QTimer::singleShot(0, [&] {
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); }));
        asked = dialog->selectedFiles().value(0);
        QMetaObject::invokeMethod(dialog, &QDialog::accept);
    });
    Choose("startLogAction");
    ASSERT_TRUE(form->Session().Log().IsOpen());
    EXPECT_EQ(form->Session().Log().Path(), asked);
    Says("logged\r\n1> ", QStringLiteral("1> "));
    form->btnDisconnect->click();

    // Checked after Disconnect, so that the finished log is covered along with the dialog's
    // settings.
    EXPECT_EQ(folders.NotPrivate(), QStringList());
    // Kept among the client's own files, not beside every program's.
    EXPECT_FALSE(QFile::exists(folders.Config() + QStringLiteral("/QtProject.conf")));
    EXPECT_TRUE(FileContents(folders.Config() + QStringLiteral("/vorn-client/QtProject.conf")).contains("lastVisited"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
}

TEST_F(SessionLogTest, NoLogToStartWhileNotConnected)
{
    form->btnDisconnect->click();
    // The menu works out its actions as it opens, so the signal has to come before they are looked
    // at.
    emit form->ReadBack->ContextMenu()->aboutToShow();
    EXPECT_FALSE(Action("startLogAction")->isEnabled());
    EXPECT_FALSE(Action("stopLogAction")->isEnabled());
}

}  // namespace
