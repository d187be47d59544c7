/*
 * Pins down the parameter record kept with an image: its defaults, what the resets clear and keep,
 * which setters write companion fields, access by property name, and copying. The byte layout of
 * the tag store is tested at the end. Where an owner matters the record comes from a TImgIO; the
 * other tests build a bare one. The tests share no state, so a field read before it is written
 * shows its default.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "imaging/img_io.h"
#include "imaging/io_params.h"

namespace {

// The 300 dpi cannot have come through SetDpiX, which would have filled the EXIF resolution too.
// The orientations differ as well: 1 is TIFF's upright value, while 0 lies outside EXIF's 1 to 8
// and so marks an absent tag.
TEST(AFreshRecord, WithAnOwnerHas300DpiButNoExifResolution) {
    TImgIO io;
    const TIOParamsVals& p = io.Params;
    EXPECT_EQ(p.DpiX, 300);
    EXPECT_EQ(p.DpiY, 300);
    EXPECT_EQ(p.EXIF_XResolution, 0.0);
    EXPECT_EQ(p.EXIF_YResolution, 0.0);
    EXPECT_EQ(p.TIFF_Orientation, 1);
    EXPECT_EQ(p.EXIF_Orientation, 0);
}

TEST(AFreshRecord, WithoutAnOwnerHasNoSizeAndNoResolution) {
    TIOParamsVals p;
    EXPECT_EQ(p.DpiX, 0);
    EXPECT_EQ(p.DpiY, 0);
    EXPECT_EQ(p.Width, 0);
    EXPECT_EQ(p.Height, 0);
}

TEST(AFreshRecord, HasTheDocumentedDefaults) {
    TIOParamsVals p;
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.JPEG_ColorSpace, ioJPEG_YCbCr);
    EXPECT_EQ(p.JPEG_Quality, 80);
    EXPECT_EQ(p.JPEG_Scale, ioJPEG_FULLSIZE);
    EXPECT_EQ(p.TIFF_SubIndex, -1);
    EXPECT_EQ(p.TIFF_PageNumber, -1);
    EXPECT_EQ(p.TIFF_ZIPCompression, 1);
    EXPECT_EQ(p.TIFF_ByteOrder, ioLittleEndian);
    EXPECT_EQ(p.TIFF_LZWCompFunc, &DefTIFF_LZWCOMPFUNC);
    EXPECT_DOUBLE_EQ(p.RAW_Gamma, 0.6);
    EXPECT_TRUE(p.RAW_QuickInterpolate);
    // Zero is a real EXIF value here (automatic exposure), so an absent tag needs -1.
    EXPECT_EQ(p.EXIF_ExposureMode, -1);
    EXPECT_EQ(p.EXIF_DigitalZoomRatio, -1.0);
    EXPECT_FALSE(p.EXIF_Bitmap);
}

// Settings that tell the writer how to encode stay; what describes one picture, its markers
// included, goes.
TEST(ResetInfo, KeepsTheWriterSettingsTheProgramChose) {
    TIOParamsVals p;
    p.JPEG_ColorSpace = ioJPEG_RGB;
    p.JPEG_Quality = 95;
    p.JPEG_Progressive = true;
    p.TIFF_Compression = ioTIFF_LZW;
    p.EXIF_Make = "Maker";
    p.TIFF_PageName = "page";
    p.XMP_Info = "<x/>";
    p.JPEG_Markers.AddMarker(0xE0, {1, 2});
    p.ResetInfo();
    EXPECT_EQ(p.JPEG_ColorSpace, ioJPEG_RGB);
    EXPECT_EQ(p.JPEG_Quality, 95);
    EXPECT_TRUE(p.JPEG_Progressive);
    EXPECT_EQ(p.TIFF_Compression, ioTIFF_LZW);
    EXPECT_EQ(p.EXIF_Make, "");
    EXPECT_EQ(p.TIFF_PageName, "");
    EXPECT_EQ(p.XMP_Info, "");
    EXPECT_EQ(p.JPEG_Markers.Count(), 0);
}

TEST(ResetExif, GivesAbsentValuesAndFreesTheThumbnail) {
    TIOParamsVals p;
    p.EXIF_ExposureMode = 1;
    // 0 is a valid white balance (automatic), so a reset to 0 would pass for a recorded value.
    p.EXIF_WhiteBalance = 0;
    p.EXIF_DigitalZoomRatio = 2.0;
    p.EXIF_Bitmap.Create().Allocate(4, 4, ie24RGB);
    p.EXIF_MakerNote.SetEntries({{1, 3, 1, {7, 0}}});
    p.EXIF_XPTitle = u"t";
    p.ResetEXIF();
    EXPECT_EQ(p.EXIF_ExposureMode, -1);
    EXPECT_EQ(p.EXIF_WhiteBalance, -1);
    EXPECT_EQ(p.EXIF_DigitalZoomRatio, -1.0);
    EXPECT_FALSE(p.EXIF_Bitmap);
    EXPECT_TRUE(p.EXIF_MakerNote.IsEmpty());
    EXPECT_TRUE(p.EXIF_XPTitle.empty());
}

TEST(ResetExif, RemovesOnlyTheFirstExifApp1) {
    TIOParamsVals p;
    const std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 1};
    // XMP also travels in APP1 (0xE1), so the marker type alone does not identify EXIF; the
    // leading bytes of the payload do.
    const std::vector<uint8_t> xmpLike = {'h', 't', 't', 'p'};
    p.JPEG_Markers.AddMarker(0xE1, xmpLike);
    p.JPEG_Markers.AddMarker(0xE1, exif);
    p.JPEG_Markers.AddMarker(0xE1, exif);
    p.ResetEXIF();
    ASSERT_EQ(p.JPEG_Markers.Count(), 2);
    EXPECT_EQ(p.JPEG_Markers.MarkerData(0), xmpLike);
    EXPECT_EQ(p.JPEG_Markers.MarkerData(1), exif);
}

// The setter writes both orientations, but the reset clears just the EXIF one.
TEST(ResetExif, LeavesTheTiffOrientationTheSetterGave) {
    TIOParamsVals p;
    p.SetEXIF_Orientation(6);
    EXPECT_EQ(p.TIFF_Orientation, 6);
    p.ResetEXIF();
    EXPECT_EQ(p.TIFF_Orientation, 6);
    EXPECT_EQ(p.EXIF_Orientation, 0);
}

// Dpi is a whole number, the EXIF resolution a double. On the way to dpi the fraction is cut, not
// rounded (299.9 gives 299), while the EXIF side keeps it. Setting dpi overwrites the EXIF value
// in turn.
TEST(ResolutionSetters, KeepDpiAndExifResolutionInStep) {
    TIOParamsVals p;
    p.SetEXIF_XResolution(299.9);
    EXPECT_EQ(p.DpiX, 299);
    EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 299.9);
    p.SetDpiX(300);
    EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 300.0);
    p.SetEXIF_YResolution(-0.5);
    EXPECT_EQ(p.DpiY, 0);
    p.SetEXIF_YResolution(1e300);  // clamps rather than overflowing
    EXPECT_EQ(p.DpiY, INT32_MAX);
    p.SetDpi(72);
    EXPECT_EQ(p.DpiX, 72);
    EXPECT_EQ(p.DpiY, 72);
}

// Clearing the JPEG flag clears GetThumbnail too but leaves the RAW flag up, so GetThumbnail being
// false does not mean that both format flags are off.
TEST(ThumbnailSetters, SetTheirCompanionFlags) {
    TIOParamsVals p;
    p.SetGetThumbnail(true);
    EXPECT_TRUE(p.JPEG_GetExifThumbnail);
    EXPECT_TRUE(p.RAW_GetExifThumbnail);
    p.SetJPEG_GetExifThumbnail(false);
    EXPECT_FALSE(p.GetThumbnail);
    EXPECT_TRUE(p.RAW_GetExifThumbnail);
    p.SetRAW_GetExifThumbnail(false);
    EXPECT_FALSE(p.RAW_GetExifThumbnail);
}

// ISO speed has the slots 0 and 1, so index 2 is the first outside: its write is dropped and it
// reads 0. A caller cannot tell a stored 0 from a bad index.
TEST(IndexedAccessors, ReadZeroAndIgnoreWritesOutOfRange) {
    TIOParamsVals p;
    p.SetEXIF_ISOSpeedRatings(1, 400);
    p.SetEXIF_ISOSpeedRatings(2, 999);
    EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(1), 400);
    EXPECT_EQ(p.GetEXIF_ISOSpeedRatings(2), 0);
    p.SetEXIF_PrimaryChromaticities(5, 0.06);
    EXPECT_DOUBLE_EQ(p.GetEXIF_PrimaryChromaticities(5), 0.06);
    EXPECT_EQ(p.GetEXIF_ReferenceBlackWhite(-1), 0.0);
}

struct SetCase {
    const char* key;
    const char* value;
    // Differs from key where the write must show in a linked field, as DPIY does in
    // EXIF_YRESOLUTION.
    const char* readKey;
    const char* expected;
};

class SetPropertyRules : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetPropertyRules, StoreTheDocumentedValue) {
    const SetCase& c = GetParam();
    TIOParamsVals p;
    p.SetProperty(c.key, c.value);
    EXPECT_EQ(p.GetProperty(c.readKey), c.expected) << c.key << " = " << c.value;
}

// Case, tabs and line breaks are ignored in keys, and "9\t7" is read as 97. A number that cannot
// be read gives a fallback that depends on the key: 8 for BITSPERSAMPLE, 1 for WIDTH, 0 for
// JPEG_QUALITY. 261 comes back as 5, which is 261 - 256. "true" and "t" switch a flag on, "yes"
// does not. A decimal comma is accepted, but reading back gives a point. Writes to FILENAME,
// FILETYPE and TIFF_IMAGECOUNT are ignored, though IMAGECOUNT sets the latter.
INSTANTIATE_TEST_SUITE_P(
    ByName, SetPropertyRules,
    ::testing::Values(SetCase{"jpeg_quality", "95", "JPEG_QUALITY", "95"},
                      SetCase{"JPEG_\tQUA\nLITY", "9\t7", "JPEG_QUALITY", "97"},
                      SetCase{"BITSPERSAMPLE", "abc", "BITSPERSAMPLE", "8"},
                      SetCase{"SAMPLESPERPIXEL", "", "SAMPLESPERPIXEL", "8"},
                      SetCase{"WIDTH", "x", "WIDTH", "1"}, SetCase{"DPIX", "x", "DPIX", "1"},
                      SetCase{"TIFF_FILLORDER", "?", "TIFF_FILLORDER", "1"},
                      SetCase{"TIFF_ORIENTATION", "?", "TIFF_ORIENTATION", "1"},
                      SetCase{"TIFF_BYTEORDER", "?", "TIFF_BYTEORDER", "1"},
                      SetCase{"JPEG_QUALITY", "x", "JPEG_QUALITY", "0"},
                      SetCase{"JPEG_SMOOTH", "0x10", "JPEG_SMOOTH", "16"},
                      SetCase{"TIFF_COMPRESSION", "261", "TIFF_COMPRESSION", "5"},
                      SetCase{"JPEG_OPTIMALHUFFMAN", "true", "JPEG_OPTIMALHUFFMAN", "1"},
                      SetCase{"JPEG_OPTIMALHUFFMAN", "t", "JPEG_OPTIMALHUFFMAN", "1"},
                      SetCase{"JPEG_OPTIMALHUFFMAN", "yes", "JPEG_OPTIMALHUFFMAN", "0"},
                      SetCase{"EXIF_FNUMBER", "5.6", "EXIF_FNUMBER", "5.6"},
                      SetCase{"EXIF_FNUMBER", "5,6", "EXIF_FNUMBER", "5.6"},
                      SetCase{"EXIF_FNUMBER", "five", "EXIF_FNUMBER", "0"},
                      SetCase{"EXIF_EXPOSURETIME", "0.000001", "EXIF_EXPOSURETIME", "1e-06"},
                      SetCase{"EXIF_EXPOSURETIME", "0.1", "EXIF_EXPOSURETIME", "0.1"},
                      SetCase{"EXIF_XPTITLE", "한국 사진", "EXIF_XPTITLE", "한국 사진"},
                      SetCase{"EXIF_ORIENTATION", "6", "TIFF_ORIENTATION", "6"},
                      SetCase{"TIFF_IMAGEINDEX", "3", "IMAGEINDEX", "3"},
                      SetCase{"IMAGEINDEX", "2", "TIFF_IMAGEINDEX", "2"},
                      SetCase{"IMAGECOUNT", "4", "TIFF_IMAGECOUNT", "4"},
                      SetCase{"DPIY", "72", "EXIF_YRESOLUTION", "72"},
                      SetCase{"EXIF_XRESOLUTION", "299.9", "DPIX", "299"},
                      SetCase{"GETTHUMBNAIL", "1", "RAW_GETEXIFTHUMBNAIL", "1"},
                      SetCase{"FILENAME", "/x", "FILENAME", ""},
                      SetCase{"FILETYPE", "3", "FILETYPE", "0"},
                      SetCase{"TIFF_IMAGECOUNT", "3", "TIFF_IMAGECOUNT", "0"},
                      SetCase{"NO_SUCH_KEY", "1", "NO_SUCH_KEY", "INVALID PROPERTY"},
                      SetCase{"EXIF_HASEXIF", "1", "EXIF_HASEXIF", "1"},
                      SetCase{"TIFF_PHOTOMETINTEPRET", "3", "TIFF_PHOTOMETINTEPRET", "3"}));

TEST(ColorMapProperties, AddressEntriesBelowTheCount) {
    TIOParamsVals p;
    EXPECT_EQ(p.GetProperty("COLORMAPCOUNT"), "0");
    EXPECT_EQ(p.GetProperty("COLORMAPITEM0"), "INVALID PROPERTY");
    p.ColorMap.resize(2);
    p.SetProperty("colormapitem1", "10,20,30");
    p.SetProperty("COLORMAPITEM2", "1,1,1");  // beyond the count: ignored
    EXPECT_EQ(p.GetProperty("COLORMAPCOUNT"), "2");
    EXPECT_EQ(p.GetProperty("COLORMAPITEM1"), "10,20,30");
    EXPECT_EQ(p.ColorMap[1].r, 10);
    EXPECT_EQ(p.ColorMap[1].b, 30);
    EXPECT_EQ(p.GetProperty("COLORMAPITEM2"), "INVALID PROPERTY");
}

TEST(PropertyKeys, AreUniqueAndAllReadable) {
    TIOParamsVals p;
    // Without a palette entry COLORMAPITEM0 would be unreadable and could not be among the keys.
    p.ColorMap.resize(1);
    const auto keys = p.PropertyKeys();
    std::set<std::string> seen;
    for (const std::string& k : keys) {
        EXPECT_TRUE(seen.insert(k).second) << "duplicate key " << k;
        EXPECT_NE(p.GetProperty(k), "INVALID PROPERTY") << k;
    }
    EXPECT_NE(seen.count("COLORMAPITEM0"), 0u);
    EXPECT_NE(seen.count("EXIF_GPSDESTDISTANCE"), 0u);
}

TEST(Assign, CopiesDeeplyAndKeepsTheOwner) {
    TImgIO io;
    TIOParamsVals src;
    src.EXIF_ExposureTime = 1.0 / 3.0;  // not exact in 15 digits
    src.EXIF_Bitmap.Create().Allocate(2, 2, ie24RGB);
    src.SetDpiX(123);
    // Has to follow SetDpiX, which sets this field to 123. A copy made through the setters would
    // bring the two back in step and lose 99.5.
    src.EXIF_XResolution = 99.5;  // deliberately out of step with DpiX
    io.Params.Assign(src);
    // The owner stays with the destination; src has none to give.
    EXPECT_EQ(io.Params.OwnerImage(), &io.Bitmap());
    EXPECT_EQ(io.Params.EXIF_ExposureTime, 1.0 / 3.0);
    EXPECT_EQ(io.Params.DpiX, 123);
    EXPECT_EQ(io.Params.EXIF_XResolution, 99.5);
    ASSERT_TRUE(io.Params.EXIF_Bitmap);
    EXPECT_NE(io.Params.EXIF_Bitmap.get(), src.EXIF_Bitmap.get());
}

TEST(TagStore, LaysOutEntriesWithOutOfLineValuesAfterThem) {
    TIETagStore store;
    // The buffer is a 2-byte count, 12 bytes per entry, then the values longer than 4 bytes. Entry
    // 0 starts at 2 with its value field at 10, entry 1 at 14 with its field at 22. Three SHORTs
    // take 6 bytes, so that field holds the offset 2 + 24 = 26.
    store.SetEntries({{1, 3, 1, {0x34, 0x12}}, {4, 3, 3, {1, 0, 2, 0, 3, 0}}});
    const auto& d = store.Data();
    ASSERT_EQ(d.size(), 2u + 24u + 6u);
    EXPECT_EQ(d[0], 2);
    EXPECT_EQ(d[10], 0x34);  // first value stands in its entry
    EXPECT_EQ(d[22], 26);    // second entry points after the entries
    const auto back = store.Entries();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].value, (std::vector<uint8_t>{1, 0, 2, 0, 3, 0}));
}

TEST(TagStore, DropsEntriesWhoseValueLiesOutsideTheBuffer) {
    TIETagStore store;
    // One entry: tag 9, type 7 (single bytes), count 100, offset 0xF0. The value would take bytes
    // 240 to 339 of a 14-byte buffer, so the entry is dropped as a whole.
    std::vector<uint8_t> raw = {1, 0, 9, 0, 7, 0, 100, 0, 0, 0, 0xF0, 0, 0, 0};
    store.SetData(raw);
    EXPECT_TRUE(store.Entries().empty());
}

}  // namespace
