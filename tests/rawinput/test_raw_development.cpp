#include <gtest/gtest.h>

#include <array>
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

}  // namespace
