#pragma once

#include "platform/threads/IdSync.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testing_support {

// Stands in for a main loop's wake-up: counts the calls and lets the test
// wait for them without serving anything.
class WakeUpProbe {
public:
    WakeUpProbe()
    {
        SetMainThreadWakeUp([this] {
            std::lock_guard<std::mutex> guard(lock_);
            ++count_;
            changed_.notify_all();
        });
    }
    ~WakeUpProbe() { SetMainThreadWakeUp({}); }

    bool WaitForCount(int count)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_until(guard, std::chrono::steady_clock::now() + std::chrono::seconds(20), [&] { return count_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

}  // namespace testing_support
