// A description of a file (TImgIO::LoadInfoFromFile: what `kelvara info` and
// its --keys print) says what a full read says, without decoding any pixels.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/img_io.h"
#include "rawinput/plugin_host.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/convert_fixtures.h"
#include "tests/support/test_util.h"

using kelvara::test::DngFixtureOptions;
using kelvara::test::TempDir;

namespace {

const std::string kData = std::string(KELVARA_SOURCE_DIR) + "/tests/data";

class ADescription : public ::testing::Test {
protected:
    // The suite needs at least one raw decoder registered before its first load, so it is
    // installed once here and a result below 1 fails the setup.
    static void SetUpTestSuite() { ASSERT_GE(IEInstallRawDecoder(), 1); }
    TempDir dir;
};

// Loads each file twice, fully and as a description, and takes the full read as the expected
// result. No property value is written down here, so a change that alters both reads alike passes.
TEST_F(ADescription, SaysWhatAFullReadSaysWithoutDecodingForEveryFormat) {
    DngFixtureOptions turned;
    turned.orientation = 6;
    turned.jpegPreview = true;
    turned.previewWidth = 480;
    turned.previewHeight = 320;
    kelvara::test::WriteDngFixture(dir.File("turned.dng"), turned);
    // A camera newer than the decoder: read from its preview.
    DngFixtureOptions newer = kelvara::test::JpegXlDngOptions(320, 240);
    newer.orientation = 6;
    kelvara::test::WriteDngFixture(dir.File("newer.dng"), newer);
    kelvara::test::WriteTiffSource(dir.File("plain.tif"), kelvara::test::PatternImage(90, 60));
    const std::vector<std::string> files = {
        kData + "/camera/canon-ixus.jpg",
        kData + "/camera/45-gps_ifd.jpg",
        kData + "/canon_r6_pruned.cr3",
        kData + "/raw_mm_makernote_gps.tif",
        kData + "/huge_text_chunk_after_png_image.png",
        dir.File("turned.dng"),
        dir.File("newer.dng"),
        dir.File("plain.tif"),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        // Two fresh objects per file keep properties of one load from showing up in the other or
        // in the next file.
        TImgIO full, described;
        full.LoadFromFile(file);
        described.LoadInfoFromFile(file);
        // Compares the two outcomes instead of demanding success: a file that the full read
        // refuses must be refused by the description too.
        EXPECT_EQ(described.Aborting, full.Aborting) << described.AbortReason;
        EXPECT_TRUE(described.Bitmap().IsEmpty());
        const std::vector<std::string> keys = full.Params.PropertyKeys();
        // The key lists must match in content and order before values are compared, since the loop
        // below asks only for the full read's keys.
        ASSERT_EQ(described.Params.PropertyKeys(), keys);
        for (const std::string& key : keys)
            EXPECT_EQ(described.Params.GetProperty(key), full.Params.GetProperty(key)) << key;
    }
}

}  // namespace
