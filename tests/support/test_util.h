#pragma once

#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace kelvara::test {

// A folder under the system temp folder, removed with everything in it when
// the object goes.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        m_path = std::filesystem::temp_directory_path() /
                 ("kelvara-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::string ReadText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// The lines of a text, without their line breaks.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    long maxResidentKiB = -1;  // the program's peak resident size
};

// Runs a program with arguments (no shell), collecting its output. `inChild`
// runs in the forked child just before exec (resource limits, signals).
inline CommandResult RunCommand(const std::vector<std::string>& argv,
                                const std::function<void()>& inChild) {
    CommandResult r;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (inChild) inChild();
        execvp(args[0], args.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    // Read both pipes without letting one fill up while we wait on the other.
    std::array<int, 2> fds = {outPipe[0], errPipe[0]};
    std::array<std::string*, 2> sinks = {&r.out, &r.err};
    bool open[2] = {true, true};
    while (open[0] || open[1]) {
        fd_set set;
        FD_ZERO(&set);
        int maxfd = -1;
        for (int i = 0; i < 2; ++i)
            if (open[i]) {
                FD_SET(fds[i], &set);
                maxfd = std::max(maxfd, fds[i]);
            }
        if (select(maxfd + 1, &set, nullptr, nullptr, nullptr) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (!open[i] || !FD_ISSET(fds[i], &set)) continue;
            char buf[4096];
            const ssize_t n = read(fds[i], buf, sizeof buf);
            if (n <= 0) {
                open[i] = false;
                close(fds[i]);
            } else {
                sinks[i]->append(buf, size_t(n));
            }
        }
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.maxResidentKiB = usage.ru_maxrss;
    return r;
}

inline CommandResult RunCommand(const std::vector<std::string>& argv) {
    return RunCommand(argv, {});
}

// Soak tests: the resident size of a process ("self" for this one) in KiB, or
// -1 when it is gone. Under the sanitizers (quarantine, shadow memory) the
// resident size says nothing about the program's own growth.
inline long ResidentKiB(const std::string& pid = "self") {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSizeIsMeaningful = false;
#else
constexpr bool kResidentSizeIsMeaningful = true;
#endif

}  // namespace kelvara::test
