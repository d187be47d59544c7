/*
 * Runs IEReadRawMetadata on CR3 files and compares the TIOParamsVals record it fills with the
 * expected values, maker note and preview size. Most files are put together in memory from
 * Cr3Parts or single boxes, then damaged, cut or inflated in one respect per case. The fixture's
 * Read passes the bytes through a memory stream into a record that lasts for the whole test, so
 * later cases also show that values of earlier ones are cleared. Two tests rest on exiftool: one
 * runs it on a built file, the other holds values it reported for a camera's file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_stream.h"
#include "imaging/io_params.h"
#include "rawinput/cr3_reader.h"
#include "rawinput/exif_reader.h"
#include "tests/fixtures/cr3_fixture.h"
#include "tests/support/test_util.h"
#include "tests/support/tiff_builder.h"

using kelvara::test::Box;
using kelvara::test::BoxDeclaring;
using kelvara::test::BoxSize;
using kelvara::test::Bytes;
using kelvara::test::CameraCr3Parts;
using kelvara::test::Cr3FileType;
using kelvara::test::Cr3MetadataBox;
using kelvara::test::Cr3Parts;
using kelvara::test::Cr3PreviewBox;
using kelvara::test::EncodeJpeg;
using kelvara::test::Join;
using kelvara::test::kCr3MetadataUuid;
using kelvara::test::kCr3PreviewUuid;
using kelvara::test::MakeCr3;
using kelvara::test::PreviewPayload;
using kelvara::test::TiffBuilder;
using kelvara::test::UuidBox;

namespace {

// The record p is not reset between calls of Read. A test that loops over cases therefore hands
// the reader a record still filled by the case before, and an expected default such as "" or 0
// means that the reader cleared the old value.
class ACr3File : public ::testing::Test {
protected:
    void Read(const Bytes& file) {
        TIEMemoryStream stream(file);
        // A start away from 0 shows both that the reader finds the file's beginning by itself and
        // that it puts the position back, which a start at 0 could not tell from a plain rewind.
        stream.Seek(5);
        IEReadRawMetadata(stream, p);
        EXPECT_EQ(stream.Position(), 5) << "the reader restores the position";
    }
    std::vector<TIETagStore::Entry> MakerNote() const { return p.EXIF_MakerNote.Entries(); }
    // The result -1 means that there is no bitmap object at all, which differs from the width 0
    // that the tests expect of a bitmap without a picture.
    int PreviewWidth() const { return p.EXIF_Bitmap ? p.EXIF_Bitmap->Width() : -1; }
    int PreviewHeight() const { return p.EXIF_Bitmap ? p.EXIF_Bitmap->Height() : -1; }

    TIOParamsVals p;
};

// The parts of a camera's file with a small preview, made once: JPEG encoding
// is the slow part of building a file.
const Cr3Parts& smallCamera() {
    // The parts are shared by all tests in the process, so a test that damages them works on its
    // own copy.
    static const Cr3Parts parts = CameraCr3Parts(320, 240);
    return parts;
}

// Box sizes and the PRVW fields are big-endian: 0x01020304 is written as 1, 2, 3, 4. The range
// check of at() turns a wrong offset into an exception instead of a stray write.
void setBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = uint8_t(v >> (24 - 8 * i));
}
// The counterpart for the camera's CMT3 block, which is little-endian: 0x01020304 is written as 4,
// 3, 2, 1.
void setLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}

// A file of the usual layout whose moov holds `movie` and whose preview box
// holds `preview` after its 8 bytes.
Bytes fileWith(const Bytes& movie, const Bytes& preview = {}) {
    // With an empty preview the last box still exists but holds only its 8 bytes, so the reader
    // finds the preview box and no PRVW in it.
    return Join({Cr3FileType(), Box("moov", movie),
                 UuidBox(kCr3PreviewUuid, Join({Bytes(8, 0), preview}))});
}

TEST_F(ACr3File, FillsTheRecordFromEachOfItsFourTiffBlocks) {
    // Neither of these two values is in the camera's blocks. They are set beforehand so that the
    // checks at the end can tell a reset from a field that was merely never touched.
    p.EXIF_Software = "from an earlier file";
    p.EXIF_DigitalZoomRatio = 4.0;
    Read(MakeCr3(smallCamera()));

    // CMT1: IFD0.
    EXPECT_EQ(p.EXIF_Make, "Canon");
    EXPECT_EQ(p.EXIF_Model, "Canon EOS R5");
    EXPECT_EQ(p.EXIF_Orientation, 8);
    EXPECT_EQ(p.TIFF_Orientation, 8);
    EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 72.0);
    EXPECT_EQ(p.EXIF_ResolutionUnit, 2);
    EXPECT_EQ(p.EXIF_DateTime, "2024:03:01 10:20:30");
    EXPECT_EQ(p.EXIF_Artist, "Ann Example");
    EXPECT_EQ(p.EXIF_Copyright, "CC BY 4.0");
    // CMT2: the EXIF directory.
    EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, 1.0 / 250);
    EXPECT_DOUBLE_EQ(p.EXIF_FNumber, 2.8);
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 800);
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[1], 800);
    EXPECT_EQ(p.EXIF_ExifVersion, "0231");
    EXPECT_EQ(p.EXIF_DateTimeOriginal, "2024:03:01 10:20:29");
    EXPECT_DOUBLE_EQ(p.EXIF_ExposureBiasValue, -2.0 / 3);
    EXPECT_EQ(p.EXIF_MeteringMode, 5);
    EXPECT_EQ(p.EXIF_Flash, 16);
    EXPECT_DOUBLE_EQ(p.EXIF_FocalLength, 85.0);
    EXPECT_EQ(p.EXIF_ExposureMode, 1);
    EXPECT_EQ(p.EXIF_WhiteBalance, 1);
    // CMT4: the GPS directory.
    EXPECT_EQ(p.EXIF_GPSVersionID, "2.3.0.0");
    // The length is given because the stored text includes its terminating zero; built from the
    // literal alone, the string would stop before that zero and compare unequal.
    EXPECT_EQ(p.EXIF_GPSLatitudeRef, std::string("N\0", 2));
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeDegrees, 48.0);
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeSeconds, 24.03);
    EXPECT_EQ(p.EXIF_GPSLongitudeRef, std::string("E\0", 2));
    EXPECT_DOUBLE_EQ(p.EXIF_GPSLongitudeSeconds, 7.2);
    EXPECT_EQ(p.EXIF_GPSAltitudeRef, "0");
    EXPECT_DOUBLE_EQ(p.EXIF_GPSAltitude, 35.0);
    EXPECT_EQ(p.EXIF_GPSDateStamp, "2024:03:01");
    // CMT3: the maker note, out-of-line values read from CMT3's own header.
    const std::vector<TIETagStore::Entry> note = MakerNote();
    ASSERT_EQ(note.size(), 4u);
    EXPECT_EQ(note[0].tag, 2);
    // Eight bytes do not fit the 4-byte value field of a TIFF entry, so the entry holds an offset
    // to them. The 13 bytes of tag 6, 12 characters and a zero, are stored the same way, while the
    // 4 bytes of the last entry sit in the entry itself.
    EXPECT_EQ(note[0].value, (std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 4, 0}));
    EXPECT_EQ(note[1].tag, 6);
    EXPECT_EQ(std::string(note[1].value.begin(), note[1].value.end()),
              std::string("Canon EOS R5\0", 13));
    EXPECT_EQ(note[3].value, (std::vector<uint8_t>{0x21, 0x04, 0, 0x80}));
    // What no block has takes the camera default, as for any RAW file.
    EXPECT_EQ(p.EXIF_Software, "");
    EXPECT_EQ(p.EXIF_DigitalZoomRatio, 0.0);
    EXPECT_TRUE(p.EXIF_HasEXIFData);
}

// Each block is a structure of its own: values must be read in the byte order
// and from the base of the block they are in, never another block's.
TEST_F(ACr3File, ReadsEachBlockInItsOwnByteOrderAndFromItsOwnBase) {
    struct Case {
        bool ifd0, exif, note, gps;  // big-endian
    };
    // The first two cases are opposites, so each block is read once in either order and next to
    // blocks of the other one. The order of one block carried over to another would garble its
    // values.
    for (const Case c : {Case{true, false, true, false}, Case{false, true, false, true},
                         Case{true, true, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.ifd0 << c.exif << c.note << c.gps);
        TiffBuilder ifd0(c.ifd0), exif(c.exif), note(c.note), gps(c.gps);
        const int d0 = ifd0.AddDirectory();
        ifd0.Add(d0, ifd0.Ascii(271, "Block One Maker"));
        // Read in the wrong byte order, 6 would become 0x0600, which is 1536.
        ifd0.Add(d0, ifd0.Short(274, {6}));
        const int d1 = exif.AddDirectory();
        exif.AddBlob(Bytes(40, 0xEE));  // moves EXIF's values away from IFD0's
        exif.Add(d1, exif.Rational(33434, {{1, 8}}));
        exif.Add(d1, exif.Short(34855, {3200}));
        exif.Add(d1, exif.Ascii(36867, "2024:05:06 07:08:09"));
        const int d2 = note.AddDirectory();
        // Bytes that all differ show the width of the swap as well: as 32-bit values they become
        // 4, 3, 2, 1, 8, 7, 6, 5 in the store, while a swap in 16-bit units of the big-endian
        // bytes would give 2, 1, 4, 3 and so on.
        note.Add(d2, note.Long(2, {0x01020304, 0x05060708}));
        const int d3 = gps.AddDirectory();
        gps.Add(d3, gps.Rational(2, {{10, 1}, {20, 1}, {30, 1}}));
        Cr3Parts parts;
        parts.cmt1 = ifd0.Build();
        parts.cmt2 = exif.Build();
        parts.cmt3 = note.Build();
        parts.cmt4 = gps.Build();
        Read(MakeCr3(parts));

        EXPECT_EQ(p.EXIF_Make, "Block One Maker");
        EXPECT_EQ(p.EXIF_Orientation, 6);
        EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, 0.125);
        EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 3200);
        EXPECT_EQ(p.EXIF_DateTimeOriginal, "2024:05:06 07:08:09");
        EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeMinutes, 20.0);
        const std::vector<TIETagStore::Entry> got = MakerNote();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].value, (std::vector<uint8_t>{4, 3, 2, 1, 8, 7, 6, 5}))
            << "the store is little-endian";
    }
}

TEST_F(ACr3File, TakesThePreviewFromPrvwAtAReducedScaleElseTheThumbnail) {
    // This image is blue and the camera's thumbnail is red, so the colour of a pixel tells which
    // of the two was decoded.
    const Bytes big = EncodeJpeg(1620, 1080, 0, 0, 255);
    Bytes cutLength = PreviewPayload(big, 1620, 1080);
    setBe32(cutLength, 12, uint32_t(big.size() + 1));  // one byte past the box
    Bytes notJpeg = PreviewPayload(big, 1620, 1080);
    // The payload has 16 bytes of fields, the last four of them the JPEG length, and then the
    // JPEG. Byte 16 is thus the 0xFF of the start marker FF D8, without which the data is no JPEG.
    notJpeg[16] = 0;
    struct Case {
        const char* name;
        Bytes preview;  // the preview box's contents after its 8 bytes
        int wantWidth, wantHeight;
    };
    // At 1/4 the image is 1620 / 4 = 405 by 1080 / 4 = 270. At 1/8 it would be about 203 by 135,
    // below 256 on both sides. Each PRVW that fails leads to the 160 x 120 thumbnail from the
    // metadata box.
    const Case cases[] = {
        {"PRVW", Box("PRVW", PreviewPayload(big, 1620, 1080)), 405, 270},
        {"no PRVW", {}, 160, 120},
        {"PRVW with a JPEG length past its box", Box("PRVW", cutLength), 160, 120},
        {"PRVW without a JPEG", Box("PRVW", notJpeg), 160, 120},
        {"PRVW too short for its fields", Box("PRVW", {0, 0, 0, 0, 0, 1}), 160, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read(fileWith(Cr3MetadataBox(smallCamera()), c.preview));
        ASSERT_TRUE(p.EXIF_Bitmap);
        EXPECT_EQ(PreviewWidth(), c.wantWidth) << "1/4 keeps both sides at or above 256";
        EXPECT_EQ(PreviewHeight(), c.wantHeight);
        // The threshold of 200 instead of 255 leaves room for the loss of JPEG coding.
        const TRGB px = p.EXIF_Bitmap->GetPixelRGB(10, 10);
        if (c.wantWidth == 405)
            EXPECT_GT(px.b, 200);
        else
            EXPECT_GT(px.r, 200) << "the red THMB image";
    }
}

TEST_F(ACr3File, LeavesThePreviewEmptyWhenNeitherImageCanBeRead) {
    Cr3Parts parts = smallCamera();
    parts.preview.clear();
    // The start marker FF D8 becomes FF 00. With the PRVW image removed as well, no source is
    // left.
    parts.thumbnail[1] = 0;  // no SOI
    Read(MakeCr3(parts));
    // Callers get a bitmap object even without a picture, so the failure shows as IsEmpty and not
    // as a null pointer. The text values are not affected.
    ASSERT_TRUE(p.EXIF_Bitmap);
    EXPECT_TRUE(p.EXIF_Bitmap->IsEmpty());
    EXPECT_EQ(p.EXIF_Make, "Canon");
}

TEST_F(ACr3File, LeavesTheValuesOfAMissingOrForeignBlockAbsentAndReadsTheOthers) {
    struct Case {
        const char* name;
        // The lambdas below capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*damage)(Cr3Parts&);
        bool make, exposure, note, gps;  // which values remain
    };
    // A TIFF header has 8 bytes: the byte order mark, the number 42 in bytes 2 and 3, and the
    // offset of the first directory in bytes 4 to 7. Each damage breaks one of these. An offset
    // equal to the block's size points just behind its last byte, and an offset of 2 points back
    // into the header.
    const Case cases[] = {
        {"CMT1 not TIFF", [](Cr3Parts& c) { c.cmt1[0] = 'X'; }, false, true, true, true},
        {"CMT2 shorter than a TIFF header", [](Cr3Parts& c) { c.cmt2.resize(6); }, true, false,
         true, true},
        {"CMT3 directory past its box",
         [](Cr3Parts& c) { setLe32(c.cmt3, 4, uint32_t(c.cmt3.size())); }, true, true, false, true},
        {"CMT3 directory inside the header", [](Cr3Parts& c) { setLe32(c.cmt3, 4, 2); }, true, true,
         false, true},
        {"CMT4 missing", [](Cr3Parts& c) { c.cmt4.clear(); }, true, true, true, false},
        {"CMT2 with a magic number of its own", [](Cr3Parts& c) { c.cmt2[2] = 43; }, true, false,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cr3Parts parts = smallCamera();
        parts.preview.clear();
        c.damage(parts);
        Read(MakeCr3(parts));
        EXPECT_EQ(p.EXIF_Make, c.make ? "Canon" : "");
        // The exposure time is present after the first case and has to be gone after the second,
        // so this also checks that a block that fails leaves no value of the previous file behind.
        EXPECT_EQ(p.EXIF_ExposureTime, c.exposure ? 1.0 / 250 : 0.0);
        EXPECT_EQ(p.EXIF_ExposureMode, c.exposure ? 1 : 0);
        EXPECT_EQ(MakerNote().size(), c.note ? 4u : 0u);
        EXPECT_EQ(p.EXIF_GPSVersionID, c.gps ? "2.3.0.0" : "");
        // The PRVW image was removed above, so the width is that of the thumbnail, which is still
        // read whichever block is damaged.
        EXPECT_EQ(PreviewWidth(), 160);
        EXPECT_TRUE(p.EXIF_HasEXIFData);
    }
}

// The blocks of the camera's file, each as its own box, for files that state
// their sizes in other ways.
Bytes blockBoxes(BoxSize size) {
    const Cr3Parts& c = smallCamera();
    return Join({Box("CMT1", c.cmt1, size == BoxSize::ToEnd ? BoxSize::Plain : size),
                 Box("CMT2", c.cmt2, size == BoxSize::ToEnd ? BoxSize::Plain : size),
                 Box("CMT3", c.cmt3, size == BoxSize::ToEnd ? BoxSize::Plain : size),
                 Box("CMT4", c.cmt4, size)});
}

TEST_F(ACr3File, ReadsBoxesOfEverySizeFormAndSurvivesSizesThatLie) {
    const Cr3Parts& camera = smallCamera();
    const Bytes canon = Cr3MetadataBox(camera);
    // The file cut off 20 bytes into THMB, just after the CMT blocks.
    const Bytes whole = MakeCr3(camera);
    const std::string thumbnail = "THMB";
    // The match is at the box type, so 4 skips the type itself and 20 bytes of content remain.
    // THMB and the boxes around it now declare more than the file holds, and the blocks before the
    // cut must still be read.
    const auto cut =
        std::search(whole.begin(), whole.end(), thumbnail.begin(), thumbnail.end()) + 4 + 20;
    struct Case {
        const char* name;
        Bytes file;
        bool make, exposure, gps;
        // The width is 0 in every case. The files made with blockBoxes have no THMB and no PRVW,
        // one file is cut inside its thumbnail, and in the others the metadata box is not where
        // the reader looks for it.
        int previewWidth;
    };
    // A size too large and a size too small end differently. The first CMT1 claiming 0xFFFFFFFF is
    // cut at its parent's end and still gives the make, but the blocks behind it count as its
    // content, so exposure and GPS are lost. Declaring 7, less than the 8 header bytes, it ends
    // the level at once, and even the good CMT1 behind it is not reached.
    const Case cases[] = {
        {"64-bit sizes",
         fileWith(UuidBox(kCr3MetadataUuid, blockBoxes(BoxSize::Large), BoxSize::Large)), true,
         true, true, 0},
        {"moov and the last block running to the end",
         Join({Cr3FileType(),
               Box("moov", UuidBox(kCr3MetadataUuid, blockBoxes(BoxSize::ToEnd), BoxSize::ToEnd),
                   BoxSize::ToEnd)}),
         true, true, true, 0},
        {"a file cut off inside THMB", Bytes(whole.begin(), cut), true, true, true, 0},
        {"CMT1 claiming the rest of the file",
         fileWith(UuidBox(kCr3MetadataUuid, Join({BoxDeclaring("CMT1", camera.cmt1, 0xFFFFFFFF),
                                                  blockBoxes(BoxSize::Plain)}))),
         true, false, false, 0},
        {"CMT1 declaring less than its header",
         fileWith(UuidBox(kCr3MetadataUuid, Join({BoxDeclaring("CMT1", camera.cmt1, 7),
                                                  blockBoxes(BoxSize::Plain)}))),
         false, false, false, 0},
        {"the metadata box one level too deep", fileWith(Box("trak", canon)), false, false, false,
         0},
        {"the metadata box outside moov", Join({Cr3FileType(), canon}), false, false, false, 0},
        {"the metadata box under another UUID",
         fileWith(UuidBox(kCr3PreviewUuid, blockBoxes(BoxSize::Plain))), false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read(c.file);
        EXPECT_EQ(p.EXIF_Make, c.make ? "Canon" : "");
        EXPECT_EQ(p.EXIF_ExposureTime, c.exposure ? 1.0 / 250 : 0.0);
        EXPECT_EQ(p.EXIF_GPSVersionID, c.gps ? "2.3.0.0" : "");
        EXPECT_EQ(PreviewWidth(), c.previewWidth);
    }
}

TEST_F(ACr3File, GivesUpQuicklyOnHugeCountsOfBoxesAndDeepNesting) {
    Bytes manyBoxes;
    for (int i = 0; i < 200000; ++i)
        manyBoxes.insert(manyBoxes.end(), {0, 0, 0, 8, 'f', 'r', 'e', 'e'});
    // 100000 moov boxes, each the only content of the one before.
    const Bytes canon = Cr3MetadataBox(smallCamera());
    constexpr int kLevels = 100000;
    Bytes nested;
    for (int i = 0; i < kLevels; ++i) {
        // The headers are written from the outermost inwards, each size covering the header
        // itself, those still to come and the metadata box: 8 * 100000 + canon.size() for the
        // first, 8 + canon.size() for the last. Nesting with Box instead would copy the growing
        // content at each level.
        const Bytes header = BoxDeclaring("moov", {}, canon.size() + 8 * uint64_t(kLevels - i));
        nested.insert(nested.end(), header.begin(), header.end());
    }
    nested.insert(nested.end(), canon.begin(), canon.end());
    struct Case {
        const char* name;
        Bytes file;
    };
    // Every file holds an intact metadata box, but behind or below more boxes than the reader will
    // go through. It is expected to stop there and report nothing, not to carry on until it finds
    // the box.
    const Case cases[] = {
        {"200000 boxes before the metadata box",
         fileWith(Join({manyBoxes, Cr3MetadataBox(smallCamera())}))},
        {"200000 boxes in the metadata box",
         fileWith(UuidBox(kCr3MetadataUuid, Join({manyBoxes, blockBoxes(BoxSize::Plain)})))},
        {"200000 boxes at the top level", Join({Cr3FileType(), manyBoxes, MakeCr3(smallCamera())})},
        {"the metadata box under 100000 levels of moov", Join({Cr3FileType(), nested})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        Read(c.file);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // No case of this test fills the record, so an empty make means that the camera's blocks
        // were not reached.
        EXPECT_EQ(p.EXIF_Make, "");
        EXPECT_EQ(p.EXIF_ExposureTime, 0.0);
        EXPECT_LT(took.count(), 2.0) << "generous even under the sanitizers";
    }
}

// exiftool, a reader nobody here wrote, takes the fixture for a camera's CR3 and
// finds in it what our reader finds: the tests above read real CR3 structure.
TEST_F(ACr3File, IsReadByExiftoolWithTheValuesOurReaderGives) {
    const Cr3Parts& camera = smallCamera();
    const Bytes file = MakeCr3(camera);
    kelvara::test::TempDir dir;
    const std::string path = dir.File("camera.cr3");
    kelvara::test::WriteBytes(path, file);
    Read(file);

    // With -n exiftool prints the latitude as one decimal number, so the three parts are joined:
    // minutes count 1/60 and seconds 1/3600 of a degree, which makes the 24.03 seconds 0.006675
    // degrees. The latitude is north, so no sign is needed.
    const double latitude = p.EXIF_GPSLatitudeDegrees + p.EXIF_GPSLatitudeMinutes / 60 +
                            p.EXIF_GPSLatitudeSeconds / 3600;
    struct Row {
        const char* tag;
        std::string text;  // compared as text unless a number is given
        std::optional<double> number = std::nullopt;
    };
    // Without -b exiftool prints this text in place of binary data. Its byte count is enough to
    // show that it found both images at their full length.
    auto binaryOf = [](size_t bytes) {
        return "(Binary data " + std::to_string(bytes) + " bytes, use -b option to extract)";
    };
    // The order matters: the tags are requested in this order and the output lines are matched to
    // the rows by position alone.
    const Row rows[] = {
        {"FileType", "CR3"},
        {"Make", p.EXIF_Make},
        {"Model", p.EXIF_Model},
        {"Orientation", std::to_string(p.EXIF_Orientation)},
        {"DateTimeOriginal", p.EXIF_DateTimeOriginal},
        {"ExposureTime", "", p.EXIF_ExposureTime},
        {"FNumber", "", p.EXIF_FNumber},
        {"ISO", std::to_string(p.EXIF_ISOSpeedRatings[0])},
        {"ExposureCompensation", "", p.EXIF_ExposureBiasValue},
        {"FocalLength", "", p.EXIF_FocalLength},
        {"GPSVersionID", "2 3 0 0"},
        {"GPSLatitude", "", latitude},
        {"CanonImageType", "Canon EOS R5"},
        {"PreviewImage", binaryOf(camera.preview.size())},
        {"ThumbnailImage", binaryOf(camera.thumbnail.size())},
    };
    // The option -s3 prints bare values without tag names, and -f prints a line even for a tag
    // that is missing. Without -f one absent tag would shift all later lines to the wrong rows.
    std::vector<std::string> argv = {"exiftool", "-n", "-s3", "-f"};
    for (const Row& r : rows) argv.push_back(std::string("-") + r.tag);
    argv.push_back(path);
    const kelvara::test::CommandResult r = kelvara::test::RunCommand(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    for (const Row& row : rows) {
        std::string line;
        std::getline(lines, line);
        // Numbers are compared with a tolerance because a value such as -2/3 has no exact decimal
        // form in the printed text. A line that is not a number makes std::stod throw, which fails
        // the test.
        if (row.number)
            EXPECT_NEAR(std::stod(line), *row.number, 1e-9) << row.tag;
        else
            EXPECT_EQ(line, row.text) << row.tag;
    }
    EXPECT_EQ(p.EXIF_GPSVersionID, "2.3.0.0");
    EXPECT_EQ(MakerNote()[1].tag, 6) << "CanonImageType is maker-note tag 6";
}

// A file with a TIFF structure right after its first box: the brand decides
// whether it is read as a CR3 or searched for the structure like other RAW files.
TEST_F(ACr3File, IsTakenForACr3ByTheBrandOfItsFirstBox) {
    TiffBuilder b;
    const int ifd0 = b.AddDirectory();
    b.Add(ifd0, b.Ascii(271, "Found By Search"));
    const Bytes tiff = b.Build();
    struct Case {
        const char* brand;
        bool cr3;
    };
    // The first case expects an empty make although the TIFF structure is present: a file taken
    // for a CR3 is read through its boxes only, and this one has no moov. With the other brands
    // the same bytes are found by the search.
    for (const Case c : {Case{"crx ", true}, Case{"heic", false}, Case{"isom", false}}) {
        SCOPED_TRACE(c.brand);
        // The content of ftyp is the four characters of the brand, the space in "crx " included,
        // followed by a 4-byte version.
        const Bytes file =
            Join({Box("ftyp", {uint8_t(c.brand[0]), uint8_t(c.brand[1]), uint8_t(c.brand[2]),
                               uint8_t(c.brand[3]), 0, 0, 0, 1}),
                  Box("free", tiff)});
        TIEMemoryStream stream(file);
        EXPECT_EQ(IEIsCr3(stream), c.cr3);
        Read(file);
        EXPECT_EQ(p.EXIF_Make, c.cr3 ? "" : "Found By Search");
        EXPECT_TRUE(p.EXIF_HasEXIFData);
    }
}

// A Canon EOS R6 file with its image data removed; exiftool -a -G1 -n gives the
// values compared here.
TEST(ARealCr3File, GivesTheValuesExiftoolReports) {
    // The path starts from the source directory, so the test does not depend on the directory it
    // is run from.
    const std::string path =
        (std::filesystem::path(KELVARA_SOURCE_DIR) / "tests" / "data" / "canon_r6_pruned.cr3")
            .string();
    TIEFileStream stream(path, TIEFileStream::Mode::Read);
    ASSERT_TRUE(stream.IsOpen()) << path;
    TIOParamsVals p;
    IEReadRawMetadata(stream, p);

    EXPECT_EQ(p.EXIF_Make, "Canon");
    EXPECT_EQ(p.EXIF_Model, "Canon EOS R6");
    EXPECT_EQ(p.EXIF_Orientation, 1);
    EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 72.0);
    EXPECT_EQ(p.EXIF_DateTime, "2021:05:12 12:21:21");
    EXPECT_EQ(p.EXIF_Artist, "Johannes Kimmel");
    // Texts of up to 4 bytes are the entry's bytes, the zero included, as in
    // every TIFF structure we read.
    EXPECT_EQ(p.EXIF_Copyright, std::string("CCO\0", 4));
    EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, 0.25);
    EXPECT_DOUBLE_EQ(p.EXIF_FNumber, 25.0);
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 100);
    EXPECT_EQ(p.EXIF_ExposureProgram, 3);
    EXPECT_EQ(p.EXIF_ExifVersion, "0231");
    EXPECT_EQ(p.EXIF_DateTimeOriginal, "2021:05:12 12:21:21");
    EXPECT_EQ(p.EXIF_DateTimeDigitized, "2021:05:12 12:21:21");
    EXPECT_EQ(p.EXIF_SubsecTimeOriginal, std::string("92\0", 3));
    EXPECT_DOUBLE_EQ(p.EXIF_ExposureBiasValue, 0.0);
    EXPECT_EQ(p.EXIF_MeteringMode, 5);
    EXPECT_DOUBLE_EQ(p.EXIF_FocalLength, 200.0);
    EXPECT_EQ(p.EXIF_ExifImageWidth, 3408);
    EXPECT_EQ(p.EXIF_ExifImageHeight, 2272);
    // The expected value is rounded to six decimals, hence the tolerance.
    EXPECT_NEAR(p.EXIF_FocalPlaneXResolution, 3872.611465, 1e-6);
    EXPECT_EQ(p.EXIF_ExposureMode, 0);
    EXPECT_EQ(p.EXIF_GPSVersionID, "2.3.0.0");
    EXPECT_TRUE(p.EXIF_HasEXIFData);

    const std::vector<TIETagStore::Entry> note = p.EXIF_MakerNote.Entries();
    ASSERT_FALSE(note.empty());
    bool model = false;
    // The entry is looked up by tag, since its place in a camera's maker note is not fixed here.
    // Comparing only the start of the text leaves out what follows the name, such as its
    // terminating zero.
    for (const TIETagStore::Entry& e : note)
        if (e.tag == 6)
            model = std::string(e.value.begin(), e.value.end()).starts_with("Canon EOS R6");
    EXPECT_TRUE(model) << "the maker note's image type (tag 6) reads Canon EOS R6";

    ASSERT_TRUE(p.EXIF_Bitmap);
    EXPECT_EQ(p.EXIF_Bitmap->Width(), 405) << "the 1620 x 1080 PRVW image at 1/4";
    EXPECT_EQ(p.EXIF_Bitmap->Height(), 270);
    // The stream was at 0 when the reader got it, so restoring the position means 0 here.
    EXPECT_EQ(stream.Position(), 0);
}

}  // namespace
