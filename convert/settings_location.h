#pragma once

#include <string>

// Where the settings file lives, shared by the window and the command line:
//
//   1. the path given with --settings, when there is one;
//   2. the executable's path with ".ini" in place of its extension (or appended
//      when it has none) — build/bin/kelvara.ini — when that file already exists
//      or its folder takes new files;
//   3. otherwise $XDG_CONFIG_HOME/kelvara/kelvara.ini, or
//      ~/.config/kelvara/kelvara.ini when XDG_CONFIG_HOME is unset or not an
//      absolute path.
std::string KelvaraSettingsPath(const std::string& overridePath = {});

// Why the settings file at `path` cannot be used, or "" when it can. A missing
// file can: it reads as the defaults and is made by the first save. Otherwise
// it must be a regular file (not a folder, a FIFO or a device) of at most
// kMaxSettingsFileBytes that this user can read.
std::string KelvaraSettingsFileProblem(const std::string& path);
inline constexpr long long kMaxSettingsFileBytes = 16LL << 20;

// What the choice depends on, for callers and tests that supply it themselves.
struct TSettingsLocationInputs {
    std::string executablePath;  // absolute path of the running program
    bool besideFileExists = false;
    bool besideFolderWritable = false;
    std::string xdgConfigHome;  // the variable's value, empty when unset
    std::string home;           // the home folder
};
std::string KelvaraSettingsPathFor(const std::string& overridePath,
                                   const TSettingsLocationInputs& inputs);

// The settings file beside an executable: its extension replaced by ".ini".
std::string KelvaraSettingsFileBeside(const std::string& executablePath);

// The user's home folder with a trailing "/" ($HOME, else the password entry,
// else "/"): the default of the chosen output folder.
std::string KelvaraHomeFolder();
