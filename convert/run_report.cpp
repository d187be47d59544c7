/*
 * Builds the JSON lines of a run's report and appends them to the report file. The line functions
 * depend only on their arguments; TRunReport opens the file once and lets one thread write at a
 * time. The first write error is stored and stops later writing, while an empty path leaves the
 * descriptor at -1 and makes writing a successful no-op.
 */
#include "convert/run_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "convert/text_escape.h"
#include "imaging/ie_translate.h"
#include "imaging/safe_file.h"

namespace {

// "name": "text", and "name_bytes": "..." when the text is not valid UTF-8.
// (Appended piece by piece: g++ 12 warns falsely about operator+ on a literal
// and a temporary.)
std::string nameFields(const char* name, const std::string& text) {
    std::string out = "\"";
    out.append(name).append("\": ").append(JsonString(text));
    if (!IsValidUtf8(text))
        out.append(", \"").append(name).append("_bytes\": ").append(JsonString(EscapeBytes(text)));
    return out;
}

}  // namespace

std::string RunReportLine(const TFileRecord& r) {
    // Indexed by the outcome's integer value, so the order here must match the enum's.
    static const char* const kStatus[] = {"converted", "skipped", "failed"};
    char numbers[96];
    // This text carries the closing brace and the newline, so it has to be appended last, after
    // the optional preview field.
    std::snprintf(numbers, sizeof numbers, ", \"seconds\": %.3f, \"bytes\": %lld}\n", r.seconds,
                  r.bytes);
    std::string line = "{";
    line.append(nameFields("source", r.source))
        .append(", ")
        .append(nameFields("output", r.output))
        .append(", \"status\": \"")
        .append(kStatus[int(r.outcome)])
        .append("\", \"error\": ")
        .append(JsonString(r.error));
    // A width of 0 leaves the whole field out.
    if (r.previewWidth > 0)
        line.append(", \"from_preview\": {\"width\": ")
            .append(std::to_string(r.previewWidth))
            .append(", \"height\": ")
            .append(std::to_string(r.previewHeight))
            .append(", \"reason\": ")
            .append(JsonString(r.previewNote))
            .append("}");
    line.append(numbers);
    return line;
}

std::string RunReportSummaryLine(const TRunCounts& c) {
    return "{\"summary\": {\"files\": " + std::to_string(c.files) +
           ", \"converted\": " + std::to_string(c.converted) +
           ", \"skipped\": " + std::to_string(c.skipped) +
           ", \"failed\": " + std::to_string(c.failed) + "}}\n";
}

TRunReport::TRunReport(const std::string& path) : m_path(path) {
    if (path.empty()) return;
    // An earlier report at this path is emptied as soon as the run's report is opened.
    m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        throw std::runtime_error(
            IETrF("%1 보고서 파일을 쓸 수 없습니다: %2", path, IEWriteFailureReason(errno)));
}

TRunReport::~TRunReport() {
    if (m_fd >= 0) close(m_fd);
}

bool TRunReport::Failed() const {
    std::lock_guard lock(m_mutex);
    return !m_error.empty();
}

std::string TRunReport::Error() const {
    std::lock_guard lock(m_mutex);
    return m_error;
}

bool TRunReport::write(const std::string& line) {
    // The descriptor is not changed after construction, so it can be tested before taking the
    // lock.
    if (m_fd < 0) return true;
    std::lock_guard lock(m_mutex);
    // Later lines are dropped but return true, so a single caller sees false; Failed() goes on
    // telling the state.
    if (!m_error.empty()) return true;  // said once
    size_t done = 0;
    while (done < line.size()) {
        // A call may take part of the line: if 150 of 200 bytes go out, the next pass sends the
        // other 50. The lock is held throughout, so lines of different threads do not mix.
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A result of 0 sets no errno, so it is reported as a full disk.
            m_error = IETrF("%1 보고서 파일을 쓸 수 없습니다: %2", m_path,
                            IEWriteFailureReason(n < 0 ? errno : ENOSPC));
            return false;
        }
        done += size_t(n);
    }
    return true;
}
