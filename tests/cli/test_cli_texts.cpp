// Every text the command line prints comes from the catalogue and speaks the
// language asked for: in the pseudo-language, whose every translation is
// marked, the help, usage errors, a run's log with its failures and end line,
// and the descriptions of `info` show nothing but marked texts, the files'
// names, numbers, option names and the log's fixed words; in English and in
// Korean, the help fits 79 columns.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/fixtures/dng_fixture.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";

// The columns a line takes on a terminal: two for a Hangul syllable.
size_t columns(const std::string& line) {
    size_t n = 0;
    for (size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        n += c >= 0xEA && c <= 0xED ? 2 : 1;
        i += length;
    }
    return n;
}

}  // namespace

TEST(TheCommandLineTexts, AllComeFromTheCatalogue) {
    TempDir dir;
    WriteTiffSource(dir.File("good.tif"), PatternImage(8, 6));
    WriteDngFixture(dir.File("raw.dng"));
    WriteBytes(dir.File("bad.CR2"), {'n', 'o', 't', ' ', 'r', 'a', 'w'});
    WriteBytes(dir.File("good_Kv.jpg"), {'o', 'l', 'd'});
    fs::permissions(dir.File("good_Kv.jpg"), fs::perms::owner_read);
    const std::string settings = dir.File("none.ini");
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {kKelvara, "--lang", kPseudoLanguage, "--settings", settings});
        const CommandResult r = RunCommand(args);
        return r.out + r.err;
    };
    const std::vector<std::string> outputs = {
        run({"--help"}),
        run({"convert", "--help"}),
        run({"info", "--help"}),
        run({"convert", "--quality", "5", "x.tif"}),
        run({"convert", "--bogus"}),
        run({"info"}),
        run({"frobnicate"}),
        // A missing file, one that is no image, one whose output is
        // write-protected, and one that converts.
        run({"convert", dir.File("missing.tif"), dir.File("bad.CR2"), dir.File("good.tif"),
             dir.File("raw.dng")}),
        run({"info", dir.File("raw.dng"), dir.File("bad.CR2")}),
        run({"--settings", dir.Path().string()}),
    };

    // The files' names and paths, and the words of the log and the command
    // line that stay as they are: the log's fixed words, the command names,
    // the options and the names of their values, the program's title.
    const std::vector<std::string> data = {dir.Path().string(), "good.tif", "raw.dng", "bad.CR2",
                                           "missing.tif", "good_Kv.jpg", "raw_Kv.jpg", "x.tif",
                                           // What the DNG fixture's EXIF holds.
                                           "Kelvara DNG fixture", "Synthetic DNG"};
    const std::vector<std::string> kept = {"....Loading",
                                           "....Make",
                                           "....Skip:",
                                           "kelvara: convert:",
                                           "kelvara: info:",
                                           "kelvara:",
                                           "kelvara",
                                           "frobnicate",
                                           "jpg|tif",
                                           "none|left|right",
                                           "both|raw|jpeg",
                                           "classic|accurate",
                                           "default|camera|auto|daylight",
                                           "default|fast|ahd|dht|aahd",
                                           "default|clip|unclip|blend|rebuild",
                                           "default|srgb|adobe|prophoto|linear",
                                           "8|16"};
    for (const std::string& out : outputs) {
        ASSERT_FALSE(out.empty());
        std::string rest = OutsideMarks(out);
        // Option names: --quality, -r, --no-optimize-huffman.
        static const std::regex option("(^|[\\s,\\[])--?[a-z0-9][a-z0-9-]*");
        rest = std::regex_replace(rest, option, "$1 ");
        const std::vector<std::string> words = UnmarkedWords(rest, data, kept);
        EXPECT_TRUE(words.empty()) << "\"" << words.front() << "\" is no text of the catalogue in\n"
                                   << out;
    }

    // In the program's languages the help fits a terminal of 80 columns.
    for (const char* language : {"ko", "en"})
        for (const char* command : {"--help", "convert", "info"}) {
            std::vector<std::string> argv = {kKelvara, "--lang", language, command};
            if (std::string(command) != "--help") argv.push_back("--help");
            for (const std::string& line : SplitLines(RunCommand(argv).out))
                EXPECT_LE(columns(line), 79u) << language << " " << command << ": " << line;
        }
}

TEST(TheCommandLineTexts, SpeakTheLanguageOfLangOfTheSettingsOrOfTheLocale) {
    TempDir dir;
    WriteTiffSource(dir.File("a.tif"), PatternImage(8, 6));
    const auto endLine = [&](const std::vector<std::string>& args,
                             const std::vector<std::string>& environment) {
        std::vector<std::string> argv = {"env", "-u",          "LANGUAGE", "-u",  "LC_ALL",
                                         "-u",  "LC_MESSAGES", "-u",       "LANG"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        argv.push_back(kKelvara);
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"convert", "--output-dir", dir.File("out"), dir.File("a.tif")});
        std::vector<std::string> lines = SplitLines(RunCommand(argv).out);
        while (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines.empty() ? std::string() : lines.back();
    };
    const std::string korean = "모든 파일 변환이 완료되었습니다.";
    std::string english;
    {
        const TInLanguage inEnglish("en");
        english = IETr(korean.c_str());
    }
    ASSERT_NE(english, korean);
    WriteBytes(dir.File("en.ini"), {'[', 'M', 'a', 'i', 'n', ']', '\n', 'L', 'a', 'n', 'g', 'u',
                                    'a', 'g', 'e', '=', 'e', 'n', '\n'});
    const struct {
        std::vector<std::string> args, environment;
        std::string expected;
    } cases[] = {
        // A bare system, C or POSIX: the program's own language.
        {{}, {}, korean},
        {{}, {"LANG=C"}, korean},
        {{}, {"LC_ALL=POSIX"}, korean},
        {{}, {"LANG=C.UTF-8"}, korean},
        {{}, {"LANG=ko_KR.UTF-8"}, korean},
        {{}, {"LANG=en_US.UTF-8"}, english},
        {{}, {"LANG=en_GB"}, english},
        {{}, {"LC_MESSAGES=en_US.UTF-8", "LANG=ko_KR.UTF-8"}, english},
        {{}, {"LC_ALL=ko_KR.UTF-8", "LANG=en_US.UTF-8"}, korean},
        // A language without a catalogue: English, which more people read.
        {{}, {"LANG=de_DE.UTF-8"}, english},
        // LANGUAGE's first language the program speaks, even on a C locale.
        {{}, {"LANGUAGE=de:ko:en", "LANG=en_US.UTF-8"}, korean},
        {{}, {"LANGUAGE=en", "LANG=C"}, english},
        {{}, {"LANGUAGE=fr", "LANG=C"}, korean},
        // The settings file, then --lang, override the locale.
        {{"--settings", dir.File("en.ini")}, {"LANG=ko_KR.UTF-8"}, english},
        {{"--lang", "ko", "--settings", dir.File("en.ini")}, {"LANG=en_US.UTF-8"}, korean},
        {{"--lang", "en"}, {}, english},
        {{"--lang=system", "--settings", dir.File("en.ini")}, {}, english},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const std::string& s : c.args) label += s + " ";
        for (const std::string& s : c.environment) label += s + " ";
        EXPECT_EQ(endLine(c.args, c.environment), c.expected) << label;
    }

    // A language the program does not speak is a usage error, in the language
    // the program would otherwise speak.
    const CommandResult r = RunCommand(
        {"env", "LANGUAGE=", "LC_ALL=", "LANG=en_US.UTF-8", kKelvara, "--lang", "fr", "--help"});
    EXPECT_EQ(r.exitCode, 2);
    const TInLanguage inEnglish("en");
    EXPECT_TRUE(
        HoldsText(r.err, "%1 언어는 쓸 수 없습니다 (쓸 수 있는 언어: %2)", {"fr", "ko, en"}))
        << r.err;
}
