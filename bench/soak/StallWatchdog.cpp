#include "bench/soak/StallWatchdog.h"

TStallWatchdog::TStallWatchdog(Clock::duration limit, std::function<void()> onStall)
    : limit_(limit)
    , onStall_(std::move(onStall))
    , last_(Clock::now().time_since_epoch().count())
    , thread_([this] { Watch(); })
{
}

TStallWatchdog::~TStallWatchdog()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true);
    }
    wake_.notify_one();
    thread_.join();
}

void TStallWatchdog::Watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_.load()) {
        // Wakes only at the moment the limit would be reached, then looks again
        // at when the last progress came.
        const Clock::time_point deadline = Clock::time_point(Clock::duration(last_.load(std::memory_order_relaxed))) + limit_;
        if (Clock::now() >= deadline) {
            lock.unlock();
            onStall_();
            return;
        }
        wake_.wait_until(lock, deadline, [this] { return stop_.load(); });
    }
}
