#pragma once

// The rules of every scripting benchmark, in one place, so that the library,
// the window, vorn-pipe and TinTin++ all run the same ones. None of them
// matches the benchmarks' text (bench/parser/MudText, the flood server's room
// lines): what they cost is the cost of looking.
//  - mixed: half literal text as players write it, unanchored ("goblin
//    chieftain 12 snarls"), half regular expressions anchored with captures
//    ("^(\w+) hits you for (\d+) damage 13$");
//  - highlights: "dragon12 (\w+) roars" in red;
//  - triggers: the same pattern as a trigger.
// Each as a Lua script for VORN and as TinTin++ commands (#action,
// #highlight), whose wildcards stand in for the captures.

#include <string>

namespace benchrules {

enum class TKind { Mixed, Highlights, Triggers };

// Rule i as VORN's pattern (RE2 syntax) and as TinTin++'s.
struct TPattern {
    std::string Vorn;
    std::string TinTin;
};

inline TPattern Pattern(TKind kind, int i)
{
    const std::string n = std::to_string(i);
    if (kind != TKind::Mixed)
        return {"dragon" + n + " (\\w+) roars", "dragon" + n + " %w roars"};
    if (i % 2 == 0)
        return {"goblin chieftain " + n + " snarls", "goblin chieftain " + n + " snarls"};
    return {"^(\\w+) hits you for (\\d+) damage " + n + "$", "^%w hits you for %d damage " + n + "$"};
}

// A line that rule i matches and no other does: the benchmarks try one
// before they measure, so that rules which could match nothing (a pattern
// garbled on its way into a script) never pass for fast ones.
inline std::string MatchingLine(TKind kind, int i)
{
    const std::string n = std::to_string(i);
    if (kind != TKind::Mixed)
        return "The dragon" + n + " Smaug roars";
    if (i % 2 == 0)
        return "A goblin chieftain " + n + " snarls at you.";
    return "Grishnak hits you for 17 damage " + n;
}

// Lua's long brackets keep a pattern's backslashes as they stand.
inline std::string LuaScript(TKind kind, int count)
{
    std::string script = "local function flee() vorn.send('flee') end\n";
    for (int i = 0; i < count; ++i) {
        const std::string pattern = "[[" + Pattern(kind, i).Vorn + "]]";
        if (kind == TKind::Highlights)
            script += "vorn.highlight(" + pattern + ", 'red')\n";
        else
            script += "vorn.trigger(" + pattern + ", flee)\n";
    }
    return script;
}

inline std::string TinTinScript(TKind kind, int count)
{
    std::string script;
    for (int i = 0; i < count; ++i) {
        const std::string pattern = "{" + Pattern(kind, i).TinTin + "}";
        if (kind == TKind::Highlights)
            script += "#highlight " + pattern + " {red}\n";
        else
            script += "#action " + pattern + " {#send flee}\n";
    }
    return script;
}

// The reaction benchmarks' one rule: eat when the game says so.
inline const std::string ReactionLine = "You are hungry.";
inline std::string ReactionLua()
{
    return "vorn.trigger([[^You are hungry\\.$]], function() vorn.send('eat') end)\n";
}
inline std::string ReactionTinTin()
{
    return "#action {^You are hungry.$} {eat}\n";
}
inline std::string ReactionTinyFugue()
{
    return "/def -mregexp -t\"^You are hungry\\\\.$\" hungry = eat\n";
}

}  // namespace benchrules
