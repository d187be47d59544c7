#include "imaging/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "imaging/ie_errors.h"

namespace {

// The process's file-creation mask. Linux reports it in /proc without changing
// it; setting and restoring it instead would race with writers on other threads
// and could leave the mask at 0 for a moment.
mode_t readUmask() {
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        std::fclose(f);
        if (found) return mode_t(mask);
    }
    return 022;
}

mode_t processUmask() {
    static const mode_t mask = readUmask();
    return mask;
}

}  // namespace

TIESafeFileWriter::TIESafeFileWriter(const std::string& target) : m_target(target) {
    const size_t slash = target.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) throw IECannotCreate(target);
    // An existing target must be one this process could overwrite in place: a
    // write-protected file (no write permission for us, or no write bit at all,
    // which even root respects here) is refused rather than renamed over.
    struct stat existing {};
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0 ||
                   access(target.c_str(), W_OK) != 0))
        throw IECannotCreate(target);
    // A hidden name beside the target, so the rename stays within one file system.
    std::string pattern = folder + "." + name + ".kelvara-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) throw IECannotCreate(target);
    // mkstemp makes the file private; a finished output gets the permissions of
    // the file it replaces, or the usual ones for a new file.
    fchmod(fd, exists ? existing.st_mode & 07777 : 0666 & ~processUmask());
    m_temp = buf.data();
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        std::remove(m_temp.c_str());
        throw IECannotCreate(target);
    }
    m_stream = std::make_unique<TIEFileStream>(file, m_temp);
}

TIESafeFileWriter::~TIESafeFileWriter() {
    if (!m_done) Discard();
}

void TIESafeFileWriter::Discard() {
    if (m_done) return;
    m_done = true;
    m_stream->Close();
    std::remove(m_temp.c_str());
}

void TIESafeFileWriter::Commit() {
    if (m_done) throw IECannotCreate(m_target);
    m_done = true;
    const bool closed = m_stream->Close();
    if (!closed || std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        std::remove(m_temp.c_str());
        throw IECannotCreate(m_target);
    }
}
