#pragma once

#include <mutex>
#include <string>

#include "convert/conversion_run.h"

// The report of a run: one JSON object a line for each file as it ends, and a
// last line with the counts when the run comes to its end.
//
//   {"source": "...", "output": "...", "status": "converted", "error": "",
//    "seconds": 0.412, "bytes": 1833412}
//   {"summary": {"files": 6, "converted": 4, "skipped": 1, "failed": 1}}
//
// A RAW file converted from the JPEG preview the camera stored in it, since
// the RAW decoder could not develop it, has one more field after "error":
//
//   "from_preview": {"width": 5472, "height": 3648, "reason": "Canon EOS R6 is
//   newer than this program's RAW decoder; ..."}
//
// Names are kept exactly: a source or output that is not valid UTF-8 shows with
// U+FFFD in "source" (or "output") and byte for byte in "source_bytes" (or
// "output_bytes"), every byte outside printable ASCII and the backslash written
// as \xNN.
std::string RunReportLine(const TFileRecord& record);
std::string RunReportSummaryLine(const TRunCounts& counts);

// The report file. Each line is written whole with one call, so that a run that
// dies leaves only complete lines. Add() may be called from several threads.
class TRunReport {
public:
    // No file for an empty path. Raises std::runtime_error("cannot write the
    // report <path>: <reason>") when the file cannot be made.
    explicit TRunReport(const std::string& path);
    ~TRunReport();
    TRunReport(const TRunReport&) = delete;
    TRunReport& operator=(const TRunReport&) = delete;

    // False when this line could not be written; Error() then says why.
    bool Add(const TFileRecord& record) { return write(RunReportLine(record)); }
    bool AddSummary(const TRunCounts& counts) { return write(RunReportSummaryLine(counts)); }
    bool Failed() const;
    std::string Error() const;

private:
    bool write(const std::string& line);

    std::string m_path;
    int m_fd = -1;
    mutable std::mutex m_mutex;
    std::string m_error;
};
