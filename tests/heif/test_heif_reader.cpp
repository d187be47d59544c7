// The HEIF and AVIF reader on files made by libheif's own encoders: the
// picture upright and in its colours at every depth, the photograph's metadata,
// the thumbnail item for the grid, the colour description, the memory budget
// and damaged files.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/cicp_icc.h"
#include "imaging/ie_builtin_formats.h"
#include "imaging/ie_formats.h"
#include "imaging/img_io.h"
#include "imaging/reader_util.h"
#include "tests/fixtures/heif_fixture.h"
#include "tests/support/rgb_picture.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"

namespace {

using namespace kelvara::test;

// The bitmap as R, G, B rows.
RgbPicture PictureOf(const TIEBitmap& bmp) {
    RgbPicture p(bmp.Width(), bmp.Height());
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            // TRGB keeps its bytes with blue first, so the channels are copied by name; copying
            // the pixel as three bytes would swap red and blue.
            const TRGB c = bmp.GetPixelRGB(x, y);
            p.At(x, y)[0] = c.r;
            p.At(x, y)[1] = c.g;
            p.At(x, y)[2] = c.b;
        }
    return p;
}

// The mean colour of each quadrant and of the white square agrees with the
// picture made, within what lossy coding moves a flat area. A turn or mirror
// applied twice, or not at all, swaps quadrants by a hundred levels or more.
std::string CompareWithFixture(const RgbPicture& got, int width, int height) {
    // The size is checked first because the areas below are laid out from the expected width and
    // height and would reach outside a smaller picture. A picture left on its side fails here
    // whenever its sides differ.
    if (got.width != width || got.height != height)
        return "size " + std::to_string(got.width) + " x " + std::to_string(got.height) +
               ", expected " + std::to_string(width) + " x " + std::to_string(height);
    // The expected picture is drawn at the same size, so both means of a pair cover the same
    // pixels.
    const RgbPicture want = HeifFixturePicture(width, height);
    const int w = width, h = height;
    // Inside each area, away from its edges.
    const std::array<std::array<int, 4>, 5> areas = {
        {{w / 2 + 4, 4, w - 4, h / 2 - 4},
         {4, h / 2 + 4, w / 2 - 4, h - 4},
         {w / 2 + 4, h / 2 + 4, w - 4, h - 4},
         {w / 4, h / 4, w / 2 - 4, h / 2 - 4},
         {w / 16 + 2, h / 16 + 2, w / 16 + w / 8 - 2, h / 16 + h / 8 - 2}}};
    // In order: top right, bottom left, bottom right, the inner part of the top left, and the
    // white square. At 320 x 240 the square is sampled over x 22 to 58, y 17 to 43, and the top
    // left from x 80, y 60, so the square does not disturb that mean.
    for (const auto& a : areas) {
        const auto g = MeanColour(got, a[0], a[1], a[2], a[3]);
        const auto e = MeanColour(want, a[0], a[1], a[2], a[3]);
        // A channel passes when its means differ by up to 6 levels. The first channel beyond that
        // ends the comparison with its description; an empty string means agreement.
        for (int c = 0; c < 3; ++c)
            if (std::fabs(g[size_t(c)] - e[size_t(c)]) > 6)
                return "area at " + std::to_string(a[0]) + "," + std::to_string(a[1]) +
                       ": channel " + std::to_string(c) + " is " + std::to_string(g[size_t(c)]) +
                       ", expected " + std::to_string(e[size_t(c)]);
    }
    return {};
}

// Registers the formats before each test and supplies a scratch folder and a reader. GoogleTest
// builds a new fixture object per test, so neither files nor loaded parameters pass from one test
// to the next, while the registration is repeated within the process.
class AHeifFile : public ::testing::Test {
protected:
    void SetUp() override { IERegisterBuiltinFormats(); }

    std::string Write(const HeifFixtureOptions& o, const std::string& name) {
        const std::string path = m_dir.File(name);
        std::string error;
        // An ASSERT cannot be used in a function that returns a value, so a failed write is
        // recorded with the encoder's message and the test goes on with the path.
        EXPECT_TRUE(WriteHeifFixture(path, o, &error)) << name << ": " << error;
        return path;
    }

    TempDir m_dir;
    // Several tests load more than once through this one reader, so they also check that a load
    // replaces what the previous one left.
    TImgIO io;
};

struct DepthCase {
    // Serves as the file's base name and as the suffix of the test's name, for which GoogleTest
    // takes only letters, digits and underscores.
    const char* name;
    HeifCodec codec;
    int bits;
    // The Exif orientation value handed to the fixture, 1 for upright. The test expects the reader
    // to report 1 whatever is given here.
    int orientation;
    bool alpha;
};

// Adds the parameter to the plain fixture by a second base, so that the TEST_F tests can go on
// using AHeifFile without one.
class AHeifFileOfEveryKind : public AHeifFile, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(AHeifFileOfEveryKind, LoadsUprightInItsColoursWithItsMetadata) {
    const DepthCase& c = GetParam();
    HeifFixtureOptions o;
    o.codec = c.codec;
    o.bitDepth = c.bits;
    o.orientation = c.orientation;
    o.alpha = c.alpha;
    const std::string path =
        Write(o, std::string(c.name) + (c.codec == HeifCodec::Av1 ? ".avif" : ".heic"));
    io.LoadFromFile(path);
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    // The 10 and 12-bit cases come out as 24-bit RGB too, since IsNativePixelFormat keeps its
    // default here. The depth of the file shows only in BitsPerSample.
    EXPECT_EQ(io.Bitmap().PixelFormat(), ie24RGB);
    // Comparing the text with an empty string makes a failure print which area and channel differ
    // and by how much.
    EXPECT_EQ(CompareWithFixture(PictureOf(io.Bitmap()), o.width, o.height), "");
    const TIOParamsVals& p = io.Params;
    EXPECT_EQ(p.FileType, c.codec == HeifCodec::Av1 ? ioAVIF : ioHEIF);
    // The upright size is expected, also for orientations 5 to 8, which exchange width and height.
    EXPECT_EQ(p.Width, o.width);
    EXPECT_EQ(p.Height, o.height);
    EXPECT_EQ(p.BitsPerSample, c.bits);
    EXPECT_EQ(p.SamplesPerPixel, c.alpha ? 4 : 3);
    // The Exif item says the orientation the decoder has already applied.
    EXPECT_EQ(p.EXIF_Orientation, 1);
    EXPECT_EQ(p.TIFF_Orientation, 1);
    EXPECT_TRUE(p.EXIF_HasEXIFData);
    EXPECT_EQ(p.EXIF_Make, "Kelvara Phones");
    EXPECT_EQ(p.EXIF_Model, "KP-10 Pro");
    EXPECT_EQ(p.EXIF_DateTimeOriginal, "2024:06:01 12:34:56");
    EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, 1.0 / 120);
    EXPECT_DOUBLE_EQ(p.EXIF_FNumber, 1.8);
    EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(1), 64);
    EXPECT_STREQ(p.EXIF_GPSLatitudeRef.c_str(), "N");
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees, 48);
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLongitudeSeconds, 40.2);
    EXPECT_EQ(p.ImageCount, 1);
    if (c.alpha) {
        // Opaque at the left edge, half transparent at the right.
        ASSERT_TRUE(io.Bitmap().HasAlphaChannel());
        const TIEBitmap* a = io.Bitmap().AlphaChannel();
        // The alpha plane has one byte per pixel. Both alpha cases are turned files, so a plane
        // left unturned beside an upright picture would not give 255 on the left and 127 on the
        // right of the middle row.
        EXPECT_NEAR(a->Scanline(o.height / 2)[0], 255, 4);
        EXPECT_NEAR(a->Scanline(o.height / 2)[o.width - 1], 127, 4);
    }
}

// Between them the cases take orientations 1, 2, 3, 5, 6, 7 and 8, HEVC at 8 and 10 bits and AV1
// at 8, 10 and 12. Alpha is tried once with each codec.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AHeifFileOfEveryKind,
    ::testing::Values(DepthCase{"hevc_8bit_upright", HeifCodec::Hevc, 8, 1, false},
                      DepthCase{"hevc_10bit_turned_right", HeifCodec::Hevc, 10, 6, false},
                      DepthCase{"hevc_8bit_transposed", HeifCodec::Hevc, 8, 5, false},
                      DepthCase{"av1_8bit_half_turn_alpha", HeifCodec::Av1, 8, 3, true},
                      DepthCase{"av1_10bit_turned_left", HeifCodec::Av1, 10, 8, false},
                      DepthCase{"av1_12bit_half_turn", HeifCodec::Av1, 12, 3, false},
                      DepthCase{"av1_8bit_mirrored", HeifCodec::Av1, 8, 2, false},
                      DepthCase{"hevc_8bit_transversed_alpha", HeifCodec::Hevc, 8, 7, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AHeifFile, DeliversDeepSamplesAt16BitsWhenTheNativeFormatIsAsked) {
    HeifFixtureOptions o;
    o.bitDepth = 10;
    const std::string path = Write(o, "deep.heic");
    // Has to be set before the load, which picks the bitmap's format; with the default the same
    // file gives 24-bit RGB, as the second reader below shows.
    io.Params.IsNativePixelFormat = true;
    io.LoadFromFile(path);
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    // Fatal on purpose: the rows are read as 16-bit words below, which would run past the end of a
    // 24-bit row.
    ASSERT_EQ(io.Bitmap().PixelFormat(), ie48RGB);
    // The same picture as the 8-bit reduction, at 257 times the scale.
    TIEBitmap wide = io.Bitmap();
    // A separate reader, so that the native format asked of the first one does not apply to this
    // load.
    TImgIO eight;
    eight.LoadFromFile(path);
    ASSERT_FALSE(eight.Aborting);
    for (int y = 0; y < o.height; y += 7)
        for (int x = 0; x < o.width; x += 5) {
            // A 48-bit pixel is three 16-bit words in the order R, G, B, so word 0 is compared
            // with red and word 2 with blue.
            const auto* px = reinterpret_cast<const uint16_t*>(wide.Scanline(y)) + 3 * x;
            const TRGB c = eight.Bitmap().GetPixelRGB(x, y);
            // Since 255 x 257 = 65535, dividing by 257 brings a 16-bit value to the 8-bit scale:
            // 32896 becomes 128. Half a level is what rounding to the nearest 8-bit value may move
            // it.
            EXPECT_NEAR(px[0] / 257.0, c.r, 0.5);
            EXPECT_NEAR(px[2] / 257.0, c.b, 0.5);
        }
}

TEST_F(AHeifFile, GivesTheGridItsThumbnailItemOnlyWhenItCoversTheBox) {
    HeifFixtureOptions o;
    o.width = 320;
    o.height = 240;
    o.orientation = 6;
    o.thumbnail = 80;
    const std::string path = Write(o, "thumbnail.heic");
    struct Box {
        int w, h;
        int expectWidth;  // the bitmap delivered
    };
    // A 4:3 picture fits a 64 x 64 box at 64 x 48, which the 80 x 60 thumbnail item covers. A 160
    // x 160 box takes 160 x 120, more than the item has, so the full 320 x 240 picture is
    // expected.
    for (const Box b : {Box{64, 64, 80}, Box{160, 160, 320}}) {
        TImgIO thumb;
        thumb.Params.SetGetThumbnail(true);
        thumb.Params.ThumbnailBoxWidth = b.w;
        thumb.Params.ThumbnailBoxHeight = b.h;
        thumb.LoadFromFile(path);
        ASSERT_FALSE(thumb.Aborting) << thumb.AbortReason;
        // The thumbnail item is upright too, and the record has the photograph's size.
        EXPECT_EQ(thumb.Bitmap().Width(), b.expectWidth) << "box " << b.w;
        EXPECT_EQ(thumb.Bitmap().Height(), b.expectWidth * 3 / 4) << "box " << b.w;
        EXPECT_EQ(thumb.Params.Width, 320);
        EXPECT_EQ(thumb.Params.Height, 240);
        EXPECT_EQ(thumb.Params.EXIF_Orientation, 1);
        EXPECT_EQ(thumb.Params.EXIF_Make, "Kelvara Phones");
        const RgbPicture got = PictureOf(thumb.Bitmap());
        const RgbPicture small = HeifFixturePicture(got.width, got.height);
        // The sampled area lies inside the bottom right quadrant, x 50 to 78 and y 37 to 58 at 80
        // x 60. The reference is drawn at the delivered size, so one check serves both boxes; a
        // thumbnail turned wrongly would show another quadrant's colour here.
        const auto q =
            MeanColour(got, got.width * 5 / 8, got.height * 5 / 8, got.width - 2, got.height - 2);
        const auto e =
            MeanColour(small, got.width * 5 / 8, got.height * 5 / 8, got.width - 2, got.height - 2);
        EXPECT_NEAR(q[0], e[0], 8);
        EXPECT_NEAR(q[2], e[2], 8);
    }
}

TEST_F(AHeifFile, DescribesItselfWithoutDecoding) {
    HeifFixtureOptions o;
    o.bitDepth = 10;
    o.orientation = 8;
    const std::string path = Write(o, "describe.heic");
    io.LoadInfoFromFile(path);
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    // The reader is new in this test, so an empty bitmap shows that the description alone filled
    // the parameters, with the size already upright.
    EXPECT_TRUE(io.Bitmap().IsEmpty());
    EXPECT_EQ(io.Params.Width, o.width);
    EXPECT_EQ(io.Params.Height, o.height);
    EXPECT_EQ(io.Params.BitsPerSample, 10);
    EXPECT_EQ(io.Params.EXIF_Model, "KP-10 Pro");
    EXPECT_EQ(io.Params.EXIF_Orientation, 1);
}

TEST_F(AHeifFile, CarriesItsColourDescriptionAsAProfile) {
    struct Case {
        HeifColour colour;
        HeifCodec codec;
    };
    // The order matters for a shared reader: the sRGB case must find InputICC empty right after
    // the first case has filled it.
    for (const Case c :
         {Case{HeifColour::Icc, HeifCodec::Hevc}, Case{HeifColour::NclxSrgb, HeifCodec::Av1},
          Case{HeifColour::NclxDisplayP3, HeifCodec::Av1}}) {
        HeifFixtureOptions o;
        o.codec = c.codec;
        o.colour = c.colour;
        // Each round overwrites the same file. The first round puts HEVC data under an .avif name,
        // and it still has to load.
        const std::string path = Write(o, "colour.avif");
        io.LoadFromFile(path);
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        switch (c.colour) {
            case HeifColour::Icc:
                EXPECT_EQ(io.Params.InputICC, HeifFixtureIccProfile());
                break;
            case HeifColour::NclxSrgb:
                // Plain sRGB is reported by the Exif colour space value 1 and needs no profile.
                // Display P3 has no Exif value of its own, so it is marked 65535, uncalibrated,
                // and carries a profile.
                EXPECT_TRUE(io.Params.InputICC.empty());
                EXPECT_EQ(io.Params.EXIF_ColorSpace, 1);
                break;
            default:
                // Display P3: primaries 12, the sRGB curve (13).
                EXPECT_EQ(io.Params.InputICC, IEIccProfileFromCicp(12, 13));
                EXPECT_EQ(io.Params.EXIF_ColorSpace, 65535);
                break;
        }
    }
}

TEST_F(AHeifFile, WhoseCodedFrameIsLargerThanItsItemIsRefusedBeforeDecoding) {
    // Found by the fuzzer: a 40 x 40 item whose AV1 stream declares 40567 x 3341.
    io.LoadFromFile(std::string(KELVARA_SOURCE_DIR) +
                    "/tests/data/bomb_avif_40x40_item_codes_40567x3341_frame.avif");
    EXPECT_TRUE(io.Aborting);
    // The reason must name the coded size, which tells this refusal from other failures. At three
    // bytes a pixel that frame would take about 407 million bytes, the 40 x 40 item only 4800.
    EXPECT_NE(io.AbortReason.find("40567x3341"), std::string::npos) << io.AbortReason;
}

TEST_F(AHeifFile, WithAColourDescriptionLibheifRefusesLoadsWithoutAProfile) {
    // Found by the fuzzer: libheif returned the description with its error,
    // and it was not freed (a leak under the sanitizers).
    io.LoadFromFile(std::string(KELVARA_SOURCE_DIR) +
                    "/tests/data/leak_avif_nclx_unknown_primaries.avif");
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    // The unusable colour description costs only the profile; the picture itself must still
    // arrive.
    EXPECT_TRUE(io.Params.InputICC.empty());
    EXPECT_EQ(io.Bitmap().Width(), 48);
}

TEST_F(AHeifFile, SetsTheXmpOrientationUprightAndKeepsTheRest) {
    HeifFixtureOptions o;
    o.orientation = 6;
    o.xmp = true;
    io.LoadFromFile(Write(o, "xmp.heic"));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    std::string expected = HeifFixtureXmp(6);
    // The search text and its replacement are both 20 characters long, so nothing after them
    // moves. Comparing the whole packet then shows that only the orientation digit changed.
    expected.replace(expected.find("tiff:Orientation=\"6\""), 20, "tiff:Orientation=\"1\"");
    EXPECT_EQ(io.Params.XMP_Info, expected);
}

TEST_F(AHeifFile, IsFoundByEveryExtensionAndByItsContent) {
    for (const char* name : {"a.heic", "b.HEIF", "c.hif", "d.AVIF"})
        EXPECT_NE(IEFileFormatFromExtension(name), nullptr) << name;
    HeifFixtureOptions o;
    for (HeifCodec codec : {HeifCodec::Hevc, HeifCodec::Av1}) {
        o.codec = codec;
        // Neither name has an extension of the format, so the type must come from the file's
        // content, and the two codecs must still be told apart.
        io.LoadFromFile(Write(o, codec == HeifCodec::Hevc ? "no_extension" : "avif_named.dat"));
        EXPECT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Params.FileType, codec == HeifCodec::Hevc ? ioHEIF : ioAVIF);
    }
}

TEST_F(AHeifFile, IsRefusedWhenItNeedsMoreThanTheImageBudget) {
    HeifFixtureOptions o;
    o.width = 200;
    o.height = 100;
    const std::string path = Write(o, "budget.heic");
    // Twice 200 x 100 x 3 bytes is more than 100 KB; half of it is not.
    IESetImageMemoryBudget(100 * 1024);
    io.LoadFromFile(path);
    // Copied at once, because the LoadInfoFromFile call below overwrites both the flag and the
    // reason.
    const bool refused = io.Aborting;
    const std::string reason = io.AbortReason;
    io.LoadInfoFromFile(path);
    const bool describedRefused = io.Aborting;
    // The budget is set by a free function and not on the reader, so it is set to 0 before the
    // checks and the small limit does not reach later tests.
    IESetImageMemoryBudget(0);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(kelvara::test::MatchesText(
        reason,
        "%1 이미지에는 메모리가 %2 필요해, 프로그램이 쓸 수 있는 %3보다 많습니다 ([Limits] "
        "ImageMemoryMB)",
        {"200 x 100"}))
        << reason;
    EXPECT_TRUE(io.Bitmap().IsEmpty());
    EXPECT_TRUE(describedRefused);
}

TEST_F(AHeifFile, ThatIsDamagedFailsWithAReasonAndNoImage) {
    HeifFixtureOptions o;
    const std::vector<uint8_t> whole = [&] { return ReadBytes(Write(o, "whole.heic")); }();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    const char* damaged = "파일이 손상되었습니다";
    // Keeps the first two thirds: of 9000 bytes, 6000 remain. The container's start is intact and
    // data is missing at the end, hence a reason of its own.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() * 2 / 3));
    std::vector<uint8_t> header(whole.begin(), whole.begin() + 40);
    std::vector<uint8_t> flipped = whole;
    // Changes 67 of the last 200 bytes; XOR with a value other than zero alters each byte it
    // touches. The file must have at least 200 bytes, or the unsigned start index would wrap.
    for (size_t i = whole.size() - 200; i < whole.size(); i += 3) flipped[i] ^= 0x5A;
    for (const Case& c :
         {Case{"cut", cut, kIEEndsEarly}, Case{"header", header, damaged},
          Case{"text", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, damaged},
          Case{"flipped", flipped, damaged}}) {
        const std::string path = m_dir.File(std::string(c.name) + ".heic");
        WriteBytes(path, c.bytes);
        // One reader takes the damaged files in turn. The flipped one comes last, so a picture it
        // may leave behind is not seen by the empty-bitmap check of the others.
        io.LoadFromFile(path);
        // Damaged coded data may still decode to some picture; all else fails.
        if (std::string(c.name) == "flipped") continue;
        EXPECT_TRUE(io.Aborting) << c.name;
        EXPECT_FALSE(io.AbortReason.empty()) << c.name;
        // In the program's own words, not libheif's.
        EXPECT_EQ(io.AbortReason, IETr(c.reason)) << c.name;
        EXPECT_TRUE(io.Bitmap().IsEmpty()) << c.name;
    }
}

}  // namespace
