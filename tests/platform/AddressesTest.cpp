/*
 * Checks how a host name becomes a list of addresses and how the client works through that list.
 * The ResolveAddresses tests call static helpers directly, while the Connecting tests give the
 * client a Resolver of their own, so that the test decides which addresses a name has and in which
 * order. Loopback listeners then show which address was really reached, and failures are compared
 * as exception class plus message.
 */
#include "platform/net/IdIOHandlerSocket.h"
#include "platform/net/IdTCPClient.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing_support::Thrown;

using Addresses = std::vector<std::string>;

TEST(ResolveAddresses, AddressesAreUsedAsTheyAreAndNamesFailAsBefore)
{
    EXPECT_EQ(TIdIOHandlerSocket::ResolveAddresses("::1"), Addresses{"::1"});
    EXPECT_EQ(TIdIOHandlerSocket::ResolveAddresses("2001:db8::7"), Addresses{"2001:db8::7"});
    EXPECT_EQ(TIdIOHandlerSocket::ResolveAddresses("10.1.2.3"), Addresses{"10.1.2.3"});
    // The result is the IPv4 loopback alone; no ::1 entry is added for this name.
    EXPECT_EQ(TIdIOHandlerSocket::ResolveAddresses("LocalHost"), Addresses{"127.0.0.1"});
    // The top-level domain .invalid is reserved and never registered, so the lookup has to fail.
    EXPECT_EQ(Thrown([] { TIdIOHandlerSocket::ResolveAddresses("no-such-host.invalid"); }),
              "EIdSocketError: Socket Error # 11001\r\nHost not found.");
}

TEST(ResolveAddresses, IPv4ComesFirstEachFamilyInItsOwnOrder)
{
    Addresses addresses{"::1", "10.0.0.9", "fe80::1", "127.0.0.1", "2001:db8::1"};
    TIdIOHandlerSocket::PreferIPv4(addresses);
    EXPECT_EQ(addresses, (Addresses{"10.0.0.9", "127.0.0.1", "::1", "fe80::1", "2001:db8::1"}));
}

class Connecting : public ::testing::Test {
protected:
    // The name "dual.test" stands for the given addresses.
    void Resolve(Addresses addresses)
    {
        client.Host = "dual.test";
        // The list is captured by copy because the client calls the resolver later, in Connect,
        // when the parameter is gone.
        client.Resolver = [addresses](const std::string& host) {
            EXPECT_EQ(host, "dual.test");
            return addresses;
        };
    }
    TIdTCPClient client;
};

TEST_F(Connecting, ToIPv6Loopback)
{
    loopback::ServerV6 server;
    client.Host = "::1";
    client.Port = server.Port();
    client.Connect(-1);
    loopback::Peer peer = server.Accept();
    ASSERT_TRUE(peer.Valid());
    client.Write("over six");
    EXPECT_EQ(peer.Read(8), "over six");
    peer.Send("back");
    EXPECT_EQ(client.ReadChunk(), "back");
}

TEST_F(Connecting, IPv4IsTriedFirstWhereverTheResolverPutsIt)
{
    loopback::Server v4;
    // Both listeners share one port number, so the address family alone decides which of them is
    // reached.
    loopback::ServerV6 v6(v4.Port());
    Resolve({"::1", "127.0.0.1"});
    client.Port = v4.Port();
    client.Connect(-1);
    EXPECT_TRUE(v4.Accept().Valid());
    EXPECT_FALSE(v6.Accept(loopback::Clock::now()).Valid());
}

TEST_F(Connecting, ADeadFirstAddressGivesWayToALiveSecondOne)
{
    // Without a time-out and with one, the client must move on to the second address alike.
    for (const int timeoutMs : {-1, 5000}) {
        loopback::ServerV6 v6;
        loopback::ClosedPort deadV4(v6.Port());
        if (!deadV4.Valid())
            GTEST_SKIP() << "port " << v6.Port() << " is taken on 127.0.0.1";
        Resolve({"127.0.0.1", "::1"});
        client.Port = v6.Port();
        int connectedEvents = 0;
        client.OnConnected = [&](TIdTCPConnection&) { ++connectedEvents; };
        client.Connect(timeoutMs);
        // The failed first attempt must not fire the event.
        EXPECT_EQ(connectedEvents, 1);
        loopback::Peer peer = v6.Accept();
        ASSERT_TRUE(peer.Valid());
        client.Write("x");
        EXPECT_EQ(peer.Read(1), "x");
        // Ends this round's connection, as a connected client refuses another Connect.
        client.Disconnect();
    }
}

TEST_F(Connecting, WhenEveryAddressFailsTheFirstAttemptsErrorIsReported)
{
    loopback::ClosedPort closed;
    client.Port = closed.Port();
    // Alone, the link-local address without a scope fails otherwise.
    Resolve({"fe80::1"});
    EXPECT_EQ(Thrown([&] { client.Connect(-1); }), "EIdSocketError: Socket Error # 10022\r\nInvalid argument.");
    client.Disconnect();

    Resolve({"fe80::1", "127.0.0.1"});
    EXPECT_EQ(Thrown([&] { client.Connect(-1); }), "EIdSocketError: Socket Error # 10061\r\nConnection refused.");
    EXPECT_FALSE(client.Connected());
    // With a positive time-out the same refusal arrives as another exception class.
    EXPECT_EQ(Thrown([&] { client.Connect(5000); }),
              "EIdConnectException: Socket Error # 10061\r\nConnection refused.");
    client.Disconnect();

    client.Host = "no-such-host.invalid";
    client.Resolver = nullptr;
    EXPECT_EQ(Thrown([&] { client.Connect(-1); }), "EIdSocketError: Socket Error # 11001\r\nHost not found.");
}

}  // namespace
