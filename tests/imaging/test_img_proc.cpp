/*
 * Runs each image operation on small bitmaps whose results can be worked out by hand and compares
 * the pixels exactly, rounding included. A TImgProc works in place on the bitmap it is given, so
 * the tests read the result, and later the undone image, from their own variable. Helpers build
 * pictures from a function or from rows and flatten them again for comparison. The later tests put
 * a shared table of operations through progress, abort and empty-image checks, and the last ones
 * hold 48-bit results against the 24-bit ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/img_proc.h"

// Readable failures for pixel comparisons.
static void PrintTo(const TRGB& c, std::ostream* os) {
    *os << "(R " << int(c.r) << ", G " << int(c.g) << ", B " << int(c.b) << ")";
}

namespace {

// TRGB is laid out blue, green, red, so the arguments are stored in reverse. The casts keep the
// low eight bits: 260 becomes 4.
TRGB rgb(int r, int g, int b) {
    return TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
}
TRGB gray(int v) {
    return rgb(v, v, v);
}

// Calls f once per pixel, row by row from the top and left to right, so a function that draws from
// a random generator fills the picture in a fixed pixel order.
TIEBitmap makeImage(int w, int h, const std::function<TRGB(int, int)>& f) {
    TIEBitmap bmp(w, h, ie24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixelRGB(x, y, f(x, y));
    return bmp;
}

// Pixels row by row, top first.
TIEBitmap fromRows(const std::vector<std::vector<TRGB>>& rows) {
    // The first row sets the width, so there must be at least one row and no later row may be
    // shorter.
    return makeImage(int(rows[0].size()), int(rows.size()),
                     [&](int x, int y) { return rows[size_t(y)][size_t(x)]; });
}

std::vector<TRGB> pixelsOf(const TIEBitmap& bmp) {
    std::vector<TRGB> out;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) out.push_back(bmp.GetPixelRGB(x, y));
    return out;
}

// Compares size, format and colours; an alpha channel is not looked at.
bool sameImage(const TIEBitmap& a, const TIEBitmap& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           a.PixelFormat() == b.PixelFormat() && pixelsOf(a) == pixelsOf(b);
}

// Every pixel different: (x, y) -> R = 10 x, G = 10 y, B = 7.
TIEBitmap numbered(int w, int h) {
    // The pixels stay distinct beyond 8 bits' reach: column 26 wraps from 260 to 4, but wrapped
    // values repeat only after 128 columns or rows.
    return makeImage(w, h, [](int x, int y) { return rgb(10 * x, 10 * y, 7); });
}
// The expected colour from the formula alone, so that a moved pixel can be checked without keeping
// the source image.
TRGB numberedAt(int x, int y) {
    return rgb(10 * x, 10 * y, 7);
}

// ------------------------------------------------------------- ConvertTo24Bit

TEST(ConvertTo24Bit, TurnsA1BitImageIntoBlackAndWhiteRgbWithAnUndoSnapshot) {
    // Ten pixels do not fit in one byte of bits, so pixel 9 also tests the step into a row's
    // second byte.
    TIEBitmap bmp(10, 2, ie1g);
    bmp.SetPixelBit(0, 0, true);
    bmp.SetPixelBit(9, 1, true);
    TImgProc proc(bmp);
    proc.ConvertTo24Bit();

    ASSERT_EQ(bmp.PixelFormat(), ie24RGB);
    ASSERT_EQ(bmp.Width(), 10);
    EXPECT_EQ(bmp.GetPixelRGB(0, 0), gray(255));
    EXPECT_EQ(bmp.GetPixelRGB(1, 0), gray(0));
    EXPECT_EQ(bmp.GetPixelRGB(9, 1), gray(255));
    EXPECT_EQ(bmp.GetPixelRGB(8, 1), gray(0));
    EXPECT_EQ(proc.UndoCaption(), "ConvertTo24Bit");

    // Undo puts back the format together with the pixels, in the same bitmap object.
    proc.Undo();
    EXPECT_EQ(bmp.PixelFormat(), ie1g);
    EXPECT_TRUE(bmp.GetPixelBit(9, 1));
}

TEST(ConvertTo24Bit, LeavesA24BitImageAloneAndTakesNoSnapshot) {
    TIEBitmap bmp = numbered(3, 2);
    const TIEBitmap before = bmp;
    TImgProc proc(bmp);
    proc.ConvertTo24Bit();
    EXPECT_TRUE(sameImage(bmp, before));
    // With nothing to convert, no snapshot may be taken, as it would push out one the user could
    // still go back to.
    EXPECT_EQ(proc.UndoCount(), 0);
}

TEST(AnAdjustment, OnAnotherPixelFormatWorksOn24BitAndUndoRestoresTheFormat) {
    TIEBitmap bmp(2, 2, ie8g);
    bmp.Scanline(0)[0] = 90;
    TImgProc proc(bmp);
    // The conversion to 24 bits happens within the operation, and a single Undo has to lead back
    // past both to the 8-bit image.
    proc.ConvertToGray();
    EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
    EXPECT_EQ(bmp.GetPixelRGB(0, 0), gray(90));  // (21 + 71 + 8) x 90 / 100
    proc.Undo();
    EXPECT_EQ(bmp.PixelFormat(), ie8g);
}

// --------------------------------------------------------------------- Rotate

enum class Turn { None, Left, Right, Half };

struct QuarterCase {
    double angle;
    Turn turn;
};

class QuarterTurn : public testing::TestWithParam<QuarterCase> {};

TEST_P(QuarterTurn, MovesEveryPixelExactly) {
    const int w = 4, h = 3;
    TIEBitmap bmp = numbered(w, h);
    TImgProc proc(bmp);
    // Quarter turns have no area outside the source. Gray 1 does not occur in the picture, so one
    // background pixel would fail the comparison.
    proc.Background = gray(1);  // must not appear anywhere
    proc.Rotate(GetParam().angle, true, ierBicubic, -1);

    const Turn turn = GetParam().turn;
    const bool swapped = turn == Turn::Left || turn == Turn::Right;
    // The sizes are fatal checks, since the loops below run over the result's own width and
    // height.
    ASSERT_EQ(bmp.Width(), swapped ? h : w);
    ASSERT_EQ(bmp.Height(), swapped ? w : h);
    for (int y = 0; y < bmp.Height(); ++y) {
        for (int x = 0; x < bmp.Width(); ++x) {
            TRGB want;
            // Each case gives the source position for the result's (x, y). For the 4 x 3 image the
            // result's top left comes from (3, 0) after a left turn, from (0, 2) after a right
            // turn and from (3, 2) after a half turn.
            switch (turn) {
                case Turn::None:
                    want = numberedAt(x, y);
                    break;
                case Turn::Left:
                    want = numberedAt(w - 1 - y, x);
                    break;
                case Turn::Right:
                    want = numberedAt(y, h - 1 - x);
                    break;
                case Turn::Half:
                    want = numberedAt(w - 1 - x, h - 1 - y);
                    break;
            }
            ASSERT_EQ(bmp.GetPixelRGB(x, y), want) << "at " << x << "," << y;
        }
    }
}

// Positive angles turn left. Angles count modulo 360, so 450 and -270 are the same left turn as
// 90, and 360 leaves the image as it is.
INSTANTIATE_TEST_SUITE_P(Rotate, QuarterTurn,
                         testing::Values(QuarterCase{90, Turn::Left}, QuarterCase{-270, Turn::Left},
                                         QuarterCase{450, Turn::Left},
                                         QuarterCase{-90, Turn::Right},
                                         QuarterCase{270, Turn::Right},
                                         QuarterCase{180, Turn::Half},
                                         QuarterCase{-180, Turn::Half}, QuarterCase{0, Turn::None},
                                         QuarterCase{360, Turn::None}));

TEST(Rotate, LeftPutsTheTopRightCornerAtTheTopLeft) {
    // 3 x 2:  A B C      after a left (counter-clockwise) turn, 2 x 3:  C F
    //         D E F                                                    B E
    //                                                                  A D
    TIEBitmap bmp = fromRows({{gray(1), gray(2), gray(3)}, {gray(4), gray(5), gray(6)}});
    TImgProc proc(bmp);
    proc.Rotate(90, true, ierBicubic, -1);
    EXPECT_EQ(pixelsOf(bmp),
              (std::vector<TRGB>{gray(3), gray(6), gray(2), gray(5), gray(1), gray(4)}));
    // The first right turn takes the left turn back, and the second gives the right turn of the
    // original shown below.
    proc.Rotate(-90, true, ierBicubic, -1);
    proc.Rotate(-90, true, ierBicubic, -1);
    // Right turn of the original:  D A
    //                              E B
    //                              F C
    EXPECT_EQ(pixelsOf(bmp),
              (std::vector<TRGB>{gray(4), gray(1), gray(5), gray(2), gray(6), gray(3)}));
}

TEST(Rotate, TurnsTheAlphaChannelWithTheImage) {
    TIEBitmap bmp = numbered(3, 2);
    // The image has no alpha set before this call; asking for the channel supplies one. The pixels
    // not written here count as 255, which the last check relies on.
    bmp.AlphaChannel()->Scanline(0)[2] = 17;  // top-right
    TImgProc proc(bmp);
    proc.Rotate(90, true, ierBicubic, -1);
    ASSERT_TRUE(bmp.HasAlphaChannel());
    EXPECT_EQ(bmp.AlphaChannel()->Width(), 2);
    EXPECT_EQ(bmp.AlphaChannel()->Scanline(0)[0], 17);  // now top-left
    // This pixel was the bottom left one of the source, (0, 1), which was left opaque.
    EXPECT_EQ(bmp.AlphaChannel()->Scanline(2)[1], 255);
}

struct FreeAngleCase {
    double angle;
    int w, h;
    // The enclosing size is w |cos| + h |sin| by w |sin| + h |cos|, each rounded up. For 40 x 20
    // at 135 degrees both sums are 42.43, hence 43 x 43.
    int wantW, wantH;
};

class FreeAngle : public testing::TestWithParam<FreeAngleCase> {};

TEST_P(FreeAngle, FillsTheEnclosingRectangleAndKeepsAFlatImageFlat) {
    const auto& c = GetParam();
    TIEBitmap bmp = makeImage(c.w, c.h, [](int, int) { return rgb(200, 30, 60); });
    TImgProc proc(bmp);
    proc.Rotate(c.angle, true, ierBicubic, -1);
    ASSERT_EQ(bmp.Width(), c.wantW);
    ASSERT_EQ(bmp.Height(), c.wantH);
    // The corners lie outside the rotated image: the view's background (white).
    EXPECT_EQ(bmp.GetPixelRGB(0, 0), gray(255));
    EXPECT_EQ(bmp.GetPixelRGB(c.wantW - 1, c.wantH - 1), gray(255));
    // Interpolating a flat area gives the flat colour back exactly.
    EXPECT_EQ(bmp.GetPixelRGB(c.wantW / 2, c.wantH / 2), rgb(200, 30, 60));
}

INSTANTIATE_TEST_SUITE_P(Rotate, FreeAngle,
                         testing::Values(FreeAngleCase{45, 10, 10, 15, 15},  // 14.14
                                         FreeAngleCase{30, 40, 20, 45, 38},  // 44.64 x 37.32
                                         FreeAngleCase{-30, 40, 20, 45, 38},
                                         FreeAngleCase{135, 40, 20, 43, 43}));

TEST(Rotate, FreeAngleUsesTheGivenBackgroundColourOrTheMember) {
    TIEBitmap bmp = makeImage(10, 10, [](int, int) { return gray(0); });
    TImgProc proc(bmp);
    // A colour given as the last argument is used for this call, while -1 further down selects the
    // Background member. Blue sits in the high byte, so this also catches red and blue being
    // exchanged.
    proc.Rotate(45, true, ierBicubic, 0x00FF0000);  // 0x00BBGGRR: blue
    EXPECT_EQ(bmp.GetPixelRGB(0, 0), rgb(0, 0, 255));

    proc.Background = rgb(1, 2, 3);
    // Turns the 15 x 15 result of the first rotation, not the original. Its corners again fall
    // outside the source, so they take the new background.
    proc.Rotate(-45, true, ierBicubic, -1);
    EXPECT_EQ(bmp.GetPixelRGB(0, 0), rgb(1, 2, 3));
}

TEST(Rotate, FreeAngleWithoutAntialiasOnlyCopiesPixels) {
    TIEBitmap bmp =
        makeImage(9, 7, [](int x, int y) { return (x + y) % 2 ? gray(200) : rgb(10, 20, 30); });
    TImgProc proc(bmp);
    proc.Rotate(20, false, ierBicubic, -1);
    // A blend would show at once: halfway between the two source colours is (105, 110, 115), which
    // is neither of them nor the white background.
    for (const TRGB& p : pixelsOf(bmp))
        EXPECT_TRUE(p == gray(200) || p == rgb(10, 20, 30) || p == gray(255));
}

// ----------------------------------------------------- WhiteBalance_AutoWhite

TEST(WhiteBalance_AutoWhite, ScalesEachChannelBy255OverItsReferenceAverage) {
    // Reference pixels: the first and the third. The second is light and pale
    // too, but its hue (0.583) lies in the excluded band 0.57..0.59; the fourth is
    // dark. Averages R 207.5, G 200, B 182.5.
    TIEBitmap bmp =
        fromRows({{rgb(215, 200, 185), rgb(190, 200, 210)}, {rgb(200, 200, 180), rgb(50, 60, 70)}});
    TImgProc proc(bmp);
    // Each channel is multiplied by 255 over its average and clamped. Red 215 gives 264.2 and
    // becomes 255; red 50 of the dark pixel gives 61.4 and becomes 61.
    proc.WhiteBalance_AutoWhite();
    EXPECT_EQ(pixelsOf(bmp),
              (std::vector<TRGB>{
                  rgb(255, 255, 255), rgb(233, 255, 255),  // 190 x 255 / 207.5 = 233.49
                  rgb(246, 255, 252),                      // 180 x 255 / 182.5 = 251.51
                  rgb(61, 77, 98),                         // G: 60 x 255 / 200 = 76.5 -> 77
              }));
    EXPECT_EQ(proc.UndoCaption(), "WhiteBalance_AutoWhite");
}

struct ReferenceCase {
    const char* what;
    TRGB candidate;
    // Stays (100, 100, 100) when the candidate is rejected, since without a reference pixel
    // nothing is scaled. With gray 230 accepted, 100 x 255 / 230 = 110.87 gives 111.
    TRGB probe;  // what the probe (100, 100, 100) becomes
};

class ReferencePixel : public testing::TestWithParam<ReferenceCase> {};

// The candidate is the only possible reference pixel of the image; the dark probe
// beside it shows whether it was taken.
TEST_P(ReferencePixel, IsChosenByTheHslRule) {
    // Gray 100 has a lightness of 0.39, too dark to be a reference itself, so the averages rest on
    // the candidate alone.
    TIEBitmap bmp = fromRows({{GetParam().candidate, gray(100)}});
    TImgProc proc(bmp);
    proc.WhiteBalance_AutoWhite();
    EXPECT_EQ(bmp.GetPixelRGB(1, 0), GetParam().probe) << GetParam().what;
}

// The pairs sit on either side of a limit, and a value exactly on a limit is rejected. Lightness
// is (max + min) / 510: 180 and 177 give exactly 0.7, 180 and 178 give 0.702. For light colours
// saturation is (max - min) / (510 - max - min): 220 and 190 give 30 / 100 = 0.3.
INSTANTIATE_TEST_SUITE_P(
    WhiteBalance_AutoWhite, ReferencePixel,
    testing::Values(
        ReferenceCase{"gray", gray(230), gray(111)},
        ReferenceCase{"lightness exactly 0.7", rgb(180, 177, 177), gray(100)},
        ReferenceCase{"lightness just above 0.7", rgb(180, 178, 178), rgb(142, 143, 143)},
        ReferenceCase{"saturation exactly 0.3", rgb(220, 205, 190), gray(100)},
        ReferenceCase{"saturation just below 0.3", rgb(219, 205, 190), rgb(116, 124, 134)},
        ReferenceCase{"hue 0.033, in the band 0.01..0.04", rgb(225, 205, 200), gray(100)},
        ReferenceCase{"hue exactly 0.04, edge of the band", rgb(225, 206, 200), gray(100)},
        ReferenceCase{"hue 0.047, above the band", rgb(225, 207, 200), rgb(113, 123, 128)},
        ReferenceCase{"hue 0.333, below the band 0.35..0.5", rgb(230, 240, 230),
                      rgb(111, 106, 111)},
        ReferenceCase{"hue exactly 0.35, edge of the band", rgb(230, 240, 231), gray(100)},
        ReferenceCase{"hue 0.44, in the band 0.35..0.5", rgb(236, 244, 241), gray(100)},
        ReferenceCase{"hue exactly 0.5, edge of the band", rgb(230, 240, 240), gray(100)},
        ReferenceCase{"hue 0.58, in the band 0.57..0.59", rgb(190, 200, 210), gray(100)}));

// -------------------------------------------------------------- ConvertToGray

TEST(ConvertToGray, WeighsTheChannelsAndDropsTheRemainder) {
    // The weights are 21, 71 and 8 hundredths. They add up to 100, so white stays 255. The mixed
    // pixel gives (210 + 1420 + 240) / 100 = 18.7 and becomes 18, because the remainder is dropped
    // here and not rounded.
    TIEBitmap bmp = fromRows(
        {{rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)}, {rgb(10, 20, 30), gray(255), gray(0)}});
    TImgProc proc(bmp);
    proc.ConvertToGray();
    EXPECT_EQ(bmp.PixelFormat(), ie24RGB);
    // 53.55, 181.05, 20.4, 18.7, 255, 0
    EXPECT_EQ(pixelsOf(bmp),
              (std::vector<TRGB>{gray(53), gray(181), gray(20), gray(18), gray(255), gray(0)}));
}

// -------------------------------------------------------------------- Sharpen

TEST(Sharpen, AtIntensity1MovesValuesByATenthOfTheirDistanceFromTheWindowMean) {
    // One row: the window is x - 2 .. x + 2, clipped. Means 133.3, 125, 120,
    // 125, 133.3.
    TIEBitmap bmp = fromRows({{gray(100), gray(100), gray(200), gray(100), gray(100)}});
    TImgProc proc(bmp);
    // A neighbourhood of 4 reaches two pixels each way, and intensity counts in tenths. The middle
    // pixel moves from 200 by 0.1 x (200 - 120) to 208.
    proc.Sharpen(1, 4);
    // 96.67, 97.5 (half away from zero), 208, 97.5, 96.67
    EXPECT_EQ(pixelsOf(bmp),
              (std::vector<TRGB>{gray(97), gray(98), gray(208), gray(98), gray(97)}));
}

TEST(Sharpen, ClipsTheWindowAtTheBorderInBothDirectionsPerChannel) {
    // 6 x 6, red 50 except red 250 at the corner; green and blue flat.
    TIEBitmap bmp =
        makeImage(6, 6, [](int x, int y) { return rgb(x == 0 && y == 0 ? 250 : 50, 80, 120); });
    TImgProc proc(bmp);
    // Intensity 10 adds the full distance from the mean. At (1, 0) the mean is (250 + 11 x 50) /
    // 12 = 66.7, so 50 goes down by 16.7 to 33.
    proc.Sharpen(10, 4);  // v + (v - m)
    auto red = [&](int x, int y) { return int(bmp.GetPixelRGB(x, y).r); };
    EXPECT_EQ(red(0, 0), 255);  // 3 x 3 window, mean 72.2: 427.8 clamped
    EXPECT_EQ(red(1, 0), 33);   // 4 x 3 window, mean 66.7
    EXPECT_EQ(red(2, 0), 37);   // 5 x 3 window, mean 63.3
    EXPECT_EQ(red(0, 2), 37);   // 3 x 5 window
    EXPECT_EQ(red(2, 2), 42);   // 5 x 5 window, mean 58
    EXPECT_EQ(red(3, 3), 50);   // the corner is outside its window
    EXPECT_EQ(red(0, 3), 50);
    // Green and blue equal their window means everywhere, so they must not move; a sum that mixed
    // in red would shift them.
    for (const TRGB& p : pixelsOf(bmp)) {
        EXPECT_EQ(p.g, 80);
        EXPECT_EQ(p.b, 120);
    }
}

// Straight from the definition: each window summed anew.
TIEBitmap sharpenedByDefinition(const TIEBitmap& src, int intensity, int neighbourhood) {
    TIEBitmap out = src;
    // Integer division, so 4 reaches two pixels each way and 7 reaches three, the same as 6 would.
    const int r = neighbourhood / 2;
    for (int y = 0; y < src.Height(); ++y)
        for (int x = 0; x < src.Width(); ++x)
            for (int c = 0; c < 3; ++c) {
                long sum = 0, n = 0;
                // The window is clipped at the borders and n counts the pixels really summed, so a
                // corner is divided by its smaller window.
                for (int j = std::max(0, y - r); j <= std::min(src.Height() - 1, y + r); ++j)
                    for (int i = std::max(0, x - r); i <= std::min(src.Width() - 1, x + r); ++i) {
                        sum += src.Scanline(j)[3 * i + c];
                        ++n;
                    }
                const long v = src.Scanline(y)[3 * x + c];
                // This is v + intensity x (v - sum / n) / 10 over one common denominator. The
                // numerator stays an integer and only one division is made, so halves come out
                // exactly: v 100, n 4, sum 500 and intensity 1 give 3900 / 40 = 97.5.
                const double value = double(10 * n * v + intensity * (n * v - sum)) / (10.0 * n);
                // lround takes halves away from zero, 97.5 to 98, and the clamp comes after it,
                // before the value is narrowed to a byte.
                out.Scanline(y)[3 * x + c] = uint8_t(std::clamp(std::lround(value), 0L, 255L));
            }
    return out;
}

TEST(Sharpen, MatchesTheDefinitionOnANoisyImage) {
    // A fixed seed keeps a failure repeatable. The order in which the three arguments draw their
    // numbers is left to the compiler, which does not matter, as both results come from the same
    // source image.
    std::mt19937 rng(7);
    const TIEBitmap src = makeImage(17, 11, [&](int, int) {
        return rgb(int(rng() % 256), int(rng() % 256), int(rng() % 256));
    });
    // Neighbourhood 40 reaches 20 pixels, so on 17 x 11 the window is the whole image for each
    // pixel. Intensity -10 takes the full distance away and leaves the window mean itself, a plain
    // blur.
    const struct {
        int intensity, neighbourhood;
    } cases[] = {{1, 4}, {37, 4}, {100, 4}, {10, 2}, {10, 7}, {5, 40}, {-10, 4}};
    for (const auto& c : cases) {
        TIEBitmap bmp = src;
        TImgProc proc(bmp);
        proc.Sharpen(c.intensity, c.neighbourhood);
        EXPECT_TRUE(sameImage(bmp, sharpenedByDefinition(src, c.intensity, c.neighbourhood)))
            << "intensity " << c.intensity << ", neighbourhood " << c.neighbourhood;
    }
}

// ------------------------------------------------------------------- Contrast

struct ContrastCase {
    int amount;
    std::vector<int> red;  // the four red values after the adjustment
};

class ContrastAmount : public testing::TestWithParam<ContrastCase> {};

// Red 10, 20, 30, 41: mean 25.25.
TEST_P(ContrastAmount, SpreadsEachChannelAboutItsMean) {
    // Green and blue have means of their own, so red comes out as listed only if its mean is taken
    // from red alone.
    TIEBitmap bmp = fromRows({{rgb(10, 0, 1), rgb(20, 0, 2)}, {rgb(30, 0, 3), rgb(41, 255, 4)}});
    TImgProc proc(bmp);
    proc.Contrast(GetParam().amount);
    std::vector<int> red;
    for (const TRGB& p : pixelsOf(bmp)) red.push_back(p.r);
    EXPECT_EQ(red, GetParam().red);
}

// The factors k follow 1 + amount / 10 upwards and 1 - sqrt(-amount / 100) downwards. For amount
// 10, red 10 gives 25.25 + 2 x (10 - 25.25) = -5.25, clamped to 0. At -100 k is 0 and only the
// mean remains.
INSTANTIATE_TEST_SUITE_P(
    Contrast, ContrastAmount,
    testing::Values(ContrastCase{0, {10, 20, 30, 41}},
                    ContrastCase{10, {0, 15, 35, 57}},    // k 2: -5.25, 14.75, 34.75, 56.75
                    ContrastCase{100, {0, 0, 78, 199}},   // k 11: 77.5, 198.5 round up
                    ContrastCase{-25, {18, 23, 28, 33}},  // k 0.5: 17.625 ... 33.125
                    ContrastCase{-50, {21, 24, 27, 30}},  // k 0.2929: 20.78 ... 29.86
                    ContrastCase{-100, {25, 25, 25, 25}},
                    ContrastCase{-400, {25, 25, 25, 25}}));  // clamped to -100

TEST(Contrast, AtMinus100MakesEachChannelFlatAtItsRoundedMean) {
    // Means: R 25.25, G 63.75, B 2.5 (half away from zero: 3).
    TIEBitmap bmp = fromRows({{rgb(10, 0, 1), rgb(20, 0, 2)}, {rgb(30, 0, 3), rgb(41, 255, 4)}});
    TImgProc proc(bmp);
    proc.Contrast(-100);
    for (const TRGB& p : pixelsOf(bmp)) EXPECT_EQ(p, rgb(25, 64, 3));
}

TEST(AnAdjustment, TakesExtremeArgumentsWithoutHarm) {
    const TIEBitmap row = fromRows({{gray(100), gray(100), gray(200), gray(100), gray(100)}});
    TIEBitmap bmp = row;
    TImgProc proc(bmp);
    // With the whole row as window, values below the mean of 120 are driven to 0 and those above
    // it to 255.
    proc.Sharpen(INT_MAX, INT_MAX);  // the window is the whole image, mean 120
    EXPECT_EQ(pixelsOf(bmp), (std::vector<TRGB>{gray(0), gray(0), gray(255), gray(0), gray(0)}));
    // The processor refers to bmp, so assigning to it gives the next call a fresh row without
    // building a new processor.
    bmp = row;
    // No result is checked for these two calls; they only have to return.
    proc.Sharpen(INT_MIN, 4);
    proc.Sharpen(10, INT_MIN);
    bmp = row;
    // Clamped to -100 like the other large negative amounts, so each pixel becomes the mean, 600 /
    // 5 = 120.
    proc.Contrast(INT_MIN);
    EXPECT_EQ(pixelsOf(bmp), std::vector<TRGB>(5, gray(120)));
    bmp = row;
    // An angle that is not a number leaves the image as it is. For the huge and the tiny angle
    // below only a bitmap that is not empty is asked.
    proc.Rotate(std::nan(""));
    EXPECT_TRUE(sameImage(bmp, row));
    proc.Rotate(1e300);
    proc.Rotate(-1e-300);
    EXPECT_FALSE(bmp.IsEmpty());
}

// ----------------------------------------------------------------------- Undo

TEST(Undo, BeforeTheFirstOperationDoesNothing) {
    TIEBitmap bmp = numbered(3, 2);
    const TIEBitmap before = bmp;
    TImgProc proc(bmp);
    proc.Undo();
    EXPECT_TRUE(sameImage(bmp, before));
    EXPECT_EQ(proc.UndoCount(), 0);
}

TEST(Undo, AfterRotateLeftRestoresTheUnrotatedImageEveryTime) {
    TIEBitmap bmp = numbered(3, 2);
    const TIEBitmap original = bmp;
    TImgProc proc(bmp);
    proc.Rotate(90, true, ierBicubic, -1);
    EXPECT_EQ(proc.UndoCaption(), "Rotate");
    proc.Undo();
    EXPECT_TRUE(sameImage(bmp, original));
    // Undo does not use up the last snapshot, so repeating it shows the same image and the count
    // stays 1.
    proc.Undo();  // the snapshot stays: the same image again
    EXPECT_TRUE(sameImage(bmp, original));
    EXPECT_EQ(proc.UndoCount(), 1);
}

TEST(Undo, AfterTwoLeftTurnsShowsTheImageTurnedOnce) {
    TIEBitmap bmp = numbered(3, 2);
    TIEBitmap once = bmp;
    // A temporary processor is enough, because it changes the bitmap passed to it; this gives the
    // expected state after one turn.
    TImgProc(once).Rotate(90, true, ierBicubic, -1);

    TImgProc proc(bmp);
    proc.Rotate(90, true, ierBicubic, -1);
    // By default one snapshot is kept, so this turn replaces the picture of the unturned image and
    // two Undo calls still stop at one turn.
    proc.Rotate(90, true, ierBicubic, -1);
    proc.Undo();
    EXPECT_TRUE(sameImage(bmp, once));
    proc.Undo();
    EXPECT_TRUE(sameImage(bmp, once));
}

TEST(Undo, ContrastAtZeroChangesNothingButReplacesTheSnapshot) {
    TIEBitmap bmp = numbered(3, 2);
    TImgProc proc(bmp);
    proc.ConvertToGray();
    const TIEBitmap grayed = bmp;
    // Unlike ConvertTo24Bit on a 24-bit image, a contrast of 0 still takes its snapshot, and with
    // room for only one the coloured image is lost.
    proc.Contrast(0);
    EXPECT_TRUE(sameImage(bmp, grayed));
    EXPECT_EQ(proc.UndoCaption(), "Contrast");
    proc.Undo();
    EXPECT_TRUE(sameImage(bmp, grayed));  // not the colour original
}

TEST(Undo, ImagesUnder2x2GetNoSnapshot) {
    // One side below 2 is enough to rule a snapshot out, so 1 x 5 and 5 x 1 are tried beside the
    // single pixel. The operation itself still runs.
    for (const auto& [w, h] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{1, 1}}) {
        TIEBitmap bmp = numbered(w, h);
        TImgProc proc(bmp);
        proc.Rotate(90, true, ierBicubic, -1);
        EXPECT_EQ(proc.UndoCount(), 0) << w << " x " << h;
        const TIEBitmap rotated = bmp;
        proc.Undo();
        EXPECT_TRUE(sameImage(bmp, rotated));
    }
}

TEST(Undo, KeepsNothingWithAutoUndoOffAndWalksBackWithALargerLimit) {
    TIEBitmap bmp = numbered(3, 2);
    TImgProc proc(bmp);
    proc.AutoUndo = false;
    proc.Rotate(90);
    EXPECT_EQ(proc.UndoCount(), 0);

    proc.AutoUndo = true;
    proc.UndoLimit = 2;
    // The state after the unrecorded turn. It is the snapshot of the next Rotate and the one that
    // the limit of 2 later drops.
    const TIEBitmap s0 = bmp;
    proc.Rotate(90);
    const TIEBitmap s1 = bmp;
    proc.ConvertToGray();
    proc.Contrast(50);  // pushes s0 out
    EXPECT_EQ(proc.UndoCount(), 2);
    // Index 0 is the newest snapshot and higher numbers are older.
    EXPECT_EQ(proc.UndoCaption(0), "Contrast");
    EXPECT_EQ(proc.UndoCaption(1), "ConvertToGray");
    // The first Undo takes back the contrast and shows the gray image; the second takes back the
    // graying and shows s1.
    proc.Undo();
    proc.Undo();
    EXPECT_TRUE(sameImage(bmp, s1));
    proc.Undo();  // the oldest snapshot stays
    EXPECT_TRUE(sameImage(bmp, s1));
    EXPECT_FALSE(sameImage(bmp, s0));
}

// ------------------------------------------------- progress and abort, all ops

struct NamedOp {
    const char* name;
    std::function<void(TImgProc&)> run;
};

// Built once at the first call and shared by reference. Rotate is listed with 90 and with 33
// degrees because whole quarter turns and free angles give different kinds of result, moved and
// interpolated pixels.
const std::vector<NamedOp>& allOps() {
    static const std::vector<NamedOp> ops = {
        {"ConvertTo24Bit", [](TImgProc& p) { p.ConvertTo24Bit(); }},
        {"Rotate 90", [](TImgProc& p) { p.Rotate(90); }},
        {"Rotate 33", [](TImgProc& p) { p.Rotate(33); }},
        {"WhiteBalance_AutoWhite", [](TImgProc& p) { p.WhiteBalance_AutoWhite(); }},
        {"ConvertToGray", [](TImgProc& p) { p.ConvertToGray(); }},
        {"Sharpen", [](TImgProc& p) { p.Sharpen(20, 4); }},
        {"Contrast", [](TImgProc& p) { p.Contrast(-30); }},
    };
    return ops;
}

// A 1-bit image, so that ConvertTo24Bit has work too.
TIEBitmap checkerboard1Bit() {
    // Squares of 4 x 4 pixels: (4, 0) is set, (4, 4) is not. In this format the other operations
    // have to convert to 24 bits first, so the tests cover that step as well.
    TIEBitmap bmp(40, 30, ie1g);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) bmp.SetPixelBit(x, y, (x / 4 + y / 4) % 2);
    return bmp;
}

TEST(EveryOperation, ReportsProgressFrom0To100) {
    for (const NamedOp& op : allOps()) {
        TIEBitmap bmp = checkerboard1Bit();
        TImgProc proc(bmp);
        std::vector<int> seen;
        proc.OnProgress = [&](int p) { seen.push_back(p); };
        op.run(proc);
        ASSERT_FALSE(seen.empty()) << op.name;
        EXPECT_EQ(seen.front(), 0) << op.name;
        EXPECT_EQ(seen.back(), 100) << op.name;
        // Values may repeat but may not go back, so a conversion followed by the real work must
        // share one scale and not report 0 to 100 twice.
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << op.name;
    }
}

TEST(EveryOperation, DoesNothingWhenAbortingIsSetBeforehand) {
    for (const NamedOp& op : allOps()) {
        TIEBitmap bmp = checkerboard1Bit();
        const TIEBitmap before = bmp;
        bool aborting = true;
        TImgProc proc(bmp);
        // The processor is handed the flag's address, so the flag can change during an operation
        // and must outlive its use there.
        proc.Aborting = &aborting;
        op.run(proc);
        EXPECT_EQ(bmp.PixelFormat(), ie1g) << op.name;
        // The raw bytes are compared, unused row bits included, which is stricter than comparing
        // colours.
        EXPECT_EQ(std::vector<uint8_t>(bmp.Bits(), bmp.Bits() + bmp.ByteSize()),
                  std::vector<uint8_t>(before.Bits(), before.Bits() + before.ByteSize()))
            << op.name;
        // An operation cancelled before it begins must not push out an earlier snapshot either.
        EXPECT_EQ(proc.UndoCount(), 0) << op.name;
    }
}

TEST(EveryOperation, StopsARotationAbortedMidwayWithoutChangingTheImage) {
    TIEBitmap bmp = numbered(50, 40);
    const TIEBitmap before = bmp;
    bool aborting = false;
    TImgProc proc(bmp);
    proc.Aborting = &aborting;
    // Raises the flag from inside the running operation once it reports 30 percent. The turn would
    // enlarge the image, so a partly finished result put in its place would differ in size
    // already.
    proc.OnProgress = [&](int p) { aborting = p >= 30; };
    proc.Rotate(10);
    EXPECT_TRUE(sameImage(bmp, before));
}

TEST(EveryOperation, LeavesAnEmptyBitmapEmpty) {
    for (const NamedOp& op : allOps()) {
        TIEBitmap bmp;
        TImgProc proc(bmp);
        op.run(proc);
        EXPECT_TRUE(bmp.IsEmpty()) << op.name;
    }
}

}  // namespace

// ----------------------------------------------------------------- 16-bit

namespace {

// A 48-bit copy of a 24-bit image, each value v as v x 257 (the same colour).
TIEBitmap widened(const TIEBitmap& narrow) {
    TIEBitmap wide(narrow.Width(), narrow.Height(), ie48RGB);
    for (int y = 0; y < narrow.Height(); ++y) {
        auto* d = reinterpret_cast<uint16_t*>(wide.Scanline(y));
        for (int x = 0; x < narrow.Width(); ++x) {
            const TRGB c = narrow.GetPixelRGB(x, y);
            // With v x 257 the ends of both scales meet, 255 becoming 65535, and dividing by 257
            // later gives v back without a remainder. The words are written as R, G, B, not in
            // TRGB's order.
            d[3 * x] = uint16_t(c.r * 257);
            d[3 * x + 1] = uint16_t(c.g * 257);
            d[3 * x + 2] = uint16_t(c.b * 257);
        }
    }
    return wide;
}

// The largest difference, in 8-bit steps, between a 48-bit and a 24-bit image.
double largestStep(const TIEBitmap& wide, const TIEBitmap& narrow) {
    double worst = 0;
    for (int y = 0; y < narrow.Height(); ++y) {
        // The loops follow the narrow image's size, so the wide one must be at least as large and
        // 48-bit; the caller asserts both before calling.
        const auto* w = reinterpret_cast<const uint16_t*>(wide.Scanline(y));
        for (int x = 0; x < narrow.Width(); ++x) {
            const TRGB c = narrow.GetPixelRGB(x, y);
            // Put in the order of the 48-bit words, so that index k means the same channel in both
            // images.
            const int n[3] = {c.r, c.g, c.b};
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(w[3 * x + k] / 257.0 - n[k]));
        }
    }
    return worst;
}

struct WideCase {
    const char* name;
    std::function<void(TImgProc&)> op;
};

class On16BitImages : public testing::TestWithParam<WideCase> {};

}  // namespace

// Each operation keeps a 48-bit image 48-bit and gives the colours the 8-bit
// operation gives, up to the rounding of 8-bit results.
TEST_P(On16BitImages, GiveThe8BitResultIn16Bits) {
    // The seed is fixed, and the wide image is made from the narrow one before any operation, so
    // both start from the same colours.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> v(0, 255);
    TIEBitmap narrow = makeImage(23, 17, [&](int, int) { return rgb(v(rng), v(rng), v(rng)); });
    // Light, weakly coloured pixels for the white balance to find.
    for (int x = 0; x < 10; ++x) narrow.SetPixelRGB(x, 0, rgb(230, 220, 200));
    TIEBitmap wide = widened(narrow);
    TImgProc n(narrow), w(wide);
    GetParam().op(n);
    GetParam().op(w);
    ASSERT_EQ(wide.PixelFormat(), ie48RGB);
    ASSERT_EQ(wide.Width(), narrow.Width());
    ASSERT_EQ(wide.Height(), narrow.Height());
    // A whole step is allowed because the 8-bit ConvertToGray drops its remainder: pure red gives
    // 53 there and about 53.55 in 16 bits. Rounding alone would need only half a step.
    EXPECT_LE(largestStep(wide, narrow), 1.0);
}

// The names become part of the test names, so they hold letters only. The free turn has a
// background with three different channels, which would show a wrong order or scale in the corners
// of the 48-bit result.
INSTANTIATE_TEST_SUITE_P(
    EveryOperation, On16BitImages,
    testing::Values(WideCase{"Left", [](TImgProc& p) { p.Rotate(90); }},
                    WideCase{"Half", [](TImgProc& p) { p.Rotate(180); }},
                    WideCase{"Free", [](TImgProc& p) { p.Rotate(33, true, ierBicubic, 0x336699); }},
                    WideCase{"Nearest", [](TImgProc& p) { p.Rotate(-20, false); }},
                    WideCase{"WhiteBalance", [](TImgProc& p) { p.WhiteBalance_AutoWhite(); }},
                    WideCase{"Gray", [](TImgProc& p) { p.ConvertToGray(); }},
                    WideCase{"Sharpen", [](TImgProc& p) { p.Sharpen(10, 4); }},
                    WideCase{"Contrast", [](TImgProc& p) { p.Contrast(30); }},
                    WideCase{"SoftContrast", [](TImgProc& p) { p.Contrast(-30); }}),
    [](const testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

// Values between the 8-bit steps survive: contrast on a fine 16-bit ramp gives
// far more than 256 levels.
TEST(Contrast, On16BitKeepsLevelsBetweenThe8BitSteps) {
    // The ramp runs from 16384 to 32752 in steps of 16, about a sixteenth of an 8-bit step, so in
    // 8 bits it would have only some 64 levels.
    TIEBitmap wide(1024, 1, ie48RGB);
    auto* d = reinterpret_cast<uint16_t*>(wide.Scanline(0));
    for (int x = 0; x < 1024; ++x)
        d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = uint16_t(16384 + 16 * x);
    TImgProc proc(wide);
    // Amount 20 triples the distance from the mean, 24568. The ends land at 16 and 49120, so
    // nothing is clamped and the 1024 values can stay distinct.
    proc.Contrast(20);
    std::vector<uint16_t> levels;
    for (int x = 0; x < 1024; ++x) levels.push_back(d[3 * x]);
    std::sort(levels.begin(), levels.end());
    // unique removes only equal neighbours, which is why the values are sorted first. The limit of
    // 1000 leaves room for a few levels that coincide.
    EXPECT_GT(std::unique(levels.begin(), levels.end()) - levels.begin(), 1000);
}
