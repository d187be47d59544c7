// Desktop integration: the menu entry and its icon, and an installed tree in
// which the program finds its RAW plug-in and its catalogues.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "tests/fixtures/dng_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"

using kelvara::test::RunCommand;
using kelvara::test::TempDir;
using kelvara::test::TInLanguage;
namespace fs = std::filesystem;

namespace {

// Both folders are fixed when the test is compiled. The build tree is taken as the parent of the
// folder holding the binaries.
const fs::path kSource = KELVARA_SOURCE_DIR;
const fs::path kBuild = fs::path(KELVARA_BIN_DIR).parent_path();

}  // namespace

TEST(TheDesktopEntry, ValidatesAndNamesTheInstalledProgramAndIcon) {
    // The entry as the build translated it from its template.
    const std::string entry = (kBuild / "share/applications/kelvara.desktop").string();
    const auto r = RunCommand({"desktop-file-validate", entry});
    ASSERT_NE(r.exitCode, 127) << "desktop-file-validate on PATH (desktop-file-utils)";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::vector<uint8_t> bytes = kelvara::test::ReadBytes(entry);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("\nExec=kelvara %F\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=kelvara\n"), std::string::npos);
    // English is the untranslated text, which every desktop whose language has
    // no translation shows; Korean, the program's own, is the translation for ko.
    const TInLanguage english("en");
    for (const char* key : {"GenericName", "Comment", "Keywords"}) {
        const std::string korean = key == std::string("GenericName") ? "RAW 사진 변환기"
                                   : key == std::string("Comment")
                                       ? "카메라 RAW 파일을 살펴보고 JPEG 또는 TIFF로 변환합니다"
                                       : "RAW;사진;카메라;변환;JPEG;TIFF;EXIF;HEIC;HEIF;AVIF;";
        // Lines built by appending: g++ 12 warns falsely about a literal plus a string.
        std::string untranslated(1, '\n'), ko(1, '\n');
        untranslated.append(key).append("=").append(IETr(korean.c_str())).append("\n");
        ko.append(key).append("[ko]=").append(korean).append("\n");
        EXPECT_NE(text.find(untranslated), std::string::npos) << key << "\n" << text;
        EXPECT_NE(text.find(ko), std::string::npos) << key << "\n" << text;
    }
    const QImage icon(QString::fromStdString((kSource / "app/desktop/kelvara.png").string()));
    EXPECT_EQ(icon.size(), QSize(256, 256)) << "installed under icons/hicolor/256x256";
}

TEST(AnInstalledTree, RunsTheProgramWithThePlugInFromItsLibraryFolder) {
    TempDir prefix, data;
    const auto install =
        RunCommand({"cmake", "--install", kBuild.string(), "--prefix", prefix.Path().string()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    const fs::path root = prefix.Path();
    for (const char* file :
         {"bin/kelvara", "lib/kelvara/rawlib.so", "share/applications/kelvara.desktop",
          "share/locale/en/LC_MESSAGES/kelvara.mo", "share/icons/hicolor/256x256/apps/kelvara.png",
          "share/metainfo/org.kelvara.Kelvara.metainfo.xml"})
        EXPECT_TRUE(fs::exists(root / file)) << file;

    // The plug-in decodes the raw image; without it only the 160 x 120 preview
    // would be readable.
    const std::string dng = data.File("a.dng");
    kelvara::test::WriteDngFixture(dng);
    const auto info = RunCommand({(root / "bin/kelvara").string(), "info", dng});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find(IETrF("Pixel : %1 x %2", 320, 240)), std::string::npos) << info.out;
    // The installed program finds its English catalogue.
    const auto english = RunCommand({(root / "bin/kelvara").string(), "--lang", "en", "info", dng});
    const TInLanguage inEnglish("en");
    EXPECT_NE(english.out.find(IETrF("Pixel : %1 x %2", 320, 240)), std::string::npos)
        << english.out;
}
