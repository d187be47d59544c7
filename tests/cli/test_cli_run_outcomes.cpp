// What a run of `kelvara convert` does with files a camera card really holds,
// and how it says what happened: two files of one name, files whose name does
// not say what they are, the end of a run that did not convert everything,
// settings files that are not files, and names that are not UTF-8.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "convert/run_log.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/kelvara_command.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

std::set<std::string> outputsIn(const std::string& folder) {
    std::set<std::string> names;
    for (const std::string& n : NamesIn(folder))
        if (n.find("_Kv.") != std::string::npos) names.insert(n);
    return names;
}

// A camera's pair: a 480 x 320 raw image and a 48 x 32 JPEG of the same name.
void writePair(const TempDir& dir, const std::string& stem) {
    DngFixtureOptions big;
    big.width = 480;
    big.height = 320;
    WriteDngFixture(dir.File(stem + ".dng"), big);
    WriteJpegSource(dir.File(stem + ".JPG"), PatternImage(48, 32), true);
}

// No output of a run replaces another of the same run, however the run is
// split: the names are decided over the whole list, also by every shard.
TEST(KelvaraConvertOutcomes, GivesEveryFileItsOwnOutputInOneRunOrInShards) {
    struct Case {
        const char* label;
        std::vector<std::vector<std::string>> runs;  // each run's own arguments
    };
    const Case cases[] = {
        {"one run, two jobs", {{"--jobs", "2"}}},
        {"two shards", {{"--shard", "1/2"}, {"--shard", "2/2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        writePair(dir, "IMG_0001");
        WriteJpegSource(dir.File("notes"), PatternImage(20, 10), true);  // no extension
        WriteTiffSource(dir.File("notes.tif"), PatternImage(30, 10));
        WriteTiffSource(dir.File("plain.tif"), PatternImage(12, 10));
        std::string log;
        for (const std::vector<std::string>& own : c.runs) {
            std::vector<std::string> args = own;
            for (const char* f :
                 {"IMG_0001.dng", "IMG_0001.JPG", "notes", "notes.tif", "plain.tif"})
                args.push_back(dir.File(f));
            const CommandResult r = KelvaraConvert(dir, args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            log += r.out;
        }
        EXPECT_EQ(outputsIn(dir.Path().string()),
                  (std::set<std::string>{"IMG_0001_dng_Kv.jpg", "IMG_0001_JPG_Kv.jpg",
                                         "notes_Kv.jpg", "notes_tif_Kv.jpg", "plain_Kv.jpg"}));
        EXPECT_EQ(LoadImage(dir.File("IMG_0001_dng_Kv.jpg")).Width(), 480);
        EXPECT_EQ(LoadImage(dir.File("IMG_0001_JPG_Kv.jpg")).Width(), 48);
        EXPECT_EQ(LoadImage(dir.File("notes_Kv.jpg")).Width(), 20);
        EXPECT_NE(
            log.find("IMG_0001.JPG....Renamed: " +
                     IETrF("%1 파일도 %2 파일을 만듭니다", "IMG_0001.dng", "IMG_0001_Kv.jpg") +
                     "\nIMG_0001_JPG_Kv.jpg....Make\n"),
            std::string::npos)
            << log;
        EXPECT_NE(log.find("notes.tif....Renamed: " +
                           IETrF("%1 파일도 %2 파일을 만듭니다", "notes", "notes_Kv.jpg") + "\n"),
                  std::string::npos)
            << log;
    }

    // Only the RAW file of the pair, as the option asks.
    TempDir dir;
    writePair(dir, "IMG_0002");
    const CommandResult r =
        KelvaraConvert(dir, {"--pairs", "raw", dir.File("IMG_0002.dng"), dir.File("IMG_0002.JPG")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(outputsIn(dir.Path().string()), std::set<std::string>{"IMG_0002_Kv.jpg"});
    EXPECT_EQ(LoadImage(dir.File("IMG_0002_Kv.jpg")).Width(), 480);
}

// The content decides how a file is read, not its name: a DNG under any name is
// developed from its raw image (not its 160 x 120 preview), a JPEG named
// ".png" is read as a JPEG, and a folder walk takes them too.
TEST(KelvaraConvertOutcomes, ReadsAFileByWhatItHoldsWhateverItsName) {
    TempDir dir;
    fs::create_directory(dir.File("in"));
    DngFixtureOptions raw;
    raw.width = 480;
    raw.height = 320;
    WriteDngFixture(dir.File("master.dng"), raw);
    struct Case {
        const char* name;
        bool dng;  // else a 24 x 16 JPEG
        int width;
    };
    const Case cases[] = {
        {"as.tif", true, 480},
        {"backup.bak", true, 480},
        {"noextension", true, 480},
        {"camera.png", false, 24},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File(std::string("in/") + c.name);
        if (c.dng)
            fs::copy_file(dir.File("master.dng"), path);
        else
            WriteJpegSource(path, PatternImage(24, 16), true);
    }
    WriteBytes(dir.File("in/readme"), {'n', 'o', 't', 'e', 's'});  // no image at all

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult r = KelvaraConvert(
            dir, {"--output-dir", dir.File("one"), dir.File(std::string("in/") + c.name)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string name = c.name;
        const size_t dot = name.find('.');
        EXPECT_EQ(LoadImage(dir.File("one/" + name.substr(0, dot) + "_Kv.jpg")).Width(), c.width);
    }
    const CommandResult walk =
        KelvaraConvert(dir, {"-r", "--output-dir", dir.File("all"), dir.File("in")});
    ASSERT_EQ(walk.exitCode, 0) << walk.err;
    EXPECT_EQ(outputsIn(dir.File("all")),
              (std::set<std::string>{"as_Kv.jpg", "backup_Kv.jpg", "noextension_Kv.jpg",
                                     "camera_Kv.jpg"}));
}

// A run ends with "all files converted" only when they all were; otherwise with
// the counts, on the output and in the report, and exit status 1 for a failure.
TEST(KelvaraConvertOutcomes, EndsWithTheCountsUnlessEveryFileWasConverted) {
    struct Case {
        const char* label;
        std::vector<std::string> files;  // "bad" files hold no image
        int exitCode;
        std::string endLine;
        std::string summary;
    };
    const Case cases[] = {
        {"all converted",
         {"a.tif", "b.tif"},
         0,
         AllConvertedLine(),
         R"({"summary": {"files": 2, "converted": 2, "skipped": 0, "failed": 0}})"},
        {"some failed",
         {"a.tif", "bad1.jpg", "b.tif", "gone.tif"},
         1,
         RunLogEndLine({4, 2, 0, 2}, false),
         R"({"summary": {"files": 4, "converted": 2, "skipped": 0, "failed": 2}})"},
        {"all failed",
         {"bad1.jpg", "bad2.jpg"},
         1,
         RunLogEndLine({2, 0, 0, 2}, false),
         R"({"summary": {"files": 2, "converted": 0, "skipped": 0, "failed": 2}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::vector<std::string> args = {"--report", dir.File("r.jsonl")};
        for (const std::string& f : c.files) {
            if (f.rfind("bad", 0) == 0) WriteBytes(dir.File(f), {'n', 'o'});
            if (f.ends_with(".tif") && f != "gone.tif")
                WriteTiffSource(dir.File(f), PatternImage(8, 6));
            args.push_back(dir.File(f));
        }
        const CommandResult r = KelvaraConvert(dir, args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        const std::vector<std::string> out = SplitLines(r.out);
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out[out.size() - 2], c.endLine);
        EXPECT_EQ(out.back(), "");
        EXPECT_EQ(SplitLines(ReadText(dir.File("r.jsonl"))).back(), c.summary);
    }
}

// A settings file is a regular file of sane size; anything else stops the
// program with a message before it reads a byte of it.
TEST(KelvaraSettingsFile, RefusesWhatIsNoSettingsFileAndIsReadOnceForEveryCommand) {
    TempDir dir;
    fs::create_directory(dir.File("folder.ini"));
    ASSERT_EQ(mkfifo(dir.File("fifo.ini").c_str(), 0600), 0);
    {
        const int fd = open(dir.File("huge.ini").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(ftruncate(fd, off_t(64) << 20), 0);  // sparse, 64 MB
        close(fd);
    }
    WriteTiffSource(dir.File("a.tif"), PatternImage(8, 6));
    struct Case {
        std::string settings;
        std::string message;
    };
    const char* const notPlain = "설정 파일이 일반 파일이 아닙니다 (파이프나 장치): %1";
    const Case cases[] = {
        {dir.File("folder.ini"), IETrF("설정 파일이 폴더입니다: %1", dir.File("folder.ini"))},
        {dir.File("fifo.ini"), IETrF(notPlain, dir.File("fifo.ini"))},
        {"/dev/zero", IETrF(notPlain, "/dev/zero")},
        {dir.File("huge.ini"),
         IETrF("설정 파일이 너무 큽니다 (%2 MB, 설정 파일은 몇 킬로바이트입니다): %1",
               dir.File("huge.ini"), 64)},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& argv :
             {std::vector<std::string>{kKelvara, "--settings", c.settings, "info",
                                       dir.File("a.tif")},
              std::vector<std::string>{kKelvara, "convert", "--settings=" + c.settings,
                                       dir.File("a.tif")},
              std::vector<std::string>{kKelvara, "--settings", c.settings}}) {
            SCOPED_TRACE(argv[1] + " " + argv[2]);
            const CommandResult r = RunCommand(argv, [] { alarm(20); });  // a hang fails
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.err, "kelvara: " + c.message + "\n");
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_FALSE(fs::exists(dir.File("a_Kv.jpg")));

    // The memory limit comes from the same file as the conversion options,
    // wherever --settings stands.
    WriteTiffSource(dir.File("big.tif"), PatternImage(1000, 700));
    const std::string ini = "[Limits]\nImageMemoryMB=1\n";
    WriteBytes(dir.File("small.ini"), std::vector<uint8_t>(ini.begin(), ini.end()));
    const CommandResult r =
        RunCommand({kKelvara, "convert", dir.File("big.tif"), "--settings", dir.File("small.ini")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(HoldsText(r.err,
                          "%1 이미지에는 메모리가 %2 필요해, 프로그램이 쓸 수 있는 %3보다 많습니다 "
                          "([Limits] ImageMemoryMB)",
                          {"1000 x 700", std::nullopt, "1 MB"}))
        << r.err;
    EXPECT_FALSE(fs::exists(dir.File("big_Kv.jpg")));
}

// A name that is not UTF-8 (Latin-1, from an old card) goes through the report,
// the merge and the retry list byte for byte.
TEST(KelvaraReport, KeepsANameThatIsNotUtf8ExactlyThroughMergeAndRetry) {
    if (system("command -v jq >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "jq is not installed (scripts/setup installs it)";
    TempDir dir;
    const std::string latin1 = dir.File("caf\xE9 \\ \x01.tif");  // é, a backslash, a control
    WriteBytes(latin1, {'n', 'o', 't'});
    WriteTiffSource(dir.File("good.tif"), PatternImage(8, 6));
    const CommandResult first =
        KelvaraConvert(dir, {"--report", dir.File("r1.jsonl"), latin1, dir.File("good.tif")});
    EXPECT_EQ(first.exitCode, 1);
    const std::string report = ReadText(dir.File("r1.jsonl"));
    EXPECT_NE(
        report.find("\"source_bytes\": \"" + dir.File("caf\\\\xe9 \\\\x5c \\\\x01.tif") + "\""),
        std::string::npos)
        << report;

    const CommandResult merged =
        RunCommand({std::string(KELVARA_SOURCE_DIR) + "/scripts/cluster/merge_reports",
                    dir.File("merged"), dir.File("r1.jsonl")});
    ASSERT_EQ(merged.exitCode, 0) << merged.err;
    EXPECT_EQ(merged.out, "2 files: 1 converted, 0 skipped, 1 failed\n");
    EXPECT_EQ(ReadText(dir.File("merged/failed.lst")), latin1 + std::string(1, '\0'));

    // The file mended, the retry list converts it.
    WriteTiffSource(latin1, PatternImage(8, 6));
    const CommandResult retry =
        KelvaraConvert(dir, {"--files-from", dir.File("merged/failed.lst"), "-0"});
    EXPECT_EQ(retry.exitCode, 0) << retry.err;
    EXPECT_TRUE(fs::exists(dir.File("caf\xE9 \\ \x01_Kv.jpg")));
}

}  // namespace
