// A click on another control while the server box shows its suggestions
// closes them and acts on that control, as in a browser's address bar; keys
// the server box takes stay in it. Clicked and typed on a real X display,
// where the list holds the pointer while it is open.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QCompleter>
#include <QPushButton>

#include <functional>
#include <memory>

#include "tests/window/FormFixture.h"
#include "tests/window/StorageFixture.h"
#include "tests/window/x11/XInput.h"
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

class ServerListClickTest : public TWithStorage<::testing::TestWithParam<std::tuple<TClickCase, TClick>>> {
protected:
    void SetUp() override
    {
        TWithStorage::SetUp();
        VORN_REQUIRE_X_INPUT();
        TExceptionDisplay::OnShow = [this](const QString& text) { shown.append(text); };
        TRecentServers().Add(IdentityOf(ParseServerAddress("127.0.0.1"), 4000));
        form = std::make_unique<TfrmTelnetDemo>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_TRUE(HasFocus(form->edtServer));
    }
    void TearDown() override
    {
        form.reset();
        TExceptionDisplay::OnShow = nullptr;
        TWithStorage::TearDown();
    }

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

    std::unique_ptr<TfrmTelnetDemo> form;
    QStringList shown;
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

}  // namespace
