#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testing_support {

// Keeps a hanging test from hanging the suite: unless Disarm() comes first,
// at the deadline it runs the rescue (which ends whatever the test is stuck
// in, from the server's side) and the test fails on Disarm()'s result.
class Watchdog {
public:
    Watchdog(std::chrono::steady_clock::duration deadline, std::function<void()> rescue)
        : thread_([this, deadline, rescue = std::move(rescue)] {
              std::unique_lock<std::mutex> guard(lock_);
              if (!disarmed_.wait_for(guard, deadline, [&] { return done_; })) {
                  fired_ = true;
                  rescue();
              }
          })
    {
    }
    ~Watchdog() { Disarm(); }

    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // True when the watched code finished without the rescue.
    bool Disarm()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            done_ = true;
        }
        disarmed_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return !fired_;
    }

private:
    std::mutex lock_;
    std::condition_variable disarmed_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

}  // namespace testing_support
