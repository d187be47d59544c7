#pragma once

#include <string>
#include <vector>

#include "convert/conversion_engine.h"
#include "convert/conversion_options.h"
#include "convert/run_log.h"

// The conversion run: what happens to each file of a batch, whoever drives it.
// The window drives it one file at a time on its own thread; the command line
// converts several files at once, each on an engine of its own, and prints
// their records in the order of the files. Either way the run decides the
// output's name and folder, keeps outputs of one run from replacing each other,
// leaves out what is up to date or the other half of a RAW+JPEG pair, writes
// the log lines, counts the outcomes and ends with its end lines.

// One file of a run.
struct TRunFile {
    std::string path;
    // The folder the chosen-folder rule writes to for this file, when it differs
    // from the options' own (a folder tree mirrored below it); else empty.
    std::string outputFolder;
    friend bool operator==(const TRunFile&, const TRunFile&) = default;
};

// Where the files of a run come from and the options they are converted with.
// Both are read again before every file, since a window lets the user change
// them while a run is going on.
class TConversionSource {
public:
    virtual ~TConversionSource() = default;
    virtual std::vector<TRunFile> Files() const = 0;
    virtual TConversionOptions Options() const = 0;
};

// A fixed list and fixed options.
class TConversionList final : public TConversionSource {
public:
    TConversionList(std::vector<TRunFile> files, TConversionOptions options)
        : m_files(std::move(files)), m_options(std::move(options)) {}
    TConversionList(const std::vector<std::string>& paths, TConversionOptions options);
    std::vector<TRunFile> Files() const override { return m_files; }
    TConversionOptions Options() const override { return m_options; }

private:
    std::vector<TRunFile> m_files;
    TConversionOptions m_options;
};

// Where one source's output goes.
struct TConversionOutputName {
    std::string path;       // the file written
    std::string logName;    // as the log shows it: "x_Kv.jpg", or "output/x_Kv.jpg"
    std::string subfolder;  // the folder the subfolder rule creates first; else empty
};

// The usual output name: folder = the source path up to and including its last
// "/", base = the file name up to its last "." (the whole name when it has
// none); the rule's folder + base + "_Kv.jpg" or "_Kv.tif". The chosen-folder
// rule always adds a "/".
TConversionOutputName ConversionOutputName(const std::string& sourcePath,
                                           const TConversionOptions& options);

// The output of each file of a list, decided over the whole list so that every
// process of a sharded run decides alike. Two different files whose usual
// outputs would be one file both keep their extension in the name
// (IMG_0001.CR2 -> IMG_0001_CR2_Kv.jpg, IMG_0001.JPG -> IMG_0001_JPG_Kv.jpg);
// should that still leave two alike (the same name in two folders written into
// one), the later ones in the list get "_2", "_3", ... after it. Every other
// file keeps its usual name. The same file named twice is one file.
struct TPlannedOutput {
    TConversionOutputName name;
    std::string outputKey;            // the output's path, one spelling per file
    std::string usualLogName;         // the usual name, when the file was renamed
    std::vector<std::string> others;  // names of the files it shares the usual name with
    // For the file of a RAW+JPEG pair that the pair rule leaves out: the name of
    // the file converted in its place.
    std::string pairConverted;
};
std::vector<TPlannedOutput> PlanConversionOutputs(const std::vector<TRunFile>& files,
                                                  const TConversionOptions& options);

enum class TFileOutcome { Converted, Skipped, Failed };

// What one file of a run came to: its log lines and the report's record.
struct TFileRecord {
    std::string source;
    std::string output;  // the output's path, whether or not it was written
    TFileOutcome outcome = TFileOutcome::Converted;
    std::string error;  // why it failed, naming the file
    // The error is one a window's run stops at: the source could not be
    // opened, or the output could not be written.
    bool stopsWindowRun = false;
    double seconds = 0;
    long long bytes = 0;  // the size of the output written
    // A RAW file converted from the camera's embedded preview: the picture's
    // size and why (the record's RAW_DecoderNote); 0 x 0 otherwise.
    int previewWidth = 0, previewHeight = 0;
    std::string previewNote;
    std::vector<std::string> lines;
};

// What differs between the front ends.
struct TRunPolicy {
    // Every file starts from a fresh record, so that its output does not depend
    // on the files converted before it (the command line's parallel jobs).
    // Otherwise one record serves the whole run, as the window's hidden view.
    bool freshRecordPerFile = false;
    // A missing chosen folder is made, with the subfolders of a mirrored tree;
    // otherwise its first file cannot be written.
    bool makeMissingFolders = false;
    // A file whose output exists and is at least as new is left out.
    bool skipUpToDate = false;
};

class TConversionRun {
public:
    TConversionRun(const TConversionSource& source, TRunPolicy policy);

    // Reads the source again and decides the outputs when the files or the
    // options have changed. Returns the number of files.
    size_t Refresh();
    size_t FileCount() const { return m_files.size(); }
    const std::vector<TRunFile>& Files() const { return m_files; }
    const TConversionOptions& Options() const { return m_options; }
    const TPlannedOutput& Planned(size_t index) const { return m_plan.at(index); }

    // Converts file `index` of the list as last read, on `engine` (an engine of
    // the caller's per thread; files may be converted on several at once). Log
    // lines go to `log` as they come, when given, and into the record. Errors
    // end up in the record; nothing is raised.
    TFileRecord ConvertFile(TConversionEngine& engine, size_t index,
                            const std::function<void(const std::string&)>& log = {}) const;

    // Counts a record toward the end line (and remembers the folder it was
    // written to).
    void Count(const TFileRecord& record);
    TRunCounts Counts(size_t files) const;
    // The folders files were written to, in the order first written.
    const std::vector<std::string>& Folders() const { return m_folders; }

private:
    const TConversionSource& m_source;
    TRunPolicy m_policy;
    std::vector<TRunFile> m_files;
    TConversionOptions m_options;
    bool m_planned = false;
    std::vector<TPlannedOutput> m_plan;
    TRunCounts m_counts;
    std::vector<std::string> m_folders;
};
