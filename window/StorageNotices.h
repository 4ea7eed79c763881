#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <mutex>
#include <set>

// Messages about stored files, for the player, owned by the window whose
// storage meets the failures. Tell queues a message and returns at once; the
// queue is shown from the event loop, one box at a time, each after the
// handler that told it has returned, and the keyboard focus goes back to
// where it was. A message with a key already told by these notices is
// dropped. Tell is safe to call from any thread; the rest is the GUI
// thread's.
class TStorageNotices {
public:
    TStorageNotices() = default;
    TStorageNotices(const TStorageNotices&) = delete;
    TStorageNotices& operator=(const TStorageNotices&) = delete;

    void Tell(const QString& key, const QString& text);

    // When set, called with each message instead of showing a box (tests
    // record what the player would have seen).
    std::function<void(const QString& text)> OnShow;

private:
    void ShowPending();

    std::mutex lock_;
    std::set<QString> told_;      // guarded by lock_
    std::deque<QString> pending_; // guarded by lock_
    bool showScheduled_ = false;  // guarded by lock_
    bool showing_ = false;
    // The queued showing goes with these notices.
    QObject context_;
};
