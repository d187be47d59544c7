#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/dng_fixture.h"
#include "tests/support/test_util.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";

// One look at the running converter: how far it got, what it holds.
struct Sample {
    int filesDone = 0;
    long rssKiB = 0;
    int fdsInFolder = 0;  // open files inside the work folder (sources, outputs in flight)
    int fdsOther = 0;     // everything else (standard streams, libraries, pipes)
};

int countOutputs(const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 7 && name.compare(name.size() - 7, 7, "_Kv.jpg") == 0) ++n;
    }
    return n;
}

// False when the process is gone (the sample is then incomplete).
bool takeSample(pid_t pid, const fs::path& folder, Sample& s) {
    s = {};
    s.filesDone = countOutputs(folder);
    s.rssKiB = ResidentKiB(std::to_string(pid));
    if (s.rssKiB < 0) return false;
    std::error_code ec;
    const std::string prefix = folder.string();
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code lec;
        const std::string target = fs::read_symlink(e.path(), lec).string();
        if (lec) continue;
        if (target.rfind(prefix, 0) == 0)
            ++s.fdsInFolder;
        else
            ++s.fdsOther;
    }
    return !ec;
}

// Converts 300 small raw files in one run, watching the process from outside:
// neither memory nor open files may grow with the number of files converted.
TEST(KelvaraConvertSoak, HoldsMemoryAndFilesSteadyOverThreeHundredFiles) {
    constexpr int kFiles = 300;
    constexpr int kJobs = 2;
    TempDir dir, logs;
    DngFixtureOptions opt;
    opt.width = 256;
    opt.height = 192;
    opt.previewWidth = 64;
    opt.previewHeight = 48;
    WriteDngFixture(dir.File("s000.dng"), opt);
    std::vector<std::string> args = {kKelvara,  "--settings", logs.File("none.ini"),
                                     "convert", "--jobs",     std::to_string(kJobs)};
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%03d.dng", i);
        if (i > 0) fs::copy_file(dir.File("s000.dng"), dir.File(name));
        args.push_back(dir.File(name));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, logs.File("err.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, kKelvara.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Stops the converter for the moment of the sample, so that the file count
    // and the figures belong together.
    Sample early, late, s;
    bool haveEarly = false, haveLate = false;
    int status = 0;
    for (;;) {
        kill(pid, SIGSTOP);
        // Waiting for the stop makes the sample exact; the process may have
        // ended instead.
        if (waitpid(pid, &status, WUNTRACED) != pid) break;
        if (!WIFSTOPPED(status)) break;
        const bool ok = takeSample(pid, dir.Path(), s);
        kill(pid, SIGCONT);
        if (ok && s.filesDone >= 10 && !haveEarly) {
            early = s;
            haveEarly = true;
        } else if (ok && haveEarly && s.filesDone < kFiles) {
            // After the last output the process only says goodbye; the latest
            // sample before that is the end of the run.
            late = s;
            haveLate = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(WIFEXITED(status));
    const std::vector<uint8_t> err = ReadBytes(logs.File("err.txt"));
    ASSERT_EQ(WEXITSTATUS(status), 0) << std::string(err.begin(), err.end());
    ASSERT_EQ(countOutputs(dir.Path()), kFiles);
    ASSERT_TRUE(haveEarly && haveLate) << "the run was too quick to watch";
    ASSERT_GE(late.filesDone, kFiles - 30) << "no sample near the end of the run";

    std::printf("files %d: VmRSS %ld KiB, fds %d+%d; files %d: VmRSS %ld KiB, fds %d+%d\n",
                early.filesDone, early.rssKiB, early.fdsOther, early.fdsInFolder, late.filesDone,
                late.rssKiB, late.fdsOther, late.fdsInFolder);
    EXPECT_EQ(late.fdsOther, early.fdsOther);
    EXPECT_LE(late.fdsInFolder, 2 * kJobs) << "only the files in flight may be open";
    if (kResidentSizeIsMeaningful) {
        EXPECT_LE(late.rssKiB, early.rssKiB + early.rssKiB / 10);
    }
}

}  // namespace
