// The catalogue reader: texts and their plural forms looked up in a compiled
// catalogue of either byte order, a damaged or hostile file refused whole (the
// program then speaks Korean), placeholders filled in one pass, and the
// language the locale variables ask for.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "imaging/ie_translate.h"
#include "tests/support/test_util.h"

namespace {

using kelvara::test::TempDir;
using kelvara::test::WriteBytes;

// A compiled catalogue as msgfmt writes one: header, the two tables of
// (length, offset) pairs, then the texts, each followed by a zero byte.
std::vector<uint8_t> compiled(const std::vector<std::pair<std::string, std::string>>& texts,
                              bool bigEndian = false) {
    std::vector<uint8_t> out(28 + texts.size() * 16, 0);
    const auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + size_t(i)] = uint8_t(v >> (bigEndian ? 8 * (3 - i) : 8 * i));
    };
    put(0, 0x950412de);
    put(4, 0);
    put(8, uint32_t(texts.size()));
    put(12, 28);
    put(16, uint32_t(28 + texts.size() * 8));
    for (size_t i = 0; i < texts.size() * 2; ++i) {
        const std::string& s = i < texts.size() ? texts[i].first : texts[i - texts.size()].second;
        put(28 + i * 8, uint32_t(s.size()));
        put(28 + i * 8 + 4, uint32_t(out.size()));
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
    }
    return out;
}

// Texts one after another, each ended by a zero byte but the last: the forms
// of a text with plural forms.
std::string forms(const std::vector<std::string>& each) {
    std::string out;
    for (const std::string& f : each) out += (out.empty() ? "" : std::string(1, '\0')) + f;
    return out;
}

const std::string kHeader =
    "Content-Type: text/plain; charset=UTF-8\n"
    "Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || "
    "n%100>=20) ? 1 : 2);\n";

class ACatalogue : public ::testing::Test {
protected:
    // Writes the catalogue of the language "xx" and speaks it.
    bool use(const std::vector<uint8_t>& bytes, std::string* problem = nullptr) {
        std::filesystem::create_directories(m_dir.File("xx/LC_MESSAGES"));
        WriteBytes(m_dir.File("xx/LC_MESSAGES/kelvara.mo"), bytes);
        return IEUseLanguage("xx", m_dir.Path().string(), problem);
    }
    void TearDown() override { IEUseLanguage(kIESourceLanguage, ""); }

    TempDir m_dir;
};

}  // namespace

TEST_F(ACatalogue, GivesTranslationsAndTheirPluralFormsInEitherByteOrder) {
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        ASSERT_TRUE(use(compiled(
            {{"", kHeader},
             {"파일", "plik"},
             {forms({"%1개 파일", "%1개 파일"}), forms({"%1 plik", "%1 pliki", "%1 plików"})},
             {"window\004열기", "Otwórz"}},
            bigEndian)));
        EXPECT_EQ(IELanguage(), "xx");
        EXPECT_STREQ(IETr("파일"), "plik");
        EXPECT_STREQ(IETr("없는 텍스트"), "없는 텍스트") << "a text the catalogue lacks";
        const std::pair<unsigned long long, const char*> forms[] = {
            {1, "%1 plik"},    {2, "%1 pliki"},  {4, "%1 pliki"}, {5, "%1 plików"},
            {12, "%1 plików"}, {22, "%1 pliki"}, {0, "%1 plików"}};
        for (const auto& [n, form] : forms)
            EXPECT_STREQ(IETrN("%1개 파일", "%1개 파일", n), form) << n;
        EXPECT_EQ(IETrNF("%1개 파일", "%1개 파일", 3, 3), "3 pliki");
        EXPECT_STREQ(IETrC("window", "열기"), "Otwórz");
        EXPECT_STREQ(IETr("열기"), "열기") << "the same text without its context";
    }
    IEUseLanguage(kIESourceLanguage, "");
    EXPECT_STREQ(IETr("파일"), "파일");
    EXPECT_STREQ(IETrN("%1개 파일", "%1개 파일", 5), "%1개 파일");
}

TEST_F(ACatalogue, WithoutAPluralRuleTakesEnglishsTwoForms) {
    ASSERT_TRUE(use(compiled({{"", "Content-Type: text/plain; charset=UTF-8\n"},
                              {forms({"%1개", "%1개"}), forms({"%1 file", "%1 files"})}})));
    EXPECT_STREQ(IETrN("%1개", "%1개", 1), "%1 file");
    EXPECT_STREQ(IETrN("%1개", "%1개", 7), "%1 files");
}

TEST_F(ACatalogue, RefusesADamagedFileWholeAndKeepsSpeakingKorean) {
    std::vector<uint8_t> good = compiled({{"", kHeader}, {"파일", "plik"}});
    std::vector<uint8_t> offsetPast = good;
    offsetPast[28 + 8 + 4] = 0xF0;  // the second original text starts past the end
    std::vector<uint8_t> noZero = good;
    noZero.back() = 'x';  // the last text runs into the end of the file
    std::vector<uint8_t> hugeCount = good;
    hugeCount[8] = hugeCount[9] = hugeCount[10] = hugeCount[11] = 0xFF;
    std::vector<uint8_t> magic = good;
    magic[0] = 0;
    const std::vector<uint8_t> latin1 =
        compiled({{"", "Content-Type: text/plain; charset=ISO-8859-1\n"}});
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"an offset past the end", offsetPast},
        {"a text without its zero byte", noZero},
        {"more texts than the file holds", hugeCount},
        {"no catalogue at all", magic},
        {"another character set", latin1},
        {"an empty file", {}},
        {"a cut header", std::vector<uint8_t>(good.begin(), good.begin() + 20)}};
    for (const auto& [what, bytes] : cases) {
        std::string problem;
        EXPECT_FALSE(use(bytes, &problem)) << what;
        EXPECT_NE(problem.find("kelvara.mo"), std::string::npos) << what << ": " << problem;
        EXPECT_EQ(IELanguage(), kIESourceLanguage) << what;
        EXPECT_STREQ(IETr("파일"), "파일") << what;
    }
    // A language code is a folder name, never a path.
    EXPECT_FALSE(IEUseLanguage("../xx", m_dir.Path().string()));
    EXPECT_FALSE(IEHasLanguage("../xx", m_dir.Path().string()));
    EXPECT_FALSE(IEUseLanguage("yy", m_dir.Path().string())) << "no catalogue";
    EXPECT_TRUE(IEHasLanguage(kIESourceLanguage, "/nowhere"));
}

TEST(APlaceholderText, IsFilledInInOnePassAndInAnyOrder) {
    EXPECT_EQ(IEFormat("%2 of %1", {"6", "4"}), "4 of 6");
    EXPECT_EQ(IEFormat("%1 and %2", {"a%2b", "c"}), "a%2b and c") << "an argument's own %2 stays";
    EXPECT_EQ(IEFormat("%1%", {"100"}), "100%");
    EXPECT_EQ(IEFormat("%3 stays", {"a"}), "%3 stays") << "a placeholder without its argument";
    EXPECT_EQ(IEFormat("%10", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}), "ten");
    EXPECT_EQ(IETrF("%1 x %2", 320, 240u), "320 x 240");
    EXPECT_EQ(IETrF("%1", std::string("text")), "text");
}

TEST(TheLocale, ChoosesTheFirstLanguageTheProgramSpeaksAndKoreanForCOrNone) {
    const auto speaks = [](const std::string& l) { return l == "ko" || l == "en" || l == "pt"; };
    const struct {
        TIELocaleVariables v;
        const char* language;
    } cases[] = {
        {{}, "ko"},
        {{"", "", "", "C"}, "ko"},
        {{"", "POSIX", "", "en_US.UTF-8"}, "ko"},
        {{"", "", "", "C.UTF-8"}, "ko"},
        {{"", "", "", "ko_KR.UTF-8"}, "ko"},
        {{"", "", "", "en_US.UTF-8"}, "en"},
        {{"", "", "en_GB@euro", "ko_KR.UTF-8"}, "en"},
        {{"", "", "", "pt_BR.UTF-8"}, "pt"},
        {{"", "", "", "de_DE.UTF-8"}, "en"},
        {{"de:pt:en", "", "", "en_US.UTF-8"}, "pt"},
        {{"en", "", "", "C"}, "en"},
        {{"C:fr", "", "", "ko_KR.UTF-8"}, "ko"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IELanguageOfLocale(c.v, speaks), c.language)
            << c.v.language << "|" << c.v.lcAll << "|" << c.v.lcMessages << "|" << c.v.lang;
    // Without an English catalogue a foreign locale falls back to Korean.
    EXPECT_EQ(
        IELanguageOfLocale({"", "", "", "de_DE"}, [](const std::string& l) { return l == "ko"; }),
        "ko");
}
