#include "cli/cli.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/convert_command.h"
#include "convert/formats_setup.h"
#include "convert/image_memory_limit.h"
#include "convert/info_list.h"
#include "convert/program_title.h"
#include "convert/settings_location.h"
#include "imaging/img_io.h"

namespace {

constexpr int kMaxInfoJobs = 256;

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
    if (io.Aborting) {
        d.error = "kelvara: cannot decode " + path + ": " +
                  (io.AbortReason.empty() ? "unreadable image" : io.AbortReason) + "\n";
        d.failed = true;
        // A file that opens but cannot be decoded still shows what its metadata
        // gave, as the panel does.
        if (keys) return d;
    }
    const TIOParamsVals& p = io.Params;
    std::string& out = d.text;
    if (keys) {
        out += path + "\n";
        for (const std::string& key : p.PropertyKeys())
            out += key + "=" + escapeValue(p.GetProperty(key)) + "\n";
    } else {
        const TIEInfoLabels labels = IEInfoLabels(path, p);
        out += labels.File + "\n" + labels.Pixel + "\n" + labels.Bit + "\n";
        for (const TIEInfoRow& row : IEExifInfoRows(p))
            out += row.Caption + "\t" + escapeValue(row.Value) + "\n";
    }
    return d;
}

// Writes one file's description, its error first. No flush: the error stream is
// tied to the output, so an error still comes out after the descriptions before it.
void emit(const TDescription& d) {
    if (!d.error.empty()) std::cerr << d.error;
    std::cout << d.text;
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

// Describes the files on `jobs` threads (this one among them) and writes them in
// the order given: whichever thread completes the next file to be written writes
// it, and those after it that are complete already. The threads run at most a
// window of files ahead of the output, so that a slow reader of the output does
// not make them hold every description.
int describeInOrder(const std::vector<std::string>& files, bool keys, int jobs) {
    const size_t window = size_t(jobs) * 16;
    std::vector<std::optional<TDescription>> slots(files.size());
    std::mutex mutex;
    std::condition_variable room;
    size_t next = 0, written = 0;  // under `mutex`, as are the slots and the status
    int status = 0;
    auto work = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            room.wait(lock, [&] { return next >= files.size() || next < written + window; });
            if (next >= files.size()) return;
            const size_t i = next++;
            lock.unlock();
            TDescription d = describeSafely(files[i], keys);
            lock.lock();
            slots[i] = std::move(d);
            const size_t before = written;
            for (; written < files.size() && slots[written]; ++written) {
                if (slots[written]->failed) status = 1;
                emit(*slots[written]);
                slots[written].reset();
            }
            if (written != before) room.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (int j = 1; j < jobs; ++j) threads.emplace_back(work);
    work();
    for (std::thread& t : threads) t.join();
    return status;
}

int runInfo(const std::vector<std::string>& args) {
    bool keys = false;
    int jobs = 0;
    std::vector<std::string> files;
    bool optionsDone = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!optionsDone && a == "--keys") {
            keys = true;
        } else if (!optionsDone && (a == "--jobs" || a.rfind("--jobs=", 0) == 0)) {
            std::string v;
            if (a == "--jobs") {
                if (i + 1 >= args.size()) return usageError("info: --jobs needs a number");
                v = args[++i];
            } else {
                v = a.substr(7);
            }
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), jobs);
            if (ec != std::errc() || end != v.data() + v.size() || jobs < 1 || jobs > kMaxInfoJobs)
                return usageError("info: --jobs must be a number from 1 to " +
                                  std::to_string(kMaxInfoJobs));
        } else if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
            return usageError("info: unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usageError("info: no file given");
    if (jobs == 0) jobs = int(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    jobs = int(std::min(size_t(jobs), files.size()));

    KelvaraInstallFormats();
    if (jobs > 1) return describeInOrder(files, keys, jobs);
    int status = 0;
    for (const std::string& path : files) {
        const TDescription d = describeSafely(path, keys);
        if (d.failed) status = 1;
        emit(d);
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
