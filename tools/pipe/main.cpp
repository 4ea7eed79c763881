// vorn-pipe: drives one telnet session without a window.
//
//   vorn-pipe [--raw] [--terminal NAME] [--timeout MS] HOST PORT
//
// The server's text goes to stdout unchanged, the ECHO negotiation names
// (tncNoLocalEcho, tncLocalEcho, tncEcho) to stderr, one per line. Each line
// of stdin is sent character by character followed by a carriage return, as
// Enter in the window sends it (CR LF); with --raw every byte is sent as a
// typed key, unchanged but for CR, which goes out as CR LF as Enter does.
// Exits 0 when the server closes the connection or on SIGINT/SIGTERM, 1 when
// the connect or a send fails ("ClassName: message" on stderr), 2 on a usage
// error.

#include "PipeSession.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage()
{
    std::fputs("usage: vorn-pipe [--raw] [--terminal NAME] [--timeout MS] HOST PORT\n"
               "  --raw  send stdin's bytes as typed keys instead of line by line\n"
               "         (every byte unchanged but CR, which goes out as CR LF)\n",
               stderr);
    return 2;
}

bool ParseInt(const char* text, int& value)
{
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || parsed < -1 || parsed > 0x7fffffff)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    PipeOptions options;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--terminal" && i + 1 < argc) {
            options.terminal = argv[++i];
        } else if (arg == "--timeout" && i + 1 < argc) {
            if (!ParseInt(argv[++i], options.timeoutMs))
                return Usage();
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage();
        } else if (positional == 0) {
            options.host = arg;
            ++positional;
        } else if (positional == 1) {
            if (!ParseInt(argv[i], options.port) || options.port < 0 || options.port > 65535)
                return Usage();
            ++positional;
        } else {
            return Usage();
        }
    }
    if (positional != 2)
        return Usage();

    PipeSession session(options);
    return session.Run();
}
