#include "window/Application.h"

#include <QIcon>

#include <malloc.h>

#include "vorn/Version.h"
#include "window/ExceptionDisplay.h"
#include "window/MainThreadWakeUp.h"

TApplication::TApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
    // One malloc arena for every thread. Only two threads allocate much,
    // the window's and the receive thread, one chunk at a time each; with an
    // arena each, the chunks freed in one and the lines kept in the other
    // leave holes that neither reuses, and a long flood left the heap holding
    // up to 60% more than it used (33.5 MB for 20.9 MB). With one, the heap
    // holds what it uses (21.1 MB), at no cost in speed the benchmarks show.
    mallopt(M_ARENA_MAX, 1);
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
        errors_.ShowCurrentException();
        return true;
    }
}
