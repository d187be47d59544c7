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
#include "imaging/ie_translate.h"
#include "imaging/reader_util.h"
#include "imaging/safe_file.h"

namespace {

// Upper limit for both an explicit --jobs and the default taken from the processor count.
constexpr int kMaxJobs = 256;

// hardware_concurrency() may return 0 when the count cannot be found; one job is used then.
int defaultJobs() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(std::min<unsigned>(n, kMaxJobs));
}

struct ConvertCommand {
    TConversionOptions options;
    // The 0 is replaced by defaultJobs() before parsing, and --jobs accepts 1 to kMaxJobs, so the
    // run gets a positive number.
    int jobs = 0;
    bool help = false;
    bool recursive = false;
    bool skipExisting = false;
    std::vector<std::string> fileLists;  // --files-from, "-" for standard input
    bool nulSeparated = false;
    TBatchShard shard;
    // Empty means no report: RunReport then opens nothing and its Add returns at once.
    std::string report;
};

// The options of the run itself, beside the conversion options of the table.
std::vector<TCommandOption> runOptions(ConvertCommand& c) {
    return {
        {"--recursive", "-r", "",
         IETr("FOLDER는 그 안과 하위 폴더에 있는, 프로그램이 읽는 모든 파일을 이름 순서대로 "
              "뜻합니다. 숨은 항목은 건너뛰고 폴더로 가는 링크는 따라가지 않으며, --output-dir가 "
              "있으면 그 안에 하위 폴더를 똑같이 만듭니다"),
         [&c](const std::string&) { c.recursive = true; }},
        {"--skip-existing", "", "",
         IETr("출력 파일이 이미 있고 원본 파일보다 오래되지 않았으면 그 파일은 건너뜁니다"),
         [&c](const std::string&) { c.skipExisting = true; }},
        {"--files-from", "", "LIST",
         IETr("LIST에 한 줄에 하나씩 적힌 파일도 변환합니다 ('-': 표준 입력)"),
         [&c](const std::string& v) {
             if (v.empty()) throw TUsageError{IETr("--files-from 다음에 파일 이름을 적어 주세요")};
             c.fileLists.push_back(v);
         }},
        {"--null", "-0", "", IETr("LIST의 이름을 줄이 아닌 NUL 문자로 나눕니다"),
         [&c](const std::string&) { c.nulSeparated = true; }},
        {"--shard", "", "K/N",
         IETr("전체 목록에서 K번째부터 N번째마다 한 파일씩만 변환합니다 (K는 1부터 N까지). 같은 "
              "인수로 N번 실행하면 모든 파일을 한 번씩 변환합니다"),
         [&c](const std::string& v) {
             if (!ParseBatchShard(v, c.shard))
                 throw TUsageError{
                     IETrF("--shard 값은 K가 1부터 N까지인 K/N이어야 합니다 (받은 값: '%1')", v)};
         }},
        {"--report", "", "FILE",
         IETr("파일 하나가 끝날 때마다 FILE에 JSON 객체를 한 줄씩 씁니다: source, output, status "
              "(converted, skipped 또는 failed), error, seconds, bytes. 마지막에는 개수를 씁니다"),
         [&c](const std::string& v) {
             if (v.empty()) throw TUsageError{IETr("--report 다음에 파일 이름을 적어 주세요")};
             c.report = v;
         }},
        {"--jobs", "-j", "N",
         IETrF("파일 N개를 한꺼번에 변환합니다 (기본값: 프로세서 수, %1)", defaultJobs()),
         [&c](const std::string& v) {
             if (!ParseDecimal(v, c.jobs) || c.jobs < 1 || c.jobs > kMaxJobs)
                 throw TUsageError{IETrF("%1 값은 %2부터 %3까지의 숫자여야 합니다 (받은 값: '%4')",
                                         "--jobs", 1, kMaxJobs, v)};
         }},
        SettingsOptionHelp(),
        LanguageOptionHelp(),
        {"--help", "-h", "", IETr("이 도움말을 보여 줍니다"),
         [&c](const std::string&) { c.help = true; }},
    };
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "kelvara: convert: %s\n%s\n", message.c_str(),
                 IETr("'kelvara convert --help'에서 도움말을 볼 수 있습니다."));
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
            ? IETrNF("파일 %1개 변환", "파일 %1개 변환", uint64_t(converted), converted)
            : IETrNF("%2개 중 %1개 파일 변환", "%2개 중 %1개 파일 변환", total, converted, total);
    if (skipped) counts += IETrF(", 이미 끝난 %1개 건너뜀", skipped);
    std::fprintf(stderr, "\nkelvara: %s\n",
                 IETrF("%1 신호로 멈췄습니다: %2. 처리 중이던 파일은 버렸습니다",
                       StopSignalName(signal), counts)
                     .c_str());
    std::fflush(stderr);
    _exit(128 + signal);
}

// The whole text of a list file or of standard input ("-").
std::string readNameList(const std::string& path) {
    const bool stdinList = path == "-";
    const int fd = stdinList ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw TUsageError{
            IETrF("%1 목록 파일을 읽을 수 없습니다: %2", path, IEReadFailureReason(errno))};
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
            throw TUsageError{stdinList ? IETrF("표준 입력의 목록을 읽을 수 없습니다: %1",
                                                IEReadFailureReason(error))
                                        : IETrF("%1 목록 파일을 읽을 수 없습니다: %2", path,
                                                IEReadFailureReason(error))};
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
    // TRANSLATORS: lines of at most 79 columns (a Korean letter takes two).
    return IETr(
               "사용법: kelvara [--settings FILE] convert [옵션] FILE|FOLDER...\n"
               "\n"
               "FILE마다 (--recursive가 있으면 FOLDER 안의 파일마다) 주어진 순서대로 JPEG\n"
               "또는 TIFF로 변환하고 변환 기록을 출력합니다. 저장되는 옵션의 기본값은 설정\n"
               "파일(그 JPGSet, TIFFSet, FolderSet, EXIFInfo 섹션)에서, 나머지는 아래에\n"
               "보이는 값에서 옵니다.\n"
               "\n"
               "옵션:\n") +
           CommandOptionsHelp(runOptions(ignored), true) + "\n" +
           IETr(
               "출력 파일 이름은 <base>_Kv.jpg 또는 <base>_Kv.tif이며 있던 파일을 바꿉니다.\n"
               "파일은 다 쓴 뒤에야 그 이름으로 보입니다. 한 번의 변환에서 두 파일이 같은\n"
               "출력 파일을 만들게 되면 확장자로 구별합니다 (IMG_0001.CR2와 IMG_0001.JPG는\n"
               "IMG_0001_CR2_Kv.jpg와 IMG_0001_JPG_Kv.jpg를 만듭니다). 모든 파일을 변환하지\n"
               "못했으면 변환은 개수로 끝납니다. SIGINT나 SIGTERM을 받으면 곧바로 멈춥니다:\n"
               "처리 중이던 파일은 버리고 끝난 파일은 남으며, --skip-existing으로 다시\n"
               "실행하면 거기서부터 이어 갑니다.\n"
               "종료 상태: 모든 파일을 변환했거나 건너뛰었으면 0, 실패한 파일이 있으면 1\n"
               "(다른 파일은 그래도 변환합니다), 사용법 오류면 2, SIGINT 뒤에는 130,\n"
               "SIGTERM 뒤에는 143입니다.\n");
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
    if (names.empty() && cmd.fileLists.empty()) return usageError(IETr("파일을 주지 않았습니다"));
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
