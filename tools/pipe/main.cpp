// vorn-pipe: drives one telnet session without a window.
//
//   vorn-pipe [--raw] [--debug] [--terminal NAME] [--timeout MS] [--write-timeout MS] [--tls] [--trust SHA256]...
//             [--script FILE] HOST PORT
//   vorn-pipe [options] telnet://HOST[:PORT] | telnets://HOST[:PORT] [PORT]
//
// HOST may be an IPv6 address in brackets. A port in the address wins over
// PORT; a URL without either uses 23 (telnet) or 992 (telnets). --tls speaks
// TLS to a plain HOST. A server certificate that does not verify ends the
// session (exit 1, its reason and SHA-256 fingerprint on stderr) unless
// --trust names that fingerprint, or the window's pins file holds the
// certificate's key for that server (vorn-pipe reads the pins, never writes
// them; a changed key is named on stderr with the pinned one).
//
// The server's text goes to stdout unchanged; stderr says, in words, when the
// server starts or stops echoing what is typed, and why a session failed.
// --debug shows the engine's own names there instead: every ECHO negotiation
// (tncNoLocalEcho, tncLocalEcho, tncEcho), failures as "ClassName:
// message", and, with --script, when the script's patterns are all built
// (until then they match more slowly). Each line
// of stdin is sent character by character followed by a carriage return, as
// Enter in the window sends it (CR LF); with --raw every byte is sent as a
// typed key, unchanged but for CR, which goes out as CR LF as Enter does.
// --script FILE runs a Lua script's rules on the session: aliases on stdin's
// lines (not with --raw), triggers, prompts, gags and timers on the received
// text; a gagged line's bytes are not written; highlights are ignored. The
// script's own lines and errors go to stderr ("vorn: ...", "vorn-pipe:
// script: ..."). A script that does not load ends the run (exit 1).
// Exits 0 when the server closes the connection or on SIGINT/SIGTERM, 1 when
// the connect or a send fails (a send that can go nowhere for --write-timeout
// ms, 30 s unless given, fails) or the connection breaks (the server resets
// it, the network drops it; the reason on stderr), 2 on a usage error.

#include "PipeSession.h"

#include "engine/ServerAddress.h"
#include "platform/net/IdTLSIOHandlerSocket.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::fputs("usage: vorn-pipe [--raw] [--debug] [--terminal NAME] [--timeout MS] [--write-timeout MS] [--tls]\n"
               "                 [--trust SHA256]... [--script FILE] HOST PORT\n"
               "       vorn-pipe [options] telnet://HOST[:PORT] | telnets://HOST[:PORT] [PORT]\n"
               "  --raw           send stdin's bytes as typed keys instead of line by line\n"
               "                  (every byte unchanged but CR, which goes out as CR LF)\n"
               "  --debug         name the engine's classes and ECHO negotiations on stderr,\n"
               "                  and say when the script's patterns are built\n"
               "  --write-timeout MS  fail a send that can go nowhere for MS ms (default 30000)\n"
               "  --tls           speak TLS to a plain HOST (as telnets:// does)\n"
               "  --trust SHA256  accept the server certificate with this SHA-256 fingerprint\n"
               "                  although it does not verify (self-signed, another name, ...)\n"
               "  A key the client pinned for the server (\"Always trust\") is accepted too.\n"
               "  --script FILE   run a Lua script's aliases, triggers, prompts, gags and timers\n",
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
    std::vector<std::string> positionals;
    bool tls = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--debug") {
            options.debug = true;
        } else if (arg == "--tls") {
            tls = true;
        } else if (arg == "--trust" && i + 1 < argc) {
            const std::string fingerprint = NormalizeFingerprint(argv[++i]);
            if (fingerprint.empty()) {
                std::fprintf(stderr, "vorn-pipe: --trust needs a SHA-256 fingerprint (64 hex digits), not \"%s\"\n", argv[i]);
                return Usage();
            }
            options.trusted.insert(fingerprint);
        } else if (arg == "--script" && i + 1 < argc) {
            options.script = argv[++i];
        } else if (arg == "--terminal" && i + 1 < argc) {
            options.terminal = argv[++i];
        } else if (arg == "--timeout" && i + 1 < argc) {
            if (!ParseInt(argv[++i], options.timeoutMs))
                return Usage();
        } else if (arg == "--write-timeout" && i + 1 < argc) {
            if (!ParseInt(argv[++i], options.writeTimeoutMs) || options.writeTimeoutMs <= 0)
                return Usage();
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage();
        } else if (positionals.size() < 2) {
            positionals.push_back(arg);
        } else {
            return Usage();
        }
    }
    if (positionals.empty())
        return Usage();

    TServerAddress address;
    try {
        address = ParseServerAddress(positionals[0]);
    } catch (const EServerAddressError& e) {
        std::fprintf(stderr, "vorn-pipe: %s\n", e.Message().c_str());
        return Usage();
    }
    if (tls)
        address.Transport = trTLS;
    int port = 0;
    if (positionals.size() == 2) {
        if (!ParseInt(positionals[1].c_str(), port) || port < 0 || port > 65535)
            return Usage();
    } else if (positionals[0].find("://") != std::string::npos) {
        port = DefaultPort(address.Transport);
    } else if (address.Port == 0) {
        return Usage();
    }
    options.host = address.Host;
    options.port = address.PortOr(port);
    options.transport = address.Transport;

    PipeSession session(options);
    if (!session.LoadScript())
        return 1;
    return session.Run();
}
