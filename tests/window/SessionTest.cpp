// The window in a session with a scripted server: commands and keys going
// out, received text coming in, echo masking, history, and the ways a
// session ends badly.

#include <QKeyEvent>

#include "FormFixture.h"
#include "tests/support/LoopbackServer.h"

namespace {

using Writes = std::vector<std::string>;

const std::string kIacNop = "\xFF\xF1";  // a telnet command that needs no answer
const std::string kWillEcho = "\xFF\xFB\x01";
const std::string kWontEcho = "\xFF\xFC\x01";
const std::string kDoEcho = "\xFF\xFD\x01";
const std::string kDontEcho = "\xFF\xFE\x01";

class Session : public FormFixture {
protected:
    void SetUp() override
    {
        FormFixture::SetUp();
        if (HasFatalFailure())
            return;
        ConnectTo(server);
    }

    // Types text into the command box, then Enter.
    void EnterCommand(const QString& text)
    {
        TypeText(form->edtSendCommand, text);
        QTest::keyClick(form->edtSendCommand, Qt::Key_Return);
    }

    // Waits until the server has got bytes (in total, since the connect).
    void ServerGets(const std::string& bytes)
    {
        ASSERT_TRUE(WaitFor([&] { return server.Received() == bytes; }))
            << "got " << ::testing::PrintToString(server.Received());
    }

    // Makes the server speak telnet and waits until the client has seen it.
    void ServerSpeaksTelnet()
    {
        server.Send(kIacNop);
        ASSERT_TRUE(WaitFor([&] { return form->IdTelnetDemo->ServerIsTelnet.load(); }));
    }

    Writes WritesSoFar() const { return sendrecorder::WritesTo(server.Port()); }

    TScriptedServer server;
};

// --- Commands ----------------------------------------------------------------

struct CommandCase {
    const char* name;
    bool serverSpeaksTelnet;
    QString command;
    Writes writes;

    friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

class SessionCommand : public Session, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SessionCommand, GoesOutAsOneWritePerByteThenTheLineEnd)
{
    const CommandCase& c = GetParam();
    if (c.serverSpeaksTelnet)
        ServerSpeaksTelnet();
    ServerSays(server, "> ", "> ");  // received text takes the focus to the pane
    ASSERT_TRUE(HasFocus(form->Memo1));

    EnterCommand(c.command);
    std::string bytes;
    for (const std::string& w : c.writes)
        bytes += w;
    ServerGets(bytes);
    EXPECT_EQ(WritesSoFar(), c.writes);
    EXPECT_TRUE(form->edtSendCommand->text().isEmpty());
    EXPECT_TRUE(HasFocus(form->edtSendCommand));
    EXPECT_TRUE(shown.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SessionCommand,
    ::testing::Values(CommandCase{"BeforeAnyIac", false, "look", {"l", "o", "o", "k", "\r\n"}},
                      CommandCase{"AfterAnIac", true, "look", {"l", "o", "o", "k", "\r\n"}},
                      CommandCase{"Empty", false, "", {"\r\n"}},
                      CommandCase{"NonAscii", true, QString::fromUtf8("s\xC3\xA9"), {"s", "\xC3", "\xA9", "\r\n"}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(CommandWhileNotConnected, EnterKeepsTheCommandAndSendsNothing)
{
    sendrecorder::Clear();
    TfrmTelnetDemo form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClicks(form.edtSendCommand, "look");
    QTest::keyClick(form.edtSendCommand, Qt::Key_Return);
    EXPECT_EQ(form.edtSendCommand->text(), "look");
    EXPECT_EQ(sendrecorder::Count(), 0u);
}

// --- Keys in the pane --------------------------------------------------------

struct PaneKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;  // as the platform delivers it
    Writes writes;

    friend void PrintTo(const PaneKey& k, std::ostream* os) { *os << k.name; }
};

class SessionPaneKey : public Session, public ::testing::WithParamInterface<PaneKey> {};

TEST_P(SessionPaneKey, IsSentWhileConnectedAndInsertedEitherWay)
{
    const PaneKey& k = GetParam();
    ServerSays(server, "prompt", "prompt");
    QTest::sendKeyEvent(QTest::Click, form->Memo1, k.key, k.text, k.modifiers);
    std::string bytes;
    for (const std::string& w : k.writes)
        bytes += w;
    ServerGets(bytes);
    EXPECT_EQ(WritesSoFar(), k.writes);
    EXPECT_TRUE(shown.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SessionPaneKey,
    ::testing::Values(PaneKey{"Letter", Qt::Key_A, Qt::NoModifier, "a", {"a"}},
                      PaneKey{"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", {"\b"}},
                      PaneKey{"Tab", Qt::Key_Tab, Qt::NoModifier, "\t", {"\t"}},
                      PaneKey{"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1B", {"\x1B"}},
                      PaneKey{"CtrlG", Qt::Key_G, Qt::ControlModifier, "\x07", {"\x07"}},
                      PaneKey{"Enter", Qt::Key_Return, Qt::NoModifier, "\r", {"\r\n"}},
                      PaneKey{"NonAscii", Qt::Key_Eacute, Qt::NoModifier, QString::fromUtf8("\xC3\xA9"),
                              {"\xC3", "\xA9"}}),
    [](const ::testing::TestParamInfo<PaneKey>& info) { return std::string(info.param.name); });

TEST_F(Session, TypedKeysAreAlsoInsertedInThePane)
{
    ServerSays(server, "> ", "> ");
    QTest::keyClicks(form->Memo1, "hi");
    ServerGets("hi");
    EXPECT_EQ(LastLine(), "> hi");
}

TEST(PaneKeysWhileNotConnected, AreInsertedAndNotSent)
{
    sendrecorder::Clear();
    TfrmTelnetDemo form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClicks(form.Memo1, "hi");
    QTest::keyClick(form.Memo1, Qt::Key_Return);
    ASSERT_EQ(form.Memo1->Terminal().LineCount(), 2);
    EXPECT_EQ(form.Memo1->Terminal().Lines().Line(0).Text, "hi");
    EXPECT_EQ(sendrecorder::Count(), 0u);
}

// --- Received text -----------------------------------------------------------

TEST_F(Session, EachChunkTakesTheFocusAndPutsTheCaretAtTheEnd)
{
    struct Chunk {
        std::string bytes;
        int lines;
        QString lastLine;
    };
    const Chunk chunks[] = {
        {"abc\r\nde", 2, "de"},
        {"f", 2, "def"},
        {"\r\n", 3, ""},
    };
    for (const Chunk& chunk : chunks) {
        SCOPED_TRACE(chunk.bytes);
        form->edtSendCommand->setFocus();
        ASSERT_TRUE(HasFocus(form->edtSendCommand));
        server.Send(chunk.bytes);
        ASSERT_TRUE(WaitFor(
            [&] { return form->Memo1->Terminal().LineCount() == chunk.lines && LastLine() == chunk.lastLine; }));
        EXPECT_TRUE(HasFocus(form->Memo1));
        EXPECT_EQ(form->Memo1->Terminal().CaretPosition(), (TTextPosition{chunk.lines - 1, int(chunk.lastLine.size())}));
        EXPECT_FALSE(form->Memo1->Terminal().HasSelection());
    }

    // A chunk made only of negotiation bytes is handed on empty, and still
    // takes the focus.
    form->edtSendCommand->setFocus();
    server.Send(kIacNop);
    EXPECT_TRUE(WaitFor([&] { return HasFocus(form->Memo1); }));
    EXPECT_EQ(form->Memo1->Terminal().LineCount(), 3);
}

// Another player pages while this one types: every key goes where the
// player is typing (keys are sent to whatever has the focus, as a keyboard
// does), and the command reaches the server whole, as one line.
TEST_F(Session, TextArrivingWhileACommandIsHalfTypedLeavesTheFocusInTheBox)
{
    form->edtSendCommand->setFocus();
    const QString command = QStringLiteral("say abcdef");
    for (int i = 0; i < command.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), command[i].toLatin1());
        const std::string page = "page " + std::to_string(i) + "\r\n";
        server.Send(page);
        ASSERT_TRUE(WaitFor([&] { return form->Memo1->Terminal().LineCount() == i + 2; }));
        EXPECT_TRUE(HasFocus(form->edtSendCommand)) << i;
        EXPECT_EQ(form->Memo1->Terminal().CaretPosition(), (TTextPosition{i + 1, 0}));
    }
    EXPECT_EQ(form->edtSendCommand->text(), command);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ServerGets("say abcdef\r\n");
    EXPECT_EQ(LastLine(), "");  // nothing typed landed in the pane

    // The box is empty again: the next chunk takes the focus to the pane.
    ASSERT_TRUE(HasFocus(form->edtSendCommand));
    server.Send("reply\r\n");
    EXPECT_TRUE(WaitFor([&] { return HasFocus(form->Memo1); }));
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(Session, ConnectResetsTheColourAndKeepsTheStyle)
{
    ServerSays(server, "\x1B[31m\x1B[1mred bold", "red bold");
    EXPECT_EQ(form->Memo1->Terminal().FontColor(), clRed);
    EXPECT_EQ(form->Memo1->Terminal().FontStyle(), fsBold);

    form->btnDisconnect->click();
    EXPECT_EQ(form->Memo1->Terminal().LineCount(), 0);
    EXPECT_EQ(form->Memo1->Terminal().FontColor(), clRed) << "Disconnect leaves colour and style";

    ConnectTo(server);
    EXPECT_EQ(form->Memo1->Terminal().FontColor(), clWhite);
    EXPECT_EQ(form->Memo1->Terminal().FontStyle(), fsBold);
    ServerSays(server, "next", "next");
    EXPECT_EQ(form->Memo1->Terminal().Lines().Line(0).AttributesAt(0), (TTextAttributes{clWhite, fsBold}));
}

TEST_F(Session, ConnectForgetsASequenceCutByTheLastSession)
{
    ServerSays(server, "x\x1B[3", "x");
    form->btnDisconnect->click();
    ConnectTo(server);
    ServerSays(server, "1mred", "1mred");
    EXPECT_EQ(form->Memo1->Terminal().Lines().Line(0).AttributesAt(0).Color, clWhite);
}

TEST_F(Session, TheIgnoreSwitchRemovesSequencesWithoutEffect)
{
    form->chkAnsiPassThrough->setChecked(true);
    ServerSays(server, "\x1B[31mplain", "plain");
    EXPECT_EQ(form->Memo1->Terminal().Lines().Line(0).AttributesAt(0).Color, clWhite);

    form->chkAnsiPassThrough->setChecked(false);
    ServerSays(server, "\x1B[32mgreen", "plaingreen");
    EXPECT_EQ(form->Memo1->Terminal().Lines().Line(0).AttributesAt(5).Color, clGreen);
}

// --- Echo masking and history ------------------------------------------------

TEST_F(Session, TheCommandBoxHidesWhatIsTypedWhileTheServerEchoes)
{
    struct Step {
        std::string negotiation;
        bool masked;
    };
    const Step steps[] = {
        {kWillEcho, true},  {kWontEcho, false}, {kWillEcho, true},
        {kDontEcho, false}, {kWillEcho, true},  {kDoEcho, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step.negotiation));
        server.Send(step.negotiation);
        ASSERT_TRUE(WaitFor([&] { return form->CommandMasked() == step.masked; }));
        EXPECT_EQ(form->edtSendCommand->echoMode(), step.masked ? QLineEdit::Password : QLineEdit::Normal);
    }
}

TEST_F(Session, AHiddenLineIsSentButNeverKeptNorShown)
{
    EnterCommand("name");
    server.Send("Password: " + kWillEcho);
    ASSERT_TRUE(WaitFor([&] { return form->CommandMasked() && LastLine() == "Password: "; }));

    EnterCommand("secret");
    ASSERT_TRUE(WaitFor([&] { return server.Received().find("secret\r\n") != std::string::npos; }));
    EXPECT_EQ(form->History().Commands(), QStringList{"name"});

    // Keys typed into the pane go out, but the server shows them, not the pane.
    QTest::keyClicks(form->Memo1, "pw");
    ASSERT_TRUE(WaitFor([&] { return server.Received().find("pw") != std::string::npos; }));
    EXPECT_EQ(LastLine(), "Password: ");

    // Up recalls nothing into a hidden box.
    QTest::keyClick(form->edtSendCommand, Qt::Key_Up);
    EXPECT_TRUE(form->edtSendCommand->text().isEmpty());

    // Disconnect gives the box back.
    form->btnDisconnect->click();
    EXPECT_FALSE(form->CommandMasked());
    EXPECT_EQ(form->edtSendCommand->echoMode(), QLineEdit::Normal);

    // Nor does Undo bring the hidden line back into the box, now that it
    // shows its text: a sent line leaves nothing to undo.
    QTest::keyClick(form->edtSendCommand, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(form->edtSendCommand->text().isEmpty()) << form->edtSendCommand->text().toStdString();
}

TEST_F(Session, AnEchoChangeFromAnEndedSessionChangesNothing)
{
    // WILL ECHO on its way when the player disconnects: whether it was still
    // unread or waiting in its hand-off, it changes nothing once Disconnect
    // has begun.
    server.Send(kWillEcho);
    form->btnDisconnect->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->CommandMasked());

    // The same change within the session masks.
    ConnectTo(server);
    server.Send(kWillEcho);
    EXPECT_TRUE(WaitFor([&] { return form->CommandMasked(); }));
}

// A prompt and its WILL ECHO in one chunk: the box is hidden by the time the
// prompt is shown, never after it.
TEST_F(Session, AnEchoChangeIsAppliedBeforeTheTextOfItsChunk)
{
    bool maskedWhenShown = false;
    form->IdTelnetDemo->OnDataAvailable = [&](TIdTelnet& sender, const std::string& buffer) {
        if (!buffer.empty())
            maskedWhenShown = form->CommandMasked();
        form->IdTelnetDemoDataAvailable(sender, buffer);
    };
    ServerSays(server, "Password: " + kWillEcho, "Password: ");
    EXPECT_TRUE(maskedWhenShown);
    ServerSays(server, kWontEcho + "\r\nWelcome", "Password: \nWelcome");
    EXPECT_FALSE(maskedWhenShown);
}

TEST_F(Session, UpAndDownWalkTheCommandsSent)
{
    for (const char* command : {"north", "south", "south", "look"})
        EnterCommand(command);
    ServerGets("north\r\nsouth\r\nsouth\r\nlook\r\n");
    EXPECT_EQ(form->History().Commands(), (QStringList{"north", "south", "look"}));

    QTest::keyClicks(form->edtSendCommand, "dra");
    const struct {
        Qt::Key key;
        QString shown;
    } walk[] = {
        {Qt::Key_Up, "look"},    {Qt::Key_Up, "south"},   {Qt::Key_Up, "north"}, {Qt::Key_Up, "north"},
        {Qt::Key_Down, "south"}, {Qt::Key_Down, "look"}, {Qt::Key_Down, "dra"}, {Qt::Key_Down, "dra"},
    };
    for (const auto& step : walk) {
        QTest::keyClick(form->edtSendCommand, step.key);
        EXPECT_EQ(form->edtSendCommand->text(), step.shown);
    }

    // A recalled command is sent like a typed one.
    QTest::keyClick(form->edtSendCommand, Qt::Key_Up);
    QTest::keyClick(form->edtSendCommand, Qt::Key_Return);
    ServerGets("north\r\nsouth\r\nsouth\r\nlook\r\nlook\r\n");
}

// --- Sessions that end badly -------------------------------------------------

// The farewell of a server that closes at once: its negotiation can no
// longer be answered, and its text is shown all the same.
TEST_F(Session, AServersLastWordsAreShown)
{
    server.Send("goodbye one\r\n\xff\xfb\x01\xff\xfc\x01goodbye two\r\n");
    server.Close();
    ASSERT_TRUE(WaitFor([&] {
        return form->IdTelnetDemo->ReadThread() && form->IdTelnetDemo->ReadThread()->Finished();
    }));
    EXPECT_EQ(PaneText(), "goodbye one\ngoodbye two\n");
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(Session, AServerThatClosesLeavesTheWindowAsItWas)
{
    ServerSays(server, "bye\r\n", "bye\n");
    server.Close();
    ASSERT_TRUE(WaitFor([&] { return !form->IdTelnetDemo->Connected(); }));
    ASSERT_TRUE(WaitFor([&] {
        return form->IdTelnetDemo->ReadThread() && form->IdTelnetDemo->ReadThread()->Finished();
    }));

    // The window is not told.
    ExpectConnectButtonsSwitched();
    EXPECT_EQ(form->sbrStatus->currentMessage(), "Connect");
    EXPECT_EQ(form->Memo1->Terminal().Lines().Line(0).Text, "bye");

    // Keys are inserted only; a command stays in the box.
    const std::size_t writes = WritesSoFar().size();
    QTest::keyClicks(form->Memo1, "x");
    EXPECT_EQ(LastLine(), "x");
    EnterCommand("look");
    EXPECT_EQ(form->edtSendCommand->text(), "look");
    EXPECT_EQ(WritesSoFar().size(), writes);
    EXPECT_TRUE(shown.isEmpty());

    form->btnDisconnect->click();
    ExpectIdle();
    EXPECT_EQ(form->Memo1->Terminal().LineCount(), 0);
    EXPECT_TRUE(shown.isEmpty());
}

TEST_F(Session, AFailedWriteIsShownAndTheCommandStays)
{
    // A reset ends the receiving side but leaves the socket open, so the
    // window still counts as connected until a write fails.
    server.Reset();
    ASSERT_TRUE(WaitFor([&] {
        return form->IdTelnetDemo->ReadThread() && form->IdTelnetDemo->ReadThread()->Finished();
    }));
    ASSERT_TRUE(form->IdTelnetDemo->Connected());

    form->Memo1->setFocus();
    EnterCommand("look");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown.front().startsWith("Socket Error # ")) << shown.front().toStdString();
    EXPECT_EQ(form->edtSendCommand->text(), "look");
    EXPECT_TRUE(HasFocus(form->Memo1)) << "the focus is not moved";
    EXPECT_TRUE(form->History().Commands().isEmpty());

    ExpectConnectButtonsSwitched();
    form->btnDisconnect->click();
    ExpectIdle();
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(Session, AFailedKeyInThePaneIsShownAndNotInserted)
{
    ServerSays(server, "> ", "> ");
    server.Reset();
    ASSERT_TRUE(WaitFor([&] {
        return form->IdTelnetDemo->ReadThread() && form->IdTelnetDemo->ReadThread()->Finished();
    }));
    ASSERT_TRUE(form->IdTelnetDemo->Connected());

    QTest::keyClick(form->Memo1, Qt::Key_Z);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(LastLine(), "> ");
}

// A server that stops reading: a long command fills the buffers and its
// write can go nowhere. The window is held at most the write time-out (cut
// short here), then shows the failure like any failed write; the connection
// is closed, so later commands are not sent, and Disconnect works as ever.
using StalledServer = FormFixture;

TEST_F(StalledServer, ACommandTheServerNeverReadsFailsAtTheWriteTimeOut)
{
    loopback::Server tight(16, 4096);
    form->IdTelnetDemo->WriteTimeout = 300;
    form->edtPort->SetValue(tight.Port());
    form->btnConnect->click();
    loopback::Peer peer = tight.Accept();
    ASSERT_TRUE(peer.Valid());
    ASSERT_TRUE(peer.ShrinkClientSendBuffer());

    const QString command(30000, QLatin1Char('x'));
    form->edtSendCommand->setText(command);
    form->edtSendCommand->setFocus();
    QTest::keyClick(form->edtSendCommand, Qt::Key_Return);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.front(), "Socket Error # 10060\r\nConnection timed out.");
    EXPECT_EQ(form->edtSendCommand->text(), command);
    EXPECT_FALSE(form->IdTelnetDemo->Connected());
    EXPECT_TRUE(peer.ClientClosed());

    ExpectConnectButtonsSwitched();
    form->btnDisconnect->click();
    ExpectIdle();
    EXPECT_EQ(shown.size(), 1);
}

}  // namespace
