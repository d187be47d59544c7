// Files that declare far more image than they hold, and the memory budget of an
// image, through the real program: each is refused at once, by a message that
// names it, with a small peak, and nothing is written for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/dng_fixture.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";
const fs::path kData = fs::path(KELVARA_SOURCE_DIR) / "tests" / "data";

// Far below what any of the files claims (2.7 GB and up).
constexpr long kSmallPeakKiB = 256 * 1024;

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
            EXPECT_NE(r.err.find("kelvara: cannot decode " + path + ": "), std::string::npos)
                << r.err;
            if (kResidentSizeIsMeaningful) {
                EXPECT_LT(r.maxResidentKiB, kSmallPeakKiB) << argv[3];
            }
        }
        EXPECT_EQ(NamesIn(dir.Path().string()), (std::set<std::string>{name}));
    }
}

TEST(KelvaraOnABomb, KeepsToTheImageMemoryBudgetOfTheSettingsFile) {
    TempDir dir;
    const std::string settings = dir.File("kelvara.ini");
    WriteBytes(settings, {'[', 'L', 'i', 'm', 'i', 't', 's', ']', '\n', 'I', 'm', 'a', 'g',
                          'e', 'M', 'e', 'm', 'o', 'r', 'y', 'M', 'B',  '=', '1', '\n'});
    WriteTiffSource(dir.File("big.tif"), PatternImage(1000, 700));
    DngFixtureOptions o;
    o.width = 640;
    o.height = 480;
    WriteDngFixture(dir.File("raw.dng"), o);

    const CommandResult info =
        RunCommand({kKelvara, "--settings", settings, "info", dir.File("big.tif")});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_NE(info.err.find("cannot decode " + dir.File("big.tif") +
                            ": the 1000 x 700 image needs 3 MB, more than the 1 MB one image "
                            "may take"),
              std::string::npos)
        << info.err;
    const CommandResult raw =
        RunCommand({kKelvara, "--settings", settings, "convert", dir.File("raw.dng")});
    EXPECT_EQ(raw.exitCode, 1);
    EXPECT_NE(raw.err.find("cannot decode " + dir.File("raw.dng") +
                           ": the image is too large for the memory available"),
              std::string::npos)
        << raw.err;
    EXPECT_FALSE(fs::exists(dir.File("raw_Kv.jpg")));
    // A description decodes nothing, so the budget does not stand in its way.
    const CommandResult described =
        RunCommand({kKelvara, "--settings", settings, "info", dir.File("raw.dng")});
    EXPECT_EQ(described.exitCode, 0) << described.err;
    EXPECT_NE(described.out.find("Pixel : 640 x 480\n"), std::string::npos) << described.out;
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

}  // namespace
