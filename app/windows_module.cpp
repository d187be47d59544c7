// The windows as a module of their own, loaded by the program only when it
// opens them: the command line starts without Qt's libraries, which take most
// of a short command's time to load and relocate.

#include "app/windows_module.h"

#include <cstddef>
#include <string>
#include <vector>

#include "app/gui_main.h"

extern "C" __attribute__((visibility("default"))) int KelvaraWindowsMain(
    int argc, char** argv, const char* settingsFile, const char* const* openPaths,
    size_t openPathCount, const char* language) {
    std::vector<std::string> paths(openPaths, openPaths + openPathCount);
    return KelvaraGuiMain(argc, argv, settingsFile ? settingsFile : "", paths,
                          language ? language : "");
}
