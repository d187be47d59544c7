#include "imaging/ie_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

TIEFileStream::TIEFileStream(const std::string& path, Mode mode) : m_path(path), m_mode(mode) {
    if (mode == Mode::Create) {
        m_file = std::fopen(path.c_str(), "wb");
        return;
    }
    // Only a regular file is read. Opening without blocking keeps a named pipe
    // (which would wait for a writer forever) from hanging the caller; on a
    // regular file the flag changes nothing, so it stays.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return;
    }
    m_fd = fd;
    m_size = int64_t(st.st_size);
}

TIEFileStream::~TIEFileStream() {
    Close();
}

bool TIEFileStream::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    if (!m_file) return true;
    // A write that failed while stdio flushed its buffer on a seek (a full disk,
    // a file-size limit) leaves only the error flag behind; a later flush that
    // succeeds does not clear it, so a file with a hole is not reported as good.
    const bool writeFailed = std::ferror(m_file) != 0;
    if (writeFailed) noteWriteError();
    errno = 0;
    const bool closed = std::fclose(m_file) == 0;
    if (!closed) noteWriteError();
    m_file = nullptr;
    return closed && !writeFailed;
}

size_t TIEFileStream::Read(void* buf, size_t count) {
    // Nothing is asked for past the size the file had when it was opened.
    if (m_fd < 0 || count == 0 || m_pos >= m_size) return 0;
    count = std::min(count, size_t(m_size - m_pos));
    auto* out = static_cast<uint8_t*>(buf);
    if (count >= kDirectRead) return readDirect(out, count);
    size_t done = 0;
    while (done < count) {
        const Block* block = blockAt(m_pos);
        if (!block) break;
        const size_t at = size_t(m_pos - block->index * int64_t(kBlock));
        if (at >= block->length) break;  // the file is shorter than it was
        const size_t n = std::min(count - done, block->length - at);
        std::memcpy(out + done, block->bytes.get() + at, n);
        done += n;
        m_pos += int64_t(n);
    }
    return done;
}

const TIEFileStream::Block* TIEFileStream::blockAt(int64_t offset) {
    const int64_t index = offset / int64_t(kBlock);
    Block* victim = &m_blocks[0];
    for (Block& b : m_blocks) {
        if (b.index == index) {
            b.lastUse = ++m_uses;
            return &b;
        }
        if (b.lastUse < victim->lastUse) victim = &b;
    }
    if (!victim->bytes) victim->bytes = std::make_unique_for_overwrite<uint8_t[]>(kBlock);
    victim->index = -1;
    const int64_t start = index * int64_t(kBlock);
    const size_t want = size_t(std::min<int64_t>(int64_t(kBlock), m_size - start));
    ssize_t n;
    do {
        n = pread(m_fd, victim->bytes.get(), want, off_t(start));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return nullptr;
    victim->index = index;
    victim->length = size_t(n);
    victim->lastUse = ++m_uses;
    return victim;
}

size_t TIEFileStream::readDirect(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n;
        do {
            n = pread(m_fd, out + done, count - done, off_t(m_pos));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) break;
        done += size_t(n);
        m_pos += n;
    }
    return done;
}

size_t TIEFileStream::Write(const void* buf, size_t count) {
    if (!m_file || m_mode != Mode::Create || count == 0) return 0;
    errno = 0;
    const size_t written = std::fwrite(buf, 1, count, m_file);
    if (written < count) noteWriteError();
    return written;
}

bool TIEFileStream::Seek(int64_t pos) {
    if (pos < 0) return false;
    if (m_fd >= 0) {
        m_pos = pos;
        return true;
    }
    if (!m_file) return false;
    errno = 0;
    // A seek first writes out what stdio holds, and that write may fail.
    if (fseeko(m_file, pos, SEEK_SET) == 0) return true;
    noteWriteError();
    return false;
}

int64_t TIEFileStream::Position() const {
    if (m_fd >= 0) return m_pos;
    return m_file ? ftello(m_file) : 0;
}

int64_t TIEFileStream::Size() const {
    if (m_mode == Mode::Read) return IsOpen() ? m_size : 0;
    if (!m_file) return 0;
    const off_t here = ftello(m_file);
    fseeko(m_file, 0, SEEK_END);
    const off_t end = ftello(m_file);
    fseeko(m_file, here, SEEK_SET);
    return end;
}

size_t TIEMemoryStream::Read(void* buf, size_t count) {
    if (m_pos >= int64_t(m_data.size())) return 0;
    const size_t n = std::min(count, m_data.size() - size_t(m_pos));
    std::memcpy(buf, m_data.data() + m_pos, n);
    m_pos += int64_t(n);
    return n;
}

size_t TIEMemoryStream::Write(const void* buf, size_t count) {
    const size_t end = size_t(m_pos) + count;
    if (end > m_data.size()) m_data.resize(end);
    if (count) std::memcpy(m_data.data() + m_pos, buf, count);
    m_pos = int64_t(end);
    return count;
}

bool TIEMemoryStream::Seek(int64_t pos) {
    if (pos < 0) return false;
    m_pos = pos;
    return true;
}

size_t TIEMemoryView::Read(void* buf, size_t count) {
    if (m_pos >= int64_t(m_size)) return 0;
    const size_t n = std::min(count, m_size - size_t(m_pos));
    std::memcpy(buf, m_data + m_pos, n);
    m_pos += int64_t(n);
    return n;
}

bool TIEMemoryView::Seek(int64_t pos) {
    if (pos < 0) return false;
    m_pos = pos;
    return true;
}
