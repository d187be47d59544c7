#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/ie_errors.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"
#include "tests/support/test_util.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/tiff_dump.h"
#include "imaging/io_params.h"
#include "writers/tiff_writer.h"

namespace {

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

Ifd readIfd0(const std::vector<uint8_t>& b) {
    return TiffDump(b).Ifd0();
}

// ---------------------------------------------------------------------------
// Images.

// Smooth gradients with noise, like a photograph: compressible, but not trivially.
TIEBitmap photo(int w, int h, unsigned seed = 1) {
    TIEBitmap img(w, h, ie24RGB);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = img.Scanline(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const int n = int(rng() % 9) - 4;
            p[0] = uint8_t(std::clamp(x * 255 / w + n, 0, 255));
            p[1] = uint8_t(std::clamp(y * 255 / h + n, 0, 255));
            p[2] = uint8_t(std::clamp((x + y) * 127 / (w + h) + 64 + n, 0, 255));
        }
    }
    return img;
}

TIEBitmap ofFormat(TIEPixelFormat pf, int w, int h) {
    TIEBitmap img(w, h, pf);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img.Scanline(y);
        for (int x = 0; x < w; ++x) {
            const int v = (x * 7 + y * 13) % 256;
            switch (pf) {
                case ie1g:
                    if ((x / 3 + y / 2) % 3 == 0) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                    break;
                case ie8g:
                case ie8p:
                    row[x] = uint8_t(pf == ie8p ? v % 40 : v);
                    break;
                case ie16g: {
                    // Multiples of 257 survive libtiff's reduction to 8 bits exactly.
                    const uint16_t s = uint16_t(v * 257);
                    std::memcpy(row + 2 * x, &s, 2);
                    break;
                }
                case ieCMYK:
                    row[4 * x] = uint8_t(v);
                    row[4 * x + 1] = uint8_t(255 - v);
                    row[4 * x + 2] = uint8_t(x * 3);
                    row[4 * x + 3] = uint8_t(y * 2);
                    break;
                case ie48RGB: {
                    const uint16_t s[3] = {uint16_t(v * 257), uint16_t((255 - v) * 257),
                                           uint16_t((x * 3 % 256) * 257)};
                    std::memcpy(row + 6 * x, s, 6);
                    break;
                }
                default:
                    break;
            }
        }
    }
    if (pf == ie8p)
        for (int i = 0; i < 40; ++i)
            img.Palette().push_back({uint8_t(i * 6), uint8_t(255 - i * 5), uint8_t(i * i % 256)});
    if (pf == ie24RGB) img = photo(w, h);
    return img;
}

// Writes into memory with a record that asks for the given layout.
std::vector<uint8_t> writeToMemory(TIEBitmap& img, TIOParamsVals& p, bool* aborting = nullptr) {
    TIEMemoryStream ms;
    bool flag = false;
    TIEProgressRec progress;
    progress.Aborting = aborting ? aborting : &flag;
    EXPECT_EQ(TIFFWriteStream(ms, false, &img, progress, p), *progress.Aborting ? 0 : 1);
    return ms.Data();
}

// ---------------------------------------------------------------------------
// libtiff as the judge.

bool haveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

#define REQUIRE_TOOLS()                                \
    for (const char* tool : {"tiffinfo", "tiff2rgba"}) \
        if (!haveTool(tool)) FAIL() << tool << " is not installed (the setup script installs it)";

struct Rgba {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // R, G, B, A per pixel, rows from the top
};

// libtiff's stderr lines, without the one it always prints for old-style JPEG.
std::string libtiffComplaints(const std::string& err) {
    std::stringstream in(err);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find("old-style JPEG") == std::string::npos) out += line + "\n";
    return out;
}

// Decodes a file we wrote with libtiff's tools: every strip through
// `tiffinfo -D` (any complaint fails), the pixels through `tiff2rgba`.
Rgba decodeWithLibtiff(const std::string& file) {
    Rgba out;
    const auto info = RunCommand({"tiffinfo", "-D", file});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(libtiffComplaints(info.err), "") << file;
    const std::string rgba = file + ".rgba.tif";
    const auto conv = RunCommand({"tiff2rgba", "-c", "none", file, rgba});
    EXPECT_EQ(conv.exitCode, 0) << conv.err;
    EXPECT_EQ(libtiffComplaints(conv.err), "") << file;
    TIFF* t = TIFFOpen(rgba.c_str(), "r");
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
    std::vector<uint8_t> row(TIFFScanlineSize(t));
    for (uint32_t y = 0; y < h; ++y) {
        TIFFReadScanline(t, row.data(), y);
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                out.px.push_back(c < spp ? row[spp * x + size_t(c)] : uint8_t(255));
    }
    TIFFClose(t);
    return out;
}

// The number of pixels whose colour differs by more than `tolerance`.
int differingPixels(const Rgba& got, const TIEBitmap& want, int tolerance = 0) {
    if (got.w != want.Width() || got.h != want.Height()) return -1;
    int bad = 0;
    for (int y = 0; y < got.h; ++y)
        for (int x = 0; x < got.w; ++x) {
            const uint8_t* p = &got.px[4 * (size_t(y) * size_t(got.w) + size_t(x))];
            const TRGB c = want.GetPixelRGB(x, y);
            if (std::abs(p[0] - c.r) > tolerance || std::abs(p[1] - c.g) > tolerance ||
                std::abs(p[2] - c.b) > tolerance)
                ++bad;
        }
    return bad;
}

double psnr(const Rgba& got, const TIEBitmap& want) {
    double se = 0;
    for (int y = 0; y < got.h; ++y)
        for (int x = 0; x < got.w; ++x) {
            const uint8_t* p = &got.px[4 * (size_t(y) * size_t(got.w) + size_t(x))];
            const TRGB c = want.GetPixelRGB(x, y);
            se += (p[0] - c.r) * (p[0] - c.r) + (p[1] - c.g) * (p[1] - c.g) +
                  (p[2] - c.b) * (p[2] - c.b);
        }
    const double mse = se / (3.0 * got.w * got.h);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The file's samples as libtiff decodes them, for 16-bit kinds.
std::vector<uint16_t> samples16(const std::string& file) {
    std::vector<uint16_t> out;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t) return out;
    uint32_t h = 0;
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint16_t> row(size_t(TIFFScanlineSize(t)) / 2);
    for (uint32_t y = 0; y < h; ++y) {
        TIFFReadScanline(t, row.data(), y);
        out.insert(out.end(), row.begin(), row.end());
    }
    TIFFClose(t);
    return out;
}

std::vector<uint16_t> bitmapSamples16(const TIEBitmap& img) {
    std::vector<uint16_t> out(img.ByteSize() / 2);
    std::memcpy(out.data(), img.Bits(), img.ByteSize());
    return out;
}

// ---------------------------------------------------------------------------

TEST(TheStripPlan, KeepsAboutHalfAMegabyteOfImageRowsPerStrip) {
    struct Case {
        int w, h, bpp, compression, rows, strips;
    };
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

TEST(ATiffFile, OfThreeThousandByTwoThousandHas35StripsOf58RowsAndOneOf28) {
    TIEBitmap img(3000, 2000, ie24RGB);
    TIOParamsVals p;
    const std::vector<uint8_t> b = writeToMemory(img, p);
    const Ifd d = readIfd0(b);
    EXPECT_EQ(d.Value(278), 58u);
    ASSERT_TRUE(d.Has(273) && d.Has(279));
    const std::vector<uint32_t> offsets = d.Find(273)->Integers();
    const std::vector<uint32_t> counts = d.Find(279)->Integers();
    ASSERT_EQ(offsets.size(), 35u);
    ASSERT_EQ(counts.size(), 35u);
    for (size_t i = 0; i < 35; ++i) {
        EXPECT_EQ(counts[i], i < 34 ? 58u * 9000 : 28u * 9000) << i;
        if (i) {
            EXPECT_EQ(offsets[i], offsets[i - 1] + counts[i - 1]);
        }
    }
}

TEST(ATiffFile, StartsWithTheHeaderAndEndsWithIfd0AtAnEvenOffset) {
    TIEBitmap img = photo(33, 7);  // odd row length: the data ends at an odd offset
    TIOParamsVals p;
    p.TIFF_DocumentName = "doc";
    const std::vector<uint8_t> b = writeToMemory(img, p);
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4),
              (std::vector<uint8_t>{'I', 'I', 42, 0}));
    const Ifd d = readIfd0(b);
    EXPECT_EQ(d.offset % 2, 0u);
    EXPECT_EQ(d.offset + 2 + 12 * d.entries.size() + 4, b.size());  // IFD0 comes last
    EXPECT_EQ(d.next, 0u);
    const uint32_t dataEnd = d.Value(273) + d.Value(279);
    EXPECT_EQ(dataEnd % 2, 1u);
    EXPECT_GE(d.offset, dataEnd);
    for (size_t i = 1; i < d.entries.size(); ++i) EXPECT_LT(d.entries[i - 1].tag, d.entries[i].tag);
}

TEST(ATiffFile, FromAConversionHoldsTheDocumentedIfd0) {
    TImgIO io;
    io.Bitmap() = photo(40, 30);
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
    EXPECT_EQ(d.Tags(), (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 271, 272, 273, 274,
                                               277, 278, 279, 282, 283, 296, 305, 306, 34665}));
    EXPECT_EQ(d.Find(258)->Integers(), (std::vector<uint32_t>{8, 8, 8}));
    EXPECT_NE(d.Find(258)->field, 0u);  // out of line
    EXPECT_EQ(d.Value(259), 1u);
    EXPECT_EQ(d.Value(262), 2u);
    EXPECT_EQ(d.Value(277), 3u);
}

TEST(TheResolution, ComesFromExifWithExifDataAndFromDpiWithout) {
    TIEBitmap img = photo(8, 8);
    TIOParamsVals p;  // no owner: DpiX = DpiY = 0
    p.EXIF_HasEXIFData = true;
    Ifd d = readIfd0(writeToMemory(img, p));
    EXPECT_FALSE(d.Has(282));
    EXPECT_FALSE(d.Has(283));
    EXPECT_EQ(d.Value(296), 2u);

    p.EXIF_HasEXIFData = false;
    const std::vector<uint8_t> b = writeToMemory(img, p);
    d = readIfd0(b);
    ASSERT_TRUE(d.Has(282));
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
    const Case cases[] = {{-1, -1, false, 0, 0}, {0, -1, true, 0, 0xFFFF}, {2, 5, true, 2, 5}};
    for (const Case& c : cases) {
        TIEBitmap img = photo(4, 4);
        TIOParamsVals p;
        p.TIFF_PageNumber = c.number;
        p.TIFF_PageCount = c.count;
        const Ifd d = readIfd0(writeToMemory(img, p));
        ASSERT_EQ(d.Has(297), c.present) << c.number;
        if (!c.present) continue;
        EXPECT_EQ(d.Find(297)->type, 3);
        EXPECT_EQ(d.Find(297)->count, 2u);
        EXPECT_EQ(d.Value(297, 0), c.v0);
        EXPECT_EQ(d.Value(297, 1), c.v1);
    }
}

TEST(TheImageTags, CarryIptcXmpIccAndPositions) {
    TIEBitmap img = photo(4, 4);
    TIOParamsVals p;
    p.IPTC_Info.Items.push_back({2, 120, "caption"});  // 12 bytes: 3 LONGs
    p.XMP_Info = "<x:xmpmeta/>";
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
    EXPECT_EQ(Le32(b, d.Find(286)->field), 30000u);
    EXPECT_EQ(Le32(b, d.Find(286)->field + 4), 10000u);
    EXPECT_FALSE(d.Has(287));
    EXPECT_EQ(d.Find(285)->count, 9u);

    // A profile of another colour space than the one stored is not embedded.
    std::memcpy(p.InputICC.data() + 16, "CMYK", 4);
    EXPECT_FALSE(readIfd0(writeToMemory(img, p)).Has(34675));
    p.InputICC.assign(20, 1);  // no profile header: not embedded
    EXPECT_FALSE(readIfd0(writeToMemory(img, p)).Has(34675));
}

// Every compression choice on the program's 24-bit image, judged by libtiff.
TEST(EachCompressionChoice, GivesTheDocumentedTagsAndPixelsLibtiffReads) {
    REQUIRE_TOOLS();
    struct Case {
        TIOTIFFCompression choice;
        uint32_t compression, photometric;
        bool predictor, oneStrip, lossy;
    };
    const Case cases[] = {
        {ioTIFF_UNCOMPRESSED, 1, 2, false, false, false},
        {ioTIFF_CCITT1D, 1, 2, false, false, false},
        {ioTIFF_G3FAX1D, 1, 2, false, false, false},
        {ioTIFF_G3FAX2D, 1, 2, false, false, false},
        {ioTIFF_G4FAX, 1, 2, false, false, false},
        {ioTIFF_LZW, 5, 2, true, false, false},
        {ioTIFF_OLDJPEG, 6, 6, false, true, true},
        {ioTIFF_JPEG, 7, 6, false, true, true},
        {ioTIFF_PACKBITS, 32773, 2, false, false, false},
        {ioTIFF_ZIP, 32946, 2, false, true, false},
        {ioTIFF_DEFLATE, 32946, 2, false, true, false},
        {ioTIFF_UNKNOWN, 1, 2, false, false, false},
    };
    TempDir dir;
    const TIEBitmap source = photo(1000, 600);  // 3 strips where strips are planned
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.choice));
        TImgIO io;
        io.Bitmap() = source;
        io.Params.TIFF_Compression = c.choice;
        const std::string file = dir.File("c" + std::to_string(int(c.choice)) + ".tif");
        io.SaveToFileTIFF(file);
        const Ifd d = readIfd0(ReadBytes(file));
        EXPECT_EQ(d.Value(259), c.compression);
        EXPECT_EQ(d.Value(262), c.photometric);
        EXPECT_EQ(d.Value(277), 3u);
        EXPECT_EQ(d.Find(258)->Integers(), (std::vector<uint32_t>{8, 8, 8}));
        EXPECT_EQ(d.Has(317), c.predictor);
        for (uint16_t faxTag : {266, 292, 293, 327}) EXPECT_FALSE(d.Has(faxTag));
        if (c.compression == 6) {
            for (uint16_t t : {512, 513, 514, 530}) EXPECT_TRUE(d.Has(t)) << t;
            EXPECT_EQ(d.Find(530)->Integers(), (std::vector<uint32_t>{2, 2}));
        }
        if (c.oneStrip) {
            EXPECT_EQ(d.Find(273)->count, 1u);
            EXPECT_EQ(d.Value(278), 600u);
        } else {
            EXPECT_EQ(d.Find(273)->count, 3u);
            EXPECT_EQ(d.Value(278), 200u);
        }
        const Rgba got = decodeWithLibtiff(file);
        if (c.lossy)
            EXPECT_GT(psnr(got, source), 30.0);
        else
            EXPECT_EQ(differingPixels(got, source), 0);
    }
}

// Every pixel layout the writer has, judged by libtiff: the lossless ones must
// come back exactly.
TEST(EachPixelLayout, ComesBackFromLibtiffAsWritten) {
    REQUIRE_TOOLS();
    struct Case {
        const char* name;
        TIEPixelFormat pf;
        int bits, samples;
        TIOTIFFCompression compression;
        uint32_t photometric, spp, bps;
        int tolerance;
    };
    const Case cases[] = {
        {"rgb", ie24RGB, 8, 3, ioTIFF_UNCOMPRESSED, 2, 3, 8, 0},
        {"gray8", ie8g, 8, 1, ioTIFF_UNCOMPRESSED, 1, 1, 8, 0},
        {"gray8-lzw", ie8g, 8, 3, ioTIFF_LZW, 1, 1, 8, 0},
        {"palette", ie8p, 8, 1, ioTIFF_PACKBITS, 3, 1, 8, 0},
        {"bilevel", ie1g, 1, 1, ioTIFF_UNCOMPRESSED, 1, 1, 1, 0},
        {"bilevel-g4", ie1g, 1, 1, ioTIFF_G4FAX, 0, 1, 1, 0},
        {"bilevel-g3-2d", ie1g, 1, 1, ioTIFF_G3FAX2D, 0, 1, 1, 0},
        {"bilevel-mh", ie1g, 1, 1, ioTIFF_CCITT1D, 0, 1, 1, 0},
        {"gray16", ie16g, 16, 1, ioTIFF_UNCOMPRESSED, 1, 1, 16, 0},
        {"rgb48", ie48RGB, 16, 3, ioTIFF_ZIP, 2, 3, 16, 0},
        {"cmyk", ieCMYK, 8, 4, ioTIFF_LZW, 5, 4, 8, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImgIO io;
        // Several strips for all but the bilevel and deflate kinds.
        io.Bitmap() = ofFormat(c.pf, 1203, 1000);
        const TIEBitmap before = io.Bitmap();
        io.Params.BitsPerSample = c.bits;
        io.Params.SamplesPerPixel = c.samples;
        io.Params.TIFF_Compression = c.compression;
        const std::string file = dir.File(std::string(c.name) + ".tif");
        io.SaveToFileTIFF(file);
        EXPECT_EQ(0, std::memcmp(before.Bits(), io.Bitmap().Bits(), before.ByteSize()))
            << "the caller's image changed";
        const Ifd d = readIfd0(ReadBytes(file));
        EXPECT_EQ(d.Value(262), c.photometric);
        EXPECT_EQ(d.Value(277), c.spp);
        EXPECT_EQ(d.Find(258)->Integers(), std::vector<uint32_t>(c.spp, c.bps));
        EXPECT_EQ(differingPixels(decodeWithLibtiff(file), before, c.tolerance), 0);
        if (c.bps == 16) {
            EXPECT_EQ(samples16(file), bitmapSamples16(before));
        }
    }
}

TEST(AnAlphaChannel, IsWrittenAsAFourthSampleWithoutPredictor) {
    REQUIRE_TOOLS();
    TempDir dir;
    TImgIO io;
    io.Bitmap() = photo(120, 80);
    TIEBitmap& alpha = *io.Bitmap().AlphaChannel();
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x) alpha.Scanline(y)[x] = uint8_t(x * 2 + y);
    io.Params.TIFF_Compression = ioTIFF_LZW;
    const std::string file = dir.File("alpha.tif");
    io.SaveToFileTIFF(file);
    const Ifd d = readIfd0(ReadBytes(file));
    EXPECT_EQ(d.Value(259), 5u);
    EXPECT_FALSE(d.Has(317));
    EXPECT_EQ(d.Value(277), 4u);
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
        EXPECT_EQ(io.Params.TIFF_Compression, ioTIFF_UNCOMPRESSED);
        EXPECT_EQ(io.Params.BitsPerSample, int(c.bps));
        const Ifd d = readIfd0(ReadBytes(file));
        EXPECT_EQ(d.Value(259), 1u);
        EXPECT_EQ(d.Value(262), c.photometric);
        EXPECT_EQ(d.Find(258)->Integers(), std::vector<uint32_t>{c.bps});
        if (c.photometric == 3) {
            EXPECT_EQ(d.Find(320)->count, 3u << c.bps);
        }
        EXPECT_EQ(differingPixels(decodeWithLibtiff(file), io.Bitmap(), c.tolerance), 0);
    }
}

TEST(AColourImage, AskedForOneBitConvertsTwoColoursExactly) {
    REQUIRE_TOOLS();
    TempDir dir;
    TImgIO io;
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
    EXPECT_EQ(d.Value(262), 0u);
    EXPECT_EQ(d.Value(266), 1u);
    const Rgba got = decodeWithLibtiff(file);
    ASSERT_EQ(got.w, 37);
    int bad = 0;
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x)
            if (got.px[4 * (size_t(y) * 37 + size_t(x))] != ((x * y) % 3 ? 0 : 255)) ++bad;
    EXPECT_EQ(bad, 0);
}

TEST(AColourImage, WrittenAsCmykComesBackWithinRounding) {
    REQUIRE_TOOLS();
    TempDir dir;
    TImgIO io;
    io.Bitmap() = photo(90, 70);
    io.Params.TIFF_PhotometInterpret = ioTIFF_CMYK;
    io.Params.TIFF_Compression = ioTIFF_LZW;
    const std::string file = dir.File("cmyk.tif");
    io.SaveToFileTIFF(file);
    const Ifd d = readIfd0(ReadBytes(file));
    EXPECT_EQ(d.Value(262), 5u);
    EXPECT_EQ(d.Value(277), 4u);
    EXPECT_EQ(differingPixels(decodeWithLibtiff(file), io.Bitmap(), 1), 0);
}

// libtiff turns CIELab into RGB without colour management, so the Lab bytes
// themselves are the check: white, black and sRGB red against D50.
TEST(AColourImage, WrittenAsCielabHoldsD50LabValues) {
    REQUIRE_TOOLS();
    TempDir dir;
    TImgIO io;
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
    ASSERT_EQ(d.Value(279), 9u);
    const std::vector<int> got = {b[at],     int8_t(b[at + 1]), int8_t(b[at + 2]),
                                  b[at + 3], int8_t(b[at + 4]), int8_t(b[at + 5]),
                                  b[at + 6], int8_t(b[at + 7]), int8_t(b[at + 8])};
    // Red is L* 54.29, a* 80.8, b* 69.9 under D50.
    const std::vector<int> want = {255, 0, 0, 0, 0, 0, 138, 81, 70};
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1) << i;
    decodeWithLibtiff(file);  // no complaint from libtiff
}

TEST(JpegInTiff, WritesOneStripWithTheJpegColourSpace) {
    REQUIRE_TOOLS();
    TempDir dir;
    struct Case {
        TIOJPEGColorspace space;
        uint32_t photometric, spp;
    };
    for (const Case c :
         {Case{ioJPEG_YCbCr, 6, 3}, Case{ioJPEG_RGB, 2, 3}, Case{ioJPEG_GRAYLEV, 1, 1}}) {
        SCOPED_TRACE(int(c.space));
        TImgIO io;
        io.Bitmap() = photo(160, 120);
        if (c.space == ioJPEG_GRAYLEV) {
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x) {
                    const uint8_t g = io.Bitmap().GetPixelRGB(x, y).g;
                    io.Bitmap().SetPixelRGB(x, y, {g, g, g});
                }
        }
        io.Params.TIFF_Compression = ioTIFF_JPEG;
        io.Params.TIFF_JPEGColorSpace = c.space;
        io.Params.JPEG_Progressive = true;  // the strip is never progressive
        const std::string file = dir.File("j" + std::to_string(int(c.space)) + ".tif");
        io.SaveToFileTIFF(file);
        const Ifd d = readIfd0(ReadBytes(file));
        EXPECT_EQ(d.Value(259), 7u);
        EXPECT_EQ(d.Value(262), c.photometric);
        EXPECT_EQ(d.Value(277), c.spp);
        EXPECT_EQ(d.Value(278), 120u);
        EXPECT_EQ(d.Find(273)->count, 1u);
        EXPECT_FALSE(d.Has(347));  // no JPEGTables
        EXPECT_GT(psnr(decodeWithLibtiff(file), io.Bitmap()), 30.0);
    }
}

// ---------------------------------------------------------------------------
// Aborts and failures.

// A stream that takes only so many bytes, like a full disk.
class ShortStream final : public TIEStream {
public:
    explicit ShortStream(size_t limit) : m_limit(limit) {}
    size_t Read(void* buf, size_t count) override { return m_mem.Read(buf, count); }
    size_t Write(const void* buf, size_t count) override {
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
    TIEBitmap img = photo(100, 100);
    // A short write in the middle of the strips.
    {
        ShortStream s(10000);
        bool aborting = false;
        TIEProgressRec progress;
        progress.Aborting = &aborting;
        TIOParamsVals p;
        EXPECT_EQ(TIFFWriteStream(s, false, &img, progress, p), 0);
        EXPECT_TRUE(aborting);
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
    TIEBitmap first = photo(8, 8), second = photo(4, 4);
    TIOParamsVals p;
    TIEMemoryStream ms;
    bool aborting = false;
    TIEProgressRec progress;
    progress.Aborting = &aborting;
    ASSERT_EQ(TIFFWriteStream(ms, false, &first, progress, p), 1);
    const uint32_t firstIfd = Le32(ms.Data(), 4);

    // Index 0: the header's link is replaced and the old IFD0 follows the new one.
    TIOParamsVals q;
    q.SetImageIndex(0);
    ms.Seek(0);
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
    TIEBitmap img = photo(4, 4);
    TIOParamsVals p;
    TIEMemoryStream ms;
    bool aborting = false;
    TIEProgressRec progress;
    progress.Aborting = &aborting;
    TIFFWriteStream(ms, false, &img, progress, p);
    // Point IFD0's next link back at IFD0 itself.
    std::vector<uint8_t>& b = ms.Data();
    const uint32_t at = Le32(b, 4);
    const size_t link = at + 2 + 12 * Le16(b, at);
    std::memcpy(&b[link], &at, 4);
    TIOParamsVals q;
    q.SetImageIndex(5);
    ms.Seek(0);
    EXPECT_EQ(TIFFWriteStream(ms, true, &img, progress, q), 2);
    EXPECT_FALSE(aborting);
}

// The files in a folder, by name.
std::set<std::string> filesIn(const std::filesystem::path& dir) {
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
             io.Bitmap() = photo(64, 64);
             io.OnProgress = [&io](int percent) {
                 if (percent >= 30 && percent < 100) io.Aborting = true;
             };
         },
         target},
        {"zero-sized image", [](TImgIO& io) { io.Bitmap().Free(); }, target},
        // The folder is a file: nothing can be created there, whoever runs this.
        {"unwritable folder", [](TImgIO& io) { io.Bitmap() = photo(8, 8); },
         dir.File("out.tif") + "/inner.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(target, old);
        TImgIO io;
        c.setUp(io);
        try {
            io.SaveToFileTIFF(c.path);
            ADD_FAILURE() << "no error";
        } catch (const EIEException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Cannot create file " + c.path, 0), 0u)
                << e.what();
        }
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(ReadBytes(target), old);
        EXPECT_EQ(filesIn(dir.Path()), std::set<std::string>{"out.tif"});
        EXPECT_NE(io.Params.FileName, c.path);
    }
}

TEST(SaveToFileTIFF, ReplacesTheFileAndRecordsItsNameAndType) {
    TempDir dir;
    const std::string target = dir.File("out.tif");
    WriteBytes(target, {'o', 'l', 'd'});
    TImgIO io;
    io.Bitmap() = photo(16, 16);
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
    EXPECT_NE(st.st_mode & 0044, 0u) << "a finished file has the usual permissions";
}

}  // namespace
