#include "cli/convert_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "cli/command_args.h"
#include "cli/ordered_jobs.h"
#include "cli/progress_bar.h"
#include "cli/stop_signals.h"
#include "convert/batch_sources.h"
#include "convert/conversion_run.h"
#include "convert/formats_setup.h"
#include "convert/ini_file.h"
#include "convert/raw_development.h"
#include "convert/run_report.h"
#include "imaging/huge_pages.h"
#include "imaging/reader_util.h"
#include "imaging/safe_file.h"

namespace {

constexpr int kMaxJobs = 256;

int defaultJobs() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(std::min<unsigned>(n, kMaxJobs));
}

struct ConvertCommand {
    TConversionOptions options;
    int jobs = 0;
    bool help = false;
    bool recursive = false;
    bool skipExisting = false;
    std::vector<std::string> fileLists;  // --files-from, "-" for standard input
    bool nulSeparated = false;
    TBatchShard shard;
    std::string report;
};

// The options of the run itself, beside the conversion options of the table.
std::vector<TCommandOption> runOptions(ConvertCommand& c) {
    return {
        {"--recursive", "-r", "",
         "a FOLDER stands for every file in it and its subfolders that the program reads, in "
         "name order; hidden entries are skipped, links to folders are not followed; with "
         "--output-dir the subfolders are mirrored there",
         [&c](const std::string&) { c.recursive = true; }},
        {"--skip-existing", "", "",
         "leave out a file whose output exists and is at least as new as the file",
         [&c](const std::string&) { c.skipExisting = true; }},
        {"--files-from", "", "LIST",
         "also convert the files named in LIST, one a line ('-': standard input)",
         [&c](const std::string& v) {
             if (v.empty()) throw TUsageError{"--files-from needs a file name"};
             c.fileLists.push_back(v);
         }},
        {"--null", "-0", "", "the names in LIST are separated by NUL characters, not lines",
         [&c](const std::string&) { c.nulSeparated = true; }},
        {"--shard", "", "K/N",
         "convert only every N-th file of the full list, from the K-th on (K from 1 to N), so "
         "that N runs with the same arguments convert each file once",
         [&c](const std::string& v) {
             if (!ParseBatchShard(v, c.shard))
                 throw TUsageError{"--shard must be K/N with K from 1 to N, not '" + v + "'"};
         }},
        {"--report", "", "FILE",
         "write one JSON object a line to FILE for each file as it ends: source, output, status "
         "(converted, skipped or failed), error, seconds, bytes; and the counts at the end",
         [&c](const std::string& v) {
             if (v.empty()) throw TUsageError{"--report needs a file name"};
             c.report = v;
         }},
        {"--jobs", "-j", "N",
         "convert N files at once (default: the number of processors, " +
             std::to_string(defaultJobs()) + ")",
         [&c](const std::string& v) {
             if (!ParseDecimal(v, c.jobs) || c.jobs < 1 || c.jobs > kMaxJobs)
                 throw TUsageError{"--jobs must be a number from 1 to " + std::to_string(kMaxJobs) +
                                   ", not '" + v + "'"};
         }},
        SettingsOptionHelp(),
        {"--help", "-h", "", "show this help", [&c](const std::string&) { c.help = true; }},
    };
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "kelvara: convert: %s\nTry 'kelvara convert --help'.\n", message.c_str());
    return 2;
}

// Ends the process at once after a stop signal: files in progress are dropped
// (their unnamed or hidden files go with the process), finished ones stay.
// Every output the run writes is put in place by the safe writer, once; its
// count includes a file finished a moment ago that the printer has not heard of.
constexpr size_t kTotalNotKnown = size_t(-1);

[[noreturn]] void stopNow(int signal, size_t skipped, size_t total) {
    TIESafeFileWriter::AbandonAll();
    const long long converted = TIESafeFileWriter::CommittedCount();
    std::fflush(stdout);
    // While the file lists are still being read the run has no size yet.
    std::string counts =
        total == kTotalNotKnown
            ? std::to_string(converted) + (converted == 1 ? " file" : " files") + " converted"
            : std::to_string(converted) + " of " + std::to_string(total) +
                  (total == 1 ? " file" : " files") + " converted";
    if (skipped) counts += ", " + std::to_string(skipped) + " skipped as done before";
    std::fprintf(stderr, "\nkelvara: stopped by %s: %s; files in progress were dropped\n",
                 StopSignalName(signal), counts.c_str());
    std::fflush(stderr);
    _exit(128 + signal);
}

// The whole text of a list file or of standard input ("-").
std::string readNameList(const std::string& path) {
    const bool stdinList = path == "-";
    const int fd = stdinList ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw TUsageError{"cannot read the list " + path + ": " + std::strerror(errno)};
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (const int signal = StopSignal()) stopNow(signal, 0, kTotalNotKnown);
            continue;
        }
        const int error = errno;
        if (!stdinList) close(fd);
        if (n < 0)
            throw TUsageError{"cannot read the list " +
                              (stdinList ? std::string("on standard input") : path) + ": " +
                              std::strerror(error)};
        return data;
    }
}

// Converts this process's files (`mine`, indices into the run's list) on `jobs`
// threads and prints each file's log lines, and its error on stderr, in the
// order of the list; then the end lines, which count the folders a walk could
// not read among the failures. Returns the exit code.
int convertFiles(TConversionRun& run, const std::vector<size_t>& mine, size_t unreadFolders,
                 int jobs, TRunReport& report) {
    // The same file named twice makes one output: its conversions run in order
    // on one thread, so that they never write the file at once.
    std::map<std::string, size_t> groupOf;
    std::vector<std::vector<size_t>> groups;
    for (size_t k = 0; k < mine.size(); ++k) {
        const auto [it, added] = groupOf.try_emplace(run.Planned(mine[k]).outputKey, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(k);
    }
    jobs = std::max(1, std::min(jobs, int(groups.size())));
    // Each conversion's decode gets its share of the cores, not all of them.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    IESetDecoderThreads(jobs > 1 ? std::max(1, cores / jobs) : 0);
    // Huge pages come back warm only from one image to the next.
    IESetHugePages(mine.size() > 1);
    // Engines are made here, before any worker starts, so that the library's
    // one-time set-up runs on one thread.
    std::vector<std::unique_ptr<TConversionEngine>> engines;
    for (int j = 0; j < jobs; ++j) engines.push_back(std::make_unique<TConversionEngine>());

    std::atomic<size_t> skipped{0};
    TProgressBar bar(isatty(STDERR_FILENO) != 0, mine.size());
    size_t printed = 0;
    bool reportErrorShown = false;
    const auto checkStop = [&] {
        if (const int signal = StopSignal()) {
            bar.Erase();
            stopNow(signal, skipped.load(), mine.size());
        }
    };
    TOrderedJobs<TFileRecord> jobsRun;
    jobsRun.work = [&](size_t k, int worker) {
        TFileRecord r = run.ConvertFile(*engines[size_t(worker)], mine[k]);
        report.Add(r);  // as the file ends, whatever the order of the output
        if (r.outcome == TFileOutcome::Skipped) ++skipped;
        return r;
    };
    jobsRun.emit = [&](size_t, TFileRecord& r) {
        checkStop();
        bar.Erase();
        for (const std::string& line : r.lines) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (r.outcome == TFileOutcome::Failed)
            std::fprintf(stderr, "kelvara: %s\n", r.error.c_str());
        if (report.Failed() && !reportErrorShown) {
            std::fprintf(stderr, "kelvara: %s\n", report.Error().c_str());
            reportErrorShown = true;
        }
        run.Count(r);
        bar.Draw(++printed);
    };
    jobsRun.waiting = [&] {
        checkStop();
        bar.Tick(printed);
    };
    jobsRun.stop = [] { return StopSignal() != 0; };
    bar.Draw(0);
    jobsRun.Run(groups, mine.size(), jobs);
    checkStop();
    bar.Finish(printed);

    const TRunCounts counts = run.Counts(mine.size() + unreadFolders);
    for (const std::string& line : RunLogEnd(counts, false)) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (!report.AddSummary(counts) && !reportErrorShown)
        std::fprintf(stderr, "kelvara: %s\n", report.Error().c_str());
    return counts.failed > 0 || report.Failed() ? 1 : 0;
}

}  // namespace

std::string ConvertCommandHelp() {
    ConvertCommand ignored;
    return "Usage: kelvara [--settings FILE] convert [options] FILE|FOLDER...\n"
           "\n"
           "Converts each FILE (with --recursive, the files in each FOLDER) to JPEG or\n"
           "TIFF in the order given and prints the log of the run. Stored options\n"
           "default to the settings file (its JPGSet, TIFFSet, FolderSet and EXIFInfo\n"
           "sections), the others to the values shown.\n"
           "\n"
           "Options:\n" +
           CommandOptionsHelp(runOptions(ignored), true) +
           "\n"
           "Outputs are named <base>_Kv.jpg or <base>_Kv.tif and replace existing files;\n"
           "a file is only ever seen under its name complete. Two files of one run that\n"
           "would make one output keep their extensions apart (IMG_0001.CR2 and\n"
           "IMG_0001.JPG make IMG_0001_CR2_Kv.jpg and IMG_0001_JPG_Kv.jpg). The run ends\n"
           "with its counts unless every file was converted. SIGINT or SIGTERM stops the\n"
           "run at once: files in progress are dropped, finished ones stay, and a run\n"
           "with --skip-existing goes on from there.\n"
           "Exit status: 0 when every file was converted or skipped, 1 when any file\n"
           "failed (the others are still converted), 2 for a usage error, 130 after\n"
           "SIGINT, 143 after SIGTERM.\n";
}

int RunConvertCommand(const std::vector<std::string>& args, const std::string& settingsPath) {
    ConvertCommand cmd;
    std::vector<std::string> names;
    try {
        // The settings file first, so that every flag overrides it whatever the order.
        cmd.options = DefaultConversionOptions();
        LoadConversionOptions(TIniFile(settingsPath), cmd.options);
        cmd.jobs = defaultJobs();
        names = ParseCommandArgs(args, runOptions(cmd), &cmd.options);
    } catch (const TUsageError& e) {
        return usageError(e.message);
    }
    if (cmd.help) {
        std::fputs(ConvertCommandHelp().c_str(), stdout);
        return 0;
    }
    if (names.empty() && cmd.fileLists.empty()) return usageError("no file given");
    if (const std::string problem = ConversionOptionsProblem(cmd.options); !problem.empty())
        return usageError(problem);
    if (const std::string note = ConversionDepthNote(cmd.options); !note.empty())
        std::fprintf(stderr, "kelvara: %s\n", note.c_str());

    InstallStopHandlers();
    KelvaraInstallFormats();
    std::unique_ptr<TRunReport> report;
    try {
        for (const std::string& list : cmd.fileLists) {
            std::vector<std::string> more = SplitNameList(readNameList(list), cmd.nulSeparated);
            names.insert(names.end(), std::make_move_iterator(more.begin()),
                         std::make_move_iterator(more.end()));
        }
        report = std::make_unique<TRunReport>(cmd.report);
    } catch (const TUsageError& e) {
        return usageError(e.message);
    } catch (const std::runtime_error& e) {
        return usageError(e.what());
    }
    const TBatchExpansion expansion = ExpandBatchSources(names, cmd.recursive);

    // Outputs in a chosen folder mirror the tree below each folder argument.
    const bool mirror = cmd.options.folderRule == TConversionFolderRule::ChosenFolder;
    std::vector<TRunFile> files;
    for (const TBatchSource& source : expansion.sources) {
        TRunFile file{source.path, {}};
        if (mirror && !source.subfolder.empty()) {
            file.outputFolder = cmd.options.userFolder;
            if (!file.outputFolder.empty() && file.outputFolder.back() != '/')
                file.outputFolder += '/';
            file.outputFolder += source.subfolder;
        }
        files.push_back(std::move(file));
    }
    // The outputs are decided over the whole list, before it is shared out, so
    // that every shard names them alike.
    const TConversionList list(std::move(files), cmd.options);
    TRunPolicy policy;
    policy.freshRecordPerFile = true;
    policy.makeMissingFolders = true;
    policy.skipUpToDate = cmd.skipExisting;
    TConversionRun run(list, policy);
    std::vector<size_t> all(run.Refresh());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    const std::vector<size_t> mine = TakeBatchShard(std::move(all), cmd.shard);

    for (const TBatchExpansion::Error& error : expansion.errors) {
        std::fprintf(stderr, "kelvara: %s\n", error.message.c_str());
        TFileRecord r;
        r.source = error.folder;
        r.outcome = TFileOutcome::Failed;
        r.error = error.message;
        report->Add(r);
        run.Count(r);
    }
    if (const int signal = StopSignal()) stopNow(signal, 0, mine.size());
    return convertFiles(run, mine, expansion.errors.size(), cmd.jobs, *report);
}
