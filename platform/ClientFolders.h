#pragma once

#include <string>

// Where the client keeps its files: the one rule, for the window (which
// stores through Qt) and for vorn-pipe and the scripts (which have no Qt).
// The per-user folders of the XDG rules, as Qt's QStandardPaths names them on
// Linux (GenericConfigLocation, GenericDataLocation), each with a folder
// "vorn-client" of ours. Worked out on every call, so that a test that points
// XDG_* or HOME elsewhere is obeyed.

// $XDG_CONFIG_HOME/vorn-client, or else $HOME/.config/vorn-client.
std::string ClientConfigFolder();

// $XDG_DATA_HOME/vorn-client, or else $HOME/.local/share/vorn-client.
std::string ClientDataFolder();

// The one folder a script's io reaches: ClientDataFolder()/scripts-data.
std::string ScriptsDataFolder();
