#pragma once

#include <QApplication>

#include <memory>

#include "window/ExceptionDisplay.h"

class TMainThreadWakeUp;

// The application object: its name and version, the hand-off served from
// its event loop, and the last line of the exception display. Handlers catch
// and show their own exceptions; anything that still escapes an event
// handler is caught here and shown the same way, so no exception ever
// travels through Qt's event loop.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Where what escapes is shown.
    TExceptionDisplay& Errors() { return errors_; }

private:
    TExceptionDisplay errors_;
    std::unique_ptr<TMainThreadWakeUp> wakeUp_;
};
