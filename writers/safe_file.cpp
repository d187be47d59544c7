/*
 * Output goes to a temporary file beside the target, which replaces the target by rename only in
 * Commit. Discard, or destruction without a Commit, removes the temporary file and leaves the
 * target as it was.
 */
#include "writers/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "imaging/ie_errors.h"

TIESafeFileWriter::TIESafeFileWriter(const std::string& target) : m_target(target) {
    const size_t slash = target.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Rejects an empty target and one ending in a slash, such as "out/".
    if (name.empty()) throw IECannotCreate(target);
    // A hidden name beside the target, so the rename stays within one file system.
    std::string pattern = folder + "." + name + ".kelvara-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) throw IECannotCreate(target);
    // mkstemp makes the file private; a finished output gets the usual permissions.
    const mode_t mask = umask(0);
    // umask can only be read by setting it, so the old mask goes straight back; 022 gives mode
    // 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    m_temp = buf.data();
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        // The destructor does not run when the constructor throws, so cleanup happens here.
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
    // Set before anything can fail, so the destructor won't discard again after a throw.
    m_done = true;
    const bool closed = m_stream->Close();
    if (!closed || std::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        std::remove(m_temp.c_str());
        throw IECannotCreate(m_target);
    }
}
