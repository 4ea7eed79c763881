/*
 * Drives a TIdTCPClient against loopback sockets through name lookup, connect, reads, writes, a
 * close from either side and time-outs. A test connects first and takes the server side with
 * Accept afterwards, which works because the kernel completes a connection to a listening socket
 * and queues it. The checks tell three states apart: connected, closed with the handler still
 * there (a write raises EIdConnClosedGracefully), and without a handler after Disconnect (a write
 * raises EIdNotConnected).
 */
#include "platform/net/IdException.h"
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/net/IdTCPClient.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/ProcessProbe.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using loopback::Clock;
using testing_support::Thrown;

// Gives each test a fresh listener and an unconnected client. The client is declared last and so
// destroyed first, while the listener still exists.
class TCPClient : public ::testing::Test {
protected:
    // A time-out of -1 connects without a limit; a positive one is in milliseconds. An exception
    // from Connect passes through to the test.
    void ConnectTo(int port, int timeoutMs = -1)
    {
        client.Host = "127.0.0.1";
        client.Port = port;
        client.Connect(timeoutMs);
    }

    loopback::Server server;
    TIdTCPClient client;
};

TEST(ResolveHost, LocalhostInAnyCaseAndDottedQuadsSkipTheResolver)
{
    for (const char* name : {"LOCALHOST", "localhost", "LocalHost", "lOCALHOSt"})
        EXPECT_EQ(TIdIOHandlerSocket::ResolveHost(name), "127.0.0.1") << name;
    EXPECT_EQ(TIdIOHandlerSocket::ResolveHost("127.0.0.5"), "127.0.0.5");
}

TEST(ResolveHost, UnknownNameIsHostNotFound)
{
    EXPECT_EQ(Thrown([] { TIdIOHandlerSocket::ResolveHost("no-such-host.invalid"); }),
              "EIdSocketError: Socket Error # 11001\r\nHost not found.");
}

TEST_F(TCPClient, ConnectsFiresOnConnectedAndRefusesASecondConnect)
{
    int connectedEvents = 0;
    client.OnConnected = [&](TIdTCPConnection& sender) {
        // The event hands over the client itself, not a copy or an inner object.
        EXPECT_EQ(&sender, &client);
        ++connectedEvents;
    };
    client.Host = "LocalHost";
    client.Port = server.Port();
    client.Connect(-1);
    EXPECT_EQ(connectedEvents, 1);
    EXPECT_TRUE(client.Connected());
    loopback::Peer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());

    // The refused second call must leave the live connection alone and fire no second event.
    EXPECT_EQ(Thrown([&] { client.Connect(-1); }), "EIdAlreadyConnected: Already connected.");
    EXPECT_TRUE(client.Connected());
    EXPECT_EQ(connectedEvents, 1);
}

TEST_F(TCPClient, RefusedConnectWithAndWithoutTimeOut)
{
    loopback::ClosedPort closed;
    client.Host = "127.0.0.1";
    client.Port = closed.Port();
    int connectedEvents = 0;
    client.OnConnected = [&](TIdTCPConnection&) { ++connectedEvents; };

    // -1 and 0 both give the plain socket error, while a positive time-out reports the same
    // refusal as EIdConnectException.
    EXPECT_EQ(Thrown([&] { client.Connect(-1); }), "EIdSocketError: Socket Error # 10061\r\nConnection refused.");
    EXPECT_FALSE(client.Connected());
    // The failed connect keeps its handler: writes see a closed socket.
    EXPECT_EQ(Thrown([&] { client.Write("x"); }), "EIdConnClosedGracefully: Connection Closed Gracefully.");

    // No Disconnect is needed in between: a client whose connect failed may try again at once.
    EXPECT_EQ(Thrown([&] { client.Connect(0); }), "EIdSocketError: Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(Thrown([&] { client.Connect(5000); }),
              "EIdConnectException: Socket Error # 10061\r\nConnection refused.");
    EXPECT_EQ(connectedEvents, 0);

    // Drops the handler that the failed connect kept, which changes the error of the next write.
    client.Disconnect();
    EXPECT_EQ(Thrown([&] { client.Write("x"); }), "EIdNotConnected: Not Connected");
}

TEST_F(TCPClient, PositiveTimeOutConnectsOnASecondThread)
{
    ConnectTo(server.Port(), 5000);
    EXPECT_TRUE(client.Connected());
    loopback::Peer peer = server.Accept();
    client.Write("ping");
    EXPECT_EQ(peer.Read(4), "ping");
}

TEST_F(TCPClient, TimeOutCancelsTheAttemptAndLeavesNothingBehind)
{
    loopback::UnansweredPort unanswered;
    // Counted after the unanswered port is set up, because its own sockets are open descriptors
    // too.
    const int descriptorsBefore = probe::OpenDescriptors();
    const auto start = Clock::now();
    EXPECT_EQ(Thrown([&] { ConnectTo(unanswered.Port(), 300); }), "EIdConnectTimeout: Connect timed out.");
    // The lower bound shows that the time-out ran its course and that the attempt was not simply
    // refused early.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_FALSE(client.Connected());
    // The attempt's socket and its cancel descriptor are closed, its thread joined.
    EXPECT_EQ(probe::OpenDescriptors(), descriptorsBefore);
}

TEST_F(TCPClient, ReadChunkReturnsAtMostRecvBufferSizeInOrder)
{
    ConnectTo(server.Port());
    loopback::Peer peer = server.Accept();
    // The pattern repeats after 253 bytes, which does not divide the chunk limit: byte 1000 has
    // the value 241, not 0, so a lost or swapped chunk shows up in the comparison.
    std::string sent(10000, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i % 253);
    peer.Send(sent);

    client.RecvBufferSize = 1000;
    std::string received;
    // A chunk may be shorter than the limit, so the loop counts bytes and not calls. An empty
    // chunk would mean a closed connection and ends the test instead of looping for ever.
    while (received.size() < sent.size()) {
        const std::string chunk = client.ReadChunk();
        ASSERT_FALSE(chunk.empty());
        ASSERT_LE(chunk.size(), 1000u);
        received += chunk;
    }
    EXPECT_EQ(received, sent);
}

TEST_F(TCPClient, ServerCloseGivesAnEmptyChunkThenTheClosedCheckRaises)
{
    ConnectTo(server.Port());
    loopback::Peer peer = server.Accept();
    std::atomic<int> disconnectedEvents{0};
    client.OnDisconnected = [&](TIdTCPConnection&) { ++disconnectedEvents; };
    peer.Close();

    // The end of the stream is reported as an empty chunk and not as an exception. The same call
    // fires OnDisconnected and marks the client as closed.
    EXPECT_EQ(client.ReadChunk(), "");
    EXPECT_EQ(disconnectedEvents, 1);
    EXPECT_FALSE(client.Connected());
    // The handler is still there, so the closed state can be raised as an exception on demand.
    EXPECT_EQ(Thrown([&] { client.CheckClosed(true, false); }),
              "EIdConnClosedGracefully: Connection Closed Gracefully.");
    EXPECT_EQ(client.ReadChunk(), "");  // not open: no wait
    EXPECT_EQ(Thrown([&] { client.Write("x"); }), "EIdConnClosedGracefully: Connection Closed Gracefully.");

    client.Disconnect();
    EXPECT_EQ(Thrown([&] { client.CheckClosed(true, false); }), "");  // no handler: not closed
}

TEST_F(TCPClient, ReadTimeoutLimitsTheWait)
{
    ConnectTo(server.Port());
    loopback::Peer peer = server.Accept();
    client.ReadTimeout = 50;
    EXPECT_EQ(Thrown([&] { client.ReadChunk(); }), "EIdReadTimeout: Read Timeout");
    // A read time-out leaves the connection open, so the caller may simply read again.
    EXPECT_TRUE(client.Connected());
}

TEST_F(TCPClient, DisconnectWakesABlockedReaderAndTheServerSeesTheEnd)
{
    ConnectTo(server.Port());
    loopback::Peer peer = server.Accept();
    std::string outcome;
    // Shows that the reader thread is running, not that it already waits in the read; that is why
    // two outcomes are accepted below.
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        reading = true;
        outcome = Thrown([&] { client.ReadChunk(); });
    });
    while (!reading) std::this_thread::yield();
    client.Disconnect();
    reader.join();
    // Woken either inside the wait or before it, the read never blocks on.
    EXPECT_TRUE(outcome.empty() || outcome == "EIdConnClosedGracefully: Connection Closed Gracefully.") << outcome;
    // Disconnect must also end the TCP connection, or the server would go on waiting.
    EXPECT_TRUE(peer.ClientClosed());
    EXPECT_FALSE(client.Connected());
}

TEST_F(TCPClient, ConcurrentWritesNeverInterleave)
{
    ConnectTo(server.Port());
    loopback::Peer peer = server.Accept();
    // Blocks larger than the socket buffers, so each send goes out in parts.
    constexpr std::size_t kBlock = 1 << 20;
    constexpr int kBlocksPerWriter = 4;
    std::string received;
    // Reads while the writers send; without it they would block on full buffers and the joins
    // would never return. The expected total is 2 * 1 MiB * 4 = 8388608 bytes.
    std::thread drain([&] { received = peer.Read(2 * kBlock * kBlocksPerWriter); });
    auto writer = [&](char fill) {
        const std::string block(kBlock, fill);
        for (int i = 0; i < kBlocksPerWriter; ++i)
            client.Write(block);
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    drain.join();
    // Checked before the loop, which reads whole blocks and would run past the end of a short
    // string.
    ASSERT_EQ(received.size(), 2 * kBlock * kBlocksPerWriter);
    // The two writers' blocks may come in either order, but each aligned 1 MiB stretch must hold
    // one letter. The first byte says which letter to count.
    for (std::size_t at = 0; at < received.size(); at += kBlock) {
        const char fill = received[at];
        ASSERT_EQ(std::count(received.begin() + static_cast<long>(at), received.begin() + static_cast<long>(at + kBlock), fill),
                  static_cast<long>(kBlock))
            << "block at " << at << " is mixed";
    }
}

TEST_F(TCPClient, WriteAfterResetRaisesSocketErrorAndClosesTheSocket)
{
    ConnectTo(server.Port());
    loopback::Peer peer = server.Accept();
    peer.Reset();
    // The reset arrives asynchronously; writes fail once it has.
    std::string failure;
    // Early writes may still succeed into the local buffer. The loop stops at the first failure,
    // and its limit keeps a broken run finite.
    for (int i = 0; i < 1000 && failure.empty(); ++i)
        failure = Thrown([&] { client.Write(std::string(1000, 'x')); });
    // The last digit is left open, as the number depends on how the write meets the reset: 10054
    // for a reset connection, 10058 for a broken pipe.
    EXPECT_EQ(failure.rfind("EIdSocketError: Socket Error # 1005", 0), 0u) << failure;
    EXPECT_FALSE(client.Connected());
}

// A server that stops reading: once the buffers are full a write can send
// nothing. It must not wait for ever (it is the window's thread): past the
// write time-out it fails, and the socket is closed, so every later write
// reports the closed connection until Disconnect.
TEST_F(TCPClient, AWriteThatCanSendNothingForTheTimeOutFailsAndClosesTheSocket)
{
    loopback::Server tightServer(16, 4096);
    client.WriteTimeout = 300;
    ConnectTo(tightServer.Port());
    loopback::Peer peer = tightServer.Accept();
    ASSERT_TRUE(peer.ShrinkClientSendBuffer());

    const auto start = Clock::now();
    std::string failure;
    // The limit stands for 10000 * 65536 bytes, about 655 MB, far more than the buffers hold, so a
    // write gets stuck long before the loop runs out.
    for (int i = 0; i < 10000 && failure.empty(); ++i)
        failure = Thrown([&] { client.Write(std::string(65536, 'x')); });
    // The failing write has to wait out its full 300 ms; an earlier failure would have another
    // cause.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(failure, "EIdSocketError: Socket Error # 10060\r\nConnection timed out.");
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(Thrown([&] { client.Write("x"); }), "EIdConnClosedGracefully: Connection Closed Gracefully.");
    // The server sees the end before Disconnect is called, so the failed write itself closed the
    // socket.
    EXPECT_TRUE(peer.ClientClosed());
    client.Disconnect();
    EXPECT_EQ(Thrown([&] { client.Write("x"); }), "EIdNotConnected: Not Connected");
}

}  // namespace
