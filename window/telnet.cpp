// Program start: the application, its one window, the event loop.

#include <QTimer>

#include "window/Application.h"
#include "window/ServerLink.h"
#include "window/mainform.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    TfrmTelnetDemo frmTelnetDemo;
    frmTelnetDemo.show();
    // vorn-client telnets://host:port, as a link in a MUD listing starts it;
    // connected from the event loop, once the window is up.
    QTimer::singleShot(0, &frmTelnetDemo, [&] { OpenServerLink(frmTelnetDemo, TApplication::arguments()); });
    return application.exec();
}
