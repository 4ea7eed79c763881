// The scripting library alone: lines through 1,000 and 10,000 rules that
// match none of them, a 65,536-character line against backtracking-prone
// patterns, and the time until a large script is in force. Matching is
// measured in the steady state, once the patterns' Hyperscan database is in
// force (a second argument of 0: RE2 alone, as before it is).

#include "bench/parser/MudText.h"
#include "bench/script/Rules.h"
#include "script/ScriptSession.h"
#include "tools/pipe/ScriptedText.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct QuietHost : TScriptHost {
    std::size_t sent = 0;
    void Send(const std::string&) override { ++sent; }
    void Echo(const std::string&) override {}
    void Speak(const std::string&, TSpeech) override {}
    void Report(const std::string&) override {}
};

// The benchmark text as the pane shows it: lines without escape sequences.
// Loads the script and waits for its patterns' database; false (and the
// benchmark skipped) when either fails.
bool LoadInForce(benchmark::State& state, TScriptSession& session, const std::string& script)
{
    if (!session.Load({{"bench.lua", script}}).empty()) {
        state.SkipWithError("the script did not load");
        return false;
    }
    if (!session.WaitForPatterns(std::chrono::minutes(5))) {
        state.SkipWithError("the patterns' database took over 5 minutes");
        return false;
    }
    return true;
}

TScriptLimits WithPatternBuild(bool database)
{
    TScriptLimits limits;
    limits.PatternBuild = database ? TPatternBuild::pbBackground : TPatternBuild::pbOff;
    return limits;
}

const std::vector<std::string>& ShownLines()
{
    static const std::vector<std::string> lines = [] {
        const std::string text = benchtext::MudText(8 << 20);
        TAnsiDecoder decoder;
        const TAnsiOutput decoded = decoder.Decode(text, TTextAttributes{}, false);
        std::vector<std::string> out(1);
        for (const TAnsiPiece& piece : decoded.Pieces) {
            if (piece.Kind == TAnsiPieceKind::pkNewLine)
                out.emplace_back();
            else
                AppendUtf8(decoded.PieceText(piece), out.back());
        }
        return out;
    }();
    return lines;
}

void BM_ScriptLines(benchmark::State& state)
{
    QuietHost host;
    TScriptSession session(host, WithPatternBuild(state.range(1) != 0));
    if (!LoadInForce(state, session, benchrules::LuaScript(static_cast<int>(state.range(0)))))
        return;
    const std::vector<std::string>& lines = ShownLines();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            benchmark::DoNotOptimize(session.Line(line));
            bytes += line.size();
        }
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines.size() * state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    if (host.sent != 0)
        state.SkipWithError("a rule matched");
}
BENCHMARK(BM_ScriptLines)
    ->Args({0, 1})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Unit(benchmark::kMillisecond);

// One line of 65,536 characters against (a+)+$, (.*)*x and 1,000 other rules.
void BM_ScriptLongLine(benchmark::State& state)
{
    QuietHost host;
    TScriptSession session(host);
    // The trigger sends nothing: a send per line would soon pause every rule
    // (the send guard), and the line would then be matched against none.
    const std::string script = benchrules::LuaScript(1000) +
                               "vorn.trigger('(a+)+$', function() end)\nvorn.highlight('(.*)*x', 'red')\n";
    if (!LoadInForce(state, session, script))
        return;
    const std::string line(65536, 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(session.Line(line));
    if (session.State() != TScriptState::ssRunning)
        state.SkipWithError("the rules were paused");
}
BENCHMARK(BM_ScriptLongLine)->Unit(benchmark::kMillisecond);

// From the script's text to its rules in force: run, compile, first match.
void BM_ScriptLoad(benchmark::State& state)
{
    QuietHost host;
    const std::string script = benchrules::LuaScript(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TScriptSession session(host);
        if (!session.Load({{"bench.lua", script}}).empty()) {
            state.SkipWithError("the script did not load");
            return;
        }
        benchmark::DoNotOptimize(session.Line("You are hungry."));
    }
}
BENCHMARK(BM_ScriptLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// From the script's text to its patterns' database in force (built on a
// thread of its own while RE2 matches).
void BM_ScriptDatabaseInForce(benchmark::State& state)
{
    QuietHost host;
    const std::string script = benchrules::LuaScript(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TScriptSession session(host);
        if (!LoadInForce(state, session, script))
            return;
    }
}
BENCHMARK(BM_ScriptDatabaseInForce)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// vorn-pipe's received path without the sockets: 32 KiB chunks through the
// line assembly, the decoding and the rules.
void BM_PipeText(benchmark::State& state)
{
    QuietHost host;
    TScriptSession session(host);
    if (!LoadInForce(state, session, benchrules::LuaScript(static_cast<int>(state.range(0)))))
        return;
    static const std::vector<std::string> chunks = benchtext::Split(benchtext::MudText(16 << 20));
    std::size_t bytes = 0;
    for (auto _ : state) {
        TScriptedText text(session);
        for (const std::string& chunk : chunks) {
            benchmark::DoNotOptimize(text.Received(chunk));
            bytes += chunk.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_PipeText)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
