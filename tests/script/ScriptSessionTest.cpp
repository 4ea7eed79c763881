/*
 * Feeds Lua text to a session and checks what its calls return and what the host was told. Command
 * returns the commands to send; Line and Prompt return effects, which LineThrough and
 * PromptThrough hand on to the host, while a send made during a line goes to the host at once.
 * Timers follow the fixture's now, which moves only when a test changes it, and they run only when
 * RunTimers is called; the limit on endless loops works while now stands still. A successful load
 * replaces the rules and ends a pause, so several tests reload one session case by case.
 */
#include "tests/script/RecordingHost.h"

#include <stdexcept>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

TEST_F(ScriptFixture, WithoutScriptsNothingIsMatchedAddedOrSent)
{
    EXPECT_EQ(session.State(), TScriptState::ssEmpty);
    // A command that no alias matches comes back as typed, so the owner can send whatever Command
    // returns whether or not scripts are loaded.
    EXPECT_EQ(session.Command("north"), Strings{"north"});
    const TLineVerdict verdict = LineThrough(session, "You are hungry.");
    EXPECT_EQ(verdict.Fate, TLineFate::lfShown);
    EXPECT_TRUE(verdict.Highlights.empty());
    EXPECT_FALSE(session.NextTimer());
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(ScriptFixture, AliasesReplaceTheFirstMatchingCommand)
{
    // In a text alias $1 to $9 stand for captures, and a newline, with or without a carriage
    // return, separates commands. A function gets the captures as arguments; what it sends comes
    // before the text it returns.
    Load(R"lua(
        vorn.alias("^k (\\w+)$", "kill $1")
        vorn.alias("^k (\\w+)$", "never: the first alias wins")
        vorn.alias("^go (\\w+) (\\w+)$", "open $2\n$1\r\nclose $2 $9")
        vorn.alias("^loot$", function() vorn.send("get all corpse") return "sac corpse\nsmile" end)
        vorn.alias("^tell (\\w+) (.*)$", function(who, text) return "tell " .. who .. " <" .. text .. ">" end)
        vorn.alias("^quiet$", function() end)
    )lua");
    // "go north door" has two captures, so $9 becomes nothing and leaves "close door " with its
    // space. The $1 typed in the tell row stays as it is, since text returned by a function is not
    // a template. The quiet row gives no command at all, while an empty line gives one empty
    // command.
    const struct {
        std::string typed;
        Strings sent;
    } cases[] = {
        {"k orc", {"kill orc"}},
        {"k orc now", {"k orc now"}},  // anchored: not an alias
        {"go north door", {"open door", "north", "close door "}},
        {"loot", {"get all corpse", "sac corpse", "smile"}},
        {"tell bob hi $1 there", {"tell bob <hi $1 there>"}},
        {"quiet", {}},
        {"", {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(session.Command(c.typed), c.sent) << c.typed;
    EXPECT_TRUE(host.sent.empty()) << "the player's command comes back, it is not sent by the host";
}

TEST_F(ScriptFixture, ExpandGoesThroughAliasesAtMostTenDeep)
{
    // The alias for n calls itself with the next number, n0 to n1 to n2 and so on, so only the
    // depth limit can end it.
    Load(R"lua(
        vorn.alias("^a$", function() vorn.expand("b") end)
        vorn.alias("^b$", "bow\nwave")
        vorn.alias("^n(\\d+)$", function(n) vorn.expand("n" .. (tonumber(n) + 1)) end)
        vorn.alias("^raw$", function() vorn.send("a") end)
    )lua");
    EXPECT_EQ(session.Command("a"), (Strings{"bow", "wave"}));
    EXPECT_EQ(session.Command("raw"), Strings{"a"}) << "vorn.send is never aliased again";
    EXPECT_EQ(session.Command("n0"), Strings{}) << "an endless expansion is an error, not a loop";
    // The error passes out through every nested expansion but is told a single time.
    ASSERT_EQ(host.reported.size(), 1u);
    EXPECT_NE(host.reported[0].find("deeper than 10"), std::string::npos) << host.reported[0];
    EXPECT_NE(host.reported[0].find("init.lua:4"), std::string::npos) << host.reported[0];
}

TEST_F(ScriptFixture, TriggersRunInDefinitionOrderWithCapturesAsStrings)
{
    // Unlike aliases, triggers do not stop at the first match: the first three here all run on the
    // same line. A named group is read from c by its name, a plain one by its number.
    Load(R"lua(
        vorn.trigger("^(\\w+) tells you '(.*)'$", function(line, c) vorn.send("first " .. c[1] .. "|" .. c[2]) end)
        vorn.trigger("tells you", function(line) vorn.send("second " .. #line) end)
        vorn.trigger("^(?P<who>\\w+) tells", function(line, c) vorn.send("named " .. c.who) end)
        vorn.trigger("^You are (hungry|thirsty)\\.$", function(_, c) vorn.send(c[1] == "hungry" and "eat" or "drink") end)
    )lua");
    LineThrough(session, "Bob tells you 'os.exit() ]]..error(1)..[['");
    LineThrough(session, "You are thirsty.");
    LineThrough(session, "Someone says: You are hungry.");
    // The 42 is the line's length in bytes: 15 up to and with the opening quote, 26 of quoted
    // text, 1 for the closing quote. The third line adds nothing, because "You are" is anchored to
    // the start.
    EXPECT_EQ(host.sent, (Strings{"first Bob|os.exit() ]]..error(1)..[[", "second 42", "named Bob", "drink"}));
    EXPECT_TRUE(host.reported.empty());
}

TEST_F(ScriptFixture, PromptsRunPromptRulesOnly)
{
    // The trigger on "hp" would match each prompt below, so a "trigger" among the sends would show
    // that prompts reach trigger rules.
    Load(R"lua(
        vorn.prompt("^<(\\d+)hp>", function(line, c) if tonumber(c[1]) < 50 then vorn.send("flee") end end)
        vorn.trigger("hp", function() vorn.send("trigger") end)
    )lua");
    PromptThrough(session, "<20hp> ");
    PromptThrough(session, "<90hp> ");
    // With 10 hp this would send a second "flee", but the text is 7 characters over the longest
    // prompt that is matched, so no rule sees it.
    PromptThrough(session, "<10hp> " + std::string(TScriptSession::MaxPromptLength, ' '));
    EXPECT_EQ(host.sent, Strings{"flee"});
}

TEST_F(ScriptFixture, HighlightsGiveByteSpansAndAGagWins)
{
    Load(R"lua(
        vorn.highlight("orc", "red")
        vorn.highlight("é+", "#10a0FF", "bold+underline")
        vorn.highlight("spam", "green")
        vorn.gag("^spam")
    )lua");
    TLineVerdict verdict = LineThrough(session, "an orc, orc and éé");
    ASSERT_EQ(verdict.Highlights.size(), 3u);
    EXPECT_EQ(verdict.Fate, TLineFate::lfShown);
    // Positions count bytes from 0. In "an orc, orc and éé" the words start at 3 and 8, and the
    // first é at 16; each é takes two bytes, so the last span is 4 long.
    EXPECT_EQ(verdict.Highlights[0].Start, 3u);
    EXPECT_EQ(verdict.Highlights[1].Start, 8u);
    EXPECT_EQ(verdict.Highlights[0].Length, 3u);
    EXPECT_EQ(verdict.Highlights[0].Color, clRed);
    // An empty Style says that the rule named none, which differs from a rule that gives a style.
    EXPECT_FALSE(verdict.Highlights[0].Style);
    EXPECT_EQ(verdict.Highlights[2].Start, 16u);
    EXPECT_EQ(verdict.Highlights[2].Length, 4u) << "whole UTF-8 characters";
    EXPECT_EQ(verdict.Highlights[2].Color, (TColor{0x10, 0xa0, 0xff}));
    EXPECT_EQ(verdict.Highlights[2].Style, std::optional<TFontStyles>(fsBold | fsUnderline));

    verdict = LineThrough(session, "spam spam spam");
    EXPECT_EQ(verdict.Fate, TLineFate::lfGagged);
    // The highlight rule would find three spans in this line; a gagged line gives back none of
    // them.
    EXPECT_TRUE(verdict.Highlights.empty());
    // The gag is anchored to the start of the line, so here only the highlight applies.
    EXPECT_EQ(LineThrough(session, "no spam here").Highlights.size(), 1u);
}

TEST_F(ScriptFixture, BadColoursStylesAndPatternsAreRefusedAtLoadWithTheirLine)
{
    const struct {
        const char* script;
        const char* says;
    } cases[] = {
        {"vorn.trigger('(a)\\\\1', print)", "backreferences"},
        {"vorn.gag('(unclosed')", "missing )"},
        {"\n\nvorn.highlight('x', 'chartreuse-ish')", "init.lua:3:"},
        {"vorn.highlight('x', '#12345g')", "#rrggbb"},
        {"vorn.highlight('x', 'red', 'blinking')", "style"},
        {"vorn.timer(-1, print)", "seconds"},
        {"vorn.trigger('x', 'not a function')", "function expected"},
        {"vorn.trigger('x', nil)", "function expected"},  // nil only when the trigger captures
        {"vorn.trigger('x', nil, {capture = 5})", "must be a string"},
        {"vorn.silence('x', {group = {}})", "must be a string"},
        {"vorn.capture('', 'line')", "buffer name"},
    };
    for (const auto& c : cases) {
        // LoadError hands back the error text where Load would fail the test.
        const std::string error = LoadError(c.script);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.script << " -> " << error;
    }
}

TEST_F(ScriptFixture, AFailedLoadKeepsTheRulesInForce)
{
    Load("vorn.alias('^x$', 'old')");
    const std::string error = session.Load({{"init.lua", "vorn.alias('^x$', 'new')"},
                                            {"telnet-example.org-4000.lua", "\nvorn.gag('a)')"}});
    EXPECT_NE(error.find("telnet-example.org-4000.lua:2:"), std::string::npos) << error;
    EXPECT_EQ(session.Command("x"), Strings{"old"});
    EXPECT_TRUE(host.reported.empty()) << "the caller shows a load error";
}

TEST_F(ScriptFixture, LoadTimeCallsReachTheHostWhenAdopted)
{
    // Prepare runs the script without a host, so the calls made while loading have to wait in what
    // it returns until Adopt passes them on.
    auto prepared = TScriptSession::Prepare({{"init.lua", "vorn.echo('loaded') vorn.speak('hi', {interrupt=true}) vorn.send('look')"}},
                                            Limits());
    EXPECT_TRUE(host.echoed.empty());
    EXPECT_EQ(session.Adopt(prepared), "");
    EXPECT_EQ(host.echoed, Strings{"loaded"});
    // The exclamation mark is the recording host's sign for assertive speech, which interrupt=true
    // asks for.
    EXPECT_EQ(host.spoken, Strings{"!hi"});
    EXPECT_EQ(host.sent, Strings{"look"});
}

// The owner's calls may fail (its connection has gone, say): nothing leaves
// the session as an exception. A rule whose send fails stays on (the owner
// acts on its own failed send); one the load made, which fails once
// adopted, is told; a report that fails is dropped.
TEST(ScriptHostFailures, NeverLeaveTheSessionAndASendThatFailsLeavesItsRuleOn)
{
    // Both calls throw before they record, so the lists hold only what got through.
    struct FailingHost : RecordingHost {
        bool connected = false;
        bool reportsFail = false;
        void Send(const std::string& command) override
        {
            if (!connected)
                throw std::runtime_error("Not Connected");
            RecordingHost::Send(command);
        }
        void Report(const std::string& message) override
        {
            if (reportsFail)
                throw std::runtime_error("no room to tell");
            RecordingHost::Report(message);
        }
    } host;
    TScriptSession session(host);
    std::string error;
    ASSERT_NO_THROW(error = session.Load({{"init.lua", R"lua(
        vorn.send("hello")
        vorn.trigger("^ping$", function()
          vorn.send("pong")
          vorn.echo("after pong")
        end)
        vorn.trigger("^boom$", function() error("bad") end)
    )lua"}}));
    ASSERT_EQ(error, "");
    // The load itself succeeds; its "hello" fails only when handed to the host afterwards, and
    // that failure becomes a report.
    ASSERT_EQ(host.reported.size(), 1u);
    EXPECT_NE(host.reported[0].find("Not Connected"), std::string::npos) << host.reported[0];

    // The second pass is the real check: had the first failed send turned the rule off, it would
    // echo nothing. The echo also shows that the function goes on past the failed send.
    for (int i = 0; i < 2; ++i)
        EXPECT_NO_THROW(LineThrough(session, "ping"));
    EXPECT_EQ(host.echoed, (Strings{"after pong", "after pong"}));
    EXPECT_EQ(host.reported.size(), 1u) << "the rule is not at fault";
    host.connected = true;
    LineThrough(session, "ping");
    EXPECT_EQ(host.sent, Strings{"pong"});

    host.reportsFail = true;
    // The script error makes a report, and telling that report throws as well. The next ping must
    // still be matched and sent.
    EXPECT_NO_THROW(LineThrough(session, "boom"));
    EXPECT_NO_THROW(LineThrough(session, "ping"));
    EXPECT_EQ(host.sent, (Strings{"pong", "pong"}));
}

TEST_F(ScriptFixture, TimersFireWhenDueAndRepeat)
{
    // Both timers count from the load, when now is zero: "tick" is due at 1 s and then every
    // second, "once" at 2 s.
    Load(R"lua(
        vorn.timer(2, function() vorn.send("once") end)
        vorn.timer(1, function() vorn.send("tick") end, true)
    )lua");
    ASSERT_TRUE(session.NextTimer());
    EXPECT_EQ(*session.NextTimer(), now + 1s);
    session.RunTimers(now + 500ms);
    EXPECT_TRUE(host.sent.empty());
    now += 1s;
    session.RunTimers(now);
    now += 1s;
    session.RunTimers(now);
    // The first run gives "tick". At 2 s both are due, and "once", defined first, goes first.
    EXPECT_EQ(host.sent, (Strings{"tick", "once", "tick"}));
    host.sent.clear();
    now += 10s;  // a timer that fell behind fires once, not in a burst
    session.RunTimers(now);
    EXPECT_EQ(host.sent, Strings{"tick"});
    // The next run counts from the late one and not from the missed times: "tick" was due at 3 s,
    // ran at 12 s and is due again at 13 s.
    EXPECT_EQ(*session.NextTimer(), now + 1s);
}

TEST_F(ScriptFixture, HandlesRemoveRulesAndGroupsTurnThemOnAndOff)
{
    // The last rule declares h before assigning it, because in Lua a local is not yet visible in
    // its own initialiser; the function would otherwise look for a global h.
    Load(R"lua(
        local t = vorn.trigger("x", function() vorn.send("t") end)
        vorn.gag("x", {group = "spam"})
        vorn.timer(1, function() vorn.send("timer") end, true, {group = "spam"})
        vorn.alias("^r$", function() t:remove() end)
        vorn.alias("^off$", function() vorn.enable("spam", false) end)
        vorn.alias("^on$", function() vorn.enable("spam", true) end)
        local h; h = vorn.trigger("^self$", function() vorn.send("self") h:remove() end)
    )lua");
    EXPECT_EQ(LineThrough(session, "x").Fate, TLineFate::lfGagged);
    session.Command("off");
    EXPECT_EQ(LineThrough(session, "x").Fate, TLineFate::lfShown);
    // The repeating timer belongs to the group as well, so with the group off there is no time
    // left to wait for.
    EXPECT_FALSE(session.NextTimer());
    session.Command("on");
    EXPECT_TRUE(session.NextTimer());
    session.Command("r");
    LineThrough(session, "x");
    LineThrough(session, "self");
    LineThrough(session, "self");
    // The trigger t is in no group and fires on the first two lines, gagged or not, but not after
    // its removal. The self rule removes itself while it runs, so its second line sends nothing.
    EXPECT_EQ(host.sent, (Strings{"t", "t", "self"}));
}

TEST_F(ScriptFixture, RulesAddedWhileRunningMatchFromTheNextLine)
{
    Load(R"lua(
        vorn.trigger("^arm$", function() vorn.trigger("^armed$", function() vorn.send("fired") end) end)
    )lua");
    // This line comes before the rule exists, and "^arm$" does not match it either, so the one
    // "fired" can come only from the last line.
    LineThrough(session, "armed");
    LineThrough(session, "arm");
    LineThrough(session, "armed");
    EXPECT_EQ(host.sent, Strings{"fired"});
}

TEST_F(ScriptFixture, AnErrorTurnsItsRuleOffAndIsToldOnce)
{
    Load("vorn.trigger('boom', function()\n  error('bad')\nend)\nvorn.trigger('boom', function() vorn.send('still') end)");
    LineThrough(session, "boom");
    LineThrough(session, "boom");
    EXPECT_EQ(host.sent, (Strings{"still", "still"}));
    ASSERT_EQ(host.reported.size(), 1u);
    EXPECT_NE(host.reported[0].find("init.lua:2: bad"), std::string::npos) << host.reported[0];
    EXPECT_NE(host.reported[0].find("trigger of init.lua:1"), std::string::npos) << host.reported[0];
    Load("vorn.trigger('boom', function() vorn.send('back') end)");
    LineThrough(session, "boom");
    // Loading again starts with fresh rules, so a trigger on the same pattern works although the
    // earlier one was turned off.
    EXPECT_EQ(host.sent.back(), "back");
}

// Every shape of a script that would never return: the call is stopped, pcall
// cannot keep it going, the client carries on.
TEST_F(ScriptFixture, TheTimeLimitStopsEndlessLoopsThatPcallCannotSwallow)
{
    // The harder shapes are an error handler that itself loops, a loop inside a coroutine, a sort
    // that stays long in one C call without running Lua code, many short calls that each return in
    // time, and a __close handler that loops while the stopped function is being left.
    const char* bodies[] = {
        "while true do end",
        "pcall(function() while true do end end) vorn.send('after pcall')",
        "while true do pcall(function() while true do end end) end",
        "while true do xpcall(function() while true do end end, function() while true do end end) end",
        "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
        "local t = {} for i = 1, 1e6 do t[i] = 1e6 - i end while true do pcall(table.sort, t) end",
        "while true do pcall(string.rep, 'x', 10) end",
        "while true do pcall(function() local c <close> = setmetatable({}, {__close = function() while true do end end}) while true do end end) end",
    };
    for (const char* body : bodies) {
        host.reported.clear();
        host.sent.clear();
        Load(std::string("vorn.trigger('go', function()\n") + body + "\nend)\nvorn.trigger('go', function() vorn.send('next rule') end)");
        // This is the clock's real time, not the fixture's now, which does not move while a script
        // loops.
        const auto started = TScriptClock::now();
        LineThrough(session, "go");
        EXPECT_LT(TScriptClock::now() - started, 5s) << body;
        // The exact list also shows that 'after pcall' is not sent: a pcall that catches the stop
        // does not let the function carry on.
        EXPECT_EQ(host.sent, Strings{"next rule"}) << body;
        ASSERT_EQ(host.reported.size(), 1u) << body;
        EXPECT_NE(host.reported[0].find("init.lua:2: stopped: ran longer than 100 ms"), std::string::npos)
            << host.reported[0];
        // If the rule were still on, this line would run into the limit again and add a second
        // report.
        LineThrough(session, "go");
        EXPECT_EQ(host.reported.size(), 1u) << "off until reload: " << body;
    }
    // Code that runs while loading is under the same limit, and there the stop comes back as the
    // load error.
    EXPECT_NE(LoadError("while true do end").find("init.lua:1: stopped"), std::string::npos);
    // A loop of definitions ends too: at the cap on rules, or at the time
    // limit on a slow machine (the time a rule takes to make is not counted).
    const std::string endless = LoadError("while true do vorn.gag('x') end");
    EXPECT_TRUE(endless.find("more than 50000 rules") != std::string::npos ||
                endless.find("stopped: ran longer than 100 ms") != std::string::npos)
        << endless;
}

TEST_F(ScriptFixture, MemoryIsCappedAndTheClientGoesOn)
{
    // The first rule keeps every string in its table, so nothing can be freed before the cap is
    // met. The second then needs memory of its own, which shows that the session can still
    // allocate after the failure.
    Load(R"lua(
        vorn.trigger("grow", function() local t = {} while true do t[#t + 1] = string.rep("x", 4e6) .. #t end end)
        vorn.trigger("grow", function() vorn.send(string.rep("y", 3)) end)
    )lua");
    LineThrough(session, "grow");
    ASSERT_EQ(host.reported.size(), 1u);
    EXPECT_NE(host.reported[0].find("not enough memory"), std::string::npos) << host.reported[0];
    EXPECT_EQ(host.sent, Strings{"yyy"});
    // Here one huge request meets the cap, not many that add up.
    EXPECT_NE(LoadError("local s = string.rep('x', 65 * 1024 * 1024)").find("not enough memory"), std::string::npos);
}

TEST_F(ScriptFixture, MoreThanAHundredSendsASecondPauseEveryRuleUntilReload)
{
    const char* script = R"lua(
        vorn.trigger("^ping$", function() vorn.send("ping") end)
        vorn.alias("^x$", "aliased")
        vorn.timer(1, function() vorn.send("timer") end, true)
    )lua";
    Load(script);
    // The clock stands still, so all these sends fall in the same second. Exactly a hundred are
    // allowed, and the session still runs.
    for (int i = 0; i < 100; ++i)
        LineThrough(session, "ping");
    EXPECT_EQ(host.sent.size(), 100u);
    EXPECT_EQ(session.State(), TScriptState::ssRunning);
    // The 101st send is dropped, not kept for later, and the pause is reported once however many
    // lines follow.
    LineThrough(session, "ping");
    EXPECT_EQ(host.sent.size(), 100u);
    EXPECT_EQ(session.State(), TScriptState::ssPaused);
    ASSERT_EQ(host.reported.size(), 1u);
    EXPECT_NE(host.reported[0].find("paused"), std::string::npos);
    LineThrough(session, "ping");
    EXPECT_EQ(session.Command("x"), Strings{"x"}) << "the player's commands still go, unaliased";
    // The repeating timer is paused too, so the owner has nothing to wake up for.
    EXPECT_FALSE(session.NextTimer());
    EXPECT_EQ(host.reported.size(), 1u);

    Load(script);
    EXPECT_EQ(session.State(), TScriptState::ssRunning);
    EXPECT_EQ(session.Command("x"), Strings{"aliased"});
    // Spread over time, as many sends as a game needs.
    host.sent.clear();
    // A step of 20 ms makes 50 sends a second, half of what is allowed. The 300 take 6 seconds,
    // which shows that the limit is on the rate and not on the total.
    for (int i = 0; i < 300; ++i) {
        now += 20ms;
        LineThrough(session, "ping");
    }
    EXPECT_EQ(host.sent.size(), 300u);
}

TEST_F(ScriptFixture, EchoSpeakAndPrintReachTheHost)
{
    Load(R"lua(
        vorn.trigger("^tell", function(line) vorn.echo("[" .. line .. "]") vorn.speak(line) print("p", 1, nil) end)
    )lua");
    LineThrough(session, "tell me");
    // Like Lua's own, print joins its arguments with tabs and writes nil as a word; the result
    // comes out as an echo.
    EXPECT_EQ(host.echoed, (Strings{"[tell me]", "p\t1\tnil"}));
    EXPECT_EQ(host.spoken, Strings{"tell me"});
    EXPECT_TRUE(host.sent.empty());
}

// What a line's or a prompt's rules make for the owner, sends apart, comes
// back with it in the order made, and nothing of it reaches the host in the
// middle of the line; a send goes out at once. A timer's calls, outside any
// line, still reach the host as they are made.
TEST_F(ScriptFixture, ALinesAndAPromptsRulesReturnWhatTheyMakeInOrder)
{
    Load(R"lua(
        vorn.trigger("^tell", function(line)
          vorn.echo("one\ntwo") vorn.speak(line, {interrupt = true}) vorn.send("nod") vorn.capture("tells", line)
        end, {capture = "all"})
        vorn.trigger("^tell", function() error("bad") end)
        vorn.prompt("^> $", function(line) vorn.echo("prompt " .. line) end)
        vorn.timer(1, function() vorn.echo("tick") end)
    )lua");
    using TWhat = THostCall::TWhat;
    // Turns each effect into a short line for comparing. The text is cut to 20 characters, so a
    // long report is checked by its start alone: "init.lua:5: bad (the" is exactly 20.
    const auto calls = [](const std::vector<THostCall>& effects) {
        Strings out;
        for (const THostCall& call : effects) {
            const char* what = call.What == TWhat::hcEcho     ? "echo "
                               : call.What == TWhat::hcReport ? "report "
                               : call.What == TWhat::hcSpeak  ? (call.Urgency == TSpeech::spAssertive ? "speak! " : "speak ")
                               : call.What == TWhat::hcCapture ? "capture "
                                                               : "send ";
            out.push_back(what + (call.Buffer.empty() ? "" : call.Buffer + ": ") + call.Text.substr(0, 20));
        }
        return out;
    };
    // Line is called directly here, without HandOn, so whatever the host holds afterwards got
    // there during the line.
    const TLineOutcome outcome = session.Line("tell me");
    // The capture asked for in the trigger's options comes before anything its function makes, and
    // the failing second trigger adds its report at the end.
    EXPECT_EQ(calls(outcome.Effects), (Strings{"capture all: tell me", "echo one\ntwo", "speak! tell me",
                                               "capture tells: tell me", "report init.lua:5: bad (the"}));
    EXPECT_EQ(host.sent, Strings{"nod"});
    EXPECT_TRUE(host.echoed.empty() && host.spoken.empty() && host.captured.empty() && host.reported.empty());

    EXPECT_EQ(calls(session.Prompt("> ")), Strings{"echo prompt > "});
    EXPECT_TRUE(host.echoed.empty());
    now += 1s;
    session.RunTimers(now);
    EXPECT_EQ(host.echoed, Strings{"tick"});
}

TEST_F(ScriptFixture, TriggersAndScriptsCaptureLinesIntoNamedBuffers)
{
    // A trigger may have nil for its function as long as it captures. Two rules here capture the
    // same line into different buffers, and two others share the buffer "chat".
    Load(R"lua(
        vorn.trigger("^(\\w+) tells you", nil, {capture = "tells"})
        vorn.trigger("^(\\w+) tells you", function(line, c) vorn.send("reply " .. c[1]) end, {capture = "all"})
        vorn.trigger("^\\[chat\\] ", function(line) vorn.capture("chat", line) end)
        vorn.trigger("^\\[ooc\\] ", nil, {capture = "chat", group = "ooc"})
        vorn.alias("^quiet$", function() vorn.enable("ooc", false) end)
    )lua");
    // Capturing copies a line and does not take it away, so every line is still shown.
    for (const char* line : {"Ann tells you hi", "[chat] Bob: yo", "[ooc] lag?", "Nothing here"})
        EXPECT_EQ(LineThrough(session, line).Fate, TLineFate::lfShown) << line;
    session.Command("quiet");
    LineThrough(session, "[ooc] still lag");
    // The last line, "[ooc] still lag", is missing because its group was off by then.
    EXPECT_EQ(host.captured,
              (Strings{"tells: Ann tells you hi", "all: Ann tells you hi", "chat: [chat] Bob: yo", "chat: [ooc] lag?"}));
    EXPECT_EQ(host.sent, Strings{"reply Ann"}) << "a capturing trigger still runs its function";
    EXPECT_TRUE(host.reported.empty());
}

TEST_F(ScriptFixture, ACaptureAtLoadReachesTheHostWhenAdopted)
{
    // A capture made while loading waits in the prepared scripts like the other host calls, as
    // there is no host to take it yet.
    auto prepared = TScriptSession::Prepare({{"init.lua", "vorn.capture('notes', 'loaded')"}}, Limits());
    EXPECT_TRUE(host.captured.empty());
    EXPECT_EQ(session.Adopt(prepared), "");
    EXPECT_EQ(host.captured, Strings{"notes: loaded"});
}

TEST_F(ScriptFixture, SilenceShowsTheLineUnspokenAndAGagStillWins)
{
    // The two gags stand on either side of the silences they overlap with, so the table shows that
    // the order of definition does not decide between them.
    Load(R"lua(
        vorn.highlight("hit", "red")
        vorn.silence("^You (hit|miss) ")
        vorn.gag("^You miss the")
        vorn.gag("^\\[ad\\]")
        vorn.silence("^\\[ad\\]")
        vorn.silence("^Rat (bites|claws)", {group = "rats"})
        local h = vorn.silence("^Bat ")
        vorn.alias("^norats$", function() vorn.enable("rats", false) end)
        vorn.alias("^bats$", function() h:remove() end)
    )lua");
    // Patterns heed case: "The rat hits you." matches neither "^Rat" nor "^Bat", so it is shown,
    // with one highlight for the "hit" inside "hits".
    const struct {
        const char* line;
        TLineFate fate;
        std::size_t highlights;
    } before[] = {
        {"You hit the rat.", TLineFate::lfSilenced, 1},  // a silenced line keeps its highlights
        {"You miss the rat.", TLineFate::lfGagged, 0},   // gag defined after the silence
        {"[ad] Buy gold", TLineFate::lfGagged, 0},       // gag defined before it
        {"Rat bites you.", TLineFate::lfSilenced, 0},
        {"Bat hits you.", TLineFate::lfSilenced, 1},
        {"The rat hits you.", TLineFate::lfShown, 1},
    };
    for (const auto& c : before) {
        const TLineVerdict verdict = LineThrough(session, c.line);
        EXPECT_EQ(verdict.Fate, c.fate) << c.line;
        EXPECT_EQ(verdict.Highlights.size(), c.highlights) << c.line;
    }
    session.Command("norats");
    session.Command("bats");
    // A silence can end by its group or by its handle; the line after these two shows that a
    // silence touched by neither is still in force.
    EXPECT_EQ(LineThrough(session, "Rat bites you.").Fate, TLineFate::lfShown);
    EXPECT_EQ(LineThrough(session, "Bat hits you.").Fate, TLineFate::lfShown);
    EXPECT_EQ(LineThrough(session, "You hit the rat.").Fate, TLineFate::lfSilenced);
}

// Every kind of rule through its handle: off matches nothing, on again
// matches, a removed rule stays removed whatever is asked of it, and the
// count is what fired.
TEST_F(ScriptFixture, HandlesDisableEnableAndCountEveryKindOfRule)
{
    // Each function makes one attempt and says whether the rule acted. Those that read the host's
    // lists clear them first, or an earlier success would count for a disabled rule.
    const struct {
        const char* rule;
        std::function<bool()> fires;
    } cases[] = {
        {"vorn.trigger('^hit$', function() vorn.send('t') end)",
         [this] { host.sent.clear(); LineThrough(session, "hit"); return host.sent == Strings{"t"}; }},
        {"vorn.trigger('^hit$', nil, {capture = 'b'})",
         [this] { host.captured.clear(); LineThrough(session, "hit"); return !host.captured.empty(); }},
        {"vorn.prompt('^hit$', function() vorn.send('p') end)",
         [this] { host.sent.clear(); PromptThrough(session, "hit"); return host.sent == Strings{"p"}; }},
        {"vorn.alias('^hit$', 'aliased')",
         [this] { return session.Command("hit") == Strings{"aliased"}; }},
        {"vorn.gag('^hit$')",
         [this] { return LineThrough(session, "hit").Fate == TLineFate::lfGagged; }},
        {"vorn.silence('^hit$')",
         [this] { return LineThrough(session, "hit").Fate == TLineFate::lfSilenced; }},
        {"vorn.highlight('h|t', 'red')",  // two spans, one line
         [this] { return LineThrough(session, "hit").Highlights.size() == 2; }},
        {"vorn.timer(1, function() vorn.send('tick') end, true)",
         [this] {
             host.sent.clear();
             // Each attempt moves the clock a full second, so the timer would be due every time
             // and silence can only mean that it is off.
             now += 1s;
             session.RunTimers(now);
             return host.sent == Strings{"tick"};
         }},
    };
    for (const auto& c : cases) {
        // The rule's handle is a local that the four aliases share. Their patterns do not match
        // "hit", so working the handle does not disturb the alias case.
        Load(std::string("local r = ") + c.rule + R"lua(
            vorn.alias("^off$", function() r:disable() end)
            vorn.alias("^on$", function() r:enable() end)
            vorn.alias("^remove$", function() r:remove() end)
            vorn.alias("^ask$", function() vorn.echo(tostring(r:enabled()) .. " " .. r:count()) end)
        )lua");
        const auto ask = [this] {
            host.echoed.clear();
            session.Command("ask");
            return host.echoed.empty() ? std::string() : host.echoed[0];
        };
        EXPECT_EQ(ask(), "true 0") << c.rule;
        EXPECT_TRUE(c.fires()) << c.rule;
        session.Command("off");
        EXPECT_FALSE(c.fires()) << "disabled: " << c.rule;
        // The attempt made while the rule was off is not counted.
        EXPECT_EQ(ask(), "false 1") << c.rule;
        // Off twice and on once must leave the rule on: the handle sets a switch and does not keep
        // a tally of calls.
        session.Command("off");
        session.Command("on");
        EXPECT_TRUE(c.fires()) << "enabled again: " << c.rule;
        // The highlight row reaches 2 as well, although it marks two spans each time: the count
        // goes up once for a line, not once for a span.
        EXPECT_EQ(ask(), "true 2") << c.rule;
        session.Command("remove");
        session.Command("on");
        EXPECT_FALSE(c.fires()) << "removed: " << c.rule;
        EXPECT_EQ(ask(), "false 2") << "a removed rule keeps its count: " << c.rule;
        // The text after the macro is built only when the check fails, so reported[0] is read only
        // when there is a report.
        EXPECT_TRUE(host.reported.empty()) << c.rule << ": " << host.reported[0];
    }
}

TEST_F(ScriptFixture, ARuleFiresOnlyWhenItsGroupAndItsHandleAreBothOn)
{
    // In the "r" alias the captured word picks the method, so "r disable" calls r:disable().
    Load(R"lua(
        local r = vorn.trigger("^hit$", function() vorn.send("t") end, {group = "g"})
        local once = vorn.timer(1, function() end)
        local bad = vorn.trigger("^boom$", function() error("bad") end)
        vorn.alias("^ask$", function()
            vorn.echo(tostring(r:enabled()) .. " " .. tostring(once:enabled()) .. " " .. once:count() .. " " ..
                      tostring(bad:enabled()) .. " " .. bad:count())
        end)
        vorn.alias("^g (\\w+)$", function(on) vorn.enable("g", on == "on") end)
        vorn.alias("^r (\\w+)$", function(how) r[how](r) end)
        vorn.alias("^bad on$", function() bad:disable() bad:enable() end)
    )lua");
    // The steps build on each other. After "r disable" the group is already on, so "g on" changes
    // nothing, and only "r enable" brings the rule back.
    const struct {
        const char* command;
        bool fires;
    } steps[] = {
        {"g off", false},
        {"r enable", false},  // the handle does not turn its group on
        {"g on", true},
        {"r disable", false},
        {"g on", false},      // nor the group a rule its handle turned off
        {"r enable", true},
    };
    for (const auto& step : steps) {
        session.Command(step.command);
        host.sent.clear();
        LineThrough(session, "hit");
        EXPECT_EQ(host.sent.size(), step.fires ? 1u : 0u) << step.command;
        host.echoed.clear();
        session.Command("ask");
        ASSERT_EQ(host.echoed.size(), 1u);
        // enabled() answers for group and handle together: after "g off" it says false though the
        // handle was never touched. Five characters take in the space after "true", which makes
        // both answers equally long.
        EXPECT_EQ(host.echoed[0].substr(0, 5), step.fires ? "true " : "false") << step.command;
    }
    now += 1s;
    session.RunTimers(now);
    LineThrough(session, "boom");
    // The handle is turned off and on again on purpose, to show that enabling does not undo what
    // the error did: the count stays at 1 and no second report comes.
    session.Command("bad on");  // an error's off lasts until the scripts are loaded again
    LineThrough(session, "boom");
    host.echoed.clear();
    session.Command("ask");
    EXPECT_EQ(host.echoed, Strings{"true false 1 false 1"}) << "a timer that ran once is gone, its count kept";
    EXPECT_EQ(host.reported.size(), 1u);
}

TEST_F(ScriptFixture, OnlyTheFirstMatchingAliasCountsAndTriggersCountTheirFailedRuns)
{
    // Both aliases match "go", but a count goes up only for a rule that is used, so the second
    // stays at 0.
    Load(R"lua(
        local first = vorn.alias("^go$", "north")
        local second = vorn.alias("^go$", "south")
        local failing = vorn.trigger("^x$", function() error("bad") end)
        vorn.alias("^ask$", function() vorn.echo(first:count() .. " " .. second:count() .. " " .. failing:count()) end)
    )lua");
    session.Command("go");
    session.Command("go");
    LineThrough(session, "x");
    LineThrough(session, "x");
    session.Command("ask");
    EXPECT_EQ(host.echoed, Strings{"2 0 1"}) << "a failed trigger ran once, then it is off";
}

TEST_F(ScriptFixture, ATriggerGagsItsLineFromItsCaptures)
{
    // The highlight is defined before the trigger and the silence after it, so gag_line has to win
    // over rules on both sides.
    Load(R"lua(
        vorn.highlight("says", "red")
        vorn.trigger("^(\\w+) says", function(_, c) if c[1] == "Spammer" then vorn.gag_line() end end)
        vorn.silence("says")
    )lua");
    TLineVerdict verdict = LineThrough(session, "Spammer says buy gold");
    EXPECT_EQ(verdict.Fate, TLineFate::lfGagged) << "a silence after the trigger does not undo it";
    EXPECT_TRUE(verdict.Highlights.empty());
    verdict = LineThrough(session, "Bob says hi");
    // The trigger runs for this line too but does not call gag_line, so the silence decides and
    // the highlight stays.
    EXPECT_EQ(verdict.Fate, TLineFate::lfSilenced);
    EXPECT_EQ(verdict.Highlights.size(), 1u);
    EXPECT_TRUE(host.reported.empty());
}

TEST_F(ScriptFixture, GagLineOutsideATriggersFunctionIsAnError)
{
    // At load there is no line at all, and the error comes back as the load error, not through the
    // host's reports.
    const std::string atLoad = LoadError("vorn.gag_line()");
    EXPECT_NE(atLoad.find("init.lua:1: vorn.gag_line: only a trigger's function may gag its line"), std::string::npos)
        << atLoad;
    // The first rule is a trigger that does nothing; it is there so that a line has been through a
    // trigger before the other kinds try to gag one.
    Load(R"lua(
        vorn.trigger("^x$", function() end)
        vorn.alias("^a$", function() vorn.gag_line() end)
        vorn.prompt("^>", function() vorn.gag_line() end)
        vorn.timer(1, function() vorn.gag_line() end)
    )lua");
    // After a trigger has run: its line is no longer there to gag.
    EXPECT_EQ(LineThrough(session, "x").Fate, TLineFate::lfShown);
    // An alias whose function fails gives no command, so what was typed is not sent unchanged
    // either.
    EXPECT_EQ(session.Command("a"), Strings{});
    PromptThrough(session, "> ");
    now += 1s;
    session.RunTimers(now);
    ASSERT_EQ(host.reported.size(), 3u);
    const char* const where[] = {"init.lua:3:", "init.lua:4:", "init.lua:5:"};  // alias, prompt, timer
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(host.reported[i].find(std::string(where[i]) + " vorn.gag_line: only a trigger's function"),
                  std::string::npos)
            << host.reported[i];
    }
}
