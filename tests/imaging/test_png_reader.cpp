/*
 * Encodes PNG files in memory with libpng, has the reader fixture load them, and compares the
 * resulting bitmap, io.Params and AbortReason with what went in. A PngFile describes one image and
 * encodePng turns it into bytes; the sample function that fills its pixels also supplies the
 * expected values in the pixel checks. The damage tests start from a well-formed encoding, locate
 * a chunk with findChunk, and then flip or cut bytes at a known place in it. Several tests load
 * more than once through the same io, so they also check that an earlier result does not leak into
 * a later one.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/ie_formats.h"
#include "imaging/ie_readers.h"
#include "imaging/img_io.h"
#include "imaging/io_params.h"
#include "imaging/reader_util.h"
#include "tests/imaging/reader_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/texts.h"

namespace {

using kelvara::test::TempDir;
using kelvara::test::TextPattern;
using kelvara::test::WriteBytes;

// ---------------------------------------------------------------------------
// Fixture files, written with libpng.

struct PngText {
    // Selects the chunk type as well as the compression: the TEXT values give tEXt or zTXt, whose
    // text is Latin-1, and the ITXT values give iTXt, whose text is UTF-8.
    int compression;  // PNG_TEXT_COMPRESSION_* or PNG_ITXT_COMPRESSION_*
    std::string key, text;
};

// Left at its defaults this is a complete 7 x 5 RGB file. An empty vector leaves the matching
// chunk out, so a test sets only what it is about.
struct PngFile {
    uint32_t width = 7, height = 5;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    // Sample s at (x, y), at the file's bit depth (a palette index for palette images).
    std::function<int(uint32_t x, uint32_t y, int s)> sample = [](uint32_t x, uint32_t y, int s) {
        // Stays within 0..255, which fits the default depth of 8. At (6, 4), sample 2, it gives
        // (222 + 44 + 160) % 256 = 170. At depths below 8 such values would spill into
        // neighbouring pixels when packed, so a test that checks those pixels supplies its own
        // function.
        return int((x * 37 + y * 11 + uint32_t(s) * 80) % 256);
    };
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;  // tRNS of a palette image
    // The sentinel is negative because PNG_RESOLUTION_UNKNOWN is 0, a unit that a pHYs chunk can
    // really carry.
    int physUnit = -1;                   // PNG_RESOLUTION_*, or -1 for no pHYs
    uint32_t physX = 0, physY = 0;
    std::vector<uint8_t> icc;
    std::vector<PngText> textBeforeImage, textAfterImage;
    // For files that claim a size they cannot hold: stop after this many rows
    // without finishing the file.
    int rowsToWrite = -1;
};

// Samples per pixel as stored in the file. Gray and palette images both fall to the default: a
// palette pixel is one index, whatever its colour expands to.
int channelsOf(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        default:
            return 1;
    }
}

// The png_text entries only borrow the strings of texts; libpng makes its own copies in
// png_set_text, so t may go away on return. The info struct passed decides where the chunks land:
// info is written before the image data, endInfo after it.
void setText(png_structp png, png_infop info, const std::vector<PngText>& texts) {
    std::vector<png_text> t(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        t[i].compression = texts[i].compression;
        t[i].key = const_cast<char*>(texts[i].key.c_str());
        t[i].text = const_cast<char*>(texts[i].text.c_str());
        t[i].text_length = texts[i].text.size();
    }
    if (!t.empty()) png_set_text(png, info, t.data(), int(t.size()));
}

// Returns the whole file, or just its beginning when rowsToWrite is set. The chunks described by
// info have to be set before png_write_info, which writes them out.
std::vector<uint8_t> encodePng(const PngFile& f) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_infop endInfo = png_create_info_struct(png);
    // libpng hands over its output piece by piece; each piece is appended to out, which the
    // callback gets back through the io pointer. A vector needs no flushing, so the second
    // callback does nothing.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        [](png_structp) {});
    png_set_IHDR(png, info, f.width, f.height, f.bitDepth, f.colorType,
                 f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!f.palette.empty()) png_set_PLTE(png, info, f.palette.data(), int(f.palette.size()));
    if (!f.paletteAlpha.empty())
        png_set_tRNS(png, info, f.paletteAlpha.data(), int(f.paletteAlpha.size()), nullptr);
    if (f.physUnit >= 0) png_set_pHYs(png, info, f.physX, f.physY, f.physUnit);
    if (!f.icc.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, f.icc.data(),
                     png_uint_32(f.icc.size()));
    setText(png, info, f.textBeforeImage);
    // Stored rather than deflated, so that a partial file already holds image data.
    if (f.rowsToWrite >= 0) png_set_compression_level(png, 0);
    png_write_info(png, info);

    const int channels = channelsOf(f.colorType);
    // Rounded up to whole bytes, as PNG starts each row on a byte boundary: 19 pixels of 1 bit
    // take (19 + 7) / 8 = 3 bytes.
    const size_t rowBytes = (size_t(f.width) * channels * f.bitDepth + 7) / 8;
    // Only the rows that will be written are built, so a file claiming 30000 x 30000 pixels does
    // not cost the test 2.7 GB.
    const uint32_t rowsToPack = f.rowsToWrite >= 0 ? uint32_t(f.rowsToWrite) : f.height;
    // The bytes start at zero, which the packing of depths below 8 relies on because it ORs
    // samples in.
    std::vector<std::vector<png_byte>> rows(rowsToPack, std::vector<png_byte>(rowBytes));
    for (uint32_t y = 0; y < rowsToPack; ++y)
        for (uint32_t x = 0; x < f.width; ++x)
            for (int s = 0; s < channels; ++s) {
                const int v = f.sample(x, y, s);
                const size_t i = size_t(x) * channels + size_t(s);
                png_byte* row = rows[y].data();
                if (f.bitDepth == 16) {
                    // PNG stores 16-bit samples with the high byte first: 0x1234 becomes 0x12,
                    // 0x34.
                    row[2 * i] = png_byte(v >> 8);
                    row[2 * i + 1] = png_byte(v);
                } else if (f.bitDepth == 8) {
                    row[i] = png_byte(v);
                } else {
                    // Samples are packed from the high bits down. At 2 bits per sample, sample 5
                    // starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4, so it fills bits 5
                    // and 4 of that byte.
                    const size_t bit = i * size_t(f.bitDepth);
                    row[bit / 8] |= png_byte(v << (8 - f.bitDepth - bit % 8));
                }
            }
    if (f.rowsToWrite >= 0) {
        for (uint32_t y = 0; y < rowsToPack; ++y) png_write_row(png, rows[y].data());
        // Pushes out what the compressor still holds, so the written rows reach the file as IDAT
        // data. png_write_end is not called here, as it would fail on an image with rows missing;
        // textAfterImage is therefore ignored in this branch.
        png_write_flush(png);
    } else {
        // png_write_image takes all rows at once and runs the Adam7 passes itself, so interlaced
        // and plain files share this path. The pointers refer into rows, which must not be resized
        // before the call.
        std::vector<png_bytep> pointers;
        for (auto& r : rows) pointers.push_back(r.data());
        png_write_image(png, pointers.data());
        setText(png, endInfo, f.textAfterImage);
        png_write_end(png, endInfo);
    }
    // Goes first because freeing an info struct still needs the write struct.
    png_destroy_info_struct(png, &endInfo);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The offset of the first chunk of the type (its length field), or 0.
size_t findChunk(const std::vector<uint8_t>& png, const char* type) {
    // Starts behind the 8-byte signature, which is why 0 can mean "not found". A chunk takes 12
    // bytes besides its data: length, type and CRC of 4 each. IHDR at 8 with 13 bytes of data thus
    // puts the next chunk at 8 + 12 + 13 = 33. The data of a found chunk begins at the returned
    // offset + 8.
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 |
                              size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) return at;
        at += 12 + length;
    }
    return 0;
}

// A small well-formed ICC profile for an RGB display: the header and one tag
// of varied bytes. (libpng refuses iCCP chunks of fewer than 92 bytes, so the
// profile must not compress to almost nothing.)
std::vector<uint8_t> smallIccProfile() {
    // 128 bytes of header and a 4-byte tag count make 132, the one tag entry adds 12, and its data
    // follows at 144: 544 bytes in all. The size field, tag offset and tag length below must agree
    // with this layout.
    constexpr uint32_t kTagData = 400, kSize = 132 + 12 + kTagData;
    std::vector<uint8_t> p(kSize, 0);
    auto put = [&](size_t at, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), p.begin() + ptrdiff_t(at));
    };
    // Big-endian, as ICC numbers are: 544 is written as 00 00 02 20.
    auto put32 = [&](size_t at, uint32_t v) {
        put(at, {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    };
    put32(0, kSize);
    put(8, {2, 0x10, 0, 0});                                    // version 2.1
    put(12, {'m', 'n', 't', 'r'});                              // display device
    put(16, {'R', 'G', 'B', ' '});                              // data colour space
    put(20, {'X', 'Y', 'Z', ' '});                              // connection space
    put(36, {'a', 'c', 's', 'p'});                              // signature
    put(68, {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D});  // D50 illuminant
    put32(128, 1);                                              // one tag
    put(132, {'c', 'p', 'r', 't'});
    // The tag entry is signature, offset, length; the offset counts from the start of the profile.
    put32(136, 144);
    put32(140, kTagData);
    put(144, {'t', 'e', 'x', 't', 0, 0, 0, 0});
    // A fixed seed and wrapping 32-bit arithmetic give the same bytes on every run. They start at
    // 152, behind the type name and four reserved zero bytes of the tag data.
    uint32_t noise = 12345;
    for (size_t i = 152; i < kSize; ++i) {
        noise = noise * 1103515245 + 12345;
        p[i] = uint8_t(noise >> 16);
    }
    return p;
}

PngFile sizedPng(uint32_t width, uint32_t height, bool interlaced = false) {
    PngFile f;
    f.width = width;
    f.height = height;
    f.interlaced = interlaced;
    return f;
}

class PngReaderTest : public kelvara::test::TReaderTest {
protected:
    PngReaderTest() : TReaderTest("image.png") {}
};

// ---------------------------------------------------------------------------

TEST_F(PngReaderTest, DeliversEveryColourTypeAndDepthAs24BitRgbWithAlphaWhenThereIsAny) {
    // Each channel follows a different rule, so swapped channels show up: entry 2 is red 2, green
    // 253, blue 14.
    std::vector<png_color> palette;
    for (int i = 0; i < 256; ++i)
        palette.push_back({png_byte(i), png_byte(255 - i), png_byte(i * 7)});
    struct Case {
        const char* name;
        int colorType, bitDepth;
        bool interlaced;
        bool paletteAlpha;
    };
    const Case cases[] = {
        {"RGB", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
        {"gray", PNG_COLOR_TYPE_GRAY, 8, false, false},
        {"gray with alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        {"1-bit gray", PNG_COLOR_TYPE_GRAY, 1, false, false},
        {"4-bit gray", PNG_COLOR_TYPE_GRAY, 4, false, false},
        {"palette", PNG_COLOR_TYPE_PALETTE, 8, false, false},
        {"palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {"2-bit palette", PNG_COLOR_TYPE_PALETTE, 2, false, false},
        {"16-bit RGB", PNG_COLOR_TYPE_RGB, 16, false, false},
        {"16-bit RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
        {"interlaced RGB", PNG_COLOR_TYPE_RGB, 8, true, false},
        {"interlaced RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
        {"interlaced 16-bit gray", PNG_COLOR_TYPE_GRAY, 16, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PngFile f;
        f.width = 19;
        f.height = 13;
        f.colorType = c.colorType;
        f.bitDepth = c.bitDepth;
        f.interlaced = c.interlaced;
        // The highest sample value at this depth: 1, 3, 15, 255 or 65535. The sample function
        // below stays within it, which also keeps every palette index inside a palette of maxValue
        // + 1 entries.
        const int maxValue = (1 << c.bitDepth) - 1;
        f.sample = [&](uint32_t x, uint32_t y, int s) {
            return int((x * 4099 + y * 1237 + uint32_t(s) * 20011) % uint32_t(maxValue + 1));
        };
        if (c.colorType == PNG_COLOR_TYPE_PALETTE)
            f.palette.assign(palette.begin(), palette.begin() + (maxValue + 1));
        // Runs from 255 down to 128 over 256 entries, so the alpha values differ from the indices
        // and the colours.
        if (c.paletteAlpha)
            for (int i = 0; i <= maxValue; ++i) f.paletteAlpha.push_back(png_byte(255 - i / 2));
        Load(encodePng(f));
        ASSERT_FALSE(io.Aborting) << io.AbortReason;

        const TIEBitmap& bmp = io.Bitmap();
        ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
        ASSERT_EQ(bmp.Width(), 19);
        ASSERT_EQ(bmp.Height(), 13);
        const int channels = channelsOf(c.colorType);
        // Transparency comes either from an alpha sample in each pixel (2 or 4 channels) or from
        // the palette's tRNS entries.
        const bool alpha = channels == 2 || channels == 4 || c.paletteAlpha;
        ASSERT_EQ(bmp.HasAlphaChannel(), alpha);
        EXPECT_EQ(io.Params.Width, 19);
        EXPECT_EQ(io.Params.Height, 13);
        EXPECT_EQ(io.Params.BitsPerSample, c.bitDepth);
        // The parameters describe the file, not the 24-bit bitmap: a palette image reports one
        // sample per pixel, and the colour map is empty for the other types.
        EXPECT_EQ(io.Params.SamplesPerPixel, channels);
        EXPECT_EQ(io.Params.ColorMap.size(), f.palette.size());

        // Samples scaled to 8 bits; 16-bit ones may round either way.
        auto to8 = [&](int v) { return (v * 255 + maxValue / 2) / maxValue; };
        const int tolerance = c.bitDepth == 16 ? 1 : 0;
        for (uint32_t y = 0; y < 13; ++y)
            for (uint32_t x = 0; x < 19; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                TRGB want;
                int wantAlpha = 255;
                if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
                    const int i = f.sample(x, y, 0);
                    // TRGB lists blue first, the reverse of png_color and of the sample order in
                    // the file.
                    want = {palette[size_t(i)].blue, palette[size_t(i)].green,
                            palette[size_t(i)].red};
                    if (c.paletteAlpha) wantAlpha = f.paletteAlpha[size_t(i)];
                } else if (channels >= 3) {
                    want = {uint8_t(to8(f.sample(x, y, 2))), uint8_t(to8(f.sample(x, y, 1))),
                            uint8_t(to8(f.sample(x, y, 0)))};
                    if (channels == 4) wantAlpha = to8(f.sample(x, y, 3));
                } else {
                    const uint8_t v = uint8_t(to8(f.sample(x, y, 0)));
                    want = {v, v, v};
                    if (channels == 2) wantAlpha = to8(f.sample(x, y, 1));
                }
                const TRGB got = bmp.GetPixelRGB(int(x), int(y));
                ASSERT_LE(std::abs(got.r - want.r), tolerance);
                ASSERT_LE(std::abs(got.g - want.g), tolerance);
                ASSERT_LE(std::abs(got.b - want.b), tolerance);
                if (alpha) {
                    ASSERT_LE(std::abs(bmp.AlphaChannel()->Scanline(int(y))[x] - wantAlpha),
                              tolerance);
                }
            }
    }
}

TEST_F(PngReaderTest, RecordsResolutionProfileTextAndPalette) {
    PngFile f;
    f.colorType = PNG_COLOR_TYPE_PALETTE;
    // The palette below has three entries, so the indices must stay below 3.
    f.sample = [](uint32_t x, uint32_t, int) { return int(x % 3); };
    f.palette = {{255, 0, 0}, {0, 128, 0}, {1, 2, 3}};
    f.physUnit = PNG_RESOLUTION_METER;
    f.physX = 5906;  // 150 dpi
    // 3937 pixels per metre times 0.0254 is 99.9998, so the expected 100 needs rounding; cutting
    // off the fraction would give 99.
    f.physY = 3937;  // 100 dpi
    f.icc = smallIccProfile();
    f.textBeforeImage = {
        {PNG_TEXT_COMPRESSION_NONE, "Title", "Caf\xE9"},  // Latin-1
        {PNG_TEXT_COMPRESSION_zTXt, "Comment", std::string(300, 'z')},
        {PNG_ITXT_COMPRESSION_NONE, "Description", "\xE6\x97\xA5\xE6\x9C\xAC"},  // UTF-8
    };
    f.textAfterImage = {{PNG_TEXT_COMPRESSION_NONE, "Author", "someone"}};
    // A value that neither axis of the file has, so the checks show that the load replaced it.
    io.Params.SetDpi(77);
    Load(encodePng(f));
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Params.DpiX, 150);
    EXPECT_EQ(io.Params.DpiY, 100);
    EXPECT_EQ(io.Params.InputICC, f.icc);
    // Texts from before and after the image data end up in one list, in file order. The values are
    // UTF-8 whichever chunk they came from: the Latin-1 E9 arrives as C3 A9.
    EXPECT_EQ(io.Params.PNG_TextKeys,
              (std::vector<std::string>{"Title", "Comment", "Description", "Author"}));
    EXPECT_EQ(io.Params.PNG_TextValues,
              (std::vector<std::string>{"Caf\xC3\xA9", std::string(300, 'z'),
                                        "\xE6\x97\xA5\xE6\x9C\xAC", "someone"}));
    EXPECT_EQ(io.Params.ColorMap, (std::vector<TRGB>{{0, 0, 255}, {0, 128, 0}, {3, 2, 1}}));

    // Without those chunks: resolution untouched, the rest cleared.
    struct Case {
        const char* name;
        int unit;
    };
    // A pHYs chunk without a unit gives only the pixel's aspect ratio, so it must not change the
    // resolution either.
    for (const Case c : {Case{"no pHYs", -1}, Case{"pHYs without unit", PNG_RESOLUTION_UNKNOWN}}) {
        SCOPED_TRACE(c.name);
        PngFile plain;
        plain.physUnit = c.unit;
        plain.physX = plain.physY = 2;
        io.Params.SetDpi(77);
        Load(encodePng(plain));
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Params.DpiX, 77);
        EXPECT_EQ(io.Params.DpiY, 77);
        EXPECT_TRUE(io.Params.InputICC.empty());
        EXPECT_TRUE(io.Params.PNG_TextKeys.empty());
        EXPECT_TRUE(io.Params.ColorMap.empty());
    }
}

TEST_F(PngReaderTest, AbortsQuietlyOnDamagedFiles) {
    const std::vector<uint8_t> good = encodePng(sizedPng(40, 30));
    const size_t idat = findChunk(good, "IDAT");
    ASSERT_GT(idat, 0u);
    std::vector<uint8_t> badCrc = good;
    // The data starts at idat + 8, so this hits its third byte and leaves length and type intact.
    badCrc[idat + 10] ^= 0x55;  // in the data, so the chunk's CRC no longer matches
    std::vector<uint8_t> badSignature = good;
    badSignature[1] = 'Q';

    // The cut at 20 bytes falls inside IHDR, whose data starts at 16, so only the width is left.
    // The cut at idat + 30 keeps a complete header and 22 bytes of image data. An empty file has a
    // message of its own, apart from one that ends early.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::regex message;
    } cases[] = {
        {"empty", {}, TextPattern("파일이 비어 있습니다", {})},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8),
         TextPattern(kIEEndsEarly, {})},
        {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20),
         TextPattern(kIEEndsEarly, {})},
        {"cut in the image data",
         std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(idat + 30)),
         TextPattern(kIEEndsEarly, {})},
        {"damaged image data", badCrc, TextPattern("파일의 %1번째 바이트가 손상되었습니다", {{}})},
        {"signature", badSignature, TextPattern(kIENotAnImage, {})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadQuietly(c.bytes);
        EXPECT_TRUE(io.Aborting);
        // Rows decoded before the error must not remain as a partial image.
        EXPECT_TRUE(io.Bitmap().IsEmpty());
        EXPECT_TRUE(std::regex_match(io.AbortReason, c.message)) << io.AbortReason;
    }
}

TEST_F(PngReaderTest, KeepsTheImageWhenOnlyTheChunksAfterItAreDamagedOrMissing) {
    PngFile f = sizedPng(40, 30);
    f.textAfterImage = {{PNG_TEXT_COMPRESSION_zTXt, "Comment", std::string(100, 'c')}};
    const std::vector<uint8_t> good = encodePng(f);
    const size_t ztxt = findChunk(good, "zTXt");
    const size_t iend = findChunk(good, "IEND");
    ASSERT_GT(ztxt, 0u);
    std::vector<uint8_t> badText = good;
    // The data starts at ztxt + 8, so this changes the fifth letter of the keyword and the chunk's
    // CRC no longer matches.
    badText[ztxt + 12] ^= 0x55;
    const std::vector<uint8_t> noEnd(good.begin(), good.begin() + ptrdiff_t(iend));
    for (const auto& bytes : {badText, noEnd}) {
        LoadQuietly(bytes);
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Bitmap().Width(), 40);
        EXPECT_EQ(io.Bitmap().Height(), 30);
        // The last pixel, (39 * 37 + 29 * 11) % 256 = 226 in red, shows that the image was
        // delivered down to its final row.
        EXPECT_EQ(io.Bitmap().GetPixelRGB(39, 29).r, f.sample(39, 29, 0));
    }
}

// One row of 12500 bytes is also far too little data for this size, so the expected message pins
// down that the pixel limit is what gets reported.
TEST_F(PngReaderTest, RefusesAHeaderClaimingMorePixelsThanABitmapMayHold) {
    PngFile f;
    f.width = f.height = 100000;
    f.colorType = PNG_COLOR_TYPE_GRAY;
    f.bitDepth = 1;
    f.rowsToWrite = 1;
    const std::vector<uint8_t> bytes = encodePng(f);
    ASSERT_GT(findChunk(bytes, "IDAT"), 0u);
    LoadQuietly(bytes);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.AbortReason, IETrF("이미지가 너무 큽니다 (%1 픽셀)", "100000 x 100000"));
    EXPECT_TRUE(io.Bitmap().IsEmpty());
}

// A few hundred bytes may declare an image of 2.7 GB: the reader must refuse it
// before allocating, while a real image that deflate packed as tightly as it
// can (one colour throughout) still loads.
TEST_F(PngReaderTest, RefusesASizeTheFileCannotHoldButLoadsMaximallyCompressedImages) {
    // 900 million pixels, which the expected message treats as a question of file length, not of
    // the pixel limit. The single stored row is about 90 KB, and deflate can expand that by a
    // factor of roughly 1000 at most, nowhere near 2.7 GB.
    PngFile huge;
    huge.width = huge.height = 30000;
    huge.rowsToWrite = 1;
    LoadQuietly(encodePng(huge));
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.AbortReason,
              IETrF("%1 x %2 이미지를 담기에는 파일이 너무 짧습니다", 30000, 30000));
    EXPECT_TRUE(io.Bitmap().IsEmpty());

    // Guards the other side of the length check: at 8 bits, 9 MB of zeros shrink to around 9 KB,
    // close to deflate's limit. The 1-bit round is interlaced as well, so the estimate has to hold
    // for Adam7 too.
    for (const int bitDepth : {1, 8}) {
        PngFile flat = sizedPng(3000, 3000, /*interlaced=*/bitDepth == 1);
        flat.colorType = PNG_COLOR_TYPE_GRAY;
        flat.bitDepth = bitDepth;
        flat.sample = [](uint32_t, uint32_t, int) { return 0; };
        LoadQuietly(encodePng(flat));
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        EXPECT_EQ(io.Bitmap().Width(), 3000);
    }
}

// Percentages may repeat but not fall, so a reader that started again from 0 with each of the
// seven Adam7 passes would fail here.
TEST_F(PngReaderTest, ReportsRisingProgressAcrossInterlacePassesAndStopsWhenAborted) {
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive rows");
        const std::vector<uint8_t> file = encodePng(sizedPng(30, 300, interlaced));
        std::vector<int> seen;
        io.OnProgress = [&](int percent) { seen.push_back(percent); };
        Load(file);
        ASSERT_FALSE(io.Aborting) << io.AbortReason;
        ASSERT_GE(seen.size(), 3u);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        EXPECT_EQ(seen.back(), 100);

        io.OnProgress = [&](int percent) {
            // Setting Aborting from the callback is how a caller stops a load. The reader has to
            // notice it midway, give the reason and drop the rows it already has. The second round
            // of the loop then loads again with the same io and must succeed.
            if (percent >= 20) io.Aborting = true;
        };
        Load(file);
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.AbortReason, IETr("중단되었습니다"));
        EXPECT_TRUE(io.Bitmap().IsEmpty());
        // The callback must not outlive this round, since the first one refers to seen.
        io.OnProgress = nullptr;
    }
}

TEST_F(PngReaderTest, IsFoundByContentWhateverTheFileIsCalled) {
    Load(encodePng(PngFile{}), "picture.unknown-extension");
    ASSERT_FALSE(io.Aborting) << io.AbortReason;
    EXPECT_EQ(io.Params.FileType, ioPNG);
}

TEST(PngSignature, IsTheEightByteSignature) {
    const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(IETryPNG(signature.data(), signature.size()));
    for (size_t i = 0; i < signature.size(); ++i) {
        std::vector<uint8_t> damaged = signature;
        // Flips a single bit in one byte at a time, so every position has to be compared. For the
        // letters it only changes the case, 'P' to 'p', which must not match either.
        damaged[i] ^= 0x20;
        EXPECT_FALSE(IETryPNG(damaged.data(), damaged.size())) << i;
    }
    // Seven correct bytes are not enough: the length has to be checked before the eighth is
    // compared.
    EXPECT_FALSE(IETryPNG(signature.data(), 7));
}

}  // namespace
