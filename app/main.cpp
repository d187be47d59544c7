#ifndef KELVARA_NO_GUI
#include "app/gui_main.h"
#endif
#include <cstdio>

#include "cli/cli.h"

// Without a command the program opens its main window; with one it runs the
// command line, which never creates an application object and so needs no display.
int main(int argc, char** argv) {
    const TKelvaraArgs args = KelvaraParseArgs(argc, argv);
    if (args.WantsWindow()) {
#ifndef KELVARA_NO_GUI
        return KelvaraGuiMain(argc, argv, args.SettingsFile, args.OpenPaths);
#else
        std::fputs("kelvara: this build has no windows; 'kelvara --help' lists the commands\n",
                   stderr);
        return 2;
#endif
    }
    return KelvaraMain(args);
}
