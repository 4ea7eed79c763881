#include "window/WindowAccessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include "terminal/AccessibleFactory.h"
#include "terminal/TerminalView.h"
#include "terminal/AccessibleGate.h"
#include "window/Edit.h"
#include "window/EditAccessible.h"
#include "window/SpinEdit.h"
#include "window/mainform.h"

namespace {

// How many announcements are kept for a screen reader still to read them.
constexpr std::size_t KeptAnnouncements = 32;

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

// One announcement: a notification in the status bar, with its text as its
// name. Not a widget: nothing is painted.
class TAnnouncement : public QObject {
    Q_OBJECT

public:
    TAnnouncement(const QString& text, QObject* statusBar)
        : QObject(statusBar)
        , Text(text)
    {
    }

    const QString Text;
};

namespace {

class TAnnouncementAccessible : public QAccessibleObject {
public:
    explicit TAnnouncementAccessible(TAnnouncement* announcement)
        : QAccessibleObject(announcement)
    {
    }

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(object()->parent()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? static_cast<const TAnnouncement*>(object())->Text : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return {}; }  // showing, enabled
    QRect rect() const override
    {
        const QAccessibleInterface* bar = parent();
        return bar ? bar->rect() : QRect();
    }
};

}  // namespace

TWindowAccessibility::TWindowAccessibility(TfrmTelnetDemo& form)
    : QObject(&form)
    , form_(form)
{
    static const bool installed = [] {
        QAccessible::installFactory(WindowFactory);
        QAccessible::installFactory(AccessibleFactory<TAnnouncement, TAnnouncementAccessible>);
        return true;
    }();
    (void)installed;
    TEditAccessible::Install();
    // Ones made while the controls were created (an assistive technology
    // asking about them) would be Qt's own: a plain panel, Qt's line edits.
    for (QObject* object : std::initializer_list<QObject*>{&form, form.edtServer, form.edtSendCommand}) {
        if (QAccessibleInterface* early = QAccessible::queryAccessibleInterface(object);
            early && !dynamic_cast<TEditAccessible*>(early) && early->role() != QAccessible::Window)
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(early));
    }
    NameControls();

    form.Memo1->installEventFilter(this);
}

TWindowAccessibility::~TWindowAccessibility() = default;

void TWindowAccessibility::NameControls()
{
    TfrmTelnetDemo& form = form_;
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

void TWindowAccessibility::Announce(const QString& text)
{
    TAccessibleGate& gate = form_.Memo1->AccessibleGate();
    if (text.isEmpty() || !gate.IsListening())
        return;
    auto* announcement = new TAnnouncement(text, form_.sbrStatus);
    announcements_.push_back(announcement);
    if (announcements_.size() > KeptAnnouncements) {
        delete announcements_.front();
        announcements_.pop_front();
    }
    QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
    gate.Tell(shown);
}

bool TWindowAccessibility::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FocusIn)
        return false;
    // Received text moves the focus too; the text itself is what is spoken
    // then.
    if (const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        watched == form_.Memo1 && reason != Qt::OtherFocusReason && reason != Qt::PopupFocusReason)
        Announce(QStringLiteral("Output, terminal"));
    return false;
}

#include "WindowAccessibility.moc"
