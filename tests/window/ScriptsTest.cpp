// The player's scripts in the window, against scripted servers on 127.0.0.1:
// aliases and triggers sending through the one send path, highlights on
// screen, gags taking a line back from the pane, the log and the screen
// reader, client lines, a reload on save, and the limits that keep a script
// from freezing the window or flooding the game.

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QUrl>

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include "Announcements.h"
#include "FormFixture.h"
#include "LoadGate.h"
#include "terminal/ReadBack.h"
#include "tests/support/LoopbackServer.h"
#include "tests/window/PrivateFolders.h"
#include "terminal/ChannelBuffers.h"
#include "window/PlayByEar.h"
#include "window/SessionHold.h"
#include "window/SessionLog.h"
#include "window/Storage.h"
#include "window/WindowScripts.h"

class TUrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    void Open(const QUrl& url) { Opened.append(url); }
};

namespace {

QByteArray FileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// As an editor saves: a new file renamed over the old one.
void SaveScript(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
}

class ScriptsTest : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        if (HasFatalFailure())
            return;
        form->edtServer->setText(QStringLiteral("127.0.0.1"));
    }
    void TearDown() override
    {
        FormFixture::TearDown();
        QCoreApplication::processEvents();
    }
    void Made(TfrmTelnetDemo& made) override
    {
        FormFixture::Made(made);
        made.StorageNotices().OnShow = [this](const QString& text) { shown.append(text); };
    }

    TServerIdentity Server() const { return IdentityOf(ParseServerAddress("127.0.0.1"), server.Port()); }
    void WriteServerScript(const QByteArray& text) { SaveScript(TWindowScripts::ServerPath(Server()), text); }

    // Connected with the server's script in force.
    void ConnectWith(const QByteArray& script)
    {
        WriteServerScript(script);
        ConnectTo(server);
        ASSERT_TRUE(WaitFor([&] { return !form->Session().Scripts().Loading(); }));
        ASSERT_TRUE(form->Session().Scripts().HasRules());
    }
    void Enter(const QString& command)
    {
        form->edtSendCommand->setFocus();
        form->edtSendCommand->setText(command);
        QTest::keyClick(form->edtSendCommand, Qt::Key_Return);
    }
    bool ServerGets(const std::string& part)
    {
        return WaitFor([&] { return server.Received().find(part) != std::string::npos; });
    }
    int LineIndex(const QString& text) const
    {
        for (int i = 0; i < form->Memo1->Terminal().LineCount(); ++i)
            if (form->Memo1->Terminal().Lines().Line(i).Text == text)
                return i;
        return -1;
    }
    // As the player would: the menu opens (which enables its actions), then
    // the action.
    void Choose(const char* name)
    {
        emit form->ReadBack->ContextMenu()->aboutToShow();
        QAction* action = form->ReadBack->ContextMenu()->findChild<QAction*>(QLatin1String(name));
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->isEnabled()) << name;
        action->trigger();
    }
    bool PaneHas(const QString& line)
    {
        return WaitFor([&] { return LineIndex(line) >= 0; });
    }
    // Sends text (no telnet commands in it) and waits until the window holds
    // all of it.
    void SendHeld(const std::string& text)
    {
        const std::size_t before = form->Session().Held().WaitingBytes();
        server.Send(text);
        ASSERT_TRUE(WaitFor([&] { return form->Session().Held().WaitingBytes() == before + text.size(); }))
            << form->Session().Held().WaitingBytes();
    }
    void LogTo(const QString& path)
    {
        form->Session().Log().OnAskPath = [path](const QString&) { return path; };
        form->Session().StartLog();
        form->Session().Log().OnAskPath = nullptr;
        ASSERT_TRUE(form->Session().Log().IsOpen());
    }

    TPrivateFolders folders;  // made before the form
    TScriptedServer server;
};

TEST_F(ScriptsTest, AnAliasSendsItsCommandsButAHiddenLineGoesAsTyped)
{
    ConnectWith("vorn.alias('^gt (.*)$', 'say $1 to the guild\\nnod')\n");
    Enter(QStringLiteral("gt hello"));
    ASSERT_TRUE(ServerGets("say hello to the guild\r\nnod\r\n")) << server.Received();
    // The history keeps what was typed, not what went out.
    EXPECT_EQ(form->History().Commands().last(), QStringLiteral("gt hello"));

    // The server takes over echo: the box hides its text, and no alias sees it.
    server.Send("\xff\xfb\x01");
    ASSERT_TRUE(WaitFor([&] { return form->CommandMasked(); }));
    Enter(QStringLiteral("gt secret"));
    ASSERT_TRUE(ServerGets("gt secret\r")) << server.Received();
    EXPECT_EQ(server.Received().find("say secret"), std::string::npos);
}

TEST_F(ScriptsTest, ATriggerAnswersAReceivedLineWithACapture)
{
    ConnectWith("vorn.trigger('^(\\\\w+) tells you: hi$', function(line, c) vorn.send('tell ' .. c[1] .. ' hello') end)\n");
    server.Send("Ann tells you: hi\r\n");
    EXPECT_TRUE(ServerGets("tell Ann hello\r\n")) << server.Received();
    // Anchored: another player's words quoting it do not fire it.
    server.Send("Bob says: Ann tells you: hi\r\nend\r\n");
    ASSERT_TRUE(PaneHas(QStringLiteral("end")));
    EXPECT_EQ(server.Received().find("tell Bob"), std::string::npos);
}

// A trigger answers inside the hand-off of its line: the answer is written
// before the window goes back to its loop, so it never waits for a paint or
// anything else queued there.
TEST_F(ScriptsTest, ATriggersAnswerIsWrittenWithinTheHandOffOfItsLine)
{
    ConnectWith("vorn.trigger('^You are hungry\\\\.$', function() vorn.send('eat') end)\n");
    std::vector<std::string> writtenByTheEnd;  // of each hand-off
    const auto handOff = form->IdTelnetDemo->OnDataAvailable;
    form->IdTelnetDemo->OnDataAvailable = [&](TIdTelnet& sender, const std::string& buffer) {
        handOff(sender, buffer);
        std::string written;
        for (const std::string& bytes : sendrecorder::WritesTo(server.Port()))
            written += bytes;
        writtenByTheEnd.push_back(written);
    };
    server.Send("You are hungry.\r\n");
    ASSERT_TRUE(ServerGets("eat\r\n")) << server.Received();
    ASSERT_FALSE(writtenByTheEnd.empty());
    EXPECT_EQ(writtenByTheEnd.back(), "eat\r\n");
}

TEST_F(ScriptsTest, AHighlightIsPaintedInItsColour)
{
    ConnectWith("vorn.highlight('gold', '#ff00ff')\n");
    server.Send("You find gold here.\r\n");
    ASSERT_TRUE(PaneHas(QStringLiteral("You find gold here.")));
    const TTextLine& line = form->Memo1->Terminal().Lines().Line(LineIndex(QStringLiteral("You find gold here.")));
    EXPECT_EQ(line.AttributesAt(9).Color, (TColor{255, 0, 255}));
    EXPECT_EQ(line.AttributesAt(8).Color, clWhite);

    // On screen: the pane's pixels hold the colour (and did not before).
    auto magentaPixels = [&] {
        const QImage image = form->Memo1->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
            {
                // Glyphs are smoothed: the colour is told by its hue.
                const QColor c = image.pixelColor(x, y);
                count += c.red() > 160 && c.blue() > 160 && c.green() < 90;
            }
        return count;
    };
    EXPECT_TRUE(WaitFor([&] { return magentaPixels() > 10; }));
}

// Rules match the UTF-8 of what the pane shows: captures come back whole,
// and a highlight after characters beyond ASCII (a surrogate pair among them)
// colours its own columns.
TEST_F(ScriptsTest, TextBeyondAsciiIsMatchedAsUtf8AndHighlightedInPlace)
{
    ConnectWith("vorn.trigger('^(\\\\S+) pays (\\\\S+)$', function(line, c) vorn.send('thank ' .. c[1] .. ' for ' .. c[2]) end)\n"
                "vorn.highlight('gold', '#ff00ff')\n");
    server.Send("Zo\xc3\xab pays \xf0\x9f\x92\xb0gold\r\n");
    EXPECT_TRUE(ServerGets("thank Zo\xc3\xab for \xf0\x9f\x92\xb0gold\r\n")) << server.Received();
    const QString shown = QString::fromUtf8("Zo\xc3\xab pays \xf0\x9f\x92\xb0gold");
    ASSERT_TRUE(PaneHas(shown));
    const TTextLine& line = form->Memo1->Terminal().Lines().Line(LineIndex(shown));
    EXPECT_EQ(line.AttributesAt(10).Color, clWhite); // the pair's second half
    EXPECT_EQ(line.AttributesAt(11).Color, (TColor{255, 0, 255}));
    EXPECT_EQ(line.AttributesAt(14).Color, (TColor{255, 0, 255}));
}

TEST_F(ScriptsTest, AGaggedLineIsNeitherShownNorLoggedNorSpoken)
{
    const Announcements announced(form->Memo1->AccessibleGate());
    form->Session().Log().OnAskPath = [](const QString& suggested) { return suggested; };
    ConnectWith("vorn.gag('^\\\\[OOC\\\\]')\n");
    Choose("startLogAction");
    ASSERT_TRUE(form->Session().Log().IsOpen());
    // A half-typed command keeps the focus: what arrives is announced.
    form->edtSendCommand->setFocus();
    QTest::keyClicks(form->edtSendCommand, QStringLiteral("lo"));

    // The gagged line arrives in pieces: its start is shown at once, and
    // taken back when its end decides it.
    server.Send("before\r\n[OO");
    ASSERT_TRUE(PaneHas(QStringLiteral("[OO")));
    server.Send("C] Bob: buy my sword\r\nafter\r\n");
    ASSERT_TRUE(PaneHas(QStringLiteral("after")));
    EXPECT_EQ(PaneText(), QStringLiteral("before\nafter\n"));
    EXPECT_EQ(FileContents(form->Session().Log().Path()), QByteArray("before\nafter\n"));
    EXPECT_FALSE(announced.Texts().join('|').contains(QStringLiteral("buy my sword"))) << announced.Texts().join('|').toStdString();
    EXPECT_FALSE(announced.Inserted().contains(QStringLiteral("buy my sword")));
    EXPECT_TRUE(announced.Texts().join('|').contains(QStringLiteral("after")));
    form->Session().Log().OnAskPath = nullptr;
}

TEST_F(ScriptsTest, EchoedLinesAreMarkedAndSaidAndSpeechIsAnnounced)
{
    const Announcements announced(form->Memo1->AccessibleGate());
    ConnectWith("vorn.trigger('^ping$', function() vorn.echo('pong seen') vorn.speak('ping came') end)\n");
    form->edtSendCommand->setFocus();
    QTest::keyClicks(form->edtSendCommand, QStringLiteral("lo"));
    server.Send("ping\r\nnext\r\n");
    ASSERT_TRUE(PaneHas(QStringLiteral("next")));
    EXPECT_EQ(PaneText(), QStringLiteral("ping\nvorn: pong seen\nnext\n"));
    const TTextLine& echoed = form->Memo1->Terminal().Lines().Line(1);
    EXPECT_EQ(echoed.AttributesAt(0), TWindowScripts::ClientLine(QString()).Attributes);
    EXPECT_NE(echoed.AttributesAt(0), form->Memo1->Terminal().Lines().Line(0).AttributesAt(0));
    EXPECT_TRUE(announced.Texts().contains(QStringLiteral("ping came")));
    EXPECT_TRUE(announced.Texts().join('|').contains(QStringLiteral("vorn: pong seen")));
    // Never sent.
    EXPECT_EQ(server.Received().find("pong"), std::string::npos);
}

TEST_F(ScriptsTest, ASavedFileIsLoadedAgainAndABrokenOneLeavesTheRulesInForce)
{
    ConnectWith("vorn.trigger('^one$', function() vorn.send('first') end)\n");
    QSignalSpy loaded(&form->Session().Scripts(), &TWindowScripts::Loaded);
    WriteServerScript("vorn.trigger('^one$', function() vorn.send('second') end)\n");
    ASSERT_TRUE(WaitFor([&] { return loaded.count() >= 1; }));
    EXPECT_EQ(loaded.last().at(0).toString(), QString());
    server.Send("one\r\n");
    ASSERT_TRUE(ServerGets("second\r\n")) << server.Received();
    EXPECT_EQ(server.Received().find("first"), std::string::npos);

    // A version that does not load: the error is shown once, the rules stay.
    loaded.clear();
    WriteServerScript("vorn.trigger('^one$', function() vorn.send('third') end\n");
    ASSERT_TRUE(WaitFor([&] { return loaded.count() >= 1; }));
    const QString error = loaded.last().at(0).toString();
    EXPECT_TRUE(error.contains(QStringLiteral(".lua:"))) << error.toStdString();
    EXPECT_TRUE(PaneHas(QStringLiteral("vorn: ") + error));
    server.Send("one\r\n");
    ASSERT_TRUE(WaitFor([&] {
        const std::string got = server.Received();
        return got.find("second\r\n") != got.rfind("second\r\n");
    })) << server.Received();
    EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
}

// A script's io reaches scripts-data itself, as in vorn-pipe: a file written
// there is read back by the next load. What an earlier version wrote one
// folder too deep (scripts-data/scripts-data) is found there after a start.
TEST_F(ScriptsTest, ScriptsKeepTheirFilesInScriptsDataAsVornPipeDoes)
{
    const QString data = folders.Data() + QStringLiteral("/vorn-client/scripts-data");
    SaveScript(data + QStringLiteral("/scripts-data/old.txt"), "written before");
    form.reset();
    MakeForm();
    ASSERT_FALSE(HasFatalFailure());
    form->edtServer->setText(QStringLiteral("127.0.0.1"));

    ConnectWith("local f = assert(io.open('notes.txt', 'w')) f:write('gold 12') f:close()\n"
                "vorn.echo(assert(io.open('old.txt')):read('a'))\n"
                "vorn.gag('^spam$')\n");
    EXPECT_TRUE(PaneHas(QStringLiteral("vorn: written before"))) << PaneText().toStdString();
    QFile notes(data + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
    EXPECT_EQ(notes.readAll(), QByteArray("gold 12"));
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/scripts-data")));

    QSignalSpy loaded(&form->Session().Scripts(), &TWindowScripts::Loaded);
    WriteServerScript("vorn.echo('read back: ' .. assert(io.open('notes.txt')):read('a'))\n");
    ASSERT_TRUE(WaitFor([&] { return loaded.count() >= 1; }));
    EXPECT_TRUE(PaneHas(QStringLiteral("vorn: read back: gold 12"))) << PaneText().toStdString();
}

TEST_F(ScriptsTest, AnEndlessLoopInATriggerIsStoppedAndTheWindowTakesKeys)
{
    ConnectWith("vorn.trigger('^loop$', function() while true do pcall(function() while true do end end) end end)\n");
    QElapsedTimer clock;
    clock.start();
    server.Send("loop\r\n");
    ASSERT_TRUE(PaneHas(QStringLiteral("loop")));
    form->edtSendCommand->setFocus();
    QTest::keyClicks(form->edtSendCommand, QStringLiteral("k"));
    EXPECT_EQ(form->edtSendCommand->text(), QStringLiteral("k"));
    EXPECT_LT(clock.elapsed(), 1000);
    // Told once, with the file and line; the rule is off after that.
    const QString prefix = QStringLiteral("vorn: %1:1").arg(QFileInfo(TWindowScripts::ServerPath(Server())).fileName());
    auto errors = [&] {
        int count = 0;
        for (int i = 0; i < form->Memo1->Terminal().LineCount(); ++i)
            count += form->Memo1->Terminal().Lines().Line(i).Text.startsWith(prefix);
        return count;
    };
    EXPECT_EQ(errors(), 1) << PaneText().toStdString();
    server.Send("loop\r\nend\r\n");
    ASSERT_TRUE(PaneHas(QStringLiteral("end")));
    EXPECT_EQ(errors(), 1) << PaneText().toStdString();
}

TEST_F(ScriptsTest, AScriptErrorIsShownOnceAsAClientLine)
{
    ConnectWith("vorn.trigger('^hit$', function() error('broken rule') end)\n");
    server.Send("hit\r\nhit\r\nhit\r\nend\r\n");
    ASSERT_TRUE(PaneHas(QStringLiteral("end")));
    int errors = 0;
    for (int i = 0; i < form->Memo1->Terminal().LineCount(); ++i) {
        const QString& text = form->Memo1->Terminal().Lines().Line(i).Text;
        if (text.contains(QStringLiteral("broken rule"))) {
            ++errors;
            EXPECT_TRUE(text.startsWith(QStringLiteral("vorn: "))) << text.toStdString();
        }
    }
    EXPECT_EQ(errors, 1) << PaneText().toStdString();
    EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
    // Kept for a player who missed it, in the "Errors" buffer.
    const TChannelBuffers& buffers = form->PlayByEar->Buffers();
    ASSERT_EQ(buffers.Count(), 2);
    EXPECT_EQ(buffers.Name(1), QStringLiteral("Errors"));
    EXPECT_EQ(buffers.LineCount(1), 1);
    EXPECT_TRUE(buffers.Text(1).contains(QStringLiteral("broken rule"))) << buffers.Text(1).toStdString();
    EXPECT_FALSE(form->sbrStatus->currentMessage().contains(QStringLiteral("broken")));

    // "Reload scripts" brings the rule back: it fails, and is told, again.
    QSignalSpy loaded(&form->Session().Scripts(), &TWindowScripts::Loaded);
    Choose("reloadScriptsAction");
    ASSERT_TRUE(WaitFor([&] { return loaded.count() >= 1; }));
    server.Send("hit\r\nagain\r\n");
    ASSERT_TRUE(PaneHas(QStringLiteral("again")));
    EXPECT_EQ(PaneText().count(QStringLiteral("broken rule")), 2) << PaneText().toStdString();
    EXPECT_EQ(buffers.LineCount(1), 2);
}

TEST_F(ScriptsTest, ATriggerLoopThroughTheServerIsPausedAfterAHundredSends)
{
    // A server that answers every "pong" with "ping" until the player's
    // own "look" comes.
    loopback::Server loop;
    std::atomic<int> pongs{0};
    std::atomic<bool> lookCame{false};
    std::thread serving([&] {
        loopback::Peer peer = loop.Accept();
        if (!peer.Valid())
            return;
        peer.Send("ping\r\n");
        std::string line;
        for (;;) {
            const std::string c = peer.Read(1);
            if (c.empty())
                return;
            if (c != "\n") {
                line += c;
                continue;
            }
            if (line == "pong\r") {
                ++pongs;
                peer.TrySend("ping\r\n");
            } else if (line == "look\r") {
                lookCame = true;
                return;
            }
            line.clear();
        }
    });
    struct TJoin {
        TfrmTelnetDemo& Form;
        std::thread& Thread;
        ~TJoin()
        {
            // A failed check leaves the server reading: the end of the
            // connection ends it.
            if (Form.btnDisconnect->isEnabled())
                Form.btnDisconnect->click();
            Thread.join();
        }
    } join{*form, serving};
    SaveScript(TWindowScripts::ServerPath(IdentityOf(ParseServerAddress("127.0.0.1"), loop.Port())),
               "vorn.trigger('^ping$', function() vorn.send('pong') end)\n");
    form->edtPort->SetValue(loop.Port());
    form->btnConnect->click();
    ASSERT_TRUE(WaitFor([&] {
        for (int i = 0; i < form->Memo1->Terminal().LineCount(); ++i)
            if (form->Memo1->Terminal().Lines().Line(i).Text.startsWith(QStringLiteral("vorn: ")))
                return true;
        return false;
    })) << pongs.load() << " " << PaneText().right(300).toStdString();
    EXPECT_EQ(pongs.load(), 100);
    // The player's own commands still go out.
    Enter(QStringLiteral("look"));
    EXPECT_TRUE(WaitFor([&] { return lookCame.load(); }));
    EXPECT_EQ(pongs.load(), 100);
}

TEST_F(ScriptsTest, EditScriptsWritesTheExampleOnceAndOpensIt)
{
    TUrlRecorder recorder;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "Open");
    ConnectTo(server);
    const QString path = TWindowScripts::ServerPath(Server());
    Choose("editScriptsAction");
    ASSERT_EQ(recorder.Opened, QList<QUrl>{QUrl::fromLocalFile(path)});
    const QByteArray example = FileContents(path);
    EXPECT_TRUE(example.startsWith("--")) << example.toStdString();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The player's own file is never written over.
    SaveScript(path, "-- mine\n");
    Choose("editScriptsAction");
    EXPECT_EQ(FileContents(path), QByteArray("-- mine\n"));
    EXPECT_EQ(recorder.Opened.size(), 2);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST_F(ScriptsTest, WithoutScriptFilesNothingFiltersThePane)
{
    ConnectTo(server);
    EXPECT_FALSE(form->Session().Scripts().HasRules());
    // Nothing to load, so nothing waits for a load.
    EXPECT_FALSE(form->Session().Scripts().Loading());
    Enter(QStringLiteral("gt hello"));
    ASSERT_TRUE(ServerGets("gt hello\r\n"));
    server.Send("plain\r\n");
    ASSERT_TRUE(PaneHas(QStringLiteral("plain")));
    EXPECT_EQ(form->Session().Held().Waiting(), 0u);
}

// --- The first load, off the window's thread -----------------------------------

TEST_F(ScriptsTest, TextArrivingWhileTheScriptsLoadIsHeldThenGaggedAndTriggered)
{
    const Announcements announced(form->Memo1->AccessibleGate());
    TLoadGate gate(form->Session().Scripts());
    WriteServerScript("vorn.gag('^\\\\[OOC\\\\]')\n"
                      "vorn.trigger('^Welcome to (\\\\w+)$', function(line, c) vorn.send('hello ' .. c[1]) end)\n");
    ConnectTo(server);
    ASSERT_TRUE(form->Session().Scripts().Loading());
    LogTo(folders.Under(QStringLiteral("held.log")));
    // A half-typed command: what is shown is announced.
    form->edtSendCommand->setFocus();
    QTest::keyClicks(form->edtSendCommand, QStringLiteral("lo"));

    SendHeld("Welcome to Vorn\r\n[OOC] Bob: buy my sword\r\nPrompt> ");
    // Neither shown, nor logged, nor spoken while the rules are undecided;
    // the window takes keys meanwhile.
    EXPECT_EQ(PaneText(), QString());
    EXPECT_EQ(FileContents(form->Session().Log().Path()), QByteArray());
    EXPECT_FALSE(announced.Texts().join('|').contains(QStringLiteral("Welcome")));
    QTest::keyClicks(form->edtSendCommand, QStringLiteral("ok"));
    EXPECT_EQ(form->edtSendCommand->text(), QStringLiteral("look"));

    gate.Open();
    ASSERT_TRUE(ServerGets("hello Vorn\r\n")) << server.Received();
    ASSERT_TRUE(PaneHas(QStringLiteral("Prompt> ")));
    EXPECT_EQ(PaneText(), QStringLiteral("Welcome to Vorn\nPrompt> "));
    // The log takes whole lines.
    EXPECT_EQ(FileContents(form->Session().Log().Path()), QByteArray("Welcome to Vorn\n"));
    EXPECT_TRUE(announced.Texts().join('|').contains(QStringLiteral("Welcome to Vorn")));
    EXPECT_FALSE(announced.Texts().join('|').contains(QStringLiteral("buy my sword")));
    // Nothing waits any more: the next text goes straight through the rules.
    EXPECT_EQ(form->Session().Held().Waiting(), 0u);
    server.Send("\r\n[OOC] again\r\nlast\r\n");
    ASSERT_TRUE(PaneHas(QStringLiteral("last")));
    EXPECT_FALSE(PaneText().contains(QStringLiteral("again")));
}

TEST_F(ScriptsTest, CommandsSentWhileTheScriptsLoadGoOutInOrderAndHiddenOnesUnaliased)
{
    TLoadGate gate(form->Session().Scripts());
    WriteServerScript("vorn.alias('^gt (.*)$', 'say $1 to the guild')\n");
    ConnectTo(server);
    Enter(QStringLiteral("gt hi"));
    // The server takes over echo: the next line is hidden, a password.
    server.Send("\xff\xfb\x01");
    ASSERT_TRUE(WaitFor([&] { return form->CommandMasked(); }));
    Enter(QStringLiteral("gt secret"));
    server.Send("\xff\xfc\x01");
    ASSERT_TRUE(WaitFor([&] { return !form->CommandMasked(); }));
    Enter(QStringLiteral("gt bye"));
    EXPECT_EQ(server.Received().find("gt"), std::string::npos) << server.Received();
    EXPECT_EQ(server.Received().find("say"), std::string::npos) << server.Received();

    gate.Open();
    EXPECT_TRUE(ServerGets("say hi to the guild\r\ngt secret\r\nsay bye to the guild\r\n")) << server.Received();
    EXPECT_EQ(form->History().Commands().last(), QStringLiteral("gt bye"));
}

TEST_F(ScriptsTest, AFailedFirstLoadReleasesTextAndCommandsAsWithoutScripts)
{
    TLoadGate gate(form->Session().Scripts());
    QSignalSpy loaded(&form->Session().Scripts(), &TWindowScripts::Loaded);
    WriteServerScript("vorn.alias('^gt (.*)$', 'say $1'\n");
    ConnectTo(server);
    SendHeld("banner\r\n");
    Enter(QStringLiteral("gt hi"));

    gate.Open();
    ASSERT_TRUE(ServerGets("gt hi\r\n")) << server.Received();
    ASSERT_TRUE(PaneHas(QStringLiteral("banner")));
    ASSERT_EQ(loaded.count(), 1);
    const QString error = loaded.last().at(0).toString();
    EXPECT_TRUE(error.contains(QStringLiteral(".lua:"))) << error.toStdString();
    // Told once, before the text that waited for it.
    EXPECT_EQ(PaneText(), QStringLiteral("vorn: %1\nbanner\n").arg(error));
    EXPECT_FALSE(form->Session().Scripts().HasRules());
    EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
}

TEST_F(ScriptsTest, TheServerClosingDuringTheLoadIsToldAfterItsLastText)
{
    const Announcements announced(form->Memo1->AccessibleGate());
    TLoadGate gate(form->Session().Scripts());
    WriteServerScript("vorn.gag('^spam$')\n");
    ConnectTo(server);
    form->edtSendCommand->setFocus();
    QTest::keyClicks(form->edtSendCommand, QStringLiteral("lo"));
    SendHeld("spam\r\nFarewell\r\n");
    server.Close();
    ASSERT_TRUE(WaitFor([&] { return form->Session().Held().Waiting() >= 2; }));

    gate.Open();
    const QString closed = QStringLiteral("The server closed the connection");
    ASSERT_TRUE(WaitFor([&] { return announced.Texts().contains(closed); })) << announced.Texts().join('|').toStdString();
    EXPECT_EQ(PaneText(), QStringLiteral("Farewell\n"));
    const QString told = announced.Texts().join('|');
    EXPECT_LT(told.indexOf(QStringLiteral("Farewell")), told.indexOf(closed)) << told.toStdString();
    EXPECT_GE(told.indexOf(QStringLiteral("Farewell")), 0) << told.toStdString();
}

TEST_F(ScriptsTest, DisconnectDuringTheLoadDropsItAndReleasesWhatWaited)
{
    TLoadGate gate(form->Session().Scripts());
    WriteServerScript("vorn.trigger('^one$', function() vorn.send('first') end)\n");
    ConnectTo(server);
    const QString log = folders.Under(QStringLiteral("dropped.log"));
    LogTo(log);
    SendHeld("one\r\n");
    Enter(QStringLiteral("look"));
    form->btnDisconnect->click();
    // What waited went on as with no scripts while the session was open.
    EXPECT_EQ(FileContents(log), QByteArray("one\n"));
    ASSERT_TRUE(server.WaitForReceived("look\r\n", std::chrono::milliseconds(kDeadlineMs))) << server.Received();
    EXPECT_FALSE(form->Session().Scripts().Loading());

    // The next session's own load queues behind the stale one; the stale
    // one's result, finishing first, is never put in force.
    WriteServerScript("vorn.trigger('^one$', function() vorn.send('second') end)\n");
    form->Session().Scripts().BeforeCompile = nullptr;
    QSignalSpy loaded(&form->Session().Scripts(), &TWindowScripts::Loaded);
    ConnectTo(server);
    ASSERT_TRUE(form->Session().Scripts().Loading());
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return !form->Session().Scripts().Loading(); }));
    EXPECT_EQ(loaded.count(), 1);
    server.Send("one\r\n");
    ASSERT_TRUE(ServerGets("second\r\n")) << server.Received();
    EXPECT_EQ(server.Received().find("first"), std::string::npos) << server.Received();
}

}  // namespace

#include "ScriptsTest.moc"
