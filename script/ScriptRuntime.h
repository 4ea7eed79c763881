#pragma once

#include "script/PatternSet.h"
#include "script/ScriptSession.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

struct lua_State;
struct lua_Debug;

// The rule kinds; each pattern kind has a set of its own.
enum class TRuleKind : std::uint8_t { rkAlias, rkTrigger, rkPrompt, rkHighlight, rkGag, rkSilence, rkTimer };

enum class TRuleStatus : std::uint8_t {
    rsOn,
    rsDisabled,  // :disable(), until :enable()
    rsRemoved,   // :remove()
    rsFailed,    // an error or the time limit: off until the scripts are loaded again
};

// A rule's handle, the userdata a script holds. Lua owns it and never moves
// it, so that what it counts is still there once its rule is gone.
struct TRuleHandle {
    int Id = 0;
    std::int64_t Fired = 0;  // the runs of a function, alias or timer; the lines a gag, highlight or silence matched
};

// What each kind of rule holds of its own. A Lua function is a registry
// reference (LUA_NOREF: none).
struct TAliasRule {
    static constexpr TRuleKind Kind = TRuleKind::rkAlias;
    int Function = -2;
    std::string Replacement;  // what it becomes when it has no function
};
struct TTriggerRule {
    static constexpr TRuleKind Kind = TRuleKind::rkTrigger;
    int Function = -2;    // none: it only captures
    std::string Capture;  // a buffer the matched line is copied to; empty for none
};
struct TPromptRule {
    static constexpr TRuleKind Kind = TRuleKind::rkPrompt;
    int Function = -2;
};
struct THighlightRule {
    static constexpr TRuleKind Kind = TRuleKind::rkHighlight;
    TColor Color;
    std::optional<TFontStyles> Style;
};
struct TGagRule {
    static constexpr TRuleKind Kind = TRuleKind::rkGag;
};
struct TSilenceRule {
    static constexpr TRuleKind Kind = TRuleKind::rkSilence;
};
struct TTimerRule {
    static constexpr TRuleKind Kind = TRuleKind::rkTimer;
    int Function = -2;
    TScriptClock::time_point Due;
    TScriptClock::duration Period{};  // zero: runs once
};
using TRulePayload =
    std::variant<TAliasRule, TTriggerRule, TPromptRule, THighlightRule, TGagRule, TSilenceRule, TTimerRule>;

struct TRule {
    TRulePayload Payload;
    TRuleStatus Status = TRuleStatus::rsOn;
    std::string Group;
    std::string Origin;  // "init.lua:4", where the script defined it
    std::optional<TRulePattern> Pattern;  // none for a timer
    TRuleHandle* Handle = nullptr;
    int HandleReference = -2;  // keeps Handle alive while the rule is (LUA_NOREF until made)

    TRuleKind Kind() const
    {
        return std::visit([](const auto& payload) { return std::decay_t<decltype(payload)>::Kind; }, Payload);
    }
    // The registry reference of its Lua function, for the kinds that have
    // one; nullptr for the others.
    int* Function();
};

// The live runtime of a session's scripts: one Lua state with its rules,
// made by Prepare (loading) and serving a host once a session adopts it.
// Every call into Lua goes through Protected, which arms the time limit and
// catches every Lua error, so no error leaves as a longjmp or an exception.
class TScriptRuntime {
public:
    explicit TScriptRuntime(const TScriptLimits& limits);
    ~TScriptRuntime();

    TScriptRuntime(const TScriptRuntime&) = delete;
    TScriptRuntime& operator=(const TScriptRuntime&) = delete;

    // Runs the files; the first error ends the load and is returned.
    std::string Run(const std::vector<TScriptFile>& files);
    // Starts serving `host`: host calls the load made are made now.
    void Attach(TScriptHost& host);

    bool Paused() const { return paused_; }
    std::vector<std::string> Command(const std::string& typed);
    TLineOutcome Line(std::string_view shown);
    std::vector<THostCall> Prompt(std::string_view shown);
    bool WaitForPatterns(std::chrono::milliseconds limit);
    std::optional<TScriptClock::time_point> NextTimer() const;
    void RunTimers(TScriptClock::time_point now);

    // For the Lua functions of the vorn table and the sandbox.
    static TScriptRuntime& Of(lua_State* L);
    const TScriptLimits& Limits() const { return limits_; }
    bool Expired() const { return expired_; }
    // Making a rule (checking its pattern above all) is our work, not the
    // script's: its time is given back to the call, so that a script of ten
    // thousand rules loads. The cap on rules bounds what a loop of
    // definitions can cost.
    void GiveBack(TScriptClock::time_point started);
    // Adds a rule; returns its id, or -1 with the reason in Error().
    int AddRule(TRule rule, const char* pattern, std::size_t length);
    void RemoveRule(int id);
    // A handle's :enable() and :disable(): a removed rule stays removed, and
    // one an error turned off stays off until the scripts are loaded again.
    void EnableRule(int id) { Turn(id, TRuleStatus::rsDisabled, TRuleStatus::rsOn); }
    void DisableRule(int id) { Turn(id, TRuleStatus::rsOn, TRuleStatus::rsDisabled); }
    // Whether the rule would fire now: on, and its group on.
    bool RuleEnabled(int id) const;
    // vorn.gag_line: false, with the reason in Error(), outside a trigger's function.
    bool GagLine();
    void Enable(const std::string& group, bool on);
    // The host's calls; false, with the reason in Error(), when the host failed.
    bool Send(const char* command, std::size_t length);
    bool Echo(const char* text, std::size_t length);
    bool Speak(const char* text, std::size_t length, TSpeech urgency);
    bool Capture(const std::string& buffer, const char* line, std::size_t length);
    // vorn.match: the number of results (-1: pattern refused, reason in
    // Error()); each one's place in the text through Found.
    int Find(const char* text, std::size_t textLength, const char* pattern, std::size_t patternLength);
    std::pair<std::size_t, std::size_t> Found(int index) const { return found_[static_cast<std::size_t>(index)]; }
    // vorn.expand: false with the reason in Error() when nested too deep.
    bool Expand(const char* command, std::size_t length);
    const char* Error() const { return error_.c_str(); }
    TScriptClock::time_point Now() const { return limits_.Now(); }

private:
    struct TCall;
    // The runtime's life: host calls made while the files run wait in
    // pending_ until a host is served.
    enum class TPhase : std::uint8_t { phLoading, phServing };

    static void* Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize);
    static void Hook(lua_State* L, lua_Debug* ar);
    static int CallTrampoline(lua_State* L);
    static int LoadTrampoline(lua_State* L);
    void Arm();
    bool Protected(int (*fn)(lua_State*), void* frame, std::string& error);
    void RunRule(int id, TCall& call);
    // Calls each(id, rule) for the active rules whose pattern occurs in
    // text, in definition order, until it returns false; counts each call.
    template <typename F> void ForEachMatched(TPatternSet& set, std::string_view text, F each);
    // The same for the rules the last Match put in hits_.
    template <typename F> void ForEachHit(F each);
    // A trigger's or prompt's fn(text, captures).
    void RunWithCaptures(int id, TRule& rule, int function, std::string_view text);
    void Fail(int id, const std::string& error);
    void Turn(int id, TRuleStatus from, TRuleStatus to);
    // A trigger's fn(line, captures), which may gag its line.
    void RunTrigger(int id, TRule& rule, int function, std::string_view line, TLineVerdict& verdict);
    // Drops removed rules once no walk over the rules holds their ids.
    void Sweep();
    bool IsActive(const TRule& rule) const;
    TPatternSet& SetOf(TRuleKind kind);
    std::vector<std::string> Aliased(const std::string& command, int depth);
    void AppendLines(std::vector<std::string>& out, std::string_view text);
    void SendNow(const std::string& command);
    // Every call into the host goes through HostCall: what it throws is
    // caught there, its message left in error_.
    template <typename F> bool HostCall(F call);
    // A host call other than a send: held while loading, returned with the
    // line or prompt whose rules run, made at once otherwise. Inside
    // HostCall, which catches what it throws.
    void ToHost(THostCall call);
    // Reports to the player; error_ is kept as it was.
    void Tell(const std::string& message);

    TScriptLimits limits_;
    std::size_t memoryUsed_ = 0;
    lua_State* L_ = nullptr;
    TScriptClock::time_point deadline_;
    std::chrono::nanoseconds cpuAtStart_{};  // the thread's processor time when the call began
    bool expired_ = false;

    TPhase phase_ = TPhase::phLoading;
    TScriptHost* host_ = nullptr;  // the host served; none while loading
    std::vector<THostCall> pending_;
    std::vector<THostCall>* effects_ = nullptr;  // the line's or prompt's, while its rules run
    std::vector<std::string>* aliasOut_ = nullptr;  // the commands of the alias whose function runs
    int expandDepth_ = 0;
    TLineVerdict* triggerLine_ = nullptr;  // the verdict of the line whose trigger runs

    std::map<int, TRule> rules_;  // by id: the order of definition
    std::set<int> timers_;        // the ids of the timers among them
    std::size_t removed_ = 0;     // rules marked removed, not yet swept
    int nextId_ = 1;
    std::map<std::string, bool> groups_;
    TPatternSet lines_;
    TPatternSet prompts_;
    TPatternSet aliases_;
    std::vector<int> hits_;

    std::deque<TScriptClock::time_point> sends_;
    bool paused_ = false;
    std::string error_;
    std::vector<std::pair<std::size_t, std::size_t>> found_;
    int nesting_ = 0;  // calls into Lua in progress: only the outermost arms the limit
};

// The sandboxed libraries and the vorn table, set up in a fresh state.
void OpenSandbox(lua_State* L);
void OpenVornTable(lua_State* L);
