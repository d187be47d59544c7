/*
 * Checks how settings are read from and written to an INI file, how the conversion options map
 * onto it, and which path the file is given. Most tests write exact bytes into a temporary folder,
 * read or change them through TIniFile, and then compare either the parsed values or the whole
 * file text. The option tests add a layer on top: load into an options object, save group by
 * group, and load again from a fresh reader. The path tests at the end mostly work on plain inputs
 * and need no files.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/conversion_options.h"
#include "convert/ini_file.h"
#include "convert/settings_location.h"
#include "imaging/ie_errors.h"
#include "tests/support/test_util.h"

namespace {

using kelvara::test::ReadBytes;
using kelvara::test::TempDir;
using kelvara::test::WriteBytes;

// Text goes through the byte helpers in both directions, so line ends, byte order marks and zeros
// reach the comparison unchanged.
void writeText(const std::string& path, const std::string& text) {
    WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string readText(const std::string& path) {
    const std::vector<uint8_t> b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// ---------------------------------------------------------------------------
// Reading by the profile rules

struct ReadCase {
    const char* line;  // the line under [S]
    const char* expected;
};

// Outer blanks and tabs go first, then a single pair of matching quotes. That order lets "' single
// '" keep its inner blanks and leaves one pair on the doubly quoted text. A quote without a
// partner stays, and only the first equals sign separates key from value.
TEST(AnIniFile, ReadsValuesByTheProfileRules) {
    const ReadCase cases[] = {
        {"K=plain", "plain"},
        {"K =  blanks around  ", "blanks around"},
        {"K=\t tab\t", "tab"},
        {"K=\"quoted\"", "quoted"},
        {"K=' single '", " single "},
        {"K=\"\"twice\"\"", "\"twice\""},
        {"K=\"unbalanced", "\"unbalanced"},
        {"K=a=b", "a=b"},
        {"k=lower-case key", "lower-case key"},
        {"K=", ""},
        {"K=\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},
    };
    TempDir dir;
    for (const ReadCase& c : cases) {
        const std::string path = dir.File("a.ini");
        // The surroundings test more than the line itself: a same-named key in an earlier section
        // must be ignored, the section is written as [s] but asked for as S, and of two K lines
        // the first must win.
        writeText(path, std::string("[Other]\nK=wrong\n[s]\n") + c.line + "\nK=second\n");
        EXPECT_EQ(TIniFile(path).ReadString("S", "K", "dflt"), c.expected) << c.line;
    }
}

TEST(AnIniFile, GivesTheDefaultForAMissingFileSectionOrKey) {
    TempDir dir;
    EXPECT_EQ(TIniFile(dir.File("none.ini")).ReadString("S", "K", "d"), "d");
    const std::string path = dir.File("a.ini");
    // K stands before the first section and again in [T], so a lookup that ignored section limits
    // would find one of them instead of the default.
    writeText(path, "K=outside any section\n[S]\nOther=1\n[T]\nK=in T\n");
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
    EXPECT_EQ(ini.ReadString("U", "K", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
}

TEST(AnIniFile, CutsLongValuesAt2047BytesWithoutSplittingACharacter) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    // B holds 2046 bytes plus a character of three. A plain cut at 2047 would keep one byte of
    // that character, so the whole character is dropped and 2046 bytes remain.
    writeText(path, "[S]\nA=" + std::string(3000, 'x') + "\nB=" + std::string(2046, 'y') +
                        "\xED\x95\x9C\n");
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "A", ""), std::string(2047, 'x'));
    EXPECT_EQ(ini.ReadString("S", "B", ""), std::string(2046, 'y'));
}

// The whole text must be a number, apart from blanks around it. "12abc", a bare "0x", an empty
// value and a number too large for int all give the default, here -1, instead of a partly read
// value.
TEST(AnIniFile, ReadsIntegersInDecimalAndHexadecimal) {
    const std::pair<const char*, int> cases[] = {
        {"80", 80}, {"0x50", 80},  {"0X50", 80}, {"-35", -35}, {" 12 ", 12},
        {"0x", -1}, {"12abc", -1}, {"", -1},     {"yes", -1},  {"99999999999", -1},
    };
    TempDir dir;
    const std::string path = dir.File("a.ini");
    for (const auto& [text, expected] : cases) {
        writeText(path, std::string("[S]\nN=") + text + "\n");
        EXPECT_EQ(TIniFile(path).ReadInteger("S", "N", -1), expected) << text;
    }
}

// ---------------------------------------------------------------------------
// Writing

TEST(AnIniFile, WriteChangesOneValueAndKeepsEverythingElse) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    const std::string before =
        "; kept comment\n[Thumbnail]\nHeightBar=150\n\n[JPGSet]\nquality=50\nOHCodes=yes\n\n"
        "[Web]\nHomePage=http://example.invalid/\n";
    writeText(path, before);
    // One object makes all three writes, and the file is read back while it still exists, so each
    // change must reach the disk without a closing call.
    TIniFile ini(path);
    ini.WriteInteger("JPGSet", "Quality", 80);  // an existing key, other case: replaced in place
    // The new key follows the section's last key and goes before the blank line, so the gap ahead
    // of [Web] is kept.
    ini.WriteString("JPGSet", "New", "v");      // a new key: at the end of its section
    ini.WriteString("EXIFInfo", "EXIF_01", " (c) Ann ");  // a new section: at the end
    EXPECT_EQ(readText(path),
              "; kept comment\n[Thumbnail]\nHeightBar=150\n\n[JPGSet]\nQuality=80\nOHCodes=yes\n"
              "New=v\n\n[Web]\nHomePage=http://example.invalid/\n[EXIFInfo]\nEXIF_01= (c) Ann \n");
    // Blanks written around a text do not survive the reading rules.
    EXPECT_EQ(TIniFile(path).ReadString("EXIFInfo", "EXIF_01", ""), "(c) Ann");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST(AnIniFile, WriteStartsFromTheFileOnDiskAndKeepsItsLineEnds) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    writeText(path, "\xEF\xBB\xBF[S]\r\nA=1\r\n");
    TIniFile ini(path);
    // The file changes after the object was made. A write based on the content seen at
    // construction would lose line B, so the write has to start from the current file. The byte
    // order mark and the CR LF line ends must survive too.
    writeText(path, "\xEF\xBB\xBF[S]\r\nA=1\r\nB=written by someone else\r\n");
    ini.WriteString("S", "A", "2");
    EXPECT_EQ(readText(path), "\xEF\xBB\xBF[S]\r\nA=2\r\nB=written by someone else\r\n");
}

TEST(AnIniFile, NeverLetsAValueBecomeMoreLines) {
    TempDir dir;
    const std::string path = dir.File("a.ini");
    TIniFile ini(path);
    // Without cleaning, this title would add a [JPGSet] section with its own Quality. Each CR and
    // each LF becomes one blank, which is why two blanks stand before "Quality" in the text read
    // back.
    ini.WriteString("EXIFInfo", "EXIF_03", "title\n[JPGSet]\r\nQuality=10");
    const TIniFile back(path);
    EXPECT_EQ(back.ReadString("EXIFInfo", "EXIF_03", ""), "title [JPGSet]  Quality=10");
    EXPECT_FALSE(back.ValueExists("JPGSet", "Quality"));
}

TEST(AnIniFile, CreatesTheFileAndItsFolder) {
    TempDir dir;
    // Neither of the two folders exists yet, so the write has to create both levels before the
    // file.
    const std::string path = dir.File("config/kelvara/kelvara.ini");
    TIniFile(path).WriteString("FolderSet", "UserFolder", "type02");
    EXPECT_EQ(readText(path), "[FolderSet]\nUserFolder=type02\n");
}

TEST(AnIniFile, ReportsAWriteItCannotMake) {
    TempDir dir;
    // A file where the settings file's folder should be.
    const std::string blocker = dir.File("file-not-folder");
    // A path that runs through a regular file can't be created whatever the user's rights are, so
    // the failure doesn't depend on who runs the test.
    writeText(blocker, "x");
    TIniFile bad(blocker + "/kelvara.ini");
    try {
        bad.WriteString("S", "K", "v");
        // Reached only if the write returns normally, since a silent failure would lose the user's
        // settings unnoticed.
        FAIL() << "no error";
    } catch (const EIEException& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + blocker + "/kelvara.ini");
    }
}

// ---------------------------------------------------------------------------
// The conversion options in the settings file

TEST(ConversionSettings, ReadLikeTheOptionControlsTakeThem) {
    // Each case carries its own check, so it can name just the fields its text affects. The empty
    // file comes first and fixes the defaults that the later cases depart from.
    struct Case {
        const char* file;
        std::function<void(const TConversionOptions&)> check;
    };
    const Case cases[] = {
        {"",
         [](const TConversionOptions& o) {
             EXPECT_EQ(o.jpegQuality, 100);
             EXPECT_TRUE(o.optimizeHuffman);
             EXPECT_EQ(o.tiffCompression, 0);
             EXPECT_EQ(o.folderRule, TConversionFolderRule::SameFolder);
             EXPECT_EQ(o.userFolder, KelvaraHomeFolder());
             EXPECT_EQ(o.copyright, "");
         }},
        {"[JPGSet]\nQuality=0x50\nOHCodes=YES\n",
         [](const TConversionOptions& o) {
             // Hexadecimal is accepted here as well: 0x50 is 80.
             EXPECT_EQ(o.jpegQuality, 80);
             EXPECT_FALSE(o.optimizeHuffman) << "only the exact text yes is on";
         }},
        {"[JPGSet]\nQuality=5\n",
         [](const TConversionOptions& o) { EXPECT_EQ(o.jpegQuality, 10); }},
        {"[JPGSet]\nQuality=300\n",
         [](const TConversionOptions& o) { EXPECT_EQ(o.jpegQuality, 100); }},
        {"[JPGSet]\nQuality=best\nOHCodes=no\n",
         [](const TConversionOptions& o) {
             EXPECT_EQ(o.jpegQuality, 100);
             EXPECT_FALSE(o.optimizeHuffman);
         }},
        {"[TIFFSet]\nCOMPRESSED=10\n",
         [](const TConversionOptions& o) { EXPECT_EQ(o.tiffCompression, 10); }},
        {"[TIFFSet]\nCOMPRESSED=11\n",
         [](const TConversionOptions& o) { EXPECT_EQ(o.tiffCompression, -1); }},
        {"[FolderSet]\nUserFolder=type02\n",
         [](const TConversionOptions& o) {
             EXPECT_EQ(o.folderRule, TConversionFolderRule::SubFolder);
         }},
        {"[FolderSet]\nUserFolder=Type03\nUFolder=/srv/out\n",
         [](const TConversionOptions& o) {
             // The rule's word is matched with its exact case, so "Type03" falls back to the same
             // folder. The folder path is loaded all the same, as it doesn't depend on the rule.
             EXPECT_EQ(o.folderRule, TConversionFolderRule::SameFolder);
             EXPECT_EQ(o.userFolder, "/srv/out");
         }},
        {"[EXIFInfo]\nEXIF_01=  (c) Ann  \nEXIF_03=\xED\x95\x9C\xEA\xB8\x80\n",
         [](const TConversionOptions& o) {
             EXPECT_EQ(o.copyright, "(c) Ann");
             EXPECT_EQ(o.title, "\xED\x95\x9C\xEA\xB8\x80");
         }},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.File("k.ini");
        writeText(path, c.file);
        // Every case starts from a fresh object, so nothing loaded by an earlier case can leak
        // into this one.
        TConversionOptions o = DefaultConversionOptions();
        LoadConversionOptions(TIniFile(path), o);
        SCOPED_TRACE(c.file);
        c.check(o);
    }
}

TEST(ConversionSettings, EachSaveButtonWritesItsOwnGroupAndReadsBack) {
    TempDir dir;
    const std::string path = dir.File("k.ini");
    // The file begins with a foreign section and a foreign key inside [FolderSet], so that the
    // saves have something they must leave alone.
    writeText(path, "[Thumbnail]\nHeightBar=180\n[FolderSet]\nStartFolder=yes\n");
    TConversionOptions o = DefaultConversionOptions();
    o.jpegQuality = 75;
    o.optimizeHuffman = false;
    o.tiffCompression = 9;
    o.folderRule = TConversionFolderRule::ChosenFolder;
    o.userFolder = "/home/ann/out";
    o.copyright = "(c) \xED\x95\x9C";
    o.comment = "c";
    o.rotation = TConversionRotation::Left;  // not stored
    {
        TIniFile ini(path);
        SaveConversionOptions(ini, o, TSettingsGroup::JpegTiff);
    }
    EXPECT_EQ(readText(path),
              "[Thumbnail]\nHeightBar=180\n[FolderSet]\nStartFolder=yes\n"
              "[JPGSet]\nQuality=75\nOHCodes=no\n[TIFFSet]\nCOMPRESSED=9\n");
    {
        TIniFile ini(path);
        SaveConversionOptions(ini, o, TSettingsGroup::Folder);
        SaveConversionOptions(ini, o, TSettingsGroup::Exif);
    }
    // Loading into new defaults makes sure the values come from the file and not from the object
    // that was saved.
    TConversionOptions back = DefaultConversionOptions();
    LoadConversionOptions(TIniFile(path), back);
    EXPECT_EQ(back.jpegQuality, 75);
    EXPECT_FALSE(back.optimizeHuffman);
    EXPECT_EQ(back.tiffCompression, 9);
    EXPECT_EQ(back.folderRule, TConversionFolderRule::ChosenFolder);
    EXPECT_EQ(back.userFolder, "/home/ann/out");
    EXPECT_EQ(back.copyright, "(c) \xED\x95\x9C");
    EXPECT_EQ(back.comment, "c");
    EXPECT_EQ(back.rotation, TConversionRotation::None);
    const std::string text = readText(path);
    // The section already existed, so its new keys are added at its end, ahead of the [JPGSet]
    // section written earlier, and no second [FolderSet] is started.
    EXPECT_NE(text.find("[FolderSet]\nStartFolder=yes\nUserFolder=type03\nUFolder=/home/ann/out\n"),
              std::string::npos)
        << text;
}

// Whatever the settings file holds, reading it gives defaults (or the first
// value, for a section that appears twice) and a save still writes values that
// read back, leaving the lines it did not write as they were.
TEST(ConversionSettings, SurviveAFileOfJunkAHugeLineAndARepeatedSection) {
    std::string junk;
    // A shift-and-xor generator with a fixed seed gives the same 64 KB in every run, so a failure
    // can be repeated. The seed must not be zero, because the generator would then produce nothing
    // but zeros.
    uint32_t x = 2463534242u;
    for (int i = 0; i < 64 * 1024; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        junk.push_back(char(x));
    }
    const std::string huge(10 * 1024 * 1024, '9');
    struct Case {
        const char* what;
        std::string file;
        int quality;  // what the file gives for JPGSet/Quality
        std::string copyright;
    };
    const int dflt = DefaultConversionOptions().jpegQuality;
    // A value is cut to 2047 bytes before use. As a number, that many nines still don't fit an
    // int, so the quality falls back to the default, while as a text the 2047 nines are kept.
    const Case cases[] = {
        {"binary junk", junk, dflt, ""},
        {"junk around a good section", junk + "\n[JPGSet]\nQuality=60\n" + junk, 60, ""},
        {"a 10 MB number", "[JPGSet]\nQuality=" + huge + "\n", dflt, ""},
        {"a 10 MB text", "[EXIFInfo]\nEXIF_01=" + huge + "\n", dflt, std::string(2047, '9')},
        {"a 10 MB line of no key", "[JPGSet]\n" + huge + "\nQuality=70\n", 70, ""},
        {"a repeated section",
         "[JPGSet]\nQuality=40\n[EXIFInfo]\nEXIF_01=a\n[JPGSet]\nQuality=90\n[EXIFInfo]\nEXIF_01="
         "b\n",
         40, "a"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.File("k.ini");
        writeText(path, c.file);
        TConversionOptions o = DefaultConversionOptions();
        LoadConversionOptions(TIniFile(path), o);
        EXPECT_EQ(o.jpegQuality, c.quality);
        EXPECT_EQ(o.copyright, c.copyright);

        // The saved values differ from those every case loads, so reading them back can't succeed
        // on leftovers of the original file.
        o.jpegQuality = 77;
        o.copyright = "(c) Ann";
        o.userFolder = "/home/ann/out";
        o.folderRule = TConversionFolderRule::ChosenFolder;
        {
            // In the repeated-section case the save has to change the first [JPGSet], as that is
            // the one reading uses. A change to the second would leave 40 in force.
            TIniFile ini(path);
            for (const TSettingsGroup g :
                 {TSettingsGroup::JpegTiff, TSettingsGroup::Folder, TSettingsGroup::Exif})
                SaveConversionOptions(ini, o, g);
        }
        TConversionOptions back = DefaultConversionOptions();
        LoadConversionOptions(TIniFile(path), back);
        EXPECT_EQ(back.jpegQuality, 77);
        EXPECT_EQ(back.copyright, "(c) Ann");
        EXPECT_EQ(back.userFolder, "/home/ann/out");
        // True just for the case where the huge text is a line of its own. In the other two it
        // follows an equals sign and is replaced or kept as a value.
        if (c.file.find("\n" + huge + "\n") != std::string::npos) {
            EXPECT_NE(readText(path).find("\n" + huge + "\n"), std::string::npos)
                << "a line the save did not write was lost";
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
            << "a temporary file was left";
    }
}

// Case and the blank at the end of a stored name don't count, so "deflate" finds "DEFLATE ". A
// number is taken as an index from 0 to 10, and whatever matches neither gives -1.
TEST(ConversionOptionTable, NamesChoicesByWordOrIndexWithoutRegardToCase) {
    const TConversionOptionInfo* compression = FindConversionOption("TIFF_UNCOMPRESSED");
    // The pointer is dereferenced right below, so an unknown name has to end the test here.
    ASSERT_NE(compression, nullptr);
    EXPECT_EQ(compression->choices.size(), 11u);
    EXPECT_EQ(compression->choices[10], "DEFLATE ");
    EXPECT_EQ(ParseConversionChoice(*compression, "deflate"), 10);
    EXPECT_EQ(ParseConversionChoice(*compression, "DEFLATE "), 10);
    EXPECT_EQ(ParseConversionChoice(*compression, "Lzw"), 5);
    EXPECT_EQ(ParseConversionChoice(*compression, "7"), 7);
    EXPECT_EQ(ParseConversionChoice(*compression, "11"), -1);
    EXPECT_EQ(ParseConversionChoice(*compression, "-1"), -1);
    EXPECT_EQ(ParseConversionChoice(*compression, "zip9"), -1);
    const TConversionOptionInfo* quality = FindConversionOption("JpgQuality");
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->minValue, 10);
    EXPECT_EQ(quality->maxValue, 100);
    EXPECT_EQ(quality->getInt(TConversionOptions{}), 100);
}

// ---------------------------------------------------------------------------
// Where the settings file lives

TEST(SettingsLocation, FollowsTheOverrideThenTheProgramsFolderThenTheUserConfig) {
    // The inputs change one at a time to walk down the order: an override, then the program's
    // folder if it is writable or already holds the file, then the user's configuration folder. No
    // disk is touched, since the writable and exists answers are plain flags.
    TSettingsLocationInputs in;
    in.executablePath = "/opt/kelvara/bin/kelvara";
    in.home = "/home/ann";

    EXPECT_EQ(KelvaraSettingsPathFor("/tmp/x.ini", in), "/tmp/x.ini");
    in.besideFolderWritable = true;
    EXPECT_EQ(KelvaraSettingsPathFor("", in), "/opt/kelvara/bin/kelvara.ini");
    in.besideFolderWritable = false;
    // An existing file is used even where its folder can't be written, so settings placed there
    // still apply.
    in.besideFileExists = true;
    EXPECT_EQ(KelvaraSettingsPathFor("", in), "/opt/kelvara/bin/kelvara.ini");
    in.besideFileExists = false;
    EXPECT_EQ(KelvaraSettingsPathFor("", in), "/home/ann/.config/kelvara/kelvara.ini");
    in.xdgConfigHome = "/home/ann/cfg/";
    EXPECT_EQ(KelvaraSettingsPathFor("", in), "/home/ann/cfg/kelvara/kelvara.ini");
    // A relative configuration path is ignored and the folder under home is used. The trailing
    // slash in the step before must not be doubled.
    in.xdgConfigHome = "relative/cfg";
    EXPECT_EQ(KelvaraSettingsPathFor("", in), "/home/ann/.config/kelvara/kelvara.ini");

    EXPECT_EQ(KelvaraSettingsFileBeside("/a/kelvara.exe"), "/a/kelvara.ini");
    // Only a dot inside the file name starts an extension. The dot in the folder "a.d" and the
    // leading dot of ".kelvara" must not be cut at.
    EXPECT_EQ(KelvaraSettingsFileBeside("/a.d/kelvara"), "/a.d/kelvara.ini");
    EXPECT_EQ(KelvaraSettingsFileBeside("/a/.kelvara"), "/a/.kelvara.ini");
}

TEST(SettingsLocation, UsesTheFileBesideTheRunningProgram) {
    // The test program's folder is the build's bin folder, which is writable.
    const std::string expected = std::string(KELVARA_BIN_DIR) + "/convert_tests.ini";
    // Both paths are normalised because links or ".." parts can spell the same folder differently.
    // The weak form is needed since the file itself may not exist.
    EXPECT_EQ(std::filesystem::weakly_canonical(KelvaraSettingsPath()),
              std::filesystem::weakly_canonical(expected));
    EXPECT_EQ(KelvaraSettingsPath("/x/y.ini"), "/x/y.ini");
}

}  // namespace
