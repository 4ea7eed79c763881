#pragma once

#include "platform/Exception.h"

#include <atomic>
#include <thread>

// The system refused to create a thread: "Thread creation error: <reason>".
VORN_DECLARE_EXCEPTION(EThread, Exception);

// A thread that repeats one step (Run) until it is asked to stop or a step
// throws. Any exception out of a step ends the loop silently: the thread sets
// its own stop marks and finishes; nothing is shown or passed on.
//
// Life of an object: a derived class's constructor, once everything the step
// needs is set, calls Start(); the owner (main thread) later calls
// RequestStop() and, before the object goes away, WaitForEnd(). The derived
// class's destructor must call WaitForEnd() so that the step never runs on a
// half-destroyed object. When the thread ends, it calls NotifyMainThread()
// (IdSync.h), so a main loop waiting for it wakes up.
class TIdThread {
public:
    TIdThread() = default;
    virtual ~TIdThread();

    TIdThread(const TIdThread&) = delete;
    TIdThread& operator=(const TIdThread&) = delete;

    // Any thread. Sets both stop marks (stopped and terminated) and returns at
    // once; a step in progress, or blocked in a wait, carries on until
    // something else ends it. The loop tests the marks before every step.
    void RequestStop() noexcept;

    // Any thread. Sets the terminated mark.
    void Terminate() noexcept;

    bool Stopped() const noexcept { return stopped_.load(std::memory_order_acquire); }
    bool Terminated() const noexcept { return terminated_.load(std::memory_order_acquire); }
    // True once the thread's procedure has run to its end.
    bool Finished() const noexcept { return finished_.load(std::memory_order_acquire); }

    // Owner's thread. Sets the terminated mark and waits until the thread has
    // finished, then joins it. On the main thread the wait serves hand-offs
    // (so a step blocked in RunOnMainThread completes); elsewhere it is a plain
    // wait. Returns at once for a finished thread; safe to call twice. Must
    // not be called from the thread itself, nor from inside one of its
    // hand-offs (that hand-off could never return).
    void WaitForEnd();

protected:
    // Starts the operating-system thread; call once, at the end of the most
    // derived constructor. Throws EThread when the system refuses.
    void Start();

    // The repeated step, on the thread.
    virtual void Run() = 0;

private:
    void Execute() noexcept;

    std::atomic<bool> stopped_{false};
    std::atomic<bool> terminated_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};
