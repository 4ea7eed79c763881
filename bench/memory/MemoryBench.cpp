// The client's memory under a long flood: 1 GB from a loopback server into
// the real window (offscreen), its pane full long before the end, then the
// process's peak resident size (VmHWM). The flood is coloured room lines, or
// one of the shapes a hostile server would send to exhaust memory: text with
// no line end, a colour on every character, lines at the length limit. The
// server thread runs in the same process and sends from one block of at most
// 128 KiB, so the figure is the client's. A peak is a peak of the whole
// process, so run one flood per process (--benchmark_filter), as scripts/bench
// does. VORN_BENCH_MEMORY_MB sets the flood (default 1000).

#include "bench/endtoend/FloodClient.h"
#include "bench/endtoend/FloodServer.h"
#include "tests/support/ProcessProbe.h"
#include "terminal/TerminalView.h"
#include "window/mainform.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>

#include <malloc.h>

namespace {

TBenchApplication* gApplication = nullptr;

std::uint64_t FloodBytes()
{
    const char* mb = std::getenv("VORN_BENCH_MEMORY_MB");
    const std::uint64_t megabytes = mb && std::atoi(mb) > 0 ? static_cast<std::uint64_t>(std::atoi(mb)) : 1000;
    return megabytes * 1000 * 1000;
}

void PeakRssAfterFlood(benchmark::State& state, TFloodServer::TShape shape)
{
    const long startKb = probe::StatusKib("VmHWM");
    TFloodServer server;
    TFloodClient client(*gApplication);
    TFloodStats stats;
    long peakKb = 0;
    long rssKb = 0;
    long anonKb = 0;
    long fileKb = 0;
    struct mallinfo2 heap {};
    int lines = 0;
    for (auto _ : state) {
        stats = shape == TFloodServer::TShape::RoomLines
                    ? client.RunFlood(server, TFloodServer::LinesFor(FloodBytes()), std::chrono::seconds(1800))
                    : client.RunShapeFlood(server, shape, FloodBytes(), std::chrono::seconds(1800));
        // Measured while still connected: the pane is full now.
        peakKb = probe::StatusKib("VmHWM");
        rssKb = probe::StatusKib("VmRSS");
        anonKb = probe::StatusKib("RssAnon");
        fileKb = probe::StatusKib("RssFile");
        heap = mallinfo2();
        lines = client.Form().Memo1->Terminal().LineCount();
        client.Disconnect();
        server.Finish();
        if (!stats.Complete) {
            state.SkipWithError(("the pane did not end with the end line: " + stats.LastLine).c_str());
            return;
        }
        state.SetIterationTime(stats.Seconds);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(stats.Bytes));
    state.counters["peak_rss_MB"] = static_cast<double>(peakKb) / 1024.0;
    state.counters["rss_MB"] = static_cast<double>(rssKb) / 1024.0;
    // Where the resident memory is: anonymous (heap, stacks) or mapped
    // files (the libraries' pages, fonts); and of the heap, what malloc
    // holds from the system against what the program has in use.
    state.counters["rss_anon_MB"] = static_cast<double>(anonKb) / 1024.0;
    state.counters["rss_file_MB"] = static_cast<double>(fileKb) / 1024.0;
    state.counters["heap_held_MB"] = static_cast<double>(heap.arena + heap.hblkhd) / (1024.0 * 1024.0);
    state.counters["heap_used_MB"] = static_cast<double>(heap.uordblks + heap.hblkhd) / (1024.0 * 1024.0);
    state.counters["start_peak_MB"] = static_cast<double>(startKb) / 1024.0;
    state.counters["pane_lines"] = lines;
    state.counters["flood_MB"] = static_cast<double>(stats.Bytes) / 1e6;
    state.SetLabel(QGuiApplication::platformName().toStdString());
}
void Register(const char* name, TFloodServer::TShape shape)
{
    benchmark::RegisterBenchmark(name, PeakRssAfterFlood, shape)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TBenchApplication application(argc, argv);
    gApplication = &application;
    Register("BM_PeakRssAfterFlood", TFloodServer::TShape::RoomLines);
    Register("BM_PeakRssNoLineEnd", TFloodServer::TShape::NoLineEnd);
    Register("BM_PeakRssColourEveryCharacter", TFloodServer::TShape::ColourEveryCharacter);
    Register("BM_PeakRssLongLines", TFloodServer::TShape::LongLines);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
