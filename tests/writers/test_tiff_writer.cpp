/*
 * Writes small bitmaps with the TIFF writer and checks the result from two sides: the directory
 * entries and raw bytes through TiffDump, and the decoded pixels through libtiff's own
 * command-line tools. Layout tests mostly stay in memory by way of writeToMemory, while pixel
 * tests save through TImgIO into a temporary folder and hand the file to decodeWithLibtiff, so
 * they call REQUIRE_TOOLS first. Expected tags and codes are the plain numbers of the TIFF
 * standard and not the writer's constants. The last part interrupts or starves a write and checks
 * what stays behind in the stream or folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/ie_errors.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"
#include "imaging/io_params.h"
#include "tests/support/test_pictures.h"
#include "tests/support/test_util.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/tiff_dump.h"
#include "writers/tiff_layout.h"
#include "writers/tiff_writer.h"

namespace {

using kelvara::test::PhotoLike;
using kelvara::test::ReadBytes;
using kelvara::test::RunCommand;
using kelvara::test::TempDir;
using kelvara::test::WriteBytes;

// ---------------------------------------------------------------------------
// Our bytes, read back.

using kelvara::test::Le16;
using kelvara::test::Le32;
using kelvara::test::TiffDump;
using Entry = kelvara::test::TiffDumpEntry;
using Ifd = kelvara::test::TiffDumpIfd;

// Callers pass temporary buffers, so the returned directory must stay usable after the bytes are
// gone. Values stored out of line are read from a buffer the caller keeps, with the entry's field
// as the offset.
Ifd readIfd0(const std::vector<uint8_t>& b) {
    return TiffDump(b).Ifd0();
}

// Writes into memory with a record that asks for the given layout.
std::vector<uint8_t> writeToMemory(TIEBitmap& img, TIOParamsVals& p, bool* aborting = nullptr) {
    TIEMemoryStream ms;
    // The progress record holds only a pointer to the abort flag, so a flag must exist for the
    // whole write even when the caller brings none.
    bool flag = false;
    TIEProgressRec progress;
    progress.Aborting = aborting ? aborting : &flag;
    EXPECT_EQ(TIFFWriteStream(ms, false, &img, progress, p), *progress.Aborting ? 0 : 1);
    return ms.Data();
}

// ---------------------------------------------------------------------------
// libtiff as the judge.

bool haveTool(const std::string& name) {
    // An unset PATH becomes an empty string; getline then yields no folder and the answer is
    // false.
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

// A macro and not a function, because FAIL() returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would run on without its tools. A missing
// tool is a failure, not a skip.
#define REQUIRE_TOOLS()                                \
    for (const char* tool : {"tiffinfo", "tiff2rgba"}) \
        if (!haveTool(tool)) FAIL() << tool << " is not installed (the setup script installs it)";

// px holds 4 * w * h bytes. A decode that failed leaves the size at 0 x 0, which differingPixels
// reports as a mismatch.
struct Rgba {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // R, G, B, A per pixel, rows from the top
};

// Decodes a file we wrote with libtiff's tools: every strip through
// `tiffinfo -D` (any complaint fails), the pixels through `tiff2rgba`.
Rgba decodeWithLibtiff(const std::string& file) {
    Rgba out;
    const auto info = RunCommand({"tiffinfo", "-D", file});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // libtiff prints warnings to stderr and its tools can still exit with 0, so the exit code
    // alone would let a questionable file pass.
    EXPECT_EQ(info.err, "") << file;
    const std::string rgba = file + ".rgba.tif";
    const auto conv = RunCommand({"tiff2rgba", "-c", "none", file, rgba});
    EXPECT_EQ(conv.exitCode, 0) << conv.err;
    EXPECT_EQ(conv.err, "") << file;
    TIFF* t = TIFFOpen(rgba.c_str(), "r");
    // The reads below need an open handle, so the empty picture goes back instead, with the
    // failure recorded against the test.
    if (!t) {
        ADD_FAILURE() << "tiff2rgba wrote nothing for " << file;
        return out;
    }
    uint32_t w = 0, h = 0;
    uint16_t spp = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    out.w = int(w);
    out.h = int(h);
    // The buffer is sized by libtiff's own row length, which counts the samples really stored, be
    // they three or four per pixel.
    std::vector<uint8_t> row(TIFFScanlineSize(t));
    for (uint32_t y = 0; y < h; ++y) {
        TIFFReadScanline(t, row.data(), y);
        // The samples of a pixel lie next to each other: with spp = 3, pixel 2 is at bytes 6 to 8
        // and gets 255 as its alpha; with spp = 4 it is at bytes 8 to 11. px thus has four bytes
        // per pixel either way.
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                out.px.push_back(c < spp ? row[spp * x + size_t(c)] : uint8_t(255));
    }
    TIFFClose(t);
    return out;
}

// The number of pixels whose colour differs by more than `tolerance`.
int differingPixels(const Rgba& got, const TIEBitmap& want, int tolerance = 0) {
    // Different sizes give -1, which can't be taken for "no differences", and the loops never
    // index beyond the smaller picture.
    if (got.w != want.Width() || got.h != want.Height()) return -1;
    int bad = 0;
    for (int y = 0; y < got.h; ++y)
        for (int x = 0; x < got.w; ++x) {
            // Row-major, four bytes per pixel: at a width of 37, pixel (2, 1) starts at 4 * (37 +
            // 2) = 156.
            const uint8_t* p = &got.px[4 * (size_t(y) * size_t(got.w) + size_t(x))];
            const TRGB c = want.GetPixelRGB(x, y);
            // A pixel counts once however many of its channels are off. Alpha is not compared
            // here; the alpha test does that itself.
            if (std::abs(p[0] - c.r) > tolerance || std::abs(p[1] - c.g) > tolerance ||
                std::abs(p[2] - c.b) > tolerance)
                ++bad;
        }
    return bad;
}

// ---------------------------------------------------------------------------

TEST(TheStripPlan, KeepsAboutHalfAMegabyteOfImageRowsPerStrip) {
    struct Case {
        int w, h, bpp, compression, rows, strips;
    };
    // 3000 pixels take 9000 bytes a row, and 2000 rows over the 34 planned strips give 58 rows
    // each; 34 * 58 = 1972 leaves 28 rows, hence a 35th strip. At 1000 x 600 it is 1800000 div
    // 524288 = 3 strips of 200 rows. The row of 250000 pixels shows the lower bound: 5250000 div
    // 524288 = 10 strips for 7 rows would mean 0 rows in each.
    const Case cases[] = {
        {3000, 2000, 24, 1, 58, 35},  // 18000000 div 524288 = 34 planned
        {640, 480, 24, 1, 480, 1},
        {1000, 600, 24, 5, 200, 3},
        {3000, 2000, 24, 32946, 2000, 1},  // deflate: one strip
        {3000, 2000, 24, 7, 2000, 1},
        {3000, 2000, 24, 6, 2000, 1},
        {250000, 7, 24, 1, 1, 7},  // a row over the budget: one row per strip, never 0
        {1001, 10, 1, 4, 10, 1},   // bilevel rows padded to 32 bits: 128 bytes
        {5, 3, 24, 1, 3, 1},
    };
    for (const Case& c : cases) {
        const TIETIFFStripPlan plan = IETIFFStripPlan(c.w, c.h, c.bpp, c.compression);
        EXPECT_EQ(plan.rowsPerStrip, c.rows) << c.w << "x" << c.h << " c" << c.compression;
        EXPECT_EQ(plan.stripCount, c.strips) << c.w << "x" << c.h << " c" << c.compression;
    }
}

// The bitmap's content doesn't matter here, only the sizes and offsets do.
TEST(ATiffFile, OfThreeThousandByTwoThousandHas35StripsOf58RowsAndOneOf28) {
    TIEBitmap img(3000, 2000, ie24RGB);
    TIOParamsVals p;
    const std::vector<uint8_t> b = writeToMemory(img, p);
    const Ifd d = readIfd0(b);
    EXPECT_EQ(d.Value(278), 58u);
    // Find gives a null pointer for a missing tag, so presence is asserted before the results are
    // dereferenced.
    ASSERT_TRUE(d.Has(273) && d.Has(279));
    const std::vector<uint32_t> offsets = d.Find(273)->Integers();
    const std::vector<uint32_t> counts = d.Find(279)->Integers();
    ASSERT_EQ(offsets.size(), 35u);
    ASSERT_EQ(counts.size(), 35u);
    for (size_t i = 0; i < 35; ++i) {
        // 58 rows of 9000 bytes are 522000; the last strip has the 28 rows left over, 252000
        // bytes.
        EXPECT_EQ(counts[i], i < 34 ? 58u * 9000 : 28u * 9000) << i;
        if (i) {
            // The strips follow each other without gaps.
            EXPECT_EQ(offsets[i], offsets[i - 1] + counts[i - 1]);
        }
    }
}

TEST(ATiffFile, StartsWithTheHeaderAndEndsWithIfd0AtAnEvenOffset) {
    TIEBitmap img = PhotoLike(33, 7);  // odd row length: the data ends at an odd offset
    TIOParamsVals p;
    p.TIFF_DocumentName = "doc";
    const std::vector<uint8_t> b = writeToMemory(img, p);
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4),
              (std::vector<uint8_t>{'I', 'I', 42, 0}));
    const Ifd d = readIfd0(b);
    EXPECT_EQ(d.offset % 2, 0u);
    // A directory is a 2-byte entry count, 12 bytes per entry and the 4-byte link to the next
    // directory, so this sum is where IFD0 ends.
    EXPECT_EQ(d.offset + 2 + 12 * d.entries.size() + 4, b.size());  // IFD0 comes last
    EXPECT_EQ(d.next, 0u);
    // 33 pixels of 3 bytes in 7 rows are 693 bytes, all in one strip, so the first offset and
    // count already give the end of the pixel data. With that end odd and the directory even, at
    // least one byte must lie between them.
    const uint32_t dataEnd = d.Value(273) + d.Value(279);
    EXPECT_EQ(dataEnd % 2, 1u);
    EXPECT_GE(d.offset, dataEnd);
    // TIFF wants the entries in ascending tag order; the strict comparison also rules out a tag
    // written twice.
    for (size_t i = 1; i < d.entries.size(); ++i) EXPECT_LT(d.entries[i - 1].tag, d.entries[i].tag);
}

TEST(ATiffFile, FromAConversionHoldsTheDocumentedIfd0) {
    TImgIO io;
    io.Bitmap() = PhotoLike(40, 30);
    TIOParamsVals& p = io.Params;
    p.ResetEXIF();
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "Kamera";
    p.EXIF_Model = "K-100";
    p.EXIF_Software = "Kelvara v1.0";
    p.EXIF_DateTime = "2024:05:01 12:34:56";
    p.EXIF_XResolution = 300;
    p.EXIF_YResolution = 300;
    TIEMemoryStream ms;
    TIEProgressRec progress;
    progress.Aborting = &io.Aborting;
    ASSERT_EQ(TIFFWriteStream(ms, false, &io.Bitmap(), progress, p), 1);
    const Ifd d = readIfd0(ms.Data());
    // The whole list is compared, so an extra tag fails the test just as a missing one does.
    EXPECT_EQ(d.Tags(), (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 271, 272, 273, 274,
                                               277, 278, 279, 282, 283, 296, 305, 306, 34665}));
    // Three 16-bit values need 6 bytes, more than the 4 of an entry's value field, so the entry
    // holds an offset to them.
    EXPECT_EQ(d.Find(258)->Integers(), (std::vector<uint32_t>{8, 8, 8}));
    EXPECT_NE(d.Find(258)->field, 0u);  // out of line
    EXPECT_EQ(d.Value(259), 1u);
    EXPECT_EQ(d.Value(262), 2u);
    EXPECT_EQ(d.Value(277), 3u);
}

TEST(TheResolution, ComesFromExifWithExifDataAndFromDpiWithout) {
    TIEBitmap img = PhotoLike(8, 8);
    TIOParamsVals p;  // no owner: DpiX = DpiY = 0
    // With EXIF data on and no resolution set in it, both resolution tags are left out, yet the
    // unit is still written, as 2 for inches.
    p.EXIF_HasEXIFData = true;
    Ifd d = readIfd0(writeToMemory(img, p));
    EXPECT_FALSE(d.Has(282));
    EXPECT_FALSE(d.Has(283));
    EXPECT_EQ(d.Value(296), 2u);

    p.EXIF_HasEXIFData = false;
    const std::vector<uint8_t> b = writeToMemory(img, p);
    d = readIfd0(b);
    ASSERT_TRUE(d.Has(282));
    // Without EXIF data the record's DPI is used even when it is 0: the rational is stored as 0
    // over 1 instead of being dropped.
    EXPECT_EQ(Le32(b, d.Find(282)->field), 0u);
    EXPECT_EQ(Le32(b, d.Find(282)->field + 4), 1u);
    EXPECT_FALSE(d.Has(274));  // orientation belongs to the EXIF tags
}

TEST(ThePageNumber, IsWrittenWhenEitherPartIsSet) {
    struct Case {
        int number, count;
        bool present;
        uint32_t v0, v1;
    };
    // -1 means not set. One part alone is enough for the tag, and the missing one is then stored
    // as the 16-bit form of -1, 0xFFFF.
    const Case cases[] = {{-1, -1, false, 0, 0}, {0, -1, true, 0, 0xFFFF}, {2, 5, true, 2, 5}};
    for (const Case& c : cases) {
        TIEBitmap img = PhotoLike(4, 4);
        TIOParamsVals p;
        p.TIFF_PageNumber = c.number;
        p.TIFF_PageCount = c.count;
        const Ifd d = readIfd0(writeToMemory(img, p));
        ASSERT_EQ(d.Has(297), c.present) << c.number;
        // There is no entry to look at when the tag is rightly absent.
        if (!c.present) continue;
        EXPECT_EQ(d.Find(297)->type, 3);
        EXPECT_EQ(d.Find(297)->count, 2u);
        EXPECT_EQ(d.Value(297, 0), c.v0);
        EXPECT_EQ(d.Value(297, 1), c.v1);
    }
}

TEST(TheImageTags, CarryIptcXmpIccAndPositions) {
    TIEBitmap img = PhotoLike(4, 4);
    TIOParamsVals p;
    // The dataset has a 5-byte head (the 0x1C marker, record, dataset number and a 2-byte length)
    // before the 7 letters, which makes up the 12 bytes.
    p.IPTC_Info.Items.push_back({2, 120, "caption"});  // 12 bytes: 3 LONGs
    p.XMP_Info = "<x:xmpmeta/>";
    // Only two fields of the profile header are filled in: the colour space at byte 16 and the
    // "acsp" signature at byte 36. The checks below change one of these conditions at a time.
    p.InputICC.assign(200, 0);
    std::memcpy(p.InputICC.data() + 16, "RGB ", 4);
    std::memcpy(p.InputICC.data() + 36, "acsp", 4);
    p.TIFF_XPos = 3;
    p.TIFF_PageName = "page one";
    const std::vector<uint8_t> b = writeToMemory(img, p);
    const Ifd d = readIfd0(b);
    const Entry* iptc = d.Find(33723);
    ASSERT_NE(iptc, nullptr);
    EXPECT_EQ(iptc->type, 4);
    EXPECT_EQ(iptc->count, 3u);
    EXPECT_EQ(b[iptc->field], 0x1C);
    EXPECT_EQ(b[iptc->field + 4], 7);  // big-endian length of "caption"
    EXPECT_EQ(d.Find(700)->count, 12u);
    EXPECT_EQ(d.Find(34675)->count, 200u);
    // A position is stored as a rational over 10000, so 3 becomes 30000 / 10000. The vertical
    // position was not set and has no tag.
    EXPECT_EQ(Le32(b, d.Find(286)->field), 30000u);
    EXPECT_EQ(Le32(b, d.Find(286)->field + 4), 10000u);
    EXPECT_FALSE(d.Has(287));
    // The 8 letters and the closing NUL that TIFF counts as part of a text.
    EXPECT_EQ(d.Find(285)->count, 9u);

    // A profile of another colour space than the one stored is not embedded.
    std::memcpy(p.InputICC.data() + 16, "CMYK", 4);
    EXPECT_FALSE(readIfd0(writeToMemory(img, p)).Has(34675));
    // 20 bytes end before the signature's place at byte 36.
    p.InputICC.assign(20, 1);  // no profile header: not embedded
    EXPECT_FALSE(readIfd0(writeToMemory(img, p)).Has(34675));
}

TEST(AnAlphaChannel, IsWrittenAsAFourthSampleWithoutPredictor) {
    REQUIRE_TOOLS();
    TempDir dir;
    TImgIO io;
    io.Bitmap() = PhotoLike(120, 80);
    TIEBitmap& alpha = *io.Bitmap().AlphaChannel();
    // The value depends on both x and y, so swapped axes or a shifted row would show. It wraps at
    // 256: pixel (119, 79) gets 317 - 256 = 61.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) alpha.Scanline(y)[x] = uint8_t(x * 2 + y);
    io.Params.TIFF_Compression = ioTIFF_LZW;
    const std::string file = dir.File("alpha.tif");
    io.SaveToFileTIFF(file);
    const Ifd d = readIfd0(ReadBytes(file));
    EXPECT_EQ(d.Value(259), 5u);
    // Tag 317 is the predictor; with a fourth sample, LZW data goes without it.
    EXPECT_FALSE(d.Has(317));
    EXPECT_EQ(d.Value(277), 4u);
    // 1 marks associated alpha. libtiff passes such colours on as stored, where it would multiply
    // unassociated ones by their alpha, so the exact colour comparison below depends on this
    // value.
    EXPECT_EQ(d.Value(338), 1u);
    EXPECT_EQ(d.Find(258)->Integers(), (std::vector<uint32_t>{8, 8, 8, 8}));
    const Rgba got = decodeWithLibtiff(file);
    EXPECT_EQ(differingPixels(got, io.Bitmap()), 0);
    int badAlpha = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            if (got.px[4 * (size_t(y) * 120 + size_t(x)) + 3] != alpha.Scanline(y)[x]) ++badAlpha;
    EXPECT_EQ(badAlpha, 0);
}

TEST(AColourImage, AskedForOneSampleBecomesPaletteOrGray) {
    REQUIRE_TOOLS();
    TempDir dir;
    struct Case {
        const char* name;
        bool gray;
        int colours, bits;
        uint32_t photometric, bps;
        int tolerance;  // more colours than the palette: the nearest entries
    };
    // colours is how many different values the picture cycles through, bits what the record asks
    // for, and bps what the file must hold. Photometric 3 is a palette and 1 is gray with black as
    // zero.
    const Case cases[] = {
        {"exact-palette", false, 200, 8, 3, 8, 0},
        {"four-bit-palette", false, 16, 4, 3, 4, 0},
        {"gray", true, 256, 8, 1, 8, 0},
        {"gray16", true, 256, 16, 1, 16, 0},
        {"median-cut", false, 100000, 8, 3, 8, 40},
        {"palette16", false, 50, 16, 3, 8, 0},  // a 16-bit palette is not TIFF: 8 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImgIO io;
        io.Bitmap().Allocate(150, 90, ie24RGB);
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 150; ++x) {
                // 150 x 90 gives 13500 pixels, so the median-cut case never wraps. Its first
                // channel fixes the low 8 bits of i and its third holds bits 4 to 11, which makes
                // 4096 different colours, far beyond a palette's 256 entries.
                const int i = (y * 150 + x) % c.colours;
                const uint8_t v = uint8_t(i);
                io.Bitmap().SetPixelRGB(
                    x, y,
                    c.gray ? TRGB{v, v, v}
                           : TRGB{uint8_t(i * 37), uint8_t(i * 11), uint8_t(i >> 4)});
            }
        io.Params.SamplesPerPixel = 1;
        io.Params.BitsPerSample = c.bits;
        io.Params.TIFF_Compression = ioTIFF_JPEG;  // no JPEG for one sample
        const std::string file = dir.File(std::string(c.name) + ".tif");
        io.SaveToFileTIFF(file);
        // The save writes the settings it really used back into the record, so the caller sees
        // that JPEG gave way to no compression and that the 16-bit palette became 8 bits.
        EXPECT_EQ(io.Params.TIFF_Compression, ioTIFF_UNCOMPRESSED);
        EXPECT_EQ(io.Params.BitsPerSample, int(c.bps));
        const Ifd d = readIfd0(ReadBytes(file));
        EXPECT_EQ(d.Value(259), 1u);
        EXPECT_EQ(d.Value(262), c.photometric);
        EXPECT_EQ(d.Find(258)->Integers(), std::vector<uint32_t>{c.bps});
        if (c.photometric == 3) {
            // The colour map has a red, a green and a blue value for every possible index: 3 << 8
            // = 768 for 8 bits and 3 << 4 = 48 for 4 bits.
            EXPECT_EQ(d.Find(320)->count, 3u << c.bps);
        }
        EXPECT_EQ(differingPixels(decodeWithLibtiff(file), io.Bitmap(), c.tolerance), 0);
    }
}

TEST(AColourImage, AskedForOneBitConvertsTwoColoursExactly) {
    REQUIRE_TOOLS();
    TempDir dir;
    TImgIO io;
    // 37 pixels don't fill whole bytes in a bilevel row, so the padding bits at the row's end are
    // exercised too.
    io.Bitmap().Allocate(37, 11, ie24RGB);
    const TRGB dark{40, 10, 90}, light{200, 220, 180};
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) io.Bitmap().SetPixelRGB(x, y, (x * y) % 3 ? dark : light);
    io.Params.BitsPerSample = 1;
    io.Params.SamplesPerPixel = 1;
    io.Params.TIFF_Compression = ioTIFF_G4FAX;
    const std::string file = dir.File("two.tif");
    io.SaveToFileTIFF(file);
    const Ifd d = readIfd0(ReadBytes(file));
    EXPECT_EQ(d.Value(259), 4u);
    // Photometric 0 means that white is stored as zero, as is usual for fax data; the fill order
    // of 1 puts the leftmost pixel in the highest bit.
    EXPECT_EQ(d.Value(262), 0u);
    EXPECT_EQ(d.Value(266), 1u);
    const Rgba got = decodeWithLibtiff(file);
    ASSERT_EQ(got.w, 37);
    int bad = 0;
    // The darker colour must come out as black and the lighter one as white, whatever their tints
    // were. All three channels are then equal, so looking at red is enough.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x)
            if (got.px[4 * (size_t(y) * 37 + size_t(x))] != ((x * y) % 3 ? 0 : 255)) ++bad;
    EXPECT_EQ(bad, 0);
}

// libtiff turns CIELab into RGB without colour management, so the Lab bytes
// themselves are the check: white, black and sRGB red against D50.
TEST(AColourImage, WrittenAsCielabHoldsD50LabValues) {
    REQUIRE_TOOLS();
    TempDir dir;
    TImgIO io;
    // Pixel 1 is never set and is expected to be black. The colour members run blue, green, red,
    // so {0, 0, 255} is pure red.
    io.Bitmap().Allocate(3, 1, ie24RGB);
    io.Bitmap().SetPixelRGB(0, 0, {255, 255, 255});
    io.Bitmap().SetPixelRGB(2, 0, {0, 0, 255});
    io.Params.TIFF_PhotometInterpret = ioTIFF_CIELAB;
    const std::string file = dir.File("lab.tif");
    io.SaveToFileTIFF(file);
    const std::vector<uint8_t> b = ReadBytes(file);
    const Ifd d = readIfd0(b);
    EXPECT_EQ(d.Value(262), 8u);
    EXPECT_EQ(d.Find(258)->Integers(), (std::vector<uint32_t>{8, 8, 8}));
    const uint32_t at = d.Value(273);
    // Three pixels of three bytes each, so the bytes can be read straight from the strip without
    // decoding.
    ASSERT_EQ(d.Value(279), 9u);
    // L* is an unsigned byte scaled so that 100 becomes 255, while a* and b* are signed bytes. An
    // L* of 54.29 is therefore stored as 138, and the casts keep negative a* and b* values
    // negative.
    const std::vector<int> got = {b[at],     int8_t(b[at + 1]), int8_t(b[at + 2]),
                                  b[at + 3], int8_t(b[at + 4]), int8_t(b[at + 5]),
                                  b[at + 6], int8_t(b[at + 7]), int8_t(b[at + 8])};
    // Red is L* 54.29, a* 80.8, b* 69.9 under D50.
    const std::vector<int> want = {255, 0, 0, 0, 0, 0, 138, 81, 70};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1) << i;
    decodeWithLibtiff(file);  // no complaint from libtiff
}

// ---------------------------------------------------------------------------
// Aborts and failures.

// A stream that takes only so many bytes, like a full disk.
class ShortStream final : public TIEStream {
public:
    explicit ShortStream(size_t limit) : m_limit(limit) {}
    size_t Read(void* buf, size_t count) override { return m_mem.Read(buf, count); }
    size_t Write(const void* buf, size_t count) override {
        // The room is counted from the current position, so seeking back and overwriting still
        // works on a full stream. It is signed because a seek may go past the limit. With a limit
        // of 10000 and the position at 9900, a write of 300 bytes stores 100 and returns 100,
        // which is how the writer learns of the shortage.
        const int64_t room = int64_t(m_limit) - m_mem.Position();
        const size_t n = room <= 0 ? 0 : std::min(count, size_t(room));
        return m_mem.Write(buf, n);
    }
    bool Seek(int64_t pos) override { return m_mem.Seek(pos); }
    int64_t Position() const override { return m_mem.Position(); }
    int64_t Size() const override { return m_mem.Size(); }
    const std::vector<uint8_t>& Data() const { return m_mem.Data(); }

private:
    TIEMemoryStream m_mem;
    size_t m_limit;
};

TEST(AnAbortedStreamWrite, LeavesTheZeroPlaceholderAndNoDirectory) {
    TIEBitmap img = PhotoLike(100, 100);
    // A short write in the middle of the strips.
    {
        // The picture needs 100 rows of 300 bytes, so 10000 bytes run out about a third of the way
        // through the pixels.
        ShortStream s(10000);
        bool aborting = false;
        TIEProgressRec progress;
        progress.Aborting = &aborting;
        TIOParamsVals p;
        EXPECT_EQ(TIFFWriteStream(s, false, &img, progress, p), 0);
        EXPECT_TRUE(aborting);
        // The 8 header bytes are zero until the file is complete, so a broken-off stream has no
        // TIFF signature and no link to a directory.
        EXPECT_EQ(std::vector<uint8_t>(s.Data().begin(), s.Data().begin() + 8),
                  std::vector<uint8_t>(8, 0));
        EXPECT_LE(s.Data().size(), 10000u);
    }
    // An abort request from the progress handler.
    {
        TIEMemoryStream s;
        bool aborting = false;
        int calls = 0;
        TIEProgressRec progress;
        progress.Aborting = &aborting;
        progress.OnProgress = [&](int percent) {
            ++calls;
            // With 100 rows the percentage equals the row number, so the request comes while row
            // 50 is announced, before that row is written.
            if (percent >= 50) aborting = true;
        };
        TIOParamsVals p;
        EXPECT_EQ(TIFFWriteStream(s, false, &img, progress, p), 0);
        EXPECT_EQ(calls, 51);  // rows 0 to 50, then it stops
        EXPECT_EQ(std::vector<uint8_t>(s.Data().begin(), s.Data().begin() + 8),
                  std::vector<uint8_t>(8, 0));
        // Header, resolutions, BitsPerSample and the 50 rows before the request.
        EXPECT_EQ(s.Data().size(), 8 + 8 + 8 + 6 + 50 * 300u);
    }
}

TEST(AppendMode, InsertsADirectoryAtTheRecordsImageIndex) {
    TIEBitmap first = PhotoLike(8, 8), second = PhotoLike(4, 4);
    TIOParamsVals p;
    TIEMemoryStream ms;
    bool aborting = false;
    TIEProgressRec progress;
    progress.Aborting = &aborting;
    ASSERT_EQ(TIFFWriteStream(ms, false, &first, progress, p), 1);
    // Read now, because the append below overwrites this link in the header.
    const uint32_t firstIfd = Le32(ms.Data(), 4);

    // Index 0: the header's link is replaced and the old IFD0 follows the new one.
    TIOParamsVals q;
    q.SetImageIndex(0);
    // The first write left the position elsewhere, so each append starts from a rewound stream.
    ms.Seek(0);
    // 2 is the number of images after the append, where a fresh stream gives 1.
    ASSERT_EQ(TIFFWriteStream(ms, true, &second, progress, q), 2);
    const Ifd d = readIfd0(ms.Data());
    EXPECT_NE(d.offset, firstIfd);
    EXPECT_EQ(d.Value(256), 4u);
    EXPECT_EQ(d.next, firstIfd);

    // A stream without a little-endian header: nothing written, aborted, 0.
    TIEMemoryStream other(std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8});
    EXPECT_EQ(TIFFWriteStream(other, true, &second, progress, q), 0);
    EXPECT_TRUE(aborting);
    EXPECT_EQ(other.Data().size(), 8u);
}

TEST(AppendMode, SurvivesADirectoryChainThatLoops) {
    TIEBitmap img = PhotoLike(4, 4);
    TIOParamsVals p;
    TIEMemoryStream ms;
    bool aborting = false;
    TIEProgressRec progress;
    progress.Aborting = &aborting;
    TIFFWriteStream(ms, false, &img, progress, p);
    // Point IFD0's next link back at IFD0 itself.
    std::vector<uint8_t>& b = ms.Data();
    const uint32_t at = Le32(b, 4);
    // The link to the next directory follows the 2-byte count and the 12-byte entries.
    const size_t link = at + 2 + 12 * Le16(b, at);
    std::memcpy(&b[link], &at, 4);
    TIOParamsVals q;
    // The index lies beyond the single image, so the writer has to walk the chain to look for its
    // end. Following the links blindly would never stop; the expected 2 shows that the looping
    // directory counts once.
    q.SetImageIndex(5);
    ms.Seek(0);
    EXPECT_EQ(TIFFWriteStream(ms, true, &img, progress, q), 2);
    EXPECT_FALSE(aborting);
}

// The files in a folder, by name.
std::set<std::string> filesIn(const std::filesystem::path& dir) {
    // Comparing the complete set of names also reveals temporary files left behind. The set makes
    // the result independent of the order in which the folder is listed.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(SaveToFileTIFF, NeverLeavesAHalfWrittenFile) {
    TempDir dir;
    const std::string target = dir.File("out.tif");
    const std::vector<uint8_t> old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

    struct Case {
        const char* name;
        std::function<void(TImgIO&)> setUp;
        std::string path;
    };
    const Case cases[] = {
        {"aborted from the progress handler",
         [](TImgIO& io) {
             io.Bitmap() = PhotoLike(64, 64);
             // The handler refers to the same io that owns it, which is alive for as long as the
             // save can call it.
             io.OnProgress = [&io](int percent) {
                 if (percent >= 30 && percent < 100) io.Aborting = true;
             };
         },
         target},
        {"zero-sized image", [](TImgIO& io) { io.Bitmap().Free(); }, target},
        // The folder is a file: nothing can be created there, whoever runs this.
        {"unwritable folder", [](TImgIO& io) { io.Bitmap() = PhotoLike(8, 8); },
         dir.File("out.tif") + "/inner.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old content is put back before each case. In the last case this same file stands
        // where a folder would have to be.
        WriteBytes(target, old);
        TImgIO io;
        c.setUp(io);
        try {
            io.SaveToFileTIFF(c.path);
            ADD_FAILURE() << "no error";
        } catch (const EIEException& e) {
            // rfind with position 0 tests for a beginning: the message must start with the path's
            // error and may go on with the reason.
            EXPECT_EQ(std::string(e.what()).rfind("Cannot create file " + c.path, 0), 0u)
                << e.what();
        }
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(ReadBytes(target), old);
        // The old file is still there and nothing has appeared beside it.
        EXPECT_EQ(filesIn(dir.Path()), std::set<std::string>{"out.tif"});
        // A failed save must not make the record claim the new name.
        EXPECT_NE(io.Params.FileName, c.path);
    }
}

TEST(SaveToFileTIFF, ReplacesTheFileAndRecordsItsNameAndType) {
    TempDir dir;
    const std::string target = dir.File("out.tif");
    WriteBytes(target, {'o', 'l', 'd'});
    TImgIO io;
    io.Bitmap() = PhotoLike(16, 16);
    // Starts at a value no progress report has, so the 100 checked below must have come from the
    // handler.
    int last = -1;
    io.OnProgress = [&](int percent) { last = percent; };
    io.SaveToFileTIFF(target);
    EXPECT_FALSE(io.Aborting);
    EXPECT_EQ(io.Params.FileName, target);
    EXPECT_EQ(io.Params.FileType, ioTIFF);
    EXPECT_EQ(last, 100);
    const std::vector<uint8_t> b = ReadBytes(target);
    EXPECT_EQ(readIfd0(b).Value(256), 16u);
    EXPECT_EQ(filesIn(dir.Path()), std::set<std::string>{"out.tif"});
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // 0044 are the read bits for group and others. A file that kept the private 0600 mode common
    // for temporary files would fail here.
    EXPECT_NE(st.st_mode & 0044, 0u) << "a finished file has the usual permissions";
}

}  // namespace
