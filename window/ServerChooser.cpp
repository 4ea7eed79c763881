/*
 * Filters the recent servers itself and uses the completer only to show the result. Down and
 * typing in the server box lead to Offer, which refills the model and opens the popup; a chosen
 * entry comes back through the completer's activated signal to Pick, which writes both boxes.
 */
#include "window/ServerChooser.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QStringListModel>

#include "window/Edit.h"
#include "window/PopupClickThrough.h"
#include "window/SpinEdit.h"

TServerChooser::TServerChooser(TEdit& server, TSpinEdit& port, const TRecentServers& recent)
    : QObject(&server)
    , server_(server)
    , port_(port)
    , recent_(recent)
    , model_(new QStringListModel(this))
    , completer_(new QCompleter(model_, this))
{
    // Tied to the box by setWidget, not QLineEdit::setCompleter: the box's
    // own completion would put the highlighted entry into it while the
    // player only looks through the list.
    completer_->setWidget(&server_);
    // Offer has already chosen the entries. The completer's own default filter compares from the
    // start of an entry, which is the link's scheme and not the host.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->popup()->setObjectName(QStringLiteral("recentServers"));
    completer_->popup()->setAccessibleName(QStringLiteral("Recent servers"));
    // A click on another control closes the list and reaches that control.
    TPopupClickThrough::Install(*completer_->popup());
    connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, &TServerChooser::Pick);

    server_.OnKeyDown = [this](int& key, Qt::KeyboardModifiers modifiers) {
        // Down on the keypad counts too. With Shift, Ctrl or Alt held, or with nothing to offer,
        // the key is left as it is.
        if (key == Qt::Key_Down && !(modifiers & ~Qt::KeypadModifier) && Offer(QString()))
            key = 0;
    };
    // textEdited follows the player's edits only, so the setText in Pick does not open the list
    // again.
    connect(&server_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.isEmpty())
            completer_->popup()->hide();
        else
            Offer(text);
    });
}

bool TServerChooser::Offer(const QString& text)
{
    const std::string part = text.toLower().toStdString();
    QStringList links;
    // An empty part is found at position 0 of any host, so Offer with no text lists every server.
    for (const TServerIdentity& server : recent_.Servers())
        if (server.Host.find(part) != std::string::npos)
            links.append(QString::fromStdString(LinkOf(server)));
    model_->setStringList(links);
    if (links.isEmpty()) {
        completer_->popup()->hide();
        return false;
    }
    completer_->complete();
    return true;
}

void TServerChooser::Pick(const QString& link)
{
    std::vector<TServerIdentity> servers;
    if (!TRecentServers::ReadLinks(link.toUtf8(), servers) || servers.size() != 1)
        return;
    server_.setText(link);
    port_.SetValue(servers.front().Port);
}
