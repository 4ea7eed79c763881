// The scripting library alone: lines through 1,000 and 10,000 rules that
// match none of them, and through 600 that RE2 cannot hold in one set, a 65,536-character line against backtracking-prone
// patterns, and the time until a large script is in force. Matching is
// measured in the steady state, once the patterns' Hyperscan database is in
// force (a second argument of 0: RE2 alone, as before it is).

#include "bench/parser/MudText.h"
#include "bench/script/Rules.h"
#include "platform/Utf8.h"
#include "script/ScriptSession.h"
#include "tools/pipe/ScriptedText.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
                utf8::Append(decoded.PieceText(piece), out.back());
        }
        return out;
    }();
    return lines;
}

// The lines of the benchmark text through a script of rules that match none
// of them: for triggers, nothing sent; for highlights, nothing coloured.
void BM_ScriptLines(benchmark::State& state, benchrules::TKind kind, int rules, TPatternBuild build)
{
    QuietHost host;
    TScriptLimits limits;
    limits.PatternBuild = build;
    TScriptSession session(host, limits);
    if (!LoadInForce(state, session, benchrules::LuaScript(kind, rules)))
        return;
    for (int i = 0; i < std::min(rules, 2); ++i) {
        const TLineVerdict verdict = session.Line(benchrules::MatchingLine(kind, rules - 1 - i)).Verdict;
        if (host.sent + verdict.Highlights.size() != 1) {
            state.SkipWithError("a rule does not match its own line");
            return;
        }
        host.sent = 0;
    }
    const std::vector<std::string>& lines = ShownLines();
    std::size_t bytes = 0;
    std::size_t coloured = 0;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            const TLineOutcome outcome = session.Line(line);
            coloured += outcome.Verdict.Highlights.size();
            bytes += line.size();
        }
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines.size() * state.iterations()),
                                                  benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    if (host.sent != 0 || coloured != 0)
        state.SkipWithError("a rule matched");
}
// The patterns' database in force (as it is once built), and RE2 alone (as
// in the first seconds after a script loads, before the database is built).
constexpr TPatternBuild Database = TPatternBuild::pbBackground;
constexpr TPatternBuild Re2Alone = TPatternBuild::pbOff;
BENCHMARK_CAPTURE(BM_ScriptLines, none, benchrules::TKind::Mixed, 0, Database)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLines, rules1000, benchrules::TKind::Mixed, 1000, Database)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLines, rules10000, benchrules::TKind::Mixed, 10000, Database)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLines, highlights10000, benchrules::TKind::Highlights, 10000, Database)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLines, triggers10000, benchrules::TKind::Triggers, 10000, Database)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLines, rules1000_re2, benchrules::TKind::Mixed, 1000, Re2Alone)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ScriptLines, rules10000_re2, benchrules::TKind::Mixed, 10000, Re2Alone)
    ->Unit(benchmark::kMillisecond);

// Rules that RE2 cannot compile into one set (each small alone, too large
// together): every line is matched rule by rule, each by its rule's own RE2.
void BM_ScriptLinesOneByOne(benchmark::State& state)
{
    QuietHost host;
    TScriptLimits limits;
    limits.PatternBuild = TPatternBuild::pbOff;
    TScriptSession session(host, limits);
    std::string script;
    for (int i = 0; i < 600; ++i)
        script += "vorn.gag('[a-z]{0,1000}=" + std::to_string(i) + "\\\\b')\n";
    if (!LoadInForce(state, session, script))
        return;
    if (session.Line("x=599").Verdict.Fate != TLineFate::lfGagged) {
        state.SkipWithError("a rule does not match its own line");
        return;
    }
    const std::vector<std::string>& all = ShownLines();
    const std::vector<std::string> lines(all.begin(), all.begin() + std::min<std::ptrdiff_t>(all.size(), 1000));
    for (auto _ : state) {
        for (const std::string& line : lines)
            benchmark::DoNotOptimize(session.Line(line));
    }
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines.size() * state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScriptLinesOneByOne)->Unit(benchmark::kMillisecond);

// The script's share of a trigger's reaction: the line matched, the trigger
// run, its command handed to the host (no socket).
void BM_ScriptTriggerFires(benchmark::State& state)
{
    QuietHost host;
    TScriptSession session(host);
    if (!LoadInForce(state, session, benchrules::ReactionLua()))
        return;
    for (auto _ : state) {
        benchmark::DoNotOptimize(session.Line(benchrules::ReactionLine));
        if (host.sent != 1) {
            state.SkipWithError("the trigger did not send");
            return;
        }
        host.sent = 0;
    }
}
// No more rounds than the send-loop guard lets through in a second.
BENCHMARK(BM_ScriptTriggerFires)->Iterations(100)->Unit(benchmark::kMicrosecond);

// One line of 65,536 characters against (a+)+$, (.*)*x and 1,000 other rules.
void BM_ScriptLongLine(benchmark::State& state)
{
    QuietHost host;
    TScriptSession session(host);
    // The trigger sends nothing: a send per line would soon pause every rule
    // (the send guard), and the line would then be matched against none.
    const std::string script = benchrules::LuaScript(benchrules::TKind::Mixed, 1000) +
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
    const std::string script = benchrules::LuaScript(benchrules::TKind::Mixed, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TScriptSession session(host);
        if (!session.Load({{"bench.lua", script}}).empty()) {
            state.SkipWithError("the script did not load");
            return;
        }
        benchmark::DoNotOptimize(session.Line(benchrules::ReactionLine));
    }
}
BENCHMARK(BM_ScriptLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// From the script's text to its patterns' database in force (built on a
// thread of its own while RE2 matches).
void BM_ScriptDatabaseInForce(benchmark::State& state)
{
    QuietHost host;
    const std::string script = benchrules::LuaScript(benchrules::TKind::Mixed, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TScriptSession session(host);
        if (!LoadInForce(state, session, script))
            return;
    }
}
BENCHMARK(BM_ScriptDatabaseInForce)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// vorn-pipe's received path without the sockets: 32 KiB chunks through the
// line assembly, the decoding and the rules.
void BM_PipeText(benchmark::State& state, benchrules::TKind kind, int rules)
{
    QuietHost host;
    TScriptSession session(host);
    if (!LoadInForce(state, session, benchrules::LuaScript(kind, rules)))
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
BENCHMARK_CAPTURE(BM_PipeText, none, benchrules::TKind::Mixed, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PipeText, rules1000, benchrules::TKind::Mixed, 1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PipeText, triggers10000, benchrules::TKind::Triggers, 10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
