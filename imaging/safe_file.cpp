#include "imaging/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string_view>

#include "imaging/ie_errors.h"
#include "imaging/ie_translate.h"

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

constexpr std::string_view kTempMark = ".kelvara-";
constexpr size_t kTempRandom = 6;

// The named temporary files of this process's writers, so that a process that
// has to end at once can take them with it.
struct TempRegistry {
    std::mutex mutex;
    std::set<std::string> names;
    bool abandoned = false;
    long long committed = 0;
    std::set<std::string> cleanedFolders;
};

TempRegistry& registry() {
    static TempRegistry r;
    return r;
}

bool isTempName(std::string_view name) {
    // ".<target>.kelvara-XXXXXX"
    if (name.size() < 2 + kTempMark.size() + kTempRandom || name.front() != '.') return false;
    const size_t mark = name.size() - kTempRandom - kTempMark.size();
    if (name.substr(mark, kTempMark.size()) != kTempMark) return false;
    for (char c : name.substr(name.size() - kTempRandom)) {
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

std::string randomTempName(const std::string& folder, const std::string& name) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string out = folder + "." + name + std::string(kTempMark);
    for (size_t i = 0; i < kTempRandom; ++i) out += kChars[rng() % (sizeof kChars - 1)];
    return out;
}

// Gives the unnamed file `fd` the name `path`; false when it exists or the
// link cannot be made.
bool linkUnnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // Without /proc, linking by descriptor needs a privilege most users lack.
    if (errno == ENOENT && linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
    return false;
}

void cleanFolderOnce(const std::string& folder) {
    {
        TempRegistry& r = registry();
        std::lock_guard lock(r.mutex);
        if (!r.cleanedFolders.insert(folder).second) return;
    }
    TIESafeFileWriter::RemoveStaleTemporaries(folder);
}

}  // namespace

TIESafeFileWriter::TIESafeFileWriter(const std::string& target) : m_target(target) {
    const size_t slash = target.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty()) throw IECannotCreate(target, IETr("경로가 파일이 아닌 폴더를 가리킵니다"));
    // An existing target must be one this process could overwrite in place: a
    // write-protected file (no write permission for us, or no write bit at all,
    // which even root respects here) is refused rather than renamed over.
    struct stat existing {};
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (!exists && (errno == ENAMETOOLONG || errno == ENOTDIR || errno == ELOOP))
        throw IECannotCreate(target, IEWriteFailureReason(errno));
    if (exists && S_ISDIR(existing.st_mode))
        throw IECannotCreate(target, IEWriteFailureReason(EISDIR));
    if (exists && !S_ISREG(existing.st_mode))
        throw IECannotCreate(target, IETr("그 이름으로 파일이 아닌 것이 있습니다"));
    if (exists && ((existing.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0))
        throw IECannotCreate(target, IETr("파일이 쓰기 금지되어 있습니다"));
    cleanFolderOnce(folder.empty() ? "." : folder);
    m_stream =
        openTemporary(folder, name, exists ? existing.st_mode & 07777 : 0666 & ~processUmask());
}

std::unique_ptr<TIEFileStream> TIESafeFileWriter::openTemporary(const std::string& folder,
                                                                const std::string& name,
                                                                mode_t mode) {
    // The temporary file stays in the target's folder, so that the link or the
    // rename stays within one file system.
    int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // Without unnamed files: a hidden one, locked at once. A writer cleaning the
    // folder may take it in the moment between its making and its lock; it is
    // then made again.
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        TempRegistry& r = registry();
        std::unique_lock lock(r.mutex);
        if (r.abandoned) throw IECannotCreate(m_target, IETr("변환을 멈추는 중입니다"));
        std::string pattern = folder + "." + name + std::string(kTempMark) + "XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) throw IECannotCreate(m_target, IEWriteFailureReason(errno));
        r.names.insert(pattern);
        lock.unlock();
        struct stat st {};
        if (flock(fd, LOCK_EX) == 0 && fstat(fd, &st) == 0 && st.st_nlink > 0) {
            m_temp = pattern;
            break;
        }
        lock.lock();
        r.names.erase(pattern);
        close(fd);
        fd = -1;
    }
    if (fd < 0) throw IECannotCreate(m_target, IETr("임시 파일이 자꾸 지워졌습니다"));
    // The lock tells a cleaning writer that this file is alive; it lasts as long
    // as either descriptor is open.
    if (m_temp.empty()) flock(fd, LOCK_EX);
    // The new file is private until now; a finished output gets the permissions
    // of the file it replaces, or the usual ones for a new file.
    fchmod(fd, mode);
    m_keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* file = m_keep >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        const int error = errno;
        close(fd);
        m_done = true;
        if (m_keep >= 0) close(m_keep);
        if (!m_temp.empty()) {
            std::lock_guard lock(registry().mutex);
            registry().names.erase(m_temp);
            unlink(m_temp.c_str());
        }
        throw IECannotCreate(m_target, IEWriteFailureReason(error));
    }
    return std::make_unique<TIEFileStream>(file, m_temp.empty() ? m_target : m_temp);
}

TIESafeFileWriter::~TIESafeFileWriter() {
    if (!m_done) Discard();
}

void TIESafeFileWriter::Discard() {
    if (m_done) return;
    m_done = true;
    m_stream->Close();
    if (!m_temp.empty()) {
        std::lock_guard lock(registry().mutex);
        if (registry().names.erase(m_temp)) unlink(m_temp.c_str());
    }
    close(m_keep);
}

void TIESafeFileWriter::Commit() {
    if (m_done) throw IECannotCreate(m_target);
    m_done = true;
    std::string why;
    if (!m_stream->Close()) why = IEWriteFailureReason(m_stream->WriteError());
    {
        TempRegistry& r = registry();
        std::lock_guard lock(r.mutex);
        if (why.empty() && r.abandoned) why = IETr("변환을 멈추는 중입니다");
        if (m_temp.empty() && why.empty() && !linkUnnamed(m_keep, m_target)) {
            // The target exists: the file gets a hidden name first and is then
            // renamed over the target, which replaces it in one step.
            bool linked = false;
            if (errno == EEXIST) {
                const size_t slash = m_target.find_last_of('/');
                const std::string folder =
                    slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
                const std::string name =
                    slash == std::string::npos ? m_target : m_target.substr(slash + 1);
                for (int attempt = 0; attempt < 16 && !linked; ++attempt) {
                    m_temp = randomTempName(folder, name);
                    linked = linkUnnamed(m_keep, m_temp);
                    if (!linked && errno != EEXIST) break;
                }
                if (linked) r.names.insert(m_temp);
            }
            if (!linked) {
                why = IEWriteFailureReason(errno);
                m_temp.clear();
            }
        }
        if (!m_temp.empty()) {
            if (why.empty() && std::rename(m_temp.c_str(), m_target.c_str()) != 0)
                // In a sticky folder only its owner may replace a file.
                why = errno == EPERM ? IETr("그 이름의 파일은 다른 사용자의 것입니다")
                                     : IEWriteFailureReason(errno);
            if (r.names.erase(m_temp) && !why.empty()) unlink(m_temp.c_str());
        }
        r.committed += why.empty();
    }
    close(m_keep);
    if (!why.empty()) throw IECannotCreate(m_target, why);
}

void TIESafeFileWriter::ThrowIfWriteFailed() const {
    if (m_stream && m_stream->WriteError() != 0)
        throw IECannotCreate(m_target, IEWriteFailureReason(m_stream->WriteError()));
}

void TIESafeFileWriter::AbandonAll() {
    TempRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    r.abandoned = true;
    for (const std::string& name : r.names) unlink(name.c_str());
    r.names.clear();
}

long long TIESafeFileWriter::CommittedCount() {
    std::lock_guard lock(registry().mutex);
    return registry().committed;
}

int TIESafeFileWriter::RemoveStaleTemporaries(const std::string& folder) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    const int dfd = dirfd(dir);
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!isTempName(entry->d_name)) continue;
        const int fd = openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // Only a plain file nobody holds: a writer keeps its lock until its file
        // is in place or gone, and makes its file again should it be taken
        // before the writer could lock it.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            unlinkat(dfd, entry->d_name, 0) == 0)
            ++removed;
        close(fd);
    }
    closedir(dir);
    return removed;
}

std::string IEWriteFailureReason(int e) {
    switch (e) {
        case ENOSPC:
            return IETr("디스크가 가득 찼습니다");
        case EDQUOT:
            return IETr("디스크 할당량을 다 썼습니다");
        case EFBIG:
            return IETr("파일이 시스템이 허용하는 크기를 넘습니다");
        case EROFS:
            return IETr("디스크가 읽기 전용입니다");
        case EACCES:
        case EPERM:
            return IETr("폴더가 읽기 전용입니다");
        case ENAMETOOLONG:
            return IETr("이름이 너무 깁니다");
        case EISDIR:
            return IETr("같은 이름의 폴더가 있습니다");
        case ENOENT:
            return IETr("폴더가 없습니다");
        case ENOTDIR:
            return IETr("경로의 폴더 자리에 파일이 있습니다");
        case ELOOP:
            return IETr("경로의 링크가 돌고 돌아 끝나지 않습니다");
        case EIO:
            return IETr("디스크에서 오류가 났습니다");
        case EMFILE:
        case ENFILE:
            return IETr("열린 파일이 너무 많습니다");
        case ENOMEM:
            return IETr("메모리가 부족합니다");
        case 0:
            return "";
        default:
            return std::strerror(e);
    }
}

std::string IEReadFailureReason(int e) {
    switch (e) {
        case ENOENT:
            return IETr("존재하지 않습니다");
        case EACCES:
        case EPERM:
            return IETr("읽을 권한이 없습니다");
        case EISDIR:
            return IETr("파일이 아닌 폴더입니다");
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
        case EIO:
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case 0:
            return IEWriteFailureReason(e);
        default:
            return std::strerror(e);
    }
}
