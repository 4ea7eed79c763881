#include "window/Application.h"

#include <QIcon>

#include <malloc.h>

#include "vorn/Version.h"
#include "window/ExceptionDisplay.h"
#include "window/MainThreadWakeUp.h"

namespace {

const char* const NoSharedMemory = "QT_XCB_NO_MITSHM";
bool gSetNoSharedMemory = false;  // by us, not by whoever started the program

// Before the platform is loaded. On X11, Qt's shared-memory backing store
// waits for a round trip to the X server before every paint over what it
// flushed last, which is every paint of the pane's newest lines: on a busy
// machine that wait was most of the time from a line arriving to the line
// painted. Without it the changed lines go over the connection; the pane
// paints a few lines at a time, or one screen per frame in a flood.
int& WithoutSharedMemoryPaint(int& argc)
{
    gSetNoSharedMemory = !qEnvironmentVariableIsSet(NoSharedMemory);
    if (gSetNoSharedMemory)
        qputenv(NoSharedMemory, "1");
    return argc;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : QApplication(WithoutSharedMemoryPaint(argc), argv)
{
    // Programs started from here (a browser for a link) choose for themselves.
    if (gSetNoSharedMemory)
        qunsetenv(NoSharedMemory);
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
