#pragma once

#include <cstddef>

// The entry point of the windows module (kelvara-windows.so): runs
// KelvaraGuiMain (app/gui_main.h) in `language`, the one the program chose, and
// returns its exit code.
extern "C" {
using TKelvaraWindowsMain = int (*)(int argc, char** argv, const char* settingsFile,
                                    const char* const* openPaths, size_t openPathCount,
                                    const char* language);
}
inline constexpr const char* kKelvaraWindowsModule = "kelvara-windows.so";
inline constexpr const char* kKelvaraWindowsEntry = "KelvaraWindowsMain";
