#include "imaging/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <string_view>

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

constexpr std::string_view kTempMark = ".kelvara-";
constexpr size_t kTempRandom = 6;
// A temporary file written to this recently may belong to a writer that has
// made it and not yet locked it.
constexpr time_t kStaleSeconds = 10;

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
    if (name.empty()) throw IECannotCreate(target);
    // An existing target must be one this process could overwrite in place: a
    // write-protected file (no write permission for us, or no write bit at all,
    // which even root respects here) is refused rather than renamed over.
    struct stat existing {};
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && (!S_ISREG(existing.st_mode) || (existing.st_mode & 0222) == 0 ||
                   access(target.c_str(), W_OK) != 0))
        throw IECannotCreate(target);
    cleanFolderOnce(folder.empty() ? "." : folder);

    // The temporary file stays in the target's folder, so that the link or the
    // rename stays within one file system.
    int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        TempRegistry& r = registry();
        std::lock_guard lock(r.mutex);
        if (r.abandoned) throw IECannotCreate(target);
        std::string pattern = folder + "." + name + std::string(kTempMark) + "XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) throw IECannotCreate(target);
        m_temp = pattern;
        r.names.insert(m_temp);
    }
    // The lock tells a cleaning writer that this file is alive; it lasts as long
    // as either descriptor is open.
    flock(fd, LOCK_EX);
    // The new file is private until now; a finished output gets the permissions
    // of the file it replaces, or the usual ones for a new file.
    fchmod(fd, exists ? existing.st_mode & 07777 : 0666 & ~processUmask());
    m_keep = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    std::FILE* file = m_keep >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        close(fd);
        m_done = true;
        if (m_keep >= 0) close(m_keep);
        if (!m_temp.empty()) {
            std::lock_guard lock(registry().mutex);
            registry().names.erase(m_temp);
            unlink(m_temp.c_str());
        }
        throw IECannotCreate(target);
    }
    m_stream = std::make_unique<TIEFileStream>(file, m_temp.empty() ? target : m_temp);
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
    bool ok = m_stream->Close();
    {
        TempRegistry& r = registry();
        std::lock_guard lock(r.mutex);
        ok = ok && !r.abandoned;
        if (m_temp.empty() && ok && !linkUnnamed(m_keep, m_target)) {
            // The target exists: the file gets a hidden name first and is then
            // renamed over the target, which replaces it in one step.
            ok = false;
            if (errno == EEXIST) {
                const size_t slash = m_target.find_last_of('/');
                const std::string folder =
                    slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
                const std::string name =
                    slash == std::string::npos ? m_target : m_target.substr(slash + 1);
                for (int attempt = 0; attempt < 16 && !ok; ++attempt) {
                    m_temp = randomTempName(folder, name);
                    ok = linkUnnamed(m_keep, m_temp);
                    if (!ok && errno != EEXIST) break;
                }
                if (ok) r.names.insert(m_temp);
            }
            if (!ok) m_temp.clear();
        }
        if (!m_temp.empty()) {
            ok = ok && std::rename(m_temp.c_str(), m_target.c_str()) == 0;
            if (r.names.erase(m_temp) && !ok) unlink(m_temp.c_str());
        }
        r.committed += ok;
    }
    close(m_keep);
    if (!ok) throw IECannotCreate(m_target);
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
    const time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = readdir(dir)) {
        if (!isTempName(entry->d_name)) continue;
        const int fd = openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // Only a plain file nobody holds: a writer keeps its lock until its file
        // is in place or gone.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > kStaleSeconds &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && unlinkat(dfd, entry->d_name, 0) == 0)
            ++removed;
        close(fd);
    }
    closedir(dir);
    return removed;
}
