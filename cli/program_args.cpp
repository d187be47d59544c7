#include "cli/program_args.h"

#include <sys/stat.h>

#include "convert/settings_location.h"

namespace {

// Takes "--settings FILE" and "--settings=FILE" out of a command's arguments
// (before "--"), into `file`. False when the last one lacks its file.
bool takeSettings(std::vector<std::string>& rest, std::string& file) {
    std::vector<std::string> kept;
    bool optionsDone = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        if (!optionsDone && a == "--") optionsDone = true;
        if (!optionsDone && a == "--settings") {
            if (i + 1 >= rest.size()) return false;
            file = rest[++i];
        } else if (!optionsDone && a.rfind("--settings=", 0) == 0) {
            file = a.substr(11);
        } else {
            kept.push_back(a);
        }
    }
    rest = std::move(kept);
    return true;
}

}  // namespace

TKelvaraArgs KelvaraParseArgs(int argc, const char* const* argv) {
    TKelvaraArgs r;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            r.Help = true;
            return r;
        }
        if (a == "--version") {
            r.Version = true;
            return r;
        }
        if (a == "--settings") {
            if (i + 1 >= args.size()) {
                r.Error = "--settings needs a file";
                return r;
            }
            r.SettingsFile = args[++i];
            continue;
        }
        if (a.rfind("--settings=", 0) == 0) {
            r.SettingsFile = a.substr(11);
            continue;
        }
        break;
    }
    if (i < args.size() && args[i] != "convert" && args[i] != "info" &&
        args[i].rfind('-', 0) != 0) {
        struct stat st {};
        if (stat(args[i].c_str(), &st) == 0) {
            r.OpenPaths.assign(args.begin() + long(i), args.end());
            return r;
        }
    }
    if (i < args.size()) {
        // Whatever stands here is the command; an unknown one, an unknown option
        // included, is reported by the command line.
        r.Command = args[i];
        r.Rest.assign(args.begin() + long(i) + 1, args.end());
        if ((r.Command == "convert" || r.Command == "info") &&
            !takeSettings(r.Rest, r.SettingsFile))
            r.Error = r.Command + ": --settings needs a file";
    }
    return r;
}

std::string KelvaraResolveSettingsFile(TKelvaraArgs& args) {
    if (args.Help || args.Version || !args.Error.empty()) return {};
    args.SettingsFile = KelvaraSettingsPath(args.SettingsFile);
    return KelvaraSettingsFileProblem(args.SettingsFile);
}
