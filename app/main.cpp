#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "convert/program_language.h"
#include "convert/settings_location.h"
#include "imaging/ie_translate.h"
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
        std::fprintf(stderr, "kelvara: %s\n",
                     IETrF("창을 열 수 없습니다 (%1): %2", installed, dlerror()).c_str());
        return 1;
    }
    const auto entry = reinterpret_cast<TKelvaraWindowsMain>(dlsym(module, kKelvaraWindowsEntry));
    if (!entry) {
        std::fprintf(stderr, "kelvara: %s\n",
                     IETrF("%1에 시작 함수가 없습니다", kKelvaraWindowsModule).c_str());
        return 1;
    }
    std::vector<const char*> paths;
    for (const std::string& p : args.OpenPaths) paths.push_back(p.c_str());
    // The module stays loaded until the process ends.
    return entry(argc, argv, args.SettingsFile.c_str(), paths.data(), paths.size(),
                 IELanguage().c_str());
}
#endif

}  // namespace

// Without a command the program opens its main window; with one it runs the
// command line, which never creates an application object and so needs no
// display, nor Qt at all.
int main(int argc, char** argv) {
    TKelvaraArgs args = KelvaraParseArgs(argc, argv);
    // The language first, so that every message speaks it: --lang, the settings
    // file, the locale. The arguments are read again for errors in it.
    const TKelvaraLanguageChoice language =
        KelvaraChooseLanguage(args.Language, KelvaraSettingsPath(args.SettingsFile));
    if (std::string problem; !KelvaraUseLanguage(language.language, &problem))
        std::fprintf(stderr, "kelvara: %s\n", problem.c_str());
    if (!language.unknown.empty()) {
        std::fprintf(stderr, "kelvara: %s\n",
                     KelvaraUnknownLanguageMessage(language.unknown).c_str());
        return 2;
    }
    if (!args.Error.empty()) args = KelvaraParseArgs(argc, argv);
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
        std::fprintf(
            stderr, "kelvara: %s\n",
            IETr("이 프로그램에는 창이 없습니다. 'kelvara --help'에서 명령을 볼 수 있습니다"));
        return 2;
#endif
    }
    // Without TZ the C library looks at /etc/localtime again on every local-time
    // conversion (LibRaw makes a few for each RAW file it opens); naming that file
    // as the zone gives the same times and reads it once.
    setenv("TZ", ":/etc/localtime", 0);
    return KelvaraMain(args);
}
