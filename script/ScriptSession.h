#pragma once

#include "decode/LineVerdict.h"
#include "script/PatternBuild.h"
#include "script/ScriptHost.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The scripting of one session: the player's Lua rules (aliases, triggers,
// prompts, highlights, gags, timers) run in one Lua 5.4 state, sandboxed,
// with every pattern matched in time linear in the line (an RE2::Set pass,
// or a Hyperscan database once one is built; see script/PatternSet.h).
// No Qt. The owner calls in from one thread (the window's, vorn-pipe's loop)
// and the host's calls come back on it; the only other thread is the one
// that builds a pattern database, which shares nothing with the rules but
// its result.
//
// Text handed in is what the player sees: UTF-8, escape sequences taken out,
// one line without its line end. Server text is data: it is matched, and
// handed to scripts as strings, never compiled or run.

using TScriptClock = std::chrono::steady_clock;

// A script's text and the name its errors carry ("init.lua",
// "telnet-example.org-4000.lua").
struct TScriptFile {
    std::string Name;
    std::string Text;
};

// The bounds that keep a script from freezing or flooding the client.
struct TScriptLimits {
    // Wall-clock time of one call into Lua (a load, an alias, a trigger, a
    // timer). Past it the call is stopped; pcall cannot catch the stop. A
    // call that got less than half of it on the processor (a loaded
    // machine) is stopped at ten times it at the latest.
    std::chrono::milliseconds CallTime{100};
    // Bytes the Lua state may hold; an allocation past it fails.
    std::size_t Memory = std::size_t{64} << 20;
    // Sends from rules (not the player's commands) allowed within one second;
    // one more pauses every rule until the next Load.
    int SendsPerSecond = 100;
    // The one folder io reaches: io.open takes a path relative to it and
    // nothing outside it (made, 0700, at the first open). Empty: io opens
    // nothing.
    std::string FilesFolder;
    // The clock of timers and of the send guard (tests pass their own).
    std::function<TScriptClock::time_point()> Now = [] { return TScriptClock::now(); };
    // How the patterns get their faster matcher once loaded.
    TPatternBuild PatternBuild = TPatternBuild::pbBackground;
};

// A line's verdict, and what else its rules made (client lines, errors
// told, speech, captures: never sends, which go out at once), in the order
// made.
struct TLineOutcome {
    TLineVerdict Verdict;
    std::vector<THostCall> Effects;
};

// Where the session's rules stand.
enum class TScriptState : std::uint8_t {
    ssEmpty,    // nothing loaded: nothing is matched, added or sent
    ssRunning,  // rules in force
    ssPaused,   // the send guard paused every rule; the next Load brings them back
};

// A new version of the scripts, compiled and run but not yet in force. Made
// by Prepare on any thread (it touches no session and calls no host), put in
// force by Adopt on the owner's thread.
class TScriptRuntime;

// What Prepare made: the new version, or why it did not load.
struct TPreparation {
    std::shared_ptr<TScriptRuntime> Scripts;  // none when Error is set
    std::string Error;                          // "file:line: message"
};

class TScriptSession {
public:
    TScriptSession(TScriptHost& host, TScriptLimits limits = {});
    ~TScriptSession();

    TScriptSession(const TScriptSession&) = delete;
    TScriptSession& operator=(const TScriptSession&) = delete;

    // Runs the files in order (init.lua, then the server's) in a fresh Lua
    // state and compiles their patterns. Thread-free: call it off the owner's
    // thread to keep a large script's compile from holding the window. What
    // the files do at load time that reaches the host (vorn.echo, vorn.send,
    // vorn.speak) waits in the result until Adopt.
    static TPreparation Prepare(const std::vector<TScriptFile>& files, const TScriptLimits& limits);

    // Puts a prepared version in force: on success the old rules, timers and
    // pause go, and the load's waiting host calls are made; on failure the
    // rules in force stay. Returns the error ("file:line: message"), empty on
    // success. Does not call Report: the caller shows the error.
    std::string Adopt(TPreparation prepared);

    // Prepare and Adopt in one, on the calling thread. Loading the same files
    // again is "Reload scripts": rules turned off by an error and a pause by
    // the send guard come back.
    std::string Load(const std::vector<TScriptFile>& files);

    // Drops every rule and the Lua state (Disconnect).
    void Unload();

    TScriptState State() const;

    // The player's command from the command box (never a line typed while
    // the box hides it, never keys typed in the pane), through the aliases.
    // The first alias that matches, in the order defined, replaces it; its
    // result is the commands to send, in order, each through the one send
    // path. No alias matching, no scripts, or rules paused: { typed }.
    std::vector<std::string> Command(const std::string& typed);

    // A received line as shown. Triggers run (in the order defined); gags
    // and highlights decide the verdict. A gag wins over a highlight. What
    // the rules make for the host besides sends comes back with it.
    TLineOutcome Line(std::string_view shown);

    // A prompt: the text before IAC GA or IAC EOR, or the last line of a chunk
    // without a line end. Prompt rules run; nothing is hidden or coloured.
    // Text longer than MaxPromptLength is no prompt and is ignored: a line a
    // server dribbles out a byte per read would otherwise be matched whole
    // again at every read. Returns what the rules made besides sends.
    static constexpr std::size_t MaxPromptLength = 4096;
    std::vector<THostCall> Prompt(std::string_view shown);

    // Makes a line's or a prompt's calls on the host, in order, for an owner
    // with nowhere else to put them (vorn-pipe, tests); one that throws is
    // dropped, as a report that fails is.
    void HandOn(const std::vector<THostCall>& effects);

    // Waits up to limit for the rules in force to be matched at full speed
    // (their faster matcher built, see TPatternBuild); true when it is, or
    // when there is nothing to wait for.
    bool WaitForPatterns(std::chrono::milliseconds limit);

    // When the next timer is due; none without timers (or while paused).
    std::optional<TScriptClock::time_point> NextTimer() const;
    // Runs every timer due at `now`, in the order they fall due.
    void RunTimers(TScriptClock::time_point now);

private:
    class TImpl;
    std::unique_ptr<TImpl> impl_;
};
