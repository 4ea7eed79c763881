// Connections that die or stall in the ways a real server makes them: closed
// in the middle of a command, reset during a burst, half-closed, silent,
// reading nothing while the client writes, never accepting.

#include "tests/faults/FaultSession.h"
#include "tests/support/TelnetTestPeer.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace faults {
namespace {

using ServerFaults = FaultSession;
using testing_support::Watchdog;

const std::string kClosedGracefully = "EIdConnClosedGracefully: Connection Closed Gracefully.";

TEST_F(ServerFaults, CloseInsideACommandEndsTheSessionAndTheNextStartsClean)
{
    struct Cut {
        const char* Where;
        std::string Bytes;
    };
    const Cut cuts[] = {
        {"after IAC", "\xff"},
        {"after IAC WILL", "\xff\xfb"},
        {"after IAC SB", "\xff\xfa"},
        {"inside a subnegotiation", "\xff\xfa\x18\x01"},
        {"after IAC inside a subnegotiation", "\xff\xfa\x18\x01\xff"},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.Where);
        buffers.clear();
        received.clear();
        {
            loopback::Peer peer = ConnectAndAccept();
            ASSERT_TRUE(peer.Valid());
            ASSERT_TRUE(peer.TrySend("text" + cut.Bytes));
            peer.Close();

            // The text, then one empty buffer, then nothing.
            ASSERT_TRUE(ServeUntilReadThreadEnds());
            EXPECT_FALSE(CheckSynchronize());
            EXPECT_EQ(received, "text");
            ASSERT_FALSE(buffers.empty());
            EXPECT_EQ(buffers.back(), "");
            for (std::size_t i = 0; i + 1 < buffers.size(); ++i)
                EXPECT_NE(buffers[i], "") << "an empty buffer before the end, at " << i;
            EXPECT_FALSE(telnet.Connected());
            EXPECT_EQ(Thrown([&] { telnet.SendChar('x'); }), kClosedGracefully);
            telnet.Disconnect();
            EXPECT_EQ(telnet.ReadThread(), nullptr);
        }

        // The half-read command is forgotten: IAC SE is stray, the letters
        // are text, and no terminal type is sent for the cut SEND.
        loopback::Peer next = ConnectAndAccept();
        EXPECT_EQ(TIdTelnetTestPeer(telnet).TelnetParseState(), tpsData);
        ASSERT_TRUE(next.TrySend("\xff\xf0" "AB"));
        ASSERT_TRUE(ServeUntil([&] { return received == "textAB"; }));
        telnet.SendChar('k');
        EXPECT_EQ(next.Read(1), "k");
        telnet.Disconnect();
    }
}

TEST_F(ServerFaults, ResetDuringALargeSendEndsTheThreadSilentlyWithTheTextInOrder)
{
    loopback::Peer peer = ConnectAndAccept();
    std::string block(26 * 10000, '\0');  // whole alphabets, so blocks join seamlessly
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>('a' + i % 26);

    // The server keeps sending until told to stop, then resets with data
    // still queued on its side.
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        while (!stop && peer.TrySend(block)) {
        }
        peer.Reset();
    });
    EXPECT_TRUE(ServeUntil([&] { return received.size() >= 4 * block.size(); }));
    stop = true;
    const bool ended = ServeUntilReadThreadEnds();
    sender.join();
    ASSERT_TRUE(ended);

    // Whatever arrived is the stream's beginning, unchanged.
    for (std::size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i], static_cast<char>('a' + i % 26)) << "at " << i;
    }
    for (const std::string& buffer : buffers)
        EXPECT_LE(buffer.size(), 32768u);
    // A reset is not an orderly end: the connection still counts as open
    // until a write finds out.
    EXPECT_TRUE(telnet.Connected());
    const std::string failure = Thrown([&] { telnet.SendChar('x'); });
    EXPECT_EQ(failure.rfind("EIdSocketError: Socket Error # 1005", 0), 0u) << failure;
    telnet.Disconnect();
    EXPECT_EQ(telnet.ReadThread(), nullptr);
}

TEST_F(ServerFaults, HalfCloseEndsTheSessionAndTheServerSeesTheClientGo)
{
    loopback::Peer peer = ConnectAndAccept();
    telnet.SendChar('l');
    EXPECT_EQ(peer.Read(1), "l");
    ASSERT_TRUE(peer.TrySend("bye\r\n"));
    peer.HalfClose();  // the server still reads

    ASSERT_TRUE(ServeUntilReadThreadEnds());
    EXPECT_EQ(received, "bye\r\n");
    EXPECT_EQ(buffers.back(), "");
    EXPECT_FALSE(telnet.Connected());
    // The client closed its socket when it saw the end; nothing more is sent.
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_EQ(Thrown([&] { telnet.SendChar('x'); }), kClosedGracefully);
    telnet.Disconnect();
}

TEST_F(ServerFaults, SilentServerGetsWhatIsTypedAndDisconnectDoesNotWaitForIt)
{
    loopback::Peer peer = ConnectAndAccept();
    telnet.SendChar('h');
    telnet.SendChar('\r');  // no IAC has come: CR LF
    EXPECT_EQ(peer.Read(3), "h\r\n");
    EXPECT_FALSE(CheckSynchronize());
    EXPECT_TRUE(buffers.empty());
    EXPECT_TRUE(telnet.Connected());

    Watchdog watchdog(kDeadline, [&] { peer.Close(); });
    telnet.Disconnect();
    EXPECT_TRUE(watchdog.Disarm()) << "Disconnect waited for the server";
    EXPECT_TRUE(buffers.empty());
    EXPECT_TRUE(peer.ClientClosed());
}

// The server reads nothing and keeps asking DO ECHO: the receive thread's
// replies fill the buffers and its write blocks. Disconnect closes the socket
// under it, which ends the write and the thread.
TEST_F(ServerFaults, DisconnectFreesAReceiveThreadBlockedWritingReplies)
{
    loopback::Peer peer = ConnectAndAccept(&tightServer);
    ASSERT_TRUE(peer.ShrinkClientSendBuffer());
    std::thread sender([&] {
        const std::string requests = [] {
            std::string r;
            for (int i = 0; i < 10000; ++i)
                r += "\xff\xfd\x01";
            return r;
        }();
        while (peer.TrySend(requests)) {
        }
    });
    const bool blocked = ServeUntilPolled([&] { return receiveThreadId != 0 && IsBlockedInSend(receiveThreadId); });

    Watchdog watchdog(kDeadline, [&] { peer.Reset(); });
    telnet.Disconnect();
    EXPECT_TRUE(watchdog.Disarm()) << "Disconnect hung on the blocked write";
    EXPECT_TRUE(blocked) << "the receive thread never blocked in its write";
    EXPECT_EQ(telnet.ReadThread(), nullptr);
    EXPECT_FALSE(telnet.Connected());
    EXPECT_TRUE(peer.ClientClosed());
    sender.join();  // its sends fail once the client has gone
}

// The server stops reading while the player types: once the buffers are full
// a typed character blocks in its write. Before the write time-out (30 s
// here; cut short in the test after this one) Disconnect shuts the socket down
// under the write, and the server ending the connection frees it as well.
// Either way the typing ends with an error, not a hang, and the receive thread
// (itself held up writing a reply) ends.
TEST_F(ServerFaults, TypingIntoAServerThatStopsReadingBlocksUntilTheConnectionEnds)
{
    enum class Ending { ServerResets, ClientDisconnects };
    for (Ending ending : {Ending::ServerResets, Ending::ClientDisconnects}) {
        SCOPED_TRACE(ending == Ending::ServerResets ? "server resets" : "client disconnects");
        receiveThreadId = 0;
        loopback::Peer peer = ConnectAndAccept(&tightServer);
        ASSERT_TRUE(peer.ShrinkClientSendBuffer());

        std::atomic<pid_t> typistId{0};
        std::string failure;
        std::thread typist([&] {
            typistId = CurrentThreadId();
            failure = Thrown([&] {
                for (;;)
                    telnet.SendChar('x');
            });
        });
        const bool typingBlocked = ServeUntilPolled([&] { return typistId != 0 && IsBlockedInSend(typistId); });
        // A request now: the receive thread's reply has to wait its turn.
        const bool requestSeen = peer.TrySend("\xff\xfd\x01") && ServeUntil([&] { return receiveThreadId != 0; });
        if (!typingBlocked || !requestSeen) {
            peer.Reset();
            typist.join();
            telnet.Disconnect();
            FAIL() << (typingBlocked ? "the request never reached the receive thread" : "typing never blocked");
        }

        // The write that fails may be the typed character's or, when the
        // reply got its turn first, the reply's; a typed character then finds
        // the socket already closed.
        Watchdog watchdog(kDeadline, [&] { peer.Reset(); });
        if (ending == Ending::ServerResets) {
            peer.Reset();
            typist.join();
            EXPECT_TRUE(failure.rfind("EIdSocketError: Socket Error # 1005", 0) == 0 || failure == kClosedGracefully)
                << failure;
            EXPECT_TRUE(ServeUntilReadThreadEnds());
            telnet.Disconnect();
        } else {
            telnet.Disconnect();
            typist.join();
            EXPECT_TRUE(failure == "EIdSocketError: Socket Error # 10058\r\nCannot send or receive after socket is closed." ||
                        failure == kClosedGracefully || failure == "EIdNotConnected: Not Connected")
                << failure;
            EXPECT_TRUE(peer.ClientClosed());
        }
        EXPECT_TRUE(watchdog.Disarm()) << "nothing freed the blocked write";
        EXPECT_EQ(telnet.ReadThread(), nullptr);
    }
}

// The same server, with the write time-out cut short: neither the typist
// (the window's thread) nor the receive thread waits for good. The write
// that times out fails with 10060 and closes the socket; the other finds it
// closed, and the session ends by itself, before any Disconnect.
TEST_F(ServerFaults, WritesToAServerThatStopsReadingFailAtTheTimeOutAndEndTheSession)
{
    telnet.WriteTimeout = 300;
    loopback::Peer peer = ConnectAndAccept(&tightServer);
    ASSERT_TRUE(peer.ShrinkClientSendBuffer());
    ASSERT_TRUE(peer.TrySend("\xff\xfd\x01"));
    ASSERT_TRUE(ServeUntil([&] { return receiveThreadId != 0; }));  // the receive thread is up and waiting

    Watchdog watchdog(kDeadline, [&] { peer.Reset(); });
    std::string failure;
    for (int i = 0; i < 1000000 && failure.empty(); ++i)
        failure = Thrown([&] { telnet.SendChar('x'); });
    EXPECT_EQ(failure, "EIdSocketError: Socket Error # 10060\r\nConnection timed out.");
    EXPECT_EQ(Thrown([&] { telnet.SendChar('x'); }), kClosedGracefully);
    // The closed socket wakes the receive thread, which ends.
    EXPECT_TRUE(ServeUntilReadThreadEnds());
    EXPECT_TRUE(watchdog.Disarm()) << "a write stayed blocked";
    EXPECT_FALSE(telnet.Connected());
    EXPECT_TRUE(peer.ClientClosed());
    telnet.Disconnect();
}

// A reply write on the receive thread is bounded the same way: a server that
// floods requests and reads nothing ends the session at the time-out.
TEST_F(ServerFaults, AReplyThatCanSendNothingForTheTimeOutEndsTheSession)
{
    telnet.WriteTimeout = 300;
    loopback::Peer peer = ConnectAndAccept(&tightServer);
    ASSERT_TRUE(peer.ShrinkClientSendBuffer());
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::string requests;
        for (int i = 0; i < 10000; ++i)
            requests += "\xff\xfd\x01";
        while (!stop && peer.TrySend(requests)) {
        }
    });
    Watchdog watchdog(kDeadline, [&] { peer.Reset(); });
    const bool ended = ServeUntilReadThreadEnds();
    stop = true;
    EXPECT_TRUE(watchdog.Disarm()) << "the reply write stayed blocked";
    EXPECT_TRUE(ended);
    EXPECT_FALSE(telnet.Connected());
    EXPECT_EQ(Thrown([&] { telnet.SendChar('x'); }), kClosedGracefully);
    telnet.Disconnect();
    sender.join();
}

TEST_F(ServerFaults, ConnectTimeOutToAListenerThatNeverAnswersLeavesNothingBehind)
{
    loopback::UnansweredPort listener;
    ASSERT_TRUE(listener.Full());
    telnet.Port = listener.Port();
    // A sanitizer runtime starts a helper thread of its own at the first
    // thread creation; start it now so that only our threads are counted.
    std::thread([] {}).join();
    const int descriptorsBefore = OpenDescriptors();
    const int threadsBefore = Threads();

    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto start = Clock::now();
        EXPECT_EQ(Thrown([&] { telnet.Connect(300); }), "EIdConnectTimeout: Connect timed out.");
        const auto took = Clock::now() - start;
        EXPECT_GE(took, std::chrono::milliseconds(300));
        EXPECT_LT(took, std::chrono::seconds(10)) << "the time-out was not kept";
        EXPECT_EQ(connectEvents, 0);
        EXPECT_EQ(telnet.ReadThread(), nullptr);
        EXPECT_FALSE(telnet.Connected());
        telnet.Disconnect();
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
        EXPECT_EQ(Threads(), threadsBefore);
    }
}

}  // namespace
}  // namespace faults
