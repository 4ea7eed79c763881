/*
 * Checks that parsing the command line fills in defaults, takes the values given, and throws on
 * malformed input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo-server/DemoServerError.h"
#include "demo-server/ServerOptions.h"

namespace demoserver {
namespace {

TEST(TServerOptions, DefaultsAndValues)
{
    const TServerOptions defaults = TServerOptions::Parse({});
    EXPECT_EQ(defaults.host, "127.0.0.1");
    EXPECT_EQ(defaults.port, 4001);

    const TServerOptions given = TServerOptions::Parse({"--port", "0", "--host", "::1"});
    EXPECT_EQ(given.host, "::1");
    EXPECT_EQ(given.port, 0);
    EXPECT_EQ(TServerOptions::Parse({"--port", "65535"}).port, 65535);
    EXPECT_TRUE(TServerOptions::Parse({"--help"}).showUsage);
}

TEST(TServerOptions, RejectsBadArguments)
{
    // 65536 is one past the highest port, and the twenty-digit number does not even fit in 64
    // bits; both must throw, not wrap around to a valid port.
    const std::vector<std::vector<std::string>> bad = {
        {"--port"}, {"--port", "65536"}, {"--port", "-1"}, {"--port", "4001x"}, {"--port", ""},
        {"--port", "99999999999999999999"}, {"--host"}, {"--host", ""}, {"--verbose"}, {"4001"},
    };
    for (const auto& args : bad)
        EXPECT_THROW(TServerOptions::Parse(args), EDemoServerError) << args[0] << " " << (args.size() > 1 ? args[1] : "");
}

}  // namespace
}  // namespace demoserver
