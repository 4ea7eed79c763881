// Playing by ear in the real window: the review keys from the command box,
// the pane and the history, the channel buffers and "Channels…", speech in
// the background (through a recording output, never speech-dispatcher) and
// paging the history from the command box.
#include <QAction>
#include <QDir>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>

#include <memory>
#include <string>

#include "FormFixture.h"
#include "StorageFixture.h"
#include "Told.h"
#include "terminal/HistoryView.h"
#include "terminal/ReadBack.h"
#include "window/ChannelsDialog.h"
#include "window/PlayByEar.h"
#include "window/WindowScripts.h"

namespace {

// What the client would have said through speech-dispatcher.
struct TSaid {
    // The texts Say took, in order; one refused while Reachable is false is not added.
    QStringList Texts;
    int Stops = 0;
    // Read anew by both Open and Say, so a test can cut the output off before it is opened or in
    // the middle of a session.
    bool Reachable = true;
    bool Alive = true; // false: broke off mid-utterance, with no end told
};

// Records instead of speaking, and never reports that an utterance has ended. A text therefore
// counts as being spoken until the test itself calls Speech().Finished(), which lets a test hold
// the queue at a chosen point.
class RecordingOutput : public TSpeechOutput {
public:
    explicit RecordingOutput(std::shared_ptr<TSaid> said)
        : said_(std::move(said))
    {
    }
    bool Open() override { return said_->Reachable; }
    bool Say(const QString& text) override
    {
        if (!said_->Reachable)
            return false;
        said_->Texts << text;
        return true;
    }
    void Stop() override { ++said_->Stops; }
    bool Alive() override { return said_->Alive; }

private:
    // Shared with the fixture: the window owns the output, while the test goes on reading and
    // changing the same record through its own pointer.
    std::shared_ptr<TSaid> said_;
};

// Silences what a player's script would: lines starting "You hit".
struct THush : TTerminalText::TLineFilter {
    TTerminalText::TFilteredLine LineEnded(QStringView line) override
    {
        // Left as constructed, the decision lets the line through; just the matching case below
        // changes it.
        TTerminalText::TFilteredLine decision;
        if (line.startsWith(QStringLiteral("You hit")))
            decision.Verdict.Fate = TLineFate::lfSilenced;
        return decision;
    }
    // No lines of the client's own are added at a prompt.
    std::vector<TTerminalText::TClientLine> PromptShown(QStringView) override { return {}; }
};

// Where the focus, the carets and the selections are.
struct TPlaces {
    QWidget* Focus;
    QString BoxText;
    int BoxCursor;
    QString BoxSelected;
    TTextPosition PaneCaret;
    QString PaneSelected;
    TTextPosition HistoryCaret;
    QString HistorySelected;

    // Compares the fields one by one, so a field added to TPlaces must be added here too, or a
    // change in it would go unnoticed by the review key test.
    friend bool operator==(const TPlaces& a, const TPlaces& b)
    {
        return a.Focus == b.Focus && a.BoxText == b.BoxText && a.BoxCursor == b.BoxCursor &&
               a.BoxSelected == b.BoxSelected && a.PaneCaret == b.PaneCaret && a.PaneSelected == b.PaneSelected &&
               a.HistoryCaret == b.HistoryCaret && a.HistorySelected == b.HistorySelected;
    }
};

class PlayByEar : public TWithStorage<FormFixture> {
protected:
    void SetUp() override
    {
        // The base must run first: it leaves the form in place that the next line reaches into.
        // The output is swapped before a test body starts, so the lines a test sends reach the
        // recording one.
        TWithStorage<FormFixture>::SetUp();
        form->PlayByEar->UseOutput(std::make_unique<RecordingOutput>(said));
    }
    void Made(TfrmTelnetDemo& made) override
    {
        TWithStorage<FormFixture>::Made(made);
        Record(made.StorageNotices());
    }

    // Hands the window chunks as the receive thread does.
    void Arrive(const std::string& text) { form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, text); }
    void ArriveLines(int from, int to, const char* prefix = "line ")
    {
        for (int i = from; i < to; ++i)
            Arrive(prefix + std::to_string(i) + "\r\n");
    }

    // Alt with a key, pressed where the focus is.
    static void Alt(Qt::Key key)
    {
        // Asked at each press, so the key goes wherever the focus really is; a test sets it with
        // Focus first. The assertion leaves this helper but not the test that called it.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, Qt::AltModifier);
    }

    // Reads the history's terminal as well, so the test opens the history before taking the first
    // snapshot.
    TPlaces Places() const
    {
        const TTerminalText& pane = form->Memo1->Terminal();
        const TTerminalText& history = form->ReadBack->History()->Terminal();
        return {QApplication::focusWidget(), form->edtSendCommand->text(), form->edtSendCommand->cursorPosition(),
                form->edtSendCommand->selectedText(), pane.CaretPosition(), pane.SelectedText(),
                history.CaretPosition(), history.SelectedText()};
    }

    void Focus(QWidget* widget)
    {
        // The focus may arrive only after events have run. Waiting for it keeps the next Alt from
        // pressing its key in the widget that had the focus before.
        widget->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(WaitFor([&] { return HasFocus(widget); }));
    }

    // Another program's window takes the focus: the client is in the background.
    void ToBackground()
    {
        // A second call replaces the first window, and a new one is shown and activated. The wait
        // matters because what is spoken depends on which window is active when a line arrives.
        elsewhere = std::make_unique<QWidget>();
        elsewhere->show();
        elsewhere->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(elsewhere.get()));
    }
    void ToForeground()
    {
        // The other window stays open behind; it is enough that the form becomes the active one.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    // init.lua holds script; connected to server once its rules are in force
    // (they load off the window's thread).
    void ConnectWithScript(TScriptedServer& server, const char* script)
    {
        // Opening a file for writing does not create its folder, so the folder has to be there
        // first.
        QDir().mkpath(TWindowScripts::Folder());
        QFile init(TWindowScripts::InitPath());
        ASSERT_TRUE(init.open(QIODevice::WriteOnly));
        init.write(script);
        // Closing writes out what is buffered, so the whole script is on disk before the
        // connection that follows.
        init.close();
        ConnectTo(server);
        // Lines sent while the script is still loading could pass without its rules. The end of
        // loading alone does not show that there are rules, hence the second check.
        ASSERT_TRUE(WaitFor([&] { return !form->Session().Scripts().Loading(); }));
        ASSERT_TRUE(form->Session().Scripts().HasRules());
    }

    QAction* SpeakInBackground() const { return form->PlayByEar->SpeakInBackgroundAction(); }
    // Reads the file itself rather than the action's state, so a test sees what was really stored.
    // "(none)" stands for a file that cannot be opened and cannot be mistaken for an empty one.
    QByteArray StoredSetting() const
    {
        QFile file(TStoredFile::Location(TStorePlace::Config) + QStringLiteral("/speech"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    // Made with the fixture, so it already exists when SetUp hands it to the output.
    std::shared_ptr<TSaid> said = std::make_shared<TSaid>();
    std::unique_ptr<QWidget> elsewhere;
};

// --- Review keys ---------------------------------------------------------------------

TEST_F(PlayByEar, ReviewKeysSpeakFromEveryPlaceMoveNothingAndSendNothing)
{
    TScriptedServer server;
    ConnectTo(server);
    std::string lines;
    for (int i = 0; i < 60; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    server.Send(lines);
    // The lines come over a connection and may arrive in pieces. Sixty ended lines and the empty
    // one after the last make 61.
    ASSERT_TRUE(WaitFor([&] { return LastLine().isEmpty() && form->Memo1->Terminal().LineCount() == 61; }));
    ASSERT_TRUE(form->ReadBack->Open(10));
    // A caret and a selection in each, a half-typed command.
    form->Memo1->Terminal().Select({2, 0}, {2, 4});
    form->ReadBack->History()->Terminal().Select({5, 1}, {5, 3});
    form->edtSendCommand->setText("say hel");
    struct Case {
        const char* from;
        QWidget* widget;
    };
    const Case cases[] = {
        {"the command box", form->edtSendCommand},
        {"the pane", form->Memo1},
        {"the history", form->ReadBack->History()},
    };
    Told told(form->Memo1->AccessibleGate());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Focus(c.widget);
        // Done after Focus, so that gaining the focus cannot alter it: two characters from
        // position 1 select "ay" in "say hel". The snapshot is taken after this, with the
        // selection already in place.
        if (c.widget == form->edtSendCommand)
            form->edtSendCommand->setSelection(1, 2);
        const TPlaces before = Places();
        // Drops what taking the focus may have announced, leaving just the three review keys to be
        // compared.
        Told::Events().clear();
        Alt(Qt::Key_1);
        Alt(Qt::Key_0);
        Alt(Qt::Key_9);
        EXPECT_EQ(Told::Announced(), (QStringList{"line 59", "line 50", "line 51"}));
        EXPECT_TRUE(Places() == before) << "the focus, a caret or a selection moved";
        EXPECT_TRUE(form->ReadBack->IsOpen());
    }
    // Nothing went to the game: the next key typed in the pane is the first
    // byte the server reads.
    Focus(form->Memo1);
    // Bytes arrive in the order they were sent, so anything a review key had sent would stand
    // before the x and break the exact comparison below.
    QTest::keyClick(form->Memo1, Qt::Key_X);
    ASSERT_TRUE(server.WaitForReceived("x", std::chrono::milliseconds(kDeadlineMs)));
    EXPECT_EQ(server.Received(), "x");
}

TEST_F(PlayByEar, TheSameKeyTwiceCopiesTheLineAndABlankOrMissingLineIsSaid)
{
    // Three ended lines, the middle one empty. Counted from the newest, 1 is the rat, 2 the blank
    // line, 3 Bob's, and 4 lies past the oldest.
    Arrive("Bob tells you: meet at the gate\r\n\r\nA rat arrives.\r\n");
    Focus(form->edtSendCommand);
    // Emptied first, so that Bob's line can only be there through the second Alt+3.
    QGuiApplication::clipboard()->clear();
    Told told(form->Memo1->AccessibleGate());
    Told::Events().clear();
    Alt(Qt::Key_3);
    Alt(Qt::Key_3);
    EXPECT_EQ(Told::Announced(), (QStringList{"Bob tells you: meet at the gate", "Copied"}));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Bob tells you: meet at the gate");
    EXPECT_TRUE(form->edtSendCommand->text().isEmpty()) << "Alt with a digit typed into the box";

    Told::Events().clear();
    Alt(Qt::Key_2);
    Alt(Qt::Key_4);
    EXPECT_EQ(Told::Announced(), (QStringList{"blank", "No line"}));
}

TEST_F(PlayByEar, AltPageUpAndDownStepThroughTheBuffersUntilDisconnect)
{
    Arrive("You hit the rat.\r\n");
    // Buffers stand after Output in the order of their first capture: tells, then chat. The third
    // capture joins the tells buffer that is already there.
    form->PlayByEar->Capture("tells", "Bob tells you: hi");
    form->PlayByEar->Capture("chat", "[chat] Ann: lol");
    form->PlayByEar->Capture("tells", "Eve tells you: run");
    Focus(form->edtSendCommand);
    Told told(form->Memo1->AccessibleGate());
    Told::Events().clear();
    // From Output down to tells, where Alt+1 now reads that buffer's newest line, then to chat.
    // The next PageDown finds no further buffer and says chat again instead of wrapping round; two
    // PageUps lead back through tells to Output, and Alt+1 reads the game's line once more.
    Alt(Qt::Key_PageDown);
    Alt(Qt::Key_1);
    Alt(Qt::Key_PageDown);
    Alt(Qt::Key_PageDown);
    Alt(Qt::Key_PageUp);
    Alt(Qt::Key_PageUp);
    Alt(Qt::Key_1);
    EXPECT_EQ(Told::Announced(), (QStringList{"tells, 2 lines", "Eve tells you: run", "chat, 1 line", "chat, 1 line",
                                              "tells, 2 lines", "Output, 1 line", "You hit the rat."}));
    EXPECT_FALSE(form->ReadBack->IsOpen()) << "Alt+PageUp is no PageUp";
    EXPECT_TRUE(HasFocus(form->edtSendCommand));

    // Steps off Output before disconnecting, so the check below also shows that the place among
    // the buffers is not kept. Output is then the one buffer left, and it is empty.
    Alt(Qt::Key_PageDown);
    form->btnDisconnectClick();
    Told::Events().clear();
    Alt(Qt::Key_PageDown);
    EXPECT_EQ(Told::Announced(), QStringList{"Output, 0 lines"}) << "the buffers end with the session";
}

TEST_F(PlayByEar, ChannelsShowsEachBufferAsReadOnlyTextInATabOfItsOwn)
{
    QMenu* menu = form->ReadBack->ContextMenu();
    QAction* channels = form->PlayByEar->ChannelsAction();
    ASSERT_TRUE(menu->actions().contains(channels));
    // The action is enabled or disabled as the menu is about to show, so the signal is sent again
    // after the captures, before the state is checked.
    emit menu->aboutToShow();
    EXPECT_FALSE(channels->isEnabled()) << "no buffer yet";

    form->PlayByEar->Capture("tells", "Bob tells you: hi");
    form->PlayByEar->Capture("chat", "[chat] Ann: lol");
    form->PlayByEar->Capture("tells", "Eve tells you: run");
    emit menu->aboutToShow();
    ASSERT_TRUE(channels->isEnabled());
    channels->trigger();
    TChannelsDialog* dialog = nullptr;
    // The dialog is looked up anew on each try, as it need not exist or be visible as soon as the
    // action returns. The lambda leaves the pointer in dialog for the lines below.
    ASSERT_TRUE(WaitFor([&] { return (dialog = form->findChild<TChannelsDialog*>()) && dialog->isVisible(); }));
    auto* tabs = dialog->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    // Two captured buffers give two tabs; Output gets none.
    ASSERT_EQ(tabs->count(), 2);
    const QString names[] = {"tells", "chat"};
    const QString texts[] = {"Bob tells you: hi\nEve tells you: run", "[chat] Ann: lol"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tabs->tabText(i), names[i]);
        auto* text = qobject_cast<QPlainTextEdit*>(tabs->widget(i));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->toPlainText(), texts[i]);
        EXPECT_TRUE(text->isReadOnly());
    }
    EXPECT_TRUE(WaitFor([&] { return HasFocus(tabs->widget(0)); })) << "the focus starts in the first tab";
    dialog->reject();
}

// --- Speech in the background --------------------------------------------------------

TEST_F(PlayByEar, InTheBackgroundLinesAreSpokenInOrderAndStopWhenTheWindowIsActive)
{
    EXPECT_FALSE(SpeakInBackground()->isChecked()) << "off by default";
    ToBackground();
    ArriveLines(0, 2);
    EXPECT_TRUE(said->Texts.isEmpty()) << "off: nothing said";

    SpeakInBackground()->trigger();
    EXPECT_EQ(StoredSetting(), "background on\n");
    ArriveLines(2, 4);
    EXPECT_EQ(said->Texts, QStringList{"line 2"}) << "one at a time";
    form->PlayByEar->Speech().Finished();
    EXPECT_EQ(said->Texts, (QStringList{"line 2", "line 3"}));
    form->PlayByEar->Speech().Finished();

    THush hush;
    form->Memo1->Terminal().SetLineFilter(&hush);
    Arrive("You hit the rat.\r\nThe rat dies.\r\n");
    // The terminal was given a pointer to a local object, so it is taken back before hush goes out
    // of scope; the form outlives the test body.
    form->Memo1->Terminal().SetLineFilter(nullptr);
    EXPECT_EQ(said->Texts.last(), "The rat dies.") << "a silenced line is shown, not spoken";
    EXPECT_TRUE(PaneText().contains("You hit the rat."));

    ArriveLines(4, 6);
    ToForeground();
    EXPECT_EQ(said->Stops, 1) << "the client's own speech stops at once";
    const int before = said->Texts.size();
    form->PlayByEar->Speech().Finished();
    ArriveLines(6, 8);
    EXPECT_EQ(said->Texts.size(), before) << "the screen reader speaks while the window is active";

    SpeakInBackground()->trigger();
    EXPECT_EQ(StoredSetting(), "background off\n");
}

TEST_F(PlayByEar, TheSettingIsKeptBetweenRuns)
{
    SpeakInBackground()->trigger();
    // The old window is gone before the new one is made, so the setting can only have come from
    // storage.
    form.reset();
    form = std::make_unique<TfrmTelnetDemo>();
    EXPECT_TRUE(form->PlayByEar->SpeakInBackgroundAction()->isChecked());
}

TEST_F(PlayByEar, AnUnreachableSpeechDispatcherIsToldOnceAndTheGameGoesOn)
{
    said->Reachable = false;
    SpeakInBackground()->trigger();
    ToBackground();
    // Thirty lines give thirty occasions to complain, and one notice is expected.
    ArriveLines(0, 30);
    QCoreApplication::processEvents();
    ASSERT_EQ(told.size(), 1) << told.join('|').toStdString();
    EXPECT_TRUE(told.front().startsWith("Speech in the background is not available"));
    EXPECT_EQ(LastLine(), "");
    EXPECT_EQ(form->Memo1->Terminal().LineCount(), 31) << "every line shown";
}

TEST_F(PlayByEar, AnOutputThatDiesMidUtteranceIsToldOnceAndSpeechComesBackLater)
{
    SpeakInBackground()->trigger();
    ToBackground();
    ArriveLines(0, 3);
    ASSERT_EQ(said->Texts, QStringList{"line 0"});
    // It dies while saying "line 0": no end is ever told.
    said->Alive = false;
    said->Reachable = false;
    // Nobody calls Finished here, so the window has to find out by itself that the output is no
    // longer alive.
    ASSERT_TRUE(WaitFor([&] { return !form->PlayByEar->Speech().Speaking(); })) << "the queue stalled";
    QCoreApplication::processEvents();
    ASSERT_EQ(told.size(), 1) << told.join('|').toStdString();
    EXPECT_TRUE(told.front().startsWith("Speech in the background is not available"));
    ArriveLines(3, 5);
    EXPECT_EQ(said->Texts, QStringList{"line 0"});
    // Five lines and the empty one after them.
    EXPECT_EQ(form->Memo1->Terminal().LineCount(), 6) << "every line shown";

    // It is back (speech-dispatcher starts again); the next time the window
    // goes to the background it is reached again.
    said->Alive = true;
    said->Reachable = true;
    ToForeground();
    ToBackground();
    ArriveLines(5, 6);
    EXPECT_EQ(said->Texts, (QStringList{"line 0", "line 5"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(told.size(), 1) << "told once";
}

TEST_F(PlayByEar, ScriptsCaptureSilenceAndCutInThroughTheWindow)
{
    TScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(ConnectWithScript(server, R"lua(
        vorn.trigger("^(\\w+) tells you", nil, {capture = "tells"})
        vorn.silence("^You (hit|miss) ")
        vorn.trigger("^Your health is low", function() vorn.speak("Low health!", {interrupt = true}) end)
    )lua"));
    SpeakInBackground()->trigger();
    ToBackground();

    server.Send("Bob tells you: meet at the gate\r\nYou hit the rat.\r\nThe rat dies.\r\n");
    // The first utterance is held until the test ends it, so the count stays at one even after all
    // three lines have arrived.
    ASSERT_TRUE(WaitFor([&] { return said->Texts.size() == 1; }));
    form->PlayByEar->Speech().Finished();
    ASSERT_TRUE(WaitFor([&] { return said->Texts.size() == 2; }));
    EXPECT_EQ(said->Texts, (QStringList{"Bob tells you: meet at the gate", "The rat dies."}))
        << "a silenced line is not spoken";
    EXPECT_TRUE(PaneText().contains("You hit the rat.")) << "a silenced line is shown";
    // Empties the queue, so that the rat's bite below is said at once and is still being said when
    // the interrupt comes.
    form->PlayByEar->Speech().Finished();

    // Compared with later instead of a fixed number, since stops may have been counted before this
    // point.
    const int stops = said->Stops;
    server.Send("A rat bites you.\r\n");
    ASSERT_TRUE(WaitFor([&] { return said->Texts.size() == 3; }));
    server.Send("Your health is low\r\n");
    // Looks for the text wherever it stands, because the line that set off the trigger may be
    // spoken as well.
    ASSERT_TRUE(WaitFor([&] { return said->Texts.contains("Low health!"); }));
    EXPECT_GT(said->Stops, stops) << "an interrupt cuts off what is being said";

    ToForeground();
    Focus(form->edtSendCommand);
    Told told(form->Memo1->AccessibleGate());
    Told::Events().clear();
    Alt(Qt::Key_PageDown);
    Alt(Qt::Key_1);
    EXPECT_EQ(Told::Announced(), (QStringList{"tells, 1 line", "Bob tells you: meet at the gate"}));
}

// A silence goes by the line the rule saw, not by its words: the same words
// earlier in the chunk, before a trigger turned the silence on, are spoken;
// what the screen reader is told of the chunk never holds the silenced line.
TEST_F(PlayByEar, ASilencedLineIsTheOneTheRuleSawAndTheScreenReaderIsNotToldIt)
{
    TScriptedServer server;
    ASSERT_NO_FATAL_FAILURE(ConnectWithScript(server, R"lua(
        vorn.silence("^You hit ", {group = "fight"})
        vorn.enable("fight", false)
        vorn.trigger("^You attack", function() vorn.enable("fight", true) end)
    )lua"));
    Focus(form->Memo1);
    Told told(form->Memo1->AccessibleGate());
    Told::Events().clear();
    SpeakInBackground()->trigger();
    ToBackground();

    // The first "You hit" comes while the group is off, "You attack." switches it on, and the same
    // words after it are silenced, all within one send.
    server.Send("You hit the rat.\r\nYou attack.\r\nYou hit the rat.\r\nThe rat dies.\r\n");
    ASSERT_TRUE(WaitFor([&] { return PaneText().contains("The rat dies."); }));
    // The recording output never ends an utterance itself, so each turn ends one and lets the next
    // begin until the queue is empty.
    while (form->PlayByEar->Speech().Speaking())
        form->PlayByEar->Speech().Finished();
    EXPECT_EQ(said->Texts, (QStringList{"You hit the rat.", "You attack.", "The rat dies."}));
    EXPECT_EQ(PaneText().count("You hit the rat."), 2) << "a silenced line is shown";
    // The chunk may be told in several events, so their texts are joined before anything is
    // counted.
    QString inserted;
    for (const TToldEvent& e : Told::Events()) {
        if (e.Type == QAccessible::TextInserted)
            inserted += e.Text;
    }
    EXPECT_EQ(inserted.count("You hit the rat."), 1) << inserted.toStdString();
    EXPECT_TRUE(inserted.contains("You attack.\n")) << inserted.toStdString();
    EXPECT_TRUE(inserted.contains("The rat dies.\n")) << inserted.toStdString();
    // Buffer 0 is Output and lines count from 1 at the newest: 1 is "The rat dies.", 2 the
    // silenced line before it.
    EXPECT_EQ(form->PlayByEar->Buffers().Newest(0, 2), QString("You hit the rat.")) << "review still reads it";
}

// --- Reading back by ear ---------------------------------------------------------------

TEST_F(PlayByEar, PageUpAndPageDownInTheCommandBoxSayTheFirstLineInSight)
{
    ArriveLines(0, 200, "room ");
    form->Memo1->FirstVisibleLine();
    Focus(form->edtSendCommand);
    Told told(form->Memo1->AccessibleGate());
    Told::Events().clear();
    // The first PageUp opens the history and says just that; the lines in sight are read from the
    // next key on.
    QTest::keyClick(form->edtSendCommand, Qt::Key_PageUp);
    EXPECT_EQ(Told::Announced(), QStringList{"History open"});
    THistoryView* history = form->ReadBack->History();
    // Worked out after each key from what the history shows, so the test does not depend on how
    // many lines fit in the window.
    const auto firstInSight = [&] {
        return history->Terminal().Lines().Line(history->FirstVisibleLine()).Text;
    };
    // Two pages up before the one down leave room below, so the history is still open after the
    // PageDown.
    for (Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageUp, Qt::Key_PageDown}) {
        Told::Events().clear();
        QTest::keyClick(form->edtSendCommand, key);
        ASSERT_TRUE(form->ReadBack->IsOpen());
        EXPECT_EQ(Told::Announced(), QStringList{firstInSight()});
        EXPECT_TRUE(HasFocus(form->edtSendCommand));
    }
    // With the first line already at the top, PageUp has nowhere to go, yet it must still say
    // something.
    history->ScrollHistoryTo(0);
    Told::Events().clear();
    QTest::keyClick(form->edtSendCommand, Qt::Key_PageUp);
    EXPECT_EQ(Told::Announced(), QStringList{"room 0"}) << "at the top the top line is said again";
}

} // namespace
