// HomeFolder.h: the one resolver behind every Orvalen path. On Linux the platform's home folder and
// HOME are the same thing: HOME when set and non-empty, otherwise the password database's entry.
// Nothing ever falls back to /tmp: a world-writable folder is no place for our data or for an
// interpreter the recorder runs.
#pragma once

#include <OrvalenFoundation/Environment.h>

#include <filesystem>
#include <stdexcept>

namespace orvalen {

struct HomeFolderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws HomeFolderError when neither source knows a home folder.
std::filesystem::path resolveHomeFolder(const Environment& environment = processEnvironment());

// <home>/.orvalen, the data folder both programs share.
std::filesystem::path orvalenDataFolder(const Environment& environment = processEnvironment());

// Where the user's settings go, as the XDG base-directory rules say: $XDG_CONFIG_HOME when it is an
// absolute path, else <home>/.config. Throws HomeFolderError when that needs a home folder that
// cannot be resolved.
std::filesystem::path userConfigFolder(const Environment& environment = processEnvironment());

// Where the user's data files go (launcher entries among them): $XDG_DATA_HOME when it is an
// absolute path, else <home>/.local/share. Throws HomeFolderError as above.
std::filesystem::path userDataFolder(const Environment& environment = processEnvironment());

// Expands a leading "~" (alone or followed by "/") to the home folder; other paths are returned as
// given. Throws HomeFolderError when the path needs a home folder that cannot be resolved.
std::filesystem::path expandTilde(const std::string& path,
                                  const Environment& environment = processEnvironment());

}  // namespace orvalen
