// Hostile server text through a script's rules: the pipe's line assembly
// (TScriptedText) and the session's verdicts, chunk by chunk.
//
// Options (FuzzChunks.h): bit 0 hands prompt marks (at every '>' in the
// chunk) instead of the chunk-end rule.
//
// Checks: what is written is the input with whole lines taken out (a gag
// drops a line whole or not at all, never a part, never a byte twice); a
// line's highlights lie within it, on character boundaries, and a gagged
// line has none; no rule's error reaches us but the ones the script makes
// on purpose; the patterns' Hyperscan first pass gives the verdicts RE2 alone
// gives, on each line as shown and on each raw line (invalid UTF-8 too).
//
// The two matchers are compared in two sessions of their own that see the
// same lines in the same order on a clock of the harness's, so that they are
// always in the same state (the lines the pipe's session sees, and the
// wall clock, would pause one's rules before the other's: their send guard).

#include "fuzz/FuzzChunks.h"
#include "platform/Utf8.h"
#include "tools/pipe/ScriptedText.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Host : TScriptHost {
    std::size_t sent = 0;
    bool reported = false;
    void Send(const std::string& command) override { sent += command.size(); }
    void Echo(const std::string&) override {}
    void Speak(const std::string&, TSpeech) override {}
    void Report(const std::string&) override { reported = true; }
};

constexpr const char* Script = R"lua(
vorn.gag("^GAG")
vorn.gag("\\x{1b}")
vorn.highlight("\\d+", "red")
vorn.highlight("x*", "#00ff00", "bold")
vorn.highlight("(?i)hp|é+", "yellow", "underline")
vorn.highlight("(a+)+$", "blue")
vorn.highlight("(.*)*x", "aqua")
vorn.trigger("^(\\w+) tells you '(.*)'$", function(line, c) vorn.send("reply " .. c[1] .. " " .. c[2]:sub(1, 20)) end)
vorn.trigger("(?P<n>\\d+) gold", function(line, c) local n = tonumber(c.n) total = (total or 0) + (n or 0) end)
vorn.trigger(".", function(line) local a, b = line:find("%d+") local s = line:gsub("%s+", " ") end)
vorn.prompt("^<(\\d+)hp>", function(line, c) if tonumber(c[1]) == 0 then vorn.send("quaff") end end)
vorn.prompt(">", function(line) vorn.echo(line) end)
)lua";

// Is out the input with zero or more of its '\n'-ended lines taken out? A
// last line without '\n' is written whole, or, when prompt marks may hold
// it, up to its last prompt.
bool WholeLinesTakenOut(const std::string& in, const std::string& out, bool lastMayBeHeld)
{
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < in.size()) {
        const std::size_t end = in.find('\n', i);
        if (end == std::string::npos) {
            const std::string_view rest = std::string_view(out).substr(o);
            const std::string_view last = std::string_view(in).substr(i);
            return rest == last || (lastMayBeHeld && last.substr(0, rest.size()) == rest);
        }
        const std::size_t length = end + 1 - i;
        if (out.compare(o, length, in, i, length) == 0)
            o += length;
        i += length;
    }
    return o == out.size();
}

bool SameVerdict(const TLineVerdict& a, const TLineVerdict& b)
{
    if (a.Fate != b.Fate || a.Highlights.size() != b.Highlights.size())
        return false;
    for (std::size_t i = 0; i < a.Highlights.size(); ++i) {
        if (a.Highlights[i].Start != b.Highlights[i].Start || a.Highlights[i].Length != b.Highlights[i].Length)
            return false;
    }
    return true;
}

TScriptLimits WithPatternBuild(TPatternBuild build)
{
    TScriptLimits limits;
    limits.PatternBuild = build;
    return limits;
}

// The clock of the compared sessions: it moves on a second with each input.
TScriptClock::time_point comparedNow{};

// One session matching through Hyperscan first and one through RE2 alone,
// given the same lines. Besides matching, a session can only part from the
// other by what it tells the player: a rule stopped by the time limit (the
// machine busy), the send guard's pause. A line on which either told
// anything is not compared, and both start afresh: what is left to differ
// is the matchers.
class TMatcherPair {
public:
    TMatcherPair()
    {
        for (Side* side : {&fast_, &alone_})
            side->limits.Now = [] { return comparedNow; };
        fast_.limits.PatternBuild = TPatternBuild::pbNow;
        alone_.limits.PatternBuild = TPatternBuild::pbOff;
    }

    TLineVerdict Compared(const std::string& line)
    {
        for (Side* side : {&fast_, &alone_}) {
            if (!side->session || side->host.reported) {
                side->host.reported = false;
                side->session = std::make_unique<TScriptSession>(side->host, side->limits);
                if (!side->session->Load({{"fuzz.lua", Script}}).empty())
                    std::abort();
            }
        }
        const TLineVerdict fast = fast_.session->Line(line).Verdict;
        const TLineVerdict alone = alone_.session->Line(line).Verdict;
        if (fast_.host.reported || alone_.host.reported) {
            // Both afresh from the next line, so that they stay alike.
            fast_.host.reported = alone_.host.reported = true;
            return fast;
        }
        if (!SameVerdict(fast, alone)) {
            std::fprintf(stderr, "the Hyperscan first pass and RE2 alone disagree\n");
            std::abort();
        }
        return fast;
    }

private:
    struct Side {
        Host host;
        TScriptLimits limits;
        std::unique_ptr<TScriptSession> session;
    };
    Side fast_;
    Side alone_;
};

bool OnBoundary(const std::string& text, std::size_t at)
{
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TFuzzChunks chunks(data, size);
    const bool marks = (chunks.Options() & 1) != 0;
    // One session for the run (a load per input would be most of the time);
    // loaded again once a rule failed or the send guard paused the rules.
    // The database is built at load, so that every input goes through it.
    static Host host;
    static TScriptSession session(host, WithPatternBuild(TPatternBuild::pbNow));
    static TMatcherPair matchers;
    if (session.State() != TScriptState::ssRunning || host.reported) {
        host.reported = false;
        if (!session.Load({{"fuzz.lua", Script}}).empty())
            std::abort();
    }
    comparedNow += std::chrono::seconds(1);
    TScriptedText text(session);

    std::string out;
    std::string_view chunk;
    while (chunks.Next(chunk)) {
        std::vector<std::size_t> promptEnds;
        for (std::size_t at = chunk.find('>'); at != std::string_view::npos; at = chunk.find('>', at + 1))
            promptEnds.push_back(at + 1);
        out += text.Received(chunk, marks ? &promptEnds : nullptr);
    }
    const std::string input(chunks.Data());
    if (!WholeLinesTakenOut(input, out, marks)) {
        std::fprintf(stderr, "output is not the input less whole lines\n");
        std::abort();
    }

    // The verdicts on each line as shown (decoded whole, as the pane has it).
    TAnsiDecoder decoder;
    const TAnsiOutput decoded = decoder.Decode(input, TTextAttributes{}, false);
    std::string shown;
    const auto compared = [&](const std::string& line) { return matchers.Compared(line); };
    for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        compared(input.substr(start, end - start));
        start = end + 1;
    }
    auto judge = [&] {
        const TLineVerdict verdict = compared(shown);
        if (verdict.Fate == TLineFate::lfGagged && !verdict.Highlights.empty())
            std::abort();
        for (const THighlightSpan& span : verdict.Highlights) {
            if (span.Length == 0 || span.Start + span.Length > shown.size() || !OnBoundary(shown, span.Start) ||
                !OnBoundary(shown, span.Start + span.Length))
                std::abort();
        }
        shown.clear();
    };
    for (const TAnsiPiece& piece : decoded.Pieces) {
        if (piece.Kind == TAnsiPieceKind::pkNewLine)
            judge();
        else
            utf8::Append(decoded.PieceText(piece), shown);
    }
    judge();
    return 0;
}
