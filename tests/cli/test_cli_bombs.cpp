// Files that declare far more image than they hold, the memory budget of a
// run, and what the program says about damaged files, through the real
// program: each bomb is refused at once, by a message that names it, with a
// small peak, and nothing is written for it; large legitimate images convert
// within the budget; every message is in the program's own words.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/reader_util.h"
#include "tests/fixtures/bomb_fixture.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";
const fs::path kData = fs::path(KELVARA_SOURCE_DIR) / "tests" / "data";

// "kelvara: cannot decode FILE: the W x H image needs N MB of memory, more than
// the M MB the program may use", in the language in use, as an expression; an
// empty need stands for any.
std::regex refusedForMemory(const std::string& file, const std::string& size,
                            const std::optional<std::string>& need, const std::string& budget) {
    const std::string why = TextRegex(
        "%1 이미지에는 메모리가 %2 필요해, 프로그램이 쓸 수 있는 %3보다 많습니다 ([Limits] "
        "ImageMemoryMB)",
        {RegexEscaped(size), need ? RegexEscaped(*need) : "[0-9]+ MB", RegexEscaped(budget)});
    return std::regex("kelvara: " +
                      TextRegex("%1 파일을 디코딩할 수 없습니다: %2", {RegexEscaped(file), why}));
}

// Far below what any of the files claims (2.7 GB and up).
constexpr long kSmallPeakKiB = 256 * 1024;
// What the process takes beside the memory budget: code, libraries, the
// decoders' and encoders' small buffers and the C library's free lists, for
// one or two jobs (the README gives the figure measured).
constexpr long kOverheadKiB = 32 * 1024;

// A run of the program with its peak resident size: VmHWM read from /proc
// while it runs, and the kernel's final figure for the same counter when it
// ends (the larger of the two).
struct WatchedRun {
    int exitCode = -1;
    std::string out, err;
    long peakKiB = 0;
};

long highWaterMarkKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

WatchedRun RunWatched(const std::vector<std::string>& argv, const TempDir& dir) {
    const std::string out = dir.File("run.out"), err = dir.File("run.err");
    WatchedRun r;
    const pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
            _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    for (;;) {
        int status = 0;
        struct rusage usage {};
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            r.peakKiB = std::max(r.peakKiB, long(usage.ru_maxrss));
            break;
        }
        r.peakKiB = std::max(r.peakKiB, highWaterMarkKiB(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::vector<uint8_t> o = ReadBytes(out), e = ReadBytes(err);
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    return r;
}

std::string settingsWithBudget(const TempDir& dir, int megabytes) {
    const std::string path = dir.File("kelvara.ini");
    std::ofstream(path) << "[Limits]\nImageMemoryMB=" << megabytes << "\n";
    return path;
}

TEST(KelvaraOnABomb, RefusesItAtOnceWithASmallPeakAndWritesNothing) {
    const char* const bombs[] = {
        "bomb_arithmetic_jpeg_declares_30000x30000.jpg", "bomb_jpeg_declares_2gb_image.jpg",
        "bomb_lzma_tiff_declares_30000x30000.tif",       "bomb_zstd_tiff_declares_30000x30000.tif",
        "bomb_webp_tiff_declares_16000x16000.tif",       "bomb_png_declares_2gb_image.png",
        "timeout_tiff_declares_2gb_image.tif",           "bomb_tiff_tile_reaches_past_image.tif",
        "bomb_tiff_unknown_compression_30000x30000.tif",
    };
    for (const char* name : bombs) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = dir.File(name);
        fs::copy_file(kData / name, path);
        const std::vector<std::vector<std::string>> commands = {
            {kKelvara, "--settings", dir.File("none.ini"), "info", path},
            {kKelvara, "--settings", dir.File("none.ini"), "convert", path},
            {kKelvara, "--settings", dir.File("none.ini"), "convert", "--format", "tif", path},
        };
        for (const std::vector<std::string>& argv : commands) {
            const CommandResult r = RunCommand(argv);
            EXPECT_EQ(r.exitCode, 1) << argv[3];
            EXPECT_TRUE(
                HoldsText(r.err, "%1 파일을 디코딩할 수 없습니다: %2", {path, std::nullopt}))
                << r.err;
            if (kResidentSizeIsMeaningful) {
                EXPECT_LT(r.maxResidentKiB, kSmallPeakKiB) << argv[3];
            }
        }
        EXPECT_EQ(NamesIn(dir.Path().string()), (std::set<std::string>{name}));
    }
}

// Generated bombs (tests/fixtures/bomb_fixture.h): strips that all point at one
// block, under every compression, count that block once; a JPEG's comments,
// padding and bytes after its end are no scan data.
TEST(KelvaraOnABomb, CountsOnlyTheBytesReallyThereForSharedStripsAndPaddedJpegs) {
    TempDir dir;
    std::vector<std::string> paths;
    const auto add = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        paths.push_back(dir.File(name));
        WriteBytes(paths.back(), bytes);
    };
    for (const BombCompression& c : BombTiffCompressions())
        add(std::string("shared_") + c.name + ".tif", SharedStripTiff(c.number, 30000, 30000));
    const size_t dcBits = size_t(3750) * 3750 / 8 + 65536;  // more than one bit a block
    add("arithmetic_comment.jpg",
        PaddedJpeg(JpegCoding::Arithmetic, 30000, 30000, 3000, JpegPadding::Comment));
    add("arithmetic_after_end.jpg",
        PaddedJpeg(JpegCoding::Arithmetic, 30000, 30000, 3000, JpegPadding::AfterEnd));
    add("progressive_between_scans.jpg",
        PaddedJpeg(JpegCoding::Progressive, 30000, 30000, dcBits, JpegPadding::BetweenScans));
    add("progressive_after_end.jpg",
        PaddedJpeg(JpegCoding::Progressive, 30000, 30000, dcBits, JpegPadding::AfterEnd));
    fs::create_directory(dir.File("out"));

    for (const char* command : {"info", "convert"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> argv = {kKelvara, "--settings", dir.File("none.ini"), command};
        if (std::string(command) == "convert")
            argv.insert(argv.end(), {"--jobs", "2", "--output-dir", dir.File("out")});
        argv.insert(argv.end(), paths.begin(), paths.end());
        const WatchedRun r = RunWatched(argv, dir);
        EXPECT_EQ(r.exitCode, 1);
        for (const std::string& path : paths)
            EXPECT_NE(r.err.find("kelvara: " +
                                 IETrF("%1 파일을 디코딩할 수 없습니다: %2", path,
                                       IETrF("%1 x %2 이미지를 담기에는 파일이 너무 짧습니다",
                                             30000, 30000)) +
                                 "\n"),
                      std::string::npos)
                << r.err;
        if (kResidentSizeIsMeaningful) {
            EXPECT_LT(r.peakKiB, kSmallPeakKiB);
        }
    }
    EXPECT_TRUE(fs::is_empty(dir.File("out")));

    // The same block given to every strip of its own: a file that holds its
    // image converts.
    for (const BombCompression& c : BombTiffCompressions()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(std::string("own_") + c.name + ".tif");
        WriteBytes(path, RepeatedStripTiff(c.number, 1200, 800));
        const CommandResult r = RunCommand({kKelvara, "--settings", dir.File("none.ini"), "convert",
                                            "--output-dir", dir.File("out"), path});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

// 67 megapixels of black in a 200 KB PNG: deflate's best, a legitimate file. It
// converts, as a baseline JPEG (no whole-image coefficient buffer above 64
// megapixels), within its image and the overhead.
TEST(KelvaraOnABomb, ConvertsAPngOfZerosWithinItsImageAndTheOverhead) {
    TempDir dir;
    const std::string path = dir.File("zeros.png");
    WriteBytes(path, ZeroPng(8200, 8200));
    const WatchedRun r = RunWatched(
        {kKelvara, "--settings", dir.File("none.ini"), "convert", "--quality", "90", path}, dir);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(IsProgressiveJpeg(dir.File("zeros_Kv.jpg")));
    if (kResidentSizeIsMeaningful) {
        const long imageKiB = 8200L * 8200 * 3 / 1024;
        EXPECT_LT(r.peakKiB, imageKiB + kOverheadKiB);
    }
}

// Two large legitimate images with --jobs 2 under a budget that holds the work
// on one of them: the second waits for the first, both convert, and the peak
// stays within the budget and the overhead. An image that could never fit is
// refused at once, with the memory it would need.
TEST(TheMemoryBudgetOfARun, KeepsTwoJobsWithinItAndRefusesWhatCouldNeverFit) {
    TempDir dir;
    const std::string settings = settingsWithBudget(dir, 200);
    // 48 MB images; converting one to a progressive JPEG holds 144 MB.
    const std::vector<uint8_t> zeros = ZeroPng(4000, 4000);
    WriteBytes(dir.File("a.png"), zeros);
    WriteBytes(dir.File("b.png"), zeros);
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        fs::remove_all(dir.File("out"));
        const WatchedRun r =
            RunWatched({kKelvara, "--settings", settings, "convert", "--jobs", jobs, "--output-dir",
                        dir.File("out"), dir.File("a.png"), dir.File("b.png")},
                       dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir.File("out/a_Kv.jpg")));
        EXPECT_TRUE(fs::exists(dir.File("out/b_Kv.jpg")));
        // Two at once would hold 288 MB (275 MiB): below the bound, they ran one
        // after the other.
        if (kResidentSizeIsMeaningful) {
            EXPECT_LT(r.peakKiB, 200 * 1024 + kOverheadKiB);
        }
    }

    WriteBytes(dir.File("huge.png"), ZeroPng(9000, 9000));
    const WatchedRun refused =
        RunWatched({kKelvara, "--settings", settings, "convert", "--jobs", "2", "--output-dir",
                    dir.File("out"), dir.File("a.png"), dir.File("huge.png")},
                   dir);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(std::regex_search(
        refused.err, refusedForMemory(dir.File("huge.png"), "9000 x 9000", std::nullopt, "200 MB")))
        << refused.err;
    EXPECT_FALSE(fs::exists(dir.File("out/huge_Kv.jpg")));
}

TEST(TheMemoryBudgetOfARun, HoldsARawDecodeToItAndLeavesDescriptionsFree) {
    TempDir dir;
    const std::string settings = settingsWithBudget(dir, 1);
    WriteTiffSource(dir.File("big.tif"), PatternImage(1000, 700));
    DngFixtureOptions o;
    o.width = 640;
    o.height = 480;
    WriteDngFixture(dir.File("raw.dng"), o);

    const CommandResult info =
        RunCommand({kKelvara, "--settings", settings, "info", dir.File("big.tif")});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_TRUE(std::regex_search(
        info.err, refusedForMemory(dir.File("big.tif"), "1000 x 700", "3 MB", "1 MB")))
        << info.err;
    const CommandResult raw =
        RunCommand({kKelvara, "--settings", settings, "convert", dir.File("raw.dng")});
    EXPECT_EQ(raw.exitCode, 1);
    EXPECT_TRUE(std::regex_search(
        raw.err, refusedForMemory(dir.File("raw.dng"), "640 x 480", std::nullopt, "1 MB")))
        << raw.err;
    EXPECT_FALSE(fs::exists(dir.File("raw_Kv.jpg")));
    // A description decodes nothing, so the budget does not stand in its way.
    const CommandResult described =
        RunCommand({kKelvara, "--settings", settings, "info", dir.File("raw.dng")});
    EXPECT_EQ(described.exitCode, 0) << described.err;
    EXPECT_NE(described.out.find(IETrF("Pixel : %1 x %2", 640, 480) + "\n"), std::string::npos)
        << described.out;
    const CommandResult keys =
        RunCommand({kKelvara, "--settings", settings, "info", "--keys", dir.File("raw.dng")});
    EXPECT_EQ(keys.exitCode, 0) << keys.err;
    EXPECT_NE(keys.out.find("\nWIDTH=640\nHEIGHT=480\n"), std::string::npos) << keys.out;

    // Without the limit both go through.
    const CommandResult plain = RunCommand({kKelvara, "--settings", dir.File("none.ini"), "convert",
                                            dir.File("big.tif"), dir.File("raw.dng")});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
}

// A chunk after the image that declares 1 GB of text: the picture is converted
// and the chunk dropped, without allocating what it claims.
TEST(KelvaraOnABomb, ConvertsAPngWhoseLaterChunkClaimsAGigabyteWithASmallPeak) {
    TempDir dir;
    const std::string path = dir.File("text.png");
    fs::copy_file(kData / "huge_text_chunk_after_png_image.png", path);
    const CommandResult r =
        RunCommand({kKelvara, "--settings", dir.File("none.ini"), "convert", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.File("text_Kv.jpg")));
    if (kResidentSizeIsMeaningful) {
        EXPECT_LT(r.maxResidentKiB, kSmallPeakKiB);
    }
}

// ---------------------------------------------------------------------------
// What the program says about a file it cannot read: the file's name and, in
// the program's own words, what is wrong with it. No library's text (libjpeg's
// "Unsupported marker type 0x30", libtiff's "Failed to read directory at
// offset 8", libpng's "[18][00][00][EB]: invalid chunk type") gets through.

// Every reason the program gives for a file it cannot decode or write, with
// any numbers and names in it.
std::regex ownReason() {
    const char* const reasons[] = {
        kIENotAnImage,
        "파일이 비어 있습니다",
        "파일에 이미지가 없습니다",
        kIEEndsEarly,
        "파일을 읽을 수 없습니다",
        "파일을 끝까지 읽을 수 없습니다",
        "파일이 손상되었습니다",
        "파일의 %1번째 바이트가 손상되었습니다",
        "파일이 손상되었습니다: %1번째 이미지를 읽을 수 없습니다",
        "%1 x %2 이미지를 담기에는 파일이 너무 짧습니다",
        "%1 x %2 타일을 담기에는 파일이 너무 짧습니다",
        "%1 x %2 스트립을 담기에는 파일이 너무 짧습니다",
        "이미지에 픽셀이 없습니다 (%1)",
        "이미지가 너무 큽니다",
        "이미지가 너무 큽니다 (%1 픽셀)",
        "%1 이미지에는 메모리가 %2 필요해, 프로그램이 쓸 수 있는 %3보다 많습니다 ([Limits] "
        "ImageMemoryMB)",
        "%1 이미지에는 메모리가 %2 필요한데, 프로그램이 쓸 수 있는 %4 중 %3 MB만 비어 있습니다",
        "이미지의 샘플이 %1비트라서 이 프로그램이 읽지 못합니다",
        "이미지의 색 성분이 %1개라서 이 프로그램이 읽지 못합니다",
        "이미지의 색 구성(%2비트 샘플 %1개)을 이 프로그램이 읽지 못합니다",
        "이 프로그램이 읽지 못하는 무손실 또는 계층형 JPEG 이미지입니다",
        "이 프로그램이 읽지 못하는 방식으로 저장된 이미지입니다",
        "이미지 데이터의 압축 방식(%1)을 이 프로그램이 읽지 못합니다",
        "이미지 데이터가 손상되었습니다",
        kIECannotDecode,
        "이미지를 디코딩할 메모리가 부족합니다",
        "이미지를 인코딩할 메모리가 부족합니다",
        "이 프로그램이 읽는 RAW 파일이 아닙니다",
        "파일에 RAW 이미지가 없습니다",
        "%1은(는) 이 프로그램의 RAW 디코더보다 새로운 카메라입니다%2",
        "이 프로그램이 읽지 못하는 이미지 구성입니다",
        "알 수 없는 파일 형식입니다",
        "%1 x %2 이미지는 JPEG 파일에 담기에 너무 큽니다 (한 변이 많아야 %3픽셀)",
    };
    std::string any;
    for (const char* reason : reasons) any += (any.empty() ? "" : "|") + TextRegex(reason);
    return std::regex(any);
}

// The files of a corpus folder, when its package is installed.
std::vector<std::string> corpus(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec)) {
        const std::string ext = e.path().extension().string();
        // Large legitimate samples take long to convert and say nothing here.
        if (e.is_regular_file() && e.file_size() < (1 << 20) &&
            std::regex_match(
                ext, std::regex("\\.(jpe?g|tiff?|png|dng|crw|cr2|cr3|orf|nef)", std::regex::icase)))
            files.push_back(e.path().string());
    }
    return files;
}

TEST(KelvaraOnADamagedFile, SaysWhatIsWrongInItsOwnWords) {
    std::vector<std::string> files = corpus(kData.string());
    for (const char* folder : {"/usr/libexec/installed-tests/gdk-pixbuf", "/usr/share/checkit_tiff",
                               "/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif",
                               "/usr/share/doc/afl++-doc/afl/testcases/images"}) {
        const std::vector<std::string> more = corpus(folder);
        files.insert(files.end(), more.begin(), more.end());
    }
    ASSERT_GT(files.size(), 20u);
    TempDir dir;
    fs::create_directory(dir.File("out"));
    std::string messages;
    for (const char* command : {"info", "convert"}) {
        std::vector<std::string> argv = {kKelvara, "--settings", dir.File("none.ini"), command};
        if (std::string(command) == "convert")
            argv.insert(argv.end(), {"--output-dir", dir.File("out")});
        argv.insert(argv.end(), files.begin(), files.end());
        messages += RunCommand(argv).err;
    }
    // "kelvara: cannot decode FILE: REASON", "kelvara: Cannot create file OUTPUT: REASON",
    // in the language in use.
    std::vector<std::regex> decode;
    for (const std::string& f : files)
        decode.emplace_back("kelvara: " + TextRegex("%1 파일을 디코딩할 수 없습니다: %2",
                                                    {RegexEscaped(f), "(.*)"}));
    const std::regex create("kelvara: " +
                            TextRegex("Cannot create file %1: %2",
                                      {RegexEscaped(dir.File("out")) + "/[^/]*\\.jpg", "(.*)"}));
    const std::regex kOwnReason = ownReason();
    std::istringstream in(messages);
    int named = 0;
    for (std::string text; std::getline(in, text); ++named) {
        std::smatch m;
        std::string reason;
        if (std::regex_match(text, m, create)) {
            reason = m[1];
        } else {
            for (const std::regex& file : decode)
                if (std::regex_match(text, m, file)) reason = m[1];
        }
        EXPECT_FALSE(reason.empty()) << "names no file: " << text;
        EXPECT_TRUE(std::regex_match(reason, kOwnReason)) << text;
    }
    EXPECT_GT(named, 20);
}

}  // namespace
