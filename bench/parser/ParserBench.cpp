// The telnet parser, TTelnetParser::Parse, on 64 MiB of coloured MUD text fed
// in 32 KiB chunks as the receive thread reads them: once without telnet
// commands, once with a data byte 255 every ~200 bytes, IAC GA after every
// line and a few negotiations. Both parsers hand their data to a sink that
// collects each chunk's text into one string, as the receive thread does.
// Beside it, libtelnet's telnet_recv on the same chunks (a handler that
// collects the data and answers the same negotiations, from the same option
// table), and a memchr scan for IAC over the same chunks: the floor any parser
// that must look at every byte stands on.

#include "bench/parser/MudText.h"
#include "engine/TelnetNegotiator.h"
#include "telnet/TelnetParser.h"

#include <benchmark/benchmark.h>
#include <libtelnet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t TextBytes = 64u << 20;

struct TInput {
    std::vector<std::string> Chunks;
    std::size_t Bytes = 0;
    std::size_t Lines = 0;
};

TInput MakeInput(const std::string& stream)
{
    TInput input;
    input.Chunks = benchtext::Split(stream);
    input.Bytes = stream.size();
    input.Lines = benchtext::CountLines(stream);
    return input;
}

const std::string& PlainStream()
{
    static const std::string text = benchtext::MudText(TextBytes);
    return text;
}

const TInput& Plain()
{
    static const TInput input = MakeInput(PlainStream());
    return input;
}

const TInput& WithIac()
{
    static const TInput input = MakeInput(benchtext::WithTelnetCommands(PlainStream()));
    return input;
}

// The parser's sink: each chunk's text collected, replies counted instead of
// written to a socket.
struct TBenchSink {
    std::string Collected;
    std::size_t ReplyBytes = 0;
    std::string TerminalName = "dumb";

    void Text(const char* bytes, std::size_t count) { Collected.append(bytes, count); }
    void ServerSpeaksTelnet() {}
    void Echo(TIdTelnetCommand) {}
    void Reply(const std::string& bytes) { ReplyBytes += bytes.size(); }
    std::string& Terminal() { return TerminalName; }
};

// libtelnet with the same option policy, read from the parser's own table.
std::vector<telnet_telopt_t> LibTelnetOptionsFromPolicy()
{
    std::vector<telnet_telopt_t> options;
    for (const TTelnetOptionRule& rule : TelnetOptionPolicy) {
        options.push_back({static_cast<short>(rule.Option),
                           static_cast<unsigned char>(rule.ClientWill ? TELNET_WILL : TELNET_WONT),
                           static_cast<unsigned char>(rule.ServerMay ? TELNET_DO : TELNET_DONT)});
    }
    options.push_back({-1, 0, 0});
    return options;
}

const std::vector<telnet_telopt_t> LibTelnetOptions = LibTelnetOptionsFromPolicy();

struct TLibTelnetCollector {
    std::string Text;
    std::size_t ReplyBytes = 0;
};

void LibTelnetEvent(telnet_t* telnet, telnet_event_t* event, void* userData)
{
    auto* collector = static_cast<TLibTelnetCollector*>(userData);
    switch (event->type) {
    case TELNET_EV_DATA:
        collector->Text.append(event->data.buffer, event->data.size);
        break;
    case TELNET_EV_SEND:
        collector->ReplyBytes += event->data.size;
        break;
    case TELNET_EV_TTYPE:
        if (event->ttype.cmd == TELNET_TTYPE_SEND)
            telnet_ttype_is(telnet, "dumb");
        break;
    default:
        break;
    }
}

void SetCounters(benchmark::State& state, const TInput& input)
{
    const auto passes = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.Bytes));
    state.counters["lines/s"] = benchmark::Counter(passes * static_cast<double>(input.Lines), benchmark::Counter::kIsRate);
}

void BM_ProcessReceived(benchmark::State& state, const TInput& (*which)())
{
    const TInput& input = which();
    TTelnetParser parser;
    TTelnetNegotiator negotiator;
    TBenchSink sink;
    for (auto _ : state) {
        for (const std::string& chunk : input.Chunks) {
            sink.Collected.clear();
            ParseAndAnswer(parser, negotiator, chunk, sink);
            benchmark::DoNotOptimize(sink.Collected.data());
        }
    }
    SetCounters(state, input);
}

void BM_LibTelnet(benchmark::State& state, const TInput& (*which)())
{
    const TInput& input = which();
    TLibTelnetCollector collector;
    telnet_t* telnet = telnet_init(LibTelnetOptions.data(), LibTelnetEvent, 0, &collector);
    for (auto _ : state) {
        for (const std::string& chunk : input.Chunks) {
            collector.Text.clear();
            telnet_recv(telnet, chunk.data(), chunk.size());
            benchmark::DoNotOptimize(collector.Text.data());
        }
    }
    telnet_free(telnet);
    SetCounters(state, input);
}

void BM_MemchrFloor(benchmark::State& state, const TInput& (*which)())
{
    const TInput& input = which();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const std::string& chunk : input.Chunks) {
            const char* p = chunk.data();
            const char* const end = p + chunk.size();
            while (const void* iac = std::memchr(p, 0xFF, static_cast<std::size_t>(end - p))) {
                ++found;
                p = static_cast<const char*>(iac) + 1;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    SetCounters(state, input);
}

BENCHMARK_CAPTURE(BM_ProcessReceived, no_iac, Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibTelnet, no_iac, Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemchrFloor, no_iac, Plain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProcessReceived, iac, WithIac)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LibTelnet, iac, WithIac)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MemchrFloor, iac, WithIac)->Unit(benchmark::kMillisecond);

// A comparison is only worth its figures if both parsers give the same text
// and answer the same negotiations.
bool SameResults(const TInput& input)
{
    TTelnetParser parser;
    TTelnetNegotiator negotiator;
    TBenchSink sink;
    TLibTelnetCollector collector;
    telnet_t* lib = telnet_init(LibTelnetOptions.data(), LibTelnetEvent, 0, &collector);
    std::string ours;
    for (const std::string& chunk : input.Chunks) {
        sink.Collected.clear();
        ParseAndAnswer(parser, negotiator, chunk, sink);
        ours += sink.Collected;
        telnet_recv(lib, chunk.data(), chunk.size());
    }
    telnet_free(lib);
    const bool same = ours == collector.Text;
    std::fprintf(stderr, "check: %zu bytes in, %zu data bytes, %zu lines, replies %zu (ours) / %zu (libtelnet): %s\n",
                 input.Bytes, ours.size(), input.Lines, sink.ReplyBytes, collector.ReplyBytes,
                 same ? "same text" : "TEXT DIFFERS");
    return same;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!SameResults(Plain()) || !SameResults(WithIac()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
