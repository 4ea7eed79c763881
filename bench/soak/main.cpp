// vorn-window-soak: the demo server's flood poured into the real window for
// minutes on end (offscreen under scripts/soak), with resident memory sampled
// as it runs and every flood checked line by line in the pane.

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/soak/WindowSoak.h"
#include "tests/window/PrivateFolders.h"
#include "window/Application.h"

namespace {

constexpr int ExitUsage = 2;

const char* const Usage =
    "usage: vorn-window-soak --port N [--host ADDR] [--seconds S] [--interval S] [--flood-kib N] [--stall S]\n"
    "Connects the client window to a running vorn-demo-server, logs in and asks for one flood after\n"
    "another for S seconds (default 600), sampling resident memory every --interval seconds (10).\n"
    "  --host ADDR     the server's address (default 127.0.0.1)\n"
    "  --flood-kib N   the size of each flood (default 4096)\n"
    "  --stall S       fail when nothing reaches the window for S seconds (default 60)\n"
    "Exit status: 0 passed, 1 a check failed, 2 usage, 3 the window stalled.\n";

bool ParseNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && value > 0;
}

bool ParseOptions(int argc, char** argv, TSoakOptions& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 == argc)
            return false;
        const std::string value = argv[++i];
        double number = 0;
        if (arg == "--host" && !value.empty())
            options.Host = value;
        else if (arg == "--port" && ParseNumber(value, number) && number <= 65535 && number == static_cast<int>(number))
            options.Port = static_cast<int>(number);
        else if (arg == "--seconds" && ParseNumber(value, number))
            options.Seconds = number;
        else if (arg == "--interval" && ParseNumber(value, number))
            options.IntervalSeconds = number;
        else if (arg == "--flood-kib" && ParseNumber(value, number) && number <= 1048576
                 && number == static_cast<double>(static_cast<std::uint64_t>(number)))
            options.FloodKib = static_cast<std::uint64_t>(number);
        else if (arg == "--stall" && ParseNumber(value, number))
            options.StallSeconds = number;
        else
            return false;
    }
    return options.Port != 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // What the window keeps between runs goes to a folder of this run's own,
    // never the player's home.
    const TPrivateFolders folders;
    TApplication application(argc, argv);
    TSoakOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(Usage, stderr);
        return ExitUsage;
    }
    TWindowSoak soak(options);
    return soak.Run();
}
