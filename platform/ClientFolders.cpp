#include "platform/ClientFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// $HOME, as Qt takes it; a session started without one (a service, say)
// still has the account's own.
std::string HomeFolder()
{
    std::string home = EnvironmentValue("HOME");
    if (!home.empty())
        return home;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        home = found->pw_dir;
    return home.empty() ? "/" : home;
}

// As Qt 6 reads them: a set XDG_..._HOME is taken as it stands.
std::string XdgFolder(const char* variable, const char* underHome)
{
    std::string base = EnvironmentValue(variable);
    if (base.empty())
        base = HomeFolder() + underHome;
    return base + "/vorn-client";
}

}  // namespace

std::string ClientConfigFolder()
{
    return XdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::string ClientDataFolder()
{
    return XdgFolder("XDG_DATA_HOME", "/.local/share");
}

std::string ScriptsDataFolder()
{
    return ClientDataFolder() + "/scripts-data";
}
