#include "cli/info_command.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <thread>

#include "cli/command_args.h"
#include "cli/ordered_jobs.h"
#include "convert/formats_setup.h"
#include "convert/info_list.h"
#include "convert/text_escape.h"
#include "imaging/img_io.h"

namespace {

constexpr int kMaxInfoJobs = 256;

int usageError(const std::string& message) {
    std::cerr << "kelvara: info: " << message << "\n"
              << "Try 'kelvara info --help'.\n";
    return 2;
}

// What `info` writes for one file: its description for the output, the reason
// it could not be read for the error stream, and whether it failed.
struct TDescription {
    std::string text;
    std::string error;
    bool failed = false;
};

// Reads what describes one file, as the window's information panel does.
TDescription describe(const std::string& path, bool keys) {
    TDescription d;
    // A fresh IO object per file: nothing of one file's record leaks into the next.
    TImgIO io;
    // As the information panel loads: the embedded thumbnail is enough.
    if (!keys) io.Params.SetGetThumbnail(true);
    try {
        io.LoadInfoFromFile(path);
    } catch (const std::exception& e) {
        d.error = std::string("kelvara: ") + e.what() + "\n";
        d.failed = true;
        return d;
    }
    const TIOParamsVals& p = io.Params;
    if (io.Aborting) {
        d.error = "kelvara: cannot decode " + path + ": " +
                  (io.AbortReason.empty() ? "unreadable image" : io.AbortReason) + "\n";
        d.failed = true;
        // A file that opens but cannot be decoded still shows what its metadata
        // gave, as the panel does; one that gave nothing has no block of zeros.
        if (keys || (!p.EXIF_HasEXIFData && (p.Width <= 0 || p.Height <= 0))) return d;
    }
    std::string& out = d.text;
    if (keys) {
        out += path + "\n";
        for (const std::string& key : p.PropertyKeys())
            out += key + "=" + EscapeControls(p.GetProperty(key)) + "\n";
    } else {
        const TIEInfoLabels labels = IEInfoLabels(path, p);
        out += labels.File + "\n" + labels.Pixel + "\n" + labels.Bit + "\n";
        for (const TIEInfoRow& row : IEExifInfoRows(p))
            out += row.Caption + "\t" + EscapeControls(row.Value) + "\n";
        // A RAW file its decoder cannot develop, converted from its preview.
        if (!p.RAW_DecoderNote.empty())
            out += "RAW decoder\t" + EscapeControls(p.RAW_DecoderNote) + "\n";
    }
    return d;
}

// describe(), with a failure of the thread's own (out of memory) as the file's.
TDescription describeSafely(const std::string& path, bool keys) {
    try {
        return describe(path, keys);
    } catch (const std::exception& e) {
        TDescription d;
        d.error = "kelvara: " + path + ": " + e.what() + "\n";
        d.failed = true;
        return d;
    }
}

const char kHelp[] =
    "Usage: kelvara [--settings FILE] info [options] FILE...\n"
    "\n"
    "Describes each FILE as the information panel does: file name, size, bit depth\n"
    "and the 21 rows of EXIF information, or with --keys every parameter of the\n"
    "image as KEY=VALUE, in table order (control characters in values written as\n"
    "\\n, \\r, \\t or \\xNN). The files come out in the order given, each error in its\n"
    "place.\n"
    "\n"
    "Options:\n";

}  // namespace

int RunInfoCommand(const std::vector<std::string>& args) {
    bool keys = false, help = false;
    int jobs = 0;
    const std::vector<TCommandOption> options = {
        {"--keys", "", "", "every parameter as KEY=VALUE",
         [&](const std::string&) { keys = true; }},
        {"--jobs", "-j", "N", "describe N files at a time (default: one per processor, at most 16)",
         [&](const std::string& v) {
             if (!ParseDecimal(v, jobs) || jobs < 1 || jobs > kMaxInfoJobs)
                 throw TUsageError{"--jobs must be a number from 1 to " +
                                   std::to_string(kMaxInfoJobs) + ", not '" + v + "'"};
         }},
        SettingsOptionHelp(),
        {"--help", "-h", "", "show this help", [&](const std::string&) { help = true; }},
    };
    std::vector<std::string> files;
    try {
        files = ParseCommandArgs(args, options, nullptr);
    } catch (const TUsageError& e) {
        return usageError(e.message);
    }
    if (help) {
        std::cout << kHelp << CommandOptionsHelp(options, false);
        return 0;
    }
    if (files.empty()) return usageError("no file given");
    if (jobs == 0) jobs = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    jobs = int(std::min(size_t(jobs), files.size()));

    KelvaraInstallFormats();
    int status = 0;
    TOrderedJobs<TDescription> run;
    run.work = [&](size_t i, int) { return describeSafely(files[i], keys); };
    // No flush: the error stream is tied to the output, so an error still comes
    // out after the descriptions before it.
    run.emit = [&](size_t, TDescription& d) {
        if (d.failed) status = 1;
        if (!d.error.empty()) std::cerr << d.error;
        std::cout << d.text;
    };
    // The threads run a window of files ahead of the output, so that a slow
    // reader of the output does not make them hold every description.
    run.ahead = size_t(jobs) * 16;
    run.Run(OneGroupPerItem(files.size()), files.size(), jobs);
    return status;
}
