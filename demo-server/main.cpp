// vorn-demo-server: a small text-game server to try VORN Client against.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "demo-server/DemoServerError.h"
#include "demo-server/Server.h"
#include "demo-server/ServerOptions.h"

namespace {

// Read end, then write end. Global because a signal handler is passed no context of its own.
int g_stopPipe[2] = {-1, -1};

// Calls only write, which is allowed in a signal handler, and restores errno because the signal
// may land between a failed call and the check of its error.
extern "C" void OnStopSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // The pipe is non-blocking: a full pipe already holds a stop request.
    if (write(g_stopPipe[1], &byte, 1) < 0) {
    }
    errno = saved;
}

void InstallSignals()
{
    // Made before the handlers are installed, so that they never write to descriptor -1.
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw demoserver::EDemoServerError("cannot create the stop pipe");
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char* argv[])
{
    try {
        const auto options = demoserver::TServerOptions::Parse(std::vector<std::string>(argv + 1, argv + argc));
        if (options.showUsage) {
            std::fputs(demoserver::TServerOptions::Usage(), stdout);
            return 0;
        }
        // Comes before the server is set up: a stop signal during the set-up waits in the pipe
        // until Run gets the read end.
        InstallSignals();
        demoserver::TServer server(options);
        std::fprintf(stderr, "vorn-demo-server: listening on %s\n", server.Address().c_str());
        std::fflush(stderr);
        server.Run(g_stopPipe[0]);
        std::fprintf(stderr, "vorn-demo-server: stopped\n");
        return 0;
    } catch (const demoserver::EDemoServerError& e) {
        std::fprintf(stderr, "vorn-demo-server: %s\n%s", e.Message().c_str(), demoserver::TServerOptions::Usage());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorn-demo-server: %s\n", e.what());
        return 1;
    }
}
