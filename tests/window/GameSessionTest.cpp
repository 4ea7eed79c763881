// A session on its own, with no window around it: a bare widget as the
// parent of its dialogs and a terminal text with no view, against a scripted
// server on 127.0.0.1. What the window would show arrives through the
// session's events.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LoadGate.h"
#include "ScriptedServer.h"
#include "engine/ServerAddress.h"
#include "terminal/TerminalText.h"
#include "tests/support/QtPrinters.h"
#include "window/ExceptionDisplay.h"
#include "window/GameSession.h"
#include "window/SessionHold.h"
#include "window/StorageNotices.h"
#include "window/WindowScripts.h"

namespace {

constexpr int kDeadlineMs = 20000;

bool WaitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, kDeadlineMs);
}

const std::string kIacGa = "\xFF\xF9";
const std::string kWillEcho = "\xFF\xFB\x01";

class GameSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        errors.OnShow = [this](const QString& text) { shown.append(text); };
        notices.OnShow = [this](const QString& text) { shown.append(text); };
    }

    void Connect()
    {
        session->Connect(ParseServerAddress("127.0.0.1"), server.Port());
        ASSERT_TRUE(WaitFor([&] { return server.Accepted() > 0; }));
    }

    void WriteServerScript(const QByteArray& text)
    {
        const QString path = TWindowScripts::ServerPath(IdentityOf(ParseServerAddress("127.0.0.1"), server.Port()));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QStringList shown;
    TExceptionDisplay errors;
    TStorageNotices notices;
    QWidget window;
    TTerminalText pane;
    TScriptedServer server;
    // Last, so that it goes first: its receive thread reaches everything above.
    std::unique_ptr<TGameSession> session = std::make_unique<TGameSession>(window, pane, notices, errors);
};

// Every event of the session's face is one the owner may leave unassigned:
// a session that no one watches still connects, takes the server's text,
// its echo and its prompts, outlives the server's close and disconnects.
TEST_F(GameSessionTest, WithItsEventsUnassignedASessionRunsItsWholeCourse)
{
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(session->Connected());
    ASSERT_TRUE(session->Server().has_value());
    EXPECT_EQ(session->Server()->Port, server.Port());

    // One event assigned, to see the end: everything before it went by unwatched.
    std::optional<TIdTelnetSessionEnd> ended;
    session->OnSessionEnded = [&](TIdTelnet&, TIdTelnetSessionEnd reason) { ended = reason; };
    server.Send(kWillEcho + "Name? " + kIacGa + "Welcome.\r\n");
    // Closed once the answer is read: closed with it unread, the server's
    // end would be a reset.
    ASSERT_TRUE(WaitFor([&] { return server.Received().find("\xFF\xFD\x01") != std::string::npos; }));
    server.Close();
    ASSERT_TRUE(WaitFor([&] { return ended.has_value(); }));
    EXPECT_EQ(*ended, tseConnectionEnded) << "a failure in a hand-off ends receiving otherwise";

    session->Disconnect();
    EXPECT_FALSE(session->Connected());
    EXPECT_EQ(shown, QStringList());
}

// While the session's first load of scripts runs, a chunk and the session's
// end wait; once the load is decided they reach the owner in the order they
// came, each chunk with the prompts the server marked in it.
TEST_F(GameSessionTest, WhatArrivesWhileTheScriptsLoadReachesTheOwnerAfterTheLoadInOrder)
{
    WriteServerScript("vorn.gag('^never shown$')\n");
    TLoadGate gate(session->Scripts());

    std::string text;
    std::vector<std::size_t> marks;  // offsets into text
    std::vector<std::string> order;
    session->OnDataAvailable = [&](TIdTelnet&, const std::string& buffer, const std::vector<std::size_t>& promptMarks) {
        for (std::size_t mark : promptMarks)
            marks.push_back(text.size() + mark);
        text += buffer;
        order.push_back("text");
    };
    session->OnSessionEnded = [&](TIdTelnet&, TIdTelnetSessionEnd) { order.push_back("end"); };

    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(session->Scripts().Loading());
    const std::string login = "Name? ";
    const std::string banner = "Welcome.\r\n";
    server.Send(login + kIacGa + banner);
    ASSERT_TRUE(WaitFor([&] { return session->Held().WaitingBytes() == login.size() + banner.size(); }))
        << session->Held().WaitingBytes();
    server.Close();
    // The receive thread ends once the session's end has been handed over.
    ASSERT_TRUE(WaitFor([&] { return session->Telnet().ReadThread() && session->Telnet().ReadThread()->Finished(); }));
    EXPECT_TRUE(order.empty()) << "handed on before the rules were decided";

    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return !order.empty() && order.back() == "end"; }));
    EXPECT_EQ(text, login + banner);
    EXPECT_EQ(marks, std::vector<std::size_t>{login.size()});
    EXPECT_EQ(std::count(order.begin(), order.end(), "end"), 1);
    EXPECT_EQ(shown, QStringList());
    session->Disconnect();
}

}  // namespace
