/*
 * Writes small TIFF files, loads them through the IO object and compares the bitmap, the recorded
 * parameters and the abort state with what went in. A TiffPage describes one image; packRows turns
 * its sample function into stored bytes, and writeTiff hands these to libtiff with the page's
 * tags, so the same function later gives the expected pixels. Files that libtiff would not write
 * are built byte by byte instead, or read from the test data folder. The fixture ties these
 * together: a test writes to its path first, sets the request parameters on the shared `io`, then
 * loads and inspects it. Several tests load repeatedly through that one object, so they also check
 * that nothing stays behind from the load before.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/ie_formats.h"
#include "imaging/ie_readers.h"
#include "imaging/ie_translate.h"
#include "imaging/img_io.h"
#include "imaging/io_params.h"
#include "tests/imaging/reader_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/tiff_builder.h"

namespace {

using kelvara::test::ReadBytes;
using kelvara::test::TempDir;
using kelvara::test::WriteBytes;

// ---------------------------------------------------------------------------
// Fixture files, written with libtiff.

// One image of a TIFF file. `sample(x, y, s)` gives the value of sample s at
// (x, y); 8-bit samples are stored as they are, 16-bit ones scaled by 257 and
// 1-bit ones as value != 0.
struct TiffPage {
    uint32_t width = 6, height = 4;
    uint16_t samples = 3, bits = 8;
    uint16_t photometric = PHOTOMETRIC_RGB;
    uint16_t compression = COMPRESSION_NONE;
    // Written to the file for COMPRESSION_CCITTFAX3 alone; other compressions ignore it.
    uint32_t group3Options = 0;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    int extraSample = -1;  // EXTRASAMPLE_* for the last sample, or -1 for none
    uint16_t orientation = ORIENTATION_TOPLEFT;
    // Ignored when tileSide is set, since a page has either strips or tiles.
    uint32_t rowsPerStrip = 2;
    // TIFF wants tile sides in multiples of 16. That also makes a row of a 1-bit tile a whole
    // number of bytes, which the byte arithmetic in writeTiff relies on.
    uint32_t tileSide = 0;  // square tiles of this side instead of strips
    // Must return 0 to 255 for 8-bit and 16-bit pages, because packRows narrows the result without
    // a check. The default gives an all-zero page, which is black in RGB.
    std::function<int(uint32_t x, uint32_t y, int s)> sample = [](uint32_t, uint32_t, int) {
        return 0;
    };
    // Three planes of equal length, 2^bits entries in each: 768 values for an 8-bit palette.
    // libtiff takes that length from the bit depth and is not told the size of this vector.
    std::vector<uint16_t> colorMap;  // red entries, then green, then blue
    uint16_t resolutionUnit = 0;     // 0: no resolution tags
    float xResolution = 0, yResolution = 0;
    std::string documentName, description, pageName;
    // -1 leaves the page number tag out. The tag holds both values, so pageCount has no effect
    // unless pageNumber is set.
    int pageNumber = -1, pageCount = -1;
    std::vector<uint8_t> icc;
    std::string xmp;
};

// The stored bytes of rows [0, height) of a page, packed.
std::vector<uint8_t> packRows(const TiffPage& p, uint32_t rowLength) {
    // Zeroed by the vector, which the 1-bit branch needs: it only sets bits. Padding at the end of
    // a row stays zero too.
    std::vector<uint8_t> out(size_t(rowLength) * p.height);
    for (uint32_t y = 0; y < p.height; ++y) {
        uint8_t* row = out.data() + size_t(y) * rowLength;
        for (uint32_t x = 0; x < p.width; ++x)
            for (int s = 0; s < p.samples; ++s) {
                const int v = p.sample(x, y, s);
                // Samples are interleaved, so i counts samples from the start of the row: sample 2
                // of pixel 4 in an RGB row is number 14.
                const size_t i = size_t(x) * p.samples + size_t(s);
                if (p.bits == 1) {
                    // The first pixel goes into the highest bit. Sample 10 sets bit 0x80 >> 2 =
                    // 0x20 of byte 1.
                    if (v) row[i / 8] |= uint8_t(0x80 >> (i % 8));
                } else if (p.bits == 16) {
                    // 257 repeats the byte in both halves, so 255 becomes 65535 and 18 (0x12)
                    // becomes 0x1212. A reader that reduces 16 bits to 8 can therefore give back
                    // exactly v, and the tests allow no tolerance for it.
                    const uint16_t w = uint16_t(v * 257);
                    // Stored in the machine's own byte order, which is how libtiff expects 16-bit
                    // samples from its caller whatever order the file has.
                    std::memcpy(row + 2 * i, &w, 2);
                } else {
                    row[i] = uint8_t(v);
                }
            }
    }
    return out;
}

// Writes one directory per page. The assertions here return from this function alone, so callers
// wrap the call in ASSERT_NO_FATAL_FAILURE to stop before they load a half-written file.
void writeTiff(const std::string& path, const std::vector<TiffPage>& pages, bool bigTiff = false) {
    // libtiff warns when it writes the old Deflate code; that is what the test wants.
    struct QuietWarnings {
        // The handler is global to libtiff. Restoring it in a destructor covers the early returns
        // of the assertions below as well as the normal end.
        TIFFErrorHandler previous = TIFFSetWarningHandler(nullptr);
        ~QuietWarnings() { TIFFSetWarningHandler(previous); }
    } quiet;
    // "w8" makes a BigTIFF file with 64-bit offsets, "w" a classic one.
    TIFF* tif = TIFFOpen(path.c_str(), bigTiff ? "w8" : "w");
    ASSERT_NE(tif, nullptr);
    for (const TiffPage& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        // Has to come before the Group 3 and JPEG settings below: libtiff knows those tags only
        // once the codec that owns them has been chosen.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
        TIFFSetField(tif, TIFFTAG_FILLORDER, p.fillOrder);
        if (p.compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, p.group3Options);
        if (p.compression == COMPRESSION_JPEG) {
            // The highest quality keeps the loss small enough for the tolerance the tests allow.
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 100);
            // YCbCr images are handed over as RGB; libjpeg converts and subsamples.
            if (p.photometric == PHOTOMETRIC_YCBCR)
                TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
        if (p.extraSample >= 0) {
            // libtiff takes a count and a pointer for this tag, so the value needs a variable of
            // the exact 16-bit type.
            const uint16_t extra = uint16_t(p.extraSample);
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (!p.colorMap.empty()) {
            // The vector holds the planes one after another, so they start at 0, n and 2n: 0, 256
            // and 512 for 768 values.
            const size_t n = p.colorMap.size() / 3;
            TIFFSetField(tif, TIFFTAG_COLORMAP, p.colorMap.data(), p.colorMap.data() + n,
                         p.colorMap.data() + 2 * n);
        }
        // RESUNIT_NONE is 1, not 0, so a page can state a resolution without a unit, which differs
        // from a page with no resolution tags.
        if (p.resolutionUnit) {
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, p.resolutionUnit);
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, p.xResolution);
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, p.yResolution);
        }
        if (!p.documentName.empty())
            TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, p.documentName.c_str());
        if (!p.description.empty())
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, p.description.c_str());
        if (!p.pageName.empty()) TIFFSetField(tif, TIFFTAG_PAGENAME, p.pageName.c_str());
        if (p.pageNumber >= 0)
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(p.pageNumber), uint16_t(p.pageCount));
        // The casts matter: TIFFSetField is variadic and reads a 32-bit count here, so a size_t
        // would not match what it takes from the argument list.
        if (!p.icc.empty())
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(p.icc.size()), p.icc.data());
        if (!p.xmp.empty())
            TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(p.xmp.size()), p.xmp.data());

        if (p.tileSide) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileSide);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileSide);
            // Rounded up to whole bytes: a bilevel row of 37 pixels takes (37 + 7) / 8 = 5 bytes,
            // an RGB row of 21 pixels takes 63.
            const uint32_t rowLength = uint32_t((size_t(p.width) * p.samples * p.bits + 7) / 8);
            const std::vector<uint8_t> image = packRows(p, rowLength);
            const size_t tileRow = size_t(p.tileSide) * p.samples * p.bits / 8;
            // The size follows from the tile tags and the sample layout, so it can be asked for
            // only after those are set.
            std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
            for (uint32_t ty = 0; ty < p.height; ty += p.tileSide)
                for (uint32_t tx = 0; tx < p.width; tx += p.tileSide) {
                    // Tiles at the right and bottom edges are filled only in part. Clearing keeps
                    // pixels of the previous tile out of the rest.
                    std::fill(tile.begin(), tile.end(), 0);
                    const size_t from = size_t(tx) * p.samples * p.bits / 8;
                    // Cuts the copy at the end of the image row. For 21 RGB pixels in tiles of 16,
                    // the second tile starts at byte 48 of 63, so min(48, 15) = 15 bytes are
                    // copied per row; without the limit the copy would run into the next row and,
                    // on the last one, past the buffer.
                    const size_t bytes = std::min(tileRow, size_t(rowLength) - from);
                    // Stops at the last image row too: with 18 rows in tiles of 16, the lower
                    // tiles receive 2 rows and keep 14 blank ones.
                    for (uint32_t r = 0; r < p.tileSide && ty + r < p.height; ++r)
                        std::memcpy(tile.data() + r * tileRow,
                                    image.data() + size_t(ty + r) * rowLength + from, bytes);
                    ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
                }
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
            // Asked for after the tags above, since it depends on them. For YCbCr JPEG it is the
            // RGB colour mode that makes this the full three bytes per pixel instead of a
            // subsampled size.
            const uint32_t rowLength = uint32_t(TIFFScanlineSize(tif));
            std::vector<uint8_t> image = packRows(p, rowLength);
            for (uint32_t y = 0; y < p.height; ++y)
                ASSERT_GE(TIFFWriteScanline(tif, image.data() + size_t(y) * rowLength, y, 0), 0);
        }
        // Ends this page and starts an empty directory, so no tag carries over and the next round
        // sets its own from the beginning.
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
}

// A little-endian file with one uncompressed 8-bit gray strip and its directory
// before the pixels, built by hand so that tests can cut the pixels short or
// claim any size.
std::vector<uint8_t> handMadeGrayTiff(uint32_t width, uint32_t height, uint32_t dataBytes) {
    // Little-endian mark, version 42 and the offset of the first directory, 8, which is right
    // behind these eight bytes.
    std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&](uint32_t v) { f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto u32 = [&](uint32_t v) {
        f.insert(f.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    const uint32_t entries = 8;
    // Header, entry count, entries and the link to the next directory: 8 + 2 + 96 + 4 = 110, so
    // the pixels start at byte 110. Adding an entry below means raising `entries` as well, or this
    // offset and the count in the file go wrong.
    const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
    // Appends one 12-byte entry with a single value. The value field is four bytes wide and a
    // SHORT sits in its first two, so two zero bytes must follow it.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        u16(tag);
        u16(type);
        u32(1);
        if (type == TIFF_SHORT) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    // The entries follow in ascending tag order, as TIFF demands. Samples per pixel is left out
    // and defaults to 1.
    u16(entries);
    entry(TIFFTAG_IMAGEWIDTH, TIFF_LONG, width);
    entry(TIFFTAG_IMAGELENGTH, TIFF_LONG, height);
    entry(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 8);
    entry(TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_NONE);
    entry(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK);
    entry(TIFFTAG_STRIPOFFSETS, TIFF_LONG, dataOffset);
    entry(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, height);
    // States the size the dimensions call for, whatever dataBytes is; the gap between the two is
    // what the tests use. The product is formed in 64 bits and then cut to 32: 100000 x 100000 is
    // stored as 1410065408.
    entry(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, uint32_t(uint64_t(width) * height));
    // No further directory.
    u32(0);
    for (uint32_t i = 0; i < dataBytes; ++i) f.push_back(uint8_t(i * 7));
    return f;
}

// Gives the tests one file path to write to and load from, on top of the base fixture's `io`
// object and its loading of bytes from memory.
class TiffReaderTest : public kelvara::test::TReaderTest {
protected:
    TiffReaderTest() : TReaderTest("image.tif") {}
    void Write(const std::vector<TiffPage>& pages, bool bigTiff = false) {
        writeTiff(Path(), pages, bigTiff);
    }
    using TReaderTest::Load;
    // Loads what Write stored last. Declaring this would hide the base's Load, which takes the
    // bytes of a file, were it not for the using declaration above.
    void Load() { io.LoadFromFile(Path()); }
};

// A busy pattern in which red follows the column, green the row and blue both, so that swapped
// channels, swapped axes or shifted rows show up as wrong values. Pixel (2, 1) is 85, 60, 21.
int rgbSample(uint32_t x, uint32_t y, int s) {
    return s == 0   ? int(x * 37 + 11) % 256
           : s == 1 ? int(y * 53 + 7) % 256
                    : int(x * y * 9 + 3) % 256;
}

// The largest difference in one channel, not the sum. The 8-bit members are promoted to int before
// the subtraction, so the order of the arguments does not matter.
int maxDifference(TRGB a, TRGB b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// ---------------------------------------------------------------------------

TEST_F(TiffReaderTest, ReadsRgbAndGrayImagesInEachCompressionAndLayout) {
    struct Case {
        const char* name;
        uint16_t samples, bits, compression;
        uint32_t tileSide;
        bool bigTiff;
        TIOTIFFCompression wantCompression;
        int tolerance;
        // 0 is also the value of PHOTOMETRIC_MINISWHITE, so this table cannot ask for
        // min-is-white; the bilevel test covers that.
        uint16_t photometric = 0;  // 0: RGB or min-is-black by the samples
    };
    // The two Deflate rows differ in the tag value alone, and the reader is expected to keep them
    // apart as ioTIFF_DEFLATE and ioTIFF_ZIP. JPEG is the one lossy compression here and the one
    // with a tolerance.
    const Case cases[] = {
        {"RGB uncompressed", 3, 8, COMPRESSION_NONE, 0, false, ioTIFF_UNCOMPRESSED, 0},
        {"RGB LZW", 3, 8, COMPRESSION_LZW, 0, false, ioTIFF_LZW, 0},
        {"RGB PackBits", 3, 8, COMPRESSION_PACKBITS, 0, false, ioTIFF_PACKBITS, 0},
        {"RGB Adobe Deflate", 3, 8, COMPRESSION_ADOBE_DEFLATE, 0, false, ioTIFF_DEFLATE, 0},
        {"RGB Deflate", 3, 8, COMPRESSION_DEFLATE, 0, false, ioTIFF_ZIP, 0},
        {"RGB JPEG", 3, 8, COMPRESSION_JPEG, 0, false, ioTIFF_JPEG, 48},
        {"YCbCr JPEG", 3, 8, COMPRESSION_JPEG, 0, false, ioTIFF_JPEG, 48, PHOTOMETRIC_YCBCR},
        {"RGB 16-bit", 3, 16, COMPRESSION_NONE, 0, false, ioTIFF_UNCOMPRESSED, 0},
        {"RGB tiled LZW", 3, 8, COMPRESSION_LZW, 16, false, ioTIFF_LZW, 0},
        {"RGB tiled uncompressed", 3, 8, COMPRESSION_NONE, 16, false, ioTIFF_UNCOMPRESSED, 0},
        {"gray tiled uncompressed", 1, 8, COMPRESSION_NONE, 32, false, ioTIFF_UNCOMPRESSED, 0},
        {"RGB BigTIFF", 3, 8, COMPRESSION_LZW, 0, true, ioTIFF_LZW, 0},
        {"gray", 1, 8, COMPRESSION_NONE, 0, false, ioTIFF_UNCOMPRESSED, 0},
        {"gray 16-bit LZW", 1, 16, COMPRESSION_LZW, 0, false, ioTIFF_LZW, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffPage p;
        // 21 x 18 fits neither the tile sides of 16 and 32 nor strips of 5 rows, so the last tiles
        // and the last strip are partly filled in these layouts.
        p.width = 21;
        p.height = 18;
        p.samples = c.samples;
        p.bits = c.bits;
        p.photometric = c.photometric    ? c.photometric
                        : c.samples == 3 ? PHOTOMETRIC_RGB
                                         : PHOTOMETRIC_MINISBLACK;
        p.compression = c.compression;
        p.tileSide = c.tileSide;
        // JPEG strips need a multiple of the codec's block height, which is 8 rows, or 16 when the
        // colour is subsampled vertically; 16 suits both.
        p.rowsPerStrip = c.compression == COMPRESSION_JPEG ? 16 : 5;
        // JPEG gets a smooth picture; the others a busy one.
        if (c.compression == COMPRESSION_JPEG)
            p.sample = [](uint32_t x, uint32_t y, int s) { return int(s * 40 + x * 5 + y * 3); };
        else
            p.sample = rgbSample;
        ASSERT_NO_FATAL_FAILURE(Write({p}, c.bigTiff));
        Load();
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        const TIEBitmap& bmp = io.Bitmap();
        // Gray and 16-bit files are expected as 24-bit RGB too. The parameters checked below
        // describe the file instead, so a 16-bit gray one still reports 16 bits and 1 sample.
        ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
        ASSERT_EQ(bmp.Width(), 21);
        ASSERT_EQ(bmp.Height(), 18);
        EXPECT_FALSE(bmp.HasAlphaChannel());
        EXPECT_EQ(io.Params.Width, 21);
        EXPECT_EQ(io.Params.Height, 18);
        EXPECT_EQ(io.Params.BitsPerSample, c.bits);
        EXPECT_EQ(io.Params.SamplesPerPixel, c.samples);
        EXPECT_EQ(io.Params.TIFF_Compression, c.wantCompression);
        EXPECT_EQ(io.Params.TIFF_PhotometInterpret, c.photometric == PHOTOMETRIC_YCBCR
                                                        ? ioTIFF_YCBCR
                                                    : c.samples == 3 ? ioTIFF_RGB
                                                                     : ioTIFF_BLACKISZERO);
        EXPECT_EQ(io.Params.TIFF_ImageCount, 1);
        EXPECT_TRUE(io.Params.ColorMap.empty());
        int worst = 0;
        for (uint32_t y = 0; y < 18; ++y)
            for (uint32_t x = 0; x < 21; ++x) {
                const int r = p.sample(x, y, 0);
                // TRGB lists blue first, hence sample 2, 1, 0. A gray value is expected in all
                // three channels.
                const TRGB want = c.samples == 3 ? TRGB{uint8_t(p.sample(x, y, 2)),
                                                        uint8_t(p.sample(x, y, 1)), uint8_t(r)}
                                                 : TRGB{uint8_t(r), uint8_t(r), uint8_t(r)};
                // Collected over the whole image so that a wrong picture gives one message per
                // case and not one per pixel.
                worst = std::max(worst, maxDifference(bmp.GetPixelRGB(int(x), int(y)), want));
            }
        EXPECT_LE(worst, c.tolerance);
    }
}

TEST_F(TiffReaderTest, KeepsAnAlphaSampleAsTheAlphaChannelWithStraightColour) {
    // No zero among them: colour multiplied by an alpha of 0 is lost and could not be compared.
    const int alphas[] = {255, 200, 128, 64, 17};
    // The picture before any multiplication, which is what the reader must deliver for both kinds
    // of alpha.
    auto straight = [&](uint32_t x, uint32_t y, int s) {
        return s == 3 ? alphas[(x + y) % 5] : rgbSample(x, y, s);
    };
    for (const int extra : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA}) {
        SCOPED_TRACE(extra == EXTRASAMPLE_ASSOCALPHA ? "associated" : "unassociated");
        TiffPage p;
        p.width = 10;
        p.height = 7;
        p.samples = 4;
        p.extraSample = extra;
        p.sample = [&](uint32_t x, uint32_t y, int s) {
            // For associated alpha the product is rounded to the nearest value: 200 under alpha
            // 128 is stored as (25600 + 127) / 255 = 100.
            const int v = straight(x, y, s);
            // Associated alpha: the colour is stored multiplied by it.
            return extra == EXTRASAMPLE_ASSOCALPHA && s < 3 ? (v * straight(x, y, 3) + 127) / 255
                                                            : v;
        };
        ASSERT_NO_FATAL_FAILURE(Write({p}));
        Load();
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        const TIEBitmap& bmp = io.Bitmap();
        ASSERT_TRUE(bmp.HasAlphaChannel());
        EXPECT_EQ(io.Params.SamplesPerPixel, 4);
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                // Alpha itself must match exactly, while the colour limit below grows as alpha
                // shrinks: 2 for alpha 255, but 255 / 17 / 2 + 2 = 9 for alpha 17.
                const int a = straight(x, y, 3);
                ASSERT_EQ(bmp.AlphaChannel()->Scanline(int(y))[x], a);
                const TRGB want{uint8_t(straight(x, y, 2)), uint8_t(straight(x, y, 1)),
                                uint8_t(straight(x, y, 0))};
                // Rounding in the multiplication loses up to 255 / (2 a) per sample.
                ASSERT_LE(maxDifference(bmp.GetPixelRGB(int(x), int(y)), want), 255 / a / 2 + 2);
            }
    }
}

TEST_F(TiffReaderTest, ExpandsAPaletteImageAndRecordsItsColourMapIn8Bits) {
    // The map is 16-bit by definition; some writers put 8-bit values in it.
    for (const bool eightBitValues : {false, true}) {
        SCOPED_TRACE(eightBitValues ? "8-bit values" : "16-bit values");
        std::vector<TRGB> colours(256);
        for (int i = 0; i < 256; ++i)
            colours[size_t(i)] = {uint8_t(255 - i), uint8_t(i * 3), uint8_t(i)};
        TiffPage p;
        p.samples = 1;
        p.photometric = PHOTOMETRIC_PALETTE;
        p.compression = COMPRESSION_LZW;
        // On the default 6 x 4 page the index runs from 0 to 5 * 41 + 3 * 13 = 244, and no two
        // pixels share one.
        p.sample = [](uint32_t x, uint32_t y, int) { return int((x * 41 + y * 13) % 256); };
        // 257 spreads 0 to 255 over the full 16-bit range; 1 leaves no entry above 255, which is
        // how such a map can be told from a proper one. Both files must give the same colours.
        const uint16_t scale = eightBitValues ? 1 : 257;
        // Three passes, because the file keeps the planes apart: entries 0 to 255 are red, 256 to
        // 511 green and 512 to 767 blue.
        for (const TRGB& c : colours) p.colorMap.push_back(uint16_t(c.r * scale));
        for (const TRGB& c : colours) p.colorMap.push_back(uint16_t(c.g * scale));
        for (const TRGB& c : colours) p.colorMap.push_back(uint16_t(c.b * scale));
        ASSERT_NO_FATAL_FAILURE(Write({p}));
        LoadQuietly(ReadBytes(Path()));
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Bitmap().PixelFormat(), ie24RGB);
        EXPECT_EQ(io.Params.TIFF_PhotometInterpret, ioTIFF_RGBPALETTE);
        EXPECT_EQ(io.Params.BitsPerSample, 8);
        EXPECT_EQ(io.Params.SamplesPerPixel, 1);
        // Compares the whole recorded map, so entries that no pixel uses count as well.
        EXPECT_EQ(io.Params.ColorMap, colours);
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x)
                EXPECT_EQ(io.Bitmap().GetPixelRGB(int(x), int(y)),
                          colours[size_t(p.sample(x, y, 0))]);
    }
}

TEST_F(TiffReaderTest, ConvertsCmykInksToRgb) {
    // Quarters: magenta and yellow ink (red), black ink, no ink (white), cyan ink.
    const uint8_t inks[4][4] = {{0, 255, 255, 0}, {0, 0, 0, 255}, {0, 0, 0, 0}, {255, 0, 0, 0}};
    // In TRGB's order, blue first: {0, 0, 255} is red and {255, 255, 0} is cyan.
    const TRGB colours[4] = {{0, 0, 255}, {0, 0, 0}, {255, 255, 255}, {255, 255, 0}};
    // Numbers the 4 x 4 quarters 0 and 1 in the top half, 2 and 3 in the bottom half; (5, 2) gives
    // 1, the black ink.
    auto quarter = [](uint32_t x, uint32_t y) { return (x >= 4 ? 1 : 0) + (y >= 4 ? 2 : 0); };
    TiffPage p;
    p.width = p.height = 8;
    // The fourth sample is the black ink. No extra sample is declared, so it must not turn up as
    // an alpha channel, which is checked below.
    p.samples = 4;
    p.photometric = PHOTOMETRIC_SEPARATED;
    p.sample = [&](uint32_t x, uint32_t y, int s) { return inks[quarter(x, y)][s]; };
    ASSERT_NO_FATAL_FAILURE(Write({p}));
    Load();
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Params.TIFF_PhotometInterpret, ioTIFF_CMYK);
    EXPECT_FALSE(io.Bitmap().HasAlphaChannel());
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(io.Bitmap().GetPixelRGB(int(x), int(y)), colours[quarter(x, y)]);
}

TEST_F(TiffReaderTest, ReadsBilevelImagesAsOneBitWithOneForWhite) {
    struct Case {
        const char* name;
        uint16_t photometric, compression;
        // Both Group 3 variants carry the same compression value, so it is this option that must
        // decide between ioTIFF_G3FAX1D and ioTIFF_G3FAX2D.
        uint32_t group3Options;
        uint16_t fillOrder;
        uint32_t tileSide;
        TIOTIFFCompression wantCompression;
    };
    const Case cases[] = {
        {"min-is-white", PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 0, FILLORDER_MSB2LSB, 0,
         ioTIFF_UNCOMPRESSED},
        {"min-is-black", PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 0, FILLORDER_MSB2LSB, 0,
         ioTIFF_UNCOMPRESSED},
        {"PackBits", PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, 0, FILLORDER_MSB2LSB, 0,
         ioTIFF_PACKBITS},
        {"G3 1-D", PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, 0, FILLORDER_MSB2LSB, 0,
         ioTIFF_G3FAX1D},
        {"G3 2-D", PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING,
         FILLORDER_MSB2LSB, 0, ioTIFF_G3FAX2D},
        {"G4", PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 0, FILLORDER_MSB2LSB, 0,
         ioTIFF_G4FAX},
        {"G4 least significant bit first", PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 0,
         FILLORDER_LSB2MSB, 0, ioTIFF_G4FAX},
        {"tiled", PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 0, FILLORDER_MSB2LSB, 16,
         ioTIFF_UNCOMPRESSED},
    };
    // A picture in terms of brightness: true = white.
    auto white = [](uint32_t x, uint32_t y) { return (x / 3 + y / 2) % 3 == 0 || x == y; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffPage p;
        // 37 pixels leave 3 spare bits in the last of 5 bytes. In tiles of 16 the third column
        // holds 5 pixels and the second row of tiles 4 rows.
        p.width = 37;
        p.height = 20;
        p.samples = 1;
        p.bits = 1;
        p.photometric = c.photometric;
        p.compression = c.compression;
        p.group3Options = c.group3Options;
        p.fillOrder = c.fillOrder;
        p.tileSide = c.tileSide;
        const bool minIsWhite = c.photometric == PHOTOMETRIC_MINISWHITE;
        // Turns brightness into the stored bit. White is 1 for min-is-black and 0 for
        // min-is-white, so both kinds of file hold the same picture with opposite bits.
        p.sample = [&](uint32_t x, uint32_t y, int) { return white(x, y) != minIsWhite ? 1 : 0; };
        ASSERT_NO_FATAL_FAILURE(Write({p}));
        Load();
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        const TIEBitmap& bmp = io.Bitmap();
        ASSERT_EQ(bmp.PixelFormat(), ie1g);
        ASSERT_EQ(bmp.Width(), 37);
        ASSERT_EQ(bmp.Height(), 20);
        EXPECT_EQ(io.Params.BitsPerSample, 1);
        EXPECT_EQ(io.Params.SamplesPerPixel, 1);
        EXPECT_EQ(io.Params.TIFF_Compression, c.wantCompression);
        EXPECT_EQ(io.Params.TIFF_PhotometInterpret,
                  minIsWhite ? ioTIFF_WHITEISZERO : ioTIFF_BLACKISZERO);
        // The expected bit is the brightness itself for both photometrics, so a reader that copied
        // min-is-white data without inverting it would fail here.
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 37; ++x)
                ASSERT_EQ(bmp.GetPixelBit(int(x), int(y)), white(x, y)) << x << "," << y;
    }
}

TEST_F(TiffReaderTest, RecordsResolutionTextPagesAndEmbeddedProfiles) {
    TiffPage p;
    p.resolutionUnit = RESUNIT_CENTIMETER;
    // Per centimetre, so the expected dpi is the value times 2.54, rounded: 118.11 gives 299.9994
    // and then 300, while 47.25 gives 120.015 and then 120. Different values on the two axes show
    // up a swap.
    p.xResolution = 118.11f;
    p.yResolution = 47.25f;
    p.documentName = "scan.tif";
    p.description = "A test page";
    p.pageName = "front";
    p.pageNumber = 2;
    p.pageCount = 5;
    p.icc = {0, 0, 0, 132, 'a', 'c', 's', 'p', 1, 2, 3};
    p.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    ASSERT_NO_FATAL_FAILURE(Write({p}));
    // A value no file here contains, so it is clear whether the load replaced the resolution or
    // left it as it was.
    io.Params.SetDpi(77);
    Load();
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Params.DpiX, 300);
    EXPECT_EQ(io.Params.DpiY, 120);
    EXPECT_EQ(io.Params.TIFF_DocumentName, "scan.tif");
    EXPECT_EQ(io.Params.TIFF_ImageDescription, "A test page");
    EXPECT_EQ(io.Params.TIFF_PageName, "front");
    EXPECT_EQ(io.Params.TIFF_PageNumber, 2);
    EXPECT_EQ(io.Params.TIFF_PageCount, 5);
    EXPECT_EQ(io.Params.InputICC, p.icc);
    EXPECT_EQ(io.Params.XMP_Info, p.xmp);

    // A file without them leaves the resolution alone and clears the rest.
    struct Case {
        const char* name;
        uint16_t unit;
        float x, y;
        int wantX, wantY;
    };
    // 300.4 and 150.6 show rounding to the nearest whole number in both directions. Without a
    // unit, 1 and 2 are a mere aspect ratio and must not be taken as dpi.
    const Case cases[] = {
        {"inches", RESUNIT_INCH, 300.4f, 150.6f, 300, 151},
        {"no unit", RESUNIT_NONE, 1, 2, 77, 77},
        {"no resolution", 0, 0, 0, 77, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffPage q;
        q.resolutionUnit = c.unit;
        q.xResolution = c.x;
        q.yResolution = c.y;
        ASSERT_NO_FATAL_FAILURE(Write({q}));
        // Set again in each round because the inches case overwrites it.
        io.Params.SetDpi(77);
        Load();
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Params.DpiX, c.wantX);
        EXPECT_EQ(io.Params.DpiY, c.wantY);
        // `io` still held the text, page numbers and profiles of the first file when this loop
        // began, so these checks fail if a load skips resetting what the new file lacks.
        EXPECT_EQ(io.Params.TIFF_DocumentName, "");
        EXPECT_EQ(io.Params.TIFF_PageNumber, -1);
        EXPECT_EQ(io.Params.TIFF_PageCount, -1);
        EXPECT_TRUE(io.Params.InputICC.empty());
        EXPECT_EQ(io.Params.XMP_Info, "");
    }
}

TEST_F(TiffReaderTest, ReadsThePageAskedByImageIndexAndCountsThePages) {
    std::vector<TiffPage> pages(3);
    for (int i = 0; i < 3; ++i) {
        pages[size_t(i)].width = 4 + uint32_t(i);
        // Width and red value both identify the page: 4 and 100, 5 and 101, 6 and 102. `i` is
        // captured by value because the function is called after the loop has ended.
        pages[size_t(i)].sample = [i](uint32_t, uint32_t, int s) { return s == 0 ? 100 + i : 0; };
    }
    ASSERT_NO_FATAL_FAILURE(Write(pages));
    struct Case {
        int index;
        int wantPage;
    };
    // An index past the last page or below zero falls back to the first page and is no failure.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {-1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        io.Params.SetImageIndex(c.index);
        Load();
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        // The count covers the whole file, whichever page was loaded.
        EXPECT_EQ(io.Params.TIFF_ImageCount, 3);
        EXPECT_EQ(io.Params.ImageCount, 3);
        EXPECT_EQ(io.Bitmap().Width(), 4 + c.wantPage);
        EXPECT_EQ(io.Bitmap().GetPixelRGB(0, 0).r, 100 + c.wantPage);
    }
}

// A 3 x 2 picture of six gray levels stored with each orientation, and how it
// looks upright (rows of the upright picture, top first).
constexpr uint8_t A = 10, B = 50, C = 90, D = 130, E = 170, F = 210;

TEST_F(TiffReaderTest, DeliversStoredRowsAndTheOrientationTagUnlessAskedToTurnThemUpright) {
    struct Case {
        uint16_t orientation;
        std::vector<std::vector<uint8_t>> upright;
    };
    // The tag names the side where the stored first row lies and then the side of the first
    // column. For RIGHTTOP, row A B C becomes the right column read downwards and D E F the left
    // one, which gives D A, E B, F C.
    const Case cases[] = {
        {ORIENTATION_TOPLEFT, {{A, B, C}, {D, E, F}}},
        {ORIENTATION_TOPRIGHT, {{C, B, A}, {F, E, D}}},
        {ORIENTATION_BOTRIGHT, {{F, E, D}, {C, B, A}}},
        {ORIENTATION_BOTLEFT, {{D, E, F}, {A, B, C}}},
        {ORIENTATION_LEFTTOP, {{A, D}, {B, E}, {C, F}}},
        {ORIENTATION_RIGHTTOP, {{D, A}, {E, B}, {F, C}}},
        {ORIENTATION_RIGHTBOT, {{F, C}, {E, B}, {D, A}}},
        {ORIENTATION_LEFTBOT, {{C, F}, {B, E}, {A, D}}},
    };
    const uint8_t stored[2][3] = {{A, B, C}, {D, E, F}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        TiffPage p;
        p.width = 3;
        p.height = 2;
        p.samples = 2;  // gray with alpha, so that the alpha channel turns too
        p.photometric = PHOTOMETRIC_MINISBLACK;
        p.extraSample = EXTRASAMPLE_UNASSALPHA;
        p.orientation = c.orientation;
        p.sample = [&](uint32_t x, uint32_t y, int s) { return s == 0 ? stored[y][x] : 255; };
        ASSERT_NO_FATAL_FAILURE(Write({p}));

        // Without the adjustment the pixels keep their stored places and the tag's value is passed
        // on, which leaves the turning to the caller.
        io.Params.TIFF_EnableAdjustOrientation = false;
        Load();
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Params.TIFF_Orientation, c.orientation);
        ASSERT_EQ(io.Bitmap().Width(), 3);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(io.Bitmap().GetPixelRGB(x, y).g, stored[y][x]) << x << "," << y;

        io.Params.TIFF_EnableAdjustOrientation = true;
        Load();
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        // The pixels are upright now, so the recorded orientation must be 1; keeping the old value
        // would make a later step turn the picture again.
        EXPECT_EQ(io.Params.TIFF_Orientation, 1);
        // The last four orientations swap the sides, so 3 x 2 becomes 2 x 3. The bitmap, the
        // recorded size and the alpha channel all have to follow.
        const int h = int(c.upright.size()), w = int(c.upright[0].size());
        ASSERT_EQ(io.Bitmap().Width(), w);
        ASSERT_EQ(io.Bitmap().Height(), h);
        EXPECT_EQ(io.Params.Width, w);
        EXPECT_EQ(io.Params.Height, h);
        ASSERT_TRUE(io.Bitmap().HasAlphaChannel());
        EXPECT_EQ(io.Bitmap().AlphaChannel()->Width(), w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(io.Bitmap().GetPixelRGB(x, y).g, c.upright[size_t(y)][size_t(x)])
                    << x << "," << y;
    }
    io.Params.TIFF_EnableAdjustOrientation = false;
}

TEST_F(TiffReaderTest, TurnsABilevelImageUprightToo) {
    TiffPage p;
    // Stored rows of 11 bits take two bytes and upright rows of 3 bits take one, so the bits have
    // to be moved one by one to new rows; whole bytes cannot simply be copied.
    p.width = 11;
    p.height = 3;
    p.samples = 1;
    p.bits = 1;
    p.photometric = PHOTOMETRIC_MINISBLACK;
    p.orientation = ORIENTATION_RIGHTTOP;
    // A single white pixel, so its place after turning shows both the direction of the turn and
    // any mirroring.
    p.sample = [](uint32_t x, uint32_t y, int) { return x == 0 && y == 0 ? 1 : 0; };
    ASSERT_NO_FATAL_FAILURE(Write({p}));
    io.Params.TIFF_EnableAdjustOrientation = true;
    Load();
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    ASSERT_EQ(io.Bitmap().PixelFormat(), ie1g);
    ASSERT_EQ(io.Bitmap().Width(), 3);
    ASSERT_EQ(io.Bitmap().Height(), 11);
    // The first stored pixel is the top right one of the upright picture.
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(io.Bitmap().GetPixelBit(x, y), x == 2 && y == 0) << x << "," << y;
}

TEST_F(TiffReaderTest, AbortsQuietlyWithLibtiffsMessageOnDamagedFiles) {
    TiffPage lzw;
    lzw.width = 40;
    lzw.height = 30;
    lzw.compression = COMPRESSION_LZW;
    // One strip for the whole image, so the damage done below lies in the data that all rows
    // depend on.
    lzw.rowsPerStrip = 30;
    lzw.sample = rgbSample;
    ASSERT_NO_FATAL_FAILURE(Write({lzw}));
    std::vector<uint8_t> garbledLzw = ReadBytes(Path());
    // libtiff writes the strip first, right after the header.
    std::fill(garbledLzw.begin() + 8, garbledLzw.begin() + 40, 0xFF);

    // 50 x 40 is 2000 pixels, exactly the bytes supplied, so this file is complete: 110 bytes of
    // header and directory plus 2000.
    const std::vector<uint8_t> whole = handMadeGrayTiff(50, 40, 2000);
    std::vector<uint8_t> farDirectory = whole;
    // Bytes 4 to 7 hold the directory offset, lowest byte first, so byte 6 counts in units of
    // 0x10000.
    farDirectory[6] = 0x10;  // directory offset 0x100008, past the end

    // The cut at 40 bytes falls inside the third directory entry, as the entries start at byte 10.
    // The cut in the pixels leaves 1500 of 2000 bytes, and even then no partial picture may be
    // delivered.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"header only", {'I', 'I', 42, 0}},
        {"cut in the directory", std::vector<uint8_t>(whole.begin(), whole.begin() + 40)},
        {"cut in the pixels", std::vector<uint8_t>(whole.begin(), whole.end() - 500)},
        {"directory past the end", farDirectory},
        {"garbled LZW data", garbledLzw},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadQuietly(c.bytes);
        EXPECT_TRUE(io.Aborting);
        EXPECT_FALSE(io.AbortReason.empty());
        EXPECT_TRUE(io.Bitmap().IsEmpty());
    }
    // The whole hand-made file is fine: the damage above is what failed.
    LoadQuietly(whole);
    EXPECT_FALSE(io.Aborting) << io.AbortReason;
}

// A directory may claim more pixels than a bitmap may hold, or more than the
// file's bytes can give under its compression (the fuzzer found a 1 KB file
// whose 134217728 x 6 image made the reader clear 3 GB): both are refused
// before anything of that size is allocated.
TEST_F(TiffReaderTest, RefusesSizesNoBitmapOrFileCanHold) {
    // Builds the expected message the way the reader is expected to word it, with the dimensions
    // the file claims.
    const auto shortFor = [](int width, int height) {
        return IETrF("%1 x %2 이미지를 담기에는 파일이 너무 짧습니다", width, height);
    };
    // The first file is both too large for a bitmap and too short, and the expected reason is the
    // size, so that limit has to be tested first. 30000 x 30000 is expected to pass it and fail on
    // the length: the file has 126 bytes for 900 million pixels.
    const struct {
        std::vector<uint8_t> file;
        std::string reason;
    } cases[] = {
        {handMadeGrayTiff(100000, 100000, 16),
         IETrF("이미지가 너무 큽니다 (%1 픽셀)", "100000 x 100000")},
        {handMadeGrayTiff(30000, 30000, 16), shortFor(30000, 30000)},
        {ReadBytes(std::string(KELVARA_SOURCE_DIR) +
                   "/tests/data/timeout_tiff_declares_2gb_image.tif"),
         shortFor(134217728, 6)},
        // Codecs whose decoders would fill a strip of the declared size first.
        {ReadBytes(std::string(KELVARA_SOURCE_DIR) +
                   "/tests/data/bomb_lzma_tiff_declares_30000x30000.tif"),
         shortFor(30000, 30000)},
        {ReadBytes(std::string(KELVARA_SOURCE_DIR) +
                   "/tests/data/bomb_zstd_tiff_declares_30000x30000.tif"),
         shortFor(30000, 30000)},
        {ReadBytes(std::string(KELVARA_SOURCE_DIR) +
                   "/tests/data/bomb_webp_tiff_declares_16000x16000.tif"),
         shortFor(16000, 16000)},
        // A 20 x 10 image in one tile reaching 436 million rows below it.
        {ReadBytes(std::string(KELVARA_SOURCE_DIR) +
                   "/tests/data/bomb_tiff_tile_reaches_past_image.tif"),
         IETrF("%1 x %2 타일을 담기에는 파일이 너무 짧습니다", 20, 436208016)},
        // A compression without a decoder here, which libtiff refuses only at
        // the first strip, after allocating it.
        {ReadBytes(std::string(KELVARA_SOURCE_DIR) +
                   "/tests/data/bomb_tiff_unknown_compression_30000x30000.tif"),
         IETrF("이미지 데이터의 압축 방식(%1)을 이 프로그램이 읽지 못합니다", 49936)},
    };
    for (const auto& c : cases) {
        LoadQuietly(c.file);
        EXPECT_TRUE(io.Aborting);
        // Compares the exact reason, so that a load that fails later for another cause, such as a
        // decoder error, does not pass as a refusal.
        EXPECT_EQ(io.AbortReason, c.reason);
        EXPECT_TRUE(io.Bitmap().IsEmpty());
    }
}

// The bound never refuses a real file: one flat colour packs as tightly as
// each compression can.
TEST_F(TiffReaderTest, LoadsFlatImagesAtTheirTightestCompression) {
    // These are the compressions for which a bound set too strictly would do harm. PackBits, for
    // one, can store at most 128 equal bytes in 2.
    for (const uint16_t compression :
         {COMPRESSION_PACKBITS, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_LZMA,
          COMPRESSION_ZSTD, COMPRESSION_WEBP}) {
        SCOPED_TRACE(compression);
        // Without this check a libtiff built without a codec would show up as a confusing write or
        // load failure.
        ASSERT_TRUE(TIFFIsCODECConfigured(compression)) << "Debian's libtiff has this codec";
        TiffPage p;
        // 3000 x 2000 RGB pixels are 18 million bytes of zeros, from the default sample function.
        // They go into a single strip, so the codec does not start afresh within the image and
        // gets close to its best ratio.
        p.width = 3000;
        p.height = 2000;
        p.rowsPerStrip = 2000;
        p.compression = compression;
        Write({p});
        Load();
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Bitmap().Width(), 3000);
    }
}

TEST_F(TiffReaderTest, ReportsRisingProgressAndStopsWhenAborted) {
    // Covers 24-bit and 1-bit images, which end up in different bitmap formats.
    for (const uint16_t bits : {uint16_t(8), uint16_t(1)}) {
        SCOPED_TRACE(bits);
        TiffPage p;
        p.width = 30;
        // 400 rows in strips of 8 make 50 strips, enough for several progress steps and for a stop
        // well before the end.
        p.height = 400;
        p.bits = bits;
        p.samples = bits == 1 ? 1 : 3;
        p.photometric = bits == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        p.rowsPerStrip = 8;
        ASSERT_NO_FATAL_FAILURE(Write({p}));

        std::vector<int> seen;
        io.OnProgress = [&](int percent) { seen.push_back(percent); };
        Load();
        // In the second round this also shows that a new load clears the abort flag which the
        // round before left set.
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        ASSERT_GE(seen.size(), 3u);
        // Equal neighbours are allowed; progress may repeat a value but not go back.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), 100);

        // Raises the flag from inside the load, as a user's stop would. The reader has to notice
        // it while working, give the stop as its reason and drop the rows already read.
        io.OnProgress = [&](int percent) {
            if (percent >= 20) io.Aborting = true;
        };
        Load();
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.AbortReason, IETr("중단되었습니다"));
        EXPECT_TRUE(io.Bitmap().IsEmpty());
        // Removes the callback before the next round, and with it the references it captured here.
        io.OnProgress = nullptr;
    }
}

TEST_F(TiffReaderTest, IsFoundByContentWhateverTheFileIsCalled) {
    // The extension belongs to no format, so the type can come from the content alone.
    ASSERT_NO_FATAL_FAILURE(writeTiff(Path("scan.unknown-extension"), {TiffPage{}}));
    io.LoadFromFile(Path("scan.unknown-extension"));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Params.FileType, ioTIFF);
}

TEST(TiffSignature, IsEitherByteOrderMarkWithClassicOrBigTiffVersion) {
    // The version must be in the byte order the mark announces: II with 0, 42 is refused although
    // MM with the same two bytes is accepted. Three bytes or none are too few to decide and give
    // false, so the function must check the size before it looks at the bytes.
    const struct {
        std::vector<uint8_t> head;
        bool isTiff;
    } cases[] = {
        {{'I', 'I', 42, 0}, true},  {{'M', 'M', 0, 42}, true},  {{'I', 'I', 43, 0}, true},
        {{'M', 'M', 0, 43}, true},  {{'I', 'I', 0, 42}, false}, {{'M', 'M', 42, 0}, false},
        {{'I', 'M', 42, 0}, false}, {{'I', 'I', 42}, false},    {{}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IETryTIFF(c.head.data(), c.head.size()), c.isTiff);
}

TEST_F(TiffReaderTest, FillsTheExifMembersFromItsOwnDirectoriesAndKeepsResetValuesForAbsentTags) {
    // The same directories in both byte orders, so a value read in the wrong order fails in one of
    // the rounds.
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        kelvara::test::TiffBuilder b(big);
        const int ifd0 = b.AddDirectory();
        // Both directories are created before any tag is added, because the pointer tag in the
        // first one needs the number of the second.
        const int exif = b.AddDirectory();
        b.AddRgbImage(ifd0, 4, 2, 10, 20, 30);
        b.Add(ifd0, b.Ascii(271, "Scanner Co"));
        b.Add(ifd0, b.Rational(282, {{1, 1}}));
        b.Add(ifd0, b.Short(296, {1}));  // no unit: the resolution is no dpi
        b.Add(ifd0, b.Pointer(34665, exif));
        b.Add(exif, b.Rational(33434, {{1, 60}}));
        b.Add(exif, b.Ascii(36867, "2026:12:14 09:59:58"));
        // The file has a resolution tag of 1/1 but no unit for it, so this value must still be
        // there after the load.
        io.Params.SetDpi(77);
        // Loads from the bytes in memory; the fixture's file is not written in this test.
        Load(b.Build());
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Bitmap().Width(), 4);
        EXPECT_EQ(io.Params.EXIF_Make, "Scanner Co");
        EXPECT_DOUBLE_EQ(io.Params.EXIF_ExposureTime, 1.0 / 60);
        EXPECT_EQ(io.Params.EXIF_DateTimeOriginal, "2026:12:14 09:59:58");
        EXPECT_TRUE(io.Params.EXIF_HasEXIFData);
        // Neither directory contains these two tags. -1 marks them as absent, which 0 could not do
        // because it is a valid value for both in EXIF.
        EXPECT_EQ(io.Params.EXIF_ExposureMode, -1);
        EXPECT_EQ(io.Params.EXIF_WhiteBalance, -1);
        EXPECT_EQ(io.Params.DpiX, 77);
    }
}

}  // namespace
