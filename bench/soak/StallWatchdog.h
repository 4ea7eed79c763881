#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Watches from a thread of its own that something keeps happening: when no
// Progress comes for `limit`, it calls onStall on its thread (once). A window
// whose GUI thread hangs can run none of its own timers, so this cannot live
// in the event loop it watches.
class TStallWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    TStallWatchdog(Clock::duration limit, std::function<void()> onStall);
    ~TStallWatchdog();  // stops watching and joins

    TStallWatchdog(const TStallWatchdog&) = delete;
    TStallWatchdog& operator=(const TStallWatchdog&) = delete;

    // Something happened; from any thread.
    void Progress() { last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }

private:
    void Watch();

    const Clock::duration limit_;
    const std::function<void()> onStall_;
    std::atomic<Clock::rep> last_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};
