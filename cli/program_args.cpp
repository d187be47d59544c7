/*
 * Sorts the words of the argument list into what the program itself acts on and what a command
 * gets. KelvaraParseArgs reads leading options up to the first other word, which becomes either
 * the first path to open or the command. For convert and info, takeOption then pulls --settings
 * and --lang out of the command's own words, overriding values given earlier.
 * KelvaraResolveSettingsFile works on that finished result and replaces the file name in it with
 * the resolved path.
 */
#include "cli/program_args.h"

#include <sys/stat.h>

#include "convert/settings_location.h"
#include "imaging/ie_translate.h"

namespace {

// Takes "NAME VALUE" and "NAME=VALUE" out of a command's arguments (before
// "--"), into `value`. False when the last one lacks its value.
bool takeOption(std::vector<std::string>& rest, const std::string& name, std::string& value) {
    // Moved into `rest` only at the end, so a missing value leaves the arguments as they were.
    // "--" itself is kept too, and everything after it passes through untouched.
    std::vector<std::string> kept;
    bool optionsDone = false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const std::string& a = rest[i];
        if (!optionsDone && a == "--") optionsDone = true;
        if (!optionsDone && a == name) {
            if (i + 1 >= rest.size()) return false;
            value = rest[++i];
        } else if (!optionsDone && a.rfind(name + "=", 0) == 0) {
            value = a.substr(name.size() + 1);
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
    // With argc 0 nothing is skipped: argv + 1 would lie past the end of the range.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            r.Help = true;
            continue;
        }
        if (a == "--version") {
            r.Version = true;
            continue;
        }
        if (a == "--settings" || a == "--lang") {
            if (i + 1 >= args.size()) {
                // An earlier --help or --version wins over the missing value.
                if (!r.Help && !r.Version)
                    r.Error = a == "--lang" ? IETr("--lang 다음에 언어를 적어 주세요")
                                            : IETr("--settings 다음에 파일을 적어 주세요");
                return r;
            }
            (a == "--lang" ? r.Language : r.SettingsFile) = args[++i];
            continue;
        }
        if (a.rfind("--settings=", 0) == 0) {
            r.SettingsFile = a.substr(11);
            continue;
        }
        if (a.rfind("--lang=", 0) == 0) {
            r.Language = a.substr(7);
            continue;
        }
        break;
    }
    // Help and the version take no command; what follows them is not read.
    if (r.Help || r.Version) return r;
    // convert and info are commands even where files of those names exist; `./convert` opens such
    // a file.
    if (i < args.size() && args[i] != "convert" && args[i] != "info" &&
        args[i].rfind('-', 0) != 0) {
        struct stat st {};
        if (stat(args[i].c_str(), &st) == 0) {
            // Only the first word was checked for existence; the others follow as given.
            r.OpenPaths.assign(args.begin() + long(i), args.end());
            return r;
        }
    }
    if (i < args.size()) {
        // Whatever stands here is the command; an unknown one, an unknown option
        // included, is reported by the command line.
        r.Command = args[i];
        r.Rest.assign(args.begin() + long(i) + 1, args.end());
        if (r.Command == "convert" || r.Command == "info") {
            if (!takeOption(r.Rest, "--settings", r.SettingsFile))
                r.Error = r.Command + ": " + IETr("--settings 다음에 파일을 적어 주세요");
            else if (!takeOption(r.Rest, "--lang", r.Language))
                r.Error = r.Command + ": " + IETr("--lang 다음에 언어를 적어 주세요");
        }
    }
    return r;
}

std::string KelvaraResolveSettingsFile(TKelvaraArgs& args) {
    if (args.Help || args.Version || !args.Error.empty()) return {};
    args.SettingsFile = KelvaraSettingsPath(args.SettingsFile);
    return KelvaraSettingsFileProblem(args.SettingsFile);
}
