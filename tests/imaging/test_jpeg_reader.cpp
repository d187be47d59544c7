/*
 * Exercises the JPEG reader on files encoded with libjpeg, some of them patched or cut short, and
 * compares the bitmap, the parameter record, the Truncated flag and the abort reason with what the
 * file should give. A JpegFile describes a picture and encodeJpeg turns it into bytes; the EXIF
 * helpers supply payloads for its markers, and findMarker locates the segment to damage. Expected
 * pixels come from the same functions that painted the picture. Options are set on io.Params
 * before a load, and one io often serves several loads in a test, so results of an earlier load
 * must not linger.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// jpeglib.h uses FILE and size_t without declaring them.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "imaging/ie_formats.h"
#include "imaging/ie_readers.h"
#include "imaging/img_io.h"
#include "imaging/io_params.h"
#include "imaging/reader_util.h"
#include "tests/imaging/reader_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"
#include "tests/support/tiff_builder.h"

namespace {

using kelvara::test::TempDir;
using kelvara::test::TextPattern;
using kelvara::test::WriteBytes;

// ---------------------------------------------------------------------------
// Fixture files, written with libjpeg.

enum class Kind { Rgb, Gray, Cmyk, Ycck };

struct JpegFile {
    int width = 32;
    int height = 24;
    Kind kind = Kind::Rgb;
    bool progressive = false;
    bool adobeMarker = true;  // CMYK and YCCK: Adobe's APP14 (inverted inks) or none
    // At quality 100 quantization adds almost no error, which lets the pixel tests allow a
    // difference of just 4.
    int quality = 100;
    bool jfif = true;
    bool arithmetic = false;  // arithmetic coding instead of Huffman
    bool flat = false;        // one grey level instead of the gradient
    // JFIF units: 0 gives an aspect ratio without a size, 1 dots per inch, 2 dots per centimetre.
    int densityUnit = 0;
    int xDensity = 1, yDensity = 1;
    std::vector<std::pair<int, std::vector<uint8_t>>> markers;  // written after the header
};

// A smooth picture that survives quality-100 compression closely.
TRGB gradientAt(int x, int y, int w, int h) {
    // The members of TRGB run blue, green, red, so green follows y and red follows x. The max(1,
    // ...) keeps a side of one pixel from dividing by zero. Blue stays within 40 to 189, since x +
    // y is below w + h.
    return TRGB{uint8_t(40 + (x + y) * 150 / (w + h)), uint8_t(y * 255 / std::max(1, h - 1)),
                uint8_t(x * 255 / std::max(1, w - 1))};
}

// CMYK pictures are four solid quarters with known colours: red (magenta and
// yellow ink), black (black ink), white (no ink) and cyan (cyan ink).
struct Ink {
    uint8_t c, m, y, k;
};
Ink inkAt(int x, int y, int w, int h) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    if (!right && !bottom) return {0, 255, 255, 0};
    if (right && !bottom) return {0, 0, 0, 255};
    if (!right && bottom) return {0, 0, 0, 0};
    return {255, 0, 0, 0};
}
// Has to match inkAt quarter by quarter. The values run blue, green, red: {0, 0, 255} is the red
// that magenta and yellow ink make.
TRGB cmykColourAt(int x, int y, int w, int h) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    if (!right && !bottom) return {0, 0, 255};
    if (right && !bottom) return {0, 0, 0};
    if (!right && bottom) return {255, 255, 255};
    return {255, 255, 0};
}

// The order of calls matters. jpeg_set_defaults reads in_color_space, and it and
// jpeg_set_colorspace overwrite component and marker settings, so the choices of the JpegFile are
// applied after both and before jpeg_start_compress.
std::vector<uint8_t> encodeJpeg(const JpegFile& f) {
    jpeg_compress_struct ci;
    jpeg_error_mgr err;
    // Set before jpeg_create_compress, which may already report an error. The standard handler
    // ends the process on a fatal one, so a fixture that cannot be encoded stops the test program
    // instead of returning bad bytes.
    ci.err = jpeg_std_error(&err);
    jpeg_create_compress(&ci);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // With a null buffer and size 0 libjpeg allocates the memory itself and enlarges it as needed;
    // the caller has to free it.
    jpeg_mem_dest(&ci, &out, &outSize);
    ci.image_width = JDIMENSION(f.width);
    ci.image_height = JDIMENSION(f.height);
    const bool cmyk = f.kind == Kind::Cmyk || f.kind == Kind::Ycck;
    ci.input_components = f.kind == Kind::Gray ? 1 : cmyk ? 4 : 3;
    ci.in_color_space = f.kind == Kind::Gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&ci);
    // CMYK input is stored as CMYK by default, so YCCK has to be asked for.
    if (f.kind == Kind::Ycck) jpeg_set_colorspace(&ci, JCS_YCCK);
    // jpeg_set_colorspace switches the Adobe marker on for both ink formats; set any earlier, this
    // choice would be lost.
    if (cmyk) ci.write_Adobe_marker = f.adobeMarker;
    jpeg_set_quality(&ci, f.quality, TRUE);
    // Sampling factors of 1 store colour at full resolution. The default for YCbCr halves it both
    // ways, which would blur the colours past the tolerance of the pixel tests.
    for (int i = 0; i < ci.num_components; ++i)
        ci.comp_info[i].h_samp_factor = ci.comp_info[i].v_samp_factor = 1;
    ci.write_JFIF_header = f.jfif;
    ci.density_unit = UINT8(f.densityUnit);
    ci.X_density = UINT16(f.xDensity);
    ci.Y_density = UINT16(f.yDensity);
    // The scan script depends on the number of components and their colour space, so both must be
    // settled by now.
    if (f.progressive) jpeg_simple_progression(&ci);
    ci.arith_code = f.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&ci, TRUE);
    // libjpeg takes extra markers between jpeg_start_compress and the first row. They therefore
    // stand after the JFIF or Adobe header and before the frame header.
    for (const auto& [type, data] : f.markers)
        jpeg_write_marker(&ci, type, data.data(), unsigned(data.size()));
    std::vector<uint8_t> row(size_t(f.width) * ci.input_components);
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            uint8_t* p = row.data() + size_t(x) * ci.input_components;
            if (cmyk) {
                const Ink ink = inkAt(x, y, f.width, f.height);
                // For a byte, XOR with 255 equals 255 - value: full ink 255 becomes 0 and no ink
                // becomes 255. XOR with 0 leaves the ink as it is.
                const uint8_t flip = f.adobeMarker ? 255 : 0;  // Adobe stores 255 - ink
                p[0] = ink.c ^ flip;
                p[1] = ink.m ^ flip;
                p[2] = ink.y ^ flip;
                p[3] = ink.k ^ flip;
            } else {
                const TRGB c = f.flat ? TRGB{128, 128, 128} : gradientAt(x, y, f.width, f.height);
                if (f.kind == Kind::Gray) {
                    // Gray takes the green channel, a ramp from top to bottom; the decode test
                    // expects that same channel.
                    p[0] = c.g;
                } else {
                    // libjpeg wants red first, unlike the member order of TRGB, so the channels
                    // are stored by name and not copied as a block.
                    p[0] = c.r;
                    p[1] = c.g;
                    p[2] = c.b;
                }
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&ci, rows, 1);
    }
    // The pointer and size in out and outSize are final after this call, so the bytes may be
    // copied no earlier. Destroying the compressor does not release the buffer.
    jpeg_finish_compress(&ci);
    jpeg_destroy_compress(&ci);
    std::vector<uint8_t> bytes(out, out + outSize);
    std::free(out);
    return bytes;
}

// Offset of the first marker of the type (the 0xFF byte), or 0.
size_t findMarker(const std::vector<uint8_t>& jpeg, uint8_t type) {
    // Skips the two bytes of the start-of-image marker, which has no length field. A match is thus
    // at 2 or later, which leaves 0 free to mean that none was found.
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == type) return at;
        // Comes after the comparison, so a search for 0xDA itself succeeds. Beyond the scan header
        // the bytes are coded data and no longer form a chain of lengths.
        if (jpeg[at + 1] == 0xDA) break;  // the scan data follows
        // The length is big-endian and counts its own two bytes but not the marker's. A JFIF
        // segment at 2 with length 16 leads to 2 + 2 + 16 = 20.
        at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return 0;
}

// An APP1 "Exif" segment whose IFD1 points at a JPEG thumbnail stored after it.
// The IFD offsets and the thumbnail's offset and length can be overridden to
// point outside the segment.
struct ExifLayout {
    bool littleEndian = true;
    // 64 bits wide, so that any 32-bit offset, 0xFFFFFFFF included, can be given beside the -1
    // that asks for the real one.
    int64_t ifd1Offset = -1;   // -1: the real one
    int64_t thumbOffset = -1;  // -1: the real one
    // Added to the true length; 1 makes the thumbnail end one byte past the segment.
    int64_t thumbLengthExtra = 0;
};

// Offsets count from the byte-order mark, not from "Exif" six bytes earlier. A JPEG segment holds
// at most 65533 bytes of data, so the thumbnail has to stay small.
std::vector<uint8_t> exifSegment(const std::vector<uint8_t>& thumbnail, const ExifLayout& l) {
    std::vector<uint8_t> s = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](uint32_t v) {
        if (l.littleEndian)
            s.insert(s.end(), {uint8_t(v), uint8_t(v >> 8)});
        else
            s.insert(s.end(), {uint8_t(v >> 8), uint8_t(v)});
    };
    auto u32 = [&](uint32_t v) {
        if (l.littleEndian)
            s.insert(s.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        else
            s.insert(s.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    };
    // TIFF header; IFD0 at 8 with no entries; IFD1 at 14 with two; thumbnail at 44.
    s.insert(s.end(), l.littleEndian ? std::initializer_list<uint8_t>{'I', 'I'}
                                     : std::initializer_list<uint8_t>{'M', 'M'});
    u16(42);
    u32(8);
    u16(0);
    // The link that ends IFD0. The header takes 8 bytes and the empty IFD0 2 + 4, so IFD1 starts
    // at 14; its count, two 12-byte entries and its own link take 30 more, which puts the
    // thumbnail at 44.
    u32(l.ifd1Offset >= 0 ? uint32_t(l.ifd1Offset) : 14);
    auto longEntry = [&](uint16_t tag, uint32_t value) {
        u16(tag);
        u16(4);  // LONG
        u32(1);
        u32(value);
    };
    u16(2);
    // Tag 0x0201 holds the offset of the thumbnail's JPEG data and 0x0202 its length in bytes.
    longEntry(0x0201, l.thumbOffset >= 0 ? uint32_t(l.thumbOffset) : 44);
    // Added in 64 bits before narrowing. An extra of 0x7FFFFFFF gives a length that fits 32
    // unsigned bits but would be negative as a signed number.
    longEntry(0x0202, uint32_t(int64_t(thumbnail.size()) + l.thumbLengthExtra));
    u32(0);
    s.insert(s.end(), thumbnail.begin(), thumbnail.end());
    return s;
}

class JpegReaderTest : public kelvara::test::TReaderTest {
protected:
    JpegReaderTest() : TReaderTest("image.jpg") {}
};

// The largest difference in any one channel, not their sum. The bytes are promoted to int before
// subtracting, so 3 - 5 is -2 and does not wrap.
int maxDifference(TRGB a, TRGB b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// ---------------------------------------------------------------------------

TEST_F(JpegReaderTest, DecodesEachColourSpaceTo24BitRgbCloseToTheOriginal) {
    struct Case {
        const char* name;
        Kind kind;
        bool progressive;
        bool adobeMarker;
        int samplesPerPixel;
    };
    // The sample count follows neither the bitmap nor, for inks, the file: gray reports 1 though
    // it is delivered as 24-bit RGB, while CMYK and YCCK report 3 though four components are
    // stored.
    const Case cases[] = {
        {"baseline YCbCr", Kind::Rgb, false, true, 3},
        {"progressive YCbCr", Kind::Rgb, true, true, 3},
        {"gray", Kind::Gray, false, true, 1},
        {"Adobe CMYK", Kind::Cmyk, false, true, 3},
        {"plain CMYK", Kind::Cmyk, false, false, 3},
        {"Adobe YCCK", Kind::Ycck, false, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFile f;
        f.kind = c.kind;
        f.progressive = c.progressive;
        f.adobeMarker = c.adobeMarker;
        Load(encodeJpeg(f));
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        const TIEBitmap& bmp = io.Bitmap();
        ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
        ASSERT_EQ(bmp.Width(), f.width);
        ASSERT_EQ(bmp.Height(), f.height);
        EXPECT_FALSE(bmp.HasAlphaChannel());
        EXPECT_EQ(io.Params.Width, f.width);
        EXPECT_EQ(io.Params.Height, f.height);
        EXPECT_EQ(io.Params.BitsPerSample, 8);
        EXPECT_EQ(io.Params.SamplesPerPixel, c.samplesPerPixel);
        // The gray case follows the progressive one on the same io, so this also shows that the
        // flag is cleared by a load.
        EXPECT_EQ(io.Params.JPEG_Progressive, c.progressive);
        EXPECT_EQ(io.Params.JPEG_OriginalWidth, f.width);
        EXPECT_EQ(io.Params.JPEG_OriginalHeight, f.height);
        int worst = 0;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const TRGB got = bmp.GetPixelRGB(x, y);
                TRGB want;
                if (c.kind == Kind::Gray) {
                    const uint8_t v = gradientAt(x, y, f.width, f.height).g;
                    want = {v, v, v};
                    // Exact, unlike the comparison below: one sample feeds the three channels, so
                    // they may not differ even by rounding.
                    ASSERT_TRUE(got.r == got.g && got.g == got.b) << x << "," << y;
                } else if (c.kind == Kind::Rgb) {
                    want = gradientAt(x, y, f.width, f.height);
                } else {
                    want = cmykColourAt(x, y, f.width, f.height);
                }
                worst = std::max(worst, maxDifference(got, want));
            }
        // Checked once on the worst pixel, so a wrong colour conversion gives one message and not
        // 768.
        EXPECT_LE(worst, 4);
    }
}

TEST_F(JpegReaderTest, KeepsEveryApplicationAndCommentMarkerInFileOrder) {
    JpegFile f;
    // The name, its zero byte, then chunk 1 of 1 with no profile data: enough for a marker, though
    // not for a profile.
    const std::vector<uint8_t> icc = {'I', 'C', 'C', '_', 'P', 'R', 'O',
                                      'F', 'I', 'L', 'E', 0,   1,   1};
    const std::vector<uint8_t> photoshop = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', 0, 9};
    const std::vector<uint8_t> comment = {'h', 'e', 'l', 'l', 'o'};
    const std::vector<uint8_t> vendor(3000, 0xA5);
    f.markers = {{JPEG_APP0 + 2, icc},
                 {JPEG_APP0 + 13, photoshop},
                 {JPEG_COM, comment},
                 {JPEG_APP0 + 15, vendor}};
    Load(encodeJpeg(f));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    const TIEMarkerList& m = io.Params.JPEG_Markers;
    // The four markers given here plus the JFIF header. A YCbCr file gets no Adobe marker, which
    // would have made a sixth.
    ASSERT_EQ(m.Count(), 5);
    EXPECT_EQ(m.MarkerType(0), 0xE0);  // the JFIF header libjpeg writes
    EXPECT_EQ(std::string(m.MarkerData(0).begin(), m.MarkerData(0).begin() + 5),
              std::string("JFIF\0", 5));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.MarkerType(i + 1), f.markers[size_t(i)].first);
        EXPECT_EQ(m.MarkerData(i + 1), f.markers[size_t(i)].second);
    }
}

TEST_F(JpegReaderTest, TakesTheResolutionFromTheJfifDensity) {
    struct Case {
        const char* name;
        bool jfif;
        int unit, x, y;
        int wantX, wantY;
    };
    // Dots per centimetre are multiplied by 2.54 and rounded to the nearest: 118 gives 299.72, so
    // 300, and 40 gives 101.6, so 102. The 123 in the last two rows is the value set before the
    // load, which the reader leaves alone when the file states no physical density.
    const Case cases[] = {
        {"dots per inch", true, 1, 300, 150, 300, 150},
        {"dots per centimetre", true, 2, 118, 40, 300, 102},
        {"aspect ratio only", true, 0, 1, 1, 123, 123},
        {"no JFIF header", false, 1, 600, 600, 123, 123},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegFile f;
        f.jfif = c.jfif;
        f.densityUnit = c.unit;
        f.xDensity = c.x;
        f.yDensity = c.y;
        // Repeated for each case, since the load before may have replaced it.
        io.Params.SetDpi(123);
        Load(encodeJpeg(f));
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Params.DpiX, c.wantX);
        EXPECT_EQ(io.Params.DpiY, c.wantY);
    }
}

TEST_F(JpegReaderTest, DeliversTheExifThumbnailInEitherByteOrderWhenAThumbnailIsAsked) {
    JpegFile thumb;
    thumb.width = 16;
    thumb.height = 12;
    const std::vector<uint8_t> thumbBytes = encodeJpeg(thumb);
    for (bool little : {true, false}) {
        SCOPED_TRACE(little ? "II" : "MM");
        JpegFile f;
        f.width = 64;
        f.height = 48;
        f.kind = Kind::Cmyk;  // unlike the thumbnail, so the two cannot be confused
        f.markers = {{JPEG_APP0 + 1, exifSegment(thumbBytes, {.littleEndian = little})}};
        const std::vector<uint8_t> file = encodeJpeg(f);

        io.Params.SetJPEG_GetExifThumbnail(true);
        Load(file);
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Bitmap().Width(), 16);
        EXPECT_EQ(io.Bitmap().Height(), 12);
        EXPECT_EQ(io.Params.Width, 16);
        EXPECT_EQ(io.Params.Height, 12);
        // The original size comes from the main frame header even when the pixels come from the
        // thumbnail.
        EXPECT_EQ(io.Params.JPEG_OriginalWidth, 64);
        EXPECT_EQ(io.Params.JPEG_OriginalHeight, 48);
        // The last pixel shows that the thumbnail was decoded to its far corner and not merely
        // sized right.
        EXPECT_LE(maxDifference(io.Bitmap().GetPixelRGB(15, 11), gradientAt(15, 11, 16, 12)), 4);

        io.Params.SetJPEG_GetExifThumbnail(false);
        Load(file);
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Bitmap().Width(), 64);
        EXPECT_EQ(io.Bitmap().Height(), 48);
    }
}

// For a box the EXIF thumbnail serves only while it covers the picture there;
// a larger box (a high-density screen's) takes a reduced decode of the image.
TEST_F(JpegReaderTest, TakesTheExifThumbnailForABoxOnlyWhenItCoversIt) {
    JpegFile thumb;
    thumb.width = 160;
    thumb.height = 120;
    JpegFile f;
    f.width = 1600;
    f.height = 1200;
    f.markers = {{JPEG_APP0 + 1, exifSegment(encodeJpeg(thumb), {})}};
    const std::vector<uint8_t> file = encodeJpeg(f);
    struct Case {
        int box, width, height;
    };
    // In a box of 142 the picture shows as about 142 x 107, which 160 x 120 covers; at 160 the two
    // are equal, which still counts. A box of 284 needs 284 x 213: the thumbnail is too small, 1/8
    // of the image gives 200 x 150, and so 1/4 is taken, 400 x 300.
    for (const Case c : {Case{142, 160, 120}, Case{160, 160, 120}, Case{284, 400, 300}}) {
        SCOPED_TRACE(c.box);
        io.Params.SetJPEG_GetExifThumbnail(true);
        io.Params.ThumbnailBoxWidth = io.Params.ThumbnailBoxHeight = c.box;
        Load(file);
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Bitmap().Width(), c.width);
        EXPECT_EQ(io.Bitmap().Height(), c.height);
        EXPECT_EQ(io.Params.JPEG_OriginalWidth, 1600);
    }
}

// A camera file cut short just after its scan began still shows its EXIF
// thumbnail in the grid, while the image itself, far larger than what is left,
// is refused.
TEST_F(JpegReaderTest, ShowsTheExifThumbnailOfAFileTooShortForItsImage) {
    JpegFile thumb;
    thumb.width = 16;
    thumb.height = 12;
    JpegFile f;
    f.markers = {{JPEG_APP0 + 1, exifSegment(encodeJpeg(thumb), {})}};
    std::vector<uint8_t> file = encodeJpeg(f);
    const size_t sof = findMarker(file, 0xC0);
    const size_t scan = findMarker(file, 0xDA);
    ASSERT_GT(sof, 0u);
    ASSERT_GT(scan, sof);
    // From the marker's 0xFF byte the frame header has its length at 2, the precision at 4, the
    // height at 5 and 6 and the width at 7 and 8, high byte first. 0x1770 is 6000.
    file[sof + 5] = file[sof + 7] = 0x17;  // 6000 x 6000
    file[sof + 6] = file[sof + 8] = 0x70;
    // The scan header takes 14 bytes for three components, so 26 bytes of coded data remain.
    file.resize(scan + 40);

    io.Params.SetJPEG_GetExifThumbnail(true);
    LoadQuietly(file);
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Bitmap().Width(), 16);
    // Read from the patched header, so the frame header was parsed although the thumbnail was
    // delivered.
    EXPECT_EQ(io.Params.JPEG_OriginalWidth, 6000);

    io.Params.SetJPEG_GetExifThumbnail(false);
    LoadQuietly(file);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.AbortReason, IETrF("%1 x %2 이미지를 담기에는 파일이 너무 짧습니다", 6000, 6000));
}

TEST_F(JpegReaderTest, FallsBackToTheImageWhenTheExifThumbnailPointsOutsideTheSegment) {
    JpegFile thumb;
    thumb.width = 16;
    thumb.height = 12;
    const std::vector<uint8_t> thumbBytes = encodeJpeg(thumb);
    // From the mildest to the most extreme: one byte too long, a huge length, an offset past the
    // end, and offsets near 2^32, where offset plus length would wrap to a small number in 32
    // bits. In the last case IFD1 starts three bytes before the end: its 2-byte count can be read,
    // its entries cannot.
    const ExifLayout layouts[] = {
        {.thumbLengthExtra = 1},
        {.thumbLengthExtra = 0x7FFFFFFF},
        {.thumbOffset = 60000},
        {.thumbOffset = 0xFFFFFFFF},
        {.littleEndian = false, .ifd1Offset = 0xFFFFFFF0},
        {.ifd1Offset = int64_t(44 + thumbBytes.size() - 3)},
    };
    for (const ExifLayout& layout : layouts) {
        SCOPED_TRACE(testing::Message()
                     << "ifd1 " << layout.ifd1Offset << " offset " << layout.thumbOffset
                     << " extra " << layout.thumbLengthExtra);
        JpegFile f;
        f.width = 64;
        f.height = 48;
        f.markers = {{JPEG_APP0 + 1, exifSegment(thumbBytes, layout)}};
        io.Params.SetJPEG_GetExifThumbnail(true);
        LoadQuietly(encodeJpeg(f));
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        // Too small to scale down: the whole image.
        EXPECT_EQ(io.Bitmap().Width(), 64);
        EXPECT_EQ(io.Bitmap().Height(), 48);
    }
}

TEST_F(JpegReaderTest, WithoutAnExifThumbnailScalesDownAsFarAsBothSidesStayAt256) {
    struct Case {
        int width, height;
        int wantWidth, wantHeight;
    };
    // With no box given, the limit is 256 for both sides. Scaled sizes are rounded up, so 1100 / 8
    // = 137.5 becomes 138. For 1100 x 600 a quarter would give a height of 150, so it stops at
    // 1/2.
    const Case cases[] = {
        {2100, 1100, 525, 275},  // 1/4; 1/8 would make the height 138
        {1100, 2100, 275, 525},
        {1100, 600, 550, 300},  // 1/2
        {300, 200, 300, 200},   // already below: full size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        JpegFile f;
        f.width = c.width;
        f.height = c.height;
        f.quality = 50;
        io.Params.SetJPEG_GetExifThumbnail(true);
        Load(encodeJpeg(f));
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Bitmap().Width(), c.wantWidth);
        EXPECT_EQ(io.Bitmap().Height(), c.wantHeight);
        // Width is the size delivered; the size in the file is kept apart in JPEG_OriginalWidth.
        EXPECT_EQ(io.Params.Width, c.wantWidth);
        EXPECT_EQ(io.Params.JPEG_OriginalWidth, c.width);
        EXPECT_EQ(io.Params.JPEG_OriginalHeight, c.height);
    }
}

// An EXIF segment in either byte order: IFD0 with Make, EXIF with exposure
// time, ISO and user comment, but without ExposureMode and WhiteBalance.
std::vector<uint8_t> cameraExifSegment(bool bigEndian) {
    kelvara::test::TiffBuilder b(bigEndian);
    const int ifd0 = b.AddDirectory();
    const int exif = b.AddDirectory();
    // Tags by number: 271 is Make, 282 XResolution, 34665 the link to the EXIF directory, 33434
    // ExposureTime and 34855 the ISO speed. They are added in ascending order, as TIFF wants them
    // in a directory.
    b.Add(ifd0, b.Ascii(271, "Camera Maker"));
    b.Add(ifd0, b.Rational(282, {{72, 1}}));
    b.Add(ifd0, b.Pointer(34665, exif));
    b.Add(exif, b.Rational(33434, {{1, 250}}));
    b.Add(exif, b.Short(34855, {100, 400}));
    // This prefix stands outside the TIFF data and is not counted in its offsets, so the TIFF part
    // is built by itself and appended.
    std::vector<uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
    const std::vector<uint8_t> tiff = b.Build();
    segment.insert(segment.end(), tiff.begin(), tiff.end());
    return segment;
}

TEST_F(JpegReaderTest, FillsTheRecordFromTheExifSegmentAndKeepsResetValuesForAbsentTags) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        JpegFile f;
        // Without a JFIF header the 72 dpi checked below can come from nowhere but the EXIF
        // segment.
        f.jfif = false;
        f.markers = {{JPEG_APP0 + 1, cameraExifSegment(big)}};
        Load(encodeJpeg(f));
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Params.EXIF_Make, "Camera Maker");
        // 1/250 of a second.
        EXPECT_DOUBLE_EQ(io.Params.EXIF_ExposureTime, 0.004);
        EXPECT_EQ(io.Params.EXIF_ISOSpeedRatings[1], 400);
        EXPECT_EQ(io.Params.DpiX, 72) << "no JFIF density: the EXIF resolution";
        EXPECT_TRUE(io.Params.EXIF_HasEXIFData);
        EXPECT_EQ(io.Params.EXIF_ExposureMode, -1);
        EXPECT_EQ(io.Params.EXIF_WhiteBalance, -1);
        EXPECT_EQ(io.Params.EXIF_DigitalZoomRatio, -1.0);
        EXPECT_EQ(io.Params.EXIF_Orientation, 0);
    }
}

// Both sources give a resolution in dots per inch, 96 in JFIF and 72 in EXIF, so the result shows
// which one wins.
TEST_F(JpegReaderTest, TakesTheCamerasExifResolutionOverAJfifDensityBesideIt) {
    JpegFile f;
    f.densityUnit = 1;
    f.xDensity = f.yDensity = 96;
    f.markers = {{JPEG_APP0 + 1, cameraExifSegment(false)}};
    Load(encodeJpeg(f));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Params.DpiX, 72);
    EXPECT_EQ(io.Params.EXIF_XResolution, 72.0);
}

TEST_F(JpegReaderTest, CarriesTheRgbIccProfileTheXmpPacketAndTheIptcRecordsIntoTheRecord) {
    // Fills in just two fields of an ICC header: the colour space at byte 16 and the signature
    // "acsp" at 36. Each is four characters without a terminator, hence memcpy.
    const auto profile = [](const char* space) {
        std::vector<uint8_t> b(300, 0x11);
        std::memcpy(b.data() + 16, space, 4);
        std::memcpy(b.data() + 36, "acsp", 4);
        return b;
    };
    // An ICC profile may be split over several APP2 segments; each carries its number, counted
    // from 1, and the total.
    const auto chunk = [](int seq, int count, const std::vector<uint8_t>& part) {
        std::vector<uint8_t> b = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
        b.push_back(uint8_t(seq));
        b.push_back(uint8_t(count));
        b.insert(b.end(), part.begin(), part.end());
        return b;
    };
    const std::string xmpText = "<x:xmpmeta>camera</x:xmpmeta>";
    // The explicit length keeps the zero byte that ends the identifier, which a plain C string
    // would drop. XMP_Info is then expected to hold just the text after it.
    const std::string xmpSegment = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmpText;
    const std::vector<uint8_t> xmp(xmpSegment.begin(), xmpSegment.end());
    // After the 14-byte name comes one image resource: "8BIM", id 0x0404 (IPTC), an empty name
    // padded to two bytes and the size 10. Those ten bytes are one IPTC record: 0x1C, record 2,
    // dataset 0x78 = 120, length 5, "hello".
    const std::string photoshopSegment = std::string(
                                             "Photoshop 3.0\0"
                                             "8BIM\x04\x04\0\0\0\0\0\x0a",
                                             26) +
                                         std::string("\x1c\x02\x78\0\x05hello", 10);
    const std::vector<uint8_t> photoshop(photoshopSegment.begin(), photoshopSegment.end());

    for (const char* space : {"RGB ", "CMYK"}) {
        SCOPED_TRACE(space);
        const std::vector<uint8_t> icc = profile(space);
        JpegFile f;
        // The second chunk is written first, so joining them in file order would give a scrambled
        // profile; the sequence numbers have to decide.
        f.markers = {{JPEG_APP0 + 2, chunk(2, 2, {icc.begin() + 100, icc.end()})},
                     {JPEG_APP0 + 2, chunk(1, 2, {icc.begin(), icc.begin() + 100})},
                     {JPEG_APP0 + 1, xmp},
                     {JPEG_APP0 + 13, photoshop}};
        Load(encodeJpeg(f));
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        // The reader delivers RGB: a profile of inks does not describe it.
        EXPECT_EQ(io.Params.InputICC, std::string(space) == "RGB " ? icc : std::vector<uint8_t>());
        EXPECT_EQ(io.Params.XMP_Info, xmpText);
        ASSERT_EQ(io.Params.IPTC_Info.Items.size(), 1u);
        EXPECT_EQ(io.Params.IPTC_Info.Items[0].dataset, 120);
        EXPECT_EQ(io.Params.IPTC_Info.Items[0].data, "hello");
        EXPECT_FALSE(io.Params.IPTC_Info.UserChanged);
    }
}

TEST_F(JpegReaderTest, ShowsTheMetadataOfAFileCutOffAfterItsExifSegment) {
    JpegFile f;
    f.markers = {{JPEG_APP0 + 1, cameraExifSegment(true)}};
    std::vector<uint8_t> file = encodeJpeg(f);
    const size_t app1 = findMarker(file, 0xE1);
    ASSERT_GT(app1, 0u);
    // Marker, then length, gives the end of the EXIF segment; three bytes more leave the next
    // segment broken off within its length field.
    file.resize(app1 + 2 + (size_t(file[app1 + 2]) << 8 | file[app1 + 3]) + 3);
    io.Params.SetGetThumbnail(true);
    LoadQuietly(file);
    EXPECT_TRUE(io.Aborting);
    EXPECT_TRUE(io.Bitmap().IsEmpty());
    // The load fails, yet what was read before the cut stays in the record. The frame header was
    // not reached, so the original size is 0.
    EXPECT_EQ(io.Params.EXIF_Make, "Camera Maker");
    EXPECT_EQ(io.Params.JPEG_OriginalWidth, 0);
}

TEST_F(JpegReaderTest, HonoursTheAskedDctScale) {
    JpegFile f;
    f.width = 100;
    f.height = 60;
    const std::vector<uint8_t> file = encodeJpeg(f);
    struct Case {
        TIOJPEGScale scale;
        int wantWidth, wantHeight;
    };
    // Sides are rounded up: 100 / 8 = 12.5 gives 13 and 60 / 8 = 7.5 gives 8. ioJPEG_AUTOCALC
    // decodes at full size here.
    const Case cases[] = {
        {ioJPEG_FULLSIZE, 100, 60}, {ioJPEG_AUTOCALC, 100, 60}, {ioJPEG_HALF, 50, 30},
        {ioJPEG_QUARTER, 25, 15},   {ioJPEG_EIGHTH, 13, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.scale));
        io.Params.JPEG_Scale = c.scale;
        Load(file);
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Bitmap().Width(), c.wantWidth);
        EXPECT_EQ(io.Bitmap().Height(), c.wantHeight);
        EXPECT_EQ(io.Params.JPEG_OriginalWidth, 100);
        EXPECT_EQ(io.Params.JPEG_OriginalHeight, 60);
    }
}

TEST_F(JpegReaderTest, ShowsAFileCutOffInTheScanAsFarAsItGoes) {
    JpegFile f;
    f.width = 64;
    f.height = 64;
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        f.progressive = progressive;
        std::vector<uint8_t> file = encodeJpeg(f);
        const size_t scan = findMarker(file, 0xDA);
        ASSERT_GT(scan, 0u);
        // Keeps the headers and two thirds of what follows, counted from the first scan. A
        // progressive file has several scans, so its cut falls in or between passes over the whole
        // picture.
        file.resize(scan + (file.size() - scan) * 2 / 3);
        LoadQuietly(file);
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        ASSERT_EQ(io.Bitmap().Width(), 64);
        ASSERT_EQ(io.Bitmap().Height(), 64);
        EXPECT_TRUE(io.Truncated) << "the made-up part is flagged";
        // A baseline file stores its rows from top to bottom, so row 0 is final early on. A
        // progressive one refines every row until the last scan, so its pixels cannot be checked
        // this closely.
        if (!progressive) {  // the first rows arrived whole
            EXPECT_LE(maxDifference(io.Bitmap().GetPixelRGB(5, 0), gradientAt(5, 0, 64, 64)), 4);
        }
    }
}

// A file that lacks only its EOI marker has every pixel: a sequential one is
// not flagged as cut short; nor is a whole file, nor one loaded after a cut one.
TEST_F(JpegReaderTest, FlagsNothingWhenOnlyTheEndMarkerIsMissing) {
    JpegFile f;
    f.width = 64;
    f.height = 64;
    const std::vector<uint8_t> whole = encodeJpeg(f);
    std::vector<uint8_t> noEoi = whole;
    // The end marker, 0xFF 0xD9, is the last two bytes.
    noEoi.resize(noEoi.size() - 2);
    std::vector<uint8_t> cut = whole;
    cut.resize(cut.size() / 2);
    // Loaded first to raise the flag, so the loads below show that it is cleared again.
    LoadQuietly(cut);
    ASSERT_TRUE(io.Truncated);
    for (const auto& file : {whole, noEoi}) {
        LoadQuietly(file);
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_FALSE(io.Truncated);
    }
}

TEST_F(JpegReaderTest, RefusesAFileThatEndsBeforeItsHeaderIsComplete) {
    const std::vector<uint8_t> file = encodeJpeg(JpegFile{});
    const size_t scan = findMarker(file, 0xDA);
    const size_t tables = findMarker(file, 0xC4);
    ASSERT_GT(scan, 0u);
    // The cuts fall after the start marker, in the middle of the next marker, in the quantization
    // tables, among the code counts of a Huffman table and inside the scan header.
    for (size_t length : {size_t(2), size_t(3), size_t(30), tables + 9, scan + 5}) {
        SCOPED_TRACE(length);
        LoadQuietly(std::vector<uint8_t>(file.begin(), file.begin() + ptrdiff_t(length)));
        EXPECT_TRUE(io.Aborting);
        EXPECT_FALSE(io.AbortReason.empty());
        EXPECT_TRUE(io.Bitmap().IsEmpty());
    }
    LoadQuietly({});
    EXPECT_EQ(io.AbortReason, IETr("파일이 비어 있습니다"));
    LoadQuietly(std::vector<uint8_t>(file.begin(), file.begin() + ptrdiff_t(scan + 5)));
    EXPECT_EQ(io.AbortReason, IETr(kIEEndsEarly));
}

TEST_F(JpegReaderTest, SaysInItsOwnWordsWhatIsWrongWithCorruptData) {
    const std::vector<uint8_t> good = encodeJpeg(JpegFile{});
    struct Case {
        const char* name;
        uint8_t marker;
        size_t offset;  // from the marker's 0xFF byte
        uint8_t value;
        std::regex message;
    };
    // Offsets within the segments: 4 is the sample precision in the frame header and the table
    // number in a quantization segment, where 3 is the highest allowed. 9 is the component count
    // of the frame. 6 in the scan header selects the Huffman tables of the first component, and
    // 0x33 asks for DC and AC table 3. The position 21 counts from 1: 2 bytes of start marker and
    // 18 of JFIF come first.
    const Case cases[] = {
        {"12-bit precision", 0xC0, 4, 12,
         TextPattern("이미지의 샘플이 %1비트라서 이 프로그램이 읽지 못합니다", {"12"})},
        // The segment that holds the damage begins at the marker.
        {"quantization table 7", 0xDB, 4, 7,
         TextPattern("파일의 %1번째 바이트가 손상되었습니다", {"21"})},
        {"no components", 0xC0, 9, 0, TextPattern("파일의 %1번째 바이트가 손상되었습니다", {{}})},
        {"undefined Huffman table", 0xDA, 6, 0x33,
         TextPattern("파일의 %1번째 바이트가 손상되었습니다", {{}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy each time, so the damage does not add up from case to case.
        std::vector<uint8_t> file = good;
        const size_t at = findMarker(file, c.marker);
        ASSERT_GT(at, 0u);
        file[at + c.offset] = c.value;
        LoadQuietly(file);
        EXPECT_TRUE(io.Aborting);
        EXPECT_TRUE(io.Bitmap().IsEmpty());
        EXPECT_TRUE(std::regex_match(io.AbortReason, c.message)) << io.AbortReason;
    }
    std::vector<uint8_t> notJpeg = good;
    // Breaks the start marker itself, so the file is turned down as no image at all and not as a
    // damaged JPEG.
    notJpeg[1] = 0;
    LoadQuietly(notJpeg);
    EXPECT_EQ(io.AbortReason, IETr(kIENotAnImage));
}

// A header may claim more pixels than a bitmap may hold, or far more 8 x 8
// blocks than the rest of the file has bits: both are refused before a bitmap
// is allocated. An image of one flat colour, the most a real file can pack,
// still loads.
TEST_F(JpegReaderTest, RefusesSizesNoBitmapOrFileCanHoldButLoadsAFlatImage) {
    // 0xFDE8 is 65000, still under libjpeg's own limit of 65500 per side, so the refusal has to
    // come from the reader. 0x7530 is 30000, which makes 3750 x 3750 = 14,062,500 blocks per
    // component.
    const struct {
        uint8_t high, low;  // the side, in both SOF fields
        std::string reason;
    } cases[] = {
        {0xFD, 0xE8, IETrF("이미지가 너무 큽니다 (%1 픽셀)", "65000 x 65000")},
        // in a few hundred bytes
        {0x75, 0x30, IETrF("%1 x %2 이미지를 담기에는 파일이 너무 짧습니다", 30000, 30000)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> file = encodeJpeg(JpegFile{});
        const size_t sof = findMarker(file, 0xC0);
        ASSERT_GT(sof, 0u);
        file[sof + 5] = file[sof + 7] = c.high;
        file[sof + 6] = file[sof + 8] = c.low;
        LoadQuietly(file);
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.AbortReason, c.reason);
        EXPECT_TRUE(io.Bitmap().IsEmpty());
    }

    TImgIO writer;
    TIEBitmap& flat = writer.Bitmap();
    flat.AllocateUninitialized(4000, 3000, ie24RGB);
    for (int y = 0; y < flat.Height(); ++y) std::memset(flat.Scanline(y), 0x80, 4000 * 3);
    writer.Params.JPEG_Quality = 50;
    TempDir dir;
    writer.SaveToFileJpeg(dir.File("flat.jpg"));
    // This io has just refused two files, so the load also has to clear Aborting and the old
    // reason.
    io.LoadFromFile(dir.File("flat.jpg"));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Bitmap().Width(), 4000);

    // The same flat picture coded arithmetically: a few hundred bytes, and whole.
    JpegFile arithmetic;
    // Huffman coding spends at least one bit on each code, arithmetic coding can spend far less.
    // These 500 x 375 = 187,500 blocks per component fit in a few hundred bytes, so a limit
    // reckoned in bits per block would wrongly refuse the file.
    arithmetic.arithmetic = true;
    arithmetic.width = 4000;
    arithmetic.height = 3000;
    arithmetic.quality = 50;
    arithmetic.flat = true;
    const std::vector<uint8_t> flatFile = encodeJpeg(arithmetic);
    Load(flatFile);
    ASSERT_FALSE(io.Aborting) << io.AbortReason << " (" << flatFile.size() << " bytes)";
    EXPECT_EQ(io.Bitmap().Width(), 4000);
    EXPECT_FALSE(io.Truncated);
}

TEST_F(JpegReaderTest, BoundsAnArithmeticCodedImageAndFlagsOneCutShort) {
    JpegFile f;
    f.arithmetic = true;
    f.width = 256;
    f.height = 256;
    const std::vector<uint8_t> whole = encodeJpeg(f);
    Load(whole);
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_FALSE(io.Truncated);

    // The decoder goes on with zeros where the data ends, without a word: a cut
    // file is shown as far as it goes and flagged.
    LoadQuietly({whole.begin(), whole.begin() + long(whole.size() * 2 / 3)});
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Bitmap().Width(), 256);
    EXPECT_TRUE(io.Truncated);

    // Nothing bounds how little data a flat area takes, but no real file holds a
    // million times its size: a few hundred bytes may not claim 30000 x 30000.
    JpegFile small;
    small.arithmetic = true;
    small.width = small.height = 16;
    std::vector<uint8_t> claims = encodeJpeg(small);
    // 0xC9 is the frame header of a sequential arithmetic-coded image; 0xC0, used for the Huffman
    // files, does not occur here.
    const size_t sof = findMarker(claims, 0xC9);
    ASSERT_GT(sof, 0u);
    claims[sof + 5] = claims[sof + 7] = 0x75;
    claims[sof + 6] = claims[sof + 8] = 0x30;
    // A thumbnail decode would need a much smaller bitmap, but the claim is just as false, so the
    // refusal must not depend on the size delivered.
    for (const bool thumbnail : {false, true}) {
        io.Params.SetGetThumbnail(thumbnail);
        LoadQuietly(claims);
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.AbortReason,
                  IETrF("%1 x %2 이미지를 담기에는 파일이 너무 짧습니다", 30000, 30000));
        EXPECT_TRUE(io.Bitmap().IsEmpty());
    }
}

TEST_F(JpegReaderTest, ReportsRisingProgressAndStopsWhenAborted) {
    JpegFile f;
    f.width = 40;
    f.height = 200;
    const std::vector<uint8_t> file = encodeJpeg(f);

    std::vector<int> seen;
    io.OnProgress = [&](int percent) { seen.push_back(percent); };
    Load(file);
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    ASSERT_GE(seen.size(), 3u);
    // Equal neighbours are allowed: progress may repeat a value but not fall.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.front(), 0);
    EXPECT_EQ(seen.back(), 100);

    // The callback stops the load by raising io.Aborting from within. The rows decoded by then are
    // dropped, and the reason names the interruption, not a fault in the file.
    io.OnProgress = [&](int percent) {
        if (percent >= 20) io.Aborting = true;
    };
    Load(file);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.AbortReason, IETr("중단되었습니다"));
    EXPECT_TRUE(io.Bitmap().IsEmpty());
}

// Neither the name nor its extension hints at the format, so the reader has to be picked by the
// leading bytes.
TEST_F(JpegReaderTest, IsFoundByContentWhateverTheFileIsCalled) {
    Load(encodeJpeg(JpegFile{}), "photo.unknown-extension");
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Params.FileType, ioJPEG);
}

TEST(JpegSignature, IsTheStartOfImageMarkerFollowedByAnotherMarker) {
    const struct {
        std::vector<uint8_t> head;
        bool isJpeg;
    } cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xE0}, true},  {{0xFF, 0xD8, 0xFF}, true},     {{0xFF, 0xD8}, false},
        {{0xFF, 0xD8, 0x00, 0xE0}, false}, {{0x89, 'P', 'N', 'G'}, false}, {{}, false},
    };
    // Three bytes are enough and two are not. For the empty head data() may be null, so the size
    // has to be checked before a byte is read.
    for (const auto& c : cases) EXPECT_EQ(IETryJPEG(c.head.data(), c.head.size()), c.isJpeg);
}

}  // namespace

// The DCT scale of a thumbnail decode: the smallest whose image still covers the
// box it is shown in (aspect kept, never enlarged).
TEST(JpegFitDenominator, IsTheSmallestScaleThatStillFillsTheBox) {
    struct Case {
        int w, h, boxW, boxH, denom;
    };
    // Covering includes equality: 1000 / 8 = 125 serves a box of 125 but not one of 126. At 292
    // the eighth is too narrow with 216, so the quarter, 432 x 288, covers 292 x 195. An image
    // without width gives 1, so the result can be used as a divisor.
    const Case cases[] = {
        {1728, 1152, 146, 146, 8},  // 216 x 144 covers 146 x 97
        {1728, 1152, 292, 292, 4},  // the same cell at device pixel ratio 2
        {1152, 1728, 146, 146, 8},  // upright: 144 x 216 covers 97 x 146
        {6000, 4000, 800, 600, 4},  // 1500 x 1000 covers 800 x 533
        {1000, 1000, 126, 126, 4},  // 125 < 126: 1/8 would fall short
        {1000, 1000, 125, 125, 8},
        {100, 80, 146, 146, 1},  // smaller than the box: never enlarged, never reduced
        {0, 80, 146, 146, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IEJpegFitDenominator(c.w, c.h, c.boxW, c.boxH), c.denom)
            << c.w << "x" << c.h << " in " << c.boxW << "x" << c.boxH;
}
