// Command history across runs: the last 100 per server on disk, walked after
// a connect before this run's commands; a hidden line, a login with its
// password and an over-long line never reach the disk.

#include <gtest/gtest.h>

#include <QFile>

#include "FormFixture.h"
#include "tests/window/StorageFixture.h"
#include "window/CommandHistory.h"
#include "window/Storage.h"
#include "window/StoredHistory.h"

namespace {

// Telnet's IAC WILL ECHO: the server says it will do the echoing, and the form then masks the
// command box. IAC WONT ECHO below undoes it.
const std::string kWillEcho = "\xFF\xFB\x01";
const std::string kWontEcho = "\xFF\xFC\x01";

// Same host and kind each time, so two of these identities differ by port alone. The host matches
// the text Connect() puts in the form, so a test can load from disk what the window saved.
TServerIdentity Loopback(int port)
{
    return TServerIdentity{"127.0.0.1", port, trPlain};
}

// Every byte the client has kept under the private data folder.
TEST(CommandHistoryPasswords, LoginLinesAreKnownByTheirFirstWord)
{
    // A null mask goes with a line that carries no password. The mask is eight asterisks whatever
    // the password's length, so "s3cret" (6) gives nothing away; case, leading and trailing spaces
    // stay as typed.
    const struct {
        const char* line;
        bool carries;
        const char* masked;
    } cases[] = {
        {"connect Bob s3cret", true, "connect Bob ********"},
        {"CONNECT Bob s3cret", true, "CONNECT Bob ********"},
        {"co Bob s3cret", true, "co Bob ********"},
        {"Conn Bob s3cret", true, "Conn Bob ********"},
        {"create Bob s3cret", true, "create Bob ********"},
        {"  connect \"Bob Smith\" pass word", true, "  connect \"Bob Smith\" pass ********"},
        {"connect Bob s3cret  ", true, "connect Bob ********  "},
        {"connect Bob", false, nullptr},   // no password in it
        {"connected Bob x", false, nullptr},
        {"say connect Bob x", false, nullptr},
        {"look", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TCommandHistory::CarriesPassword(QString::fromUtf8(c.line)), c.carries);
        // The exact opposite holds only because every line in the table is far shorter than
        // MaxLength; length is the other ground for refusal, checked after the loop.
        EXPECT_EQ(TStoredHistory::MayBeStored(QString::fromUtf8(c.line)), !c.carries);
        if (c.masked) {
            EXPECT_EQ(TCommandHistory::Masked(QString::fromUtf8(c.line)), QString::fromUtf8(c.masked));
        }
    }
    // The limit is inclusive: MaxLength characters may be stored, one more may not.
    EXPECT_TRUE(TStoredHistory::MayBeStored(QString(TStoredHistory::MaxLength, QLatin1Char('x'))));
    EXPECT_FALSE(TStoredHistory::MayBeStored(QString(TStoredHistory::MaxLength + 1, QLatin1Char('x'))));
}

TEST(CommandHistoryWalk, EarlierCommandsComeBeforeThisRunsAndALoginIsSentAsTyped)
{
    TCommandHistory history;
    history.SetEarlier({QStringLiteral("old one"), QStringLiteral("old two")});
    history.Add(QStringLiteral("connect Bob s3cret"));
    history.Add(QStringLiteral("look"));

    QString shown;
    QStringList walked;
    // Older() fills shown and returns false once the oldest entry has been passed, which ends the
    // loop with the walk standing on "old one".
    while (history.Older(QStringLiteral("draft"), shown))
        walked.append(shown);
    EXPECT_EQ(walked, (QStringList{"look", "connect Bob ********", "old two", "old one"}));

    // Two steps forward from "old one": first "old two", then the masked login.
    ASSERT_TRUE(history.Newer(shown));
    ASSERT_TRUE(history.Newer(shown));
    ASSERT_EQ(shown, QStringLiteral("connect Bob ********"));
    // The typed line comes back only while the text equals the mask of the entry the walk stands
    // on, so the result depends on the walk position as well as on the text.
    EXPECT_EQ(history.Recalled(shown), QStringLiteral("connect Bob s3cret"));
    // Edited, it is what the box shows.
    EXPECT_EQ(history.Recalled(QStringLiteral("connect Bob ********x")), QStringLiteral("connect Bob ********x"));
    // Another command recalled: asterisks typed are asterisks sent.
    ASSERT_TRUE(history.Newer(shown));
    ASSERT_EQ(shown, QStringLiteral("look"));
    EXPECT_EQ(history.Recalled(QStringLiteral("connect Bob ********")), QStringLiteral("connect Bob ********"));
}

class StoredHistoryTest : public TStorageFixture {
protected:
    void TearDown() override
    {
        // The base goes first because it runs the event loop: a notice is queued until then, and a
        // check made earlier would find the list empty even after a failed write.
        TStorageFixture::TearDown();
        EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
    }
    // Base members are constructed before this one, so the private folders and the recorded
    // notices are in place when it is made.
    TStoredHistory stored{notices};
};

TEST_F(StoredHistoryTest, TheLastHundredPerServerAnyTextReadBack)
{
    // Same host and port as the next identity; only plain against TLS tells them apart, and that
    // must be enough to keep two histories.
    const TServerIdentity first = Loopback(4000);
    const TServerIdentity other{"127.0.0.1", 4000, trTLS};
    // 105 appended with room for 100: commands 1 to 5 drop out, leaving 6 at the front and 105 at
    // the back, oldest first.
    for (int i = 1; i <= 105; ++i)
        stored.Append(first, QStringLiteral("command %1").arg(i));
    // Holds a backslash, a real line feed, a real carriage return and a backslash followed by the
    // letter n. The file keeps one command a line, so the real break and the spelled-out one must
    // come back distinct.
    const QString odd = QStringLiteral("back\\slash\nnew line\r\\n é");
    stored.Append(other, odd);
    stored.Append(other, odd);  // the newest again is kept once

    const QStringList firstCommands = stored.Load(first);
    ASSERT_EQ(firstCommands.size(), 100);
    EXPECT_EQ(firstCommands.front(), QStringLiteral("command 6"));
    EXPECT_EQ(firstCommands.back(), QStringLiteral("command 105"));
    EXPECT_EQ(stored.Load(other), QStringList{odd});
}

TEST_F(StoredHistoryTest, AHostNamesNoOtherPath)
{
    const TServerIdentity sly{"../../../etc/x", 23, trPlain};
    stored.Append(sly, QStringLiteral("look"));
    EXPECT_EQ(stored.Load(sly), QStringList{"look"});
    // Skips the first eight characters, the length of "history/", so that the folder's own slash
    // does not count; no slash from the host may follow it.
    EXPECT_FALSE(TStoredHistory::FileName(sly).mid(8).contains(QLatin1Char('/')));
    EXPECT_TRUE(QFile::exists(folders.Data() + QStringLiteral("/vorn-client/") + TStoredHistory::FileName(sly)));
    // 300 characters exceed the 255 bytes common file systems allow in one name, so the host
    // cannot appear whole in the file name, yet its history must still load.
    const TServerIdentity huge{std::string(300, 'h'), 23, trPlain};
    stored.Append(huge, QStringLiteral("look"));
    EXPECT_EQ(stored.Load(huge), QStringList{"look"});
}

// The window: what is sent is kept for the server connected to.
class StoredHistoryFormTest : public TWithStorage<FormFixture> {
protected:
    void TearDown() override
    {
        TWithStorage<FormFixture>::TearDown();
        EXPECT_TRUE(told.isEmpty()) << told.join('|').toStdString();
    }
    void Made(TfrmTelnetDemo& made) override
    {
        TWithStorage<FormFixture>::Made(made);
        // The window has its own notices, apart from the fixture's. Without this a failed write in
        // the form would not reach the list that TearDown checks.
        Record(made.StorageNotices());
    }

    void Connect(TScriptedServer& server)
    {
        form->edtServer->setText(QStringLiteral("127.0.0.1"));
        ConnectTo(server);
    }
    void EnterCommand(TScriptedServer& server, const QString& text)
    {
        // Counted before typing, so that earlier traffic does not satisfy the wait. For "look"
        // more than 4 new bytes are needed, meaning the line end has begun to arrive too.
        const std::size_t before = server.Received().size();
        TypeText(form->edtSendCommand, text);
        QTest::keyClick(form->edtSendCommand, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return server.Received().size() > before + text.toUtf8().size(); }));
    }
    QStringList WalkBack()
    {
        QStringList walked;
        // Stops when Up no longer changes the text. With no history the box stays equal to the
        // empty start value and the list is empty; two equal neighbours would end the walk early.
        // The box is left on the oldest entry.
        for (QString last;;) {
            QTest::keyClick(form->edtSendCommand, Qt::Key_Up);
            if (form->edtSendCommand->text() == last)
                return walked;
            last = form->edtSendCommand->text();
            walked.append(last);
        }
    }
    void RestartForm()
    {
        // The folders belong to the fixture and outlive the form, so the new form finds the files
        // on disk but none of the old one's memory.
        MakeForm();
    }

};

TEST_F(StoredHistoryFormTest, HiddenLinesLoginsAndOverLongLinesNeverReachTheDisk)
{
    TScriptedServer server;
    Connect(server);
    const QString longLine(TStoredHistory::MaxLength + 1, QLatin1Char('L'));
    EnterCommand(server, QStringLiteral("look"));
    EnterCommand(server, QStringLiteral("connect Bob s3cret"));
    EnterCommand(server, QStringLiteral("CO Bob pa55word"));
    EnterCommand(server, longLine);
    server.Send("Password: " + kWillEcho);
    // The masking must have arrived before the next line is typed, or "hunter2" would go out as an
    // ordinary command and be stored.
    ASSERT_TRUE(WaitFor([&] { return form->CommandMasked(); }));
    EnterCommand(server, QStringLiteral("hunter2"));
    server.Send(kWontEcho);
    ASSERT_TRUE(WaitFor([&] { return !form->CommandMasked(); }));
    EnterCommand(server, QStringLiteral("north"));

    const QByteArray all = folders.AllData();
    // Compares everything on disk, so any extra line fails; "north" shows that storing resumes
    // once the echo is handed back.
    EXPECT_EQ(all, QByteArray("look\nnorth\n"));
    // Names which secret leaked if the comparison above fails; "LLLL" stands for the over-long
    // line.
    for (const char* secret : {"s3cret", "pa55word", "hunter2", "LLLL"})
        EXPECT_FALSE(all.contains(secret)) << secret;

    // This run still walks them all, the logins masked, the hidden line not.
    EXPECT_EQ(WalkBack(), (QStringList{"north", longLine, "CO Bob ********", "connect Bob ********", "look"}));
}

TEST_F(StoredHistoryFormTest, AfterAConnectUpWalksThatServersHistoryThenThisRuns)
{
    TScriptedServer first;
    TScriptedServer second;
    Connect(first);
    EnterCommand(first, QStringLiteral("look"));
    EnterCommand(first, QStringLiteral("north"));
    form->btnDisconnect->click();
    Connect(second);
    EnterCommand(second, QStringLiteral("score"));
    form->btnDisconnect->click();

    // The next run: nothing before a connect, as before.
    RestartForm();
    QTest::keyClick(form->edtSendCommand, Qt::Key_Up);
    EXPECT_TRUE(form->edtSendCommand->text().isEmpty());

    Connect(first);
    EnterCommand(first, QStringLiteral("inventory"));
    EXPECT_EQ(WalkBack(), (QStringList{"inventory", "north", "look"}));
    // WalkBack() left "look" in the box; cleared so that it is not taken for a draft on the next
    // connection.
    form->edtSendCommand->setText(QString());
    form->btnDisconnect->click();

    // Another server: its own history, then what this run typed.
    Connect(second);
    // "inventory" was sent to the first server but belongs to this run, so it is still walked;
    // "north" and "look" came from the first server's file and give way to "score".
    EXPECT_EQ(WalkBack(), (QStringList{"inventory", "score"}));
    // Read by a separate object, so this is what reached the disk: oldest first, with "inventory"
    // filed under the server it was sent to.
    EXPECT_EQ(TStoredHistory(notices).Load(Loopback(first.Port())), (QStringList{"look", "north", "inventory"}));
}

TEST_F(StoredHistoryFormTest, ARecalledLoginGoesOutAsTypedAnEditedOneAsShown)
{
    TScriptedServer server;
    Connect(server);
    EnterCommand(server, QStringLiteral("connect Bob s3cret"));
    ASSERT_TRUE(server.WaitForReceived("connect Bob s3cret\r\n", std::chrono::milliseconds(kDeadlineMs)));

    QTest::keyClick(form->edtSendCommand, Qt::Key_Up);
    EXPECT_EQ(form->edtSendCommand->text(), QStringLiteral("connect Bob ********"));
    const std::size_t before = server.Received().size();
    QTest::keyClick(form->edtSendCommand, Qt::Key_Return);
    // "connect Bob s3cret" is 18 bytes and the line end 2, hence 20.
    ASSERT_TRUE(WaitFor([&] { return server.Received().size() >= before + 20; }));
    EXPECT_EQ(server.Received().substr(before), "connect Bob s3cret\r\n");

    QTest::keyClick(form->edtSendCommand, Qt::Key_Up);
    // Takes one asterisk of eight, so the text no longer equals the mask and goes out literally:
    // 19 bytes and the line end make the 21 awaited below.
    QTest::keyClick(form->edtSendCommand, Qt::Key_Backspace);
    const std::size_t edited = server.Received().size();
    QTest::keyClick(form->edtSendCommand, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return server.Received().size() >= edited + 21; }));
    EXPECT_EQ(server.Received().substr(edited), "connect Bob *******\r\n");
    EXPECT_FALSE(folders.AllData().contains("s3cret"));
}

}  // namespace
