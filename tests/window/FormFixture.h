#pragma once

// A fresh main window per test, shown and active, with the exception display
// recording what it would show instead of opening boxes; helpers to connect it
// to a scripted server and to wait on events while the event loop runs.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <functional>
#include <memory>

#include "tests/support/QtPrinters.h"
#include "ScriptedServer.h"
#include "SendRecorder.h"
#include "window/Edit.h"
#include "window/ExceptionDisplay.h"
#include "window/SpinEdit.h"
#include "terminal/TerminalView.h"
#include "window/mainform.h"

// Generous: a loaded machine may be slow, and a passing test never waits it out.
inline constexpr int kDeadlineMs = 20000;

// Runs the event loop until condition holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, kDeadlineMs);
}

// True when the keyboard focus is in control (or in a part of it, like the
// spin box's edit field).
inline bool HasFocus(const QWidget* control)
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
}

// Types text into a widget key by key; characters beyond ASCII come as the
// platform delivers them, with their text and no key code of their own.
inline void TypeText(QWidget* widget, const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

class FormFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        sendrecorder::Clear();
        MakeForm();
    }

    void TearDown() override { form.reset(); }

    // A new window in form, shown and active.
    void MakeForm()
    {
        form = std::make_unique<TfrmTelnetDemo>();
        Made(*form);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // Called with each window made, before it shows anything: what it would
    // show the player is recorded instead.
    virtual void Made(TfrmTelnetDemo& made)
    {
        made.Errors().OnShow = [this](const QString& text) { shown.append(text); };
    }

    // Clicks Connect for server's port on localhost and waits until the
    // server has the connection.
    void ConnectTo(TScriptedServer& server)
    {
        const int before = server.Accepted();
        form->edtPort->SetValue(server.Port());
        form->btnConnect->click();
        ASSERT_TRUE(WaitFor([&] { return server.Accepted() > before; }));
        ASSERT_TRUE(shown.isEmpty()) << shown.join('|').toStdString();
    }

    // Sends bytes and waits until the pane reads paneText (lines joined by "\n").
    void ServerSays(TScriptedServer& server, const std::string& bytes, const QString& paneText)
    {
        server.Send(bytes);
        ASSERT_TRUE(WaitFor([&] { return form->Memo1->Terminal().LineCount() > 0 && PaneText() == paneText; }))
            << PaneText().toStdString();
    }

    QString PaneText() const
    {
        QStringList lines;
        for (int i = 0; i < form->Memo1->Terminal().LineCount(); ++i)
            lines.append(form->Memo1->Terminal().Lines().Line(i).Text);
        return lines.join('\n');
    }

    QString LastLine() const
    {
        const int count = form->Memo1->Terminal().LineCount();
        return count == 0 ? QString() : form->Memo1->Terminal().Lines().Line(count - 1).Text;
    }

    void ExpectIdle() const
    {
        EXPECT_TRUE(form->btnConnect->isEnabled());
        EXPECT_FALSE(form->btnDisconnect->isEnabled());
    }

    void ExpectConnectButtonsSwitched() const
    {
        EXPECT_FALSE(form->btnConnect->isEnabled());
        EXPECT_TRUE(form->btnDisconnect->isEnabled());
    }

    std::unique_ptr<TfrmTelnetDemo> form;
    QStringList shown;  // what the exception display would have shown
};
