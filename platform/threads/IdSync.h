#pragma once

#include <chrono>
#include <functional>

// The hand-off between worker threads and the main thread.
//
// A worker calls RunOnMainThread(method): the request joins one process-wide
// queue, the main loop is woken through the wake-up callback, and the worker
// blocks until the main thread has run the method; an exception the method
// throws is thrown again in the worker. The main thread runs pending requests
// in the order they were posted whenever it calls CheckSynchronize() (or
// waits in WaitOnMainThread()). Called on the main thread itself,
// RunOnMainThread simply calls the method.
//
// Plugging in a main loop: SetMainThreadWakeUp(f) installs f, which is called
// on the posting thread each time there is something for the main thread to
// look at (a request was posted, a thread ended, NotifyMainThread). A Qt
// program posts an event from f whose handler calls CheckSynchronize(); a
// program without an event loop can make f write to a pipe it polls, or just
// wait in WaitOnMainThread().
//
// The main thread is the thread that started the program (the one that runs
// static initialisation).

// Worker (any thread). Runs method on the main thread and returns when it has
// returned there; rethrows what it threw.
void RunOnMainThread(const std::function<void()>& method);

// Main thread. Runs every pending request in posting order; returns true if
// it ran any. Does nothing when called on another thread.
bool CheckSynchronize();

// Any thread, before workers start. Installs (or, with an empty function,
// removes) the wake-up callback. It must be quick and must not call
// CheckSynchronize itself: it runs on the posting thread.
void SetMainThreadWakeUp(std::function<void()> wakeUp);

// Any thread. Wakes the main thread: WaitOnMainThread re-tests its condition
// and the wake-up callback is called. For state changes the main thread waits
// for that are not hand-offs (threads call it when they end).
void NotifyMainThread();

// On the main thread: serves hand-offs until done() holds, re-testing it after
// each request and each NotifyMainThread(). On any other thread: a plain wait
// for done(), re-tested on each NotifyMainThread(). done() is called with the
// hand-off lock held, so it must only read state (atomics, plain flags set
// before NotifyMainThread). Returns done() as it stood at the end; false means
// the deadline passed first.
bool WaitOnMainThread(const std::function<bool()>& done,
                      std::chrono::steady_clock::time_point deadline =
                          std::chrono::steady_clock::time_point::max());

// True on the main thread.
bool IsMainThread() noexcept;
