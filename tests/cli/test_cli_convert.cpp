/*
 * Runs the convert command on small generated images in temporary folders and checks what its
 * caller sees: the exit code, the log on stdout, the messages on stderr and the files left behind.
 * Exit code 0 means every file was converted, 1 that some file failed while the others went on,
 * and 2 that the arguments were refused. Each test writes its sources first, runs the command,
 * then reads the outputs, which carry _Kv after the source's name. The tests share no state, and
 * the two that read metadata tags need exiftool.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert/run_log.h"
#include "imaging/ie_errors.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/kelvara_command.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

TEST(KelvaraConvert, PrintsTheRunsLogAndExitsWithZero) {
    TempDir dir;
    WriteDngFixture(dir.File("b.dng"));
    WriteTiffSource(dir.File("a.tif"), PatternImage(8, 6));
    // The files are given as b then a, so a log sorted by name would fail the exact comparison
    // below; the order of the arguments is what counts.
    const auto r = KelvaraConvert(dir, {dir.File("b.dng"), dir.File("a.tif")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The whole of stdout is compared, blank lines included: two lines per file, an empty line,
    // the closing line, then another empty line. Any extra output on stdout breaks this test.
    EXPECT_EQ(r.out, "b.dng....Loading\nb_Kv.jpg....Make\na.tif....Loading\na_Kv.jpg....Make\n\n" +
                         AllConvertedLine() + "\n\n");
    EXPECT_EQ(r.err, "") << "no progress bar when stderr is not a terminal";
    EXPECT_TRUE(IsProgressiveJpeg(dir.File("b_Kv.jpg")));
    EXPECT_EQ(LoadImage(dir.File("a_Kv.jpg")).Width(), 8);
}

// The two bad inputs fail at different stages, one because it cannot be opened and one because its
// bytes are not a raw image. The good file comes last, so its output proves that neither failure
// ended the run.
TEST(KelvaraConvert, GoesOnAfterAFileThatFailsAndExitsWithOne) {
    TempDir dir;
    WriteTiffSource(dir.File("good.tif"), PatternImage(8, 6));
    WriteBytes(dir.File("bad.CR2"), {'n', 'o', 't', ' ', 'r', 'a', 'w'});
    const std::string missing = dir.File("missing.tif");

    const auto r = KelvaraConvert(dir, {missing, dir.File("bad.CR2"), dir.File("good.tif")});
    EXPECT_EQ(r.exitCode, 1);
    // rfind with start 0 can match only at the beginning, so a result of 0 means "starts with".
    // The expected prefix holds both messages in the order of the arguments and stops before the
    // decoder's own reason, which is not pinned here.
    EXPECT_EQ(r.err.rfind(std::string("kelvara: ") + IECannotOpen(missing).what() + "\nkelvara: " +
                              IETrF("%1 파일을 디코딩할 수 없습니다: %2", dir.File("bad.CR2"), ""),
                          0),
              0u)
        << r.err;
    // The log of every file, in order, and the counts at the end: not every
    // file was converted.
    EXPECT_EQ(r.out.rfind("missing.tif....Loading\nbad.CR2....Loading\nbad.CR2....Skip: ", 0), 0u)
        << r.out;
    // The first newline ties good.tif to the start of a log line. The counts agree with the input:
    // 3 files given, 1 converted and 2 failed.
    EXPECT_NE(r.out.find("\ngood.tif....Loading\ngood_Kv.jpg....Make\n\n" +
                         RunLogEndLine({3, 1, 0, 2}, false) + "\n\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(AllConvertedLine()), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.File("good_Kv.jpg")));
}

// Most rows pair one faulty option with x.tif, which is never created. Exit code 2 instead of 1
// therefore shows that the arguments are judged before a missing file can count as a failed
// conversion.
TEST(KelvaraConvert, RefusesBadUsageWithTwoAndSaysWhy) {
    struct Case {
        std::vector<std::string> args;
        std::regex message;
    };
    // Builds the expected message for a number outside its range. The limits are written out in
    // the rows, so changing a range in the program means changing the row too.
    const auto number = [](const char* option, const char* from, const char* to,
                           std::optional<std::string> given) {
        return TextPattern("%1 값은 %2부터 %3까지의 숫자여야 합니다 (받은 값: '%4')",
                           {option, from, to, given});
    };
    // Builds the expected message for an option that takes a name or a number. The highest number
    // is left as nullopt in every row, and so is the list of names for --compression, so those
    // parts are not spelled out here.
    const auto oneOf = [](const char* option, std::optional<std::string> words, const char* given) {
        return TextPattern("%1 값은 %2 중 하나 또는 0부터 %3까지의 번호여야 합니다 (받은 값: '%4')",
                           {option, words, std::nullopt, given});
    };
    // Several values sit just past a limit: quality 101 against 100, contrast -101 against -100,
    // and 0 for sharpen and jobs, which start at 1. Both spellings, "--quality 5" and
    // "--quality=101", must lead to the same kind of message.
    const Case cases[] = {
        {{"--quality", "5", "x.tif"}, number("--quality", "10", "100", "5")},
        {{"--quality=101", "x.tif"}, number("--quality", "10", "100", "101")},
        {{"--sharpen", "0", "x.tif"}, number("--sharpen", "1", "100", "0")},
        {{"--contrast", "-101", "x.tif"}, number("--contrast", "-100", "100", "-101")},
        {{"--compression", "zip9", "x.tif"}, oneOf("--compression", std::nullopt, "zip9")},
        {{"--rotate", "up", "x.tif"}, oneOf("--rotate", "none, left, right", "up")},
        {{"--format", "png", "x.tif"}, oneOf("--format", "jpg, tif", "png")},
        {{"--jobs", "0", "x.tif"}, number("--jobs", "1", "256", "0")},
        {{"--output-dir", "", "x.tif"},
         TextPattern("%1 값이 비어 있으면 안 됩니다", {"--output-dir"})},
        {{"--gray=yes", "x.tif"}, TextPattern("%1에는 값을 적지 않습니다", {"--gray"})},
        {{"x.tif", "--quality"}, TextPattern("%1 다음에 값을 적어 주세요", {"--quality"})},
        {{"--bogus", "x.tif"}, TextPattern("%1: 알 수 없는 옵션입니다", {"--bogus"})},
        {{}, TextPattern("파일을 주지 않았습니다")},
    };
    // One folder serves all the rows, since a refused command is expected to stop before it
    // converts anything.
    TempDir dir;
    for (const Case& c : cases) {
        const auto r = KelvaraConvert(dir, c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        // The message, then where to find help.
        const std::vector<std::string> lines = SplitLines(r.err);
        // This has to be an ASSERT: the checks below index lines[0] and lines[1], which would be
        // out of bounds with fewer lines.
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0].rfind("kelvara: convert: ", 0), 0u) << r.err;
        // 18 is the length of "kelvara: convert: ", checked just above. regex_match must cover the
        // whole rest of the line, so text added after the message fails too.
        EXPECT_TRUE(std::regex_match(lines[0].substr(18), c.message)) << r.err;
        EXPECT_EQ(lines[1], IETr("'kelvara convert --help'에서 도움말을 볼 수 있습니다."));
        EXPECT_EQ(r.out, "");
    }
    const auto help = KelvaraConvert(dir, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--compression NAME"), std::string::npos);
}

// Two runs read the same settings file. The first adds only --format and shows what the file
// supplies; the second adds flags that compete with it. They write to different folders, so the
// second cannot pass on the first one's output.
TEST(KelvaraConvert, TakesItsDefaultsFromTheSettingsFileAndFlagsOverThem) {
    KELVARA_REQUIRE_TOOL("exiftool");
    TempDir dir;
    WriteTiffSource(dir.File("a.tif"), PatternImage(8, 6));
    const std::string ini = dir.File("k.ini");
    const std::string text =
        "[FolderSet]\nUserFolder=type02\n[TIFFSet]\nCOMPRESSED=10\n"
        "[EXIFInfo]\nEXIF_01=(c) Ann\nEXIF_03=\"Stored title\"\n";
    WriteBytes(ini, std::vector<uint8_t>(text.begin(), text.end()));

    auto r =
        RunCommand({kKelvara, "--settings", ini, "convert", "--format", "tif", dir.File("a.tif")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("a.tif....Loading\noutput/a_Kv.tif....Make\n", 0), 0u) << r.out;
    const std::string out = dir.File("output/a_Kv.tif");
    EXPECT_EQ(ExifValue(out, "Compression"), "32946");
    EXPECT_EQ(ExifValue(out, "Copyright"), "(c) Ann");
    EXPECT_EQ(ExifValue(out, "XPTitle"), "Stored title");

    // Flags win whatever their place; --settings also works after the command.
    r = RunCommand({kKelvara, "convert", dir.File("a.tif"), "--same-folder", "--settings", ini,
                    "--format=tif", "--compression", "lzw", "--title", ""});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ExifValue(dir.File("a_Kv.tif"), "Compression"), "5");
    EXPECT_EQ(ExifValue(dir.File("a_Kv.tif"), "Copyright"), "(c) Ann");
    EXPECT_EQ(ExifValue(dir.File("a_Kv.tif"), "XPTitle"), "");
}

// Each row gives the options, the output path they should lead to and a check on that file. Rows
// with an empty check test only where the output lands.
TEST(KelvaraConvert, AppliesEachOptionOfTheTable) {
    KELVARA_REQUIRE_TOOL("exiftool");
    struct Case {
        std::vector<std::string> args;
        const char* output;  // relative to the test folder
        std::function<void(const std::string& file)> check;
    };
    const TIEBitmap source = PatternImage(10, 6);
    const Case cases[] = {
        {{"--rotate", "left", "--format", "tif"},
         "s_Kv.tif",
         [](const std::string& f) {
             // The source is 10 x 6, so a quarter turn swaps the sides to 6 x 10. The size alone
             // does not tell left from right.
             EXPECT_EQ(LoadImage(f).Width(), 6);
             EXPECT_EQ(LoadImage(f).Height(), 10);
         }},
        {{"--gray", "--format", "TIF"},
         "s_Kv.tif",
         [](const std::string& f) {
             const TRGB c = LoadImage(f).GetPixelRGB(3, 2);
             EXPECT_TRUE(c.r == c.g && c.g == c.b);
         }},
        {{"--format", "tif", "--compression", "10"},
         "s_Kv.tif",
         [](const std::string& f) { EXPECT_EQ(ExifValue(f, "Compression"), "32946"); }},
        {{"--strip-exif", "--author", "Ann", "--keywords", "a;b", "--comment", "c", "--subject",
          "s", "--copyright", "(c)"},
         "s_Kv.jpg",
         [](const std::string& f) {
             // The fields given as flags must be present even though --strip-exif stands in the
             // same command.
             EXPECT_EQ(ExifValue(f, "Software"), "Kelvara v1.0");
             EXPECT_EQ(ExifValue(f, "XPAuthor"), "Ann");
             EXPECT_EQ(ExifValue(f, "XPKeywords"), "a;b");
             EXPECT_EQ(ExifValue(f, "XPComment"), "c");
             EXPECT_EQ(ExifValue(f, "XPSubject"), "s");
             EXPECT_EQ(ExifValue(f, "Copyright"), "(c)");
         }},
        {{"--subfolder"}, "output/s_Kv.jpg", [](const std::string&) {}},
        {{"--output-dir", "@chosen"}, "chosen/s_Kv.jpg", [](const std::string&) {}},
        {{"--no-optimize-huffman", "--quality", "40", "--sharpen", "50", "--contrast", "-30",
          "--auto-white", "--jobs", "1"},
         "s_Kv.jpg",
         [](const std::string& f) { EXPECT_TRUE(IsProgressiveJpeg(f)); }},
    };
    for (const Case& c : cases) {
        // A fresh folder per row is needed because several rows write s_Kv.tif or s_Kv.jpg; with a
        // shared one, the existence check could pass on an earlier row's file.
        TempDir dir;
        WriteTiffSource(dir.File("s.tif"), source);
        fs::create_directory(dir.File("chosen"));
        std::vector<std::string> args;
        // The table cannot know the temporary folder's path, so "@chosen" is swapped here for the
        // real folder made above.
        for (const std::string& a : c.args) args.push_back(a == "@chosen" ? dir.File("chosen") : a);
        args.push_back(dir.File("s.tif"));
        const auto r = KelvaraConvert(dir, args);
        SCOPED_TRACE(c.args.front());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(fs::exists(dir.File(c.output))) << r.out;
        c.check(dir.File(c.output));
    }
}

// Files converted two at a time come out byte for byte as one at a time, and the
// log keeps the order of the files, also for sources that share a name.
TEST(KelvaraConvert, GivesTheSameFilesAndLogWithTwoJobsAsWithOne) {
    // Filled by makeSources and read by run through references, so makeSources has to be called
    // first. Both calls store the same list.
    std::vector<std::string> names;
    auto makeSources = [&names](const TempDir& dir) {
        names = {"d1.dng", "b.jpg", "t.tif", "d2.dng", "x.tif", "x.jpg", "p.jpg", "d1.dng"};
        // The largest source comes first, so with two jobs a later, smaller file may well finish
        // before it. The log must keep the given order even then.
        DngFixtureOptions big;
        big.width = 640;
        big.height = 480;
        WriteDngFixture(dir.File("d1.dng"), big);
        WriteDngFixture(dir.File("d2.dng"));
        WriteJpegSource(dir.File("b.jpg"), PatternImage(40, 30, 1), false);  // baseline
        WriteTiffSource(dir.File("t.tif"), PatternImage(33, 21, 2));
        WriteTiffSource(dir.File("x.tif"), PatternImage(20, 10, 3));
        WriteJpegSource(dir.File("x.jpg"), PatternImage(24, 12, 4), true);
        WriteJpegSource(dir.File("p.jpg"), PatternImage(30, 30, 5), true);
    };
    TempDir one, two;
    makeSources(one);
    makeSources(two);
    auto run = [&names](const TempDir& dir, const char* jobs) {
        std::vector<std::string> args = {"--jobs", jobs, "--rotate", "right", "--contrast", "25"};
        for (const std::string& n : names) args.push_back(dir.File(n));
        return KelvaraConvert(dir, args);
    };
    const auto r1 = run(one, "1");
    const auto r2 = run(two, "2");
    ASSERT_EQ(r1.exitCode, 0) << r1.err;
    ASSERT_EQ(r2.exitCode, 0) << r2.err;
    // The runs use different folders, yet their logs can be equal because the log lines show file
    // names without the folder.
    EXPECT_EQ(r2.out, r1.out);
    // x.tif and x.jpg would both become x_Kv.jpg. Each is renamed by adding its extension, and
    // each message names the other file.
    const auto makesToo = [](const char* other) {
        return IETrF("%1 파일도 %2 파일을 만듭니다", other, "x_Kv.jpg");
    };
    EXPECT_NE(r1.out.find("x.tif....Loading\nx.tif....Renamed: " + makesToo("x.jpg") +
                          "\nx_tif_Kv.jpg....Make\nx.jpg....Loading\nx.jpg....Renamed: " +
                          makesToo("x.tif") + "\nx_jpg_Kv.jpg....Make"),
              std::string::npos)
        << r1.out;
    // Turning right swaps the sides: x.tif is 20 x 10 and gives height 20, x.jpg is 24 x 12 and
    // gives 24. The heights differ, so each output can be traced to its own source.
    EXPECT_EQ(LoadImage(one.File("x_tif_Kv.jpg")).Height(), 20) << "neither replaces the other";
    EXPECT_EQ(LoadImage(one.File("x_jpg_Kv.jpg")).Height(), 24);

    // Eight arguments give seven names here because d1.dng is listed twice.
    for (const char* out : {"d1_Kv.jpg", "b_Kv.jpg", "t_Kv.jpg", "d2_Kv.jpg", "x_tif_Kv.jpg",
                            "x_jpg_Kv.jpg", "p_Kv.jpg"}) {
        EXPECT_EQ(ReadBytes(one.File(out)), ReadBytes(two.File(out))) << out;
        // Every file starts from a fresh record: a baseline source makes only its
        // own output baseline.
        EXPECT_EQ(IsProgressiveJpeg(one.File(out)), std::string(out) != "b_Kv.jpg") << out;
    }
}

}  // namespace
