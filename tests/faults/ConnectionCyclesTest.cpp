// A client left open for hours connects and disconnects many times: nothing
// may pile up, neither descriptors nor threads nor memory.

#include "tests/faults/FaultSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace faults {
namespace {

using ConnectionCycles = FaultSession;

// Resident is in bytes; the printed figures divide it by 1024.
struct Usage {
    int Descriptors;
    int Threads;
    long Resident;
};

Usage Measure() { return {OpenDescriptors(), Threads(), ResidentBytes()}; }

TEST_F(ConnectionCycles, ThousandConnectDataDisconnectCyclesLeaveNothingBehind)
{
    const std::string greeting = "\xff\xfd\x18\xff\xfa\x18\x01\xff\xf0Welcome!\r\n";
    // The length 7 (3 + 4) keeps the trailing zero byte, which would otherwise end the literal
    // early.
    const std::string answers = std::string("\xff\xfb\x18\xff\xfa\x18\x00", 7) + "dumb\xff\xf0";
    // Reports failure by returning false, since gtest's ASSERT macros cannot be used in a function
    // that returns a value; the caller's ASSERT_TRUE then names the cycle.
    auto cycle = [&] {
        // The text accumulates across connections, so without this the second cycle would never
        // equal a single greeting.
        received.clear();
        loopback::Peer peer = ConnectAndAccept();
        if (!peer.TrySend(greeting))
            return false;
        if (peer.Read(answers.size()) != answers)
            return false;
        if (!ServeUntil([&] { return received == "Welcome!\r\n"; }))
            return false;
        telnet.SendChar('x');
        if (peer.Read(1) != "x")
            return false;
        telnet.Disconnect();
        // Both ends must be finished before the next cycle, so no half-closed connection is
        // counted in the figures.
        return telnet.ReadThread() == nullptr && peer.ClientClosed();
    };

    // Let the allocator and the runtime reach their working size first.
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(cycle()) << "warm-up cycle " << i;
    const Usage before = Measure();
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(cycle()) << "cycle " << i;
    const Usage after = Measure();

    std::printf("[ usage  ] before 1000 cycles: %d descriptors, %d threads, %ld KiB resident\n",
                before.Descriptors, before.Threads, before.Resident / 1024);
    std::printf("[ usage  ] after  1000 cycles: %d descriptors, %d threads, %ld KiB resident\n",
                after.Descriptors, after.Threads, after.Resident / 1024);
    EXPECT_EQ(after.Descriptors, before.Descriptors);
    EXPECT_EQ(after.Threads, before.Threads);
    if (MemoryIsMeasurable()) {
        // Memory gets slack where the counts must match exactly: 1 MiB over 1000 cycles is about
        // 1048 bytes each. The fixture's buffers list is never cleared and counts against it.
        EXPECT_LT(after.Resident - before.Resident, 1024 * 1024) << "memory grew";
    }
}

}  // namespace
}  // namespace faults
