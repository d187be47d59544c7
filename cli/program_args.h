#pragma once

#include <string>
#include <vector>

// What the program's own arguments ask for, read once in main(): the options
// before the command (--settings, --help, --version), the command and the rest,
// which belongs to the command. No command, no help and no version means the
// main window.
struct TKelvaraArgs {
    std::string SettingsFile;  // --settings FILE; empty for the default place
    bool Help = false;
    bool Version = false;
    std::string Command;            // "convert", "info", ...; empty when none
    std::vector<std::string> Rest;  // the command's own arguments
    // Files and folders for the main window to open, when the first word after
    // the options names one that exists rather than a command (a file manager's
    // "open with": `kelvara FILE...` or `kelvara FOLDER`).
    std::vector<std::string> OpenPaths;
    std::string Error;  // a usage error, already worded

    bool WantsWindow() const { return !Help && !Version && Command.empty() && Error.empty(); }
};

TKelvaraArgs KelvaraParseArgs(int argc, const char* const* argv);
