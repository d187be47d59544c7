/*
 * Runs the conversion engine on small images made in temporary folders and checks the log lines,
 * file records, output names, pixels and metadata that come out. Most tests fill a folder, build
 * options from jpegOptions or tiffOptions, convert through RecordedEngine::Run and read the
 * outputs back, some of them with exiftool. Naming, output planning and the end-of-run texts are
 * also tested as plain functions, without files. Expected log texts come mostly from the same
 * translation calls the program uses, so they follow the language in use. One engine can serve
 * several runs in a test, and some tests depend on what it carries from file to file or run to
 * run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/conversion_run.h"
#include "convert/program_title.h"
#include "convert/run_log.h"
#include "imaging/ie_errors.h"
#include "imaging/img_proc.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/conversion_runs.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/texts.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

using Lines = std::vector<std::string>;

// The end line of a run in which every file was converted.
std::string done() {
    // Looked up at each call rather than stored, so the text follows the language in use at the
    // time of the comparison.
    return IETr(kRunLogAllConverted);
}

// An engine whose gauge is watched.
struct RecordedEngine {
    // Shared by the Run calls of one test, so state left by an earlier run can reach the next;
    // tests that need a clean start make a new RecordedEngine.
    TConversionEngine engine;
    // Stays at -1, a value outside 0 to 100, until the engine first reports progress. Run does not
    // reset it.
    int lastPercent = -1;
    // Sticky: one report outside 0 to 100 makes it false, and later good values cannot bring it
    // back.
    bool percentInRange = true;

    RecordedEngine() {
        InstallRawDecoderOnce();
        // The callback holds a pointer to this object, so a RecordedEngine must stay where it was
        // built: a copy's engine would go on reporting into the first object.
        engine.OnProgress = [this](int p) {
            percentInRange = percentInRange && p >= 0 && p <= 100;
            lastPercent = p;
        };
    }
    TRecordedRun Run(const std::vector<std::string>& paths, const TConversionOptions& options,
                     TRunPolicy policy = {}) {
        return ConvertInOrder(engine, paths, options, policy);
    }
};

// Base options for most tests: the defaults give JPEG files beside their sources. The user folder
// is a path not expected to exist, so a test that uses the chosen-folder rule has to set its own.
TConversionOptions jpegOptions() {
    TConversionOptions o;
    o.userFolder = "/nonexistent";
    return o;
}

// Differs from jpegOptions in the format alone, so outputs end in _Kv.tif and lossless settings
// allow an exact comparison of pixels.
TConversionOptions tiffOptions() {
    TConversionOptions o = jpegOptions();
    o.format = TConversionFormat::Tiff;
    return o;
}

// Exact equality, with no tolerance for rounding, so it suits lossless outputs only.
bool samePixels(const TIEBitmap& a, const TIEBitmap& b) {
    // Size and format must agree first: the loop below takes the row count and row length from
    // `a`, and a smaller `b` would be read past its end.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    // Compared row by row through Scanline, so the two bitmaps need not store their rows one after
    // another in memory.
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Scanline(y), b.Scanline(y), a.RowLen()) != 0) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Order and log

TEST(AConversionRun, ConvertsAndLogsTheFilesInTheOrderGiven) {
    TempDir dir;
    WriteDngFixture(dir.File("c.dng"));
    WriteTiffSource(dir.File("a.tif"), PatternImage(8, 6));
    WriteJpegSource(dir.File("b.jpg"), PatternImage(10, 4), true);

    RecordedEngine r;
    const TRecordedRun run =
        r.Run({dir.File("c.dng"), dir.File("a.tif"), dir.File("b.jpg")}, jpegOptions());

    // Each converted file gives two lines, the source's name on loading and the output's name on
    // writing. The run then closes with a blank line, the end line and another blank line: 3 x 2 +
    // 3 = 9 entries here.
    EXPECT_EQ(run.log,
              (Lines{"c.dng....Loading", "c_Kv.jpg....Make", "a.tif....Loading", "a_Kv.jpg....Make",
                     "b.jpg....Loading", "b_Kv.jpg....Make", "", done(), ""}));
    EXPECT_TRUE(r.percentInRange);
    EXPECT_EQ(r.lastPercent, 100);
    // The three sources have different widths, so each check also shows that an output was made
    // from its own source and not from a neighbour's image.
    EXPECT_EQ(LoadImage(dir.File("c_Kv.jpg")).Width(), 320);
    EXPECT_EQ(LoadImage(dir.File("a_Kv.jpg")).Width(), 8);
    EXPECT_EQ(LoadImage(dir.File("b_Kv.jpg")).Width(), 10);
    ASSERT_EQ(run.records.size(), 3u);
    // Records follow the order of the files given, so index 1 is a.tif, the second file.
    EXPECT_EQ(run.records[1].output, dir.File("a_Kv.jpg"));
    EXPECT_EQ(run.records[1].bytes, long(fs::file_size(dir.File("a_Kv.jpg"))));
    // The run keeps no image once it is done.
    EXPECT_TRUE(r.engine.IO().Bitmap().IsEmpty());
}

// What a window can do while it lets events through between files: the run
// reads its source again before every file.
TEST(AConversionRun, ReadsTheFilesAndOptionsAgainBeforeEveryFile) {
    TempDir dir;
    WriteTiffSource(dir.File("a.tif"), PatternImage(6, 4));
    WriteTiffSource(dir.File("b.tif"), PatternImage(6, 4));
    struct Changing : TConversionSource {
        // Mutable because Options() is const in the interface but has to count its calls.
        mutable int reads = 0;
        std::vector<TRunFile> files;
        std::vector<TRunFile> Files() const override { return files; }
        // Reads 1 and 2 answer JPEG and read 3 onwards TIFF, so a.tif becomes a_Kv.jpg and b.tif
        // becomes b_Kv.tif. The numbers depend on how often the run asks: a change that adds or
        // drops a read per file moves the switch to another file, and the limit of 2 must then
        // change too.
        TConversionOptions Options() const override {
            TConversionOptions o = jpegOptions();
            // Read twice per file (the loop's test and the file itself).
            if (++reads > 2) o.format = TConversionFormat::Tiff;
            return o;
        }
    } source;
    source.files = {{dir.File("a.tif"), {}}, {dir.File("b.tif"), {}}};
    RecordedEngine r;
    // Calls the overload that takes a source object, because RecordedEngine::Run passes one fixed
    // set of options for the whole run.
    EXPECT_EQ(ConvertInOrder(r.engine, source).log,
              (Lines{"a.tif....Loading", "a_Kv.jpg....Make", "b.tif....Loading", "b_Kv.tif....Make",
                     "", done(), ""}));
}

// ---------------------------------------------------------------------------
// Output names and folders

TEST(ConversionOutputNames, FollowTheFolderRuleAndTheBaseBeforeTheLastDot) {
    struct Case {
        const char* source;
        TConversionFolderRule rule;
        TConversionFormat format;
        const char* userFolder;
        const char* path;
        const char* logName;
    };
    using R = TConversionFolderRule;
    using F = TConversionFormat;
    // Only the last dot of the file name counts: a.b.CR2 keeps a.b, and the dot in the folder p.d
    // is not taken for an extension. The chosen folder is joined with a slash as it stands, so one
    // that already ends in a slash gives a double slash in the path. The log name carries the
    // folder only under the subfolder rule, and a bare rel.NEF gives a relative output path.
    const Case cases[] = {
        {"/p/IMG_0001.CR2", R::SameFolder, F::Jpeg, "", "/p/IMG_0001_Kv.jpg", "IMG_0001_Kv.jpg"},
        {"/p/IMG_0001.CR2", R::SubFolder, F::Jpeg, "", "/p/output/IMG_0001_Kv.jpg",
         "output/IMG_0001_Kv.jpg"},
        {"/p/IMG_0001.CR2", R::ChosenFolder, F::Tiff, "/out", "/out/IMG_0001_Kv.tif",
         "IMG_0001_Kv.tif"},
        {"/p/a.b.CR2", R::SameFolder, F::Tiff, "", "/p/a.b_Kv.tif", "a.b_Kv.tif"},
        // A name without an extension is kept whole.
        {"/p/notes", R::ChosenFolder, F::Jpeg, "/home/ann/", "/home/ann//notes_Kv.jpg",
         "notes_Kv.jpg"},
        {"/p.d/noext", R::SameFolder, F::Jpeg, "", "/p.d/noext_Kv.jpg", "noext_Kv.jpg"},
        {"rel.NEF", R::SubFolder, F::Jpeg, "", "output/rel_Kv.jpg", "output/rel_Kv.jpg"},
    };
    for (const Case& c : cases) {
        TConversionOptions o;
        o.folderRule = c.rule;
        o.format = c.format;
        o.userFolder = c.userFolder;
        const TConversionOutputName n = ConversionOutputName(c.source, o);
        EXPECT_EQ(n.path, c.path) << c.source;
        EXPECT_EQ(n.logName, c.logName) << c.source;
    }
}

TEST(AConversionRun, WritesIntoTheOutputSubfolderWhetherOrNotItExists) {
    TempDir dir;
    // Folder one already has its output subfolder and folder two has none. The run uses the
    // default policy, under which a missing chosen folder stops the run, so the subfolder is shown
    // to be made without asking for makeMissingFolders.
    fs::create_directories(dir.File("one/output"));
    fs::create_directories(dir.File("two"));
    WriteTiffSource(dir.File("one/x.tif"), PatternImage(6, 4));
    WriteTiffSource(dir.File("two/y.tif"), PatternImage(6, 4));
    TConversionOptions o = jpegOptions();
    o.folderRule = TConversionFolderRule::SubFolder;

    RecordedEngine r;
    EXPECT_EQ(r.Run({dir.File("one/x.tif"), dir.File("two/y.tif")}, o).log,
              (Lines{"x.tif....Loading", "output/x_Kv.jpg....Make", "y.tif....Loading",
                     "output/y_Kv.jpg....Make", "", done(), ""}));
    EXPECT_TRUE(fs::exists(dir.File("one/output/x_Kv.jpg")));
    EXPECT_TRUE(fs::exists(dir.File("two/output/y_Kv.jpg")));
}

// No output of a run replaces another output of the same run: files whose
// usual outputs would be one keep their extensions apart, and are told so.
TEST(ConversionOutputPlans, GiveEveryFileOfARunItsOwnOutput) {
    struct Case {
        const char* label;
        std::vector<std::string> sources;  // "@" stands for the chosen folder rule
        std::vector<std::string> outputs;
        std::vector<std::string> others;  // the first other file named in the log, "" for none
    };
    // In the x case, x.jpg and x.tif would both write x_Kv.jpg, so their extensions join the
    // names. But x_jpg_Kv.jpg is the usual output of x_jpg.png, which keeps it, and x.jpg moves on
    // to x_jpg_2_Kv.jpg. A file without an extension has nothing to add: the first keeps the usual
    // name and a second one gets _2. A source listed twice, even with the path spelled
    // differently, does not clash with itself.
    const Case cases[] = {
        {"no clash", {"/p/a.CR2", "/p/b.JPG"}, {"/p/a_Kv.jpg", "/p/b_Kv.jpg"}, {"", ""}},
        {"RAW+JPEG pair",
         {"/p/IMG_0001.CR2", "/p/IMG_0001.JPG", "/p/IMG_0002.CR2"},
         {"/p/IMG_0001_CR2_Kv.jpg", "/p/IMG_0001_JPG_Kv.jpg", "/p/IMG_0002_Kv.jpg"},
         {"IMG_0001.JPG", "IMG_0001.CR2", ""}},
        {"DNG and TIFF",
         {"/p/photo.dng", "/p/photo.tif"},
         {"/p/photo_dng_Kv.jpg", "/p/photo_tif_Kv.jpg"},
         {"photo.tif", "photo.dng"}},
        {"without extensions",
         {"/p/a", "/p/b", "/p/notes", "/p/notes.jpg"},
         {"/p/a_Kv.jpg", "/p/b_Kv.jpg", "/p/notes_Kv.jpg", "/p/notes_jpg_Kv.jpg"},
         {"", "", "", "notes"}},
        {"a renamed output meets a usual one",
         {"/p/x.jpg", "/p/x.tif", "/p/x_jpg.png"},
         {"/p/x_jpg_2_Kv.jpg", "/p/x_tif_Kv.jpg", "/p/x_jpg_Kv.jpg"},
         {"x.tif", "x.jpg", ""}},
        {"one name in two folders, one output folder",
         {"@/a/IMG_1.CR2", "@/b/IMG_1.CR2"},
         {"/out/IMG_1_CR2_Kv.jpg", "/out/IMG_1_CR2_2_Kv.jpg"},
         {"IMG_1.CR2", "IMG_1.CR2"}},
        {"two without extensions, one output folder",
         {"@/a/notes", "@/b/notes"},
         {"/out/notes_Kv.jpg", "/out/notes_2_Kv.jpg"},
         {"", "notes"}},
        {"the same file twice",
         {"/p/a.CR2", "/p/./a.CR2"},
         {"/p/a_Kv.jpg", "/p/./a_Kv.jpg"},
         {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TConversionOptions o;
        std::vector<TRunFile> files;
        // Taken by value because the marker is cut off below while the table stays as it is. One
        // marked source sets the rule for the whole case, since all files of a plan share the same
        // options.
        for (std::string s : c.sources) {
            if (s.front() == '@') {
                o.folderRule = TConversionFolderRule::ChosenFolder;
                o.userFolder = "/out";
                s.erase(0, 1);
            }
            files.push_back({s, {}});
        }
        const std::vector<TPlannedOutput> plan = PlanConversionOutputs(files, o);
        // Has to hold before the loop, which uses the plan's indexes on the expected lists as
        // well.
        ASSERT_EQ(plan.size(), c.outputs.size());
        for (size_t i = 0; i < plan.size(); ++i) {
            EXPECT_EQ(plan[i].name.path, c.outputs[i]) << c.sources[i];
            // Only the first clashing file is compared, so with three or more files on one name
            // the rest of the list goes unchecked here.
            EXPECT_EQ(plan[i].others.empty() ? "" : plan[i].others.front(), c.others[i])
                << c.sources[i];
            // The usual name is filled in exactly when another file is named: a renamed file has
            // both, and a file that kept its usual name has neither.
            EXPECT_EQ(plan[i].usualLogName.empty(), c.others[i].empty()) << c.sources[i];
        }
    }
}

// The camera's 3000 x 2000 RAW and its small JPEG of one name both arrive.
TEST(AConversionRun, KeepsBothFilesOfAPairAndSaysWhyTheirNamesChanged) {
    TempDir dir;
    DngFixtureOptions big;
    big.width = 480;
    big.height = 320;
    WriteDngFixture(dir.File("IMG_0001.dng"), big);
    WriteJpegSource(dir.File("IMG_0001.JPG"), PatternImage(48, 32), true);
    RecordedEngine r;
    const TRecordedRun run =
        r.Run({dir.File("IMG_0001.dng"), dir.File("IMG_0001.JPG")}, jpegOptions());
    // Builds the reason given after "Renamed: ". The first value is the other file of the clash
    // and the second the name both would have written, which neither of them gets.
    const auto makesToo = [](const char* other) {
        return IETrF("%1 파일도 %2 파일을 만듭니다", other, "IMG_0001_Kv.jpg");
    };
    // The reason stands between the loading and the writing line of each file, and each half of
    // the pair names the other.
    EXPECT_EQ(run.log, (Lines{"IMG_0001.dng....Loading",
                              "IMG_0001.dng....Renamed: " + makesToo("IMG_0001.JPG"),
                              "IMG_0001_dng_Kv.jpg....Make", "IMG_0001.JPG....Loading",
                              "IMG_0001.JPG....Renamed: " + makesToo("IMG_0001.dng"),
                              "IMG_0001_JPG_Kv.jpg....Make", "", done(), ""}));
    // The widths, 480 and 48, tell which source each output came from, so swapped names would fail
    // here.
    EXPECT_EQ(LoadImage(dir.File("IMG_0001_dng_Kv.jpg")).Width(), 480);
    EXPECT_EQ(LoadImage(dir.File("IMG_0001_JPG_Kv.jpg")).Width(), 48);
    EXPECT_FALSE(fs::exists(dir.File("IMG_0001_Kv.jpg")));
}

TEST(AConversionRun, ConvertsOnlyTheChosenHalfOfEachRawJpegPair) {
    TempDir dir;
    WriteDngFixture(dir.File("IMG_1.dng"));
    WriteJpegSource(dir.File("IMG_1.jpg"), PatternImage(16, 12), true);
    WriteJpegSource(dir.File("IMG_2.jpg"), PatternImage(16, 12), true);  // no pair
    // The first two files form a pair and IMG_2.jpg stands alone. Choosing RAW only must not drop
    // it, because the choice applies within a pair.
    const std::vector<std::string> files = {dir.File("IMG_1.dng"), dir.File("IMG_1.jpg"),
                                            dir.File("IMG_2.jpg")};
    struct Case {
        TConversionPairs pairs;
        Lines log;
    };
    // The chosen half is written as IMG_1_Kv.jpg, without its extension in the name: a skipped
    // partner writes nothing and so does not count as a clash. The end line's numbers are total,
    // converted, skipped and failed, so {3, 2, 1, 0} means two of three files converted and one
    // skipped.
    const Case cases[] = {
        {TConversionPairs::RawOnly,
         {"IMG_1.dng....Loading", "IMG_1_Kv.jpg....Make",
          "IMG_1.jpg....Skipped: " + IETrF("같은 쌍의 %1 파일을 변환합니다", "IMG_1.dng"),
          "IMG_2.jpg....Loading", "IMG_2_Kv.jpg....Make", "", RunLogEndLine({3, 2, 1, 0}, false),
          ""}},
        {TConversionPairs::JpegOnly,
         {"IMG_1.dng....Skipped: " + IETrF("같은 쌍의 %1 파일을 변환합니다", "IMG_1.jpg"),
          "IMG_1.jpg....Loading", "IMG_1_Kv.jpg....Make", "IMG_2.jpg....Loading",
          "IMG_2_Kv.jpg....Make", "", RunLogEndLine({3, 2, 1, 0}, false), ""}},
    };
    // Both cases run in the same folder, so the second finds the outputs of the first. They do not
    // change its names: the plan keeps apart the outputs of one run, not those of earlier ones.
    for (const Case& c : cases) {
        TConversionOptions o = jpegOptions();
        o.pairs = c.pairs;
        RecordedEngine r;
        const TRecordedRun run = r.Run(files, o);
        EXPECT_EQ(run.log, c.log);
        // Records keep a place for skipped files too, so the skipped half is found at its position
        // in the list: index 1, the JPEG, for RAW only and index 0, the DNG, for JPEG only.
        EXPECT_EQ(run.records[c.pairs == TConversionPairs::RawOnly ? 1 : 0].outcome,
                  TFileOutcome::Skipped);
    }
}

// ---------------------------------------------------------------------------
// Errors and the end of a run

TEST(TheEndOfARun, SaysAllWereConvertedOnlyWhenTheyWere) {
    // The counts are total, converted, skipped and failed. In a stopped run they need not add up:
    // {3, 1, 0, 0} leaves two files that were not converted and have no count of their own.
    struct Case {
        TRunCounts counts;
        bool stopped;
        const char* line;
    };
    // As the program writes them in its own language.
    const Case cases[] = {
        {{6, 6, 0, 0}, false, "모든 파일 변환이 완료되었습니다."},
        {{6, 4, 0, 2}, false, "변환을 마쳤습니다: 6개 중 4개 파일 변환, 0개 건너뜀, 2개 실패"},
        {{6, 0, 1, 5}, false, "변환을 마쳤습니다: 6개 중 0개 파일 변환, 1개 건너뜀, 5개 실패"},
        {{3, 1, 0, 0}, true, "변환을 중단했습니다: 3개 중 1개 파일 변환, 0개 건너뜀, 0개 실패"},
    };
    {
        // Kept in a block of its own so that this object is gone before the English one is made
        // further down.
        const TInLanguage korean(kIESourceLanguage);
        for (const Case& c : cases) EXPECT_EQ(RunLogEndLine(c.counts, c.stopped), c.line);
        // With a folder to report, its line goes between the end line and the closing blank line.
        EXPECT_EQ(RunLogEnd({2, 2, 0, 0}, false, {"/p/output"}),
                  (Lines{"", "모든 파일 변환이 완료되었습니다.", "저장 폴더: /p/output", ""}));
    }
    // English has a plural form Korean does not: "1 file", "2 files".
    const TInLanguage english("en");
    // The plural follows the total and not the number converted: a total of 1 gives "0 of 1 file",
    // while a total of 3 with one converted gives "1 of 3 files".
    EXPECT_EQ(RunLogEndLine({1, 0, 0, 1}, false),
              "Conversion finished: 0 of 1 file converted, 0 skipped, 1 failed");
    EXPECT_EQ(RunLogEndLine({6, 4, 1, 1}, false),
              "Conversion finished: 4 of 6 files converted, 1 skipped, 1 failed");
    EXPECT_EQ(RunLogEndLine({3, 1, 0, 0}, true),
              "Conversion stopped: 1 of 3 files converted, 0 skipped, 0 failed");
    EXPECT_EQ(RunLogEndLine({2, 2, 0, 0}, false), "All files have been converted.");
}

TEST(AConversionRun, StopsAtTheFirstFileWhenTheChosenFolderIsMissing) {
    TempDir dir;
    WriteTiffSource(dir.File("a.tif"), PatternImage(6, 4));
    WriteTiffSource(dir.File("b.tif"), PatternImage(6, 4));
    TConversionOptions o = jpegOptions();
    o.folderRule = TConversionFolderRule::ChosenFolder;
    o.userFolder = dir.File("missing");

    RecordedEngine r;
    const TRecordedRun run = r.Run({dir.File("a.tif"), dir.File("b.tif")}, o);
    // An assertion rather than an expectation, because the checks below describe a stopped run
    // only and would mislead after any other ending.
    ASSERT_TRUE(run.stopped);
    // The error names the output file that could not be made, with the missing folder given as the
    // reason.
    EXPECT_EQ(run.records.back().error,
              IECannotCreate(dir.File("missing") + "/a_Kv.jpg", IETr("폴더가 없습니다")).what());
    // Nothing follows the loading line: the log has no line for the error, no end line, and b.tif
    // is not started.
    EXPECT_EQ(run.log, Lines{"a.tif....Loading"});
    // The image is let go on this early way out as well, not only after a complete run.
    EXPECT_TRUE(r.engine.IO().Bitmap().IsEmpty());

    // The command line makes the folder, and makes it only for a file it writes.
    TRunPolicy commandLine;
    // From here on the same engine runs with a policy that makes missing folders. The order
    // matters: the bad source goes first, while the folder does not exist yet, so that a folder
    // made too early would be seen.
    commandLine.makeMissingFolders = true;
    WriteBytes(dir.File("bad.jpg"), {'n', 'o'});
    o.userFolder = dir.File("made");
    EXPECT_EQ(r.Run({dir.File("bad.jpg")}, o, commandLine).counts.failed, 1u);
    EXPECT_FALSE(fs::exists(dir.File("made"))) << "an empty folder for nothing written";
    EXPECT_EQ(r.Run({dir.File("a.tif")}, o, commandLine).counts.converted, 1u);
    EXPECT_TRUE(fs::exists(dir.File("made/a_Kv.jpg")));
}

TEST(AConversionRun, StopsAtASourceThatCannotBeOpened) {
    TempDir dir;
    WriteTiffSource(dir.File("a.tif"), PatternImage(6, 4));
    WriteTiffSource(dir.File("b.tif"), PatternImage(6, 4));
    WriteTiffSource(dir.File("c.tif"), PatternImage(6, 4));
    // Written and then removed, so the run gets a path that is well formed but leads to no file.
    fs::remove(dir.File("b.tif"));  // deleted after it was selected

    RecordedEngine r;
    const TRecordedRun run =
        r.Run({dir.File("a.tif"), dir.File("b.tif"), dir.File("c.tif")}, jpegOptions());
    // A source that cannot be opened ends the run, whereas one that opens but cannot be decoded is
    // passed over. What was finished before the stop, a_Kv.jpg, stays on disk, and c.tif is not
    // reached.
    ASSERT_TRUE(run.stopped);
    EXPECT_EQ(run.records.back().error, IECannotOpen(dir.File("b.tif")).what());
    EXPECT_EQ(run.log, (Lines{"a.tif....Loading", "a_Kv.jpg....Make", "b.tif....Loading"}));
    EXPECT_TRUE(fs::exists(dir.File("a_Kv.jpg")));
    EXPECT_FALSE(fs::exists(dir.File("c_Kv.jpg")));
}

TEST(AConversionRun, SkipsASourceItCannotDecodeAndWritesNothingForIt) {
    TempDir dir;
    WriteTiffSource(dir.File("a.tif"), PatternImage(6, 4));
    WriteBytes(dir.File("bad.CR2"), {'n', 'o', 't', ' ', 'r', 'a', 'w'});
    WriteBytes(dir.File("cut.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 0x00});
    WriteTiffSource(dir.File("c.tif"), PatternImage(6, 4));

    RecordedEngine r;
    const TRecordedRun run =
        r.Run({dir.File("a.tif"), dir.File("bad.CR2"), dir.File("cut.jpg"), dir.File("c.tif")},
              jpegOptions());
    // Four files with two lines each and three closing lines make 11. The exact size is required
    // first because the checks below use fixed indexes: 2 and 3 belong to bad.CR2, 4 and 5 to
    // cut.jpg, 6 and 7 to c.tif, and 9 is the end line.
    ASSERT_EQ(run.log.size(), 11u);
    EXPECT_EQ(run.log[2], "bad.CR2....Loading");
    // A search limited to position 0 tests for a prefix. The words after it depend on the decoder,
    // so they are only required to be there.
    EXPECT_EQ(run.log[3].rfind("bad.CR2....Skip: ", 0), 0u) << run.log[3];
    EXPECT_GT(run.log[3].size(), std::string("bad.CR2....Skip: ").size()) << "says why";
    EXPECT_EQ(run.log[4], "cut.jpg....Loading");
    EXPECT_EQ(run.log[5].rfind("cut.jpg....Skip: ", 0), 0u) << run.log[5];
    EXPECT_EQ(run.log[7], "c_Kv.jpg....Make");
    EXPECT_EQ(run.log[9], RunLogEndLine({4, 2, 0, 2}, false));
    // The log says "Skip", but the file counts as failed: in the end line the two bad sources make
    // up the failures and the skipped count is 0.
    EXPECT_EQ(run.records[1].outcome, TFileOutcome::Failed);
    EXPECT_FALSE(run.records[1].stopsWindowRun);
    EXPECT_FALSE(fs::exists(dir.File("bad_Kv.jpg")));
    EXPECT_FALSE(fs::exists(dir.File("cut_Kv.jpg")));
}

// ---------------------------------------------------------------------------
// The record carried from file to file

TEST(AConversionRun, CarriesABaselineJpegSourcesStateToTheRestOfTheRun) {
    TempDir dir;
    WriteTiffSource(dir.File("a.tif"), PatternImage(8, 8));
    // The last argument decides whether the source is progressive. This one is baseline and stands
    // in the middle, so the outputs before and after it can be compared.
    WriteJpegSource(dir.File("b.jpg"), PatternImage(8, 8), false);
    WriteTiffSource(dir.File("c.tif"), PatternImage(8, 8));

    RecordedEngine r;
    r.Run({dir.File("a.tif"), dir.File("b.jpg"), dir.File("c.tif")}, jpegOptions());
    EXPECT_TRUE(IsProgressiveJpeg(dir.File("a_Kv.jpg")));
    EXPECT_FALSE(IsProgressiveJpeg(dir.File("b_Kv.jpg")));
    EXPECT_FALSE(IsProgressiveJpeg(dir.File("c_Kv.jpg")));

    // The next run turns progressive output on again.
    r.Run({dir.File("c.tif")}, jpegOptions());
    // The first run left a baseline file under this name, so a progressive one can only have been
    // written by the second run.
    EXPECT_TRUE(IsProgressiveJpeg(dir.File("c_Kv.jpg")));

    // A fresh record for every file (the command line's) forgets it as well.
    TRunPolicy fresh;
    fresh.freshRecordPerFile = true;
    // The baseline source comes first on purpose: with one record for the whole run, a.tif would
    // follow it into baseline, as c.tif did above.
    r.Run({dir.File("b.jpg"), dir.File("a.tif")}, jpegOptions(), fresh);
    EXPECT_TRUE(IsProgressiveJpeg(dir.File("a_Kv.jpg")));
}

// ---------------------------------------------------------------------------
// Adjustments

// The output, read back from an uncompressed TIFF.
TIEBitmap convertToTiff(const TIEBitmap& source, const TConversionOptions& options) {
    // The folder lives only as long as this call, so the result is loaded into memory before it
    // goes. The options must ask for TIFF beside the source, since s_Kv.tif is the file read back.
    TempDir dir;
    WriteTiffSource(dir.File("s.tif"), source);
    RecordedEngine r;
    r.Run({dir.File("s.tif")}, options);
    return LoadImage(dir.File("s_Kv.tif"));
}

// Works out the expected pixels by calling the image operations directly, in the order named.
// Their amounts are fixed here and must match the options of the test that compares with them: a
// quarter turn left, sharpen 30, contrast -40. A name that matches none of the five is passed over
// silently, so a misspelt step would just be left out.
TIEBitmap applyInOrder(const TIEBitmap& source, const std::vector<std::string>& order) {
    // A copy, because the operations change the bitmap they are given and the caller starts from
    // the same source for every order it tries.
    TIEBitmap bmp = source;
    TImgProc proc(bmp);
    proc.AutoUndo = false;
    for (const std::string& op : order) {
        if (op == "rotate") proc.Rotate(90, true, ierBicubic, -1);
        if (op == "white") proc.WhiteBalance_AutoWhite();
        if (op == "gray") proc.ConvertToGray();
        if (op == "sharpen") proc.Sharpen(30, 4);
        if (op == "contrast") proc.Contrast(-40);
    }
    return bmp;
}

TEST(AConversionRun, LeavesTheImageAloneAtTheDefaultSharpenAndContrast) {
    const TIEBitmap source = PatternImage(9, 7);
    EXPECT_TRUE(samePixels(convertToTiff(source, tiffOptions()), source));
}

TEST(AConversionRun, AppliesTheAdjustmentsInTheirDocumentedOrder) {
    // Pale, slightly tinted pixels so that the white balance finds references.
    TIEBitmap source = PatternImage(9, 7);
    // The top three of the seven rows get red 210 to 218 beside a fixed green 225 and blue 235;
    // the rest keep the pattern.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 9; ++x) source.SetPixelRGB(x, y, TRGB{uint8_t(210 + x), 225, 235});

    TConversionOptions o = tiffOptions();
    o.rotation = TConversionRotation::Left;
    o.autoWhite = true;
    o.grayscale = true;
    o.sharpen = 30;
    o.contrast = -40;
    const TIEBitmap out = convertToTiff(source, o);

    // Goes through the same image operations as the engine, so this test checks their order and
    // amounts and not the arithmetic of each one.
    const TIEBitmap expected =
        applyInOrder(source, {"rotate", "white", "gray", "sharpen", "contrast"});
    // A quarter turn swaps the sides: 9 x 7 becomes 7 x 9.
    EXPECT_EQ(out.Width(), 7);
    EXPECT_EQ(out.Height(), 9);
    EXPECT_TRUE(samePixels(out, expected));
    // The order shows in the result: other orders give other pixels.
    EXPECT_FALSE(
        samePixels(out, applyInOrder(source, {"rotate", "gray", "white", "sharpen", "contrast"})));
    EXPECT_FALSE(
        samePixels(out, applyInOrder(source, {"rotate", "white", "gray", "contrast", "sharpen"})));
}

TEST(AConversionRun, TurnsRightWithANegativeQuarterTurn) {
    const TIEBitmap source = PatternImage(5, 3);
    TConversionOptions o = tiffOptions();
    o.rotation = TConversionRotation::Right;
    const TIEBitmap out = convertToTiff(source, o);
    ASSERT_EQ(out.Width(), 3);
    ASSERT_EQ(out.Height(), 5);
    // Turned clockwise: the source's bottom-left pixel is now top-left.
    EXPECT_EQ(out.GetPixelRGB(0, 0), source.GetPixelRGB(0, 2));
    // The second corner settles the direction: turned right, the source's top-left pixel lands at
    // the top right. A left turn would have put the source's top-right pixel, (4, 0), at the top
    // left instead.
    EXPECT_EQ(out.GetPixelRGB(2, 0), source.GetPixelRGB(0, 0));
}

// ---------------------------------------------------------------------------
// TIFF compression

TEST(AConversionRun, WritesTheChosenTiffCompression) {
    KELVARA_REQUIRE_TOOL("exiftool");
    // Pairs the position in the program's list of compressions with the number the TIFF
    // Compression tag must then hold. The two are separate numberings that happen to agree for
    // LZW. The tag is text because that is how ExifValue returns it.
    const std::pair<int, const char*> cases[] = {
        {10, "32946"},  // "DEFLATE "
        {-1, "1"},      // nothing chosen
        {5, "5"},       // LZW
        {8, "32773"},   // PackBits
    };
    const TIEBitmap source = PatternImage(16, 12);
    for (const auto& [index, tag] : cases) {
        TempDir dir;
        WriteTiffSource(dir.File("s.tif"), source);
        TConversionOptions o = tiffOptions();
        o.tiffCompression = index;
        RecordedEngine r;
        r.Run({dir.File("s.tif")}, o);
        EXPECT_EQ(ExifValue(dir.File("s_Kv.tif"), "Compression"), tag) << index;
        // All four choices are lossless, so every pixel has to come back unchanged.
        EXPECT_TRUE(samePixels(LoadImage(dir.File("s_Kv.tif")), source)) << index;
    }
}

// ---------------------------------------------------------------------------
// Metadata

struct StampCase {
    bool deleteExif;
    TConversionFormat format;
    bool withTexts;
};

TEST(AConversionRun, StampsTheSoftwareAndTheUserTextsWithOrWithoutTheSourcesExif) {
    KELVARA_REQUIRE_TOOL("exiftool");
    // Three of the eight possible combinations. Together they cover both formats, EXIF deleted and
    // kept, and texts given and left out.
    const StampCase cases[] = {
        {true, TConversionFormat::Jpeg, false},
        {true, TConversionFormat::Tiff, true},
        {false, TConversionFormat::Jpeg, true},
    };
    for (const StampCase& c : cases) {
        TempDir dir;
        WriteJpegSource(dir.File("s.jpg"), PatternImage(16, 12), true, [](TIOParamsVals& p) {
            p.EXIF_HasEXIFData = true;
            p.EXIF_Make = "SourceCam";
            p.EXIF_Copyright = "source copyright";
        });
        TConversionOptions o = c.format == TConversionFormat::Jpeg ? jpegOptions() : tiffOptions();
        o.deleteExif = c.deleteExif;
        if (c.withTexts) {
            o.copyright = "(c) Ann";
            o.author = "Ann";
            o.title = "\xED\x95\x9C\xEA\xB8\x80 title";  // Korean survives as UCS-2
            o.subject = "Subject";
            o.keywords = "k1;k2";
            o.comment = "Comment";
        }
        RecordedEngine r;
        r.Run({dir.File("s.jpg")}, o);
        const std::string out =
            dir.File(c.format == TConversionFormat::Jpeg ? "s_Kv.jpg" : "s_Kv.tif");
        SCOPED_TRACE(out + (c.deleteExif ? " with EXIF deleted" : " with EXIF kept"));

        // Expected in each case, so the program's title is written even when the source's EXIF is
        // deleted.
        EXPECT_EQ(ExifValue(out, "Software"), kKelvaraTitle);
        EXPECT_EQ(ExifValue(out, "Copyright"), c.withTexts ? "(c) Ann" : "");
        EXPECT_EQ(ExifValue(out, "XPAuthor"), c.withTexts ? "Ann" : "");
        EXPECT_EQ(ExifValue(out, "XPTitle"), c.withTexts ? "\xED\x95\x9C\xEA\xB8\x80 title" : "");
        EXPECT_EQ(ExifValue(out, "XPSubject"), c.withTexts ? "Subject" : "");
        EXPECT_EQ(ExifValue(out, "XPKeywords"), c.withTexts ? "k1;k2" : "");
        EXPECT_EQ(ExifValue(out, "XPComment"), c.withTexts ? "Comment" : "");
        if (c.deleteExif) {
            EXPECT_EQ(ExifValue(out, "Make"), "");
        }
    }
}

// The camera's metadata stays, its thumbnail does not.
TEST(AConversionRun, KeepsTheSourcesExifButNotItsThumbnail) {
    KELVARA_REQUIRE_TOOL("exiftool");
    TempDir dir;
    WriteDngFixture(dir.File("raw.dng"));
    WriteJpegSource(dir.File("cam.jpg"), PatternImage(64, 48), true, [](TIOParamsVals& p) {
        p.EXIF_HasEXIFData = true;
        p.EXIF_Make = "Kelvara";
        p.EXIF_Model = "JPEG camera";
        // Create() hands back a reference to the record's own thumbnail bitmap, so the assignment
        // below fills the record itself and not a copy.
        TIEBitmap& thumb = p.EXIF_Bitmap.Create();
        thumb = PatternImage(16, 12);
    });
    // Without a thumbnail in the source, finding none in the output would prove nothing, so the
    // test ends here in that case.
    ASSERT_NE(ExifValue(dir.File("cam.jpg"), "ThumbnailLength"), "") << "the source has one";

    for (const char* source : {"raw.dng", "cam.jpg"}) {
        SCOPED_TRACE(source);
        const fs::path out = fs::path(dir.File(source)).replace_extension("");
        const std::string outFile = out.string() + "_Kv.jpg";
        RecordedEngine r;
        r.Run({dir.File(source)}, jpegOptions());
        EXPECT_EQ(ExifValue(outFile, "ThumbnailLength"), "");
        // IFD1 is the EXIF directory that holds the thumbnail. Looking for its name in the dump
        // shows that the whole directory is gone and not just the length tag.
        EXPECT_EQ(ExifDump(outFile).find("[IFD1]"), std::string::npos);
        EXPECT_EQ(ExifValue(outFile, "Software"), kKelvaraTitle);

        EXPECT_EQ(ExifValue(outFile, "Make"), "Kelvara");
        // Both sources give the same maker, so it is the model that shows whose metadata the
        // output carries.
        EXPECT_EQ(ExifValue(outFile, "Model"),
                  std::string(source) == "raw.dng" ? "Synthetic DNG" : "JPEG camera");
    }
}

// One record serves the whole run, as the window's hidden view does; what
// describes one image must still not pass to the next.
TEST(AConversionRun, GivesEachOutputTheOrientationAndImageSizeOfItsOwnSource) {
    KELVARA_REQUIRE_TOOL("exiftool");
    TempDir dir;
    // Carries an orientation and a stated size of 3504 x 2336 that does not match its 16 x 12
    // pixels, so a value copied from the source instead of taken from the written image is easy to
    // spot.
    WriteJpegSource(dir.File("turned.jpg"), PatternImage(16, 12), true, [](TIOParamsVals& p) {
        p.EXIF_HasEXIFData = true;
        p.SetTIFF_Orientation(6);
        // What the camera said of its own full-size image.
        p.EXIF_ExifImageWidth = 3504;
        p.EXIF_ExifImageHeight = 2336;
    });
    WriteJpegSource(dir.File("plain.jpg"), PatternImage(10, 8), true);  // no EXIF at all
    for (const TConversionFormat format : {TConversionFormat::Jpeg, TConversionFormat::Tiff}) {
        TConversionOptions o = format == TConversionFormat::Jpeg ? jpegOptions() : tiffOptions();
        o.rotation = TConversionRotation::Left;
        RecordedEngine r;
        // The file with metadata goes first, so anything left behind in the shared record would
        // turn up in the output of plain.jpg.
        r.Run({dir.File("turned.jpg"), dir.File("plain.jpg")}, o);
        const std::string ext = format == TConversionFormat::Jpeg ? "_Kv.jpg" : "_Kv.tif";
        const std::string turned = dir.File("turned" + ext), plain = dir.File("plain" + ext);
        SCOPED_TRACE(ext);
        // The source's orientation is passed on as it was, although the run also turned the
        // pixels. The plain source, which has none, gets 1 and not the 6 of the file before it.
        EXPECT_EQ(ExifValue(turned, "Orientation"), "6");
        EXPECT_EQ(ExifValue(plain, "Orientation"), "1");
        // A quarter turn swaps the sides of the image written. EXIF states the
        // size of compressed data only: a TIFF's own directory states it.
        const bool jpeg = format == TConversionFormat::Jpeg;
        // Turned left, 16 x 12 becomes 12 x 16 and 10 x 8 becomes 8 x 10. The JPEG must state
        // these sizes and not the camera's 3504 x 2336.
        EXPECT_EQ(ExifValue(turned, "ExifImageWidth"), jpeg ? "12" : "");
        EXPECT_EQ(ExifValue(turned, "ExifImageHeight"), jpeg ? "16" : "");
        EXPECT_EQ(ExifValue(plain, "ExifImageWidth"), jpeg ? "8" : "");
        EXPECT_EQ(ExifValue(plain, "ExifImageHeight"), jpeg ? "10" : "");
        EXPECT_EQ(ExifValue(turned, "ImageWidth"), "12");
        EXPECT_EQ(ExifValue(turned, "ImageHeight"), "16");
    }
}

}  // namespace
