// The libraries a script gets: Lua's base, string, table, math, utf8 and
// coroutine, three functions of os, and io reaching only scripts-data/.
// Nothing that starts a process, loads a C library or a binary chunk, or
// reaches the debug library (which could lift the time limit).

#include "script/ScriptRuntime.h"

#include <lua.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lua's own patterns (string.find, match, gmatch, gsub) backtrack inside one
// C call, where the time limit's hook never runs. Before such a call, the
// work it may do at most is estimated from the subject's length and the
// pattern (each repeated item may try every length, a %b or %1 may scan the
// subject) and a call past the budget is refused. Patterns that are fine on
// a line stay fine; a costly pattern on a long text is an error, not a freeze.
constexpr double PatternWorkBudget = 3.0e7;

bool IsSpecial(char c)
{
    return std::strchr("^$*+?.([%-", c) != nullptr;
}

// Past a set "[...]" that starts at p (a ']' right after "[" or "[^" is a
// member, as Lua reads it).
const char* AfterSet(const char* p, const char* end)
{
    ++p;
    if (p < end && *p == '^')
        ++p;
    do {
        if (p < end && *p == '%')
            ++p;
        if (p < end)
            ++p;
    } while (p < end && *p != ']');
    return p < end ? p + 1 : p;
}

// The upper bound of a pattern's steps on a subject of n bytes.
double PatternWork(const char* p, std::size_t length, double n, bool anchorable)
{
    const char* end = p + length;
    bool anchored = false;
    if (anchorable && p < end && *p == '^') {
        anchored = true;
        ++p;
    }
    double work = (anchored ? 1.0 : n + 1.0) * (static_cast<double>(length) + 1.0);
    while (p < end) {
        bool single = true;  // one character class, which a quantifier may follow
        switch (*p) {
        case '(':
        case ')':
            ++p;
            single = false;
            break;
        case '%':
            if (p + 1 < end && p[1] == 'b') {
                work *= n + 1.0;
                p = std::min(end, p + 4);
                single = false;
            } else if (p + 1 < end && p[1] == 'f') {
                p += 2;
                if (p < end && *p == '[')
                    p = AfterSet(p, end);
                single = false;
            } else if (p + 1 < end && p[1] >= '0' && p[1] <= '9') {
                work *= n + 1.0;
                p += 2;
                single = false;
            } else {
                p = std::min(end, p + 2);
            }
            break;
        case '[':
            p = AfterSet(p, end);
            break;
        default:
            ++p;
            break;
        }
        if (single && p < end) {
            if (*p == '*' || *p == '+' || *p == '-') {
                work *= n + 1.0;
                ++p;
            } else if (*p == '?') {
                work *= 2.0;
                ++p;
            }
        }
        if (work > 1e300)
            return work;
    }
    return work;
}

enum TPatternFunction { pfMatch, pfFind, pfGmatch };

// string.find / match / gmatch / gsub, guarded. The original function is the
// first upvalue, which of them the second.
int GuardedPatternCall(lua_State* L)
{
    std::size_t subjectLength = 0;
    std::size_t patternLength = 0;
    luaL_checklstring(L, 1, &subjectLength);
    const char* pattern = luaL_checklstring(L, 2, &patternLength);
    const auto which = static_cast<TPatternFunction>(lua_tointeger(L, lua_upvalueindex(2)));
    const bool plainFind = which == pfFind && lua_toboolean(L, 4);
    bool special = false;
    for (std::size_t i = 0; i < patternLength && !special; ++i)
        special = IsSpecial(pattern[i]);
    const double n = static_cast<double>(subjectLength);
    const double work = plainFind || !special
                            ? (n + 1.0) * (static_cast<double>(patternLength) + 1.0)
                            : PatternWork(pattern, patternLength, n, which != pfGmatch);
    if (work > PatternWorkBudget) {
        return luaL_error(L, "pattern too costly for a text of %d bytes (use vorn.match, which is linear)",
                          static_cast<int>(std::min<std::size_t>(subjectLength, 0x7fffffff)));
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

void GuardPatternFunction(lua_State* L, const char* name, TPatternFunction which)
{
    lua_getfield(L, -1, name);
    lua_pushinteger(L, which);
    lua_pushcclosure(L, GuardedPatternCall, 2);
    lua_setfield(L, -2, name);
}

// io.open: a path relative to scripts-data/, no "..", no symbolic link on
// the way, only regular files.
int CloseFile(lua_State* L)
{
    auto* stream = static_cast<luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    const int closed = std::fclose(stream->f);
    return luaL_fileresult(L, closed == 0, nullptr);
}

int OpenFlags(const char* mode)
{
    const std::string m(mode);
    const std::string base = m.size() > 1 && m.back() == 'b' ? m.substr(0, m.size() - 1) : m;
    if (base == "r") return O_RDONLY;
    if (base == "w") return O_WRONLY | O_CREAT | O_TRUNC;
    if (base == "a") return O_WRONLY | O_CREAT | O_APPEND;
    if (base == "r+") return O_RDWR;
    if (base == "w+") return O_RDWR | O_CREAT | O_TRUNC;
    if (base == "a+") return O_RDWR | O_CREAT | O_APPEND;
    return -1;
}

// Opens path under the scripts' files folder; -1 with errno set, or with
// errno EPERM for a path that would leave it.
int OpenUnder(const std::string& root, const std::string& path, int flags)
{
    if (root.empty() || path.empty() || path.front() == '/') {
        errno = EPERM;
        return -1;
    }
    ::mkdir(root.c_str(), 0700);
    int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (dir < 0)
        return -1;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") {
            ::close(dir);
            errno = EPERM;
            return -1;
        }
        if (slash == std::string::npos) {
            const int fd = ::openat(dir, part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
            const int saved = errno;
            ::close(dir);
            errno = saved;
            if (fd < 0)
                return -1;
            struct stat info {};
            if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
                ::close(fd);
                errno = EPERM;
                return -1;
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        const int saved = errno;
        ::close(dir);
        errno = saved;
        if (next < 0)
            return -1;
        dir = next;
        start = slash + 1;
    }
}

int OpenFile(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    const int flags = OpenFlags(mode);
    luaL_argcheck(L, flags >= 0, 2, "invalid mode");
    auto* stream = static_cast<luaL_Stream*>(lua_newuserdatauv(L, sizeof(luaL_Stream), 0));
    stream->closef = nullptr;  // not yet open
    luaL_setmetatable(L, LUA_FILEHANDLE);
    int fd = -1;
    int error = 0;
    {
        const std::string folder = TScriptRuntime::Of(L).Limits().FilesFolder;
        fd = OpenUnder(folder, path, flags);
        error = errno;
    }
    if (fd >= 0) {
        stream->f = ::fdopen(fd, mode);
        error = errno;
        if (!stream->f)
            ::close(fd);
    }
    if (fd < 0 || !stream->f) {
        lua_pushnil(L);
        if (error == EPERM)
            lua_pushfstring(L, "%s: only files under scripts-data/ can be opened", path);
        else
            lua_pushfstring(L, "%s: %s", path, std::strerror(error));
        lua_pushinteger(L, error);
        return 3;
    }
    stream->closef = &CloseFile;
    return 1;
}

int Print(lua_State* L)
{
    const int count = lua_gettop(L);
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    for (int i = 1; i <= count; ++i) {
        luaL_tolstring(L, i, nullptr);
        if (i > 1)
            luaL_addchar(&buffer, '\t');
        luaL_addvalue(&buffer);
    }
    luaL_pushresult(&buffer);
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    TScriptRuntime::Of(L).Echo(text, length);
    return 0;
}

int TimeIsUp(lua_State* L)
{
    lua_pushboolean(L, TScriptRuntime::Of(L).Expired());
    return 1;
}

// Written in Lua, by us: load only takes text; table.sort compares in Lua so
// that the time limit reaches a sort of a large table. Lua runs an xpcall
// handler and a finalizer with the hooks off, out of the time limit's
// reach: once the time is up a handler is skipped, and no script sets __gc.
constexpr const char* SandboxPrelude = R"lua(
local rawload, sort, rawxpcall, timeIsUp, rawsetmetatable = ...
local type, rawget, error = type, rawget, error
load = function(chunk, name, mode, ...)
  return rawload(chunk, name, "t", ...)
end
table.sort = function(t, less)
  return sort(t, less or function(a, b) return a < b end)
end
xpcall = function(f, handler, ...)
  return rawxpcall(f, function(e)
    if timeIsUp() then return e end
    return handler(e)
  end, ...)
end
setmetatable = function(t, mt)
  if type(mt) == "table" and rawget(mt, "__gc") ~= nil then
    error("__gc metamethods are not allowed in scripts", 2)
  end
  return rawsetmetatable(t, mt)
end
)lua";

void Keep(lua_State* L, const char* library, std::initializer_list<const char*> names)
{
    lua_getglobal(L, library);
    lua_newtable(L);
    for (const char* name : names) {
        lua_getfield(L, -2, name);
        lua_setfield(L, -2, name);
    }
    lua_setglobal(L, library);
    lua_pop(L, 1);
}

}  // namespace

void OpenSandbox(lua_State* L)
{
    luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
    luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
    luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
    luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
    luaL_requiref(L, LUA_UTF8LIBNAME, luaopen_utf8, 1);
    luaL_requiref(L, LUA_COLIBNAME, luaopen_coroutine, 1);
    luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 1);
    // io's file methods, for the files io.open makes; its table is not kept.
    luaL_requiref(L, LUA_IOLIBNAME, luaopen_io, 0);
    lua_settop(L, 0);

    for (const char* name : {"dofile", "loadfile"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_pushcfunction(L, Print);
    lua_setglobal(L, "print");

    Keep(L, LUA_OSLIBNAME, {"time", "clock", "date"});
    lua_newtable(L);
    lua_pushcfunction(L, OpenFile);
    lua_setfield(L, -2, "open");
    lua_setglobal(L, LUA_IOLIBNAME);

    lua_getglobal(L, LUA_STRLIBNAME);
    lua_pushnil(L);
    lua_setfield(L, -2, "dump");
    GuardPatternFunction(L, "find", pfFind);
    GuardPatternFunction(L, "match", pfMatch);
    GuardPatternFunction(L, "gmatch", pfGmatch);
    GuardPatternFunction(L, "gsub", pfMatch);
    lua_pop(L, 1);

    luaL_loadbufferx(L, SandboxPrelude, std::strlen(SandboxPrelude), "=sandbox", "t");
    lua_getglobal(L, "load");
    lua_getglobal(L, LUA_TABLIBNAME);
    lua_getfield(L, -1, "sort");
    lua_remove(L, -2);
    lua_getglobal(L, "xpcall");
    lua_pushcfunction(L, TimeIsUp);
    lua_getglobal(L, "setmetatable");
    lua_call(L, 5, 0);
}
