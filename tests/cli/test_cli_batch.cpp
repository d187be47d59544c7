// `kelvara convert` over a collection: folder trees, resumed runs, name lists,
// shards, the JSON report, stop signals and kills, and shards run by GNU
// parallel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/dng_fixture.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";

// The settings path names a file that no test here writes. It has to stand before the subcommand,
// and `args` then follow `convert` unchanged.
std::vector<std::string> convertArgv(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kKelvara, "--settings", dir.File("none.ini"), "convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// The callback puts the named file in place of descriptor 0, for runs that read a name list from
// standard input. With an empty name it does nothing, and standard input stays as it was.
CommandResult convert(const TempDir& dir, const std::vector<std::string>& args,
                      const std::string& stdinFile = {}) {
    return RunCommand(convertArgv(dir, args), [&stdinFile] {
        if (stdinFile.empty()) return;
        const int fd = open(stdinFile.c_str(), O_RDONLY);
        dup2(fd, 0);
    });
}

// Every file below `root`, by its path under it, with its bytes.
std::map<std::string, std::vector<uint8_t>> treeOf(const std::string& root) {
    // A map keyed by relative path makes two trees comparable with ==: the order in which the file
    // system lists entries drops out, and a missing, extra or differing file breaks equality.
    std::map<std::string, std::vector<uint8_t>> files;
    // The iterator throws when `root` does not exist, so a caller unsure of that has to check
    // first. It does not descend into linked folders, while a link to a regular file counts as a
    // file.
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = ReadBytes(e.path().string());
    return files;
}

// A tree as photographers keep them: years, days, hidden folders, notes beside
// the photos, a link to another folder and one to a file.
void makeTree(const TempDir& dir) {
    const std::string src = dir.File("src");
    // Nothing is ever put into `empty`, so a mirrored output tree is expected to have no file for
    // it.
    for (const char* d : {"2024/05-01", "2024/05-12", "2025", ".thumbs", "empty"})
        fs::create_directories(src + "/" + d);
    // These three names tell the sort orders apart: plain byte order would give IMG_10, IMG_9,
    // img_2, while natural order without regard to case gives img_2, IMG_9, IMG_10.
    WriteJpegSource(src + "/2024/05-01/IMG_10.jpg", PatternImage(20, 10, 1), true);
    WriteJpegSource(src + "/2024/05-01/IMG_9.JPG", PatternImage(20, 10, 2), true);
    WriteTiffSource(src + "/2024/05-01/img_2.tif", PatternImage(12, 8, 3));
    WriteBytes(src + "/2024/05-01/notes.txt", {'n'});
    // One byte is no image, so a walk that wrongly took this hidden file would show it as a
    // failure as well as an extra name.
    WriteBytes(src + "/2024/05-01/.IMG_1.jpg", {'h'});
    WriteDngFixture(src + "/2024/05-12/a.dng");
    WriteJpegSource(src + "/2025/b.jpg", PatternImage(16, 16, 4), false);
    WriteJpegSource(src + "/.thumbs/t.jpg", PatternImage(8, 8, 5), false);
    WriteTiffSource(src + "/top.tif", PatternImage(10, 10, 6));
    // Following this link would convert b.jpg a second time, under link-to-2025.
    fs::create_directory_symlink(src + "/2025", src + "/link-to-2025");
    fs::create_symlink(src + "/top.tif", src + "/z-link.tif");
}

TEST(KelvaraConvertBatch, WalksATreeInNameOrderAndMirrorsItUnderANewOutputFolder) {
    TempDir dir;
    makeTree(dir);
    // None of these three nested folders exists yet, so the run has to create the whole chain.
    const std::string out = dir.File("made/later/out");
    const auto r = convert(dir, {"-r", "--output-dir", out, dir.File("src")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Natural order within each folder, depth first; hidden entries, notes and
    // the linked folder left out, the linked file taken.
    std::vector<std::string> loaded;
    // A progress line reads NAME....Loading, so the text before the dots is the file name, and the
    // order of these lines is the order of the walk.
    for (const std::string& line : SplitLines(r.out))
        if (line.find("....Loading") != std::string::npos)
            loaded.push_back(line.substr(0, line.find("....")));
    EXPECT_EQ(loaded, (std::vector<std::string>{"img_2.tif", "IMG_9.JPG", "IMG_10.jpg", "a.dng",
                                                "b.jpg", "top.tif", "z-link.tif"}));
    std::set<std::string> written;
    for (const auto& [name, bytes] : treeOf(out)) written.insert(name);
    EXPECT_EQ(written, (std::set<std::string>{"2024/05-01/img_2_Kv.jpg", "2024/05-01/IMG_9_Kv.jpg",
                                              "2024/05-01/IMG_10_Kv.jpg", "2024/05-12/a_Kv.jpg",
                                              "2025/b_Kv.jpg", "top_Kv.jpg", "z-link_Kv.jpg"}));

    // Without --recursive a folder is an error that says what to do; the same
    // folder rules as ever apply to files named one by one.
    const auto plain = convert(dir, {dir.File("src"), dir.File("src/top.tif")});
    // The folder makes the exit code 1, but it does not end the run: top.tif, named after it, is
    // still converted, next to its source because no output folder is given.
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.err,
              "kelvara: " +
                  IETrF("%1: 폴더입니다 (--recursive를 주면 폴더 안의 파일을 변환합니다)",
                        dir.File("src")) +
                  "\n");
    EXPECT_TRUE(fs::exists(dir.File("src/top_Kv.jpg")));
}

TEST(KelvaraConvertBatch, SkipsUpToDateOutputsAndReportsEveryFileAsItEnds) {
    TempDir dir;
    makeTree(dir);
    const std::string out = dir.File("out"), report = dir.File("run.jsonl");
    ASSERT_EQ(convert(dir, {"-r", "--output-dir", out, dir.File("src")}).exitCode, 0);
    // One source changed since (its output is older), one output gone, and a
    // file that fails.
    const std::string stale = out + "/2025/b_Kv.jpg";
    // The first entry is the access time, left alone by UTIME_OMIT; the second sets the
    // modification time one hour back. The source was written moments ago, so it is now the newer
    // of the two.
    const timespec earlier[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, stale.c_str(), earlier, 0);
    fs::remove(out + "/top_Kv.jpg");
    WriteBytes(dir.File("src/2025/c.jpg"), {'n', 'o', 't'});

    const auto r = convert(dir, {"--recursive", "--skip-existing", "--report", report,
                                 "--output-dir", out, dir.File("src")});
    EXPECT_EQ(r.exitCode, 1) << "the broken file fails";
    EXPECT_NE(r.out.find("IMG_9.JPG....Skipped: " +
                         IETrF("%1 파일이 이미 최신입니다", "IMG_9_Kv.jpg") + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("b.jpg....Loading\nb_Kv.jpg....Make\n"), std::string::npos);
    EXPECT_NE(r.out.find("top.tif....Loading\ntop_Kv.jpg....Make\n"), std::string::npos);

    // Keyed by bare file name, which works because no two sources in this tree share one.
    std::map<std::string, std::string> statusOf;
    std::vector<std::string> reportLines = SplitLines(ReadText(report));
    // The last line counts the outcomes.
    EXPECT_EQ(reportLines.back(),
              R"({"summary": {"files": 8, "converted": 2, "skipped": 5, "failed": 1}})");
    reportLines.pop_back();
    for (const std::string& line : reportLines) {
        // The fixed offset 12 used below is the length of this prefix, so a line that starts
        // differently must end the test here.
        ASSERT_EQ(line.rfind("{\"source\": \"", 0), 0u) << line;
        // 11 is the length of the searched text, from the quote before `status` to the quote that
        // opens its value, so `s` is the first character of the value.
        const size_t s = line.find("\"status\": \"") + 11;
        statusOf[fs::path(line.substr(12, line.find('"', 12) - 12)).filename().string()] =
            line.substr(s, line.find('"', s) - s);
        EXPECT_NE(line.find("\"seconds\": "), std::string::npos);
    }
    EXPECT_EQ(statusOf, (std::map<std::string, std::string>{{"img_2.tif", "skipped"},
                                                            {"IMG_9.JPG", "skipped"},
                                                            {"IMG_10.jpg", "skipped"},
                                                            {"a.dng", "skipped"},
                                                            {"b.jpg", "converted"},
                                                            {"c.jpg", "failed"},
                                                            {"top.tif", "converted"},
                                                            {"z-link.tif", "skipped"}}));
    const std::string text = ReadText(report);
    EXPECT_TRUE(
        HoldsText(text, "\"error\": \"%1",
                  {IETrF("%1 파일을 디코딩할 수 없습니다: %2", dir.File("src/2025/c.jpg"), "")}))
        << text;
    const size_t top = text.find("/top.tif\"");
    // The closing brace in the pattern below keeps the size from matching the start of a longer
    // number, and requires it to be the last field of its record.
    const std::string bytes = std::to_string(fs::file_size(out + "/top_Kv.jpg"));
    EXPECT_NE(text.find("\"bytes\": " + bytes + "}", top), std::string::npos) << text;

    // Only the skipped: done, exit 0.
    fs::remove(dir.File("src/2025/c.jpg"));
    // The run before rewrote b_Kv.jpg and top_Kv.jpg, so with c.jpg gone all seven sources have a
    // current output. Skipping alone must not count as a failure.
    const auto again =
        convert(dir, {"-r", "--skip-existing", "--output-dir", out, dir.File("src")});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out.find("....Make"), std::string::npos);
}

TEST(KelvaraConvertBatch, ReadsNameListsAndSplitsTheListIntoDisjointShards) {
    TempDir dir;
    std::vector<std::string> sources;
    for (int i = 1; i <= 7; ++i) {
        sources.push_back(dir.File("p" + std::to_string(i) + ".tif"));
        WriteTiffSource(sources.back(), PatternImage(8, 8, i));
    }
    // Lines (a Windows line end too) from a file, NUL-separated on standard input.
    WriteBytes(dir.File("list.txt"), {});
    // p2 ends in CR LF, a blank line follows, then p3. The CR must not become part of the name,
    // and the blank line must not become a file.
    std::string text = sources[1] + "\r\n\n" + sources[2] + "\n";
    WriteBytes(dir.File("list.txt"), std::vector<uint8_t>(text.begin(), text.end()));
    // The NUL is appended as a char. Inside a string literal it would end the text, and the
    // separator would be lost.
    std::string nul = sources[3] + '\0' + sources[4] + '\0';
    WriteBytes(dir.File("list0"), std::vector<uint8_t>(nul.begin(), nul.end()));
    // p1 is named after the list option and yet is expected first: files on the command line come
    // before those from the list.
    const auto listed = convert(dir, {"--files-from", dir.File("list.txt"), sources[0]});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out.find("p1.tif....Loading\np1_Kv.jpg....Make\np2.tif....Loading\n"
                              "p2_Kv.jpg....Make\np3.tif....Loading"),
              0u)
        << listed.out;
    const auto piped = convert(dir, {"--files-from", "-", "-0"}, dir.File("list0"));
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out.find("p4.tif....Loading\np4_Kv.jpg....Make\np5.tif....Loading\n"), 0u)
        << piped.out;

    // Three shards: every file exactly once, every third from the K-th on.
    std::vector<std::string> all;
    for (int k = 1; k <= 3; ++k) {
        std::vector<std::string> args = {"--shard", std::to_string(k) + "/3"};
        args.insert(args.end(), sources.begin(), sources.end());
        const auto r = convert(dir, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> mine;
        // The character after the `p` identifies the file, which is enough because the numbers
        // stop at 7.
        for (const std::string& line : SplitLines(r.out))
            if (line.find("....Loading") != std::string::npos) mine.push_back(line.substr(1, 1));
        // Shard K of 3 takes positions K, K+3, K+6: shard 1 gets 1, 4, 7 and shard 2 gets 2, 5, as
        // there is no eighth file. Shards may therefore differ in size by one.
        const std::vector<std::vector<std::string>> expected = {
            {"1", "4", "7"}, {"2", "5"}, {"3", "6"}};
        EXPECT_EQ(mine, expected[size_t(k - 1)]) << "shard " << k;
    }

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const auto shard = [](const char* given) {
        return IETrF("--shard 값은 K가 1부터 N까지인 K/N이어야 합니다 (받은 값: '%1')", given);
    };
    // K below its range, K above N, and no slash at all, then a list that cannot be read, a report
    // that cannot be written and a value given to a plain switch.
    const Case cases[] = {
        {{"--shard", "0/2", "x.tif"}, shard("0/2")},
        {{"--shard", "3/2", "x.tif"}, shard("3/2")},
        {{"--shard=1", "x.tif"}, shard("1")},
        {{"--files-from", dir.File("none.lst")},
         IETrF("%1 목록 파일을 읽을 수 없습니다: %2", dir.File("none.lst"),
               IETr("존재하지 않습니다"))},
        {{"--report", dir.File("no/such/r.jsonl"), "x.tif"},
         IETrF("%1 보고서 파일을 쓸 수 없습니다: %2", dir.File("no/such/r.jsonl"),
               IETr("폴더가 없습니다"))},
        {{"--recursive=yes", "x"}, IETrF("%1에는 값을 적지 않습니다", "--recursive")},
    };
    for (const Case& c : cases) {
        const auto r = convert(dir, c.args);
        // Wrong arguments end with 2, apart from the 1 that stands for a file that failed. x.tif
        // does not exist, but the first message must be about the option.
        EXPECT_EQ(r.exitCode, 2) << c.message;
        // rfind with position 0 tests for a prefix, so further text may follow the message.
        EXPECT_EQ(r.err.rfind("kelvara: convert: " + c.message + "\n", 0), 0u) << r.err;
    }
}

// Sources that take a while each, so that a signal finds files in progress: ten
// of them take well over the last signal's 700 ms to convert with two jobs.
std::vector<std::string> makeSlowSources(const TempDir& dir, int count) {
    std::vector<std::string> sources;
    // The noise is generated and written once; the other sources are byte copies under their own
    // names, which is quicker than encoding each anew.
    WriteTiffSource(dir.File("s0.tif"), NoiseImage(2400, 1800));
    sources.push_back(dir.File("s0.tif"));
    for (int i = 1; i < count; ++i) {
        sources.push_back(dir.File("s" + std::to_string(i) + ".tif"));
        fs::copy_file(sources[0], sources.back());
    }
    return sources;
}

// How the child ended: after a normal exit `exitCode` is set and `signal` stays 0; after death by
// a signal `signal` is set and `exitCode` stays -1.
struct Stopped {
    int exitCode = -1;
    int signal = 0;
    double secondsAfterSignal = 0;
    std::string err;
};

// Starts the run, sends `signal` after `delay`, and waits for the end.
Stopped runAndSignal(const TempDir& dir, const std::vector<std::string>& args, int signal,
                     std::chrono::milliseconds delay) {
    const std::vector<std::string> argv = convertArgv(dir, args);
    const std::string errFile = dir.File("stderr.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        // Files and the null device take the place of pipes, so the child can never block on
        // output that nobody reads while the parent sleeps.
        const int out = open("/dev/null", O_WRONLY);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // execv wants a null-terminated array of char pointers. They point into the strings of
        // `argv`, which stay alive until the program image is replaced.
        std::vector<char*> a;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        // Reached only if execv fails. Leaving with _exit keeps the forked copy from running on
        // through the tests and from flushing buffers it shares with the parent.
        _exit(127);
    }
    std::this_thread::sleep_for(delay);
    // The child has not been waited for yet, so its pid cannot have been reused. If the run is
    // already over, the signal has no effect and waitpid still returns the normal exit status.
    kill(pid, signal);
    const auto sent = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(pid, &status, 0);
    Stopped s;
    s.secondsAfterSignal =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    if (WIFEXITED(status)) s.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) s.signal = WTERMSIG(status);
    s.err = ReadText(errFile);
    return s;
}

TEST(KelvaraConvertBatch, StopsAtOnceOnASignalAndLeavesOnlyCompleteOutputsAtAnyMoment) {
    TempDir dir;
    const std::vector<std::string> sources = makeSlowSources(dir, 10);
    // The list ends with --output-dir without its value on purpose: each run must append its own
    // folder first and the sources after it.
    std::vector<std::string> args = {"--jobs",        "2",       "--format",    "tif",
                                     "--compression", "DEFLATE", "--output-dir"};
    const std::string reference = dir.File("reference");
    {
        std::vector<std::string> full = args;
        full.push_back(reference);
        full.insert(full.end(), sources.begin(), sources.end());
        ASSERT_EQ(convert(dir, full).exitCode, 0);
    }
    // The undisturbed run is the yardstick: comparing bytes with it detects a truncated output
    // that a check of names would miss.
    const auto expected = treeOf(reference);
    ASSERT_EQ(expected.size(), sources.size());

    int run = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        for (const int ms : {30, 250, 700}) {
            const std::string out = dir.File("out" + std::to_string(run++));
            std::vector<std::string> a = args;
            a.push_back(out);
            a.insert(a.end(), sources.begin(), sources.end());
            const Stopped s = runAndSignal(dir, a, signal, std::chrono::milliseconds(ms));
            const std::string at =
                strsignal(signal) + std::string(" after ") + std::to_string(ms) + " ms";
            // How far a run gets before the signal depends on the machine, so three endings are
            // accepted: finished, killed by the signal, or stopped by the program itself.
            if (s.exitCode == 0) {
                // The run was over before the signal: only the outputs to check.
            } else if (signal == SIGKILL || s.signal == signal) {
                // Killed, or stopped before the program could take the signal.
                EXPECT_EQ(s.signal, signal) << at;
            } else {
                // The shell's convention for a signal: 130 for SIGINT (2) and 143 for SIGTERM
                // (15).
                EXPECT_EQ(s.exitCode, 128 + signal) << at << "\n" << s.err;
                EXPECT_LT(s.secondsAfterSignal, 3.0) << at;
                const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
                EXPECT_TRUE(HoldsText(s.err,
                                      "%1 신호로 멈췄습니다: %2. 처리 중이던 파일은 버렸습니다",
                                      {name, std::nullopt}))
                    << s.err;
                // In this message %1 is the number converted and %2 the total. The total is known
                // to be 10 and also selects the plural form; the number converted depends on
                // timing and is left open.
                const std::string of10 =
                    IETrN("%2개 중 %1개 파일 변환", "%2개 중 %1개 파일 변환", 10);
                EXPECT_TRUE(std::regex_search(s.err, TranslatedPattern(of10, {std::nullopt, "10"})))
                    << s.err;
            }
            // Whatever is there is complete and nothing else is: no partial and
            // no temporary file.
            if (fs::exists(out)) {
                for (const auto& [name, bytes] : treeOf(out)) {
                    ASSERT_EQ(expected.count(name), 1u) << at << ": " << name;
                    EXPECT_EQ(bytes, expected.at(name)) << at << ": " << name;
                }
            }
            // A run with --skip-existing finishes the job.
            std::vector<std::string> resume = a;
            resume.insert(resume.begin(), "--skip-existing");
            // Equality after resuming also shows that the stopped run left nothing that
            // --skip-existing would wrongly take for a finished output.
            ASSERT_EQ(convert(dir, resume).exitCode, 0) << at;
            EXPECT_EQ(treeOf(out), expected) << at;
        }
    }
}

TEST(KelvaraConvertBatch, TwoShardsThroughGnuParallelConvertEachFileOnceAsOneRunDoes) {
    if (system("command -v parallel >/dev/null 2>&1 && command -v jq >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel or jq is not installed (scripts/setup installs them)";
    TempDir dir;
    makeTree(dir);
    const std::string src = dir.File("src");
    const std::string broken = src + "/2025/c.jpg";
    WriteBytes(broken, {'n', 'o', 't'});
    // The single run over the same tree is the reference. It exits with 1 because of c.jpg, but
    // the other files are converted.
    ASSERT_EQ(convert(dir, {"-r", "--output-dir", dir.File("one"), src}).exitCode, 1);

    // Each shard its own report, as on several hosts sharing the storage;
    // parallel's status is the number of shards that failed a file.
    const std::string command =
        "parallel --will-cite '" + kKelvara + "' --settings '" + dir.File("none.ini") +
        "' convert -r --jobs 1 --shard {}/2 --output-dir '" + dir.File("two") + "' --report '" +
        dir.File("report{}.jsonl") + "' '" + src + "' '>' /dev/null '2>&1' ::: 1 2";
    const int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    // The shards are disjoint, so c.jpg falls into exactly one of them and one job fails.
    EXPECT_EQ(WEXITSTATUS(status), 1) << command;
    EXPECT_EQ(treeOf(dir.File("two")), treeOf(dir.File("one")));

    // Counts the records for each source path over both reports, leaving out the summary lines. A
    // file taken by both shards would show 2, and one taken by neither would bring the size below
    // 8.
    std::map<std::string, int> times;
    for (const char* report : {"report1.jsonl", "report2.jsonl"})
        for (const std::string& line : SplitLines(ReadText(dir.File(report))))
            if (line.rfind("{\"summary\"", 0) != 0)
                ++times[line.substr(12, line.find('"', 12) - 12)];
    EXPECT_EQ(times.size(), 8u);
    for (const auto& [source, n] : times) EXPECT_EQ(n, 1) << source;

    // The merge counts the outcomes and lists the failure for a retry.
    const auto merged =
        RunCommand({std::string(KELVARA_SOURCE_DIR) + "/scripts/cluster/merge_reports",
                    dir.File("merged"), dir.File("report1.jsonl"), dir.File("report2.jsonl")});
    EXPECT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_EQ(merged.out, "8 files: 7 converted, 0 skipped, 1 failed\n");
    // The name ends in a NUL, the form that --files-from reads with -0. It is built with a count
    // because a "\0" literal would convert to an empty string.
    EXPECT_EQ(ReadText(dir.File("merged/failed.lst")), broken + std::string(1, '\0'));
    // One line for each of the eight sources, so the summary lines of the two shard reports are
    // not carried over.
    EXPECT_EQ(SplitLines(ReadText(dir.File("merged/report.jsonl"))).size(), 8u);
}

}  // namespace
