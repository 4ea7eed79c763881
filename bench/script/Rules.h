#pragma once

// The rules of the scripting benchmarks: half literal text, half regular
// expressions with captures, none matching the benchmark's MUD text. The
// same rules as a Lua script for VORN and as #action lines for TinTin++.

#include <string>

namespace benchrules {

inline std::string LuaScript(int count)
{
    std::string script = "local function act() vorn.send('never') end\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0)
            script += "vorn.trigger(\"^You notice a shimmering rune numbered " + n + "\\\\.\", act)\n";
        else
            script += "vorn.trigger(\"^(\\\\w+) casts spell " + n + " at (\\\\w+)$\", act)\n";
    }
    return script;
}

inline std::string TinTinActions(int count)
{
    std::string script;
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        if (i % 2 == 0)
            script += "#action {^You notice a shimmering rune numbered " + n + ".} {#send never}\n";
        else
            script += "#action {^%w casts spell " + n + " at %w$} {#send never}\n";
    }
    return script;
}

}  // namespace benchrules
