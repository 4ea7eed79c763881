// The terminal view's decoding alone: TAnsiDecoder turning 64 MiB of coloured
// MUD text, in the 32 KiB chunks the receive thread hands over, into pieces of
// UTF-16 text with their colour and style, state carried from chunk to chunk.

#include "bench/parser/MudText.h"
#include "decode/AnsiDecoder.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr std::size_t TextBytes = 64u << 20;

struct TInput {
    std::vector<std::string> Chunks;
    std::size_t Bytes = 0;
    std::size_t Lines = 0;
};

const TInput& Input()
{
    static const TInput input = [] {
        const std::string text = benchtext::MudText(TextBytes);
        return TInput{benchtext::Split(text), text.size(), benchtext::CountLines(text)};
    }();
    return input;
}

// ignoreAnsi as the window's check box sets it: with it set, sequences are
// still taken out but change nothing.
void BM_Decode(benchmark::State& state, bool ignoreAnsi)
{
    const TInput& input = Input();
    TAnsiDecoder decoder;
    TAnsiOutput out;
    TTextAttributes current;
    std::size_t pieces = 0;
    for (auto _ : state) {
        for (const std::string& chunk : input.Chunks) {
            decoder.Decode(chunk, current, ignoreAnsi, out);
            current = out.Attributes;
            pieces += out.Pieces.size();
            benchmark::DoNotOptimize(out.Text.data());
        }
    }
    const auto passes = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.Bytes));
    state.counters["lines/s"] = benchmark::Counter(passes * static_cast<double>(input.Lines), benchmark::Counter::kIsRate);
    state.counters["pieces/line"] = static_cast<double>(pieces) / (passes * static_cast<double>(input.Lines));
}
BENCHMARK_CAPTURE(BM_Decode, colours, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, ignore_ansi, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
