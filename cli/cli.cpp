#include "cli/cli.h"

#include <iostream>

#include "cli/convert_command.h"
#include "cli/info_command.h"
#include "convert/image_memory_limit.h"
#include "convert/program_title.h"

namespace {

const char kUsage[] =
    "Usage: kelvara [--settings FILE] [COMMAND [ARGS...]]\n"
    "\n"
    "Commands:\n"
    "  convert [options] FILE...\n"
    "                        convert to JPEG or TIFF ('kelvara convert --help' lists the options)\n"
    "  info FILE...          file name, size, bit depth and the 21 rows of EXIF information\n"
    "                        of each image, as the window's information panel shows them\n"
    "  info --keys FILE...   every parameter of each image as KEY=VALUE, in table order;\n"
    "                        control characters in values are written as \\n, \\r, \\t or \\xNN\n"
    "  info --jobs N ...     describe N files at a time (default: one per processor); the\n"
    "                        descriptions still come out in the order the files were given\n"
    "\n"
    "Options:\n"
    "  --settings FILE       use FILE as the settings file (also after the command)\n"
    "  --help                show this help\n"
    "  --version             show the program version\n"
    "\n"
    "Exit status: 0 when every file was read or converted, 1 when a file could not be\n"
    "opened, decoded or written (the message names it; the other files are still done),\n"
    "2 for a usage error or a settings file that cannot be used.\n";

int usageError(const std::string& message) {
    std::cerr << "kelvara: " << message << "\n"
              << "Try 'kelvara --help'.\n";
    return 2;
}

}  // namespace

int KelvaraMain(const TKelvaraArgs& args) {
    if (!args.Error.empty()) return usageError(args.Error);
    if (args.Help) {
        std::cout << kUsage;
        return 0;
    }
    if (args.Version) {
        std::cout << kKelvaraTitle << "\n";
        return 0;
    }
    if (args.Command.empty()) {
        std::cout << kUsage;
        return 0;
    }
    if (args.Command != "info" && args.Command != "convert")
        return usageError("unknown command " + args.Command);
    // The settings file main() resolved, for the memory limit and the
    // conversion options alike.
    ApplyImageMemoryLimit(args.SettingsFile);
    if (args.Command == "info") return RunInfoCommand(args.Rest);
    return RunConvertCommand(args.Rest, args.SettingsFile);
}
