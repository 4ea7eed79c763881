/*
 * Checks how a worker thread hands a method to the main thread and waits for it. RunOnMainThread
 * posts the request and blocks, and the main thread serves it inside CheckSynchronize or
 * WaitOnMainThread. The test body plays the main thread, so a worker can be joined only after its
 * request has been served; joining earlier would deadlock. WakeUpProbe counts wake-ups, which
 * tells the test that a request has been posted without sleeping.
 */
#include "platform/threads/IdSync.h"

#include "platform/Exception.h"
#include "tests/support/WakeUpProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// An upper limit for a broken run; a passing test is woken long before it.
constexpr std::chrono::seconds kDeadline{20};
using testing_support::WakeUpProbe;

VORN_DECLARE_EXCEPTION(ETestFailure, Exception);

TEST(HandOff, OnTheMainThreadTheMethodIsSimplyCalled)
{
    ASSERT_TRUE(IsMainThread());
    int calls = 0;
    RunOnMainThread([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    // The direct call leaves nothing in the queue.
    EXPECT_FALSE(CheckSynchronize());
}

TEST(HandOff, WorkerBlocksUntilTheMainThreadHasRunTheMethod)
{
    // Created before the worker starts, so that its wake-up cannot be missed.
    WakeUpProbe wakeUps;
    std::atomic<bool> returned{false};
    std::thread::id ranOn;
    std::thread worker([&] {
        EXPECT_FALSE(IsMainThread());
        RunOnMainThread([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
        // The request has been served by now, so the main thread needs this further wake-up to
        // look at the flag again.
        NotifyMainThread();
    });

    ASSERT_TRUE(wakeUps.WaitForCount(1));
    EXPECT_FALSE(returned);  // posted, not yet served
    EXPECT_TRUE(WaitOnMainThread([&] { return returned.load(); }, Clock::now() + kDeadline));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(HandOff, RequestsAreServedInPostingOrder)
{
    WakeUpProbe wakeUps;
    std::vector<std::string> order;
    std::thread first([&] { RunOnMainThread([&] { order.push_back("first"); }); });
    // Waiting for the first post before starting the second thread fixes the posting order.
    ASSERT_TRUE(wakeUps.WaitForCount(1));
    std::thread second([&] { RunOnMainThread([&] { order.push_back("second"); }); });
    ASSERT_TRUE(wakeUps.WaitForCount(2));

    // One call serves both waiting requests; the last check finds the queue empty.
    EXPECT_TRUE(CheckSynchronize());
    first.join();
    second.join();
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(CheckSynchronize());
}

TEST(HandOff, ExceptionTravelsBackToTheWorker)
{
    std::string caught;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            // Thrown on the main thread while it serves the request, yet caught in the worker with
            // its class and message intact.
            RunOnMainThread([] { throw ETestFailure("handler failed"); });
        } catch (const ETestFailure& e) {
            caught = std::string(e.ClassName()) + ": " + e.Message();
        }
        done = true;
        NotifyMainThread();
    });
    EXPECT_TRUE(WaitOnMainThread([&] { return done.load(); }, Clock::now() + kDeadline));
    worker.join();
    EXPECT_EQ(caught, "ETestFailure: handler failed");
}

TEST(HandOff, CheckSynchronizeOffTheMainThreadServesNothing)
{
    WakeUpProbe wakeUps;
    std::atomic<bool> served{false};
    std::thread poster([&] { RunOnMainThread([&] { served = true; }); });
    ASSERT_TRUE(wakeUps.WaitForCount(1));
    // Starts as true, so that a false afterwards can only come from the call on the other thread.
    bool servedElsewhere = true;
    std::thread other([&] { servedElsewhere = CheckSynchronize(); });
    other.join();
    EXPECT_FALSE(servedElsewhere);
    EXPECT_FALSE(served);
    // The request was left in the queue and is still served here, which releases the poster for
    // the join.
    EXPECT_TRUE(CheckSynchronize());
    poster.join();
    EXPECT_TRUE(served);
}

TEST(HandOff, WaitReturnsFalseAtTheDeadline)
{
    EXPECT_FALSE(WaitOnMainThread([] { return false; }, Clock::now() + std::chrono::milliseconds(30)));
}

TEST(HandOff, NotifyWakesWaitersOnAndOffTheMainThread)
{
    std::atomic<int> stage{0};
    std::thread worker([&] {
        // A plain wait off the main thread, woken by the main thread's notify.
        EXPECT_TRUE(WaitOnMainThread([&] { return stage.load() == 1; }, Clock::now() + kDeadline));
        stage = 2;
        NotifyMainThread();
    });
    // The worker may not be waiting yet; its condition is then already true when it first looks.
    stage = 1;
    NotifyMainThread();
    EXPECT_TRUE(WaitOnMainThread([&] { return stage.load() == 2; }, Clock::now() + kDeadline));
    worker.join();
}

}  // namespace
