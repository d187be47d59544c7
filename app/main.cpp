#include "app/gui_main.h"
#include "cli/cli.h"

// Without a command the program opens its main window; with one it runs the
// command line, which never creates an application object and so needs no display.
int main(int argc, char** argv) {
    if (KelvaraWantsWindow(argc, argv)) return KelvaraGuiMain(argc, argv);
    return KelvaraMain(argc, argv);
}
