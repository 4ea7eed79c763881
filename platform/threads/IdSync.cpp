/*
 * Passes calls from worker threads to the main thread through a queue of pointers to requests on
 * the workers' own stacks. RunOnMainThread posts a request and sleeps on gServed; CheckSynchronize
 * pops it, runs it and marks it served. WaitOnMainThread sleeps on gMainWake and serves the queue
 * in between. One lock guards the queue, the served flags and the callback.
 */
#include "platform/threads/IdSync.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

struct Request {
    const std::function<void()>* method;
    std::exception_ptr error;
    bool served = false;
};

// The process-wide hand-off state. gLock is held only while the queue or a
// flag changes, never while a method runs or a wake-up callback is called.
std::mutex gLock;
std::condition_variable gMainWake;   // the main thread (or a plain waiter) has something to test
std::condition_variable gServed;     // a request was served
std::deque<Request*> gQueue;
std::function<void()> gWakeUp;

// The thread that runs static initialisation is the program's main thread.
const std::thread::id gMainThread = std::this_thread::get_id();

void Wake()
{
    std::function<void()> wakeUp;
    {
        // Taking the lock also prevents a lost wake-up: a waiter that has just found its condition
        // false is already asleep once this thread gets past here.
        std::lock_guard<std::mutex> guard(gLock);
        wakeUp = gWakeUp;
    }
    gMainWake.notify_all();
    if (wakeUp)
        wakeUp();
}

}  // namespace

bool IsMainThread() noexcept
{
    return std::this_thread::get_id() == gMainThread;
}

void SetMainThreadWakeUp(std::function<void()> wakeUp)
{
    std::lock_guard<std::mutex> guard(gLock);
    gWakeUp = std::move(wakeUp);
}

void NotifyMainThread()
{
    Wake();
}

void RunOnMainThread(const std::function<void()>& method)
{
    // Queueing here would block the main thread on a request only it can serve.
    if (IsMainThread()) {
        method();
        return;
    }
    Request request{&method, nullptr};
    {
        std::lock_guard<std::mutex> guard(gLock);
        gQueue.push_back(&request);
    }
    Wake();
    {
        std::unique_lock<std::mutex> guard(gLock);
        gServed.wait(guard, [&] { return request.served; });
    }
    if (request.error)
        std::rethrow_exception(request.error);
}

bool CheckSynchronize()
{
    if (!IsMainThread())
        return false;
    bool ranAny = false;
    for (;;) {
        Request* request = nullptr;
        {
            std::lock_guard<std::mutex> guard(gLock);
            if (gQueue.empty())
                break;
            request = gQueue.front();
            // Popped before it runs, so a method that itself calls CheckSynchronize does not run
            // twice.
            gQueue.pop_front();
        }
        try {
            (*request->method)();
        } catch (...) {
            request->error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> guard(gLock);
            // Set last, after error: once the worker sees it, its stack frame and the request are
            // gone.
            request->served = true;
        }
        gServed.notify_all();
        ranAny = true;
    }
    return ranAny;
}

bool WaitOnMainThread(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline)
{
    const bool onMain = IsMainThread();
    std::unique_lock<std::mutex> guard(gLock);
    for (;;) {
        // Requests go first, since done() may depend on a worker still blocked in RunOnMainThread.
        if (onMain && !gQueue.empty()) {
            guard.unlock();
            CheckSynchronize();
            guard.lock();
            continue;
        }
        if (done())
            return true;
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            gMainWake.wait(guard);
        } else if (gMainWake.wait_until(guard, deadline) == std::cv_status::timeout) {
            // A request may have arrived just as the time ran out; it is served before the result
            // is given.
            if (onMain && !gQueue.empty())
                continue;
            return done();
        }
    }
}
