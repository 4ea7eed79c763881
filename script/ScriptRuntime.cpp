/*
 * Runs the player's Lua scripts in one sandboxed state and applies the rules they define to lines,
 * prompts, typed commands and timers. Run loads the files, Attach replays what loading queued for
 * the host, and from then on Line, Prompt, Command and RunTimers pick the rules to run, call their
 * functions through Protected and end with Sweep. Lua errors stop at Protected; exceptions from
 * the host stop at HostCall, which leaves the reason in error_. Where a script's output goes
 * depends on shared state: aliasOut_ takes sends inside an alias, pending_ holds calls while
 * loading, effects_ gathers a line's or prompt's other calls, and host_ gets the rest.
 */
#include "script/ScriptRuntime.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Instructions between two looks at the clock while a call runs.
constexpr int HookEvery = 1000;
// How deep vorn.expand may go through the aliases.
constexpr int MaxExpandDepth = 10;
// Rules one session may hold.
constexpr std::size_t MaxRules = 50000;

// Reads the top of the stack without popping it; the caller pops. Testing for a real string first
// keeps lua_tolstring from converting a number in place, and the explicit length keeps embedded
// zero bytes.
std::string ErrorOnStack(lua_State* L)
{
    if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        return std::string(text, length);
    }
    return std::string("error object is a ") + luaL_typename(L, -1) + " value";
}

const char* KindName(TRuleKind kind)
{
    switch (kind) {
    case TRuleKind::rkAlias: return "alias";
    case TRuleKind::rkTrigger: return "trigger";
    case TRuleKind::rkPrompt: return "prompt";
    case TRuleKind::rkHighlight: return "highlight";
    case TRuleKind::rkGag: return "gag";
    case TRuleKind::rkSilence: return "silence";
    case TRuleKind::rkTimer: return "timer";
    }
    return "rule";
}

}  // namespace

// Gives the address of the payload's registry reference, so that RemoveRule can overwrite it, or
// null for the kinds that run no function.
int* TRule::Function()
{
    // There is no catch-all overload: std::visit does not compile for a payload type missing here,
    // so a new kind of rule has to be decided on.
    struct TFunctionOf {
        int* operator()(TAliasRule& rule) const { return &rule.Function; }
        int* operator()(TTriggerRule& rule) const { return &rule.Function; }
        int* operator()(TPromptRule& rule) const { return &rule.Function; }
        int* operator()(TTimerRule& rule) const { return &rule.Function; }
        int* operator()(THighlightRule&) const { return nullptr; }
        int* operator()(TGagRule&) const { return nullptr; }
        int* operator()(TSilenceRule&) const { return nullptr; }
    };
    return std::visit(TFunctionOf{}, Payload);
}

// What a rule's function is called with, and what it gives back.
struct TScriptRuntime::TCall {
    enum class TShape : std::uint8_t {
        csLineAndCaptures,  // fn(line, captures): triggers and prompts
        csCaptures,         // fn(capture1, capture2, ...): aliases
        csNothing,          // fn(): timers
    } Shape = TShape::csNothing;
    int Function = LUA_NOREF;
    // Line and Groups are views, and Names points into the rule's pattern: the text and the rule
    // must outlive the call.
    std::string_view Line;
    std::vector<std::string_view> Groups;  // [0] the whole match
    const std::map<std::string, int>* Names = nullptr;
    std::string Returned;
    // Tells an empty string returned from no string at all: an alias that returns "" sends one
    // empty command, one that returns nil adds none.
    bool HasReturned = false;
};

TScriptRuntime::TScriptRuntime(const TScriptLimits& limits)
    : limits_(limits), lines_(limits.PatternBuild), prompts_(limits.PatternBuild), aliases_(limits.PatternBuild)
{
    // Every block Lua asks for goes through Allocate, so limits_ has to be set before this. L_
    // stays null when the state cannot be made; Run then returns an error and the destructor has
    // nothing to close.
    L_ = lua_newstate(&TScriptRuntime::Allocate, this);
    if (!L_)
        return;
    *static_cast<TScriptRuntime**>(lua_getextraspace(L_)) = this;
    lua_sethook(L_, &TScriptRuntime::Hook, LUA_MASKCOUNT, HookEvery);
}

TScriptRuntime::~TScriptRuntime()
{
    if (!L_)
        return;
    // Finalizers a script set run now, under the time limit too.
    Arm();
    // Closing frees through Allocate, which still updates memoryUsed_; that works because members
    // outlive the destructor's body.
    lua_close(L_);
}

TScriptRuntime& TScriptRuntime::Of(lua_State* L)
{
    // Works for coroutines too: Lua starts each new thread's extra space as a copy of the main
    // thread's, where the constructor stored the pointer.
    return **static_cast<TScriptRuntime**>(lua_getextraspace(L));
}

// Lua's allocator, keeping memoryUsed_ equal to the bytes Lua holds. A null return makes Lua
// collect garbage and try again, then raise a memory error that Protected catches.
void* TScriptRuntime::Allocate(void* self, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto& scripts = *static_cast<TScriptRuntime*>(self);
    if (!block)
        oldSize = 0;  // then oldSize names the kind of object, not a size
    if (newSize == 0) {
        std::free(block);
        scripts.memoryUsed_ -= oldSize;
        return nullptr;
    }
    // Only growth is held to the limit. With a limit of 1000 and 900 in use, growing a block from
    // 100 to 250 would make 1050 and is refused, and the old block stays valid.
    if (newSize > oldSize && scripts.memoryUsed_ - oldSize + newSize > scripts.limits_.Memory)
        return nullptr;
    void* grown = std::realloc(block, newSize);
    // When realloc fails the old block is still Lua's, so the count must stay as it was.
    if (grown)
        scripts.memoryUsed_ = scripts.memoryUsed_ - oldSize + newSize;
    return grown;
}

namespace {

// Processor time of the calling thread alone. Arm and Hook must run on the same thread for their
// difference to mean anything.
std::chrono::nanoseconds ThreadCpuTime()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

// Starts the clock for an outermost call. Wall time and processor time are both noted, because
// Hook weighs one against the other.
void TScriptRuntime::Arm()
{
    expired_ = false;
    deadline_ = TScriptClock::now() + limits_.CallTime;
    cpuAtStart_ = ThreadCpuTime();
    // A call that ran out of time leaves the hook at every instruction; this puts back the coarse
    // interval.
    lua_sethook(L_, &TScriptRuntime::Hook, LUA_MASKCOUNT, HookEvery);
}

// Past the deadline every hook raises, and from then on the hook runs at
// every instruction: a pcall in the script catches one raise, and the next
// instruction after it raises again, until the call is back in the client.
void TScriptRuntime::Hook(lua_State* L, lua_Debug* ar)
{
    TScriptRuntime& scripts = Of(L);
    if (!scripts.expired_) {
        const TScriptClock::time_point now = TScriptClock::now();
        if (now < scripts.deadline_)
            return;
        // On a machine so loaded that the call got less than half its time
        // on the processor, it is not the script that is slow: it may go on,
        // up to ten times the limit.
        if (now < scripts.deadline_ + 9 * scripts.limits_.CallTime &&
            ThreadCpuTime() - scripts.cpuAtStart_ < scripts.limits_.CallTime / 2)
            return;
        // With a CallTime of 100 ms, a call 300 ms in that used 40 ms of processor time is still
        // let go on; one that used 50 ms gets here, and so does any call at 1000 ms.
        scripts.expired_ = true;
        // Hooks belong to one Lua thread. The main thread is set here as well, so that a script
        // whose coroutine was stopped is stopped itself once the resume returns to it.
        lua_sethook(scripts.L_, &TScriptRuntime::Hook, LUA_MASKCOUNT, 1);
    }
    // L may be a coroutine that still has the coarse interval, so it is set even when the time had
    // already run out elsewhere.
    lua_sethook(L, &TScriptRuntime::Hook, LUA_MASKCOUNT, 1);
    lua_getinfo(L, "Sl", ar);
    lua_pushfstring(L, "%s:%d: stopped: ran longer than %d ms", ar->short_src, ar->currentline,
                    static_cast<int>(scripts.limits_.CallTime.count()));
    lua_error(L);
}

// Runs fn with frame as its one argument, a light userdata. On failure it returns false with the
// message in `error`; either way the Lua stack is left as it was found.
bool TScriptRuntime::Protected(int (*fn)(lua_State*), void* frame, std::string& error)
{
    // A call made from inside another (an alias through vorn.expand) runs
    // within the outer call's time.
    if (nesting_ == 0)
        Arm();
    ++nesting_;
    // Neither push allocates, since a C function without upvalues and a light userdata are plain
    // values; so no memory error can be raised here, outside lua_pcall.
    lua_pushcfunction(L_, fn);
    lua_pushlightuserdata(L_, frame);
    const int status = lua_pcall(L_, 1, 0, 0);
    --nesting_;
    // Back in the client: the clock is looked at again only from the next call.
    if (nesting_ == 0)
        lua_sethook(L_, &TScriptRuntime::Hook, LUA_MASKCOUNT, HookEvery);
    if (status == LUA_OK)
        return true;
    // The message is copied before the pop, after which Lua may collect the string.
    error = ErrorOnStack(L_);
    lua_pop(L_, 1);
    return false;
}

namespace {

struct TLoadFrame {
    const TScriptFile* File;
};

}  // namespace

int TScriptRuntime::LoadTrampoline(lua_State* L)
{
    const auto* frame = static_cast<const TLoadFrame*>(lua_touserdata(L, 1));
    // The leading @ tells Lua that the chunk's name is a file name, so messages begin
    // "init.lua:12:" and not with a quoted piece of the source.
    lua_pushliteral(L, "@");
    lua_pushlstring(L, frame->File->Name.data(), frame->File->Name.size());
    lua_concat(L, 2);
    // Points into the string on the stack, which has to stay there until the load is done.
    const char* chunkName = lua_tostring(L, -1);
    // Mode "t" takes source text only and refuses precompiled chunks. On failure the message is
    // already on top of the stack, and lua_error passes it on to Protected.
    if (luaL_loadbufferx(L, frame->File->Text.data(), frame->File->Text.size(), chunkName, "t") != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

// Runs inside Protected: pushes the arguments the call's shape asks for, calls the function and
// keeps a returned string in the TCall.
int TScriptRuntime::CallTrampoline(lua_State* L)
{
    auto* call = static_cast<TCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, call->Function);
    int arguments = 0;
    switch (call->Shape) {
    case TCall::TShape::csLineAndCaptures:
        lua_pushlstring(L, call->Line.data(), call->Line.size());
        lua_createtable(L, static_cast<int>(call->Groups.size()), 0);
        // Group 0, the whole match, is left out, so captures[1] is the first group. A group that
        // took no part in the match arrives as an empty string.
        for (std::size_t i = 1; i < call->Groups.size(); ++i) {
            lua_pushlstring(L, call->Groups[i].data(), call->Groups[i].size());
            lua_rawseti(L, -2, static_cast<lua_Integer>(i));
        }
        // A named group is there twice: a first group named who is both captures[1] and
        // captures.who.
        if (call->Names) {
            for (const auto& [name, index] : *call->Names) {
                const std::string_view group = call->Groups[static_cast<std::size_t>(index)];
                lua_pushlstring(L, group.data(), group.size());
                lua_setfield(L, -2, name.c_str());
            }
        }
        arguments = 2;
        break;
    case TCall::TShape::csCaptures:
        // The number of captures is the pattern's to choose, so stack room is asked for first;
        // without it an error is raised instead of writing past the stack.
        luaL_checkstack(L, static_cast<int>(call->Groups.size()), "too many captures");
        for (std::size_t i = 1; i < call->Groups.size(); ++i)
            lua_pushlstring(L, call->Groups[i].data(), call->Groups[i].size());
        // Groups holds the whole match first, so a pattern with two captures has a size of 3 and
        // passes 2 arguments.
        arguments = static_cast<int>(call->Groups.size()) - 1;
        break;
    case TCall::TShape::csNothing:
        break;
    }
    lua_call(L, arguments, 1);
    // Only a real string counts as a result: a returned number is ignored, though Lua could
    // convert it.
    if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        call->Returned.assign(text, length);
        call->HasReturned = true;
    }
    return 0;
}

// Returns an empty string on success, or the first error, after which no further file is run.
std::string TScriptRuntime::Run(const std::vector<TScriptFile>& files)
{
    if (!L_)
        return "not enough memory to start the scripts";
    std::string error;
    TLoadFrame frame{nullptr};
    // Opening the libraries allocates and so can raise, which is why it goes through Protected
    // too. The lambda captures nothing, so it converts to a plain C function.
    auto openLibraries = [](lua_State* L) -> int {
        OpenSandbox(L);
        OpenVornTable(L);
        return 0;
    };
    if (!Protected(openLibraries, nullptr, error))
        return error;
    for (const TScriptFile& file : files) {
        frame.File = &file;
        if (!Protected(&TScriptRuntime::LoadTrampoline, &frame, error))
            return error;
    }
    // Compiled once all files have added their patterns, so that the first line received does not
    // pay for it.
    lines_.Compile();
    prompts_.Compile();
    aliases_.Compile();
    return {};
}

void TScriptRuntime::Attach(TScriptHost& host)
{
    host_ = &host;
    // Set before the replay: while still loading, ToHost would put a report made during the loop
    // back into pending_ and not before the player.
    phase_ = TPhase::phServing;
    std::vector<THostCall> pending;
    pending.swap(pending_);
    for (const THostCall& call : pending) {
        // Each call is guarded by itself, so one the host refuses does not hold back those after
        // it.
        const bool made = HostCall([&] {
            if (call.What == THostCall::TWhat::hcSend)
                SendNow(call.Text);  // through the guard, as any rule's
            else
                MakeCall(host, call);
        });
        // The load that asked has ended: nobody but the player is left to tell.
        if (!made)
            Tell("the scripts' loading could not be completed: " + error_);
    }
}

void TScriptRuntime::Tell(const std::string& message)
{
    // HostCall overwrites error_ when the report itself fails; the caller may still need the
    // reason it had.
    const std::string kept = error_;
    HostCall([&] { ToHost({THostCall::TWhat::hcReport, message, {}, {}}); });
    error_ = kept;
}

// Loading comes first because there may be no host yet. Exceptions from the host pass through
// here, so callers wrap this in HostCall.
void TScriptRuntime::ToHost(THostCall call)
{
    if (phase_ == TPhase::phLoading)
        pending_.push_back(std::move(call));
    else if (effects_)
        effects_->push_back(std::move(call));
    else
        MakeCall(*host_, call);
}

// Triggers, highlights, gags and silences share lines_, so one match over a line finds them all.
// Timers have no pattern; callers must rule them out first.
TPatternSet& TScriptRuntime::SetOf(TRuleKind kind)
{
    switch (kind) {
    case TRuleKind::rkAlias: return aliases_;
    case TRuleKind::rkPrompt: return prompts_;
    default: return lines_;
    }
}

// Returns the new rule's id, or -1 with the reason in error_.
int TScriptRuntime::AddRule(TRule rule, const char* pattern, std::size_t length)
{
    // Removed rules count towards the limit until Sweep erases them.
    if (rules_.size() >= MaxRules) {
        error_ = "more than " + std::to_string(MaxRules) + " rules";
        return -1;
    }
    try {
        const int id = nextId_;
        const TRuleKind kind = rule.Kind();
        if (kind != TRuleKind::rkTimer) {
            const std::string text(pattern, length);
            std::string refused;
            TPatternRef shared = SetOf(kind).Add(id, text, refused);
            if (!shared) {
                error_ = "pattern \"" + text + "\" refused: " + refused;
                return -1;
            }
            rule.Pattern.emplace(std::move(shared));
        }
        // Reached only once the pattern is accepted, so a refused one uses up no id. Ids are not
        // reused, so an old id held by a walk cannot come to mean another rule.
        ++nextId_;
        if (kind == TRuleKind::rkTimer)
            timers_.insert(id);
        rules_.emplace(id, std::move(rule));
        return id;
    } catch (const std::exception& e) {
        error_ = e.what();
        return -1;
    }
}

// Moves the deadline on by the time since `started`, so that this time is not charged to the
// running call: with 30 ms spent, a deadline at 100 ms becomes 130 ms.
void TScriptRuntime::GiveBack(TScriptClock::time_point started)
{
    deadline_ += TScriptClock::now() - started;
}

// Stops the rule from matching and lets go of its function at once, but leaves the erasing to
// Sweep.
void TScriptRuntime::RemoveRule(int id)
{
    auto found = rules_.find(id);
    if (found == rules_.end())
        return;
    TRule& rule = found->second;
    if (rule.Kind() != TRuleKind::rkTimer)
        SetOf(rule.Kind()).Remove(id);
    if (int* function = rule.Function()) {
        // A function that removes its own rule keeps running, as it is still on the Lua stack. The
        // slot becomes LUA_NOREF, which luaL_unref ignores, so a second release does nothing.
        luaL_unref(L_, LUA_REGISTRYINDEX, *function);
        *function = LUA_NOREF;
    }
    // Kept, marked, while a walk over the rules may still hold its id.
    rule.Status = TRuleStatus::rsRemoved;
    // Sweep only asks whether this is zero, so removing the same rule twice before a sweep does no
    // harm.
    ++removed_;
}

// The group need not have any rules yet: its state is kept by name and applies to rules that join
// it later.
void TScriptRuntime::Enable(const std::string& group, bool on)
{
    groups_[group] = on;
}

// Changes the status only if it is `from` now, so a rule that has failed or been removed meanwhile
// is not brought back by a caller expecting another status.
void TScriptRuntime::Turn(int id, TRuleStatus from, TRuleStatus to)
{
    const auto found = rules_.find(id);
    if (found != rules_.end() && found->second.Status == from)
        found->second.Status = to;
}

bool TScriptRuntime::RuleEnabled(int id) const
{
    const auto found = rules_.find(id);
    return found != rules_.end() && IsActive(found->second);
}

bool TScriptRuntime::IsActive(const TRule& rule) const
{
    if (rule.Status != TRuleStatus::rsOn)
        return false;
    if (rule.Group.empty())
        return true;
    const auto found = groups_.find(rule.Group);
    // A group that was never switched is on.
    return found == groups_.end() || found->second;
}

void TScriptRuntime::Fail(int id, const std::string& error)
{
    auto found = rules_.find(id);
    if (found == rules_.end())
        return;
    TRule& rule = found->second;
    // Keeps the report to one for each failure: a rule already marked as failed is not told again.
    // While loading, the rule is marked without a report.
    const bool first = rule.Status != TRuleStatus::rsFailed;
    rule.Status = TRuleStatus::rsFailed;
    if (first && phase_ == TPhase::phServing)
        Tell(error + " (the " + KindName(rule.Kind()) + " of " + rule.Origin + " is off until the scripts are reloaded)");
}

void TScriptRuntime::RunRule(int id, TCall& call)
{
    std::string error;
    if (!Protected(&TScriptRuntime::CallTrampoline, &call, error))
        Fail(id, error);
}

void TScriptRuntime::AppendLines(std::vector<std::string>& out, std::string_view text)
{
    // Several commands, one a line; a CR before the line break is the line end's.
    std::size_t start = 0;
    // "n\r\ne" gives "n" and "e". Empty lines are kept: "" gives one empty command, and "n\n"
    // gives "n" and an empty one.
    for (;;) {
        const std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.emplace_back(line);
        if (end == std::string_view::npos)
            return;
        start = end + 1;
    }
}

namespace {

// An alias's text with $1 ... $9 put in; $0 is the whole match.
std::string Substituted(const std::string& replacement, const std::vector<std::string_view>& groups)
{
    std::string out;
    for (std::size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        // Only one digit is read, so $10 is group 1 followed by a 0. A $ before anything else
        // stays as it is, and text put in is not searched for $ again.
        if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
            const auto index = static_cast<std::size_t>(replacement[i + 1] - '0');
            // A number beyond the pattern's groups is replaced by nothing.
            if (index < groups.size())
                out.append(groups[index]);
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// The commands to send for `command`: what the first active alias that matches makes of it, or the
// command itself when none does. `depth` counts the vorn.expand calls it is nested in.
std::vector<std::string> TScriptRuntime::Aliased(const std::string& command, int depth)
{
    std::vector<std::string> out;
    if (paused_) {
        out.push_back(command);
        return out;
    }
    bool aliased = false;
    ForEachMatched(aliases_, command, [&](int id, TRule& rule) {
        TCall call;
        if (!rule.Pattern->Find(command, 0, call.Groups))
            return true;
        aliased = true;
        const TAliasRule& alias = std::get<TAliasRule>(rule.Payload);
        if (alias.Function == LUA_NOREF) {
            AppendLines(out, Substituted(alias.Replacement, call.Groups));
            return false;
        }
        call.Shape = TCall::TShape::csCaptures;
        call.Function = alias.Function;
        // An alias function can reach this code again through vorn.expand, so the outer alias's
        // target and depth are saved and put back afterwards.
        std::vector<std::string>* const outerOut = aliasOut_;
        const int outerDepth = expandDepth_;
        // While the function runs, Send adds to `out` and not to the host, so its sends come
        // before the text it returns.
        aliasOut_ = &out;
        expandDepth_ = depth;
        std::string error;
        const bool ran = Protected(&TScriptRuntime::CallTrampoline, &call, error);
        aliasOut_ = outerOut;
        expandDepth_ = outerDepth;
        if (!ran) {
            Fail(id, error);
            out.clear();  // a failed alias sends nothing half-made
        } else if (call.HasReturned) {
            AppendLines(out, call.Returned);
        }
        return false;
    });
    // Asks whether an alias matched, not whether `out` is empty: an alias that sends nothing
    // swallows the command.
    if (!aliased)
        out.push_back(command);
    return out;
}

std::vector<std::string> TScriptRuntime::Command(const std::string& typed)
{
    std::vector<std::string> out = Aliased(typed, 0);
    // Swept here and not in Aliased, which vorn.expand can enter while an outer walk still holds
    // references to rules.
    Sweep();
    return out;
}

bool TScriptRuntime::Expand(const char* command, std::size_t length)
{
    // A typed command's alias runs at depth 0 and each nested expand adds one, so a function
    // running at depth 10 may expand no further. This ends an alias that expands to itself.
    if (expandDepth_ >= MaxExpandDepth) {
        error_ = "vorn.expand: aliases nested deeper than " + std::to_string(MaxExpandDepth);
        return false;
    }
    const std::string text(command, length);
    const int outerDepth = expandDepth_;
    std::vector<std::string> expanded = Aliased(text, expandDepth_ + 1);
    expandDepth_ = outerDepth;
    // Goes out through Send, so inside an alias the results join that alias's own commands, in
    // order.
    for (std::string& one : expanded)
        Send(one.data(), one.size());
    return true;
}

// Turns an exception into false with the reason in error_, so that it does not unwind through
// Lua's own frames between the script and the client.
template <typename F>
bool TScriptRuntime::HostCall(F call)
{
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        error_ = e.what();
    } catch (...) {
        error_ = "the client failed to take the call";
    }
    return false;
}

bool TScriptRuntime::Send(const char* command, std::size_t length)
{
    return HostCall([&] {
        std::vector<std::string> lines;
        AppendLines(lines, std::string_view(command, length));
        for (std::string& line : lines) {
            // An alias's target is asked first, so its commands go back to whoever is aliasing
            // even while loading. Unlike echoes, sends from a line's rules are not gathered in
            // effects_.
            if (aliasOut_)
                aliasOut_->push_back(std::move(line));
            else if (phase_ == TPhase::phLoading)
                pending_.push_back({THostCall::TWhat::hcSend, std::move(line), {}, {}});
            else
                SendNow(line);
        }
    });
}

// The guard against a loop through the server: a trigger that sends, whose
// reply fires it again. Past the limit every rule pauses until a reload.
void TScriptRuntime::SendNow(const std::string& command)
{
    if (paused_)
        return;
    const TScriptClock::time_point now = Now();
    // Leaves only the sends of the last second. With a limit of 20, the 21st command inside one
    // second is not sent and pauses the rules.
    while (!sends_.empty() && now - sends_.front() >= std::chrono::seconds(1))
        sends_.pop_front();
    if (static_cast<int>(sends_.size()) >= limits_.SendsPerSecond) {
        paused_ = true;
        Tell("Scripts paused: their rules sent more than " + std::to_string(limits_.SendsPerSecond) +
             " commands within one second. Reload the scripts to turn them back on.");
        return;
    }
    // Noted before the host is called, so a send that throws counts towards the limit too.
    sends_.push_back(now);
    host_->Send(command);
}

bool TScriptRuntime::Echo(const char* text, std::size_t length)
{
    return HostCall([&] { ToHost({THostCall::TWhat::hcEcho, std::string(text, length), {}, {}}); });
}

bool TScriptRuntime::Speak(const char* text, std::size_t length, TSpeech urgency)
{
    return HostCall([&] { ToHost({THostCall::TWhat::hcSpeak, std::string(text, length), urgency, {}}); });
}

bool TScriptRuntime::Capture(const std::string& buffer, const char* line, std::size_t length)
{
    return HostCall([&] { ToHost({THostCall::TWhat::hcCapture, std::string(line, length), {}, buffer}); });
}

// Fills found_ with an offset and a length for each group and returns how many there are; 0 means
// no match, -1 an error in error_.
int TScriptRuntime::Find(const char* text, std::size_t textLength, const char* pattern, std::size_t patternLength)
{
    try {
        found_.clear();
        RE2 regex(re2::StringPiece(pattern, patternLength), TPatternSet::Options());
        if (!regex.ok()) {
            error_ = "vorn.match: pattern refused: " + regex.error();
            return -1;
        }
        const int groups = regex.NumberOfCapturingGroups();
        std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(groups) + 1);
        if (!regex.Match(re2::StringPiece(text, textLength), 0, textLength, RE2::UNANCHORED, pieces.data(),
                         groups + 1))
            return 0;
        // A pattern without groups gives the whole match as its one result. On "hp 42", both "\d+"
        // and "hp (\d+)" give offset 3 and length 2.
        for (int i = groups == 0 ? 0 : 1; i <= groups; ++i) {
            const re2::StringPiece& piece = pieces[static_cast<std::size_t>(i)];
            // A group that took no part in the match has a null pointer, from which no offset can
            // be worked out; it is given as 0 and 0.
            found_.emplace_back(piece.data() ? static_cast<std::size_t>(piece.data() - text) : 0, piece.size());
        }
        return static_cast<int>(found_.size());
    } catch (const std::exception& e) {
        error_ = e.what();
        return -1;
    }
}

namespace {

// Points `slot` at a line's or prompt's effects while its rules run.
struct TCollecting {
    TCollecting(std::vector<THostCall>*& slot, std::vector<THostCall>& effects) : Slot(slot) { Slot = &effects; }
    // Clears the slot on every way out, exceptions included, so that effects_ does not go on
    // pointing at a vector that is gone.
    ~TCollecting() { Slot = nullptr; }
    TCollecting(const TCollecting&) = delete;
    TCollecting& operator=(const TCollecting&) = delete;
    std::vector<THostCall>*& Slot;
};

}  // namespace

TLineOutcome TScriptRuntime::Line(std::string_view shown)
{
    TLineOutcome outcome;
    if (paused_)
        return outcome;
    // Most lines match no rule: they cost the match alone.
    lines_.Match(shown, hits_);
    // Rules can have been removed since the last sweep, so this short way out sweeps too.
    if (hits_.empty()) {
        Sweep();
        return outcome;
    }
    const TCollecting collecting(effects_, outcome.Effects);
    TLineVerdict& verdict = outcome.Verdict;
    ForEachHit([&](int id, TRule& rule) {
        switch (rule.Kind()) {
        case TRuleKind::rkGag:
            verdict.Fate = TLineFate::lfGagged;
            break;
        case TRuleKind::rkSilence:
            // A gag outranks a silence whichever rule comes first.
            if (verdict.Fate != TLineFate::lfGagged)
                verdict.Fate = TLineFate::lfSilenced;
            break;
        case TRuleKind::rkHighlight: {
            const THighlightRule& highlight = std::get<THighlightRule>(rule.Payload);
            std::vector<std::string_view> groups;
            std::size_t from = 0;
            // The end of the text is a valid start, since a pattern such as "$" matches there with
            // nothing.
            while (from <= shown.size() && rule.Pattern->Find(shown, from, groups)) {
                const auto start = static_cast<std::size_t>(groups[0].data() - shown.data());
                if (!groups[0].empty())
                    verdict.Highlights.push_back({start, groups[0].size(), highlight.Color, highlight.Style});
                // A match of 3 bytes at 5 goes on from 8. An empty one at 5 goes on from 6;
                // without that step the loop would find it for ever.
                from = start + std::max<std::size_t>(groups[0].size(), 1);
                // Step over a whole UTF-8 character after an empty match.
                while (groups[0].empty() && from < shown.size() &&
                       (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80)
                    ++from;
            }
            break;
        }
        case TRuleKind::rkTrigger: {
            const TTriggerRule& trigger = std::get<TTriggerRule>(rule.Payload);
            // The copy into the buffer comes first, and if it fails the function is not run. Fail
            // gets a copy of error_, which reporting may overwrite.
            if (!trigger.Capture.empty() && !Capture(trigger.Capture, shown.data(), shown.size()))
                Fail(id, std::string(error_));
            else if (trigger.Function != LUA_NOREF)
                RunTrigger(id, rule, trigger.Function, shown, verdict);
            break;
        }
        default:
            break;
        }
        // Ends the walk as soon as a rule's send has tripped the guard.
        return !paused_;
    });
    Sweep();
    if (paused_ || verdict.Fate == TLineFate::lfGagged)
        verdict.Highlights.clear();
    // The line during which the rules were paused is shown plain, even if a rule had gagged it.
    // Its effects are kept, the report of the pause among them.
    if (paused_)
        verdict.Fate = TLineFate::lfShown;
    return outcome;
}

std::vector<THostCall> TScriptRuntime::Prompt(std::string_view shown)
{
    std::vector<THostCall> effects;
    if (paused_)
        return effects;
    const TCollecting collecting(effects_, effects);
    ForEachMatched(prompts_, shown, [&](int id, TRule& rule) {
        RunWithCaptures(id, rule, std::get<TPromptRule>(rule.Payload).Function, shown);
        return !paused_;
    });
    Sweep();
    return effects;
}

// One limit shared by the three sets: with 500 ms, if the first takes 300 the next has 200 left.
// Once the time is used up, the wait is 0 and a set only answers whether it is ready.
bool TScriptRuntime::WaitForPatterns(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (TPatternSet* set : {&lines_, &prompts_, &aliases_}) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (!set->WaitForDatabase(std::max(left, std::chrono::milliseconds(0))))
            return false;
    }
    return true;
}

template <typename F>
void TScriptRuntime::ForEachMatched(TPatternSet& set, std::string_view text, F each)
{
    set.Match(text, hits_);
    ForEachHit(each);
}

// Calls `each` for every hit whose rule is still active, until it returns false. The references it
// passes stay good because rules are erased only in Sweep, which must not run during a walk.
template <typename F>
void TScriptRuntime::ForEachHit(F each)
{
    const std::vector<int> hits = hits_;  // a rule may match another text meanwhile
    for (int id : hits) {
        // Looked up again: an earlier rule may have removed or turned it off.
        auto found = rules_.find(id);
        if (found == rules_.end() || !IsActive(found->second))
            continue;
        // Every rule the walk reaches fires (of the aliases, only the first).
        ++found->second.Handle->Fired;
        if (!each(id, found->second))
            return;
    }
}

// Sets triggerLine_ for the length of one trigger's function, so that vorn.gag_line is refused at
// other times.
void TScriptRuntime::RunTrigger(int id, TRule& rule, int function, std::string_view line, TLineVerdict& verdict)
{
    struct TOnlyWhileRunning {
        TLineVerdict*& Line;
        ~TOnlyWhileRunning() { Line = nullptr; }
    } running{triggerLine_};
    triggerLine_ = &verdict;
    RunWithCaptures(id, rule, function, line);
}

bool TScriptRuntime::GagLine()
{
    if (!triggerLine_) {
        error_ = "vorn.gag_line: only a trigger's function may gag its line";
        return false;
    }
    // Written straight into the line's verdict, so the gag stands even if the function fails
    // afterwards.
    triggerLine_->Fate = TLineFate::lfGagged;
    return true;
}

void TScriptRuntime::RunWithCaptures(int id, TRule& rule, int function, std::string_view text)
{
    TCall call;
    // The set only says that the pattern occurs; the rule's own RE2 is run again to find where,
    // and what its groups hold.
    if (!rule.Pattern->Find(text, 0, call.Groups))
        return;
    call.Shape = TCall::TShape::csLineAndCaptures;
    call.Function = function;
    call.Line = text;
    call.Names = &rule.Pattern->Names();
    RunRule(id, call);
}

std::optional<TScriptClock::time_point> TScriptRuntime::NextTimer() const
{
    std::optional<TScriptClock::time_point> next;
    if (paused_)
        return next;
    for (int id : timers_) {
        // timers_ and rules_ must hold the same timers, or at() throws. Removed ones stay in both
        // until Sweep, and IsActive skips them.
        const TRule& rule = rules_.at(id);
        const TScriptClock::time_point due = std::get<TTimerRule>(rule.Payload).Due;
        if (IsActive(rule) && (!next || due < *next))
            next = due;
    }
    return next;
}

void TScriptRuntime::RunTimers(TScriptClock::time_point now)
{
    // Due timers in the order they fall due; one run each per call, so a
    // timer that fell behind does not fire in a burst.
    std::vector<std::pair<TScriptClock::time_point, int>> due;
    for (int id : timers_) {
        const TRule& rule = rules_.at(id);
        const TScriptClock::time_point when = std::get<TTimerRule>(rule.Payload).Due;
        if (IsActive(rule) && when <= now)
            due.emplace_back(when, id);
    }
    // Timers due at the same moment run in the order of their ids.
    std::sort(due.begin(), due.end());
    for (const auto& [when, id] : due) {
        if (paused_)
            return;
        // Looked up again because a timer run earlier in this loop may have removed or disabled
        // this one.
        auto found = rules_.find(id);
        if (found == rules_.end() || !IsActive(found->second))
            continue;
        TRule& rule = found->second;
        TTimerRule& timer = std::get<TTimerRule>(rule.Payload);
        const int function = timer.Function;
        // A zero period means the timer runs once. Others get their next time before the function
        // runs: with a period of 10 s and due at 100, a call at 105 sets 110; at 125, 110 has
        // passed too, so it becomes 135.
        const bool once = timer.Period == TScriptClock::duration::zero();
        if (once) {
            rule.Status = TRuleStatus::rsRemoved;
            ++removed_;
        }
        else if ((timer.Due += timer.Period) <= now)
            timer.Due = now + timer.Period;
        TCall call;
        call.Shape = TCall::TShape::csNothing;
        call.Function = function;
        ++rule.Handle->Fired;
        RunRule(id, call);
        found = rules_.find(id);
        if (once && found != rules_.end()) {
            int& kept = std::get<TTimerRule>(found->second.Payload).Function;
            // They differ when the function removed its own rule, as RemoveRule has then released
            // the reference. Releasing it twice could free a slot Lua has since given to something
            // else.
            if (kept == function) {
                luaL_unref(L_, LUA_REGISTRYINDEX, function);
                kept = LUA_NOREF;
            }
        }
    }
    Sweep();
}

// Erases the rules marked as removed. Run at the end of the outer calls, when no walk holds a rule
// any more.
void TScriptRuntime::Sweep()
{
    if (removed_ == 0)
        return;
    removed_ = 0;
    for (auto it = rules_.begin(); it != rules_.end();) {
        if (it->second.Status == TRuleStatus::rsRemoved) {
            // Its handle, if the script still holds it, keeps the count.
            luaL_unref(L_, LUA_REGISTRYINDEX, it->second.HandleReference);
            // Taken out of timers_ along with rules_, since NextTimer and RunTimers look up each
            // id there without checking.
            timers_.erase(it->first);
            it = rules_.erase(it);
        }
        else
            ++it;
    }
}
