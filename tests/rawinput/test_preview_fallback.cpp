// Camera files the RAW decoder cannot develop: a load tells a camera or a
// compression newer than the decoder (LibRaw 0.20 here) from a damaged file by
// the file's own structure, and takes the newer one from the largest JPEG the
// camera stored, turned upright once.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imaging/ie_stream.h"
#include "imaging/ie_translate.h"
#include "imaging/img_io.h"
#include "imaging/reader_util.h"
#include "rawinput/plugin_host.h"
#include "rawinput/raw_anatomy.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/tiff_builder.h"

using kelvara::test::DngFixtureOptions;
using kelvara::test::EncodeJpeg;
using kelvara::test::ReadBytes;
using kelvara::test::TempDir;
using kelvara::test::WriteBytes;

namespace {

// The notes of a camera newer than the decoder, in the language the test runs in.
std::string newer(const std::string& camera, const std::string& detail) {
    return IETrF("%1은(는) 이 프로그램의 RAW 디코더보다 새로운 카메라입니다%2", camera, detail);
}

std::string fromPreview(const std::string& newerNote, const std::string& size) {
    return IETrF("%1; 그림은 카메라 내장 미리보기(%2)에서 가져왔습니다", newerNote, size);
}

const std::string kData = std::string(KELVARA_SOURCE_DIR) + "/tests/data";

class AnUndevelopedRawFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_GE(IEInstallRawDecoder(), 1); }
    TempDir dir;
};

// A phone's DNG 1.7: the raw image JPEG XL compressed, a full-size JPEG preview
// of the five bands as the mosaic stores them: red, green, blue, grey, white
// from left to right.
DngFixtureOptions phoneDng(int orientation) {
    DngFixtureOptions o = kelvara::test::JpegXlDngOptions(320, 240);
    o.make = "Apple";
    o.model = "iPhone 16 Pro";
    o.orientation = orientation;
    return o;
}

TEST_F(AnUndevelopedRawFile, IsTakenFromItsFullSizePreviewUprightOnce) {
    // Where the red band (left in the stored picture) and the white one (right)
    // are when the picture stands upright.
    struct Case {
        int orientation;
        int width, height;
        int redX, redY, whiteX, whiteY;
    };
    const Case cases[] = {
        {1, 320, 240, 10, 120, 310, 120},
        {3, 320, 240, 310, 120, 10, 120},
        {6, 240, 320, 120, 10, 120, 310},  // a quarter turn clockwise: left goes on top
        {8, 240, 320, 120, 310, 120, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const std::string path = dir.File("phone.dng");
        kelvara::test::WriteDngFixture(path, phoneDng(c.orientation));
        TImgIO io;
        io.LoadFromFile(path);
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        const TIEBitmap& image = io.Bitmap();
        ASSERT_EQ(image.Width(), c.width);
        ASSERT_EQ(image.Height(), c.height);
        EXPECT_EQ(io.Params.Width, c.width);
        EXPECT_EQ(io.Params.Height, c.height);
        const TRGB red = image.GetPixelRGB(c.redX, c.redY);
        const TRGB white = image.GetPixelRGB(c.whiteX, c.whiteY);
        EXPECT_GT(red.r, red.g + 80);
        EXPECT_GT(red.r, red.b + 80);
        EXPECT_GT(white.r, 220);
        EXPECT_GT(white.b, 220);
        // Turned already: a viewer must not turn it again.
        EXPECT_EQ(io.Params.EXIF_Orientation, 1);
        EXPECT_TRUE(io.Params.RAW_FromPreview);
        EXPECT_EQ(io.Params.RAW_DecoderNote,
                  fromPreview(newer("Apple iPhone 16 Pro",
                                    IETr(" (RAW 이미지가 JPEG XL 압축(52546)을 씁니다)")),
                              std::to_string(c.width) + " × " + std::to_string(c.height)));
        // The camera's metadata, read by our own readers.
        EXPECT_EQ(io.Params.EXIF_Model, "iPhone 16 Pro");
        EXPECT_NEAR(io.Params.EXIF_FNumber, 5.6, 1e-6);
        EXPECT_EQ(io.Params.EXIF_ISOSpeedRatings[0], 200);
    }
}

// The real Canon EOS R6 file the tests keep had its image data removed: its
// tracks point past its end. That is a damaged file, not a camera the decoder
// does not know; with its tracks' data put back (a 3408 x 2272 JPEG where the
// camera's full-size JPEG was, zeros for the raw images) it is whole, and the
// decoder of Debian 12 does not know the camera.
TEST_F(AnUndevelopedRawFile, OfARealCr3IsDamagedWithoutItsDataAndNewerWithIt) {
    const std::string pruned = kData + "/canon_r6_pruned.cr3";
    TImgIO io;
    io.LoadFromFile(pruned);
    ASSERT_TRUE(io.Aborting);
    EXPECT_EQ(io.AbortReason, IETr(kIEEndsEarly));

    // Where the sample's four tracks say their first samples lie (exiftool -v
    // lists them): the full-size JPEG, then the small and the full raw image
    // and the timed metadata, the last ending here.
    constexpr size_t kJpegAt = 0x78200, kJpegRoom = 0xeb073, kEnd = 0x4ea600 + 0x1d056;
    std::vector<uint8_t> bytes = ReadBytes(pruned);
    ASSERT_LT(bytes.size(), kJpegAt);
    const std::vector<uint8_t> jpeg = EncodeJpeg(3408, 2272, 90, 120, 150);
    ASSERT_LE(jpeg.size(), kJpegRoom);
    bytes.resize(kEnd, 0);
    std::copy(jpeg.begin(), jpeg.end(), bytes.begin() + kJpegAt);
    const std::string whole = dir.File("IMG_0001.CR3");
    WriteBytes(whole, bytes);

    io.LoadFromFile(whole);
    if (!io.Aborting && !io.Params.RAW_FromPreview)
        GTEST_SKIP() << "this RAW decoder knows the Canon EOS R6";
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Bitmap().Width(), 3408);
    EXPECT_EQ(io.Bitmap().Height(), 2272);
    EXPECT_EQ(io.Params.RAW_DecoderNote, fromPreview(newer("Canon EOS R6", ""), "3408 × 2272"));
    const TRGB pixel = io.Bitmap().GetPixelRGB(1704, 1136);
    EXPECT_NEAR(pixel.r, 90, 3);
    EXPECT_NEAR(pixel.b, 150, 3);
    EXPECT_EQ(io.Params.EXIF_Make, "Canon");
    EXPECT_EQ(io.Params.EXIF_DateTimeOriginal, "2021:05:12 12:21:21");
}

// A Fujifilm RAF: a header pointing at a JPEG, a directory of the raw image's
// sizes (height first) and the raw data.
std::vector<uint8_t> raf(bool cutShort) {
    const std::vector<uint8_t> jpeg = EncodeJpeg(96, 64, 10, 20, 30);
    const std::vector<uint8_t> directory = {0,    0,    0, 2,                  // two entries
                                            0x01, 0x00, 0, 4, 0, 72, 0, 128,   // full size
                                            0x01, 0x11, 0, 4, 0, 64, 0, 120};  // cropped
    std::vector<uint8_t> file(108, 0);
    const char kMagic[] = "FUJIFILMCCD-RAW ";
    std::copy(kMagic, kMagic + 16, file.begin());
    const auto put = [&](size_t at, size_t value) {
        for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
    };
    const size_t jpegAt = file.size(), directoryAt = jpegAt + jpeg.size();
    const size_t dataAt = directoryAt + directory.size(), dataLength = 128 * 72 * 2;
    put(84, jpegAt);
    put(88, jpeg.size());
    put(92, directoryAt);
    put(96, directory.size());
    put(100, dataAt);
    put(104, dataLength);
    file.insert(file.end(), jpeg.begin(), jpeg.end());
    file.insert(file.end(), directory.begin(), directory.end());
    file.resize(dataAt + (cutShort ? dataLength / 2 : dataLength), 0);
    return file;
}

TEST(ARawFileAnatomy, OfARafGivesItsJpegAndCroppedSizeOrItsDamage) {
    std::vector<uint8_t> whole = raf(false);
    TIEMemoryStream stream(whole);
    const TIERawAnatomy a = IEInspectRawFile(stream);
    EXPECT_EQ(a.structure, TIERawAnatomy::Structure::Sound);
    EXPECT_EQ(a.sensorWidth, 120);
    EXPECT_EQ(a.sensorHeight, 64);
    ASSERT_TRUE(a.largestJpeg);
    EXPECT_EQ(a.largestJpeg->width, 96);
    EXPECT_EQ(a.largestJpeg->height, 64);
    EXPECT_EQ(a.largestJpeg->pos, 108u);

    std::vector<uint8_t> cut = raf(true);
    TIEMemoryStream cutStream(cut);
    const TIERawAnatomy damaged = IEInspectRawFile(cutStream);
    EXPECT_EQ(damaged.structure, TIERawAnatomy::Structure::Damaged);
    EXPECT_EQ(damaged.damage, IETr(kIEEndsEarly));
}

}  // namespace
