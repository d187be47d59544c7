#include "cli/convert_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "convert/batch_sources.h"
#include "convert/conversion_engine.h"
#include "convert/conversion_options.h"
#include "convert/raw_development.h"
#include "convert/formats_setup.h"
#include "convert/ini_file.h"
#include "convert/settings_location.h"
#include "imaging/ie_errors.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_text.h"
#include "imaging/reader_util.h"
#include "imaging/safe_file.h"

namespace {

using K = TConversionOptionKind;
using Clock = std::chrono::steady_clock;

constexpr int kMaxJobs = 256;

struct UsageError {
    std::string message;
};

int defaultJobs() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(std::min<unsigned>(n, kMaxJobs));
}

bool parseDecimal(const std::string& s, int& out) {
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b != e && *b == '+') ++b;
    const auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

std::string joined(const std::vector<std::string>& words, const char* sep) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += sep;
        out += w;
    }
    return out;
}

struct ParsedCommand {
    TConversionOptions options;
    std::vector<std::string> files;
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
struct RunOption {
    const char* flag;
    const char* shortFlag;  // "" when none
    const char* valueName;  // "" for an option without a value
    std::string help;
    void (*apply)(ParsedCommand&, const std::string& value);
};

const std::vector<RunOption>& runOptions() {
    static const std::vector<RunOption> table = {
        {"--recursive", "-r", "",
         "a FOLDER stands for every file in it and its subfolders that the program reads, in "
         "name order; hidden entries are skipped, links to folders are not followed; with "
         "--output-dir the subfolders are mirrored there",
         [](ParsedCommand& c, const std::string&) { c.recursive = true; }},
        {"--skip-existing", "", "",
         "leave out a file whose output exists and is at least as new as the file",
         [](ParsedCommand& c, const std::string&) { c.skipExisting = true; }},
        {"--files-from", "", "LIST",
         "also convert the files named in LIST, one a line ('-': standard input)",
         [](ParsedCommand& c, const std::string& v) {
             if (v.empty()) throw UsageError{"--files-from needs a file name"};
             c.fileLists.push_back(v);
         }},
        {"--null", "-0", "", "the names in LIST are separated by NUL characters, not lines",
         [](ParsedCommand& c, const std::string&) { c.nulSeparated = true; }},
        {"--shard", "", "K/N",
         "convert only every N-th file of the full list, from the K-th on (K from 1 to N), so "
         "that N runs with the same arguments convert each file once",
         [](ParsedCommand& c, const std::string& v) {
             if (!ParseBatchShard(v, c.shard))
                 throw UsageError{"--shard must be K/N with K from 1 to N, not '" + v + "'"};
         }},
        {"--report", "", "FILE",
         "write one JSON object a line to FILE for each file as it ends: source, output, status "
         "(converted, skipped or failed), error, seconds, bytes",
         [](ParsedCommand& c, const std::string& v) {
             if (v.empty()) throw UsageError{"--report needs a file name"};
             c.report = v;
         }},
        {"--jobs", "-j", "N",
         "convert N files at once (default: the number of processors, " +
             std::to_string(defaultJobs()) + ")",
         [](ParsedCommand& c, const std::string& v) {
             if (!parseDecimal(v, c.jobs) || c.jobs < 1 || c.jobs > kMaxJobs)
                 throw UsageError{"--jobs must be a number from 1 to " + std::to_string(kMaxJobs) +
                                  ", not '" + v + "'"};
         }},
        {"--settings", "", "FILE", "use FILE as the settings file",
         [](ParsedCommand&, const std::string&) {}},  // read before the other options
        {"--help", "-h", "", "show this help",
         [](ParsedCommand& c, const std::string&) { c.help = true; }},
    };
    return table;
}

// The words of the command line: options anywhere before "--", "--name VALUE"
// or "--name=VALUE" for options that take a value.
class ArgumentParser {
public:
    explicit ArgumentParser(const std::vector<std::string>& args) : m_args(args) {}

    // The settings file named among the command's own arguments, if any.
    std::optional<std::string> SettingsOverride() const {
        std::optional<std::string> found;
        for (size_t i = 0; i < m_args.size(); ++i) {
            if (m_args[i] == "--") break;
            if (m_args[i] == "--settings" && i + 1 < m_args.size()) found = m_args[++i];
            if (m_args[i].rfind("--settings=", 0) == 0) found = m_args[i].substr(11);
        }
        return found;
    }

    void Parse(ParsedCommand& cmd) {
        bool optionsDone = false;
        for (m_pos = 0; m_pos < m_args.size(); ++m_pos) {
            const std::string& a = m_args[m_pos];
            if (optionsDone || a == "-" || a.empty() || a[0] != '-') {
                cmd.files.push_back(a);
                continue;
            }
            if (a == "--") {
                optionsDone = true;
                continue;
            }
            const size_t eq = a.find('=');
            m_name = a.substr(0, eq);
            m_inline = eq == std::string::npos ? std::nullopt
                                               : std::optional<std::string>(a.substr(eq + 1));
            if (!parseOption(cmd)) throw UsageError{"unknown option " + m_name};
        }
    }

private:
    std::string value() {
        if (m_inline) return *m_inline;
        if (m_pos + 1 >= m_args.size()) throw UsageError{m_name + " needs a value"};
        return m_args[++m_pos];
    }
    void noValue() const {
        if (m_inline) throw UsageError{m_name + " takes no value"};
    }

    bool parseOption(ParsedCommand& cmd) {
        for (const RunOption& o : runOptions()) {
            if (m_name != o.flag && (!*o.shortFlag || m_name != o.shortFlag)) continue;
            if (*o.valueName) {
                o.apply(cmd, value());
            } else {
                noValue();
                o.apply(cmd, {});
            }
            return true;
        }
        for (const TConversionOptionInfo& o : ConversionOptionTable()) {
            if (parseTableOption(o, cmd.options)) return true;
        }
        return false;
    }

    bool parseTableOption(const TConversionOptionInfo& o, TConversionOptions& options) {
        for (size_t c = 0; c < o.choiceFlags.size(); ++c) {
            if (!o.choiceFlags[c].empty() && m_name == o.choiceFlags[c]) {
                noValue();
                o.setInt(options, int(c));
                return true;
            }
        }
        if (o.kind == K::Flag && (m_name == o.flag || m_name == o.offFlag)) {
            noValue();
            o.setInt(options, m_name == o.flag ? 1 : 0);
            return true;
        }
        if (o.kind == K::Flag || m_name != o.flag) return false;

        const std::string v = value();
        switch (o.kind) {
            case K::Integer: {
                int n = 0;
                if (!ParseConversionNumber(o, v, n))
                    throw UsageError{m_name + " must be a number from " +
                                     FormatConversionNumber(o, o.minValue) + " to " +
                                     FormatConversionNumber(o, o.maxValue) + ", not '" + v + "'"};
                o.setInt(options, n);
                break;
            }
            case K::Choice: {
                const int index = ParseConversionChoice(o, v);
                if (index < 0) {
                    std::vector<std::string> words;
                    for (const std::string& w : o.choices) words.emplace_back(w);
                    for (std::string& w : words)
                        while (!w.empty() && w.back() == ' ') w.pop_back();
                    throw UsageError{m_name + " must be one of " + joined(words, ", ") +
                                     " (or an index from 0 to " + std::to_string(o.maxValue) +
                                     "), not '" + v + "'"};
                }
                o.setInt(options, index);
                break;
            }
            case K::Text:
                if (o.needsText && v.empty()) throw UsageError{m_name + " needs a non-empty value"};
                options.*o.text = v;
                if (*o.selectsOption) {
                    const TConversionOptionInfo* target = FindConversionOption(o.selectsOption);
                    if (target) target->setInt(options, o.selectsChoice);
                }
                break;
            case K::Flag:
                break;
        }
        return true;
    }

    const std::vector<std::string>& m_args;
    size_t m_pos = 0;
    std::string m_name;
    std::optional<std::string> m_inline;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "kelvara: convert: %s\nTry 'kelvara convert --help'.\n", message.c_str());
    return 2;
}

// ---------------------------------------------------------------------------
// Stop signals

// The signal that asked the run to stop; 0 while none has. Set by the handler,
// read by the workers before each file and by the printer while it waits.
std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onStopSignal(int signal) {
    gStopSignal.store(signal);
}

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of a list from standard input returns to look.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// ---------------------------------------------------------------------------
// The run

enum class FileStatus { Converted, Skipped, Failed };

// What one file left for the printer: its log lines and, when it failed, the
// message for stderr.
struct FileSlot {
    std::vector<std::string> lines;
    std::string error;
    FileStatus status = FileStatus::Converted;
    bool raised = false;  // an error that would have stopped the window's run
    bool done = false;
};

// One file of the run, with the folder its output goes to when the output
// folder mirrors the tree it came from.
struct RunItem {
    std::string path;
    std::string outputFolder;  // empty: the options' own folder rule
};

TConversionOptions optionsFor(const RunItem& item, const TConversionOptions& options) {
    TConversionOptions o = options;
    if (!item.outputFolder.empty()) o.userFolder = item.outputFolder;
    return o;
}

// Files whose outputs share a name are converted in the order given by one
// worker, so that the later one replaces the earlier as in a run of one file
// at a time.
std::vector<std::vector<size_t>> groupByOutput(const std::vector<RunItem>& items,
                                               const TConversionOptions& options) {
    std::map<std::string, size_t> groupOf;
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < items.size(); ++i) {
        std::string key = ConversionOutputName(items[i].path, optionsFor(items[i], options)).path;
        std::error_code ec;
        const auto canonical =
            std::filesystem::weakly_canonical(std::filesystem::absolute(key, ec), ec);
        if (!ec) key = canonical.lexically_normal().string();
        const auto [it, added] = groupOf.try_emplace(key, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    return groups;
}

bool upToDate(const std::string& source, const std::string& output) {
    struct stat in {
    }, out{};
    if (stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return false;
    if (stat(source.c_str(), &in) != 0) return false;
    return std::tie(out.st_mtim.tv_sec, out.st_mtim.tv_nsec) >=
           std::tie(in.st_mtim.tv_sec, in.st_mtim.tv_nsec);
}

void convertOne(TConversionEngine& engine, const std::string& path,
                const TConversionOptions& options, FileSlot& slot) {
    // Every file starts from a fresh record, so that its output does not depend
    // on which files the same worker converted before it.
    engine.ResetRecord();
    engine.BeginRun();
    engine.Callbacks.Log = [&slot](const std::string& line) { slot.lines.push_back(line); };
    try {
        const TConversionFileResult r = engine.ConvertFile(path, options);
        if (!r.converted) {
            slot.status = FileStatus::Failed;
            slot.error = "cannot decode " + path + ": " + r.reason;
        }
    } catch (const EIEException& e) {
        slot.status = FileStatus::Failed;
        slot.raised = true;
        slot.error = e.what();
    } catch (const std::exception& e) {
        slot.status = FileStatus::Failed;
        slot.raised = true;
        slot.error = path + ": " + e.what();
    } catch (...) {
        slot.status = FileStatus::Failed;
        slot.raised = true;
        slot.error = path + ": unknown error";
    }
    engine.Callbacks.Log = nullptr;
}

// A JSON string: UTF-8 as it is (malformed bytes become U+FFFD), the quote,
// the backslash and control characters escaped.
std::string jsonString(const std::string& text) {
    std::string valid = IEUtf16ToUtf8(IEUtf8ToUtf16(text));
    std::string out = "\"";
    for (const char c : valid) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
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
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// The --report file: one line per file, each written whole with one call as
// the file ends, so that a run that dies leaves only complete lines.
class RunReport {
public:
    // Raises UsageError when the file cannot be made.
    explicit RunReport(const std::string& path) : m_path(path) {
        if (path.empty()) return;
        m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            throw UsageError{"cannot write the report " + path + ": " + std::strerror(errno)};
    }
    ~RunReport() {
        if (m_fd >= 0) close(m_fd);
    }
    RunReport(const RunReport&) = delete;
    RunReport& operator=(const RunReport&) = delete;

    void Add(const std::string& source, const std::string& output, FileStatus status,
             const std::string& error, double seconds, long long bytes) {
        if (m_fd < 0) return;
        static const char* const kStatus[] = {"converted", "skipped", "failed"};
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, ", \"seconds\": %.3f, \"bytes\": %lld}\n", seconds,
                      bytes);
        const std::string line = "{\"source\": " + jsonString(source) +
                                 ", \"output\": " + jsonString(output) + ", \"status\": \"" +
                                 kStatus[int(status)] + "\", \"error\": " + jsonString(error) +
                                 numbers;
        std::lock_guard lock(m_mutex);
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = write(m_fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (!m_failed)
                    std::fprintf(stderr, "kelvara: cannot write the report %s: %s\n",
                                 m_path.c_str(), std::strerror(errno));
                m_failed = true;
                return;
            }
            done += size_t(n);
        }
    }
    bool Failed() const { return m_failed; }

private:
    std::string m_path;
    int m_fd = -1;
    std::mutex m_mutex;
    bool m_failed = false;
};

class ProgressBar {
public:
    ProgressBar(bool enabled, size_t total) : m_enabled(enabled), m_total(total) {}

    void Draw(size_t done) {
        if (!m_enabled) return;
        constexpr int kWidth = 30;
        const int filled = m_total ? int(done * kWidth / m_total) : kWidth;
        const auto secs =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_start).count();
        std::string bar(size_t(filled), '#');
        bar.resize(kWidth, '.');
        std::fprintf(stderr, "\r[%s] %zu/%zu files  %lld:%02lld\x1b[K", bar.c_str(), done, m_total,
                     static_cast<long long>(secs / 60), static_cast<long long>(secs % 60));
        std::fflush(stderr);
        m_shown = true;
    }
    // Clears the bar's line so that other output starts at the left margin.
    void Erase() {
        if (!m_enabled || !m_shown) return;
        std::fputs("\r\x1b[K", stderr);
        m_shown = false;
    }
    void Finish(size_t done) {
        if (!m_enabled) return;
        Draw(done);
        std::fputs("\n", stderr);
        m_shown = false;
    }

private:
    bool m_enabled;
    size_t m_total;
    bool m_shown = false;
    Clock::time_point m_start = Clock::now();
};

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
                 signal == SIGINT    ? "SIGINT"
                 : signal == SIGTERM ? "SIGTERM"
                                     : "a signal",
                 counts.c_str());
    std::fflush(stderr);
    _exit(128 + signal);
}

int runConversion(const std::vector<RunItem>& items, const TConversionOptions& options, int jobs,
                  bool skipExisting, RunReport& report, bool listFailed) {
    const std::vector<std::vector<size_t>> groups = groupByOutput(items, options);
    jobs = std::max(1, std::min(jobs, int(groups.size())));
    // Each conversion's decode gets its share of the cores, not all of them.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    IESetDecoderThreads(jobs > 1 ? std::max(1, cores / jobs) : 0);

    std::vector<FileSlot> slots(items.size());
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<size_t> nextGroup{0};
    size_t skipped = 0;  // under `mutex`

    // Engines are made here, before any worker starts, so that the library's
    // one-time set-up runs on one thread.
    std::vector<std::unique_ptr<TConversionEngine>> engines;
    for (int j = 0; j < jobs; ++j) engines.push_back(std::make_unique<TConversionEngine>());

    auto runOne = [&](TConversionEngine& engine, const RunItem& item, FileSlot& slot) {
        const Clock::time_point start = Clock::now();
        const TConversionOptions o = optionsFor(item, options);
        const TConversionOutputName out = ConversionOutputName(item.path, o);
        if (skipExisting && upToDate(item.path, out.path)) {
            slot.status = FileStatus::Skipped;
            slot.lines.push_back(IEExtractFileName(item.path) + "....Skipped: " + out.logName +
                                 " is up to date");
        } else if (struct stat st{}; stat(item.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            slot.status = FileStatus::Failed;
            slot.lines.push_back(IEExtractFileName(item.path) + "....Skip: a folder");
            slot.error = item.path + " is a folder (--recursive converts the files in it)";
        } else {
            if (o.folderRule == TConversionFolderRule::ChosenFolder && !o.userFolder.empty()) {
                // A missing output folder is made, with the mirrored subfolders;
                // what cannot be made shows up as the write's own error.
                std::error_code ignored;
                std::filesystem::create_directories(o.userFolder, ignored);
            }
            convertOne(engine, item.path, o, slot);
        }
        struct stat st {};
        const long long bytes =
            slot.status == FileStatus::Converted && stat(out.path.c_str(), &st) == 0
                ? static_cast<long long>(st.st_size)
                : 0;
        report.Add(item.path, out.path, slot.status, slot.error,
                   std::chrono::duration<double>(Clock::now() - start).count(), bytes);
    };

    auto worker = [&](TConversionEngine& engine) {
        for (;;) {
            if (gStopSignal.load() != 0) return;
            const size_t g = nextGroup.fetch_add(1);
            if (g >= groups.size()) return;
            for (size_t i : groups[g]) {
                if (gStopSignal.load() != 0) return;
                FileSlot result;
                runOne(engine, items[i], result);
                std::lock_guard lock(mutex);
                skipped += result.status == FileStatus::Skipped;
                slots[i] = std::move(result);
                slots[i].done = true;
                changed.notify_one();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) threads.emplace_back(worker, std::ref(*engines[size_t(j)]));

    ProgressBar bar(isatty(STDERR_FILENO) != 0, items.size());
    bool anyFailed = listFailed, anyRaised = false;
    size_t printed = 0;
    bar.Draw(0);
    auto lastDraw = Clock::now();
    while (printed < items.size()) {
        std::vector<FileSlot> ready;
        {
            std::unique_lock lock(mutex);
            // Short waits, so that a stop signal is seen at once.
            changed.wait_for(lock, std::chrono::milliseconds(100),
                             [&] { return slots[printed].done || gStopSignal.load() != 0; });
            if (const int signal = gStopSignal.load()) {
                bar.Erase();
                stopNow(signal, skipped, items.size());
            }
            while (printed + ready.size() < items.size() && slots[printed + ready.size()].done)
                ready.push_back(std::move(slots[printed + ready.size()]));
        }
        if (ready.empty()) {
            if (Clock::now() - lastDraw >= std::chrono::seconds(1)) {
                bar.Draw(printed);  // the clock moves on
                lastDraw = Clock::now();
            }
            continue;
        }
        bar.Erase();
        for (const FileSlot& s : ready) {
            for (const std::string& line : s.lines) std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            if (s.status == FileStatus::Failed)
                std::fprintf(stderr, "kelvara: %s\n", s.error.c_str());
            anyFailed = anyFailed || s.status == FileStatus::Failed;
            anyRaised = anyRaised || s.raised;
        }
        printed += ready.size();
        bar.Draw(printed);
        lastDraw = Clock::now();
    }
    for (std::thread& t : threads) t.join();
    bar.Finish(printed);

    // The completion lines close a run that no error stopped, as in the window.
    if (!anyRaised) std::printf("\n%s\n\n", kConversionDoneLine);
    std::fflush(stdout);
    if (const int signal = gStopSignal.load()) stopNow(signal, skipped, items.size());
    return anyFailed || report.Failed() ? 1 : 0;
}

// The whole text of a list file or of standard input ("-").
std::string readNameList(const std::string& path) {
    const bool stdinList = path == "-";
    const int fd = stdinList ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw UsageError{"cannot read the list " + path + ": " + std::strerror(errno)};
    std::string data;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            if (const int signal = gStopSignal.load()) stopNow(signal, 0, kTotalNotKnown);
            continue;
        }
        const int error = errno;
        if (!stdinList) close(fd);
        if (n < 0)
            throw UsageError{"cannot read the list " +
                             (stdinList ? std::string("on standard input") : path) + ": " +
                             std::strerror(error)};
        return data;
    }
}

}  // namespace

std::string ConvertCommandHelp() {
    const TConversionOptions defaults = DefaultConversionOptions();
    std::string out =
        "Usage: kelvara [--settings FILE] convert [options] FILE|FOLDER...\n"
        "\n"
        "Converts each FILE (with --recursive, the files in each FOLDER) to JPEG or\n"
        "TIFF in the order given and prints the log of the run. Stored options\n"
        "default to the settings file (its JPGSet, TIFFSet, FolderSet and EXIFInfo\n"
        "sections), the others to the values shown.\n"
        "\n"
        "Options:\n";
    // Two columns, the right one wrapped at word boundaries to 79 columns.
    auto line = [&out](std::string left, const std::string& right) {
        constexpr size_t kIndent = 28, kWidth = 79;
        left = "  " + left;
        if (left.size() + 1 > kIndent) {
            out += left + "\n";
            left.clear();
        }
        left.resize(kIndent, ' ');
        std::string current = left;
        size_t pos = 0;
        bool first = true;
        while (pos < right.size()) {
            size_t end = right.find(' ', pos);
            if (end == std::string::npos) end = right.size();
            const std::string word = right.substr(pos, end - pos);
            if (!first && current.size() + 1 + word.size() > kWidth) {
                out += current + "\n";
                current = std::string(kIndent, ' ');
                first = true;
            }
            current += (first ? "" : " ") + word;
            first = false;
            pos = end + 1;
        }
        out += current + "\n";
    };
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        std::string stored;
        if (o.group != TSettingsGroup::None) stored = std::string("; [") + o.section + "] " + o.key;
        switch (o.kind) {
            case K::Integer:
                line(std::string(o.flag) + " " + o.valueName,
                     std::string(o.help) + ", " + FormatConversionNumber(o, o.minValue) + ".." +
                         FormatConversionNumber(o, o.maxValue) + " (default " +
                         FormatConversionNumber(o, o.getInt(defaults)) + stored + ")");
                break;
            case K::Flag:
                line(std::string(o.flag) + (*o.offFlag ? std::string(", ") + o.offFlag : ""),
                     std::string(o.help) + " (default " + (o.getInt(defaults) ? "on" : "off") +
                         stored + ")");
                break;
            case K::Choice:
                if (*o.flag) {
                    std::vector<std::string> words;
                    for (std::string w : o.choices) {
                        while (!w.empty() && w.back() == ' ') w.pop_back();
                        words.push_back(w);
                    }
                    const int d = o.getInt(defaults);
                    line(std::string(o.flag) + " " + o.valueName,
                         std::string(o.help) + " (default " +
                             (d >= 0 ? words[size_t(d)] : std::string("none")) + stored + ")");
                    if (words.size() > 3) line("", "names: " + joined(words, ", "));
                }
                for (size_t c = 0; c < o.choiceFlags.size(); ++c) {
                    if (o.choiceFlags[c].empty()) continue;
                    const bool isDefault = int(c) == o.getInt(defaults);
                    line(o.choiceFlags[c],
                         (c < o.choiceHelp.size() ? o.choiceHelp[c] : std::string()) +
                             (isDefault ? " (default" + stored + ")" : ""));
                }
                break;
            case K::Text:
                line(std::string(o.flag) + " " + o.valueName,
                     std::string(o.help) +
                         (stored.empty() ? "" : " (default from" + stored.substr(1) + ")"));
                break;
        }
    }
    for (const RunOption& o : runOptions()) {
        std::string left = o.flag;
        if (*o.valueName) left += std::string(" ") + o.valueName;
        if (*o.shortFlag)
            left += std::string(", ") + o.shortFlag +
                    (*o.valueName ? std::string(" ") + o.valueName : "");
        line(left, o.help);
    }
    out +=
        "\n"
        "Outputs are named <base>_Kv.jpg or <base>_Kv.tif and replace existing files;\n"
        "a file is only ever seen under its name complete. SIGINT or SIGTERM stops the\n"
        "run at once: files in progress are dropped, finished ones stay, and a run\n"
        "with --skip-existing goes on from there.\n"
        "Exit status: 0 when every file was converted or skipped, 1 when any file\n"
        "failed (the others are still converted), 2 for a usage error, 130 after\n"
        "SIGINT, 143 after SIGTERM.\n";
    return out;
}

int RunConvertCommand(const std::vector<std::string>& args, const std::string& settingsPath) {
    ArgumentParser parser(args);
    ParsedCommand cmd;
    try {
        // The settings file first, so that every flag overrides it whatever the order.
        const std::string path =
            KelvaraSettingsPath(parser.SettingsOverride().value_or(settingsPath));
        cmd.options = DefaultConversionOptions();
        LoadConversionOptions(TIniFile(path), cmd.options);
        cmd.jobs = defaultJobs();
        parser.Parse(cmd);
    } catch (const UsageError& e) {
        return usageError(e.message);
    }
    if (cmd.help) {
        std::fputs(ConvertCommandHelp().c_str(), stdout);
        return 0;
    }
    if (cmd.files.empty() && cmd.fileLists.empty()) return usageError("no file given");
    if (const std::string problem = ConversionOptionsProblem(cmd.options); !problem.empty())
        return usageError(problem);
    if (const std::string note = ConversionDepthNote(cmd.options); !note.empty())
        std::fprintf(stderr, "kelvara: %s\n", note.c_str());

    installStopHandlers();
    KelvaraInstallFormats();
    std::vector<std::string> names = cmd.files;
    std::unique_ptr<RunReport> report;
    try {
        for (const std::string& list : cmd.fileLists) {
            std::vector<std::string> more = SplitNameList(readNameList(list), cmd.nulSeparated);
            names.insert(names.end(), std::make_move_iterator(more.begin()),
                         std::make_move_iterator(more.end()));
        }
        report = std::make_unique<RunReport>(cmd.report);
    } catch (const UsageError& e) {
        return usageError(e.message);
    }
    TBatchExpansion expansion = ExpandBatchSources(names, cmd.recursive);
    for (const TBatchExpansion::Error& error : expansion.errors) {
        std::fprintf(stderr, "kelvara: %s\n", error.message.c_str());
        report->Add(error.folder, "", FileStatus::Failed, error.message, 0, 0);
    }

    // Outputs in a chosen folder mirror the tree below each folder argument.
    const bool mirror = cmd.options.folderRule == TConversionFolderRule::ChosenFolder;
    std::vector<RunItem> items;
    for (TBatchSource& source : TakeBatchShard(std::move(expansion.sources), cmd.shard)) {
        RunItem item{std::move(source.path), {}};
        if (mirror && !source.subfolder.empty()) {
            item.outputFolder = cmd.options.userFolder;
            if (!item.outputFolder.empty() && item.outputFolder.back() != '/')
                item.outputFolder += '/';
            item.outputFolder += source.subfolder;
        }
        items.push_back(std::move(item));
    }
    if (const int signal = gStopSignal.load()) stopNow(signal, 0, items.size());
    return runConversion(items, cmd.options, cmd.jobs, cmd.skipExisting, *report,
                         !expansion.errors.empty());
}
