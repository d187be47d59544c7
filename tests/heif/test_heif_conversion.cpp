// Phone pictures through `kelvara convert`, judged by outside tools: libheif's
// own heif-convert decodes the source, djpeg and libtiff the output; both must
// show the same upright picture in the same colours, and exiftool must read the
// camera's fields, the position, the XMP packet and the colour profile from
// the output as from the source, with the orientation at 1.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/cicp_icc.h"
#include "tests/fixtures/heif_fixture.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/exiftool_report.h"
#include "tests/support/outside_decoders.h"
#include "tests/support/rgb_picture.h"
#include "tests/support/test_util.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

const std::string kKelvara = std::string(KELVARA_BIN_DIR) + "/kelvara";

struct Source {
    const char* name;
    HeifFixtureOptions options;
};

Source PhoneHeic() {
    // A 10-bit HEVC photo taken with the phone turned, as phones store them: a
    // thumbnail item, EXIF with the same turn, GPS, XMP and an ICC profile.
    HeifFixtureOptions o;
    o.width = 160;
    o.height = 96;
    o.bitDepth = 10;
    o.orientation = 6;
    o.thumbnail = 48;
    o.xmp = true;
    return {"phone.heic", o};
}

Source DisplayP3Avif() {
    HeifFixtureOptions o;
    o.codec = HeifCodec::Av1;
    o.width = 128;
    o.height = 80;
    o.orientation = 8;
    o.colour = HeifColour::NclxDisplayP3;
    return {"display_p3.avif", o};
}

struct Case {
    Source source;
    bool jpeg;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.source.name << (c.jpeg ? " to JPEG" : " to TIFF");
}

class AConvertedPhonePicture : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        for (const char* tool : {"exiftool", "djpeg", "tiff2rgba", "tiffset", "heif-convert"}) {
            KELVARA_REQUIRE_TOOL(tool);
        }
        const Case& c = GetParam();
        m_source = m_dir.File(c.source.name);
        std::string error;
        ASSERT_TRUE(WriteHeifFixture(m_source, c.source.options, &error)) << error;
        const std::string outDir = m_dir.File("out");
        fs::create_directory(outDir);
        const CommandResult run = RunCommand(
            {kKelvara, "--settings", m_dir.File("none.ini"), "convert", "--output-dir", outDir,
             "--format", c.jpeg ? "jpg" : "tif", "--compression", "lzw", m_source});
        ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
        std::vector<std::string> outputs;
        for (const auto& e : fs::directory_iterator(outDir)) outputs.push_back(e.path().string());
        ASSERT_EQ(outputs.size(), 1u) << run.out;
        m_output = outputs[0];
    }

    TempDir m_dir;
    std::string m_source, m_output;
};

TEST_P(AConvertedPhonePicture, ShowsWhatHeifConvertShowsUprightOnce) {
    const Case& c = GetParam();
    // libheif's own converter, as the reference: it applies irot/imir too.
    const std::string reference = m_dir.File("reference.jpg");
    const CommandResult ref = RunCommand({"heif-convert", "-q", "100", m_source, reference});
    ASSERT_EQ(ref.exitCode, 0) << ref.err << ref.out;
    const DecodedPicture expected = DecodeJpegWithDjpeg(reference);
    ASSERT_TRUE(expected.picture) << testing::PrintToString(expected.complaints);
    const DecodedPicture got = c.jpeg ? DecodeJpegWithDjpeg(m_output)
                                      : DecodeTiffWithTiff2rgba(m_output, m_dir.Path().string());
    ASSERT_TRUE(got.picture && got.complaints.empty()) << testing::PrintToString(got.complaints);

    // The output carries orientation 1 and is shown as stored.
    const ExiftoolReport tags = ReadWithExiftool(m_output, {"Orientation"}, false);
    EXPECT_EQ(tags.Get("IFD0:Orientation"), "1");
    const RgbPicture& a = *expected.picture;
    const RgbPicture& b = *got.picture;
    ASSERT_EQ(b.width, c.source.options.width);
    ASSERT_EQ(b.height, c.source.options.height);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    // Each quadrant's mean: the picture stands the same way round, in the same
    // colours (heif-convert's 8 bits and ours may round a level apart).
    for (int q = 0; q < 4; ++q) {
        const int x0 = (q % 2) * b.width / 2, y0 = (q / 2) * b.height / 2;
        const auto ma = MeanColour(a, x0 + 2, y0 + 2, x0 + b.width / 2 - 2, y0 + b.height / 2 - 2);
        const auto mb = MeanColour(b, x0 + 2, y0 + 2, x0 + b.width / 2 - 2, y0 + b.height / 2 - 2);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(mb[size_t(ch)], ma[size_t(ch)], 3.0)
                << "quadrant " << q << " channel " << ch;
    }
    const auto whole = MeanColour(b), reference3 = MeanColour(a);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(whole[size_t(ch)], reference3[size_t(ch)], 2.0);
    // And it is the picture that was taken, not one both decoders turned wrong.
    const auto taken =
        MeanColour(HeifFixturePicture(b.width, b.height), 2, 2, b.width / 2 - 2, b.height / 2 - 2);
    const auto shown = MeanColour(b, 2, 2, b.width / 2 - 2, b.height / 2 - 2);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(shown[size_t(ch)], taken[size_t(ch)], 8.0);
}

TEST_P(AConvertedPhonePicture, KeepsTheCamerasFieldsPositionXmpAndProfile) {
    const Case& c = GetParam();
    const std::vector<std::string> fields = {"IFD0:Make",
                                             "IFD0:Model",
                                             "ExifIFD:DateTimeOriginal",
                                             "ExifIFD:ExposureTime",
                                             "ExifIFD:FNumber",
                                             "ExifIFD:ISO",
                                             "ExifIFD:FocalLength",
                                             "GPS:GPSLatitudeRef",
                                             "GPS:GPSLatitude",
                                             "GPS:GPSLongitudeRef",
                                             "GPS:GPSLongitude",
                                             "GPS:GPSAltitude"};
    std::vector<std::string> tags;
    for (const std::string& f : fields) tags.push_back(f.substr(f.find(':') + 1));
    tags.insert(tags.end(), {"Orientation", "ProfileDescription", "RedMatrixColumn", "CreatorTool",
                             "XMP-tiff:Orientation"});
    const auto r = ReadWithExiftool({m_source, m_output}, tags, false);
    const ExiftoolReport& source = r[0];
    const ExiftoolReport& output = r[1];
    ASSERT_TRUE(source.ran && output.ran);
    for (const std::string& f : fields) {
        ASSERT_TRUE(source.Has(f)) << f << " not in the source";
        // Rationals are written anew with a denominator of a million.
        const double s = std::atof(source.Get(f).c_str()), o = std::atof(output.Get(f).c_str());
        EXPECT_TRUE(output.Get(f) == source.Get(f) || std::fabs(s - o) <= 1e-6 * std::max(1.0, s))
            << f << ": output " << output.Get(f) << ", source " << source.Get(f);
    }
    // The source says 6 or 8 in its EXIF and turns the picture with irot.
    EXPECT_NE(source.Get("IFD0:Orientation"), "1");
    EXPECT_EQ(output.Get("IFD0:Orientation"), "1");
    if (c.source.options.xmp) {
        EXPECT_EQ(output.Get("XMP-xmp:CreatorTool"), "Kelvara fixture");
        EXPECT_EQ(output.Get("XMP-tiff:Orientation"), "1");
    }
    if (c.source.options.colour == HeifColour::Icc) {
        EXPECT_EQ(output.Get("ICC-header:ProfileDescription") +
                      output.Get("ICC_Profile:ProfileDescription"),
                  "Kelvara Test RGB");
    } else {
        // Display P3 adapted to D50: the red column as the published profiles have it.
        EXPECT_EQ(output.Get("ICC_Profile:ProfileDescription"), "Display P3 primaries, sRGB curve");
        double x = 0, y = 0, z = 0;
        ASSERT_EQ(std::sscanf(output.Get("ICC_Profile:RedMatrixColumn").c_str(), "%lf %lf %lf", &x,
                              &y, &z),
                  3);
        EXPECT_NEAR(x, 0.5151, 0.001);
        EXPECT_NEAR(y, 0.2412, 0.001);
        EXPECT_NEAR(z, -0.0011, 0.001);
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, AConvertedPhonePicture,
                         ::testing::Values(Case{PhoneHeic(), true}, Case{PhoneHeic(), false},
                                           Case{DisplayP3Avif(), true},
                                           Case{DisplayP3Avif(), false}),
                         [](const auto& info) {
                             std::string n = std::string(info.param.source.name) +
                                             (info.param.jpeg ? "_to_jpeg" : "_to_tiff");
                             for (char& ch : n)
                                 if (ch == '.') ch = '_';
                             return n;
                         });

}  // namespace
