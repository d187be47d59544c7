// Every registered writer with every option that changes the bytes it writes:
// the file and the stream get the same bytes, the TIFF holds the tags the
// options call for, and our own reader and an outside decoder (libtiff's
// tiff2rgba, djpeg) give back the picture, exactly where the encoding is
// lossless.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"
#include "imaging/io_params.h"
#include "tests/support/jpeg_markers.h"
#include "tests/support/outside_decoders.h"
#include "tests/support/test_pictures.h"
#include "tests/support/test_util.h"
#include "tests/support/tiff_dump.h"

namespace {

using kelvara::test::DecodedPicture;
using kelvara::test::PictureOfFormat;
using kelvara::test::ReadBytes;
using kelvara::test::TempDir;
using kelvara::test::TiffDump;
using kelvara::test::TiffDumpIfd;
using P = TIOParamsVals;

// Large enough for several strips in every layout of 8 bits or more a sample
// (strips hold about half a megabyte); rows of bilevel pixels end inside a byte.
constexpr int kWidth = 1203, kHeight = 1000;

enum class Source { Photo, GreyPhoto, Bilevel, Palette, Grey8, Grey16, Rgb48, Cmyk };

TIEBitmap pictureOf(Source s) {
    switch (s) {
        case Source::Photo:
            return PictureOfFormat(ie24RGB, kWidth, kHeight);
        case Source::GreyPhoto: {
            TIEBitmap img = PictureOfFormat(ie24RGB, kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const uint8_t g = img.GetPixelRGB(x, y).g;
                    img.SetPixelRGB(x, y, {g, g, g});
                }
            return img;
        }
        case Source::Bilevel:
            return PictureOfFormat(ie1g, kWidth, kHeight);
        case Source::Palette:
            return PictureOfFormat(ie8p, kWidth, kHeight);
        case Source::Grey8:
            return PictureOfFormat(ie8g, kWidth, kHeight);
        case Source::Grey16:
            return PictureOfFormat(ie16g, kWidth, kHeight);
        case Source::Rgb48:
            return PictureOfFormat(ie48RGB, kWidth, kHeight);
        case Source::Cmyk:
            return PictureOfFormat(ieCMYK, kWidth, kHeight);
    }
    return {};
}

// What the TIFF directory says about the samples.
struct TiffLayout {
    uint32_t compression = 0, photometric = 0, samples = 0, bits = 0;
    bool predictor = false;
};

// How close the decoded picture must come: every channel of every pixel within
// `tolerance`, or (lossy) a peak signal-to-noise ratio above `minPsnr` dB.
struct Closeness {
    int tolerance = 0;
    double minPsnr = 0;
};
constexpr Closeness kExact{0, 0};
constexpr Closeness lossy(double minPsnr) {
    return {-1, minPsnr};
}

struct Case {
    const char* name;
    int format;
    Source source;
    void (*options)(P&);
    TiffLayout tiff;  // TIFF only
    Closeness closeness;
};

// clang-format off
const Case kCases[] = {
    // JPEG: quality, frame kind, Huffman tables, DCT, smoothing and colour space.
    {"jpeg", ioJPEG, Source::Photo, [](P&) {}, {}, lossy(37)},
    {"jpeg-quality-5", ioJPEG, Source::Photo, [](P& p) { p.JPEG_Quality = 5; }, {}, lossy(25)},
    {"jpeg-quality-100", ioJPEG, Source::Photo, [](P& p) { p.JPEG_Quality = 100; }, {}, lossy(47)},
    {"jpeg-progressive", ioJPEG, Source::Photo, [](P& p) { p.JPEG_Progressive = true; }, {}, lossy(37)},
    {"jpeg-optimal-huffman", ioJPEG, Source::Photo, [](P& p) { p.JPEG_OptimalHuffman = true; }, {}, lossy(37)},
    {"jpeg-progressive-optimal", ioJPEG, Source::Photo,
     [](P& p) { p.JPEG_Progressive = p.JPEG_OptimalHuffman = true; }, {}, lossy(37)},
    {"jpeg-dct-fast", ioJPEG, Source::Photo, [](P& p) { p.JPEG_DCTMethod = ioJPEG_IFAST; }, {}, lossy(37)},
    {"jpeg-dct-float", ioJPEG, Source::Photo, [](P& p) { p.JPEG_DCTMethod = ioJPEG_FLOAT; }, {}, lossy(37)},
    {"jpeg-smooth", ioJPEG, Source::Photo, [](P& p) { p.JPEG_Smooth = 50; }, {}, lossy(37)},
    {"jpeg-rgb", ioJPEG, Source::Photo, [](P& p) { p.JPEG_ColorSpace = ioJPEG_RGB; }, {}, lossy(37)},
    {"jpeg-grey", ioJPEG, Source::GreyPhoto, [](P& p) { p.JPEG_ColorSpace = ioJPEG_GRAYLEV; }, {}, lossy(37)},
    {"jpeg-cmyk", ioJPEG, Source::Photo, [](P& p) { p.JPEG_ColorSpace = ioJPEG_CMYK; }, {}, lossy(37)},
    {"jpeg-ycck", ioJPEG, Source::Photo, [](P& p) { p.JPEG_ColorSpace = ioJPEG_YCbCrK; }, {}, lossy(37)},
    // Bilevel images go to the JPEG writer as they are.
    {"jpeg-bilevel", ioJPEG, Source::Bilevel, [](P&) {}, {}, lossy(31)},

    // TIFF: every compression choice on a colour photograph. The fax codings
    // are for bilevel images only: a colour image is written uncompressed.
    {"tiff", ioTIFF, Source::Photo, [](P&) {}, {1, 2, 3, 8}, kExact},
    {"tiff-ccitt-on-colour", ioTIFF, Source::Photo, [](P& p) { p.TIFF_Compression = ioTIFF_CCITT1D; }, {1, 2, 3, 8}, kExact},
    {"tiff-g3-on-colour", ioTIFF, Source::Photo, [](P& p) { p.TIFF_Compression = ioTIFF_G3FAX1D; }, {1, 2, 3, 8}, kExact},
    {"tiff-g3-2d-on-colour", ioTIFF, Source::Photo, [](P& p) { p.TIFF_Compression = ioTIFF_G3FAX2D; }, {1, 2, 3, 8}, kExact},
    {"tiff-g4-on-colour", ioTIFF, Source::Photo, [](P& p) { p.TIFF_Compression = ioTIFF_G4FAX; }, {1, 2, 3, 8}, kExact},
    {"tiff-lzw", ioTIFF, Source::Photo, [](P& p) { p.TIFF_Compression = ioTIFF_LZW; }, {5, 2, 3, 8, true}, kExact},
    {"tiff-packbits", ioTIFF, Source::Photo, [](P& p) { p.TIFF_Compression = ioTIFF_PACKBITS; }, {32773, 2, 3, 8}, kExact},
    {"tiff-zip", ioTIFF, Source::Photo, [](P& p) { p.TIFF_Compression = ioTIFF_ZIP; }, {32946, 2, 3, 8}, kExact},
    {"tiff-deflate", ioTIFF, Source::Photo, [](P& p) { p.TIFF_Compression = ioTIFF_DEFLATE; }, {32946, 2, 3, 8}, kExact},
    {"tiff-deflate-fast", ioTIFF, Source::Photo,
     [](P& p) { p.TIFF_Compression = ioTIFF_DEFLATE, p.TIFF_ZIPCompression = 0; }, {32946, 2, 3, 8}, kExact},
    {"tiff-deflate-best", ioTIFF, Source::Photo,
     [](P& p) { p.TIFF_Compression = ioTIFF_DEFLATE, p.TIFF_ZIPCompression = 2; }, {32946, 2, 3, 8}, kExact},
    {"tiff-unknown-compression", ioTIFF, Source::Photo, [](P& p) { p.TIFF_Compression = ioTIFF_UNKNOWN; }, {1, 2, 3, 8}, kExact},
    {"tiff-old-jpeg", ioTIFF, Source::Photo, [](P& p) { p.TIFF_Compression = ioTIFF_OLDJPEG; }, {6, 6, 3, 8}, lossy(37)},
    {"tiff-old-jpeg-cmyk", ioTIFF, Source::Photo,  // written as YCbCr
     [](P& p) { p.TIFF_Compression = ioTIFF_OLDJPEG, p.TIFF_JPEGColorSpace = ioJPEG_CMYK; }, {6, 6, 3, 8}, lossy(37)},
    // JPEG in TIFF: quality and colour space of their own; the strip is never
    // progressive, whatever the JPEG writer's settings say.
    {"tiff-jpeg", ioTIFF, Source::Photo,
     [](P& p) { p.TIFF_Compression = ioTIFF_JPEG, p.JPEG_Progressive = true; }, {7, 6, 3, 8}, lossy(37)},
    {"tiff-jpeg-quality-20", ioTIFF, Source::Photo,
     [](P& p) { p.TIFF_Compression = ioTIFF_JPEG, p.TIFF_JPEGQuality = 20; }, {7, 6, 3, 8}, lossy(33)},
    {"tiff-jpeg-rgb", ioTIFF, Source::Photo,
     [](P& p) { p.TIFF_Compression = ioTIFF_JPEG, p.TIFF_JPEGColorSpace = ioJPEG_RGB; }, {7, 2, 3, 8}, lossy(37)},
    {"tiff-jpeg-grey", ioTIFF, Source::GreyPhoto,
     [](P& p) { p.TIFF_Compression = ioTIFF_JPEG, p.TIFF_JPEGColorSpace = ioJPEG_GRAYLEV; }, {7, 1, 1, 8}, lossy(37)},
    {"tiff-jpeg-ycck", ioTIFF, Source::Photo,  // written as RGB
     [](P& p) { p.TIFF_Compression = ioTIFF_JPEG, p.TIFF_JPEGColorSpace = ioJPEG_YCbCrK; }, {7, 2, 3, 8}, lossy(37)},
    {"tiff-jpeg-cmyk", ioTIFF, Source::Photo,
     [](P& p) { p.TIFF_Compression = ioTIFF_JPEG, p.TIFF_JPEGColorSpace = ioJPEG_CMYK; }, {7, 5, 4, 8}, lossy(37)},

    // TIFF: photometric choices on a colour photograph.
    {"tiff-cmyk", ioTIFF, Source::Photo,
     [](P& p) { p.TIFF_PhotometInterpret = ioTIFF_CMYK, p.TIFF_Compression = ioTIFF_LZW; }, {5, 5, 4, 8}, {1}},
    // libtiff turns CIELab into RGB for a display of its own: close, not exact.
    {"tiff-lab", ioTIFF, Source::Photo, [](P& p) { p.TIFF_PhotometInterpret = ioTIFF_CIELAB; }, {1, 8, 3, 8}, lossy(21)},
    {"tiff-white-is-zero", ioTIFF, Source::Grey8,
     [](P& p) { p.TIFF_PhotometInterpret = ioTIFF_WHITEISZERO, p.SamplesPerPixel = 1; }, {1, 1, 1, 8}, kExact},
    {"tiff-ycbcr-without-jpeg", ioTIFF, Source::Photo,
     [](P& p) { p.TIFF_PhotometInterpret = ioTIFF_YCBCR; }, {1, 2, 3, 8}, kExact},

    // TIFF: every pixel layout, the one-sample ones also with more samples asked for.
    {"tiff-grey8", ioTIFF, Source::Grey8, [](P& p) { p.SamplesPerPixel = 1; }, {1, 1, 1, 8}, kExact},
    {"tiff-grey8-lzw", ioTIFF, Source::Grey8, [](P& p) { p.TIFF_Compression = ioTIFF_LZW; }, {5, 1, 1, 8}, kExact},
    {"tiff-palette-packbits", ioTIFF, Source::Palette,
     [](P& p) { p.SamplesPerPixel = 1, p.TIFF_Compression = ioTIFF_PACKBITS; }, {32773, 3, 1, 8}, kExact},
    {"tiff-grey16", ioTIFF, Source::Grey16, [](P& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 16; }, {1, 1, 1, 16}, kExact},
    {"tiff-grey8-as-16", ioTIFF, Source::Grey8, [](P& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 16; }, {1, 1, 1, 16}, kExact},
    // Fewer bits than the source has: 16 grey levels, a palette of 16 of the 40 colours.
    {"tiff-grey8-as-4", ioTIFF, Source::Grey8, [](P& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 4; }, {1, 1, 1, 4}, lossy(31)},
    {"tiff-palette-as-4", ioTIFF, Source::Palette,
     [](P& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 4, p.TIFF_Compression = ioTIFF_LZW; }, {5, 3, 1, 4}, lossy(23)},
    {"tiff-rgb48-zip", ioTIFF, Source::Rgb48, [](P& p) { p.TIFF_Compression = ioTIFF_ZIP; }, {32946, 2, 3, 16}, kExact},
    {"tiff-cmyk-source-lzw", ioTIFF, Source::Cmyk, [](P& p) { p.TIFF_Compression = ioTIFF_LZW; }, {5, 5, 4, 8}, kExact},
    {"tiff-bilevel", ioTIFF, Source::Bilevel, [](P& p) { p.BitsPerSample = p.SamplesPerPixel = 1; }, {1, 1, 1, 1}, kExact},
    {"tiff-bilevel-ccitt", ioTIFF, Source::Bilevel,
     [](P& p) { p.BitsPerSample = p.SamplesPerPixel = 1, p.TIFF_Compression = ioTIFF_CCITT1D; }, {2, 0, 1, 1}, kExact},
    {"tiff-bilevel-g3", ioTIFF, Source::Bilevel,
     [](P& p) { p.BitsPerSample = p.SamplesPerPixel = 1, p.TIFF_Compression = ioTIFF_G3FAX1D; }, {3, 0, 1, 1}, kExact},
    {"tiff-bilevel-g3-2d", ioTIFF, Source::Bilevel,
     [](P& p) { p.BitsPerSample = p.SamplesPerPixel = 1, p.TIFF_Compression = ioTIFF_G3FAX2D; }, {3, 0, 1, 1}, kExact},
    {"tiff-bilevel-g4", ioTIFF, Source::Bilevel,
     [](P& p) { p.BitsPerSample = p.SamplesPerPixel = 1, p.TIFF_Compression = ioTIFF_G4FAX; }, {4, 0, 1, 1}, kExact},
    {"tiff-bilevel-g4-fill-order-2", ioTIFF, Source::Bilevel,
     [](P& p) { p.BitsPerSample = p.SamplesPerPixel = 1, p.TIFF_Compression = ioTIFF_G4FAX, p.TIFF_FillOrder = 2; },
     {4, 0, 1, 1}, kExact},
    {"tiff-bilevel-lzw", ioTIFF, Source::Bilevel,
     [](P& p) { p.BitsPerSample = p.SamplesPerPixel = 1, p.TIFF_Compression = ioTIFF_LZW; }, {5, 1, 1, 1}, kExact},
};
// clang-format on

// How far a decoded picture is from the source.
struct Distance {
    int pixelsOff = 0;  // pixels with a channel off by more than the tolerance
    double psnr = 99;
};

template <typename PixelAt>  // TRGB pixelAt(x, y)
Distance distance(const TIEBitmap& want, PixelAt pixelAt, int tolerance) {
    Distance d;
    double se = 0;
    for (int y = 0; y < want.Height(); ++y)
        for (int x = 0; x < want.Width(); ++x) {
            const TRGB a = pixelAt(x, y), b = want.GetPixelRGB(x, y);
            const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
            se += dr * dr + dg * dg + db * db;
            if (std::abs(dr) > tolerance || std::abs(dg) > tolerance || std::abs(db) > tolerance)
                ++d.pixelsOff;
        }
    const double mse = se / (3.0 * want.Width() * want.Height());
    if (mse > 0) d.psnr = 10 * std::log10(255.0 * 255.0 / mse);
    return d;
}

void expectClose(const Distance& d, const Closeness& c, const char* decoder) {
    if (c.tolerance >= 0) {
        EXPECT_EQ(d.pixelsOff, 0) << decoder << ": pixels off by more than " << c.tolerance;
    } else {
        EXPECT_GT(d.psnr, c.minPsnr) << decoder;
    }
}

bool samePixels(const TIEBitmap& a, const TIEBitmap& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           a.PixelFormat() == b.PixelFormat() && a.ByteSize() == b.ByteSize() &&
           std::memcmp(a.Bits(), b.Bits(), a.ByteSize()) == 0;
}

// The 16-bit samples of a file as libtiff decodes them, rows one after another.
std::vector<uint16_t> libtiffSamples16(const std::string& file) {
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

// The 16-bit samples of an image, rows one after another without padding.
std::vector<uint16_t> samples16(const TIEBitmap& img) {
    const size_t perRow = size_t(img.Width()) * (img.PixelFormat() == ie48RGB ? 3 : 1);
    std::vector<uint16_t> out(perRow * size_t(img.Height()));
    for (int y = 0; y < img.Height(); ++y)
        std::memcpy(out.data() + perRow * size_t(y), img.Scanline(y), perRow * 2);
    return out;
}

// The directory's tags as the options call for them.
void expectTiffLayout(const TiffDumpIfd& d, const TiffLayout& want, const std::vector<uint8_t>& b) {
    EXPECT_EQ(d.Value(ietiff::tag::kCompression), want.compression);
    EXPECT_EQ(d.Value(ietiff::tag::kPhotometric), want.photometric);
    EXPECT_EQ(d.Value(ietiff::tag::kSamplesPerPixel), want.samples);
    ASSERT_TRUE(d.Has(ietiff::tag::kBitsPerSample));
    EXPECT_EQ(d.Find(ietiff::tag::kBitsPerSample)->Integers(),
              std::vector<uint32_t>(want.samples, want.bits));
    EXPECT_EQ(d.Has(ietiff::tag::kPredictor), want.predictor);

    // The strips cover the image; JPEG and deflate write it as one strip.
    ASSERT_TRUE(d.Has(ietiff::tag::kStripOffsets) && d.Has(ietiff::tag::kStripByteCounts));
    const uint32_t rows = d.Value(ietiff::tag::kRowsPerStrip);
    const uint32_t strips = d.Find(ietiff::tag::kStripOffsets)->count;
    EXPECT_EQ(d.Find(ietiff::tag::kStripByteCounts)->count, strips);
    EXPECT_EQ(strips, (uint32_t(kHeight) + rows - 1) / rows);
    const bool oneStrip =
        want.compression == 6 || want.compression == 7 || want.compression == 32946;
    if (oneStrip) {
        EXPECT_EQ(strips, 1u);
    } else if (want.bits >= 8) {
        EXPECT_GT(strips, 1u);
    }

    // The tags of each coding, and only of it.
    const bool fax = want.compression >= 2 && want.compression <= 4;
    EXPECT_EQ(d.Has(ietiff::tag::kFillOrder), fax);
    EXPECT_EQ(d.Has(ietiff::tag::kT4Options), want.compression == 3);
    EXPECT_EQ(d.Has(ietiff::tag::kT6Options), want.compression == 4);
    EXPECT_EQ(d.Has(327), fax);  // CleanFaxData
    for (const uint16_t t :
         {ietiff::tag::kJpegProc, ietiff::tag::kJpegInterchangeFormat,
          ietiff::tag::kJpegInterchangeFormatLength, ietiff::tag::kYCbCrSubSampling})
        EXPECT_EQ(d.Has(t), want.compression == 6) << t;
    if (want.compression == 6) {
        EXPECT_EQ(d.Find(ietiff::tag::kYCbCrSubSampling)->Integers(),
                  (std::vector<uint32_t>{2, 2}));
    }
    if (want.compression == 7) {
        EXPECT_FALSE(d.Has(ietiff::tag::kJpegTables));
        // A baseline frame (SOF0), never a progressive one (SOF2).
        const uint32_t at = d.Value(ietiff::tag::kStripOffsets);
        const uint32_t size = d.Value(ietiff::tag::kStripByteCounts);
        ASSERT_LE(uint64_t(at) + size, b.size());
        std::vector<uint8_t> markers;
        for (const auto& segment :
             kelvara::test::JpegSegmentsBeforeScan({b.begin() + at, b.begin() + at + size}))
            markers.push_back(segment.marker);
        EXPECT_NE(std::find(markers.begin(), markers.end(), 0xC0), markers.end());
        EXPECT_EQ(std::find(markers.begin(), markers.end(), 0xC2), markers.end());
        // CMYK samples are the ink amounts the photometric interpretation
        // stands for: no Adobe APP14 calls them inverted, no JFIF calls them YCbCr.
        if (want.photometric == 5) {
            EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xEE), 0) << "APP14";
            EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE0), 0) << "APP0";
        }
    }
}

// libtiff warns of old-style JPEG whenever it reads it, which it does well
// enough for what we write: that warning is no complaint about the file.
std::vector<std::string> complaintsAbout(const DecodedPicture& d, uint32_t compression) {
    std::vector<std::string> out;
    for (const std::string& c : d.complaints)
        if (compression != 6 || c.find("old-style JPEG compression mode") == std::string::npos)
            out.push_back(c);
    return out;
}

// The picture from our own reader.
void expectOurReaderGivesBack(const std::string& file, const TIEBitmap& source, const Case& c) {
    TImgIO in;
    in.LoadFromFile(file);
    ASSERT_FALSE(in.Aborting) << in.AbortReason;
    ASSERT_EQ(in.Bitmap().Width(), kWidth);
    ASSERT_EQ(in.Bitmap().Height(), kHeight);
    const auto pixelAt = [&](int x, int y) { return in.Bitmap().GetPixelRGB(x, y); };
    expectClose(distance(source, pixelAt, c.closeness.tolerance), c.closeness, "our reader");
}

// The picture from djpeg or libtiff, which must not complain about the file.
void expectOutsideDecoderGivesBack(const std::string& file, const TIEBitmap& source, const Case& c,
                                   const TempDir& dir) {
    const DecodedPicture outside = c.format == ioJPEG
                                       ? kelvara::test::DecodeJpegWithDjpeg(file)
                                       : kelvara::test::DecodeTiffWithTiff2rgba(file, dir.Path());
    EXPECT_EQ(complaintsAbout(outside, c.tiff.compression), std::vector<std::string>{});
    ASSERT_TRUE(outside.picture);
    ASSERT_EQ(outside.picture->width, kWidth);
    ASSERT_EQ(outside.picture->height, kHeight);
    const auto pixelAt = [&](int x, int y) {
        const uint8_t* p = outside.picture->At(x, y);
        return TRGB{p[2], p[1], p[0]};
    };
    expectClose(distance(source, pixelAt, c.closeness.tolerance), c.closeness,
                "the outside decoder");
    // Our reader delivers 8 bits a sample; libtiff gives 16-bit samples back as written.
    if (source.PixelFormat() == ie16g || source.PixelFormat() == ie48RGB) {
        EXPECT_TRUE(libtiffSamples16(file) == samples16(source)) << "libtiff";
    }
}

TEST(EveryWriter, WritesTheSameBytesToAFileAndAStreamThatOurReaderAndAnOutsideDecoderRead) {
    // Every format the registry can write has cases here.
    std::set<int> covered;
    for (const Case& c : kCases) covered.insert(c.format);
    for (const auto& f : IEFileFormatList())
        if (f->WriteFunction) {
            EXPECT_TRUE(covered.count(f->FileType)) << f->FullName;
        }

    TempDir dir;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TIEBitmap source = pictureOf(c.source);
        const std::string file =
            dir.File(std::string(c.name) + (c.format == ioJPEG ? ".jpg" : ".tif"));
        const auto save = [&](const std::function<void(TImgIO&)>& to) {
            TImgIO io;
            io.Bitmap() = source;
            c.options(io.Params);
            to(io);
            // The TIFF writer takes every pixel format and never changes the caller's image.
            if (c.format == ioTIFF) {
                EXPECT_TRUE(samePixels(io.Bitmap(), source)) << "the image changed";
            }
        };
        save([&](TImgIO& io) { io.SaveToFile(file, c.format); });
        TIEMemoryStream stream;
        save([&](TImgIO& io) { io.SaveToStream(stream, c.format); });
        const std::vector<uint8_t> bytes = ReadBytes(file);
        EXPECT_TRUE(bytes == stream.Data()) << "the file and the stream differ";

        if (c.format == ioTIFF) expectTiffLayout(TiffDump(bytes).Ifd0(), c.tiff, bytes);
        expectOurReaderGivesBack(file, source, c);
        expectOutsideDecoderGivesBack(file, source, c, dir);
    }
}

}  // namespace
