// Program start: the application, its one window, the event loop.

#include "window/Application.h"
#include "window/mainform.h"

int main(int argc, char** argv)
{
    TApplication application(argc, argv);
    TfrmTelnetDemo frmTelnetDemo;
    frmTelnetDemo.show();
    return application.exec();
}
