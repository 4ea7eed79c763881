#include "window/MainThreadWakeUp.h"

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <mutex>

#include "platform/threads/IdSync.h"

namespace {

const QEvent::Type ServeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// What the wake-up callback reaches. A worker may be inside the callback
// while the object goes away, so the object is looked up under a lock
// instead of being captured directly.
struct TMainThreadWakeUp::TTarget {
    std::mutex lock;
    QObject* object = nullptr;
    // Set while a serve event is on its way: a burst of requests costs one
    // event, not one each.
    std::atomic<bool> posted{false};

    void Post()
    {
        if (posted.exchange(true, std::memory_order_acq_rel))
            return;
        std::lock_guard<std::mutex> guard(lock);
        if (object)
            QCoreApplication::postEvent(object, new QEvent(ServeEvent));
    }
};

TMainThreadWakeUp::TMainThreadWakeUp(QObject* parent)
    : QObject(parent)
    , target_(std::make_shared<TTarget>())
{
    target_->object = this;
    std::shared_ptr<TTarget> target = target_;
    SetMainThreadWakeUp([target] { target->Post(); });
    // Requests posted before the plug was in serve now.
    target_->Post();
}

TMainThreadWakeUp::~TMainThreadWakeUp()
{
    SetMainThreadWakeUp({});
    std::lock_guard<std::mutex> guard(target_->lock);
    target_->object = nullptr;
}

bool TMainThreadWakeUp::event(QEvent* event)
{
    if (event->type() != ServeEvent)
        return QObject::event(event);
    // Cleared before serving: a request posted from now on posts a new event.
    target_->posted.store(false, std::memory_order_release);
    CheckSynchronize();
    return true;
}
