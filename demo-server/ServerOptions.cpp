/*
 * Turns the command-line arguments into a TServerOptions value and supplies the usage text. Parse
 * starts from the struct's defaults and walks the list once, handing the port text to ParsePort;
 * the first bad argument ends the walk with an EDemoServerError, so the caller never gets
 * half-read options.
 */
#include "demo-server/ServerOptions.h"

#include <algorithm>

#include "demo-server/DemoServerError.h"

namespace demoserver {

namespace {

std::uint16_t ParsePort(const std::string& text)
{
    // The length limit keeps std::stoul in range, as five digits reach at most 99999. Text that
    // fails the test becomes 65536, so "", "-1" and "70000" all end in the same error.
    const bool digits = !text.empty() && text.size() <= 5
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const unsigned long value = digits ? std::stoul(text) : 65536;
    if (value > 65535)
        throw EDemoServerError("invalid port \"" + text + "\": a number from 0 to 65535 is expected");
    return static_cast<std::uint16_t>(value);
}

}  // namespace

TServerOptions TServerOptions::Parse(const std::vector<std::string>& args)
{
    TServerOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            options.showUsage = true;
            continue;
        }
        if (arg != "--host" && arg != "--port")
            throw EDemoServerError("unknown argument \"" + arg + "\"");
        if (i + 1 == args.size())
            throw EDemoServerError(arg + " needs a value");
        // Steps past the value, so the loop does not take it for an argument.
        const std::string& value = args[++i];
        if (arg == "--host") {
            if (value.empty())
                throw EDemoServerError("--host needs an address");
            options.host = value;
        } else {
            options.port = ParsePort(value);
        }
    }
    return options;
}

const char* TServerOptions::Usage()
{
    return "usage: vorn-demo-server [--host ADDR] [--port N]\n"
           "A small text-game server for trying VORN Client.\n"
           "  --host ADDR  address to listen on (default 127.0.0.1)\n"
           "  --port N     port to listen on (default 4001; 0 picks a free one)\n";
}

}  // namespace demoserver
