// The whole received-text path: a server thread on loopback pours coloured
// 60-byte room lines into the real client window, TfrmTelnetDemo (socket,
// receive thread, telnet parser, hand-off, decoding, the pane, painting), and,
// in the same run, into TinTin++ in a pseudo-terminal: the peer; the same
// flood into the window over TLS. Beside them
// the limit of the wire (the same bytes read by a bare socket in 32 KiB
// receives) and the floor under the idle latency (two bare thread wake-ups).
//
// Figures: MB/s and lines/s from the first byte sent until the last line is
// in the pane (for TinTin++: from accept until its terminal shows the last
// line); the GUI thread's time per hand-off and per paint of the pane during
// the flood; and, with the window idle, the time from a server write to the
// line in the pane and to the pane painted.
//
// The platform is Qt's: offscreen by default, QT_QPA_PLATFORM=xcb under Xvfb
// for real painting. VORN_BENCH_FLOOD_MB sets the flood (default 200).

#include "bench/endtoend/FloodClient.h"
#include "bench/endtoend/FloodServer.h"
#include "bench/endtoend/PaneSampler.h"
#include "bench/endtoend/ReactionFloor.h"
#include "bench/endtoend/ReactionServer.h"
#include "bench/endtoend/TerminalPeer.h"
#include "bench/script/Rules.h"
#include "terminal/TerminalView.h"
#include "window/WindowScripts.h"
#include "window/mainform.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <sys/wait.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

TBenchApplication* gApplication = nullptr;

std::uint64_t FloodLines()
{
    const char* mb = std::getenv("VORN_BENCH_FLOOD_MB");
    const std::uint64_t megabytes = mb && std::atoi(mb) > 0 ? static_cast<std::uint64_t>(std::atoi(mb)) : 200;
    return TFloodServer::LinesFor(megabytes * 1000 * 1000);
}

// The flood of colourful lines: VORN_BENCH_COLOUR_FLOOD_MB (default 50).
std::uint64_t ColourFloodBytes()
{
    const char* mb = std::getenv("VORN_BENCH_COLOUR_FLOOD_MB");
    const std::uint64_t megabytes = mb && std::atoi(mb) > 0 ? static_cast<std::uint64_t>(std::atoi(mb)) : 50;
    return megabytes * 1000 * 1000;
}

constexpr auto FloodDeadline = std::chrono::seconds(900);

void SetThroughput(benchmark::State& state, double seconds, std::uint64_t bytes, std::uint64_t lines)
{
    state.SetIterationTime(seconds);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / seconds;
    state.counters["lines/s"] = static_cast<double>(lines) / seconds;
}

// One flood per iteration: `flood` starts it and runs the window until its
// end line is in the pane.
void MeasureFlood(benchmark::State& state, TFloodServer& server, TFloodClient& client,
                  const std::function<TFloodStats()>& flood)
{
    TFloodStats stats;
    for (auto _ : state) {
        stats = flood();
        client.Disconnect();
        server.Finish();
        if (!stats.Complete) {
            state.SkipWithError(("the pane did not end with the end line: " + stats.LastLine).c_str());
            return;
        }
        SetThroughput(state, stats.Seconds, stats.Bytes, stats.Lines);
    }
    state.counters["handoffs"] = static_cast<double>(stats.HandOffMs.size());
    state.counters["chunk_KiB"] = static_cast<double>(stats.HandOffBytes) / 1024.0 / static_cast<double>(std::max<std::size_t>(1, stats.HandOffMs.size()));
    state.counters["handoff_p50_ms"] = Percentile(stats.HandOffMs, 50);
    state.counters["handoff_p99_ms"] = Percentile(stats.HandOffMs, 99);
    state.counters["handoff_max_ms"] = Percentile(stats.HandOffMs, 100);
    state.counters["paints"] = static_cast<double>(stats.PaintMs.size());
    state.counters["paint_p50_ms"] = Percentile(stats.PaintMs, 50);
    state.counters["paint_p99_ms"] = Percentile(stats.PaintMs, 99);
    state.SetLabel(QGuiApplication::platformName().toStdString());
}

// How a scripted flood starts: once the script's patterns' database is built
// (the steady state), or at Connect (the first seconds, matched by RE2 alone
// while the database is built).
enum class TScriptedStart { AtFullSpeed, AtConnect };

void VornClientFlood(benchmark::State& state, TFloodServer::TTransport transport, bool readBack = false,
                     bool log = false, const std::string& script = {},
                     TScriptedStart start = TScriptedStart::AtFullSpeed)
{
    TFloodServer server(transport);
    TFloodClient client(*gApplication);
    client.FloodOnceScriptBuilt = !script.empty() && start == TScriptedStart::AtFullSpeed;
    client.ReadBackDuringFlood = readBack;
    client.LogDuringFlood = log;
    client.Script = script;
    MeasureFlood(state, server, client, [&] { return client.RunFlood(server, FloodLines(), FloodDeadline); });
}

void BM_VornClientFlood(benchmark::State& state)
{
    VornClientFlood(state, TFloodServer::TTransport::Plain);
}
BENCHMARK(BM_VornClientFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same flood with the history open above the live pane from the first
// thousand lines on: what reading back costs the live text.
void BM_VornClientFloodReadBack(benchmark::State& state)
{
    VornClientFlood(state, TFloodServer::TTransport::Plain, true);
}
BENCHMARK(BM_VornClientFloodReadBack)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same flood with a session log written: what logging costs the live
// text (each chunk decoded once, for the pane, and written as it is handled).
void BM_VornClientFloodLog(benchmark::State& state)
{
    VornClientFlood(state, TFloodServer::TTransport::Plain, false, true);
}
BENCHMARK(BM_VornClientFloodLog)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same flood over TLS (a self-signed certificate the window trusts):
// what the TLS session costs on the receiving road.
void BM_VornClientTlsFlood(benchmark::State& state)
{
    VornClientFlood(state, TFloodServer::TTransport::TLS);
}
BENCHMARK(BM_VornClientTlsFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Lines as a busy game sends them, with five colour changes in each (more
// font changes per painted line than the room lines): what the paint path
// costs a flood, under X11 above all, where every frame goes to the server.
void BM_VornClientColourFlood(benchmark::State& state)
{
    TFloodServer server;
    TFloodClient client(*gApplication);
    MeasureFlood(state, server, client, [&] {
        return client.RunShapeFlood(server, TFloodServer::TShape::ColourfulRoomLines, ColourFloodBytes(), FloodDeadline);
    });
}
BENCHMARK(BM_VornClientColourFlood)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// What a player sees of a flood at a pace a game can pour (55 MB/s of the
// colourful lines, VORN_BENCH_SMOOTH_SECONDS long, default 4): the pane read
// off the X display every 25 ms, and how many of those samples changed, per
// second. At most 40; a pane that paints in bursts, or stalls, shows fewer.
void BM_VornClientFloodSmoothness(benchmark::State& state)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X display (QT_QPA_PLATFORM=xcb)");
        return;
    }
    constexpr std::uint64_t Pace = 55 * 1000 * 1000;
    const char* seconds = std::getenv("VORN_BENCH_SMOOTH_SECONDS");
    const std::uint64_t length = seconds && std::atoi(seconds) > 0 ? static_cast<std::uint64_t>(std::atoi(seconds)) : 4;
    TFloodServer server;
    server.SetPace(Pace);
    TFloodClient client(*gApplication);
    client.RunFor(std::chrono::milliseconds(200));  // the window mapped and painted once
    QWidget* pane = client.Form().Memo1->viewport();
    const QPoint at = pane->mapTo(&client.Form(), QPoint());
    TPaneSampler::TResult seen;
    TFloodStats stats;
    for (auto _ : state) {
        TPaneSampler sampler(static_cast<std::uint32_t>(client.Form().winId()),
                             {at.x(), at.y(), pane->width(), pane->height()}, std::chrono::milliseconds(25));
        stats = client.RunShapeFlood(server, TFloodServer::TShape::ColourfulRoomLines, Pace * length, FloodDeadline);
        seen = sampler.Stop();
        client.Disconnect();
        server.Finish();
        if (!stats.Complete || !seen.Ok) {
            state.SkipWithError(!seen.Ok ? seen.Error.c_str() : "the pane did not end with the end line");
            return;
        }
        SetThroughput(state, stats.Seconds, stats.Bytes, stats.Lines);
    }
    state.counters["samples"] = seen.Samples;
    state.counters["changes_per_s"] = seen.ChangesPerSecond();
    state.SetLabel(QGuiApplication::platformName().toStdString());
}
BENCHMARK(BM_VornClientFloodSmoothness)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The player's rules on every line of the flood, none of them matching it
// (the cost of looking): half literal text, half regular expressions with
// captures; or all highlights; or all triggers.
void BM_VornClientFloodRules1000(benchmark::State& state)
{
    VornClientFlood(state, TFloodServer::TTransport::Plain, false, false,
                    benchrules::LuaScript(benchrules::TKind::Mixed, 1000));
}
BENCHMARK(BM_VornClientFloodRules1000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_VornClientFloodRules1000AtConnect(benchmark::State& state)
{
    VornClientFlood(state, TFloodServer::TTransport::Plain, false, false,
                    benchrules::LuaScript(benchrules::TKind::Mixed, 1000), TScriptedStart::AtConnect);
}
BENCHMARK(BM_VornClientFloodRules1000AtConnect)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_VornClientFloodHighlights10000(benchmark::State& state)
{
    VornClientFlood(state, TFloodServer::TTransport::Plain, false, false,
                    benchrules::LuaScript(benchrules::TKind::Highlights, 10000));
}
BENCHMARK(BM_VornClientFloodHighlights10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_VornClientFloodTriggers10000(benchmark::State& state)
{
    VornClientFlood(state, TFloodServer::TTransport::Plain, false, false,
                    benchrules::LuaScript(benchrules::TKind::Triggers, 10000));
}
BENCHMARK(BM_VornClientFloodTriggers10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A file of the run's own under /tmp, gone with the object.
class TTemporaryFile {
public:
    TTemporaryFile(const char* stem, const std::string& text)
        : path_(std::string("/tmp/") + stem + "-XXXXXX")
    {
        const int fd = ::mkstemp(path_.data());
        if (fd < 0) {
            path_.clear();
            return;
        }
        ok_ = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
    }
    ~TTemporaryFile()
    {
        if (!path_.empty())
            std::remove(path_.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool ok_ = false;
};

constexpr int ReactionRounds = 200;
constexpr auto ReactionQuiet = std::chrono::milliseconds(20);

void SetReaction(benchmark::State& state, const std::vector<double>& reactionMs, int missing)
{
    state.counters["samples"] = static_cast<double>(reactionMs.size());
    state.counters["missing"] = missing;
    state.counters["reaction_p50_ms"] = Percentile(reactionMs, 50);
    state.counters["reaction_p99_ms"] = Percentile(reactionMs, 99);
}

// Reaction, idle: a server writes "You are hungry." and times until the
// trigger's "eat" arrives back, one round at a time with quiet between.
void BM_VornClientScriptReaction(benchmark::State& state)
{
    std::vector<double> reactionMs;
    int missing = 0;
    for (auto _ : state) {
        TFloodClient client(*gApplication);
        TReactionServer server;
        TFloodClient::WriteScript("127.0.0.1", server.Port(), benchrules::ReactionLua());
        std::atomic<bool> done{false};
        std::thread rounds_thread([&] {
            reactionMs = server.Run(ReactionRounds, ReactionQuiet, missing);
            done = true;
        });
        client.Connect("127.0.0.1", server.Port());
        while (!done)
            client.RunFor(std::chrono::milliseconds(20));
        rounds_thread.join();
        client.Disconnect();
    }
    SetReaction(state, reactionMs, missing);
    state.SetLabel(QGuiApplication::platformName().toStdString());
}
BENCHMARK(BM_VornClientScriptReaction)->Iterations(1)->Unit(benchmark::kMillisecond);

// A peer's reaction: the same trigger in the peer's own form, against the
// same rounds. start makes the peer for the server's port and the trigger's
// file.
using TStartPeer = TPeerProcess (*)(const std::string& program, int port, const std::string& commandsFile);

void PeerScriptReaction(benchmark::State& state, const std::string& program, const char* missingProgram,
                        const std::string& trigger, TStartPeer start)
{
    if (program.empty()) {
        state.SkipWithError(missingProgram);
        return;
    }
    const TTemporaryFile commands("vorn-bench-reaction", trigger);
    if (!commands.Ok()) {
        state.SkipWithError("no temporary file");
        return;
    }
    std::vector<double> reactionMs;
    int missing = 0;
    for (auto _ : state) {
        TReactionServer server;
        TPeerProcess peer = start(program, server.Port(), commands.Path());
        if (!peer.Error().empty()) {
            state.SkipWithError(peer.Error().c_str());
            return;
        }
        peer.DrainTerminal();
        reactionMs = server.Run(ReactionRounds, ReactionQuiet, missing);
    }
    SetReaction(state, reactionMs, missing);
}

void BM_TinTinScriptReaction(benchmark::State& state)
{
    PeerScriptReaction(state, FindTinTin(), "tt++ is not installed (Debian tintin++)", benchrules::ReactionTinTin(),
                       [](const std::string& program, int port, const std::string& commandsFile) {
                           return TPeerProcess::TinTin(program, port, commandsFile);
                       });
}
BENCHMARK(BM_TinTinScriptReaction)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// TinyFugue reads the server in one thread and answers from there: the
// shortest path a trigger can take, two wake-ups.
void BM_TinyFugueScriptReaction(benchmark::State& state)
{
    PeerScriptReaction(state, FindTinyFugue(), "tf is not installed (Debian tf)", benchrules::ReactionTinyFugue(),
                       &TPeerProcess::TinyFugue);
}
BENCHMARK(BM_TinyFugueScriptReaction)->Iterations(1)->Repetitions(1)->Unit(benchmark::kMillisecond);

// The floor under a reaction: a bare reader answering the same rounds, by
// itself (two wake-ups) or through a second thread (three, as the window).
void BM_ReactionFloor(benchmark::State& state, TReactionHops hops)
{
    std::vector<double> reactionMs;
    int missing = 0;
    for (auto _ : state) {
        TReactionServer server;
        TReactionFloor client(server.Port(), hops);
        if (!client.Ok()) {
            state.SkipWithError("cannot connect to the reaction server");
            return;
        }
        reactionMs = server.Run(ReactionRounds, ReactionQuiet, missing);
    }
    SetReaction(state, reactionMs, missing);
}
BENCHMARK_CAPTURE(BM_ReactionFloor, reader_answers, TReactionHops::rhReaderAnswers)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReactionFloor, handed_on, TReactionHops::rhHandedOn)->Iterations(1)->Unit(benchmark::kMillisecond);

// Idle: the pane full after a flood of its capacity, then single lines, each
// once the last has been painted and the window has been quiet a while.
void BM_VornClientIdleLatency(benchmark::State& state)
{
    TFloodServer server;
    TFloodClient client(*gApplication);
    TLatencyStats stats;
    for (auto _ : state) {
        const TFloodStats fill = client.RunFlood(server, 100000, FloodDeadline);
        if (!fill.Complete) {
            state.SkipWithError("the pane was not filled");
            return;
        }
        stats = client.RunPings(server, 250, std::chrono::milliseconds(25));
        client.Disconnect();
        server.Finish();
    }
    state.counters["samples"] = static_cast<double>(stats.ShownMs.size());
    state.counters["missing"] = stats.Missing;
    state.counters["shown_p50_ms"] = Percentile(stats.ShownMs, 50);
    state.counters["shown_p99_ms"] = Percentile(stats.ShownMs, 99);
    state.counters["painted_p50_ms"] = Percentile(stats.PaintedMs, 50);
    state.counters["painted_p99_ms"] = Percentile(stats.PaintedMs, 99);
    state.SetLabel(QGuiApplication::platformName().toStdString());
}
BENCHMARK(BM_VornClientIdleLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TinTinFlood(benchmark::State& state)
{
    const std::string program = FindTinTin();
    if (program.empty()) {
        state.SkipWithError("tt++ is not installed (Debian tintin++)");
        return;
    }
    TFloodServer server;
    const std::string marker = TFloodServer::EndLine().substr(0, TFloodServer::EndLine().size() - 2);
    for (auto _ : state) {
        server.Start(FloodLines());
        const TTinTinRun run = RunTinTinUntil(program, server.Port(), marker, FloodDeadline);
        server.Finish();
        if (!run.Ok || server.Failed()) {
            state.SkipWithError(run.Ok ? "the flood was cut short" : run.Error.c_str());
            return;
        }
        const double seconds = std::chrono::duration<double>(run.MarkerShownAt - server.AcceptedAt()).count();
        SetThroughput(state, seconds, server.FloodBytes(), FloodLines() + 1);
        state.counters["terminal_MB"] = static_cast<double>(run.TerminalBytes) / 1e6;
    }
}
// Once, however many repetitions the others run: a flood takes it long.
BENCHMARK(BM_TinTinFlood)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A blocking socket connected to the port on 127.0.0.1; -1 on failure.
int ConnectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The wire's limit: the same flood read by a bare socket, 32 KiB per receive,
// nothing done with the bytes.
void BM_LoopbackLimit(benchmark::State& state)
{
    TFloodServer server;
    for (auto _ : state) {
        server.Start(FloodLines());
        const std::uint64_t expected = FloodLines() * TFloodServer::LineBytes + TFloodServer::EndLine().size();
        const int fd = ConnectLoopback(server.Port());
        if (fd < 0) {
            state.SkipWithError("cannot connect to the flood server");
            return;
        }
        std::vector<char> buffer(32768);
        std::uint64_t received = 0;
        while (received < expected) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            received += static_cast<std::uint64_t>(got);
        }
        const Clock::time_point end = Clock::now();
        ::close(fd);
        server.Finish();
        if (received != expected) {
            state.SkipWithError("the flood was cut short");
            return;
        }
        SetThroughput(state, std::chrono::duration<double>(end - server.FirstSentAt()).count(), received, FloodLines() + 1);
    }
}
BENCHMARK(BM_LoopbackLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor under the idle latency: the same single lines over loopback to a
// bare thread waiting in poll, which wakes a second thread through a pipe, as
// the receive thread wakes the GUI thread; nothing else is done. On a busy
// machine both wake-ups wait for a core, and this shows by how much.
void BM_IdleWakeUpFloor(benchmark::State& state)
{
    TFloodServer server;
    std::vector<double> latencies;
    for (auto _ : state) {
        server.Start(0);
        const int fd = ConnectLoopback(server.Port());
        int wake[2] = {-1, -1};
        if (fd < 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
            if (fd >= 0)
                ::close(fd);
            state.SkipWithError("cannot connect to the flood server");
            return;
        }
        // The reader hands on one byte per line end it reads.
        std::thread reader([fd, &wake] {
            std::vector<char> buffer(32768);
            for (;;) {
                pollfd readable{fd, POLLIN, 0};
                ::poll(&readable, 1, -1);
                const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (got <= 0)
                    break;
                for (ssize_t i = 0; i < got; ++i) {
                    if (buffer[static_cast<std::size_t>(i)] == '\n') {
                        const char byte = 1;
                        [[maybe_unused]] const ssize_t written = ::write(wake[1], &byte, 1);
                    }
                }
            }
            ::close(wake[1]);
        });
        auto awaitLine = [&wake] {
            pollfd readable{wake[0], POLLIN, 0};
            ::poll(&readable, 1, 5000);
            char byte = 0;
            return readable.revents != 0 && ::read(wake[0], &byte, 1) == 1;
        };
        bool ok = awaitLine();  // the end line of the (empty) flood
        for (int i = 0; ok && i < 250; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));  // idle between lines
            server.Ping("\x1b[32mYou hear a bell ring in the distance.\x1b[0m\r\n");
            ok = awaitLine();
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - server.PingSentAt()).count());
        }
        ::shutdown(fd, SHUT_RDWR);
        reader.join();
        ::close(fd);
        ::close(wake[0]);
        server.Finish();
        if (!ok) {
            state.SkipWithError("a line did not arrive");
            return;
        }
    }
    state.counters["samples"] = static_cast<double>(latencies.size());
    state.counters["wake_p50_ms"] = Percentile(latencies, 50);
    state.counters["wake_p99_ms"] = Percentile(latencies, 99);
}
BENCHMARK(BM_IdleWakeUpFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reads fd until text has come (true), or its end or the deadline.
bool AwaitText(int fd, const std::string& text, Clock::time_point deadline)
{
    std::string seen;
    char buffer[4096];
    while (seen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0)
            return false;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        seen.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

// The processor time of a process so far, its ended threads included (in
// clock ticks); 0 when it cannot be read.
double ProcessorSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const std::size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(afterName + 1));
    std::string skipped;
    for (int field = 3; field < 14; ++field)  // state ... cmajflt
        fields >> skipped;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// vorn-pipe as a child process, its stdout read here until the flood's end
// line shows; with --script, a script of `rules` rules that match none of the
// flood (0: no --script at all). As in the window's rows, the flood waits
// until the script's patterns are built (vorn-pipe --debug says when), so
// that the rows measure the rules in force, not their build beside them.
void BM_PipeFlood(benchmark::State& state, benchrules::TKind kind, int rules)
{
    const TTemporaryFile script("vorn-bench-script", benchrules::LuaScript(kind, rules));
    if (!script.Ok()) {
        state.SkipWithError("no temporary file");
        return;
    }
    TFloodServer server;
    const std::string& end = TFloodServer::EndLine();
    for (auto _ : state) {
        server.Start(FloodLines());
        const std::string port = std::to_string(server.Port());
        std::vector<const char*> argv = {VORN_PIPE_PATH};
        if (rules > 0) {
            argv.push_back("--debug");
            argv.push_back("--script");
            argv.push_back(script.Path().c_str());
            server.HoldFlood();
        }
        argv.push_back("127.0.0.1");
        argv.push_back(port.c_str());
        argv.push_back(nullptr);
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            if (rules > 0)
                ::dup2(err[1], STDERR_FILENO);
            ::execv(VORN_PIPE_PATH, const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        const bool built = rules == 0 ||
                           AwaitText(err[0], "vorn-pipe: the script's patterns are built\n", Clock::now() + FloodDeadline);
        ::close(err[0]);  // what else it says is not read
        const double startCpu = ProcessorSeconds(child);
        if (rules > 0)
            server.ReleaseFlood();
        // Only the tail is kept: the end line is looked for across reads.
        std::string tail;
        std::vector<char> buffer(1 << 16);
        bool seen = false;
        for (ssize_t got; built && !seen && (got = ::read(out[0], buffer.data(), buffer.size())) > 0;) {
            tail.append(buffer.data(), static_cast<std::size_t>(got));
            seen = tail.find(end) != std::string::npos;
            if (tail.size() > end.size())
                tail.erase(0, tail.size() - end.size());
        }
        const Clock::time_point shown = Clock::now();
        // vorn-pipe's processor time over the flood: what the rows cost,
        // less swayed than the pace by whatever else the machine runs.
        state.counters["pipe_cpu_s"] = ProcessorSeconds(child) - startCpu;
        ::kill(child, SIGTERM);
        ::waitpid(child, nullptr, 0);
        ::close(out[0]);
        server.Finish();
        if (!built) {
            state.SkipWithError("vorn-pipe never said that the script's patterns were built");
            break;
        }
        if (!seen || server.Failed()) {
            state.SkipWithError("the flood did not come through");
            break;
        }
        SetThroughput(state, std::chrono::duration<double>(shown - server.AcceptedAt()).count(),
                      server.FloodBytes(), FloodLines() + 1);
    }
}
BENCHMARK_CAPTURE(BM_PipeFlood, none, benchrules::TKind::Mixed, 0)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PipeFlood, rules1000, benchrules::TKind::Mixed, 1000)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PipeFlood, triggers10000, benchrules::TKind::Triggers, 10000)
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// TinTin++ with the same 1,000 rules as #actions, and without them for the
// ratio, on at most 20 MB: it takes minutes per 20 MB with them.
void BM_TinTinFloodActions(benchmark::State& state, benchrules::TKind kind, int rules)
{
    const std::uint64_t lines = std::min(FloodLines(), TFloodServer::LinesFor(20 * 1000 * 1000));
    const std::string program = FindTinTin();
    if (program.empty()) {
        state.SkipWithError("tt++ is not installed (Debian tintin++)");
        return;
    }
    const TTemporaryFile actions("vorn-bench-actions", benchrules::TinTinScript(kind, rules));
    if (!actions.Ok()) {
        state.SkipWithError("no temporary file");
        return;
    }
    TFloodServer server;
    const std::string marker = TFloodServer::EndLine().substr(0, TFloodServer::EndLine().size() - 2);
    for (auto _ : state) {
        server.Start(lines);
        const TTinTinRun run = RunTinTinUntil(program, server.Port(), marker, FloodDeadline, 85, 30, actions.Path());
        server.Finish();
        if (!run.Ok || server.Failed()) {
            state.SkipWithError(run.Ok ? "the flood was cut short" : run.Error.c_str());
            break;
        }
        const double seconds = std::chrono::duration<double>(run.MarkerShownAt - server.AcceptedAt()).count();
        SetThroughput(state, seconds, server.FloodBytes(), lines + 1);
    }
}
BENCHMARK_CAPTURE(BM_TinTinFloodActions, none, benchrules::TKind::Mixed, 0)
    ->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TinTinFloodActions, rules1000, benchrules::TKind::Mixed, 1000)
    ->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A script of `rules` rules (those of the flood rows) loaded at Connect, with
// a game that says nothing: the time from Connect until the rules are in
// force, and the longest the window's event loop went without running
// meanwhile (the largest gap of a 1 ms timer; Connect itself counts, and the
// script of no rules shows what Connect costs by itself).
void BM_VornClientScriptLoad(benchmark::State& state)
{
    const std::string script = benchrules::LuaScript(benchrules::TKind::Mixed, static_cast<int>(state.range(0)));
    auto ms = [](Clock::duration time) { return std::chrono::duration<double, std::milli>(time).count(); };
    double inForceMs = 0;
    double longestGapMs = 0;
    for (auto _ : state) {
        TFloodClient client(*gApplication);
        TReactionServer game;  // listens; never run, so it sends nothing
        TFloodClient::WriteScript("127.0.0.1", game.Port(), script);
        TfrmTelnetDemo& form = client.Form();

        QEventLoop loop;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        Clock::time_point last;
        longestGapMs = 0;
        auto beat = [&] {
            const Clock::time_point now = Clock::now();
            longestGapMs = std::max(longestGapMs, ms(now - last));
            last = now;
        };
        QObject::connect(&tick, &QTimer::timeout, beat);
        QObject::connect(&form.Session().Scripts(), &TWindowScripts::Loaded, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);

        const Clock::time_point start = Clock::now();
        last = start;
        tick.start();
        client.Connect("127.0.0.1", game.Port());
        if (form.Session().Scripts().Loading())
            loop.exec();
        beat();
        tick.stop();
        inForceMs = ms(last - start);
        const bool inForce = form.Session().Scripts().HasRules();
        client.Disconnect();
        if (!inForce) {
            state.SkipWithError("the script was not in force within 30 s");
            return;
        }
        state.SetIterationTime(inForceMs / 1000.0);
    }
    state.counters["in_force_ms"] = inForceMs;
    state.counters["longest_gap_ms"] = longestGapMs;
    state.SetLabel(QGuiApplication::platformName().toStdString());
}
BENCHMARK(BM_VornClientScriptLoad)->Arg(0)->Arg(10000)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TBenchApplication application(argc, argv);
    gApplication = &application;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
