// The window as assistive technology and a keyboard-only player meet it:
// every control named and described, the received text told as it comes,
// every control in reach of the keyboard, and the keys that work the pane
// never sent to the server.

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FormFixture.h"
#include "Told.h"
#include "platform/Exception.h"
#include "terminal/AccessibleGate.h"
#include "terminal/HistoryView.h"
#include "terminal/ReadBack.h"
#include "terminal/TerminalView.h"
#include "window/EditAccessible.h"

namespace {

using Accessibility = FormFixture;

QAccessibleInterface* Accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// The objects in the window's accessible tree, depth first.
void CollectObjects(QAccessibleInterface* iface, QList<QObject*>& objects)
{
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        ASSERT_NE(child, nullptr);
        objects << child->object();
        CollectObjects(child, objects);
    }
}

TEST_F(Accessibility, EveryControlHasANameARoleAndADescription)
{
    struct Control {
        QWidget* widget;
        QString name;
        QAccessible::Role role;
        bool described;
    };
    const Control controls[] = {
        {form->edtServer, "Server", QAccessible::EditableText, true},
        {form->edtPort, "Port", QAccessible::SpinBox, true},
        {form->btnConnect, "Connect", QAccessible::Button, true},
        {form->btnDisconnect, "Disconnect", QAccessible::Button, true},
        {form->Memo1, "Output", QAccessible::Terminal, true},
        {form->edtSendCommand, "Command", QAccessible::EditableText, true},
        {form->chkAnsiPassThrough, "Ignore Ansi escape codes", QAccessible::CheckBox, true},
        {form->lblServer, "Server:", QAccessible::StaticText, false},
        {form->lblPort, "Port", QAccessible::StaticText, false},
        {form->Label1, "Send command", QAccessible::StaticText, false},
    };
    QList<QObject*> inTree;
    CollectObjects(Accessible(form.get()), inTree);
    for (const Control& c : controls) {
        SCOPED_TRACE(c.widget->objectName().toStdString());
        QAccessibleInterface* iface = Accessible(c.widget);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), c.name);
        EXPECT_EQ(iface->role(), c.role);
        if (c.described) {
            EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty());
        }
        EXPECT_TRUE(inTree.contains(c.widget)) << "reachable from the window";
    }
    EXPECT_EQ(Accessible(form.get())->text(QAccessible::Name), form->windowTitle());
    EXPECT_EQ(Accessible(form.get())->role(), QAccessible::Window) << "a frame, where readers look for the status bar";

    // The status bar is named by what it shows, empty at start.
    QAccessibleInterface* status = Accessible(form->sbrStatus);
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    EXPECT_EQ(status->text(QAccessible::Name), "");
    EXPECT_FALSE(status->text(QAccessible::Description).isEmpty());
    EXPECT_TRUE(inTree.contains(form->sbrStatus));

    // "Send command" labels the command box.
    bool labelled = false;
    for (const auto& relation : Accessible(form->edtSendCommand)->relations(QAccessible::Label))
        labelled = labelled || relation.first->object() == form->Label1;
    EXPECT_TRUE(labelled);
}

// Assistive technology hears of the connection through the status bar's
// name, and of every received chunk as text inserted into "Output".
TEST_F(Accessibility, StatusAndReceivedTextReachAssistiveTechnology)
{
    static std::vector<QString>* inserted = nullptr;
    std::vector<QString> texts;
    inserted = &texts;
    const auto previous = form->Memo1->AccessibleGate().SetObserver([](QAccessibleEvent* event) {
        if (inserted && event->type() == QAccessible::TextInserted)
            inserted->push_back(static_cast<QAccessibleTextInsertEvent*>(event)->textInserted());
    });

    TScriptedServer server;
    ConnectTo(server);
    EXPECT_EQ(Accessible(form->sbrStatus)->text(QAccessible::Name), "Connect");

    const QString whole = "Welcome!\n> A goblin arrives.\n> ";
    ServerSays(server, "Welcome!\r\n> ", "Welcome!\n> ");
    ServerSays(server, "\x1b[32mA goblin\x1b[37m arrives.\r\n> ", whole);
    QAccessibleTextInterface* text = Accessible(form->Memo1)->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(0, text->characterCount()), whole);
    EXPECT_EQ(text->cursorPosition(), whole.size());
    QString told;
    for (const QString& t : texts)
        told += t;
    EXPECT_EQ(told, whole) << "every chunk told as it came";

    form->Memo1->AccessibleGate().SetObserver(previous);
    inserted = nullptr;
}

// A screen reader speaks the new text of the focused control only: the pane
// tells of a chunk once it has the focus, and a chunk that leaves the focus
// in a half-typed command is announced. Connecting and disconnecting are
// announced without changing what the status bar shows.
TEST_F(Accessibility, ReceivedTextIsToldWhereTheFocusIsAndTheConnectionIsAnnounced)
{
    Told told(form->Memo1->AccessibleGate());
    Told::Events().clear();
    TScriptedServer server;
    ConnectTo(server);
    EXPECT_EQ(form->sbrStatus->currentMessage(), "Connect");
    EXPECT_EQ(Told::Announced(), QStringList{"Connected"});

    // From an empty command box the chunk takes the focus to the pane first.
    form->edtSendCommand->setFocus();
    Told::Events().clear();
    ServerSays(server, "Welcome!\r\n> ", "Welcome!\n> ");
    ASSERT_FALSE(Told::Events().empty());
    for (const TToldEvent& e : Told::Events())
        EXPECT_TRUE(e.PaneFocused) << "told before the focus moved: " << e.Type;
    EXPECT_EQ(Told::Events().front().Text, "Welcome!\n> ");
    EXPECT_TRUE(Told::Announced().isEmpty());

    // A half-typed command keeps the focus; the chunk is announced whole.
    form->edtSendCommand->setFocus();
    QTest::keyClicks(form->edtSendCommand, "say hel");
    Told::Events().clear();
    ServerSays(server, "\x1b[35mA goblin\x1b[37m arrives.\r\n> ", "Welcome!\n> A goblin arrives.\n> ");
    EXPECT_TRUE(HasFocus(form->edtSendCommand));
    EXPECT_EQ(Told::Announced(), QStringList{"A goblin arrives.\n> "});

    // The pane says what it is when the player moves the focus to it.
    Told::Events().clear();
    QTest::keyClick(form->edtSendCommand, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(HasFocus(form->Memo1));
    EXPECT_EQ(Told::Announced(), QStringList{"Output, terminal"});

    Told::Events().clear();
    form->btnDisconnect->click();
    EXPECT_EQ(Told::Announced(), QStringList{"Disconnected"});
    EXPECT_EQ(form->sbrStatus->currentMessage(), "Connect") << "the status bar keeps what it showed";
}

// The history is read-only text named "History" with a caret of its own,
// read through the pane's text interface; opening, closing, find's answers
// and text that arrives while the player reads are announced.
TEST_F(Accessibility, TheHistoryIsReadableTextAndReadingBackIsAnnounced)
{
    Told told(form->Memo1->AccessibleGate());
    for (int i = 0; i < 80; ++i)
        form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, "room " + std::to_string(i) + "\r\n");
    form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, "A troll is here.\r\n");
    for (int i = 80; i < 120; ++i)
        form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, "room " + std::to_string(i) + "\r\n");
    Told::Events().clear();
    TReadBack* readBack = form->ReadBack;
    ASSERT_TRUE(readBack->Open(10));
    EXPECT_EQ(Told::Announced(), QStringList{"History open"});

    QAccessibleInterface* history = Accessible(readBack->History());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->text(QAccessible::Name), "History");
    EXPECT_EQ(history->role(), QAccessible::EditableText);
    EXPECT_TRUE(history->state().readOnly);
    EXPECT_FALSE(history->text(QAccessible::Description).isEmpty());
    QAccessibleTextInterface* text = history->textInterface();
    ASSERT_NE(text, nullptr);
    // Its caret is its own, on the lines it shows; the pane's stays at the end.
    readBack->History()->Terminal().SetCaretPosition({5, 0});
    int start = 0;
    int end = 0;
    EXPECT_EQ(text->textAtOffset(text->cursorPosition(), QAccessible::LineBoundary, &start, &end), "room 5\n");
    QAccessibleTextInterface* output = Accessible(form->Memo1)->textInterface();
    EXPECT_EQ(output->cursorPosition(), output->characterCount());

    // Text arriving while the history has the focus is announced.
    readBack->History()->setFocus();
    Told::Events().clear();
    form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, "A goblin arrives.\r\n");
    EXPECT_EQ(Told::Announced(), QStringList{"A goblin arrives.\n"});

    Told::Events().clear();
    readBack->ShowFind();
    QTest::keyClicks(readBack->FindBox(), "troll");
    QTest::keyClick(readBack->FindBox(), Qt::Key_Return);
    QTest::keyClick(readBack->FindBox(), Qt::Key_Return);
    readBack->FindBox()->setText("dragon");
    QTest::keyClick(readBack->FindBox(), Qt::Key_Return);
    EXPECT_EQ(Told::Announced(), (QStringList{"Find", "A troll is here.", "No older match", "Not found"}));

    Told::Events().clear();
    QTest::keyClick(readBack->FindBox(), Qt::Key_Escape);
    EXPECT_EQ(Told::Announced().value(0), "History closed");
}

// A server that ends the session changes nothing visible (Disconnect is still
// the way back), but a screen reader hears of it, after the last text.
TEST_F(Accessibility, AServerThatClosesIsAnnouncedAfterItsLastText)
{
    Told told(form->Memo1->AccessibleGate());
    TScriptedServer server;
    ConnectTo(server);
    Told::Events().clear();
    server.Send("Goodbye.\r\n");
    server.Close();
    ASSERT_TRUE(WaitFor([&] { return Told::Announced().contains("The server closed the connection"); }));
    EXPECT_EQ(Told::Announced(), QStringList{"The server closed the connection"});
    ASSERT_FALSE(Told::Events().empty());
    EXPECT_EQ(Told::Events().front().Text, "Goodbye.\n");
    EXPECT_EQ(Told::Events().back().Type, QAccessible::ObjectShow) << "the notice comes after the text";
    EXPECT_EQ(PaneText(), "Goodbye.\n");
    EXPECT_FALSE(form->btnConnect->isEnabled());
    EXPECT_TRUE(form->btnDisconnect->isEnabled());
    EXPECT_EQ(form->sbrStatus->currentMessage(), "Connect");

    // Disconnect is told as ever, and a session ended by Disconnect is not
    // told as closed by the server.
    Told::Events().clear();
    form->btnDisconnect->click();
    EXPECT_EQ(Told::Announced(), QStringList{"Disconnected"});
    ConnectTo(server);
    Told::Events().clear();
    form->btnDisconnect->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(Told::Announced(), QStringList{"Disconnected"});
}

// A pane that cannot take the focus still fails as before, its text
// appended; what was held back for the focus is told all the same.
TEST_F(Accessibility, AChunkThatCannotMoveTheFocusFailsAsBeforeAndIsStillTold)
{
    Told told(form->Memo1->AccessibleGate());
    Told::Events().clear();
    form->Memo1->hide();
    try {
        form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, "Hidden text");
        ADD_FAILURE() << "no focus error";
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(e.Message(), "Cannot focus a disabled or invisible window");
    }
    EXPECT_EQ(LastLine(), "Hidden text");
    ASSERT_FALSE(Told::Events().empty());
    EXPECT_EQ(Told::Events().front().Text, "Hidden text");
}

// The one-line boxes are read whole (the attributes run over the whole text,
// as a screen reader builds the line from them), and a box that hides its
// text offers no text and says it is a password box.
TEST_F(Accessibility, OneLineBoxesReadWholeAndHiddenTextOffersNothing)
{
    struct Box {
        QLineEdit* edit;
        QString text;
    };
    const Box boxes[] = {
        {form->edtServer, "localhost"},
        {form->edtSendCommand, "look at the well"},
        {form->edtPort->findChild<QLineEdit*>(), "4001"},
    };
    for (const Box& box : boxes) {
        SCOPED_TRACE(box.text.toStdString());
        ASSERT_NE(box.edit, nullptr);
        box.edit->setText(box.text);
        QAccessibleTextInterface* text = Accessible(box.edit)->textInterface();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(0, -1), box.text);
        int start = -1;
        int end = -1;
        EXPECT_EQ(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end), box.text);
        for (int offset : {0, static_cast<int>(box.text.size()) - 1, static_cast<int>(box.text.size())}) {
            text->attributes(offset, &start, &end);
            EXPECT_EQ(start, 0) << offset;
            EXPECT_EQ(end, box.text.size()) << offset;
        }
    }

    QLineEdit* command = form->edtSendCommand;
    command->setEchoMode(QLineEdit::Password);
    QAccessibleInterface* hidden = Accessible(command);
    EXPECT_TRUE(hidden->state().passwordEdit);
    EXPECT_EQ(hidden->textInterface(), nullptr) << "no text, and no text events";
    EXPECT_EQ(hidden->editableTextInterface(), nullptr);
    EXPECT_EQ(hidden->text(QAccessible::Value), "");
    EXPECT_EQ(hidden->text(QAccessible::Name), "Command");

    command->setEchoMode(QLineEdit::Normal);
    EXPECT_FALSE(Accessible(command)->state().passwordEdit);
    ASSERT_NE(Accessible(command)->textInterface(), nullptr);
    EXPECT_EQ(Accessible(command)->textInterface()->text(0, -1), "look at the well");
}

// Every text the window shows reads through one helper with one rule for odd
// offsets: -1 is the end; a question about a place outside the text answers
// nothing; a range or the caret is cut to the text; at the end there is no
// character, the line is the last line and the attributes are the last
// character's. A pane with no line and a hidden box (reached directly) read
// as the empty text.
TEST_F(Accessibility, OddOffsetsFollowOneRuleInEveryText)
{
    for (int i = 0; i < 60; ++i)
        form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, "room " + std::to_string(i) + "\r\n");
    form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, "\x1b[31mnorth\x1b[0m and south");
    ASSERT_TRUE(form->ReadBack->Open(10));
    form->edtServer->setText("localhost");
    form->edtSendCommand->setText("secret");
    form->edtSendCommand->setEchoMode(QLineEdit::Password);

    TTerminalView emptyPane; // no line at all, as before the first chunk

    struct Source {
        const char* Name;
        QObject* Object;
        int Length;
    };
    const Source sources[] = {
        {"empty pane", &emptyPane, 0},
        {"pane", form->Memo1, Accessible(form->Memo1)->textInterface()->characterCount()},
        {"history", form->ReadBack->History(), Accessible(form->Memo1)->textInterface()->characterCount()},
        {"one-line box", form->edtServer, 9},
        {"hidden box", form->edtSendCommand, 0},
    };

    enum TQuestion { qAt, qBefore, qAfter, qAttributes, qText };
    // Offsets named by the length L of the text.
    enum TPlace { pBelow /* -2 */, pEndMark /* -1 */, pFirst, pLast /* L - 1, or 0 */, pEnd, pPast /* L + 1 */ };
    struct TAsk {
        TQuestion Question;
        QAccessible::TextBoundaryType Type;
        TPlace Offset;
        TPlace Offset2; // the end of a range
    };
    struct TAnswer {
        QString Text;
        int Start = -1;
        int End = -1;
    };
    struct Case {
        const char* Rule;
        TAsk Ask;
        std::optional<TAsk> SameAs; // none: no answer
    };
    using A = QAccessible;
    const Case cases[] = {
        {"-1 is the end", {qAt, A::LineBoundary, pEndMark, pFirst}, TAsk{qAt, A::LineBoundary, pEnd, pFirst}},
        {"-1 is the end", {qBefore, A::CharBoundary, pEndMark, pFirst}, TAsk{qBefore, A::CharBoundary, pEnd, pFirst}},
        {"-1 is the end", {qAttributes, A::CharBoundary, pEndMark, pFirst}, TAsk{qAttributes, A::CharBoundary, pEnd, pFirst}},
        {"no character at the end", {qAt, A::CharBoundary, pEnd, pFirst}, std::nullopt},
        {"no word at the end", {qAt, A::WordBoundary, pEnd, pFirst}, std::nullopt},
        {"nothing after the end", {qAfter, A::CharBoundary, pEnd, pFirst}, std::nullopt},
        {"the line at the end is the last", {qAt, A::LineBoundary, pEnd, pFirst}, TAsk{qAt, A::LineBoundary, pLast, pFirst}},
        {"the end has the last character's attributes", {qAttributes, A::CharBoundary, pEnd, pFirst},
         TAsk{qAttributes, A::CharBoundary, pLast, pFirst}},
        {"a range is cut to the text", {qText, A::NoBoundary, pBelow, pPast}, TAsk{qText, A::NoBoundary, pFirst, pEnd}},
        {"a range is cut to the text", {qText, A::NoBoundary, pFirst, pEndMark}, TAsk{qText, A::NoBoundary, pFirst, pEnd}},
        {"a range is cut to the text", {qText, A::NoBoundary, pEnd, pFirst}, std::nullopt},
    };

    // Below -1 and past the end, every question answers nothing.
    std::vector<Case> outside;
    for (const TPlace place : {pBelow, pPast}) {
        for (const TQuestion question : {qAt, qBefore, qAfter, qAttributes}) {
            for (const A::TextBoundaryType type : {A::CharBoundary, A::WordBoundary, A::LineBoundary, A::NoBoundary})
                outside.push_back({"outside the text", {question, type, place, pFirst}, std::nullopt});
        }
    }

    for (const Source& source : sources) {
        SCOPED_TRACE(source.Name);
        // The hidden box offers no text interface; reached anyway, it reads as empty.
        auto* text = dynamic_cast<QAccessibleTextInterface*>(Accessible(source.Object));
        ASSERT_NE(text, nullptr);
        const int length = text->characterCount();
        ASSERT_EQ(length, source.Length);
        const auto offset = [length](TPlace place) {
            const int offsets[] = {-2, -1, 0, std::max(0, length - 1), length, length + 1};
            return offsets[place];
        };
        const auto ask = [&](const TAsk& a) {
            TAnswer answer;
            const int at = offset(a.Offset);
            switch (a.Question) {
            case qAt:
                answer.Text = text->textAtOffset(at, a.Type, &answer.Start, &answer.End);
                break;
            case qBefore:
                answer.Text = text->textBeforeOffset(at, a.Type, &answer.Start, &answer.End);
                break;
            case qAfter:
                answer.Text = text->textAfterOffset(at, a.Type, &answer.Start, &answer.End);
                break;
            case qAttributes:
                answer.Text = text->attributes(at, &answer.Start, &answer.End);
                break;
            case qText:
                answer.Text = text->text(at, offset(a.Offset2));
                break;
            }
            return answer;
        };
        std::vector<Case> all(std::begin(cases), std::end(cases));
        all.insert(all.end(), outside.begin(), outside.end());
        for (const Case& c : all) {
            SCOPED_TRACE(testing::Message() << c.Rule << ": question " << c.Ask.Question << ", type " << c.Ask.Type
                                            << ", place " << c.Ask.Offset);
            const TAnswer got = ask(c.Ask);
            const TAnswer expected = c.SameAs ? ask(*c.SameAs) : TAnswer{};
            EXPECT_EQ(got.Text, expected.Text);
            EXPECT_EQ(got.Start, expected.Start);
            EXPECT_EQ(got.End, expected.End);
        }

        // What the rule says at the end of a text with characters, and of an empty one.
        TAnswer line;
        line.Text = text->textAtOffset(length, A::LineBoundary, &line.Start, &line.End);
        EXPECT_EQ(line.End, length) << "the last line ends at the end";
        int start = 0;
        int end = 0;
        const bool attributed = !text->attributes(length, &start, &end).isEmpty();
        EXPECT_EQ(attributed, length > 0) << "an empty text has no attributes";
        EXPECT_TRUE(text->characterRect(-2).isEmpty());
        EXPECT_TRUE(text->characterRect(length + 1).isEmpty());

        // The caret is cut to the text.
        for (const auto& [asked, expected] : {std::pair{pEndMark, pEnd}, {pPast, pEnd}, {pBelow, pFirst}}) {
            text->setCursorPosition(offset(asked));
            EXPECT_EQ(text->cursorPosition(), offset(expected)) << "caret put at " << offset(asked);
        }
    }
}

// With the keyboard alone: Tab walks the controls, Tab in the pane is text,
// Ctrl+Tab and Ctrl+Shift+Tab leave the pane, the zoom keys work, and none of
// these reaches the server.
TEST_F(Accessibility, KeyboardAloneReachesEveryControlAndLeavesThePane)
{
    TScriptedServer server;
    form->edtServer->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(HasFocus(form->btnConnect));
    form->edtPort->SetValue(server.Port());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // Connect, as a keyboard user presses it
    ASSERT_TRUE(WaitFor([&] { return server.Accepted() == 1; }));
    ServerSays(server, "> ", "> ");
    ASSERT_TRUE(HasFocus(form->Memo1)) << "received text takes the focus to the pane";

    // From the pane on round the window and back, Disconnect now enabled.
    QTest::keyClick(form->Memo1, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(HasFocus(form->edtSendCommand));
    const QList<QWidget*> walk = {form->chkAnsiPassThrough, form->edtServer, form->edtPort, form->btnDisconnect,
                                  form->Memo1};
    for (QWidget* expected : walk) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(HasFocus(expected)) << expected->objectName().toStdString();
    }
    QTest::keyClick(form->Memo1, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(HasFocus(form->btnDisconnect));

    // The pane keeps its own point-sized font (which follows the desktop's
    // scaling), not the window's 11 pixels.
    EXPECT_EQ(form->Memo1->font().pointSizeF(), TTerminalView::BasePointSize);
    form->Memo1->setFocus();
    QTest::keyClick(form->Memo1, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(form->Memo1, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(form->Memo1, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(form->Memo1->Zoom(), 1);
    QTest::keyClick(form->Memo1, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(form->Memo1->Zoom(), 0);
    QTest::keyClick(form->Memo1, Qt::Key_Tab);  // typed: sent and shown
    QTest::keyClick(form->Memo1, Qt::Key_Tab, Qt::ControlModifier);
    ASSERT_TRUE(HasFocus(form->edtSendCommand));

    // What the server got is the typed Tab and the command, nothing else.
    QTest::keyClicks(form->edtSendCommand, "look");
    QTest::keyClick(form->edtSendCommand, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return server.Received().size() >= 7; })) << server.Received();
    EXPECT_EQ(server.Received(), "\tlook\r\n");
    EXPECT_EQ(LastLine(), "> \t");
}

}  // namespace
