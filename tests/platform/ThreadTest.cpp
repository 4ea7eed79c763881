#include "platform/threads/IdThread.h"

#include "platform/threads/IdSync.h"
#include "tests/support/WakeUpProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kDeadline{20};
using testing_support::WakeUpProbe;

// A thread whose step is given by the test.
class StepThread final : public TIdThread {
public:
    explicit StepThread(std::function<void()> step) : step_(std::move(step)) { Start(); }
    ~StepThread() override { WaitForEnd(); }

    std::atomic<int> steps{0};

protected:
    void Run() override
    {
        ++steps;
        step_();
    }

private:
    std::function<void()> step_;
};

TEST(Thread, RequestStopEndsTheLoopAtTheNextTest)
{
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    StepThread thread([&] {
        // The first step waits until the test has asked the thread to stop.
        entered = true;
        NotifyMainThread();
        WaitOnMainThread([&] { return release.load(); });
    });
    ASSERT_TRUE(WaitOnMainThread([&] { return entered.load(); }, Clock::now() + kDeadline));
    thread.RequestStop();
    EXPECT_TRUE(thread.Stopped());
    EXPECT_TRUE(thread.Terminated());
    release = true;
    NotifyMainThread();
    EXPECT_TRUE(WaitOnMainThread([&] { return thread.Finished(); }, Clock::now() + kDeadline));
    thread.WaitForEnd();
    EXPECT_EQ(thread.steps, 1);
}

TEST(Thread, AStepThatThrowsEndsTheThreadQuietly)
{
    StepThread thread([] { throw EThread("step failed"); });
    // The end of a thread wakes the main thread's wait.
    EXPECT_TRUE(WaitOnMainThread([&] { return thread.Finished(); }, Clock::now() + kDeadline));
    EXPECT_TRUE(thread.Stopped());
    EXPECT_EQ(thread.steps, 1);
    thread.WaitForEnd();
    thread.WaitForEnd();  // a second release does nothing
}

TEST(Thread, WaitForEndServesTheHandOffTheThreadIsBlockedIn)
{
    WakeUpProbe wakeUps;
    std::atomic<int> served{0};
    StepThread thread([&] { RunOnMainThread([&] { ++served; }); });
    ASSERT_TRUE(wakeUps.WaitForCount(1));  // the first step is blocked in its hand-off
    // The wait serves the blocked step, and the terminated mark ends the loop after it.
    thread.WaitForEnd();
    EXPECT_TRUE(thread.Finished());
    EXPECT_GE(served, 1);
    EXPECT_EQ(served, thread.steps);
}

TEST(Thread, WaitForEndOffTheMainThreadIsAPlainWait)
{
    std::atomic<bool> release{false};
    auto thread = std::make_unique<StepThread>([&] { WaitOnMainThread([&] { return release.load(); }); });
    std::thread owner([&] { thread->WaitForEnd(); });
    release = true;
    NotifyMainThread();
    owner.join();
    EXPECT_TRUE(thread->Finished());
}

}  // namespace
