/*
 * Runs Lua through a session and checks how far it can reach: which library functions exist, which
 * files io.open gives, which Lua patterns are refused, and that a line from the server arrives as
 * a plain string. The scripts answer through vorn.echo, and the checks read the recording host.
 * The file tests add a temporary folder, made before and deleted after the test; a session sees it
 * only if FilesFolder is set in the limits it is built from. Moving up the doubled folder is
 * tested on the same kind of tree with no script at all.
 */
#include "tests/script/RecordingHost.h"

#include "script/ScriptsFolder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Each forbidden thing, absent or refused; the result is echoed by the script.
TEST_F(ScriptFixture, ForbiddenCallsAreAbsentOrRefused)
{
    // Each row pairs a Lua expression with the text tostring gives for it. A "nil" row such as
    // os.execute also shows that the os table itself is there, since indexing a missing table
    // would fail the load. Where an expression gives several values, as pcall does, tostring takes
    // the first.
    const struct {
        const char* expression;
        const char* echoed;
    } cases[] = {
        {"os.execute", "nil"},
        {"os.exit", "nil"},
        {"os.remove", "nil"},
        {"os.getenv", "nil"},
        {"io.popen", "nil"},
        {"io.lines", "nil"},
        {"io.output", "nil"},
        {"dofile", "nil"},
        {"loadfile", "nil"},
        {"require", "nil"},
        {"package", "nil"},
        {"debug", "nil"},
        {"string.dump", "nil"},
        {"collectgarbage ~= nil", "true"},
        {"pcall(setmetatable, {}, {__gc = function() while true do end end})", "false"},
        {"os.time() > 0 and os.clock() >= 0 and #os.date('%Y') == 4", "true"},
        {"select(2, load('\\27Lua binary'))", "attempt to load a binary chunk (mode is 't')"},
        {"load('return 1 + 1')()", "2"},
        {"load('return x', 'chunk', 'bt', {x = 5})()", "5"},
        {"utf8.char(233) == '\xc3\xa9' and math.floor(2.5) == 2 and table.concat({1, 2}) == '12' and not coroutine.isyieldable()", "true"},
    };
    for (const auto& c : cases) {
        // One host serves all rows, so an echo left from the row before would make the list two
        // long and fail the comparison.
        host.echoed.clear();
        // The assertion inside Load ends only Load, not this test; after a load error the check
        // below still runs and names the expression.
        Load(std::string("vorn.echo(tostring(") + c.expression + "))");
        EXPECT_EQ(host.echoed, Strings{c.echoed}) << c.expression;
    }
}

// The inherited session is built without a FilesFolder, so a test that wants script files builds a
// second session on the same host.
class ScriptFilesTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        // mkdtemp writes the name it chose over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/vorn-script-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        // This folder is a sibling of scripts-data, so "../outside/secret" names a file that
        // really exists and a nil from io.open cannot be put down to a missing file.
        fs::create_directories(folder / "outside");
        std::ofstream(folder / "outside" / "secret") << "secret";
    }
    // remove_all deletes a symbolic link itself and does not follow it.
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

TEST_F(ScriptFilesTest, IoReachesOnlyScriptsData)
{
    TScriptLimits limits = Limits();
    limits.FilesFolder = (folder / "scripts-data").string();
    TScriptSession files(host, limits);
    fs::create_directories(folder / "scripts-data" / "sub");
    // One link leads to a folder and one straight to a file, so a path through a link and a path
    // that ends in one are both tried.
    fs::create_symlink(folder / "outside", folder / "scripts-data" / "link");
    fs::create_symlink(folder / "outside" / "secret", folder / "scripts-data" / "secret-link");
    const char* script = R"lua(
        local f = assert(io.open("notes.txt", "w")) f:write("gold 12\n") f:close()
        local g = assert(io.open("sub/more.txt", "a")) g:write("x") g:close()
        for line in io.open("notes.txt"):lines() do vorn.echo(line) end
        for _, path in ipairs({"../outside/secret", "/etc/passwd", "link/secret", "secret-link", "sub/../notes.txt",
                               "", "sub", "missing/file"}) do
          local h, err = io.open(path)
          vorn.echo(tostring(h) .. " " .. tostring(err))
        end
    )lua";
    ASSERT_EQ(files.Load({{"init.lua", script}}), "");
    // One line read back from notes.txt and eight paths tried make nine; the indexes below rely on
    // it.
    ASSERT_EQ(host.echoed.size(), 9u);
    EXPECT_EQ(host.echoed[0], "gold 12");
    for (std::size_t i = 1; i < host.echoed.size(); ++i)
        EXPECT_EQ(host.echoed[i].rfind("nil ", 0), 0u) << host.echoed[i];
    EXPECT_NE(host.echoed[1].find("only files under scripts-data/"), std::string::npos) << host.echoed[1];
    EXPECT_TRUE(fs::exists(folder / "scripts-data" / "notes.txt"));
    // The file must be readable and writable by its owner alone; the mask keeps just the nine
    // permission bits.
    EXPECT_EQ(fs::status(folder / "scripts-data" / "notes.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::exists(folder / "scripts-data" / "sub" / "more.txt"));
}

// What an earlier window wrote into scripts-data/scripts-data comes up into
// scripts-data, except where a file or link of the same name is in the way:
// that one stays, and so does the doubled copy. Nothing is lost or replaced.
TEST_F(ScriptFilesTest, FilesWrittenOneFolderTooDeepMoveUpWhereNothingIsInTheWay)
{
    const fs::path data = folder / "scripts-data";
    const fs::path doubled = data / "scripts-data";
    const auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    // A file that is missing reads as an empty string too, which is why existence is checked apart
    // from the text.
    const auto read = [](const fs::path& path) {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    write(doubled / "notes.txt", "doubled notes");
    write(doubled / "kept.txt", "doubled kept");
    write(data / "kept.txt", "kept");
    write(doubled / "maps" / "north.txt", "doubled north");
    write(doubled / "maps" / "south.txt", "doubled south");
    write(data / "maps" / "south.txt", "south");
    write(doubled / "areas" / "east.txt", "doubled east");
    // Above, link is a symbolic link; below, it is a real folder. Merging the two by following the
    // link would put inside.txt into outside, which the table checks for.
    fs::create_symlink(folder / "outside", data / "link");
    write(doubled / "link" / "inside.txt", "doubled inside");

    MoveUpDoubledScriptsFolder(data.string());

    const struct {
        fs::path path;
        const char* text;  // "": not there
    } after[] = {
        {data / "notes.txt", "doubled notes"},
        {data / "kept.txt", "kept"},
        {doubled / "kept.txt", "doubled kept"},
        {data / "maps" / "north.txt", "doubled north"},
        {data / "maps" / "south.txt", "south"},
        {doubled / "maps" / "south.txt", "doubled south"},
        {data / "areas" / "east.txt", "doubled east"},
        {doubled / "link" / "inside.txt", "doubled inside"},
        {folder / "outside" / "inside.txt", ""},
        {doubled / "notes.txt", ""},
        {doubled / "maps" / "north.txt", ""},
    };
    for (const auto& each : after) {
        SCOPED_TRACE(each.path.string());
        EXPECT_EQ(fs::exists(each.path), *each.text != '\0');
        if (*each.text != '\0') {
            EXPECT_EQ(read(each.path), each.text);
        }
    }
    EXPECT_FALSE(fs::exists(doubled / "areas"));  // emptied folders go

    // Once everything is up, the doubled folder goes too; a second start
    // finds nothing to do.
    fs::remove_all(doubled);
    // The files that had to stay in the first run would have kept the doubled folder alive, so
    // this part starts with one file that is free to move.
    write(doubled / "last.txt", "last");
    MoveUpDoubledScriptsFolder(data.string());
    EXPECT_FALSE(fs::exists(doubled));
    EXPECT_EQ(read(data / "last.txt"), "last");
    MoveUpDoubledScriptsFolder(data.string());
    EXPECT_EQ(read(data / "last.txt"), "last");
}

TEST_F(ScriptFixture, WithoutADataFolderIoOpensNothing)
{
    // The fixture's limits name no folder. io.open must then return nil and not raise an error,
    // which would fail the load.
    Load("vorn.echo(tostring(io.open('notes.txt', 'w')))");
    EXPECT_EQ(host.echoed, Strings{"nil"});
}

// Lua's own patterns backtrack inside one C call, out of the time limit's
// reach: a costly pattern on a long text is refused at once; usual ones work.
TEST_F(ScriptFixture, LuaPatternsThatCouldRunForeverAreRefused)
{
    // The text has no b, so four lazy runs before one would try a number of splits that grows at
    // least with the fourth power of 65536. A plain find does not backtrack and is allowed. The
    // gsub row echoes its count: "a,b,,c" holds 3 commas.
    Load(R"lua(
        vorn.trigger("^check$", function()
          local long = string.rep("a", 65536)
          local ok, err = pcall(string.find, long, ".-.-.-.-b")
          vorn.echo(tostring(ok) .. " " .. tostring(err))
          ok, err = pcall(function() return long:match("(a*)*b") end)
          vorn.echo(tostring(ok))
          ok = pcall(string.gsub, long, "a-a-a-b", "")
          vorn.echo(tostring(ok))
          vorn.echo(tostring(long:find("aaab", 1, true)))
          vorn.echo(("You have 12 gold"):match("^You have (%d+) gold$"))
          vorn.echo(select(2, ("a,b,,c"):gsub(",", ";")))
          vorn.echo(vorn.match(long .. "b", "(a+)+b$") and "linear" or "none")
          vorn.echo(vorn.match("hp 42/50", "(\\d+)/(\\d+)"))
        end)
    )lua");
    // Real time is measured here, as the fixture's own clock stands still unless a test moves it.
    const auto started = std::chrono::steady_clock::now();
    LineThrough(session, "check");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    ASSERT_EQ(host.echoed.size(), 8u) << (host.reported.empty() ? "" : host.reported[0]);
    EXPECT_NE(host.echoed[0].find("false"), std::string::npos);
    EXPECT_NE(host.echoed[0].find("pattern too costly"), std::string::npos) << host.echoed[0];
    EXPECT_EQ(host.echoed[1], "false");
    EXPECT_EQ(host.echoed[2], "false");
    EXPECT_EQ(host.echoed[3], "nil");
    EXPECT_EQ(host.echoed[4], "12");
    EXPECT_EQ(host.echoed[5], "3");
    EXPECT_EQ(host.echoed[6], "linear");
    EXPECT_EQ(host.echoed[7], "42");
}

// Server text is data: whatever a line says, it reaches the script as a
// string and nothing in it runs.
TEST_F(ScriptFixture, ServerTextIsNeverRun)
{
    Load(R"lua(
        vorn.trigger("^say (.*)$", function(line, c) said = c[1] vorn.echo(type(c[1]) .. ":" .. c[1]) end)
        vorn.gag("^say")
    )lua");
    // Pieces that would mean something if the text were pasted into Lua source, a replacement
    // template, a format or a pattern. The echo must give them back byte for byte, and it arrives
    // although the line is gagged.
    const std::string hostile = "]] os.exit(1) --[[ \x1b[31m $1 %s \\1 \xc3\xa9";
    const TLineVerdict verdict = LineThrough(session, "say " + hostile);
    EXPECT_EQ(verdict.Fate, TLineFate::lfGagged);
    EXPECT_EQ(host.echoed, Strings{"string:" + hostile});
    EXPECT_TRUE(host.reported.empty());
}
