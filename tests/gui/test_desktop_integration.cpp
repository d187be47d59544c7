// Desktop integration: the menu entry and its icon, and an installed tree in
// which the program finds its RAW plug-in.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "tests/fixtures/dng_fixture.h"
#include "tests/support/test_util.h"

using kelvara::test::RunCommand;
using kelvara::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Both folders are fixed when the test is compiled. The build tree is taken as the parent of the
// folder holding the binaries.
const fs::path kSource = KELVARA_SOURCE_DIR;
const fs::path kBuild = fs::path(KELVARA_BIN_DIR).parent_path();

}  // namespace

TEST(TheDesktopEntry, ValidatesAndNamesTheInstalledProgramAndIcon) {
    const std::string entry = (kSource / "app/desktop/kelvara.desktop").string();
    const auto r = RunCommand({"desktop-file-validate", entry});
    // 127 is the usual exit code for a command that was not found, so a missing tool gets a
    // message of its own instead of looking like an invalid entry.
    ASSERT_NE(r.exitCode, 127) << "desktop-file-validate on PATH (desktop-file-utils)";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::vector<uint8_t> bytes = kelvara::test::ReadBytes(entry);
    const std::string text(bytes.begin(), bytes.end());
    // The newlines on both sides make this match a whole line and not part of a longer one.
    EXPECT_NE(text.find("\nExec=kelvara %F\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=kelvara\n"), std::string::npos);
    const QImage icon(QString::fromStdString((kSource / "app/desktop/kelvara.png").string()));
    EXPECT_EQ(icon.size(), QSize(256, 256)) << "installed under icons/hicolor/256x256";
}

TEST(AnInstalledTree, RunsTheProgramWithThePlugInFromItsLibraryFolder) {
    // The raw image gets a folder of its own, so the installed tree holds nothing but what the
    // installation put there.
    TempDir prefix, data;
    // Installs from the existing build tree, which therefore has to be built already; --prefix
    // redirects it to the temporary folder.
    const auto install =
        RunCommand({"cmake", "--install", kBuild.string(), "--prefix", prefix.Path().string()});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    const fs::path root = prefix.Path();
    for (const char* file :
         {"bin/kelvara", "lib/kelvara/rawlib.so", "share/applications/kelvara.desktop",
          "share/icons/hicolor/256x256/apps/kelvara.png",
          "share/metainfo/org.kelvara.Kelvara.metainfo.xml"})
        EXPECT_TRUE(fs::exists(root / file)) << file;

    // The plug-in decodes the raw image; without it only the 160 x 120 preview
    // would be readable.
    const std::string dng = data.File("a.dng");
    kelvara::test::WriteDngFixture(dng);
    // Starts the installed copy, so the plug-in has to be found from that program's place.
    const auto info = RunCommand({(root / "bin/kelvara").string(), "info", dng});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Pixel : 320 x 240"), std::string::npos) << info.out;
}
