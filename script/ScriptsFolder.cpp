/*
 * Merges a nested folder into its parent with a stack of source and target pairs. Each entry is
 * renamed across in one step where its name is free; where both sides hold a real folder of that
 * name, the two become a new pair. The folders visited are noted, so that they can be removed at
 * the end.
 */
#include "script/ScriptsFolder.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

// Uses lstat, so a symbolic link to a folder does not count as one and is not walked into.
bool IsRealFolder(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Collects the names before the caller renames anything, so the folder does not change under
// readdir. One that cannot be opened looks empty.
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace

void MoveUpDoubledScriptsFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    const std::string doubled = folder + "/scripts-data";
    if (!IsRealFolder(doubled))
        return;
    // Folders to empty into their places, deepest last; walked without
    // recursion, and emptied folders removed deepest first.
    std::vector<std::pair<std::string, std::string>> pending{{doubled, folder}};
    std::vector<std::string> emptied;
    while (!pending.empty()) {
        const auto [from, to] = pending.back();
        pending.pop_back();
        emptied.push_back(from);
        for (const std::string& name : NamesIn(from)) {
            const std::string source = from + "/" + name;
            const std::string target = to + "/" + name;
            // Never replaces: another client may be writing the same name.
            if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
                continue;
            // errno is tested first because the lstat calls may overwrite it. If both sides have
            // "a", then "a/x" is tried on a later round.
            if (errno == EEXIST && IsRealFolder(source) && IsRealFolder(target))
                pending.emplace_back(source, target);
        }
    }
    for (auto it = emptied.rbegin(); it != emptied.rend(); ++it)
        ::rmdir(it->c_str());  // fails, harmlessly, where something stayed
}
