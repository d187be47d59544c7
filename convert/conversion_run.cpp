#include "convert/conversion_run.h"

#include <sys/stat.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <system_error>
#include <tuple>

#include "imaging/ie_errors.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_translate.h"
#include "imaging/memory_budget.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSubfolder[] = "output/";

TConversionOptions optionsFor(const TRunFile& file, const TConversionOptions& options) {
    TConversionOptions o = options;
    if (!file.outputFolder.empty()) o.userFolder = file.outputFolder;
    return o;
}

// The output of `source` named stem + "_Kv.jpg" (or ".tif") by the folder rule.
TConversionOutputName outputNamed(const std::string& source, const TConversionOptions& options,
                                  const std::string& stem) {
    const size_t slash = source.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
    const std::string file =
        stem + (options.format == TConversionFormat::Jpeg ? "_Kv.jpg" : "_Kv.tif");
    TConversionOutputName out;
    switch (options.folderRule) {
        case TConversionFolderRule::SameFolder:
            out.path = folder + file;
            out.logName = file;
            break;
        case TConversionFolderRule::SubFolder:
            out.subfolder = folder + kSubfolder;
            out.path = out.subfolder + file;
            out.logName = kSubfolder + file;
            break;
        case TConversionFolderRule::ChosenFolder:
            out.path = options.userFolder + "/" + file;
            out.logName = file;
            break;
    }
    return out;
}

// The file name without its extension, and the extension ("" when none).
std::pair<std::string, std::string> splitName(const std::string& path) {
    const std::string name = IEExtractFileName(path);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// One spelling per file: relative paths, "." and "..", doubled slashes and
// linked folders all name the same file the same way.
std::string fileKey(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec) return path;
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return (ec ? absolute : canonical).lexically_normal().string();
}

enum class PairKind { Other, Raw, Jpeg };

// By the extension, as a camera names the two files it writes of one picture.
PairKind pairKind(const std::string& path) {
    const auto format = IEFileFormatFromExtension(IEExtractExtension(IEExtractFileName(path)));
    if (!format) return PairKind::Other;
    if (format->FileType == ioJPEG) return PairKind::Jpeg;
    if (format->FileType == ioRAW || format->FileType >= ioPluginBase) return PairKind::Raw;
    return PairKind::Other;
}

void planPairs(const std::vector<TRunFile>& files, TConversionPairs rule,
               std::vector<TPlannedOutput>& plan) {
    if (rule == TConversionPairs::Both) return;
    struct Pair {
        std::vector<size_t> raw, jpeg;
    };
    std::map<std::string, Pair> pairs;  // by folder and name without the extension
    for (size_t i = 0; i < files.size(); ++i) {
        const auto [stem, ext] = splitName(files[i].path);
        if (ext.empty()) continue;
        const PairKind kind = pairKind(files[i].path);
        if (kind == PairKind::Other) continue;
        const std::string folder = fs::path(fileKey(files[i].path)).parent_path().string();
        Pair& p = pairs[folder + '\0' + stem];
        (kind == PairKind::Raw ? p.raw : p.jpeg).push_back(i);
    }
    for (const auto& [key, p] : pairs) {
        if (p.raw.empty() || p.jpeg.empty()) continue;
        const bool rawOnly = rule == TConversionPairs::RawOnly;
        const std::string kept = IEExtractFileName(files[rawOnly ? p.raw[0] : p.jpeg[0]].path);
        for (size_t i : rawOnly ? p.jpeg : p.raw) plan[i].pairConverted = kept;
    }
}

bool upToDate(const std::string& source, const std::string& output) {
    struct stat in {
    }, out{};
    if (stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return false;
    if (stat(source.c_str(), &in) != 0) return false;
    return std::tie(out.st_mtim.tv_sec, out.st_mtim.tv_nsec) >=
           std::tie(in.st_mtim.tv_sec, in.st_mtim.tv_nsec);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of an output as the log names it: no doubled or final "/".
std::string shownFolder(const std::string& outputPath) {
    std::string folder = fs::path(outputPath).lexically_normal().parent_path().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder.empty() ? "." : folder;
}

}  // namespace

TConversionList::TConversionList(const std::vector<std::string>& paths, TConversionOptions options)
    : m_options(std::move(options)) {
    for (const std::string& p : paths) m_files.push_back({p, {}});
}

TConversionOutputName ConversionOutputName(const std::string& source,
                                           const TConversionOptions& options) {
    return outputNamed(source, options, splitName(source).first);
}

std::vector<TPlannedOutput> PlanConversionOutputs(const std::vector<TRunFile>& files,
                                                  const TConversionOptions& options) {
    std::vector<TPlannedOutput> plan(files.size());
    planPairs(files, options.pairs, plan);

    // The usual names, and which different files would share one. A source's
    // own spelling is needed only where outputs meet, which is rare.
    std::vector<std::string> sourceKey(files.size()), outputKey(files.size());
    const auto sourceKeyOf = [&](size_t i) -> const std::string& {
        if (sourceKey[i].empty()) sourceKey[i] = fileKey(files[i].path);
        return sourceKey[i];
    };
    std::map<std::string, std::vector<size_t>> byOutput;
    for (size_t i = 0; i < files.size(); ++i) {
        plan[i].name = ConversionOutputName(files[i].path, optionsFor(files[i], options));
        outputKey[i] = fileKey(plan[i].name.path);
        if (!plan[i].pairConverted.empty()) continue;
        byOutput[outputKey[i]].push_back(i);
    }
    // Files that share a usual output with another file take their extension
    // into the name.
    std::vector<bool> clashes(files.size(), false);
    for (const auto& [key, members] : byOutput) {
        if (members.size() < 2) continue;
        // The different files among those that would write this output.
        std::vector<std::pair<std::string, std::string>> distinct;  // key and name
        for (size_t i : members) {
            bool seen = false;
            for (const auto& d : distinct) seen = seen || d.first == sourceKeyOf(i);
            if (!seen) distinct.emplace_back(sourceKeyOf(i), IEExtractFileName(files[i].path));
        }
        if (distinct.size() < 2) continue;
        for (size_t i : members) {
            for (const auto& [otherKey, otherName] : distinct)
                if (otherKey != sourceKeyOf(i)) plan[i].others.push_back(otherName);
            clashes[i] = true;
        }
    }

    // The usual names of the others stand. In the order of the list each
    // clashing file takes its name with the extension, or, should that be
    // taken too, with a number after it.
    std::map<std::string, size_t> taken;  // output key -> the file that writes it
    for (size_t i = 0; i < files.size(); ++i)
        if (plan[i].pairConverted.empty() && !clashes[i]) taken.emplace(outputKey[i], i);
    for (size_t i = 0; i < files.size(); ++i) {
        if (!clashes[i]) continue;
        TPlannedOutput& p = plan[i];
        const TConversionOutputName usual = p.name;
        const TConversionOptions o = optionsFor(files[i], options);
        const auto [stem, ext] = splitName(files[i].path);
        const std::string base = ext.empty() ? stem : stem + "_" + ext;
        p.name = outputNamed(files[i].path, o, base);
        outputKey[i] = fileKey(p.name.path);
        for (int n = 2;; ++n) {
            const auto it = taken.find(outputKey[i]);
            if (it == taken.end() || sourceKeyOf(it->second) == sourceKeyOf(i)) break;
            if (p.others.empty()) p.others.push_back(IEExtractFileName(files[it->second].path));
            p.name = outputNamed(files[i].path, o, base + "_" + std::to_string(n));
            outputKey[i] = fileKey(p.name.path);
        }
        taken.emplace(outputKey[i], i);
        // A file without an extension may keep its usual name after all.
        if (p.name.path != usual.path)
            p.usualLogName = usual.logName;
        else
            p.others.clear();
    }
    for (size_t i = 0; i < files.size(); ++i) plan[i].outputKey = outputKey[i];
    return plan;
}

TConversionRun::TConversionRun(const TConversionSource& source, TRunPolicy policy)
    : m_source(source), m_policy(policy) {}

size_t TConversionRun::Refresh() {
    std::vector<TRunFile> files = m_source.Files();
    TConversionOptions options = m_source.Options();
    if (!m_planned || files != m_files || !(options == m_options)) {
        m_plan = PlanConversionOutputs(files, options);
        m_files = std::move(files);
        m_options = std::move(options);
        m_planned = true;
    }
    return m_files.size();
}

TFileRecord TConversionRun::ConvertFile(TConversionEngine& engine, size_t index,
                                        const std::function<void(const std::string&)>& log) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const TRunFile& file = m_files.at(index);
    const TPlannedOutput& plan = m_plan.at(index);
    const TConversionOptions options = optionsFor(file, m_options);
    const std::string& path = file.path;
    const std::string name = IEExtractFileName(path);

    TFileRecord r;
    r.source = path;
    r.output = plan.name.path;
    const auto line = [&](std::string text) {
        if (log) log(text);
        r.lines.push_back(std::move(text));
    };
    const auto fail = [&](std::string error, bool stops) {
        r.outcome = TFileOutcome::Failed;
        r.error = std::move(error);
        r.stopsWindowRun = stops;
    };

    if (!plan.pairConverted.empty()) {
        r.outcome = TFileOutcome::Skipped;
        line(RunLogPairSkipped(name, plan.pairConverted));
    } else if (m_policy.skipUpToDate && upToDate(path, plan.name.path)) {
        r.outcome = TFileOutcome::Skipped;
        line(RunLogUpToDate(name, plan.name.logName));
    } else if (isFolder(path)) {
        line(RunLogSkip(name, IETr("폴더입니다")));
        fail(IETrF("%1: 폴더입니다 (--recursive를 주면 폴더 안의 파일을 변환합니다)", path), false);
    } else {
        if (m_policy.freshRecordPerFile) {
            engine.ResetRecord();
            engine.BeginRun();
        }
        // The file's share of the memory budget, held while it is converted; the
        // image goes back before the share does.
        const TIEMemoryScope memory;
        struct ReleaseImage {
            TConversionEngine& engine;
            ~ReleaseImage() { engine.Release(); }
        } release{engine};
        line(RunLogLoading(name));
        try {
            if (const std::string why = engine.Load(path, options); !why.empty()) {
                line(RunLogSkip(name, why));
                fail(IETrF("%1 파일을 디코딩할 수 없습니다: %2", path, why), false);
            } else {
                // Before the metadata steps, which may reset what the load found.
                if (const TIOParamsVals& loaded = engine.IO().Params; loaded.RAW_FromPreview) {
                    r.previewWidth = engine.IO().Bitmap().Width();
                    r.previewHeight = engine.IO().Bitmap().Height();
                    r.previewNote = loaded.RAW_DecoderNote;
                    line(RunLogPreview(name, loaded.RAW_DecoderNote));
                }
                engine.Develop(options);
                // The output's folder is made only now that there is a file to
                // write: a run that writes nothing leaves no empty folder.
                std::error_code ignored;
                if (!plan.name.subfolder.empty())
                    fs::create_directory(plan.name.subfolder, ignored);  // this one level only
                else if (m_policy.makeMissingFolders &&
                         options.folderRule == TConversionFolderRule::ChosenFolder &&
                         !options.userFolder.empty())
                    fs::create_directories(options.userFolder, ignored);
                // What cannot be made shows up as the write's own error.
                engine.Write(plan.name.path, options.format);
                if (!plan.usualLogName.empty())
                    line(RunLogRenamed(name, plan.usualLogName, plan.others));
                line(RunLogMake(plan.name.logName));
                struct stat st {};
                if (stat(plan.name.path.c_str(), &st) == 0) r.bytes = st.st_size;
            }
        } catch (const EIEException& e) {
            fail(e.what(), true);
        } catch (const std::exception& e) {
            fail(path + ": " + e.what(), true);
        } catch (...) {
            fail(IETrF("%1: 알 수 없는 오류입니다", path), true);
        }
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return r;
}

void TConversionRun::Count(const TFileRecord& r) {
    switch (r.outcome) {
        case TFileOutcome::Converted: {
            ++m_counts.converted;
            const std::string folder = shownFolder(r.output);
            bool known = false;
            for (const std::string& f : m_folders) known = known || f == folder;
            if (!known) m_folders.push_back(folder);
            break;
        }
        case TFileOutcome::Skipped:
            ++m_counts.skipped;
            break;
        case TFileOutcome::Failed:
            ++m_counts.failed;
            break;
    }
}

TRunCounts TConversionRun::Counts(size_t files) const {
    TRunCounts c = m_counts;
    c.files = files;
    return c;
}
