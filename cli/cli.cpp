#include "cli/cli.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/convert_command.h"
#include "convert/formats_setup.h"
#include "convert/image_memory_limit.h"
#include "convert/info_list.h"
#include "convert/program_title.h"
#include "convert/settings_location.h"
#include "imaging/img_io.h"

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
    "\n"
    "Options:\n"
    "  --settings FILE       use FILE as the settings file\n"
    "  --help                show this help\n"
    "  --version             show the program version\n"
    "\n"
    "Exit status: 0 when every file was read or converted, 1 when a file could not be\n"
    "opened, decoded or written (the message names it; the other files are still done),\n"
    "2 for a usage error.\n";

std::string escapeValue(const std::string& v) {
    std::string out;
    out.reserve(v.size());
    for (unsigned char c : v) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 32 || c == 127) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out.push_back(char(c));
                }
        }
    }
    return out;
}

int usageError(const std::string& message) {
    std::cerr << "kelvara: " << message << "\n"
              << "Try 'kelvara --help'.\n";
    return 2;
}

// Reads what describes one file, as the window's information panel does;
// prints the reason and returns false when it cannot be opened or decoded.
bool loadForInfo(TImgIO& io, const std::string& path) {
    try {
        io.LoadInfoFromFile(path);
    } catch (const std::exception& e) {
        std::cerr << "kelvara: " << e.what() << "\n";
        return false;
    }
    if (io.Aborting) {
        std::cerr << "kelvara: cannot decode " << path << ": "
                  << (io.AbortReason.empty() ? "unreadable image" : io.AbortReason) << "\n";
        return false;
    }
    return true;
}

int runInfo(const std::vector<std::string>& args) {
    bool keys = false;
    std::vector<std::string> files;
    bool optionsDone = false;
    for (const std::string& a : args) {
        if (!optionsDone && a == "--keys") {
            keys = true;
        } else if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
            return usageError("info: unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usageError("info: no file given");

    KelvaraInstallFormats();
    int status = 0;
    for (const std::string& path : files) {
        // A fresh IO object per file: nothing of one file's record leaks into the next.
        TImgIO io;
        // As the information panel loads: the embedded thumbnail is enough.
        if (!keys) io.Params.SetGetThumbnail(true);
        if (!loadForInfo(io, path)) {
            status = 1;
            // A file that opens but cannot be decoded still shows what its
            // metadata gave, as the panel does.
            if (keys || !io.Aborting) continue;
        }
        const TIOParamsVals& p = io.Params;
        if (keys) {
            std::cout << path << "\n";
            for (const std::string& key : p.PropertyKeys())
                std::cout << key << "=" << escapeValue(p.GetProperty(key)) << "\n";
        } else {
            const TIEInfoLabels labels = IEInfoLabels(path, p);
            std::cout << labels.File << "\n" << labels.Pixel << "\n" << labels.Bit << "\n";
            for (const TIEInfoRow& row : IEExifInfoRows(p))
                std::cout << row.Caption << "\t" << escapeValue(row.Value) << "\n";
        }
        // No flush per file: the error stream is tied to this one, so an error
        // still comes out after the descriptions before it.
    }
    return status;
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
    ApplyImageMemoryLimit(KelvaraSettingsPath(args.SettingsFile));
    if (args.Command == "info") return runInfo(args.Rest);
    if (args.Command == "convert") return RunConvertCommand(args.Rest, args.SettingsFile);
    return usageError("unknown command " + args.Command);
}
