#pragma once

#include <string>
#include <vector>

// What the program's own arguments ask for, read once in main(): the options
// before the command (--settings, --lang, --help, --version), the command and
// the rest, which belongs to the command. No command, no help and no version
// means the main window. Errors are worded in the language in use: main()
// reads the arguments again once it has chosen the language.
struct TKelvaraArgs {
    // --settings FILE, before the command or among the arguments of `info` and
    // `convert` (the last one given counts); empty for the default place. After
    // KelvaraResolveSettingsFile, the settings file's path.
    std::string SettingsFile;
    // --lang CODE, where --settings may stand; empty when not given.
    std::string Language;
    bool Help = false;
    bool Version = false;
    std::string Command;            // "convert", "info", ...; empty when none
    std::vector<std::string> Rest;  // the command's own arguments, --settings taken out
    // Files and folders for the main window to open, when the first word after
    // the options names one that exists rather than a command (a file manager's
    // "open with": `kelvara FILE...` or `kelvara FOLDER`).
    std::vector<std::string> OpenPaths;
    std::string Error;  // a usage error, already worded

    bool WantsWindow() const { return !Help && !Version && Command.empty() && Error.empty(); }
};

TKelvaraArgs KelvaraParseArgs(int argc, const char* const* argv);

// Where the settings file of this start is (the one named, or the usual place)
// and whether it can be used: a missing file can (it reads as the defaults), a
// regular file of sane size that can be read can, anything else (a folder, a
// FIFO, a device, a huge file) cannot. Sets args.SettingsFile to the path and
// returns the message for a file that cannot be used, else "". Nothing is
// resolved for --help, --version or a usage error.
std::string KelvaraResolveSettingsFile(TKelvaraArgs& args);
