#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"
#ifndef KELVARA_NO_GUI
#include "app/windows_module.h"
#include "rawinput/plugin_host.h"
#endif

namespace {

#ifndef KELVARA_NO_GUI
// Loads the windows module from beside the executable (a build folder) or from
// the library folder of an installation, and runs the windows.
int runWindows(int argc, char** argv, const TKelvaraArgs& args) {
    const std::string beside = IEExecutableFolder() + kKelvaraWindowsModule;
    const std::string installed =
        IEExecutableFolder() + "../" KELVARA_INSTALL_LIBDIR "/kelvara/" + kKelvaraWindowsModule;
    void* module = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) module = dlopen(installed.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "kelvara: cannot load the windows (%s): %s\n", installed.c_str(),
                     dlerror());
        return 1;
    }
    const auto entry = reinterpret_cast<TKelvaraWindowsMain>(dlsym(module, kKelvaraWindowsEntry));
    if (!entry) {
        std::fprintf(stderr, "kelvara: %s has no entry point\n", kKelvaraWindowsModule);
        return 1;
    }
    std::vector<const char*> paths;
    for (const std::string& p : args.OpenPaths) paths.push_back(p.c_str());
    // The module stays loaded until the process ends.
    return entry(argc, argv, args.SettingsFile.c_str(), paths.data(), paths.size());
}
#endif

}  // namespace

// Without a command the program opens its main window; with one it runs the
// command line, which never creates an application object and so needs no
// display, nor Qt at all.
int main(int argc, char** argv) {
    TKelvaraArgs args = KelvaraParseArgs(argc, argv);
    // One settings file for the windows and every command, checked before
    // anything reads it.
    if (const std::string problem = KelvaraResolveSettingsFile(args); !problem.empty()) {
        std::fprintf(stderr, "kelvara: %s\n", problem.c_str());
        return 2;
    }
    if (args.WantsWindow()) {
#ifndef KELVARA_NO_GUI
        return runWindows(argc, argv, args);
#else
        std::fputs("kelvara: this build has no windows; 'kelvara --help' lists the commands\n",
                   stderr);
        return 2;
#endif
    }
    // Without TZ the C library looks at /etc/localtime again on every local-time
    // conversion (LibRaw makes a few for each RAW file it opens); naming that file
    // as the zone gives the same times and reads it once.
    setenv("TZ", ":/etc/localtime", 0);
    return KelvaraMain(args);
}
