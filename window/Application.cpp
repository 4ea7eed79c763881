#include "window/Application.h"

#include <QIcon>

#include "vorn/Version.h"
#include "window/ExceptionDisplay.h"
#include "window/MainThreadWakeUp.h"

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // The name is the title of the program (message box captions, the task
    // bar). It is not made the display name: Qt would append that to every
    // window caption.
    setApplicationName(QStringLiteral(VORN_PRODUCT_NAME));
    setApplicationVersion(QStringLiteral(VORN_VERSION));
    setDesktopFileName(QStringLiteral("vorn-client"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("vorn-client")));
    wakeUp_ = std::make_unique<TMainThreadWakeUp>();
}

TApplication::~TApplication() = default;

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        TExceptionDisplay::ShowCurrentException();
        return true;
    }
}
