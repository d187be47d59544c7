/*
 * Checks how convert develops raw files, using a generated DNG that holds a colour chart. Each
 * test writes the chart with writeChart, runs the command and then measures the resulting chart_Kv
 * file, either as a colour difference from the true chart or as pixel values. The accurate
 * development is held to tight limits in several colour spaces, while the classic one only has to
 * be the default, untagged and visibly different. Runs within a test overwrite the same output
 * name, so each result must be read before the next run.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "imaging/ie_translate.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/chart_score.h"
#include "tests/support/kelvara_command.h"
#include "tests/support/test_util.h"

namespace {

using namespace kelvara::test;

// XYZ -> camera of a sensor unlike sRGB (a common camera's daylight matrix).
constexpr std::array<float, 9> kCameraMatrix = {0.6722f, -0.0635f, -0.0963f, -0.4287f, 1.2460f,
                                                0.2028f, -0.0908f, 0.2162f,  0.5668f};

// Writes the chart as a DNG without a preview and returns its full path. Without cameraMatrix the
// fixture's default matrix stays in place. Calling it again with the same name replaces the file.
std::string writeChart(const TempDir& dir, const std::string& name, bool cameraMatrix) {
    DngFixtureOptions opt;
    opt.width = 768;
    opt.height = 512;
    opt.withPreview = false;
    opt.colorChart = true;
    if (cameraMatrix) opt.colorMatrix = kCameraMatrix;
    WriteDngFixture(dir.File(name), opt);
    return dir.File(name);
}

// One row of the accuracy table: the three option values passed to the command, then the limits
// for its result.
struct DevelopCase {
    const char* space;
    const char* format;
    const char* depth;
    double mean, max;  // the most CIEDE2000 the chart may be off
};

// Holds no state and only carries the parameter. The plain TEST cases below share its name but do
// not use this class; the parameterized ones are registered under the EverySpace/ prefix, so the
// two groups stay apart.
class KelvaraDevelop : public testing::TestWithParam<DevelopCase> {};

// The accurate development shows the chart as it is, through the file's own
// profile, in every space: 16-bit TIFF within 0.05 (mean) and 0.2 (largest
// patch), 8-bit JPEG at quality 100 within 0.3 and 0.6. Both camera matrices:
// one the identity of sRGB, one a real sensor's.
TEST_P(KelvaraDevelop, ShowsTheColourChartAsItIs) {
    const DevelopCase& c = GetParam();
    TempDir dir;
    // Both matrices run in one test and reuse the same source and output names. The ASSERT on the
    // exit code keeps a failed second run from being scored on the first run's file.
    for (const bool cameraMatrix : {false, true}) {
        SCOPED_TRACE(cameraMatrix ? "camera matrix" : "sRGB matrix");
        const std::string source = writeChart(dir, "chart.dng", cameraMatrix);
        const auto r = KelvaraConvert(dir, {"--develop", "accurate", "--color-space", c.space,
                                            "--format", c.format, "--depth", c.depth, source});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string out =
            dir.File(std::string("chart_Kv.") + (std::string(c.format) == "tif" ? "tif" : "jpg"));
        const ChartScore s = ScoreChartFile(out);
        EXPECT_TRUE(s.tagged);
        EXPECT_LE(s.mean, c.mean);
        EXPECT_LE(s.max, c.max);
    }
}

// The last argument builds test names such as srgb_tif. Names must be unique and hold only
// letters, digits and underscores. Depth is left out because space and format already tell these
// rows apart; a second row with the same pair would need it in the name.
INSTANTIATE_TEST_SUITE_P(EverySpace, KelvaraDevelop,
                         testing::Values(DevelopCase{"srgb", "tif", "16", 0.05, 0.2},
                                         DevelopCase{"adobe", "tif", "16", 0.05, 0.2},
                                         DevelopCase{"prophoto", "tif", "16", 0.05, 0.2},
                                         DevelopCase{"srgb", "jpg", "8", 0.3, 0.6},
                                         DevelopCase{"adobe", "jpg", "8", 0.3, 0.6},
                                         DevelopCase{"prophoto", "jpg", "8", 0.3, 0.6}),
                         [](const testing::TestParamInfo<DevelopCase>& info) {
                             return std::string(info.param.space) + "_" + info.param.format;
                         });

TEST(KelvaraDevelop, TheClassicDevelopmentIsTheDefaultAndUntagged) {
    TempDir dir;
    const std::string source = writeChart(dir, "chart.dng", false);
    ASSERT_EQ(KelvaraConvert(dir, {"--format", "tif", source}).exitCode, 0);
    // The bytes are kept in memory because the next run writes to the same path.
    const std::vector<uint8_t> byDefault = ReadBytes(dir.File("chart_Kv.tif"));
    ASSERT_EQ(KelvaraConvert(dir, {"--develop", "classic", "--format", "tif", source}).exitCode, 0);
    EXPECT_EQ(ReadBytes(dir.File("chart_Kv.tif")), byDefault);
    const ChartScore s = ScoreChartFile(dir.File("chart_Kv.tif"));
    EXPECT_FALSE(s.tagged);
    // The limit is far above the 0.05 allowed for an accurate 16-bit TIFF, so the two developments
    // cannot be confused.
    EXPECT_GT(s.mean, 3.0) << "the classic look is not the chart's";
}

// 16 bits are real 16-bit data: far more levels than 256 across the chart.
TEST(KelvaraDevelop, SixteenBitTiffHoldsMoreThan256Levels) {
    TempDir dir;
    const std::string source = writeChart(dir, "chart.dng", true);
    ASSERT_EQ(KelvaraConvert(dir, {"--develop", "accurate", "--depth", "16", "--format", "tif",
                                   "--compression", "LZW", source})
                  .exitCode,
              0);
    const ScoredPicture p = ReadTiffForScore(dir.File("chart_Kv.tif"));
    ASSERT_EQ(p.bits, 16);
    int off257 = 0;
    for (float v : p.rgb) {
        // An 8-bit value n widened to 16 bits is n * 257: 255 becomes 65535 and 128 becomes 32896.
        // Such values leave no remainder, while true 16-bit data rarely hits a multiple of 257.
        // Rounding recovers the stored integer from the 0 to 1 float.
        const long s = std::lround(v * 65535);
        off257 += s % 257 != 0;
    }
    EXPECT_GT(off257, int(p.rgb.size() / 2)) << "16-bit values are not 8-bit ones times 257";
}

// Separates two outcomes of asking for 16 bits. A TIFF compression that cannot hold them is a
// usage error with code 2, while a JPEG is still written, with code 0 and a notice on stderr.
TEST(KelvaraDevelop, RefusesWhatCannotBeWrittenAndSaysWhatJpegCannotHold) {
    TempDir dir;
    const std::string source = writeChart(dir, "chart.dng", false);
    const std::pair<const char*, const char*> refusals[] = {
        {"G4FAX",
         "16비트 TIFF 파일에는 흑백만 저장하는 CCITT(팩스) 압축을 쓸 수 없습니다: 다른 압축이나 "
         "8비트를 고르세요"},
        {"JPEG",
         "16비트 TIFF 파일에는 8비트만 저장하는 JPEG 압축을 쓸 수 없습니다: 다른 압축이나 8비트를 "
         "고르세요"},
    };
    for (const auto& [compression, why] : refusals) {
        const auto r = KelvaraConvert(
            dir, {"--depth", "16", "--format", "tif", "--compression", compression, source});
        EXPECT_EQ(r.exitCode, 2) << compression;
        EXPECT_NE(r.err.find(std::string("kelvara: convert: ") + IETr(why) + "\n"),
                  std::string::npos)
            << r.err;
    }
    const auto jpeg = KelvaraConvert(dir, {"--depth", "16", "--format", "jpg", source});
    EXPECT_EQ(jpeg.exitCode, 0);
    EXPECT_NE(jpeg.err.find(
                  IETr("JPEG 파일은 샘플당 8비트입니다: 16비트 깊이는 TIFF 파일에만 적용됩니다")),
              std::string::npos)
        << jpeg.err;

    // 0.25 is refused although it lies between 0 and 1, which the exposure test below uses with
    // success, so being within the range is not enough.
    EXPECT_EQ(KelvaraConvert(dir, {"--exposure", "0.25", source}).exitCode, 2);
    EXPECT_EQ(KelvaraConvert(dir, {"--exposure", "4", source}).exitCode, 2);
    EXPECT_EQ(KelvaraConvert(dir, {"--color-space", "cmyk", source}).exitCode, 2);
}

// Exposure acts in linear light: +1 EV doubles the linear value of the grey
// patches, as the chart's judge reads them.
TEST(KelvaraDevelop, ExposureDoublesTheLightPerStop) {
    TempDir dir;
    const std::string source = writeChart(dir, "chart.dng", false);
    // Develops the chart at the given exposure and returns the green value at the centre of one
    // grey patch. It uses EXPECT because an ASSERT cannot be used in a function that returns a
    // value. The linear colour space matters: in a gamma-coded one, doubling the light would not
    // double the number.
    auto greyOf = [&](const char* ev) {
        EXPECT_EQ(
            KelvaraConvert(dir, {"--develop", "accurate", "--color-space", "linear", "--depth",
                                 "16", "--format", "tif", "--exposure", ev, source})
                .exitCode,
            0);
        const ScoredPicture p = ReadTiffForScore(dir.File("chart_Kv.tif"));
        // A middle grey leaves room to double at +1 EV without reaching full scale, where clipping
        // would spoil the ratio.
        const ChartRect r = ChartPatchRect(21, p.width, p.height);  // neutral 5
        const int x = (r.x0 + r.x1) / 2, y = (r.y0 + r.y1) / 2;
        // Pixels are stored row by row with three values each, so + 1 picks green. The cast makes
        // the index arithmetic run in size_t.
        return double(p.rgb[(size_t(y) * p.width + x) * 3 + 1]);
    };
    const double base = greyOf("0"), brighter = greyOf("1"), darker = greyOf("-1.5");
    EXPECT_NEAR(brighter / base, 2.0, 0.02);
    // -1.5 EV means a factor of 2 to the power -1.5, which is 1 / 2.8284 or about 0.354.
    EXPECT_NEAR(darker / base, 1 / 2.8284, 0.01);
}

}  // namespace
