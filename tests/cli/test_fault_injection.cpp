// `kelvara convert` against a disk that fills up, folders and sources that are
// missing or locked, damaged sources and outputs that already exist. Whatever
// goes wrong, a failed output leaves nothing behind (no partial file, no
// temporary `.<name>.kelvara-XXXXXX`), an existing output stays as it was, the
// error names the file, and the rest of the batch is still converted.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "imaging/ie_errors.h"
#include "imaging/reader_util.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/test_util.h"

namespace {

// "Cannot create file PATH: WHY" in the language in use, `why` one of the
// program's texts.
std::string cannotCreate(const std::string& path, const char* why) {
    return IECannotCreate(path, IETr(why)).what();
}

namespace fs = std::filesystem;
using namespace kelvara::test;

const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";

std::vector<std::string> convertArgv(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kKelvara,  "--settings", dir.File("none.ini"),
                                     "convert", "--jobs",     "1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A complete output: the container is whole and, when `decode`, our reader
// decodes it.
void expectCompleteOutput(const std::string& path, bool decode = true) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> b = ReadBytes(path);
    ASSERT_GE(b.size(), 8u);
    if (path.ends_with(".jpg")) {
        EXPECT_TRUE(b[0] == 0xFF && b[1] == 0xD8) << "no SOI";
        EXPECT_TRUE(b[b.size() - 2] == 0xFF && b[b.size() - 1] == 0xD9) << "no EOI";
    } else {
        const bool ii = b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0;
        const bool mm = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42;
        EXPECT_TRUE(ii || mm) << "no TIFF header";
    }
    if (decode) {
        EXPECT_GT(LoadImage(path).Width(), 0);
    }
}

void expectNamed(const CommandResult& r, const std::string& path) {
    EXPECT_NE(r.err.find("kelvara: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path), std::string::npos) << "the error names " << path << ":\n" << r.err;
}

const std::vector<uint8_t> kOldOutput = {'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};

// The disk fills up in the middle of the first output (a file-size limit, SIGXFSZ
// ignored so that the write fails with EFBIG); the small second output fits. The
// limit falls halfway through the first output, where large writes fail at once,
// and just before its end, where the failure may surface only when stdio flushes
// its buffer on a seek back to the header.
TEST(KelvaraConvertFaults, LeavesNothingHalfWrittenWhenTheDiskFillsUp) {
    struct Case {
        const char* format;
        const char* compression;  // TIFF only
    };
    const Case cases[] = {
        {"jpg", nullptr},   {"tif", "UNCOMPRESSED"}, {"tif", "LZW"},  {"tif", "PACKBITS"},
        {"tif", "ZIP"},     {"tif", "DEFLATE"},      {"tif", "JPEG"}, {"tif", "OLDJPEG"},
        {"tif", "CCITT1D"}, {"tif", "G4FAX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression ? c.compression : c.format);
        const std::string ext = std::string(".") + c.format;
        const auto makeBatch = [&c](const TempDir& dir) {
            WriteTiffSource(dir.File("big.tif"), NoiseImage(128, 128));
            WriteTiffSource(dir.File("small.tif"), PatternImage(8, 6));
            std::vector<std::string> args = {"--format", c.format};
            if (c.compression) args.insert(args.end(), {"--compression", c.compression});
            args.insert(args.end(), {dir.File("big.tif"), dir.File("small.tif")});
            return convertArgv(dir, args);
        };
        // The sizes of the outputs without a limit.
        TempDir reference;
        ASSERT_EQ(RunCommand(makeBatch(reference)).exitCode, 0);
        const auto bigSize = fs::file_size(reference.File("big_Kv" + ext));
        const auto smallSize = fs::file_size(reference.File("small_Kv" + ext));

        for (const bool nearEnd : {false, true}) {
            const rlim_t limit = nearEnd ? bigSize - 16 : bigSize / 2;
            ASSERT_GT(limit, smallSize);
            SCOPED_TRACE("limit " + std::to_string(limit) + " of " + std::to_string(bigSize) +
                         (nearEnd ? " bytes, replacing an existing output" : " bytes"));
            TempDir dir;
            const std::vector<std::string> argv = makeBatch(dir);
            const std::string bigOut = dir.File("big_Kv" + ext);
            if (nearEnd) WriteBytes(bigOut, kOldOutput);

            const CommandResult r = RunCommand(argv, [limit] {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit lim = {limit, limit};
                setrlimit(RLIMIT_FSIZE, &lim);
            });
            EXPECT_EQ(r.exitCode, 1) << r.err;
            expectNamed(r, bigOut);
            // The limit stands for a full disk; the message says which.
            EXPECT_NE(
                r.err.find(cannotCreate(bigOut, "파일이 시스템이 허용하는 크기를 넘습니다") + "\n"),
                std::string::npos)
                << r.err;
            std::set<std::string> expected = {"big.tif", "small.tif", "small_Kv" + ext};
            if (nearEnd) {
                expected.insert("big_Kv" + ext);
                EXPECT_EQ(ReadBytes(bigOut), kOldOutput) << "the existing output was touched";
            }
            EXPECT_EQ(NamesIn(dir.Path().string()), expected);
            EXPECT_EQ(ReadBytes(dir.File("small_Kv" + ext)),
                      ReadBytes(reference.File("small_Kv" + ext)));
            // libtiff turns old-style JPEG into RGB only with valid YCbCr
            // coefficients, which the record leaves at zero: its header is checked.
            const bool oldJpeg = c.compression && std::string(c.compression) == "OLDJPEG";
            expectCompleteOutput(dir.File("small_Kv" + ext), !oldJpeg);
        }
    }
}

TEST(KelvaraConvertFaults, NamesEachOutputWhenTheOutputFolderCannotBeMade) {
    TempDir dir;
    WriteTiffSource(dir.File("a.tif"), PatternImage(8, 6));
    WriteDngFixture(dir.File("b.dng"));
    // A missing output folder is made; one below a plain file cannot be.
    WriteBytes(dir.File("file"), {'x'});
    const std::string nowhere = dir.File("file/out");
    const CommandResult r = RunCommand(
        convertArgv(dir, {"--output-dir", nowhere, dir.File("a.tif"), dir.File("b.dng")}));
    EXPECT_EQ(r.exitCode, 1);
    for (const char* out : {"/a_Kv.jpg", "/b_Kv.jpg"})
        EXPECT_NE(
            r.err.find("kelvara: " +
                       cannotCreate(nowhere + out, "경로의 폴더 자리에 파일이 있습니다") + "\n"),
            std::string::npos)
            << r.err;
    EXPECT_EQ(NamesIn(dir.Path().string()), (std::set<std::string>{"a.tif", "b.dng", "file"}));
}

// An existing output the user has write-protected is not replaced: it is named,
// stays as it was, and the next file is converted.
TEST(KelvaraConvertFaults, LeavesAWriteProtectedOutputAsItIs) {
    TempDir dir;
    WriteTiffSource(dir.File("a.tif"), PatternImage(8, 6));
    WriteTiffSource(dir.File("b.tif"), PatternImage(8, 6, 1));
    WriteBytes(dir.File("a_Kv.jpg"), kOldOutput);
    fs::permissions(dir.File("a_Kv.jpg"), fs::perms::owner_read | fs::perms::group_read);
    const CommandResult r = RunCommand(convertArgv(dir, {dir.File("a.tif"), dir.File("b.tif")}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(cannotCreate(dir.File("a_Kv.jpg"), "파일이 쓰기 금지되어 있습니다")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadBytes(dir.File("a_Kv.jpg")), kOldOutput);
    EXPECT_EQ(NamesIn(dir.Path().string()),
              (std::set<std::string>{"a.tif", "b.tif", "a_Kv.jpg", "b_Kv.jpg"}));
    expectCompleteOutput(dir.File("b_Kv.jpg"));
}

// Sources that went missing or were cut short between listing and conversion:
// each is named, nothing is written for it, and the good ones are converted. A
// JPEG cut off in its scan data loads (the reader fills the rest, as viewers
// show a partly downloaded file), but it is not passed off as a photo.
TEST(KelvaraConvertFaults, GoesOnPastMissingAndTruncatedSources) {
    TempDir dir;
    WriteDngFixture(dir.File("whole.dng"));
    WriteJpegSource(dir.File("other.jpg"), PatternImage(64, 48), true);
    WriteTiffSource(dir.File("good.tif"), PatternImage(8, 6));
    const auto writeHalf = [&dir](const char* from, const char* to) {
        std::vector<uint8_t> b = ReadBytes(dir.File(from));
        b.resize(b.size() / 2);
        WriteBytes(dir.File(to), b);
    };
    writeHalf("whole.dng", "cut.dng");
    writeHalf("other.jpg", "cutj.jpg");
    const std::vector<std::string> failing = {dir.File("gone.dng"), dir.File("cut.dng"),
                                              dir.File("cutj.jpg")};

    const CommandResult r =
        RunCommand(convertArgv(dir, {failing[0], dir.File("whole.dng"), failing[1],
                                     dir.File("other.jpg"), failing[2], dir.File("good.tif")}));
    EXPECT_EQ(r.exitCode, 1);
    for (const std::string& f : failing) expectNamed(r, f);
    EXPECT_EQ(NamesIn(dir.Path().string()),
              (std::set<std::string>{"whole.dng", "cut.dng", "cutj.jpg", "other.jpg", "good.tif",
                                     "whole_Kv.jpg", "other_Kv.jpg", "good_Kv.jpg"}));
    for (const char* out : {"whole_Kv.jpg", "other_Kv.jpg", "good_Kv.jpg"})
        expectCompleteOutput(dir.File(out));
    EXPECT_NE(r.err.find(IETr(kIEEndsEarly)), std::string::npos) << r.err;
}

// A named pipe waits for a writer forever and a folder holds no image: given
// as sources, each is named at once and the batch goes on.
TEST(KelvaraConvertFaults, NamesAPipeOrAFolderGivenAsASourceWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("pipe.jpg").c_str(), 0600), 0);
    fs::create_directory(dir.File("folder.dng"));
    WriteTiffSource(dir.File("good.tif"), PatternImage(8, 6));
    const CommandResult r = RunCommand(
        convertArgv(dir, {dir.File("pipe.jpg"), dir.File("folder.dng"), dir.File("good.tif")}),
        [] { alarm(60); });  // a hang ends the child rather than the test run
    EXPECT_EQ(r.exitCode, 1) << r.err;
    expectNamed(r, dir.File("pipe.jpg"));
    expectNamed(r, dir.File("folder.dng"));
    expectCompleteOutput(dir.File("good_Kv.jpg"));
}

// Permissions only bind a user other than root: as root the child runs as
// nobody; as anyone else it runs as that user.
std::vector<std::string> unprivileged(std::vector<std::string> argv) {
    if (geteuid() != 0) return argv;
    std::vector<std::string> prefix;
    if (!FindTool("setpriv").empty())
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    else if (!FindTool("runuser").empty())
        prefix = {"runuser", "-u", "nobody", "--"};
    else
        return {};
    argv.insert(argv.begin(), prefix.begin(), prefix.end());
    return argv;
}

TEST(KelvaraConvertFaults, NamesASourceAndAFolderItMayNotUse) {
    if (unprivileged({"x"}).empty())
        GTEST_SKIP() << "running as root without setpriv or runuser: cannot drop privileges";
    TempDir dir;
    fs::permissions(dir.Path(), fs::perms::all);  // the unprivileged child writes here
    WriteTiffSource(dir.File("secret.tif"), PatternImage(8, 6));
    WriteTiffSource(dir.File("good.tif"), PatternImage(8, 6, 1));
    fs::permissions(dir.File("secret.tif"), geteuid() == 0
                                                ? fs::perms::owner_read | fs::perms::owner_write
                                                : fs::perms::none);
    fs::permissions(dir.File("good.tif"),
                    fs::perms::owner_all | fs::perms::others_read | fs::perms::group_read);

    // The source that cannot be read is named; the next one is converted.
    CommandResult r =
        RunCommand(unprivileged(convertArgv(dir, {dir.File("secret.tif"), dir.File("good.tif")})));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    expectNamed(r, dir.File("secret.tif"));
    EXPECT_EQ(NamesIn(dir.Path().string()),
              (std::set<std::string>{"secret.tif", "good.tif", "good_Kv.jpg"}));
    expectCompleteOutput(dir.File("good_Kv.jpg"));

    // A folder that takes no new file: its existing output stays as it was.
    const std::string locked = dir.File("locked");
    fs::create_directory(locked);
    WriteBytes(locked + "/good_Kv.jpg", kOldOutput);
    fs::permissions(locked, geteuid() == 0 ? fs::perms::owner_all | fs::perms::others_read |
                                                 fs::perms::others_exec
                                           : fs::perms::owner_read | fs::perms::owner_exec);
    r = RunCommand(unprivileged(convertArgv(dir, {"--output-dir", locked, dir.File("good.tif")})));
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(cannotCreate(locked + "/good_Kv.jpg", "파일이 쓰기 금지되어 있습니다")),
              std::string::npos)
        << r.err;
    EXPECT_EQ(NamesIn(locked), (std::set<std::string>{"good_Kv.jpg"}));
    EXPECT_EQ(ReadBytes(locked + "/good_Kv.jpg"), kOldOutput);

    // With no file in the way, the folder itself is named.
    fs::remove(locked + "/good_Kv.jpg");
    fs::permissions(locked, geteuid() == 0 ? fs::perms::owner_all | fs::perms::others_read |
                                                 fs::perms::others_exec
                                           : fs::perms::owner_read | fs::perms::owner_exec);
    r = RunCommand(unprivileged(convertArgv(dir, {"--output-dir", locked, dir.File("good.tif")})));
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_NE(r.err.find(cannotCreate(locked + "/good_Kv.jpg", "폴더가 읽기 전용입니다")),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(NamesIn(locked).empty());
}

}  // namespace
