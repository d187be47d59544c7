#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "imaging/color_spaces.h"
#include "imaging/img_io.h"
#include "rawinput/plugin_host.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/chart_score.h"
#include "tests/support/test_util.h"

using kelvara::test::ChartScore;
using kelvara::test::DngFixtureOptions;
using kelvara::test::TempDir;

namespace {

// XYZ -> camera of a sensor unlike sRGB (a common camera's daylight matrix):
// a matrix applied the wrong way round, or the white balance taken from the
// wrong tag, shows at once with it.
constexpr std::array<float, 9> kCameraMatrix = {0.6722f, -0.0635f, -0.0963f, -0.4287f, 1.2460f,
                                                0.2028f, -0.0908f, 0.2162f,  0.5668f};

class ARawDevelopment : public ::testing::Test {
protected:
    static void SetUpTestSuite() { IEInstallRawDecoder(); }

    std::string chart(bool cameraMatrix) {
        DngFixtureOptions opt;
        opt.width = 768;
        opt.height = 512;
        opt.withPreview = false;
        opt.colorChart = true;
        if (cameraMatrix) opt.colorMatrix = kCameraMatrix;
        const std::string path = dir.File(cameraMatrix ? "camera.dng" : "srgb.dng");
        kelvara::test::WriteDngFixture(path, opt);
        return path;
    }

    // The accurate development: camera white balance, AHD, no brightening.
    static void develop(TIOParamsVals& p, TIEColorSpace space, int bits) {
        p.RAW_ColorSpace = space;
        p.RAW_OutputBits = bits;
        p.RAW_UseCameraWB = true;
        p.RAW_Demosaic = 1;
        p.RAW_AutoBright = false;
    }

    TempDir dir;
};

TEST_F(ARawDevelopment, ShowsTheChartThroughItsProfileIn16BitTiff) {
    for (const bool cameraMatrix : {false, true}) {
        const std::string source = chart(cameraMatrix);
        for (const TIEColorSpace space :
             {iecsSRGB, iecsAdobeRGB, iecsProPhotoRGB, iecsLinearSRGB}) {
            SCOPED_TRACE(std::string(IEColorSpaceName(space)) + (cameraMatrix ? ", camera" : ""));
            TImgIO io;
            develop(io.Params, space, 16);
            io.LoadFromFile(source);
            ASSERT_FALSE(io.Aborting);
            ASSERT_EQ(io.Bitmap().PixelFormat(), ie48RGB);
            EXPECT_EQ(io.Params.InputICC, IEColorSpaceProfile(space));
            const std::string out = dir.File("out.tif");
            io.SaveToFileTIFF(out);
            const ChartScore s = kelvara::test::ScoreChartFile(out);
            EXPECT_TRUE(s.tagged);
            EXPECT_LE(s.mean, 0.05);
            EXPECT_LE(s.max, 0.2);
        }
    }
}

// The developed image leaves the plug-in as LibRaw would write it, turned
// upright for every kind of turn and mirror: in linear values, 8 and 16 bits,
// it matches dcraw_emu's development with the same settings within a step of
// rounding (our curve is the host's table, LibRaw's its own).
TEST_F(ARawDevelopment, MatchesDcrawEmuInEveryOrientation) {
    for (const int orientation : {1, 3, 6, 8}) {
        DngFixtureOptions opt;
        opt.width = 96;
        opt.height = 64;
        opt.withPreview = false;
        opt.colorChart = true;
        opt.colorMatrix = kCameraMatrix;
        opt.orientation = orientation;
        const std::string source = dir.File("turned" + std::to_string(orientation) + ".dng");
        kelvara::test::WriteDngFixture(source, opt);
        const auto peer = kelvara::test::RunCommand(
            {"dcraw_emu", "-q", "3", "-w", "-o", "1", "-W", "-g", "1", "1", "-6", "-T", source});
        ASSERT_EQ(peer.exitCode, 0) << peer.err;
        const kelvara::test::ScoredPicture theirs =
            kelvara::test::ReadTiffForScore(source + ".tiff");
        for (const int bits : {8, 16}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + ", " +
                         std::to_string(bits) + " bits");
            TImgIO io;
            develop(io.Params, iecsLinearSRGB, bits);
            io.LoadFromFile(source);
            ASSERT_FALSE(io.Aborting) << io.AbortReason;
            const std::string out = dir.File("ours.tif");
            io.SaveToFileTIFF(out);
            const kelvara::test::ScoredPicture ours = kelvara::test::ReadTiffForScore(out);
            ASSERT_EQ(ours.bits, bits);
            ASSERT_EQ(ours.width, theirs.width);
            ASSERT_EQ(ours.height, theirs.height);
            double worst = 0;
            for (size_t i = 0; i < ours.rgb.size(); ++i)
                worst = std::max(worst, double(std::abs(ours.rgb[i] - theirs.rgb[i])));
            EXPECT_LE(worst, bits == 8 ? 1.01 / 255 : 2.01 / 65535);
        }
    }
}

}  // namespace
