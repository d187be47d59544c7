#include "cli/convert_command.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "convert/conversion_engine.h"
#include "convert/conversion_options.h"
#include "convert/formats_setup.h"
#include "convert/ini_file.h"
#include "convert/settings_location.h"
#include "imaging/ie_errors.h"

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
};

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
        if (m_name == "--help" || m_name == "-h") {
            noValue();
            cmd.help = true;
            return true;
        }
        if (m_name == "--settings") {
            value();  // read before the other options
            return true;
        }
        if (m_name == "--jobs" || m_name == "-j") {
            const std::string v = value();
            if (!parseDecimal(v, cmd.jobs) || cmd.jobs < 1 || cmd.jobs > kMaxJobs)
                throw UsageError{"--jobs must be a number from 1 to " + std::to_string(kMaxJobs) +
                                 ", not '" + v + "'"};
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
                if (!parseDecimal(v, n) || n < o.minValue || n > o.maxValue)
                    throw UsageError{m_name + " must be a number from " +
                                     std::to_string(o.minValue) + " to " +
                                     std::to_string(o.maxValue) + ", not '" + v + "'"};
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
// The run

// What one file left for the printer: its log lines and, when it failed, the
// message for stderr.
struct FileSlot {
    std::vector<std::string> lines;
    std::string error;
    bool failed = false;
    bool raised = false;  // an error that would have stopped the window's run
    bool done = false;
};

// Files whose outputs share a name are converted in the order given by one
// worker, so that the later one replaces the earlier as in a run of one file
// at a time.
std::vector<std::vector<size_t>> groupByOutput(const std::vector<std::string>& files,
                                               const TConversionOptions& options) {
    std::map<std::string, size_t> groupOf;
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string key = ConversionOutputName(files[i], options).path;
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
            slot.failed = true;
            slot.error = "cannot decode " + path + ": " + r.reason;
        }
    } catch (const EIEException& e) {
        slot.failed = slot.raised = true;
        slot.error = e.what();
    } catch (const std::exception& e) {
        slot.failed = slot.raised = true;
        slot.error = path + ": " + e.what();
    } catch (...) {
        slot.failed = slot.raised = true;
        slot.error = path + ": unknown error";
    }
    engine.Callbacks.Log = nullptr;
}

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

int runConversion(const std::vector<std::string>& files, const TConversionOptions& options,
                  int jobs) {
    KelvaraInstallFormats();
    const std::vector<std::vector<size_t>> groups = groupByOutput(files, options);
    jobs = std::max(1, std::min(jobs, int(groups.size())));

    std::vector<FileSlot> slots(files.size());
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<size_t> nextGroup{0};

    // Engines are made here, before any worker starts, so that the library's
    // one-time set-up runs on one thread.
    std::vector<std::unique_ptr<TConversionEngine>> engines;
    for (int j = 0; j < jobs; ++j) engines.push_back(std::make_unique<TConversionEngine>());

    auto worker = [&](TConversionEngine& engine) {
        for (;;) {
            const size_t g = nextGroup.fetch_add(1);
            if (g >= groups.size()) return;
            for (size_t i : groups[g]) {
                FileSlot result;
                convertOne(engine, files[i], options, result);
                std::lock_guard lock(mutex);
                slots[i] = std::move(result);
                slots[i].done = true;
                changed.notify_one();
            }
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < jobs; ++j) threads.emplace_back(worker, std::ref(*engines[size_t(j)]));

    ProgressBar bar(isatty(STDERR_FILENO) != 0, files.size());
    bool anyFailed = false, anyRaised = false;
    size_t printed = 0;
    bar.Draw(0);
    while (printed < files.size()) {
        std::vector<FileSlot> ready;
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(1), [&] { return slots[printed].done; });
            while (printed + ready.size() < files.size() && slots[printed + ready.size()].done)
                ready.push_back(std::move(slots[printed + ready.size()]));
        }
        if (ready.empty()) {
            bar.Draw(printed);  // the clock moves on
            continue;
        }
        bar.Erase();
        for (const FileSlot& s : ready) {
            for (const std::string& line : s.lines) std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            if (s.failed) std::fprintf(stderr, "kelvara: %s\n", s.error.c_str());
            anyFailed = anyFailed || s.failed;
            anyRaised = anyRaised || s.raised;
        }
        printed += ready.size();
        bar.Draw(printed);
    }
    for (std::thread& t : threads) t.join();
    bar.Finish(printed);

    // The completion lines close a run that no error stopped, as in the window.
    if (!anyRaised) std::printf("\n%s\n\n", kConversionDoneLine);
    std::fflush(stdout);
    return anyFailed ? 1 : 0;
}

}  // namespace

std::string ConvertCommandHelp() {
    const TConversionOptions defaults = DefaultConversionOptions();
    std::string out =
        "Usage: kelvara [--settings FILE] convert [options] FILE...\n"
        "\n"
        "Converts each FILE to JPEG or TIFF in the order given and prints the log of\n"
        "the run. Stored options default to the settings file (its JPGSet, TIFFSet,\n"
        "FolderSet and EXIFInfo sections), the others to the values shown.\n"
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
                     std::string(o.help) + ", " + std::to_string(o.minValue) + ".." +
                         std::to_string(o.maxValue) + " (default " +
                         std::to_string(o.getInt(defaults)) + stored + ")");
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
    line("--jobs N, -j N", "convert N files at once (default: the number of processors, " +
                               std::to_string(defaultJobs()) + ")");
    line("--settings FILE", "use FILE as the settings file");
    line("--help", "show this help");
    out +=
        "\n"
        "Outputs are named <base>_Kv.jpg or <base>_Kv.tif and replace existing files.\n"
        "Exit status: 0 when every file was converted, 1 when any file failed (the\n"
        "others are still converted), 2 for a usage error.\n";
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
    if (cmd.files.empty()) return usageError("no file given");
    return runConversion(cmd.files, cmd.options, cmd.jobs);
}
