#pragma once

#include <QObject>

#include <vector>

#include "engine/ServerAddress.h"
#include "window/RecentServers.h"

class QCompleter;
class QStringListModel;
class TEdit;
class TSpinEdit;

// Offers the recent servers in the server box, never imposing one: Down opens
// the whole list (nothing happens when it is empty), typing narrows it to the
// servers whose host contains the text, and picking one fills the server box
// with its link and the port box with its port. Nothing changes the boxes
// until a server is picked. A child of the server box.
class TServerChooser : public QObject {
    Q_OBJECT

public:
    TServerChooser(TEdit& server, TSpinEdit& port, const TRecentServers& recent);

    QCompleter* Completer() const { return completer_; }

    // Puts the servers whose host contains text (all for an empty text) in
    // the list and opens it; closes it when none is left. False when closed.
    bool Offer(const QString& text);
    void Pick(const QString& link);

private:
    TEdit& server_;
    TSpinEdit& port_;
    const TRecentServers& recent_;
    QStringListModel* model_ = nullptr;
    QCompleter* completer_ = nullptr;
};
