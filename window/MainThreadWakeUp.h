#pragma once

#include <QObject>

#include <memory>

// Plugs the main-thread hand-off (platform/threads/IdSync.h) into Qt's event
// loop. While an instance lives, every request a worker posts wakes the GUI
// thread with a posted event, and that event serves the pending requests
// there. Posted events are also delivered inside modal loops (an open message
// box), so hand-offs are served there too; Disconnect's wait serves them by
// itself.
//
// Create one, on the GUI thread, before any worker starts.
class TMainThreadWakeUp : public QObject {
    Q_OBJECT

public:
    explicit TMainThreadWakeUp(QObject* parent = nullptr);
    ~TMainThreadWakeUp() override;

protected:
    bool event(QEvent* event) override;

private:
    struct TTarget;
    std::shared_ptr<TTarget> target_;
};
