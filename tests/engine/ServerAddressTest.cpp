#include "engine/ServerAddress.h"

#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

namespace {

using testing_support::Thrown;

struct Readable {
    const char* text;
    const char* host;
    int port;
    TIdTransport transport;
};

TEST(ServerAddress, ReadsPlainHostsURLsAndBracketedIPv6)
{
    const Readable cases[] = {
        // Plain text is the host, whole, as it always was.
        {"mud.example.org", "mud.example.org", 0, trPlain},
        {"LOCALHOST", "LOCALHOST", 0, trPlain},
        {"127.0.0.1", "127.0.0.1", 0, trPlain},
        {"", "", 0, trPlain},
        {"::1", "::1", 0, trPlain},
        {"[::1]", "::1", 0, trPlain},
        {"[2001:db8::1]:4000", "2001:db8::1", 4000, trPlain},
        {"telnet://mud.example.org", "mud.example.org", 0, trPlain},
        {"telnet://mud.example.org:4000", "mud.example.org", 4000, trPlain},
        {"telnet://mud.example.org:4000/", "mud.example.org", 4000, trPlain},
        {"TELNET://Mud.Example.Org:23", "Mud.Example.Org", 23, trPlain},
        {"telnet://mud.example.org:", "mud.example.org", 0, trPlain},
        {"telnets://stickmud.com:7670", "stickmud.com", 7670, trTLS},
        {"Telnets://coremud.org", "coremud.org", 0, trTLS},
        {"telnets://[2001:db8::1]:4000", "2001:db8::1", 4000, trTLS},
        {"telnets://[::1]/", "::1", 0, trTLS},
        {"telnet://127.0.0.1:65535", "127.0.0.1", 65535, trPlain},
        {"telnet://my_mud-1.example:1", "my_mud-1.example", 1, trPlain},
    };
    for (const Readable& c : cases) {
        TServerAddress address;
        ASSERT_EQ(Thrown([&] { address = ParseServerAddress(c.text); }), "") << c.text;
        EXPECT_EQ(address.Host, c.host) << c.text;
        EXPECT_EQ(address.Port, c.port) << c.text;
        EXPECT_EQ(address.Transport, c.transport) << c.text;
    }
}

TEST(ServerAddress, AnythingElseIsAClearError)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://mud.example.org", "only telnet:// and telnets:// addresses are understood"},
        {"ssh://mud.example.org:22", "only telnet:// and telnets:// addresses are understood"},
        {"://mud.example.org", "only telnet:// and telnets:// addresses are understood"},
        {"telnet://", "the host name is missing"},
        {"telnets://:4000", "the host name is missing"},
        {"telnet://mud.example.org:0", "the port must be a number from 1 to 65535"},
        {"telnet://mud.example.org:65536", "the port must be a number from 1 to 65535"},
        {"telnet://mud.example.org:99999999999999999999", "the port must be a number from 1 to 65535"},
        {"telnet://mud.example.org:40a0", "the port must be a number from 1 to 65535"},
        {"telnet://mud.example.org:-1", "the port must be a number from 1 to 65535"},
        {"[::1]:http", "the port must be a number from 1 to 65535"},
        {"telnet://mud.example.org/login", "nothing but a \"/\" may follow the host and port"},
        {"telnet://mud.example.org?x=1", "nothing but a \"/\" may follow the host and port"},
        {"telnet://player:secret@mud.example.org", "a user name cannot be given"},
        {"telnet://::1", "an IPv6 address goes in brackets, as in [::1]"},
        {"telnets://2001:db8::1:4000", "an IPv6 address goes in brackets, as in [::1]"},
        {"telnet://mud example.org", "\"mud example.org\" is not a host name"},
        {"telnet://mud.example.org%20", "\"mud.example.org%20\" is not a host name"},
        {"[::1", "the \"]\" after the IPv6 address is missing"},
        {"telnets://[::1:4000", "the \"]\" after the IPv6 address is missing"},
        {"[mud.example.org]", "\"mud.example.org\" in brackets is not an IPv6 address"},
        {"[127.0.0.1]:23", "\"127.0.0.1\" in brackets is not an IPv6 address"},
        {"[::1]x", "only a \":\" and a port may follow the \"]\""},
    };
    for (const auto& [text, why] : cases) {
        EXPECT_EQ(Thrown([&] { ParseServerAddress(text); }),
                  std::string("EServerAddressError: Cannot read the server address \"") + text + "\": " + why + ".")
            << text;
    }
    // An address followed by a NUL byte and more is not that address.
    const std::string withNul("telnets://[::1\0junk]:4000", 25);
    EXPECT_NE(Thrown([&] { ParseServerAddress(withNul); }).find("in brackets is not an IPv6 address"), std::string::npos);
}

TEST(ServerAddress, ThePortOfTheAddressWinsOverThePortBox)
{
    TIdTCPClient client;
    ApplyServerAddress(client, ParseServerAddress("telnets://[::1]:4000"), 4001);
    EXPECT_EQ(client.Host, "::1");
    EXPECT_EQ(client.Port, 4000);
    EXPECT_EQ(client.Transport, trTLS);
    ApplyServerAddress(client, ParseServerAddress("mud.example.org"), 4001);
    EXPECT_EQ(client.Host, "mud.example.org");
    EXPECT_EQ(client.Port, 4001);
    EXPECT_EQ(client.Transport, trPlain);
    EXPECT_EQ(DefaultPort(trPlain), 23);
    EXPECT_EQ(DefaultPort(trTLS), 992);
}

TEST(ServerIdentity, OneServerWhicheverWayItIsWritten)
{
    struct Case {
        const char* text;
        int portBox;
        TServerIdentity identity;
        const char* link;
    };
    const Case cases[] = {
        {"Mud.Example.ORG", 4000, {"mud.example.org", 4000, trPlain}, "telnet://mud.example.org:4000"},
        {"telnet://mud.example.org:4000", 23, {"mud.example.org", 4000, trPlain}, "telnet://mud.example.org:4000"},
        {"TELNET://MUD.example.org", 23, {"mud.example.org", 23, trPlain}, "telnet://mud.example.org:23"},
        {"telnets://mud.example.org:4000", 4001, {"mud.example.org", 4000, trTLS}, "telnets://mud.example.org:4000"},
        {"[2001:DB8::1]", 4001, {"2001:db8::1", 4001, trPlain}, "telnet://[2001:db8::1]:4001"},
        {"::1", 4001, {"::1", 4001, trPlain}, "telnet://[::1]:4001"},
        {"telnets://[::1]:992/", 23, {"::1", 992, trTLS}, "telnets://[::1]:992"},
    };
    for (const Case& c : cases) {
        const TServerIdentity identity = IdentityOf(ParseServerAddress(c.text), c.portBox);
        EXPECT_EQ(identity, c.identity) << c.text;
        EXPECT_EQ(LinkOf(identity), c.link) << c.text;
        // The link reads back to the same server, whatever the port box says.
        EXPECT_EQ(IdentityOf(ParseServerAddress(LinkOf(identity)), 1), identity) << c.text;
    }
    // The same host on a TLS port and a plain one are two servers.
    EXPECT_NE(IdentityOf(ParseServerAddress("telnet://mud.example.org:4000"), 0),
              IdentityOf(ParseServerAddress("telnets://mud.example.org:4000"), 0));
}

TEST(ServerIdentity, OfTheClientAsConnectSetsItUp)
{
    TIdTCPClient client;
    ApplyServerAddress(client, ParseServerAddress("telnets://Play.Example.Org"), 4001);
    EXPECT_EQ(IdentityOf(client), (TServerIdentity{"play.example.org", 4001, trTLS}));
}

}  // namespace
