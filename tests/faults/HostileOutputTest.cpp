// Servers that send what no sane server sends, in bulk: the client must take
// it all without hanging, without holding more than a chunk at a time, and
// show what follows correctly.

#include "tests/faults/FaultSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace faults {
namespace {

using HostileOutput = FaultSession;

constexpr std::size_t kMiB = 1024 * 1024;

// A server that streams head, then block as many times as asked, then tail,
// from a thread of its own while the test serves hand-offs (the end of the
// send wakes the main thread's wait). It never holds more than one block, so
// the test's memory stays out of the figures.
class BackgroundSend {
public:
    BackgroundSend(loopback::Peer& peer, std::string head, std::string block, std::size_t repeats, std::string tail)
        : thread_([this, &peer, head = std::move(head), block = std::move(block), repeats, tail = std::move(tail)] {
              bool ok = peer.TrySend(head);
              for (std::size_t i = 0; ok && i < repeats; ++i)
                  ok = peer.TrySend(block);
              ok_ = ok && peer.TrySend(tail);
              done_ = true;
              NotifyMainThread();
          })
    {
    }
    ~BackgroundSend() { Join(); }

    bool Done() const { return done_; }

    // Waits for the send to end; true when every byte went out.
    bool Join()
    {
        if (thread_.joinable())
            thread_.join();
        return ok_;
    }

private:
    bool ok_ = false;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

void ExpectBoundedGrowth(long before, long limit, const char* what)
{
    const long growth = ResidentBytes() - before;
    std::printf("[ memory ] %s: resident memory grew by %ld KiB\n", what, growth / 1024);
    if (MemoryIsMeasurable()) {
        EXPECT_LT(growth, limit) << what;
    }
}

TEST_F(HostileOutput, EightMegabytesInsideOneUnterminatedSubnegotiationAreDroppedUnanswered)
{
    loopback::Peer peer = ConnectAndAccept();
    const long memoryBefore = ResidentBytes();
    // A terminal-type SEND buried under 8 MiB of subnegotiation data.
    BackgroundSend flood(peer, "\xff\xfa\x18\x01", std::string(64 * 1024, 'x'), 8 * kMiB / (64 * 1024), "");

    // Typing goes on meanwhile.
    telnet.SendChar('k');
    EXPECT_EQ(peer.Read(1), "k");
    EXPECT_TRUE(ServeUntil([&] { return flood.Done(); }));
    EXPECT_TRUE(flood.Join());

    ASSERT_TRUE(peer.TrySend("\xff\xf0" "after\r\n"));
    ASSERT_TRUE(ServeUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, "after\r\n") << "subnegotiation bytes reached the text";
    // Nothing was answered: the next thing the server reads is what was typed.
    telnet.SendChar('z');
    EXPECT_EQ(peer.Read(1), "z");
    EXPECT_EQ(CommandCount(), 0u);
    ExpectBoundedGrowth(memoryBefore, 2 * 1024 * 1024, "8 MiB subnegotiation");
    telnet.Disconnect();
}

TEST_F(HostileOutput, HundredThousandDoEchoRequestsAreAllAnswered)
{
    constexpr int kRequests = 100000;
    const std::string request = "\xff\xfd\x01";
    const std::string reply = "\xff\xfb\x01";
    loopback::Peer peer = ConnectAndAccept();

    std::string replies;
    std::thread reader([&] { replies = peer.Read(kRequests * reply.size()); });
    std::string requests;
    for (int i = 0; i < 1000; ++i)
        requests += request;
    BackgroundSend flood(peer, "", requests, kRequests / 1000, "done");

    const bool done = ServeUntil([&] { return received == "done"; });
    reader.join();
    EXPECT_TRUE(flood.Join());
    ASSERT_TRUE(done) << "received: " << received.size() << " bytes";

    ASSERT_EQ(replies.size(), kRequests * reply.size());
    for (std::size_t at = 0; at < replies.size(); at += reply.size())
        ASSERT_EQ(replies.compare(at, reply.size(), reply), 0) << "reply at " << at;
    std::lock_guard<std::mutex> guard(commandLock);
    ASSERT_EQ(commands.size(), static_cast<std::size_t>(kRequests));
    for (TIdTelnetCommand status : commands)
        ASSERT_EQ(status, tncLocalEcho);
}

TEST_F(HostileOutput, TenMegabytesWithoutALineEndArriveWholeChunkByChunk)
{
    // Blocks of whole cycles of 90 printable characters (no CR, LF or IAC).
    constexpr std::size_t kBlock = 90 * 728;
    constexpr std::size_t kBlocks = 10 * kMiB / kBlock;
    constexpr std::size_t kSize = kBlock * kBlocks;  // just under 10 MiB
    // Checked as it comes, so that the test holds no more than the client.
    std::size_t count = 0;
    std::size_t mismatches = 0;
    std::size_t largest = 0;
    std::string tail;
    telnet.OnDataAvailable = [&](TIdTelnet&, const std::string& buffer) {
        largest = std::max(largest, buffer.size());
        for (char c : buffer) {
            if (count < kSize && c != static_cast<char>('!' + count % 90))
                ++mismatches;
            if (count >= kSize)
                tail += c;
            ++count;
        }
    };
    loopback::Peer peer = ConnectAndAccept();
    const long memoryBefore = ResidentBytes();
    std::string block(kBlock, '\0');
    for (std::size_t i = 0; i < kBlock; ++i)
        block[i] = static_cast<char>('!' + i % 90);
    BackgroundSend flood(peer, "", block, kBlocks, "\r\nend");

    const bool done = ServeUntil([&] { return tail == "\r\nend"; });
    EXPECT_TRUE(flood.Join());
    ASSERT_TRUE(done) << "received " << count << " bytes";
    EXPECT_EQ(mismatches, 0u);
    EXPECT_LE(largest, 32768u);
    ExpectBoundedGrowth(memoryBefore, 2 * 1024 * 1024, "10 MiB without a line end");
    telnet.SendChar('k');
    EXPECT_EQ(peer.Read(1), "k");
    telnet.Disconnect();
}

}  // namespace
}  // namespace faults
