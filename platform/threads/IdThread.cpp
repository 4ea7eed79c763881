/*
 * Runs a thread that repeats Run() until a flag is set or a step throws. Ending it takes three
 * steps in order: request termination, wait for finished_, then join.
 */
#include "platform/threads/IdThread.h"

#include "platform/threads/IdSync.h"

#include <system_error>

TIdThread::~TIdThread()
{
    WaitForEnd();
}

void TIdThread::Start()
{
    try {
        thread_ = std::thread(&TIdThread::Execute, this);
    } catch (const std::system_error& e) {
        throw EThread(std::string("Thread creation error: ") + e.what());
    }
}

void TIdThread::RequestStop() noexcept
{
    stopped_.store(true, std::memory_order_release);
    terminated_.store(true, std::memory_order_release);
}

void TIdThread::Terminate() noexcept
{
    terminated_.store(true, std::memory_order_release);
}

void TIdThread::Execute() noexcept
{
    try {
        while (!Stopped() && !Terminated())
            Run();
    } catch (...) {
        // A step that throws ends the thread quietly; the owner learns of it
        // through Finished().
        RequestStop();
    }
    // Stored before the notification, so the waiter it wakes finds Finished() true.
    finished_.store(true, std::memory_order_release);
    NotifyMainThread();
}

void TIdThread::WaitForEnd()
{
    if (!thread_.joinable())
        return;
    Terminate();
    // A bare join on the main thread would deadlock if the worker were blocked in RunOnMainThread;
    // this wait serves such requests.
    WaitOnMainThread([this] { return Finished(); });
    thread_.join();
}
