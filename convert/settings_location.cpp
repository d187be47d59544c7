/*
 * Works out where the settings file lives and whether the file there can be used.
 * KelvaraSettingsPath gathers the facts from the system, and KelvaraSettingsPathFor decides from
 * those inputs alone, without touching the disk. An explicit override comes first, then a file
 * beside the program, then the user's configuration folder. Nothing is created here:
 * KelvaraSettingsFileProblem only inspects a path and returns an empty string when it finds no
 * obstacle.
 */
#include "convert/settings_location.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "imaging/ie_translate.h"
#include "imaging/safe_file.h"

namespace {

std::string executablePath() {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// HOME comes first; the user database is asked only when it is unset or empty. A home of "/"
// becomes empty, so that callers can append "/" without doubling it.
std::string homeWithoutSlash() {
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
    }
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h == "/" ? std::string() : h;
}

}  // namespace

std::string KelvaraSettingsFileBeside(const std::string& exe) {
    const size_t slash = exe.find_last_of('/');
    const size_t dot = exe.find_last_of('.');
    // Only a dot inside the file name starts an extension; a leading dot names a
    // hidden file.
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // "/opt/tool.bin" gives "/opt/tool.ini". In "/opt/app.d/tool" the dot lies before the name, so
    // ".ini" is appended instead.
    if (dot != std::string::npos && dot > nameStart) return exe.substr(0, dot) + ".ini";
    return exe + ".ini";
}

std::string KelvaraSettingsPathFor(const std::string& overridePath,
                                   const TSettingsLocationInputs& in) {
    if (!overridePath.empty()) return overridePath;
    // An existing file is used even in a read-only folder, and a writable folder is enough when no
    // file exists yet.
    if (!in.executablePath.empty() && (in.besideFileExists || in.besideFolderWritable))
        return KelvaraSettingsFileBeside(in.executablePath);
    std::string base = in.xdgConfigHome;
    // The XDG base directory rules have a relative path ignored, so it falls back to ".config" in
    // the home folder, like an empty one.
    if (base.empty() || base.front() != '/') {
        std::string home = in.home;
        while (!home.empty() && home.back() == '/') home.pop_back();
        base = home + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/kelvara/kelvara.ini";
}

std::string KelvaraSettingsPath(const std::string& overridePath) {
    if (!overridePath.empty()) return overridePath;
    TSettingsLocationInputs in;
    in.executablePath = executablePath();
    if (!in.executablePath.empty()) {
        const std::string beside = KelvaraSettingsFileBeside(in.executablePath);
        std::error_code ec;
        in.besideFileExists = std::filesystem::exists(beside, ec);
        const std::string folder = std::filesystem::path(beside).parent_path().string();
        in.besideFolderWritable = access(folder.c_str(), W_OK) == 0;
    }
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) in.xdgConfigHome = xdg;
    in.home = homeWithoutSlash();
    return KelvaraSettingsPathFor(overridePath, in);
}

std::string KelvaraHomeFolder() {
    return homeWithoutSlash() + "/";
}

std::string KelvaraSettingsFileProblem(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        // A file that does not exist yet is no problem: TIniFile starts empty and creates it on
        // the first write.
        if (errno == ENOENT) return {};
        // Some folder part of the path is a file, as when "/a/b" is a plain file and the path is
        // "/a/b/kelvara.ini".
        if (errno == ENOTDIR)
            return IETrF("설정 파일을 만들 수 없습니다: %1 경로의 폴더 자리에 파일이 있습니다",
                         path);
        return IETrF("%1 설정 파일을 읽을 수 없습니다: %2", path, IEReadFailureReason(errno));
    }
    // stat follows links, so a link to a regular file passes these type checks.
    if (S_ISDIR(st.st_mode)) return IETrF("설정 파일이 폴더입니다: %1", path);
    if (!S_ISREG(st.st_mode))
        return IETrF("설정 파일이 일반 파일이 아닙니다 (파이프나 장치): %1", path);
    // The shift rounds down to whole units of 1048576 bytes: 5500000 bytes shows as 5.
    if (st.st_size > kMaxSettingsFileBytes)
        return IETrF("설정 파일이 너무 큽니다 (%2 MB, 설정 파일은 몇 킬로바이트입니다): %1", path,
                     st.st_size >> 20);
    // Non-blocking, in case the file was swapped for a pipe since.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // stat succeeds without read permission on the file itself, so only opening it shows whether
    // it can be read.
    if (fd < 0)
        return IETrF("%1 설정 파일을 읽을 수 없습니다: %2", path, IEReadFailureReason(errno));
    close(fd);
    return {};
}
