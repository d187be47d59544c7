/*
 * Checks the texts that show an image's data: single numbers, the rows of EXIF values, and the
 * labels for pixel size, bit depth and file name. Each test passes plain values or fills a
 * parameter record, calls one formatting function and compares the strings exactly. The rows come
 * back in a fixed order and later tests address them by index, so the full list in the
 * reset-values test is the key to those indexes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "convert/info_list.h"
#include "imaging/ie_formats.h"
#include "imaging/io_params.h"

namespace {

// Values are rounded to 15 significant digits, which is why 0.1 + 0.2 gives 0.3 and not its longer
// binary value. The plain form ends at 999999999999999, and 1e15 already takes an exponent. At the
// small end 0.00001 stays plain while 0.000001 becomes 1E-6. Negative zero loses its sign.
TEST(AnInfoNumber, HasFifteenDigitsAndTheExponentFormBelowOneHundredThousandth) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {250, "250"},
        {1 / 0.3, "3.33333333333333"},
        {1 / 0.004, "250"},
        {5.6, "5.6"},
        {-0.5, "-0.5"},
        {0.1 + 0.2, "0.3"},
        {0.00001, "0.00001"},
        {0.000001, "1E-6"},
        {-0.00000015, "-1.5E-7"},
        {999999999999999, "999999999999999"},
        {1e15, "1E15"},
        {2.5e20, "2.5E20"},
        {123456789012345678.0, "1.23456789012346E17"},
        {std::numeric_limits<double>::infinity(), "INF"},
    };
    for (const auto& c : cases) EXPECT_EQ(IEInfoNumber(c.value), c.text) << c.value;
}

std::vector<TIEInfoRow> rowsOf(const TIOParamsVals& p) {
    return IEExifInfoRows(p);
}

TEST(TheExifInfoRows, OfARecordWithoutExifShowTheResetValues) {
    const TIOParamsVals p;
    const std::vector<TIEInfoRow> want = {
        {"Make", ""},
        {"Model", ""},
        {"Software", ""},
        {"Date/Time", ""},
        {"Date/Time Original", ""},
        {"Shutter Speed", " "},
        {"F-Number", "F0"},
        {"White Balance", "Manual white balan"},
        {"Focal Length", "0 mm"},
        {"Exposure Bias Value", "0 eV"},
        {"Metering Mode", "means unknown"},
        {"ISO", "0"},
        {"Exposure Mode", "-1"},
        {"Copyright", ""},
        {"Windows XP..........", "....................."},
        {"Author", ""},
        {"Title", ""},
        {"Subject", ""},
        {"Keywords", ""},
        {"Comment", ""},
        {"EXIF Version", ""},
    };
    EXPECT_EQ(rowsOf(p), want);
}

TEST(TheExifInfoRows, FormatACameraRecord) {
    TIOParamsVals p;
    // The explicit length keeps both zeros in the string. Built from the bare literal it would end
    // at "Canon" and the cut would go untested.
    p.EXIF_Make = std::string("Canon\0\0", 7);  // shown up to the first zero
    p.EXIF_Model = "EOS";
    p.EXIF_DateTimeOriginal = "2026:12:14 09:59:58";
    // A time below one second is shown as its reciprocal: 1 / 0.008 is 125, hence "1/125 s".
    p.EXIF_ExposureTime = 0.008;
    p.EXIF_FNumber = 5.6;
    p.EXIF_WhiteBalance = 0;
    p.EXIF_FocalLength = 50;
    p.EXIF_ExposureBiasValue = -1.0 / 3;
    p.EXIF_MeteringMode = 5;
    // The two entries differ so that the row reveals which one it was taken from.
    p.SetEXIF_ISOSpeedRatings(0, 100);
    p.SetEXIF_ISOSpeedRatings(1, 200);
    p.EXIF_ExposureMode = 1;
    p.EXIF_XPAuthor = u"Añna";
    p.EXIF_ExifVersion = "0230";
    const std::vector<TIEInfoRow> rows = rowsOf(p);
    // This has to stop the test on failure, because the indexes below would otherwise run past the
    // end of the vector.
    ASSERT_EQ(rows.size(), 21u);
    EXPECT_EQ(rows[0].Value, "Canon");
    EXPECT_EQ(rows[4].Value, "2026:12:14 09:59:58");
    EXPECT_EQ(rows[5].Value, "1/125 s");
    EXPECT_EQ(rows[6].Value, "F5.6");
    EXPECT_EQ(rows[7].Value, "Auto white balance");
    EXPECT_EQ(rows[8].Value, "50 mm");
    EXPECT_EQ(rows[9].Value, "-0.333333333333333 eV");
    EXPECT_EQ(rows[10].Value, "multi-segment");
    EXPECT_EQ(rows[11].Value, "200") << "the second ISO entry";
    EXPECT_EQ(rows[12].Value, "Manual exposure");
    EXPECT_EQ(rows[15].Value, "Añna");
    EXPECT_EQ(rows[20].Value, "0230");
}

// The two modes treat an unnamed value differently: metering 7 gives an empty text, while exposure
// modes 3 and -1 are shown as numbers.
TEST(TheExifInfoRows, NameOnlyTheKnownMeteringAndExposureModes) {
    const struct {
        int metering;
        const char* meteringText;
        int exposure;
        const char* exposureText;
    } cases[] = {
        {2, "center weighted average", 0, "Auto exposure"},
        {6, "partial", 2, "Auto bracket"},
        {255, "other", 3, "3"},
        {7, "", -1, "-1"},
    };
    for (const auto& c : cases) {
        TIOParamsVals p;
        p.EXIF_MeteringMode = c.metering;
        p.EXIF_ExposureMode = c.exposure;
        const std::vector<TIEInfoRow> rows = rowsOf(p);
        EXPECT_EQ(rows[10].Value, c.meteringText);
        EXPECT_EQ(rows[12].Value, c.exposureText);
    }
}

TEST(TheInfoLabels, NameTheFileAndTheFullImagesSize) {
    const TIEInfoLabels l = IEInfoLabels("/photos/2026/IMG_0001.CR2", 6000, 4000, 24);
    EXPECT_EQ(l.Pixel, "Pixel : 6000 x 4000");
    EXPECT_EQ(l.Bit, "Bit-Depht : 24-Bit color");
    EXPECT_EQ(l.File, "File : IMG_0001.CR2");
    EXPECT_EQ(IEInfoLabels("plain.jpg", 0, 0, 0).File, "File : plain.jpg");

    // After a thumbnail load of a JPEG the bitmap is the thumbnail; the header
    // still tells the image's size.
    TIOParamsVals p;
    p.FileType = ioJPEG;
    p.Width = 160;
    p.Height = 120;
    p.JPEG_OriginalWidth = 4000;
    p.JPEG_OriginalHeight = 3000;
    // The depth follows from the samples, so one sample per pixel is reported as 8 bits.
    p.SamplesPerPixel = 1;
    EXPECT_EQ(IEInfoLabels("a.jpg", p).Pixel, "Pixel : 4000 x 3000");
    EXPECT_EQ(IEInfoLabels("a.jpg", p).Bit, "Bit-Depht : 8-Bit color");

    TIOParamsVals nothing;  // a load that produced no image
    EXPECT_EQ(IEInfoLabels("x.jpg", nothing).Pixel, "Pixel : 0 x 0");
    EXPECT_EQ(IEInfoLabels("x.jpg", nothing).Bit, "Bit-Depht : 0-Bit color");
}

}  // namespace
