#include "window/WindowAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include "window/Edit.h"
#include "window/SpinEdit.h"
#include "terminal/TerminalView.h"
#include "window/mainform.h"

namespace {

// The window is a frame to assistive technology, as a main window is: a
// screen reader finds the status bar, and says where the focus is, through
// the frame around it.
QAccessibleInterface* WindowFactory(const QString& className, QObject* object)
{
    if (object && object->isWidgetType() && className == QLatin1String(TfrmTelnetDemo::staticMetaObject.className()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

void SetUpAccessibility(TfrmTelnetDemo& form)
{
    static const bool installed = [] {
        QAccessible::installFactory(WindowFactory);
        return true;
    }();
    (void)installed;
    // One made while the controls were created (an assistive technology
    // asking about them) would be a plain panel.
    if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(&form);
        early && early->role() != QAccessible::Window)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));

    // The labels' captions end in a colon or carry none of the box's
    // purpose; the boxes get plain names of their own.
    form.edtServer->setAccessibleName(QStringLiteral("Server"));
    form.edtServer->setAccessibleDescription(QStringLiteral("Host name of the game server"));
    form.edtPort->setAccessibleName(QStringLiteral("Port"));
    form.edtPort->setAccessibleDescription(QStringLiteral("TCP port of the game server"));

    form.btnConnect->setAccessibleDescription(QStringLiteral("Connects to the server (Alt+C)"));
    form.btnDisconnect->setAccessibleDescription(QStringLiteral("Ends the session and empties the output (Alt+D)"));

    form.Memo1->setAccessibleDescription(
        QStringLiteral("What the server sends. Keys typed here go to the server as they are typed; "
                       "Ctrl+Tab moves on to the command box, Ctrl+plus and Ctrl+minus change the text size"));

    // "Send command" stands beside the box; as its buddy it also labels the
    // box for assistive technology.
    form.Label1->setBuddy(form.edtSendCommand);
    form.edtSendCommand->setAccessibleName(QStringLiteral("Command"));
    form.edtSendCommand->setAccessibleDescription(
        QStringLiteral("Command for the server: Enter sends it, Up and Down bring back earlier ones"));

    form.chkAnsiPassThrough->setAccessibleDescription(
        QStringLiteral("Shows the server's text without its colours and styles"));

    form.sbrStatus->setAccessibleDescription(QStringLiteral("Connection status"));
}
