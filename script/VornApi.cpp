// The vorn table: what a script calls to make rules and to act.

#include "script/ScriptRuntime.h"

#include <lua.hpp>

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr const char* HandleType = "vorn.handle";

struct TNamedColor {
    const char* Name;
    TColor Color;
};

// Some colours go by two names, such as purple and magenta or gray and grey. ParseColor compares
// them with strcmp, so a name matches in lower case only.
constexpr TNamedColor NamedColors[] = {
    {"black", clBlack},     {"red", clRed},          {"green", clGreen},   {"yellow", clYellow},
    {"blue", clBlue},       {"purple", clPurple},    {"magenta", clPurple}, {"aqua", clAqua},
    {"cyan", clAqua},       {"white", clWhite},      {"gray", {128, 128, 128}}, {"grey", {128, 128, 128}},
    {"orange", {255, 165, 0}}, {"lime", {0, 255, 0}}, {"pink", {255, 192, 203}}, {"silver", {192, 192, 192}},
};

// Returns -1 for a character that is no hex digit, which ParseColor tells from a real digit by its
// sign.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Tries #rrggbb first, then the names. color is written only on success. A '#' text of another
// length falls through to the names, matches none and is refused, as is an empty text.
bool ParseColor(const char* text, TColor& color)
{
    if (text[0] == '#' && std::strlen(text) == 7) {
        int digits[6];
        for (int i = 0; i < 6; ++i) {
            digits[i] = HexDigit(text[i + 1]);
            if (digits[i] < 0)
                return false;
        }
        // Each pair of digits makes one byte: "#ff8000" gives 15 * 16 + 15 = 255, 8 * 16 + 0 = 128
        // and 0.
        color = {static_cast<std::uint8_t>(digits[0] * 16 + digits[1]),
                 static_cast<std::uint8_t>(digits[2] * 16 + digits[3]),
                 static_cast<std::uint8_t>(digits[4] * 16 + digits[5])};
        return true;
    }
    for (const TNamedColor& named : NamedColors) {
        if (std::strcmp(named.Name, text) == 0) {
            color = named.Color;
            return true;
        }
    }
    return false;
}

// "bold", "italic", "underline", joined by spaces, commas or '+'; "plain".
bool ParseStyle(const char* text, TFontStyles& style)
{
    style = 0;
    const char* p = text;
    while (*p) {
        // The length of the word up to the next separator. In "bold, italic" the space after the
        // comma gives an empty word of length 0, which is let through below, so separators may be
        // doubled. An unknown word refuses the whole text, though style may by then hold the words
        // before it.
        const std::size_t length = std::strcspn(p, " ,+");
        if (length == 4 && std::strncmp(p, "bold", 4) == 0) style |= fsBold;
        else if (length == 6 && std::strncmp(p, "italic", 6) == 0) style |= fsItalic;
        else if (length == 9 && std::strncmp(p, "underline", 9) == 0) style |= fsUnderline;
        else if (!(length == 5 && std::strncmp(p, "plain", 5) == 0) && length != 0) return false;
        p += length;
        if (*p)
            ++p;
    }
    // "plain" sets no bit, so "plain" and an empty text both end with style 0, and "bold+plain" is
    // just bold.
    return true;
}

// The options table a rule may end with: { group = "name" }, and for a
// trigger { capture = "buffer" }. The strings stay alive in the table.
struct TRuleOptions {
    const char* Group = "";
    const char* Capture = "";
};

// Returns "" for an absent option. index must be positive: a negative one would shift as values
// are pushed.
const char* StringOption(lua_State* L, int index, const char* name)
{
    lua_getfield(L, index, name);
    const int type = lua_type(L, -1);
    lua_pop(L, 1);
    if (type == LUA_TNIL)
        return "";
    // A number is refused rather than converted: lua_tostring would convert only the copy on the
    // stack, and once that is popped nothing would keep the new string alive.
    if (type != LUA_TSTRING)
        luaL_error(L, "option '%s' must be a string", name);
    lua_getfield(L, index, name);
    const char* value = lua_tostring(L, -1);
    lua_pop(L, 1);  // the table still holds the string
    return value;
}

// A missing or nil argument gives the defaults, two empty strings; anything else but a table
// raises.
TRuleOptions RuleOptions(lua_State* L, int index)
{
    TRuleOptions options;
    if (lua_isnoneornil(L, index))
        return options;
    luaL_checktype(L, index, LUA_TTABLE);
    options.Group = StringOption(L, index, "group");
    options.Capture = StringOption(L, index, "capture");
    return options;
}

// For the kinds that take no capture. A capture option is still checked to be a string, then
// dropped.
const char* GroupOption(lua_State* L, int index) { return RuleOptions(L, index).Group; }

// Pushes a rule's handle, kept alive by the registry while its rule is.
TRuleHandle* PushHandle(lua_State* L, int& reference)
{
    // Lua owns this memory and the metatable has no __gc, so no destructor runs: TRuleHandle must
    // hold nothing that needs destroying.
    auto* handle = new (lua_newuserdatauv(L, sizeof(TRuleHandle), 0)) TRuleHandle;
    luaL_setmetatable(L, HandleType);
    // luaL_ref pops the value it stores, so a copy goes to the registry and the handle itself
    // stays on top for MakeRule to return.
    lua_pushvalue(L, -1);
    reference = luaL_ref(L, LUA_REGISTRYINDEX);
    return handle;
}

// Raises unless argument 1 is a handle, so a method called with a dot instead of a colon and no
// handle stops here.
TRuleHandle& HandleOf(lua_State* L)
{
    return *static_cast<TRuleHandle*>(luaL_checkudata(L, 1, HandleType));
}

// What a rule is made of, before any C++ object is: a Lua raise is a
// longjmp, which skips destructors, so every raising call comes first.
struct TRuleRequest {
    TRuleKind Kind = TRuleKind::rkTrigger;
    int Function = 0;  // the index of the rule's function; 0 for none
    const char* Group = "";
    const char* Capture = "";
    // Null when the alias runs a function. The length travels with it, so a replacement may
    // contain zero bytes.
    const char* Replacement = nullptr;
    std::size_t ReplacementLength = 0;
    TColor Color;
    // Tells "plain", a style with no bits set, from no style given at all; PayloadOf turns the
    // latter into nullopt.
    bool HasStyle = false;
    TFontStyles Style = 0;
    double Delay = 0;   // timers, in seconds
    double Period = 0;  // 0: once
};

// What a rule of the asked kind holds; function is its registry reference.
TRulePayload PayloadOf(const TRuleRequest& asked, int function, TScriptClock::time_point now)
{
    switch (asked.Kind) {
    case TRuleKind::rkAlias:
        return TAliasRule{function, asked.Replacement ? std::string(asked.Replacement, asked.ReplacementLength) : std::string()};
    case TRuleKind::rkTrigger: return TTriggerRule{function, asked.Capture};
    case TRuleKind::rkPrompt: return TPromptRule{function};
    case TRuleKind::rkHighlight:
        return THighlightRule{asked.Color, asked.HasStyle ? std::optional<TFontStyles>(asked.Style) : std::nullopt};
    case TRuleKind::rkGag: return TGagRule{};
    case TRuleKind::rkSilence: return TSilenceRule{};
    case TRuleKind::rkTimer: break;
    }
    using TSeconds = std::chrono::duration<double>;
    // The first firing is counted from now, and fractions of a clock tick are cut off. Timer has
    // already limited the seconds; the cast to whole ticks relies on a finite value that fits.
    return TTimerRule{function, now + std::chrono::duration_cast<TScriptClock::duration>(TSeconds(asked.Delay)),
                      std::chrono::duration_cast<TScriptClock::duration>(TSeconds(asked.Period))};
}

// The common end of every rule maker. It first does all that may raise in Lua (strings, handle,
// references), then builds the C++ rule inside the try, and raises again only when that rule is
// destroyed. On success the handle is the one result.
int MakeRule(lua_State* L, const TRuleRequest& asked)
{
    const TScriptClock::time_point started = TScriptClock::now();
    std::size_t length = 0;
    // A timer has a number as argument 1, not a pattern, so it goes in with an empty one.
    const char* pattern = asked.Kind == TRuleKind::rkTimer ? "" : luaL_checklstring(L, 1, &length);
    // Level 1 is the code that called the vorn function, so the origin names the script's own
    // line. The string stays on the stack below the handle, which keeps where valid until it is
    // copied.
    luaL_where(L, 1);
    std::size_t whereLength = 0;
    const char* where = lua_tolstring(L, -1, &whereLength);
    int handleReference = LUA_NOREF;
    TRuleHandle* handle = PushHandle(L, handleReference);
    // Stays LUA_NOREF for a rule without a function, and luaL_unref ignores that value on the
    // failure path.
    int reference = LUA_NOREF;
    if (asked.Function != 0) {
        lua_pushvalue(L, asked.Function);
        reference = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    TScriptRuntime& scripts = TScriptRuntime::Of(L);
    int id = -1;
    try {
        TRule rule{PayloadOf(asked, reference, scripts.Now())};
        rule.Group = asked.Group;
        // "init.lua:4: " without its ": "
        rule.Origin.assign(where, whereLength >= 2 ? whereLength - 2 : whereLength);
        rule.Handle = handle;
        rule.HandleReference = handleReference;
        id = scripts.AddRule(std::move(rule), pattern, length);
    } catch (const std::exception&) {
        id = -1;
    }
    // Runs on success and failure alike, and has to come before the branch below, since luaL_error
    // does not return.
    scripts.GiveBack(started);
    if (id < 0) {
        // No rule was added, so both registry references are released; otherwise the function and
        // the handle would never be collected.
        luaL_unref(L, LUA_REGISTRYINDEX, reference);
        luaL_unref(L, LUA_REGISTRYINDEX, handleReference);
        return luaL_error(L, "%s", scripts.Error());
    }
    // The id exists only once AddRule has accepted the rule, so the handle is completed last.
    handle->Id = id;
    return 1;  // the handle, on top
}

int Alias(lua_State* L)
{
    // Checked here, although MakeRule reads it again, so that a bad pattern is reported before a
    // bad second argument.
    luaL_checkstring(L, 1);
    TRuleRequest asked;
    asked.Kind = TRuleKind::rkAlias;
    // Argument 2 is a function to run or the text to put in place; anything that is neither
    // function, string nor number raises.
    if (lua_isfunction(L, 2))
        asked.Function = 2;
    else
        asked.Replacement = luaL_checklstring(L, 2, &asked.ReplacementLength);
    asked.Group = GroupOption(L, 3);
    return MakeRule(L, asked);
}

int FunctionRule(lua_State* L, TRuleKind kind)
{
    luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    TRuleRequest asked;
    asked.Kind = kind;
    asked.Function = 2;
    asked.Group = GroupOption(L, 3);
    return MakeRule(L, asked);
}

// vorn.trigger(pattern, fn, {capture = "tells"}): fn may be nil when the
// trigger only copies its lines into a buffer.
int Trigger(lua_State* L)
{
    luaL_checkstring(L, 1);
    TRuleRequest asked;
    asked.Kind = TRuleKind::rkTrigger;
    // Read before argument 2, because whether the function may be nil depends on the capture
    // option.
    const TRuleOptions options = RuleOptions(L, 3);
    asked.Group = options.Group;
    asked.Capture = options.Capture;
    // With nil and no capture the type check is reached on purpose and raises: such a trigger
    // would do nothing.
    if (!lua_isnil(L, 2) || *asked.Capture == '\0') {
        luaL_checktype(L, 2, LUA_TFUNCTION);
        asked.Function = 2;
    }
    return MakeRule(L, asked);
}

// vorn.capture(buffer, line): copies a line into a named buffer.
int Capture(lua_State* L)
{
    const char* buffer = luaL_checkstring(L, 1);
    luaL_argcheck(L, *buffer != '\0', 1, "a buffer name");
    std::size_t length = 0;
    const char* line = luaL_checklstring(L, 2, &length);
    TScriptRuntime& scripts = TScriptRuntime::Of(L);
    if (!scripts.Capture(buffer, line, length))
        return luaL_error(L, "%s", scripts.Error());
    return 0;
}
int Prompt(lua_State* L) { return FunctionRule(L, TRuleKind::rkPrompt); }

// A gag hides the line; a silence shows it without speaking it.
int LineFateRule(lua_State* L, TRuleKind kind)
{
    luaL_checkstring(L, 1);
    TRuleRequest asked;
    asked.Kind = kind;
    // These rules take no function, so the options table is argument 2 instead of 3.
    asked.Group = GroupOption(L, 2);
    return MakeRule(L, asked);
}

int Gag(lua_State* L) { return LineFateRule(L, TRuleKind::rkGag); }
int Silence(lua_State* L) { return LineFateRule(L, TRuleKind::rkSilence); }

int Highlight(lua_State* L)
{
    luaL_checkstring(L, 1);
    TRuleRequest asked;
    asked.Kind = TRuleKind::rkHighlight;
    if (!ParseColor(luaL_checkstring(L, 2), asked.Color))
        return luaL_argerror(L, 2, "a colour name (red, green, ...) or #rrggbb");
    // The style is optional, so the options table is argument 3 without one and 4 with one. The
    // type is tested strictly, so a number is not taken for a style.
    int options = 3;
    if (lua_type(L, 3) == LUA_TSTRING) {
        if (!ParseStyle(lua_tostring(L, 3), asked.Style))
            return luaL_argerror(L, 3, "a style: bold, italic, underline (joined by '+'), or plain");
        asked.HasStyle = true;
        options = 4;
    }
    asked.Group = GroupOption(L, options);
    return MakeRule(L, asked);
}

int Timer(lua_State* L)
{
    const lua_Number seconds = luaL_checknumber(L, 1);
    luaL_argcheck(L, std::isfinite(seconds) && seconds >= 0 && seconds <= 1e7, 1,
                  "seconds from 0 to 10,000,000");
    luaL_checktype(L, 2, LUA_TFUNCTION);
    TRuleRequest asked;
    asked.Kind = TRuleKind::rkTimer;
    asked.Function = 2;
    // Argument 3 is either the repeat flag or the options table: timer(5, fn, true, {group = "x"})
    // or timer(5, fn, {group = "x"}). A table counts as true in Lua, so its type is tested first.
    const bool repeating = lua_type(L, 3) != LUA_TTABLE && lua_toboolean(L, 3);
    asked.Group = GroupOption(L, lua_type(L, 3) == LUA_TTABLE ? 3 : 4);
    asked.Delay = seconds;
    // A repeating timer fires at most a hundred times a second.
    asked.Period = repeating ? std::max<lua_Number>(seconds, 0.01) : 0;
    return MakeRule(L, asked);
}

int Remove(lua_State* L)
{
    TScriptRuntime::Of(L).RemoveRule(HandleOf(L).Id);
    return 0;
}

int EnableRule(lua_State* L)
{
    TScriptRuntime::Of(L).EnableRule(HandleOf(L).Id);
    return 0;
}

int DisableRule(lua_State* L)
{
    TScriptRuntime::Of(L).DisableRule(HandleOf(L).Id);
    return 0;
}

int RuleEnabled(lua_State* L)
{
    lua_pushboolean(L, TScriptRuntime::Of(L).RuleEnabled(HandleOf(L).Id));
    return 1;
}

int RuleCount(lua_State* L)
{
    // Read from the handle itself, without asking the runtime for the rule.
    lua_pushinteger(L, static_cast<lua_Integer>(HandleOf(L).Fired));
    return 1;
}

// vorn.gag_line(): from a trigger's function, its line is gagged as a gag
// rule would gag it.
int GagLine(lua_State* L)
{
    TScriptRuntime& scripts = TScriptRuntime::Of(L);
    if (!scripts.GagLine())
        return luaL_error(L, "%s", scripts.Error());
    return 0;
}

int Enable(lua_State* L)
{
    const char* group = luaL_checkstring(L, 1);
    // Only a left-out argument defaults to on: enable("x") switches the group on, while
    // enable("x", nil) switches it off.
    const bool on = lua_isnone(L, 2) || lua_toboolean(L, 2);
    TScriptRuntime& scripts = TScriptRuntime::Of(L);
    try {
        scripts.Enable(group, on);
    } catch (const std::exception&) {
        return luaL_error(L, "not enough memory");
    }
    return 0;
}

int Send(lua_State* L)
{
    std::size_t length = 0;
    const char* command = luaL_checklstring(L, 1, &length);
    TScriptRuntime& scripts = TScriptRuntime::Of(L);
    // A send that fails is the connection's failure, not the rule's: the
    // owner has met it on its send path and acts on it there; the rule
    // stays on.
    scripts.Send(command, length);
    return 0;
}

int Expand(lua_State* L)
{
    std::size_t length = 0;
    const char* command = luaL_checklstring(L, 1, &length);
    TScriptRuntime& scripts = TScriptRuntime::Of(L);
    // Unlike in Send, a failure here is raised as an error in the calling script.
    if (!scripts.Expand(command, length))
        return luaL_error(L, "%s", scripts.Error());
    return 0;
}

int Echo(lua_State* L)
{
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    TScriptRuntime& scripts = TScriptRuntime::Of(L);
    if (!scripts.Echo(text, length))
        return luaL_error(L, "%s", scripts.Error());
    return 0;
}

int Speak(lua_State* L)
{
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    TSpeech urgency = TSpeech::spPolite;
    if (!lua_isnoneornil(L, 2)) {
        luaL_checktype(L, 2, LUA_TTABLE);
        lua_getfield(L, 2, "interrupt");
        // Lua's truth applies: any value but false and nil interrupts, 0 included.
        if (lua_toboolean(L, -1))
            urgency = TSpeech::spAssertive;
        lua_pop(L, 1);
    }
    TScriptRuntime& scripts = TScriptRuntime::Of(L);
    if (!scripts.Speak(text, length, urgency))
        return luaL_error(L, "%s", scripts.Error());
    return 0;
}

// vorn.match(text, pattern): the captures of the first match (or the whole
// match when there are none), nil when none; linear like the rules.
int Match(lua_State* L)
{
    std::size_t textLength = 0;
    std::size_t patternLength = 0;
    const char* text = luaL_checklstring(L, 1, &textLength);
    const char* pattern = luaL_checklstring(L, 2, &patternLength);
    TScriptRuntime& scripts = TScriptRuntime::Of(L);
    // The match's places go to the scripts' scratch, so that nothing of ours
    // needs destroying once Lua may raise.
    const int results = scripts.Find(text, textLength, pattern, patternLength);
    // Lua guarantees a C function only a limited number of free stack slots, and a pattern may
    // have more captures than that.
    if (results > 0)
        luaL_checkstack(L, results, "too many captures");
    for (int i = 0; i < results; ++i) {
        const auto [start, length] = scripts.Found(i);
        lua_pushlstring(L, text + start, length);
    }
    if (results < 0)
        return luaL_error(L, "%s", scripts.Error());
    if (results == 0)
        lua_pushnil(L);
    // No match still returns one value, the nil just pushed.
    return results == 0 ? 1 : results;
}

}  // namespace

// Must run before a script makes a rule, since PushHandle looks up the metatable registered here.
void OpenVornTable(lua_State* L)
{
    luaL_newmetatable(L, HandleType);
    static const luaL_Reg methods[] = {
        {"remove", Remove},        {"enable", EnableRule}, {"disable", DisableRule},
        {"enabled", RuleEnabled},  {"count", RuleCount},   {nullptr, nullptr},
    };
    luaL_newlib(L, methods);
    // Method calls on a handle are looked up through __index, so rule:remove() finds Remove with
    // the handle as argument 1.
    lua_setfield(L, -2, "__index");
    lua_pushliteral(L, "vorn rule");
    // Replaces the name luaL_newmetatable has set; tostring shows this one for a handle.
    lua_setfield(L, -2, "__name");
    lua_pop(L, 1);

    static const luaL_Reg functions[] = {
        {"alias", Alias},   {"trigger", Trigger}, {"prompt", Prompt}, {"highlight", Highlight},
        {"gag", Gag},       {"timer", Timer},     {"enable", Enable}, {"send", Send},
        {"expand", Expand}, {"echo", Echo},       {"speak", Speak},   {"match", Match},
        {"silence", Silence}, {"capture", Capture}, {"gag_line", GagLine},
        {nullptr, nullptr},
    };
    luaL_newlib(L, functions);
    lua_setglobal(L, "vorn");
}
