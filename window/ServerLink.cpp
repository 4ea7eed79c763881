/*
 * Fills the connection form from the command line and connects through the form's own button.
 */
#include "window/ServerLink.h"

#include <QPushButton>

#include "engine/ServerAddress.h"
#include "window/Edit.h"
#include "window/ExceptionDisplay.h"
#include "window/SpinEdit.h"
#include "window/mainform.h"

bool OpenServerLink(TfrmTelnetDemo& form, const QStringList& arguments)
{
    if (arguments.size() != 2)
        return false;
    const QString link = arguments.at(1);
    form.edtServer->setText(link);
    form.Errors().Guard([&] {
        // Throws on an unreadable link, so the port box keeps its value and Connect is not
        // clicked.
        const TServerAddress address = ParseServerAddress(link.toStdString());
        form.edtPort->SetValue(address.PortOr(DefaultPort(address.Transport)));
        form.btnConnect->click();
    });
    return true;
}
