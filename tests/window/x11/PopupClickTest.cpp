// A click on another control while a popup is open (the server box's
// suggestions, the pane's or the history's menu) closes it and acts on that
// control, as in a browser's address bar; keys the server box takes stay in
// it, and keys typed after the click go where it put the focus. Clicked and
// typed on a real X display, where an open popup holds the pointer.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>

#include "platform/net/IdTLSIOHandlerSocket.h"
#include "terminal/HistoryView.h"
#include "terminal/ReadBack.h"
#include "terminal/TerminalView.h"
#include "tests/window/FormFixture.h"
#include "tests/window/StorageFixture.h"
#include "tests/window/x11/XInput.h"
#include "window/CertificateQuestion.h"
#include "window/RecentServers.h"
#include "window/ServerChooser.h"

namespace {

using testing_support::PointerOn;
using testing_support::PressKeys;
using testing_support::TypeKeys;
using testing_support::XDo;

// How the button goes down and up: at once, both waiting in the queue before
// the window sees either (xdotool's click), or as a person does, the release
// after the window has handled the press.
enum class TClick { Quick, Held };

struct TClickCase {
    const char* name;
    std::function<QWidget*(TfrmTelnetDemo&)> target;
    // What the player does after the click (keys), or nothing.
    QString keys;
    QString typed;
    // The control acted: waited on after the click and the keys.
    std::function<bool(TfrmTelnetDemo&, const TScriptedServer&)> acted;
};

void PrintTo(const TClickCase& row, std::ostream* os) { *os << row.name; }
void PrintTo(TClick how, std::ostream* os) { *os << (how == TClick::Quick ? "quick" : "held"); }

const TClickCase kCases[] = {
    {"PortBox", [](TfrmTelnetDemo& f) -> QWidget* { return f.edtPort; }, QStringLiteral("ctrl+a"), QStringLiteral("4001"),
     [](TfrmTelnetDemo& f, const TScriptedServer&) { return HasFocus(f.edtPort) && f.edtPort->text() == QLatin1String("4001"); }},
    {"CommandBox", [](TfrmTelnetDemo& f) -> QWidget* { return f.edtSendCommand; }, QString(), QStringLiteral("look"),
     [](TfrmTelnetDemo& f, const TScriptedServer&) { return HasFocus(f.edtSendCommand) && f.edtSendCommand->text() == QLatin1String("look"); }},
    {"CheckBox", [](TfrmTelnetDemo& f) -> QWidget* { return f.chkAnsiPassThrough; }, QString(), QString(),
     [](TfrmTelnetDemo& f, const TScriptedServer&) { return f.chkAnsiPassThrough->isChecked(); }},
    {"ConnectButton", [](TfrmTelnetDemo& f) -> QWidget* { return f.btnConnect; }, QString(), QString(),
     [](TfrmTelnetDemo&, const TScriptedServer& server) { return server.Accepted() == 1; }},
    {"Pane", [](TfrmTelnetDemo& f) -> QWidget* { return f.Memo1; }, QString(), QString(),
     [](TfrmTelnetDemo& f, const TScriptedServer&) { return HasFocus(f.Memo1); }},
};

// The window on the X display, shown, active, with the focus in the server
// box, and a recent server stored.
class XWindowFixture : public TStorageFixture {
protected:
    void SetUp() override
    {
        TStorageFixture::SetUp();
        VORN_REQUIRE_X_INPUT();
        TRecentServers{notices}.Add(IdentityOf(ParseServerAddress("127.0.0.1"), 4000));
        form = std::make_unique<TfrmTelnetDemo>();
        form->Errors().OnShow = [this](const QString& text) { shown.append(text); };
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_TRUE(HasFocus(form->edtServer));
    }
    void TearDown() override
    {
        form.reset();
        TStorageFixture::TearDown();
    }

    std::unique_ptr<TfrmTelnetDemo> form;
    QStringList shown;
};

class ServerListClickTest : public XWindowFixture, public ::testing::WithParamInterface<std::tuple<TClickCase, TClick>> {
protected:
    QAbstractItemView* List() const { return form->ServerChooser()->Completer()->popup(); }

    // The player types a server used before: the suggestions open.
    void TypeKnownServer()
    {
        ASSERT_TRUE(PressKeys(QStringLiteral("ctrl+a")));
        ASSERT_TRUE(TypeKeys(QStringLiteral("127.0.0.1")));
        ASSERT_TRUE(WaitFor([&] { return List()->isVisible() && form->edtServer->text() == QLatin1String("127.0.0.1"); }))
            << form->edtServer->text().toStdString();
    }

    void Click(QWidget* target, TClick how)
    {
        if (how == TClick::Quick) {
            ASSERT_TRUE(PointerOn(target, {QStringLiteral("click"), QStringLiteral("1")}));
            return;
        }
        ASSERT_TRUE(PointerOn(target, {QStringLiteral("mousedown"), QStringLiteral("1")}));
        ASSERT_TRUE(WaitFor([&] { return !List()->isVisible(); }));
        ASSERT_TRUE(XDo({QStringLiteral("mouseup"), QStringLiteral("1")}));
    }
};

TEST_P(ServerListClickTest, AClickOnAnotherControlClosesTheListAndActsOnIt)
{
    const auto& [row, how] = GetParam();
    TScriptedServer server;
    form->edtPort->SetValue(server.Port());
    TypeKnownServer();

    Click(row.target(*form), how);
    if (!row.keys.isEmpty()) {
        ASSERT_TRUE(PressKeys(row.keys));
    }
    if (!row.typed.isEmpty()) {
        ASSERT_TRUE(TypeKeys(row.typed));
    }

    EXPECT_TRUE(WaitFor([&] { return row.acted(*form, server); }))
        << "focus in " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing")
        << ", server box " << form->edtServer->text().toStdString() << ", port box " << form->edtPort->text().toStdString();
    EXPECT_FALSE(List()->isVisible());
    EXPECT_EQ(form->edtServer->text(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
}

INSTANTIATE_TEST_SUITE_P(, ServerListClickTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(TClick::Quick, TClick::Held)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == TClick::Quick ? "Quick" : "Held");
                         });

// The list's own entries still take a click.
TEST_F(ServerListClickTest, AClickOnAnEntryPicksIt)
{
    TypeKnownServer();
    const QRect entry = List()->visualRect(List()->model()->index(0, 0));
    ASSERT_TRUE(XDo({QStringLiteral("mousemove"), QString::number(List()->viewport()->mapToGlobal(entry.center()).x()),
                     QString::number(List()->viewport()->mapToGlobal(entry.center()).y()), QStringLiteral("click"),
                     QStringLiteral("1")}));
    EXPECT_TRUE(WaitFor([&] { return form->edtServer->text() == QLatin1String("telnet://127.0.0.1:4000"); }))
        << form->edtServer->text().toStdString();
    EXPECT_EQ(form->edtPort->Value(), 4000);
    EXPECT_FALSE(List()->isVisible());
}

// The context menu of the pane and of the history (one menu): a click on
// another control closes it and acts there too.
class PaneMenuClickTest : public XWindowFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(PaneMenuClickTest, AClickOutsideTheMenuClosesItAndActsOnWhatItClicked)
{
    const bool fromHistory = GetParam();
    for (int i = 0; i < 200; ++i)
        form->IdTelnetDemoDataAvailable(*form->IdTelnetDemo, "room line " + std::to_string(i) + "\r\n");
    if (fromHistory) {
        ASSERT_TRUE(form->ReadBack->Open(50));
    }
    TTerminalView* view = fromHistory ? static_cast<TTerminalView*>(form->ReadBack->History()) : form->Memo1;
    ASSERT_TRUE(WaitFor([&] { return view->isVisible(); }));

    ASSERT_TRUE(PointerOn(view, {QStringLiteral("click"), QStringLiteral("3")}));
    QMenu* menu = form->ReadBack->ContextMenu();
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    ASSERT_TRUE(PointerOn(form->edtSendCommand, {QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(TypeKeys(QStringLiteral("look")));

    EXPECT_TRUE(WaitFor([&] { return HasFocus(form->edtSendCommand) && form->edtSendCommand->text() == QLatin1String("look"); }))
        << "focus in " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing")
        << ", command box " << form->edtSendCommand->text().toStdString();
    EXPECT_FALSE(menu->isVisible());
}

INSTANTIATE_TEST_SUITE_P(, PaneMenuClickTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "History" : "Pane"); });

// The certificate question is a modal box, not a popup: its buttons take the
// first click, and the window under it takes none until it is answered.
TEST_F(XWindowFixture, TheCertificateQuestionTakesTheFirstClick)
{
    TIdCertificateProblem problem{"localhost", "self-signed certificate", "AA:BB", "CC:DD"};
    TServerIdentity server = IdentityOf(ParseServerAddress("telnets://localhost:47120"), 4001);
    QTimer::singleShot(0, [&] {
        QWidget* box = nullptr;
        ASSERT_TRUE(WaitFor([&] { return (box = QApplication::activeModalWidget()) && box->isVisible(); }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        auto* thisTime = box->findChild<QPushButton*>(QStringLiteral("connectThisTime"));
        ASSERT_NE(thisTime, nullptr);
        // Behind it, the command box first: it takes no click.
        ASSERT_TRUE(PointerOn(form->edtSendCommand, {QStringLiteral("click"), QStringLiteral("1")}));
        ASSERT_TRUE(PointerOn(thisTime, {QStringLiteral("click"), QStringLiteral("1")}));
    });
    bool reachedBehind = false;
    QObject::connect(qApp, &QApplication::focusChanged, form.get(),
                     [&](QWidget*, QWidget* now) { reachedBehind |= now == form->edtSendCommand; });
    EXPECT_EQ(TCertificateQuestion::Ask(form.get(), problem, server), caThisTime);
    EXPECT_FALSE(reachedBehind);
}

}  // namespace
