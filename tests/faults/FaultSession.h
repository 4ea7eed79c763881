#pragma once

// A telnet component on the main thread of the test, talking to a scripted
// server on loopback, with what reached it recorded.

#include "engine/IdTelnet.h"
#include "platform/threads/IdSync.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace faults {

using loopback::Clock;
using loopback::kDeadline;
using testing_support::Thrown;
using probe::CurrentThreadId;
using probe::IsBlockedInSend;
using probe::MemoryIsMeasurable;
using probe::OpenDescriptors;
using probe::ResidentBytes;
using probe::Threads;

class FaultSession : public ::testing::Test {
protected:
    FaultSession()
    {
        telnet.Host = "127.0.0.1";
        telnet.Port = server.Port();
        telnet.OnConnect = [this](TIdTCPConnection&) { ++connectEvents; };
        telnet.OnDataAvailable = [this](TIdTelnet&, const std::string& buffer) {
            buffers.push_back(buffer);
            received += buffer;
        };
        telnet.OnTelnetCommand = [this](TIdTelnet&, TIdTelnetCommand status) {
            receiveThreadId = CurrentThreadId();
            {
                std::lock_guard<std::mutex> guard(commandLock);
                commands.push_back(status);
            }
            NotifyMainThread();  // a test may be waiting for this on the main thread
        };
    }

    // Serves hand-offs until condition holds; false at the deadline.
    bool ServeUntil(const std::function<bool()>& condition)
    {
        return WaitOnMainThread(condition, Clock::now() + kDeadline);
    }

    // For conditions no event announces (a thread asleep in the kernel):
    // serves hand-offs and re-tests every few milliseconds until it holds.
    bool ServeUntilPolled(const std::function<bool()>& condition)
    {
        const auto deadline = Clock::now() + kDeadline;
        for (;;) {
            CheckSynchronize();
            if (condition())
                return true;
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    bool ServeUntilReadThreadEnds()
    {
        return ServeUntil([this] { return telnet.ReadThread() && telnet.ReadThread()->Finished(); });
    }

    loopback::Peer ConnectAndAccept(loopback::Server* to = nullptr)
    {
        loopback::Server& target = to ? *to : server;
        telnet.Port = target.Port();
        telnet.Connect(-1);
        return target.Accept();
    }

    std::size_t CommandCount()
    {
        std::lock_guard<std::mutex> guard(commandLock);
        return commands.size();
    }

    loopback::Server server;
    loopback::Server tightServer{16, 4096};  // reads into a small window
    int connectEvents = 0;
    std::vector<std::string> buffers;
    std::string received;
    std::atomic<pid_t> receiveThreadId{0};  // set by OnTelnetCommand
    std::mutex commandLock;
    std::vector<TIdTelnetCommand> commands;
    TIdTelnet telnet;  // last: destroyed first, while the rest still exists
};

}  // namespace faults
