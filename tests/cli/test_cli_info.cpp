/*
 * Checks the info command and the reading of the program's own options. Most tests run the built
 * program and compare its exit code, stdout and stderr; the last one calls KelvaraParseArgs
 * directly, since it asks which mode would be chosen without opening a window. Descriptions go to
 * stdout and errors to stderr, both in the order of the arguments whatever the number of jobs. An
 * unreadable file gives exit code 1 and a usage error gives 2.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/program_args.h"
#include "imaging/ie_errors.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"

using kelvara::test::HoldsText;
using kelvara::test::RunCommand;
using kelvara::test::TempDir;

namespace {

const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";

TEST(KelvaraInfoKeys, PrintsEveryKeyOfAGeneratedDng) {
    TempDir dir;
    const std::string dng = dir.File("a.dng");
    kelvara::test::WriteDngFixture(dng);
    const auto r = RunCommand({kKelvara, "info", "--keys", dng});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(dng + "\n", 0), 0u) << "the path comes first";
    // The newlines on both sides make this an exact line: a longer key ending in WIDTH or a value
    // such as 3200 would not match. 320 and 240 are the fixture's default size.
    EXPECT_NE(r.out.find("\nWIDTH=320\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nHEIGHT=240\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nJPEG_QUALITY=80\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nRAW_GAMMA=0.6\n"), std::string::npos);
    // Table order: general keys before the JPEG ones, EXIF before RAW.
    EXPECT_LT(r.out.find("\nWIDTH="), r.out.find("\nJPEG_COLORSPACE="));
    EXPECT_LT(r.out.find("\nEXIF_MAKE="), r.out.find("\nRAW_HALFSIZE="));
}

TEST(KelvaraInfoKeys, GoesOnAfterAFileItCannotReadAndExitsWithOne) {
    TempDir dir;
    const std::string good = dir.File("good.dng");
    kelvara::test::WriteDngFixture(good);
    const std::string missing = dir.File("missing.dng");
    const std::string bad = dir.File("bad.CR2");
    kelvara::test::WriteBytes(bad, {'n', 'o', 't', ' ', 'r', 'a', 'w'});

    // The readable file comes last, so finding its block in stdout shows that both failures were
    // passed over.
    const auto r = RunCommand({kKelvara, "info", "--keys", missing, bad, good});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(std::string("kelvara: ") + IECannotOpen(missing).what()),
              std::string::npos)
        << r.err;
    // The decoder's own reason is given as nullopt, so only the message around it and the path are
    // expected.
    EXPECT_TRUE(HoldsText(r.err, "%1 파일을 디코딩할 수 없습니다: %2", {bad, std::nullopt}))
        << r.err;
    EXPECT_NE(r.out.find(good + "\nFILENAME="), std::string::npos);

    // A file that could not be read has nothing to describe: no block of zeros.
    const auto rows = RunCommand({kKelvara, "info", bad, good});
    EXPECT_EQ(rows.exitCode, 1);
    // The output must start with the good file's block although bad.CR2 was given first, so the
    // failed file left nothing on stdout.
    EXPECT_EQ(rows.out.rfind(IETrF("File : %1", "good.dng") + "\n", 0), 0u) << rows.out;
}

TEST(KelvaraInfo, PrintsSizeAndBitDepth) {
    TempDir dir;
    const std::string dng = dir.File("b.dng");
    kelvara::test::WriteDngFixture(dng);
    const auto r = RunCommand({kKelvara, "info", dng});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The three lines are searched as one string, so they must follow each other directly and in
    // this order.
    EXPECT_NE(r.out.find("File : b.dng\nPixel : 320 x 240\nBit-Depht : 24-Bit color\n"),
              std::string::npos)
        << r.out;
}

// Files described on several threads come out in the order given, each error
// with its file, exactly as one thread writes them.
TEST(KelvaraInfo, WritesFilesInTheOrderGivenOnAnyNumberOfThreads) {
    TempDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) {
        kelvara::test::DngFixtureOptions opt;
        // Every file gets its own size, from 200 x 120 up to 320 x 180, so descriptions that were
        // swapped would differ in content too.
        opt.width = 200 + 40 * i;
        opt.height = 120 + 20 * i;
        names.push_back(dir.File("f" + std::to_string(i) + ".dng"));
        kelvara::test::WriteDngFixture(names.back(), opt);
    }
    const std::string bad = dir.File("bad.CR2");
    kelvara::test::WriteBytes(bad, {'n', 'o', 't', ' ', 'r', 'a', 'w'});
    std::vector<std::string> files;
    // Builds 60 entries from five files. The bad one lands at 5, 18, 31, 44 and 57; elsewhere (i *
    // 7) % 4 runs through 0, 3, 2, 1, so neighbouring entries differ and a change of order shows.
    for (int i = 0; i < 60; ++i) files.push_back(i % 13 == 5 ? bad : names[(i * 7) % 4]);

    for (const char* flag : {"", "--keys"}) {
        SCOPED_TRACE(flag);
        std::vector<std::string> one = {kKelvara, "info", "--jobs", "1"};
        // The empty flag stands for a run without --keys and is left out, because passing it on
        // would add an argument.
        if (*flag) one.push_back(flag);
        one.insert(one.end(), files.begin(), files.end());
        std::vector<std::string> three = one;
        // Index 3 is the value after --jobs, so the leading elements of the list above must keep
        // their places.
        three[3] = "3";
        const auto a = RunCommand(one);
        const auto b = RunCommand(three);
        EXPECT_EQ(a.exitCode, 1);
        EXPECT_EQ(b.exitCode, 1);
        // The single-job run is the reference, and both streams must match it byte for byte.
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.err, b.err);
        // The descriptions follow the list.
        size_t at = 0;
        for (const std::string& f : files) {
            if (f == bad) continue;
            // With --keys a block starts with the full path, otherwise with a line that holds only
            // the file name.
            const std::string head =
                *flag ? f + "\n" : IETrF("File : %1", f.substr(f.find_last_of('/') + 1)) + "\n";
            // Each search starts after the previous match, so the blocks must appear in list
            // order, and a file listed again needs a block of its own. The ASSERT stops the test
            // before ++at could wrap npos round to 0.
            at = b.out.find(head, at);
            ASSERT_NE(at, std::string::npos) << f;
            ++at;
        }
    }
}

// inOut and inErr are pieces of text to find, not whole outputs. An empty one is found in any
// output and so leaves that stream unchecked.
struct UsageCase {
    std::vector<std::string> args;
    int exitCode;
    std::string inOut;
    std::string inErr;
};

TEST(KelvaraCommandLine, AnswersHelpVersionAndUsageErrors) {
    const UsageCase cases[] = {
        {{"--version"}, 0, "Kelvara v1.0\n", ""},
        // The usage lines, the same in every language.
        {{"--help"}, 0, "kelvara [--settings FILE] [--lang LANG] [", ""},
        {{"info"}, 2, "", "kelvara: info: " + std::string(IETr("파일을 주지 않았습니다"))},
        {{"info", "--bogus", "x"},
         2,
         "",
         "kelvara: info: " + IETrF("%1: 알 수 없는 옵션입니다", "--bogus")},
        {{"info", "--jobs", "0", "x"},
         2,
         "",
         "kelvara: info: " +
             IETrF("%1 값은 %2부터 %3까지의 숫자여야 합니다 (받은 값: '%4')", "--jobs", 1, 256, 0)},
        {{"info", "--jobs"},
         2,
         "",
         "kelvara: info: " + IETrF("%1 다음에 값을 적어 주세요", "--jobs")},
        {{"info", "--help"}, 0, "kelvara [--settings FILE] info [", ""},
        {{"frobnicate"}, 2, "", "kelvara: " + IETrF("%1: 알 수 없는 명령입니다", "frobnicate")},
        {{"--settings"},
         2,
         "",
         "kelvara: " + std::string(IETr("--settings 다음에 파일을 적어 주세요"))},
    };
    // Each row needs at least one argument, because args[0] labels the failures.
    for (const UsageCase& c : cases) {
        std::vector<std::string> argv = {kKelvara};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = RunCommand(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
        EXPECT_NE(r.out.find(c.inOut), std::string::npos) << c.args[0] << ": " << r.out;
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.args[0] << ": " << r.err;
    }
}

// The window opens only when nothing but --settings is given; everything else
// goes to the command line, which answers it or names the usage error.
TEST(KelvaraCommandLine, ReadsTheProgramOptionsOnceForWindowAndCommandLine) {
    // rest counts the arguments left over for the command. open has a default, so only a row that
    // expects paths for the window has to give it.
    struct Case {
        std::vector<const char*> args;
        bool window;
        const char* settings;
        const char* command;
        size_t rest;
        std::string error;
        size_t open = 0;  // paths for the window to open
    };
    // In the row with "--", --settings=d.ini is taken out as the program's option, while the
    // --settings after "--" is an ordinary argument. That leaves x, -- and --settings, hence rest
    // 3. An option without its file is reported with the command's name in front when it follows a
    // command. A path that does not exist is taken as a command name.
    const Case cases[] = {
        {{}, true, "", "", 0, ""},
        {{"--settings", "a.ini"}, true, "a.ini", "", 0, ""},
        {{"--settings=b.ini"}, true, "b.ini", "", 0, ""},
        {{"--settings"}, false, "", "", 0, IETr("--settings 다음에 파일을 적어 주세요")},
        {{"--settings", "a.ini", "info", "x.jpg", "y.jpg"}, false, "a.ini", "info", 2, ""},
        // A command's own --settings is the program's: read once, for everything.
        {{"convert", "--settings", "c.ini", "x"}, false, "c.ini", "convert", 1, ""},
        {{"info", "x", "--settings=d.ini", "--", "--settings"}, false, "d.ini", "info", 3, ""},
        {{"convert", "x", "--settings"},
         false,
         "",
         "convert",
         2,
         "convert: " + std::string(IETr("--settings 다음에 파일을 적어 주세요"))},
        {{"-platform", "offscreen"}, false, "", "-platform", 1, ""},
        {{"--version", "info"}, false, "", "", 0, ""},
        // An existing file or folder opens in the window; commands come first.
        {{"--settings", "a.ini", KELVARA_SOURCE_DIR, "x.jpg"}, true, "a.ini", "", 0, "", 2},
        {{"/no/such/folder"}, false, "", "/no/such/folder", 0, ""},
    };
    for (const Case& c : cases) {
        // The parser expects a normal argv, so the program's name fills the first place and does
        // not count in rest.
        std::vector<const char*> argv = {"kelvara"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const TKelvaraArgs a = KelvaraParseArgs(int(argv.size()), argv.data());
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(a.WantsWindow(), c.window) << label;
        EXPECT_EQ(a.SettingsFile, c.settings) << label;
        EXPECT_EQ(a.Command, c.command) << label;
        EXPECT_EQ(a.Rest.size(), c.rest) << label;
        EXPECT_EQ(a.Error, c.error) << label;
        EXPECT_EQ(a.OpenPaths.size(), c.open) << label;
    }
}

}  // namespace
