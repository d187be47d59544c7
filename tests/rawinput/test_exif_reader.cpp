/*
 * Builds small TIFF, raw and CIFF files in memory, runs them through IEReadRawMetadata and checks
 * the fields left in a TIOParamsVals record. The fixture's Read does this for most tests, and its
 * record lives as long as one test, so repeated reads also show whether old values are replaced.
 * TIFF structures come from TiffBuilder, usually on top of cameraLayout, while ciffHeap assembles
 * CIFF heaps byte by byte. Later tests feed in offsets, loops and sample files that a reader must
 * get through without crashing, the last one loading through TImgIO as well.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"
#include "imaging/io_params.h"
#include "imaging/tiff_structure.h"
#include "rawinput/exif_reader.h"
#include "tests/support/test_util.h"
#include "tests/support/tiff_builder.h"

using kelvara::test::EncodeJpeg;
using kelvara::test::TiffBuilder;
using kelvara::test::TiffEntry;

namespace {

class ARawFile : public ::testing::Test {
protected:
    // Starts the stream at position 3 so that a reader which relies on the current position, or
    // which rewinds to 0 afterwards, is caught. The record is not cleared here: a second Read in
    // the same test starts from what the first one left.
    void Read(const std::vector<uint8_t>& file) {
        TIEMemoryStream stream(file);
        stream.Seek(3);
        IEReadRawMetadata(stream, p);
        EXPECT_EQ(stream.Position(), 3) << "the reader restores the position";
    }
    std::vector<TIETagStore::Entry> MakerNote() const { return p.EXIF_MakerNote.Entries(); }

    // Shared by the reads of one test and created anew for the next test, since the framework
    // builds a fixture object per test.
    TIOParamsVals p;
};

// Sub-directories of the usual camera layout: IFD0 -> EXIF and GPS.
struct Layout {
    // Directory numbers as handed out by AddDirectory, to be passed back to the builder; they are
    // not file offsets.
    int ifd0, exif, gps;
};
// Braced initializers run from left to right, so ifd0 is the first directory added. The two
// pointer entries go in before the caller's own, which leaves lower tags such as 271 behind 34665
// unless the caller runs SortEntries.
Layout cameraLayout(TiffBuilder& b) {
    Layout l{b.AddDirectory(), b.AddDirectory(), b.AddDirectory()};
    b.Add(l.ifd0, b.Pointer(34665, l.exif));
    b.Add(l.ifd0, b.Pointer(34853, l.gps));
    return l;
}

// Writes one set of tags four times: in both byte orders at offset 0 with the magic 42, then
// behind 700 and 4096 bytes of junk with two other magics. Offsets inside the structure count from
// its own start, so a reader that measures them from the start of the file fails the last two
// cases.
TEST_F(ARawFile, GivesEveryKindOfValueInBothByteOrdersWhereverTheStructureStarts) {
    struct Case {
        bool bigEndian;
        size_t junkBefore;
        uint16_t magic;
    };
    for (const Case c : {Case{false, 0, 42}, Case{true, 0, 42}, Case{false, 700, 0x4F52},
                         Case{true, 4096, 0x5352}}) {
        SCOPED_TRACE(testing::Message() << "MM " << c.bigEndian << ", at " << c.junkBefore);
        TiffBuilder b(c.bigEndian);
        const Layout l = cameraLayout(b);
        b.Add(l.ifd0, b.Ascii(271, "Camera Maker"));
        b.Add(l.ifd0, b.Ascii(272, "M1"));  // 3 bytes with the zero: kept in the entry
        b.Add(l.ifd0, b.Short(274, {6}));
        // Resolutions come out per inch: with unit 3, 100 per centimetre becomes 100 * 2.54 = 254,
        // and 50/0 is taken as 50/1 and becomes 127. The unit's entry follows both values, so the
        // conversion needs all three tags.
        b.Add(l.ifd0, b.Rational(282, {{100, 1}}));
        b.Add(l.ifd0, b.Rational(283, {{50, 0}}));  // a zero denominator counts as 1
        b.Add(l.ifd0, b.Short(296, {3}));           // centimetres
        b.Add(l.ifd0, b.Ascii(306, "2026:12:14 10:00:00"));
        b.Add(l.ifd0, b.Rational(318, {{3127, 10000}, {3290, 10000}}));
        b.Add(l.ifd0, b.Ucs2(40091, u"A"));  // 4 bytes: in the entry itself
        b.Add(l.ifd0, b.Ucs2(40093, u"Añna"));
        // A RATIONAL's numbers are unsigned: precise writers use large denominators.
        b.Add(l.exif, b.Rational(33434, {{376336, 3010687857}}));
        b.Add(l.exif, b.Rational(33437, {{56, 10}}));
        b.Add(l.exif, b.Short(34855, {400}));
        // Type 7 is UNDEFINED. The four characters fill the entry's value field exactly, so there
        // is no offset to follow and no terminating zero.
        b.Add(l.exif, b.Byte(36864, {'0', '2', '3', '0'}, 7));
        b.Add(l.exif, b.Ascii(36867, "2026:12:14 09:59:58"));
        // Type 10 is the signed rational. Read as unsigned, the numerator -1 would become
        // 4294967295 and the bias a huge positive number.
        b.Add(l.exif, b.Rational(37380, {{-1, 3}}, 10));
        b.Add(l.exif, b.Short(37383, {5}));
        b.Add(l.exif, b.Rational(37386, {{50, 0}}));
        // A user comment opens with an eight-byte character code. The reader splits it there: the
        // code keeps its padding zeros and only "Hello" goes into the comment field.
        const std::string comment = std::string("ASCII\0\0\0", 8) + "Hello";
        b.Add(l.exif, b.Byte(37510, std::vector<uint8_t>(comment.begin(), comment.end()), 7));
        b.Add(l.exif, b.Long(40962, {4000}));
        b.Add(l.exif, b.Byte(41728, {3}, 7));  // FileSource, UNDEFINED
        b.Add(l.gps, b.Byte(0, {2, 2, 0, 0}));
        b.Add(l.gps, b.Ascii(1, "N"));
        // Degrees, minutes and seconds are three rationals, 24 bytes at an offset; 1234/100 gives
        // the 12.34 seconds checked below.
        b.Add(l.gps, b.Rational(2, {{51, 1}, {30, 1}, {1234, 100}}));
        b.Add(l.gps, b.Byte(5, {1}));
        b.Add(l.gps, b.Rational(6, {{1005, 10}}));
        b.Add(l.gps, b.Ascii(29, "2026:12:14"));
        Read(b.Build(std::vector<uint8_t>(c.junkBefore, 'x'), c.magic));

        EXPECT_EQ(p.EXIF_Make, "Camera Maker");
        // Text short enough to sit in the entry keeps its terminating zero, so this string has
        // three characters; the latitude reference "N" below keeps its zero in the same way. The
        // longer make, stored at an offset, comes back without one.
        EXPECT_EQ(p.EXIF_Model, std::string("M1\0", 3));
        EXPECT_EQ(p.EXIF_Orientation, 6);
        EXPECT_EQ(p.TIFF_Orientation, 6);
        EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 254.0);
        EXPECT_DOUBLE_EQ(p.EXIF_YResolution, 127.0);
        EXPECT_EQ(p.EXIF_ResolutionUnit, 3);
        EXPECT_EQ(p.EXIF_DateTime, "2026:12:14 10:00:00");
        EXPECT_DOUBLE_EQ(p.EXIF_WhitePoint[1], 0.329);
        EXPECT_EQ(p.EXIF_XPTitle, u"A");
        EXPECT_EQ(p.EXIF_XPAuthor, u"Añna");
        EXPECT_DOUBLE_EQ(p.EXIF_ExposureTime, 376336.0 / 3010687857.0);
        EXPECT_DOUBLE_EQ(p.EXIF_FNumber, 5.6);
        EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 400) << "one value fills both entries";
        EXPECT_EQ(p.EXIF_ISOSpeedRatings[1], 400);
        EXPECT_EQ(p.EXIF_ExifVersion, "0230");
        EXPECT_EQ(p.EXIF_DateTimeOriginal, "2026:12:14 09:59:58");
        EXPECT_DOUBLE_EQ(p.EXIF_ExposureBiasValue, -1.0 / 3);
        EXPECT_EQ(p.EXIF_MeteringMode, 5);
        EXPECT_DOUBLE_EQ(p.EXIF_FocalLength, 50.0);
        EXPECT_EQ(p.EXIF_UserCommentCode, std::string("ASCII\0\0\0", 8));
        EXPECT_EQ(p.EXIF_UserComment, "Hello");
        EXPECT_EQ(p.EXIF_ExifImageWidth, 4000);
        EXPECT_EQ(p.EXIF_FileSource, 3);
        EXPECT_EQ(p.EXIF_GPSVersionID, "2.2.0.0");
        EXPECT_EQ(p.EXIF_GPSLatitudeRef, std::string("N\0", 2));
        EXPECT_DOUBLE_EQ(p.EXIF_GPSLatitudeSeconds, 12.34);
        EXPECT_EQ(p.EXIF_GPSAltitudeRef, "1");
        EXPECT_DOUBLE_EQ(p.EXIF_GPSAltitude, 100.5);
        EXPECT_EQ(p.EXIF_GPSDateStamp, "2026:12:14");
        EXPECT_TRUE(p.EXIF_HasEXIFData);
    }
}

// Fills three fields beforehand, then reads a file that has only a Make. Absent text becomes empty
// and absent numbers become 0, but orientation falls back to 1 and the resolution unit to 2, so
// neither the old 8 nor a plain 0 may remain.
TEST_F(ARawFile, GivesZeroForEveryTagItLacksAndForgetsTheRecordsOldValues) {
    p.EXIF_Artist = "from an earlier file";
    p.EXIF_ExposureTime = 2.0;
    p.SetEXIF_Orientation(8);
    TiffBuilder b;
    const int ifd0 = b.AddDirectory();
    b.Add(ifd0, b.Ascii(271, "OnlyMake"));
    Read(b.Build());
    EXPECT_EQ(p.EXIF_Make, "OnlyMake");
    EXPECT_EQ(p.EXIF_Artist, "");
    EXPECT_EQ(p.EXIF_ExposureTime, 0.0);
    EXPECT_EQ(p.EXIF_ExposureMode, 0) << "the information panel shows Auto exposure";
    EXPECT_EQ(p.EXIF_WhiteBalance, 0) << "the information panel shows Auto white balance";
    EXPECT_EQ(p.EXIF_DigitalZoomRatio, 0.0);
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[1], 0);
    EXPECT_EQ(p.EXIF_Orientation, 1);
    EXPECT_EQ(p.TIFF_Orientation, 1);
    EXPECT_EQ(p.EXIF_ResolutionUnit, 2);
    EXPECT_EQ(p.EXIF_GPSVersionID, "");
    EXPECT_TRUE(p.EXIF_MakerNote.IsEmpty());
    EXPECT_TRUE(p.EXIF_HasEXIFData) << "set whether or not an EXIF sub-directory exists";
}

// The fallback works per field: in the last case the make stays with the first directory while the
// model still comes from the EXIF directory. A make that consists of its terminating zero alone
// counts as missing.
TEST_F(ARawFile, TakesMakeAndModelFromTheExifDirectoryWhenTheFirstDirectoryHasNone) {
    struct Case {
        const char* ifd0Make;  // null: IFD0 has no Make
        const char* wantMake;
        const char* wantModel;
    };
    const Case cases[] = {
        {nullptr, "PhoneMaker", "Phone 7"},
        {"", "PhoneMaker", "Phone 7"},  // present, but only its terminating zero
        {"Camera Co", "Camera Co", "Phone 7"},
    };
    for (const Case& c : cases) {
        TiffBuilder b;
        const Layout l = cameraLayout(b);
        if (c.ifd0Make) b.Add(l.ifd0, b.Ascii(271, c.ifd0Make));
        b.Add(l.exif, b.Ascii(271, "PhoneMaker"));
        b.Add(l.exif, b.Ascii(272, "Phone 7"));
        // Moves the make in front of the pointer tags that cameraLayout added first, because TIFF
        // wants a directory's entries in ascending tag order.
        b.SortEntries();
        Read(b.Build());
        EXPECT_EQ(p.EXIF_Make, c.wantMake);
        EXPECT_EQ(p.EXIF_Model, c.wantModel);
    }
}

// A text field written as numbers (Make as a SHORT) holds no characters: its
// bytes would change with the byte order, and a second file would read another text.
TEST_F(ARawFile, ReadsNoTextFromAFieldOfNumbers) {
    for (const bool big : {false, true}) {
        TiffBuilder b(big);
        const Layout l = cameraLayout(b);
        b.Add(l.ifd0, b.Short(271, {6}));
        // These bytes would spell "ABCD" in a big-endian file and "DCBA" in a little-endian one.
        // The three SHORTs in the EXIF directory take 6 bytes and so lie at an offset, which
        // covers the other storage path and the fallback for Make.
        b.Add(l.ifd0, b.Long(272, {0x41424344}));
        b.Add(l.exif, b.Short(271, {0x4142, 0x4344, 0x4500}));
        b.Add(l.gps, b.Short(1, {0x4E00}));
        b.SortEntries();
        Read(b.Build());
        EXPECT_EQ(p.EXIF_Make, "") << big;
        EXPECT_EQ(p.EXIF_Model, "") << big;
        EXPECT_EQ(p.EXIF_GPSLatitudeRef, "") << big;
    }
}

// Two SHORTs take 4 bytes and sit in the entry, three take 6 and sit at an offset, and the third
// value is ignored. A single LONG fills the entry alone, so its value must be copied to both
// places instead of reading a second one.
TEST_F(ARawFile, TakesTheSecondIsoValueFromTheEntryOrFromTheOffset) {
    struct Case {
        std::vector<uint32_t> values;
        bool asLong;
        int want0, want1;
    };
    const Case cases[] = {
        {{100, 200}, false, 100, 200},
        {{100, 200, 300}, false, 100, 200},
        {{1600}, true, 1600, 1600},
    };
    for (const Case& c : cases) {
        for (bool big : {false, true}) {
            TiffBuilder b(big);
            const Layout l = cameraLayout(b);
            b.Add(l.exif, c.asLong ? b.Long(34855, c.values) : b.Short(34855, c.values));
            Read(b.Build());
            EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], c.want0);
            EXPECT_EQ(p.EXIF_ISOSpeedRatings[1], c.want1);
        }
    }
}

// Unequal sample sizes in the first directory stop the reading of tags altogether, yet the EXIF
// flag is still set. An exposure mode of -1 marks a record whose fields were not filled in; a
// normal read without that tag gives 0.
TEST_F(ARawFile, ReadsNothingWhenTheFirstImageHasSamplesOfDifferentSizes) {
    for (const std::vector<uint32_t>& bits :
         {std::vector<uint32_t>{8, 8, 16}, std::vector<uint32_t>{12, 12, 12}}) {
        // Comparing the first and last sample is enough for these two rows: 8 and 16 differ, 12
        // and 12 do not.
        const bool differ = bits[2] != bits[0];
        TiffBuilder b;
        const Layout l = cameraLayout(b);
        b.Add(l.ifd0, b.Short(258, bits));
        b.Add(l.ifd0, b.Ascii(271, "Maker"));
        b.Add(l.exif, b.Rational(33434, {{1, 60}}));
        Read(b.Build());
        EXPECT_EQ(p.EXIF_Make, differ ? "" : "Maker");
        EXPECT_EQ(p.EXIF_ExposureTime, differ ? 0.0 : 1.0 / 60);
        EXPECT_EQ(p.EXIF_ExposureMode, differ ? -1 : 0);
        EXPECT_TRUE(p.EXIF_HasEXIFData);
    }
}

// A maker note in the directory layout, its out-of-line values at offsets
// from the TIFF header; blobs are laid out from offset 8 on, in order.
TEST_F(ARawFile, ImportsTheMakerNoteIntoTheLittleEndianStore) {
    // Runs in both byte orders and expects identical bytes, because the store holds its values in
    // little-endian order whatever the file used.
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "MM" : "II");
        TiffBuilder b(big);
        // The six bytes of "Hello" and its zero fill offsets 8 to 13, so the next blob lands at
        // 14. The entries below name both offsets as plain numbers: adding or resizing a blob
        // ahead of them breaks the test.
        b.AddBlob({'H', 'e', 'l', 'l', 'o', 0});  // at 8
        b.AddBlob(b.U32s({3, 4}));                // at 14
        std::vector<uint8_t> note = b.U16s({5});
        // Appends one 12-byte entry: tag, type, count and a value field padded with zeros to 4
        // bytes. Tag, type and count follow the file's byte order; the caller encodes the value
        // field.
        auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, std::vector<uint8_t> field) {
            const std::vector<uint8_t> head = b.U16s({tag, type});
            note.insert(note.end(), head.begin(), head.end());
            const std::vector<uint8_t> n = b.U32s({count});
            note.insert(note.end(), n.begin(), n.end());
            field.resize(4);
            note.insert(note.end(), field.begin(), field.end());
        };
        entry(1, 3, 2, b.U16s({7, 8}));        // in the entry
        entry(2, 2, 6, b.U32s({8}));           // "Hello" at offset 8
        // Two LONGs at this offset lie outside the file, so the entry is left out, but the entries
        // after it are still read. The unknown type further down behaves differently and stops the
        // list.
        entry(3, 4, 2, b.U32s({0xFFFFFF00}));  // past the end: dropped
        entry(4, 5, 1, b.U32s({14}));          // a rational
        entry(5, 13, 1, b.U32s({0}));          // an unknown type ends the list
        // The blob can only be added once the note is complete, since its size also becomes the
        // count of tag 37500.
        const int noteBlob = b.AddBlob(note);
        const Layout l = cameraLayout(b);
        TiffEntry makerNote{37500, 7, uint32_t(note.size()), {}};
        makerNote.blob = noteBlob;
        b.Add(l.exif, makerNote);
        Read(b.Build());

        const std::vector<TIETagStore::Entry> got = MakerNote();
        // Of the five entries, tag 3 is dropped and tag 5 ends the list, which leaves tags 1, 2
        // and 4.
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].tag, 1);
        EXPECT_EQ(got[0].value, (std::vector<uint8_t>{7, 0, 8, 0}));
        EXPECT_EQ(got[1].tag, 2);
        EXPECT_EQ(got[1].value, (std::vector<uint8_t>{'H', 'e', 'l', 'l', 'o', 0}));
        EXPECT_EQ(got[2].tag, 4);
        EXPECT_EQ(got[2].value, (std::vector<uint8_t>{3, 0, 0, 0, 4, 0, 0, 0}));
    }
}

// Each note fails as a directory in its own way. The letters "Ni" taken as a count would be 26958
// entries; 0x0101 is 257, one above the limit; and a count of 2 needs 2 + 24 bytes where the last
// note has 14.
TEST_F(ARawFile, LeavesTheMakerNoteStoreEmptyUnlessTheNoteIsADirectory) {
    struct Case {
        const char* name;
        std::vector<uint8_t> note;  // little-endian
    };
    const Case cases[] = {
        {"a vendor header", {'N', 'i', 'k', 'o', 'n', 0, 2, 0, 0, 0, 'I', 'I', 42, 0}},
        {"more than 256 entries", {0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"shorter than its entries", {2, 0, 1, 0, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        const int blob = b.AddBlob(c.note);
        const Layout l = cameraLayout(b);
        TiffEntry e{37500, 7, uint32_t(c.note.size()), {}};
        e.blob = blob;
        b.Add(l.exif, e);
        Read(b.Build());
        EXPECT_TRUE(p.EXIF_MakerNote.IsEmpty());
    }
}

// ---------------------------------------------------------------------------
// Previews

// JPEG data named by JPEGInterchangeFormat (old-style thumbnails) or as the
// single strip of an old-style JPEG directory (CR2's first image).
void addJpeg(TiffBuilder& b, int dir, const std::vector<uint8_t>& jpeg, bool asStrip) {
    // Both forms set compression 6 and differ in the tags for position and length: 273 and 279 for
    // a strip, 513 and 514 for the interchange format. The blob goes in first because the position
    // entry refers to it by number.
    const int blob = b.AddBlob(jpeg);
    b.Add(dir, b.Short(259, {6}));
    b.Add(dir, b.BlobOffset(asStrip ? 273 : 513, blob));
    b.Add(dir, b.Long(asStrip ? 279 : 514, {uint32_t(jpeg.size())}));
}

TEST_F(ARawFile, TakesThePreviewOfTheFirstDirectoryInEitherByteOrderAndMagic) {
    for (bool big : {false, true})
        for (uint16_t magic : {42, 0x4F52}) {
            SCOPED_TRACE(testing::Message() << big << " " << magic);
            TiffBuilder b(big);
            const int ifd0 = b.AddDirectory();
            b.AddRgbImage(ifd0, 6, 4, 200, 100, 50);
            Read(b.Build({'j', 'u', 'n', 'k'}, magic));
            ASSERT_TRUE(p.EXIF_Bitmap);
            ASSERT_EQ(p.EXIF_Bitmap->Width(), 6);
            ASSERT_EQ(p.EXIF_Bitmap->Height(), 4);
            // The far corner of the 6 x 4 image: a wrong row length or a short read would show
            // here before it shows at the origin.
            const TRGB c = p.EXIF_Bitmap->GetPixelRGB(5, 3);
            EXPECT_EQ(c.r, 200);
            EXPECT_EQ(c.g, 100);
            EXPECT_EQ(c.b, 50);
        }
}

// A black first preview is passed over like a missing one. When both are black the result is an
// existing but empty bitmap, so callers have to test for emptiness and not only for null.
TEST_F(ARawFile, TakesTheSecondDirectorysPreviewWhenTheFirstIsBlackOrUnreadable) {
    struct Case {
        const char* name;
        bool firstBlack;  // otherwise the first directory has no image at all
        bool secondBlack;
        int wantWidth;  // 0: an empty preview
    };
    const Case cases[] = {
        {"black first", true, false, 40},
        {"no first image", false, false, 40},
        {"both black", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(true);
        const int ifd0 = b.AddDirectory();
        const int ifd1 = b.AddDirectory();
        // The second directory is reached through the chain link alone; without it the reader
        // would see a file with one directory.
        b.Dir(ifd0).next = ifd1;
        if (c.firstBlack)
            b.AddRgbImage(ifd0, 8, 8, 0, 0, 0);
        else
            b.Add(ifd0, b.Ascii(271, "Maker"));
        const uint8_t v = c.secondBlack ? 0 : 255;
        addJpeg(b, ifd1, EncodeJpeg(40, 30, 0, v, 0), false);
        Read(b.Build());
        ASSERT_TRUE(p.EXIF_Bitmap) << "the preview bitmap is created";
        EXPECT_EQ(p.EXIF_Bitmap->Width(), c.wantWidth);
        if (c.wantWidth) {
            // JPEG is lossy, so the green of 255 is checked against a threshold and not for
            // equality.
            EXPECT_GT(p.EXIF_Bitmap->GetPixelRGB(20, 15).g, 200);
        }
    }
}

// Halving 1200 x 800 gives 600 x 400. Another halving would give 300 x 200, whose shorter side
// falls below 256, so the reduction stops at one half.
TEST_F(ARawFile, DecodesALargeJpegPreviewAtAReducedScale) {
    TiffBuilder b;
    const int ifd0 = b.AddDirectory();
    addJpeg(b, ifd0, EncodeJpeg(1200, 800, 90, 90, 90), true);
    Read(b.Build());
    ASSERT_TRUE(p.EXIF_Bitmap);
    EXPECT_EQ(p.EXIF_Bitmap->Width(), 600) << "1/2: both sides stay at or above 256";
    EXPECT_EQ(p.EXIF_Bitmap->Height(), 400);
}

// ---------------------------------------------------------------------------
// CIFF

// One CIFF heap: the records' data, then the table, then the table's offset.
struct CiffRecord {
    uint16_t type;
    std::vector<uint8_t> data;  // for types from 0x4000 on: exactly 8 bytes
};
// Table rows are 10 bytes: a type, then either size and offset or 8 bytes of data. Offsets count
// from the start of the heap itself, so a finished heap can be placed inside another as record
// data without changes. The last four bytes say where the table begins, so a reader must know the
// heap's length to find it.
std::vector<uint8_t> ciffHeap(const std::vector<CiffRecord>& records) {
    std::vector<uint8_t> heap;
    auto u16 = [](std::vector<uint8_t>& b, uint32_t v) {
        b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto u32 = [&](std::vector<uint8_t>& b, uint32_t v) {
        u16(b, v & 0xFFFF);
        u16(b, v >> 16);
    };
    std::vector<uint8_t> table;
    u16(table, uint32_t(records.size()));
    for (const CiffRecord& r : records) {
        u16(table, r.type);
        // Types from 0x4000 on carry their data in the row in place of size and offset. Any length
        // other than 8 would shift the rows after it.
        if (r.type >= 0x4000) {
            table.insert(table.end(), r.data.begin(), r.data.end());
            continue;
        }
        u32(table, uint32_t(r.data.size()));
        // The offset is the heap's size before the data is appended, so this line has to come
        // before the insert.
        u32(table, uint32_t(heap.size()));
        heap.insert(heap.end(), r.data.begin(), r.data.end());
    }
    const uint32_t tableAt = uint32_t(heap.size());
    heap.insert(heap.end(), table.begin(), table.end());
    u32(heap, tableAt);
    return heap;
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// JPEGs are met in the order 32 x 24, then 64 x 48 inside the sub-heap, then 80 x 20. The second
// replaces the first because it is larger both ways; the third is wider but only 20 high and is
// refused, so the red image remains.
TEST_F(ARawFile, ReadsACiffHeapWithItsSubHeapsAndKeepsTheLargestJpeg) {
    const std::vector<uint8_t> sub = ciffHeap({
        {0x080A, bytesOf(std::string("Canon\0Canon EOS D30\0", 20))},
        {0x1810, {0x70, 0x08, 0, 0, 0xA0, 0x05, 0, 0}},  // 2160 x 1440
        {0x102D, {1, 0, 2, 0, 3, 0}},
        {0x2007, EncodeJpeg(64, 48, 255, 0, 0)},
    });
    const std::vector<uint8_t> root = ciffHeap({
        {0x0805, bytesOf(std::string("A picture\0", 10))},
        {0x480B, bytesOf(std::string("Firm1.0\0", 8))},  // data in the record
        {0x2008, EncodeJpeg(32, 24, 0, 0, 255)},
        {0x300A, sub},
        {0x2008, EncodeJpeg(80, 20, 0, 255, 0)},  // wider, not taller: not kept
        {0x102A, {9, 0}},
    });
    // The header gives its own length, 26, as a 32-bit number after the byte order mark. The
    // signature follows at offset 6, and zeros pad the header so that the root heap starts where
    // the length says.
    std::vector<uint8_t> file = {'I', 'I', 26, 0, 0, 0};
    const std::string type = "HEAPCCDR";
    file.insert(file.end(), type.begin(), type.end());
    file.resize(26, 0);
    file.insert(file.end(), root.begin(), root.end());
    Read(file);

    EXPECT_EQ(p.EXIF_ImageDescription, "A picture");
    EXPECT_EQ(p.EXIF_Make, "Canon");
    EXPECT_EQ(p.EXIF_Model, "Canon EOS D30");
    EXPECT_EQ(p.EXIF_Software, "Firm1.0");
    EXPECT_EQ(p.EXIF_ExifImageWidth, 2160);
    EXPECT_EQ(p.EXIF_ExifImageHeight, 1440);
    const std::vector<TIETagStore::Entry> note = MakerNote();
    // Records 0x102D and 0x102A turn up in the maker note store as tags 1 and 4. The first has 6
    // bytes and is stored as three values of type 3, SHORT.
    ASSERT_EQ(note.size(), 2u);
    EXPECT_EQ(note[0].tag, 1);
    EXPECT_EQ(note[0].type, 3);
    EXPECT_EQ(note[0].count, 3u);
    EXPECT_EQ(note[1].tag, 4);
    ASSERT_TRUE(p.EXIF_Bitmap);
    EXPECT_EQ(p.EXIF_Bitmap->Width(), 64);
    EXPECT_GT(p.EXIF_Bitmap->GetPixelRGB(10, 10).r, 200);
    EXPECT_FALSE(p.EXIF_HasEXIFData) << "the CIFF path leaves the flag alone";
    EXPECT_EQ(p.EXIF_ExposureMode, -1);
}

// The shot information and camera settings of a Canon PowerShot S40 file: an
// aperture code of 99 (f/2.92), a time code of 126 (1/15.3 s), base ISO code
// 160 (ISO 100), evaluative metering, program exposure, focal units of 32.
const std::vector<uint8_t> kS40ShotInfo = {
    0x36, 0, 0,    0,    0xa0, 0, 0x3f, 0, 0x5f, 0, 0x7d, 0,    0, 0, 0, 0, 0,    0,
    0,    0, 0,    0,    0,    0, 0,    0, 0,    0, 0x02, 0x30, 0, 0, 0, 0, 0,    0,
    0x01, 0, 0x7c, 0x03, 0,    0, 0x63, 0, 0x7e, 0, 0,    0,    0, 0, 0, 0, 0xfa, 0};
// Little-endian 16-bit words. The last one, 0x20, gives the 32 focal units per millimetre by which
// the focal length in the next test is divided.
const std::vector<uint8_t> kS40CameraSettings = {
    0x50, 0, 0x02, 0,    0,    0, 0x04, 0,    0,    0,    0,    0,    0,    0, 0x01, 0, 0,    0,
    0x02, 0, 0,    0,    0x01, 0, 0,    0,    0,    0,    0,    0,    0,    0, 0x11, 0, 0x03, 0,
    0x01, 0, 0x03, 0x30, 0x01, 0, 0xff, 0xff, 0xff, 0xff, 0xaa, 0x02, 0xe3, 0, 0x20, 0};

TEST_F(ARawFile, ReadsTheExposureFocalLengthAndCaptureTimeOfACiffHeap) {
    const std::vector<uint8_t> root = ciffHeap({
        {0x102A, kS40ShotInfo},
        {0x102D, kS40CameraSettings},
        {0x5029, {0x02, 0, 0xe3, 0, 0x1e, 0x01, 0xd7, 0}},  // 227 focal units
        {0x180E, {0xdc, 0x8b, 0x6a, 0x42, 0, 0, 0, 0, 0, 0, 0, 0}},
    });
    std::vector<uint8_t> file = {'I', 'I', 26, 0, 0, 0};
    const std::string type = "HEAPCCDR";
    file.insert(file.end(), type.begin(), type.end());
    file.resize(26, 0);
    file.insert(file.end(), root.begin(), root.end());
    Read(file);

    // The aperture code 99 gives 2^(99/64) = 2.9218, and the time code 126 gives 2^(-126/32) =
    // 0.065267 seconds.
    EXPECT_NEAR(p.EXIF_FNumber, 2.9218, 1e-4);
    EXPECT_NEAR(p.EXIF_ExposureTime, 0.065267, 1e-6);
    EXPECT_EQ(p.EXIF_ExposureBiasValue, 0.0);
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 100);
    // 227 focal units divided by 32 per millimetre make 7.09375, which a double holds exactly.
    EXPECT_DOUBLE_EQ(p.EXIF_FocalLength, 7.09375);
    // The record's first four bytes are the little-endian number 1114278876, seconds since 1970,
    // turned into a date without any time zone shift.
    EXPECT_EQ(p.EXIF_DateTimeOriginal, "2005:04:23 17:54:36");
    EXPECT_EQ(p.EXIF_WhiteBalance, 0);
    EXPECT_EQ(p.EXIF_MeteringMode, 5);
    EXPECT_EQ(p.EXIF_ExposureProgram, 2);
    EXPECT_EQ(p.EXIF_ExposureMode, 0);
}

// A real camera's heap: the values are those exiftool reads from the file.
TEST_F(ARawFile, ReadsWhatARealCameraWroteIntoItsCiffHeap) {
    // Expects the same exposure figures as the hand-made heap above, this time with the table and
    // sub-heaps as a camera lays them out. The tolerance of 1e-12 leaves no room for
    // single-precision arithmetic.
    Read(kelvara::test::ReadBytes(std::string(KELVARA_SOURCE_DIR) +
                                  "/tests/data/canon_powershot_s40.crw"));
    EXPECT_EQ(p.EXIF_Make, "Canon");
    EXPECT_EQ(p.EXIF_Model, "Canon PowerShot S40");
    EXPECT_EQ(p.EXIF_Software, "Firmware Version 1.10");
    EXPECT_EQ(p.EXIF_DateTimeOriginal, "2005:04:23 17:54:36");
    EXPECT_NEAR(p.EXIF_ExposureTime, 0.0652671114017134, 1e-12);
    EXPECT_NEAR(p.EXIF_FNumber, 2.92183558836129, 1e-12);
    EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 100);
    EXPECT_DOUBLE_EQ(p.EXIF_FocalLength, 7.09375);
    EXPECT_EQ(p.EXIF_ExifImageWidth, 2272);
    EXPECT_EQ(p.EXIF_ExifImageHeight, 1704);
    ASSERT_TRUE(p.EXIF_Bitmap);
    EXPECT_FALSE(p.EXIF_Bitmap->IsEmpty()) << "the JPEG thumbnail of the heap";
}

TEST_F(ARawFile, ReadsThirdStepCodesAndNegativeBiasOfTheShotInformation) {
    struct Case {
        int16_t aperture, time, bias;
        double fNumber, exposureTime, exposureBias;
    };
    // Codes count in 32nds, where a third cannot be written exactly: 12 stands for 32/3 and 20 for
    // 64/3. So the bias -12 is -(32/3)/32 = -1/3, and the aperture 0x4C = 64 + 12 is read as 64 +
    // 32/3. The last row has no thirds: a time code of -32 means 2^(32/32) = 2 seconds.
    const Case cases[] = {
        {0x4C, 0x8C, -0x0C, std::exp2((64 + 32.0 / 3) / 64), std::exp2(-(128 + 32.0 / 3) / 32),
         -1.0 / 3},
        {0x54, 0xB4, 0x14, std::exp2((64 + 64.0 / 3) / 64), std::exp2(-(160 + 64.0 / 3) / 32),
         2.0 / 3},
        {0x40, -0x20, -0x40, 2.0, 2.0, -2.0},
    };
    for (const Case& c : cases) {
        // Room for 27 words, of which only 6, 21 and 22 are set: bias, aperture and time.
        std::vector<uint8_t> shot(27 * 2, 0);
        const auto put = [&](size_t i, int16_t v) {
            shot[2 * i] = uint8_t(v);
            // The cast to unsigned before the shift takes the upper byte of the bit pattern, so
            // negative codes are stored in two's complement.
            shot[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
        };
        put(6, c.bias);
        put(21, c.aperture);
        put(22, c.time);
        std::vector<uint8_t> file = {'I', 'I', 26, 0, 0, 0};
        const std::string type = "HEAPCCDR";
        file.insert(file.end(), type.begin(), type.end());
        file.resize(26, 0);
        const std::vector<uint8_t> root = ciffHeap({{0x102A, shot}});
        file.insert(file.end(), root.begin(), root.end());
        Read(file);
        EXPECT_NEAR(p.EXIF_FNumber, c.fNumber, 1e-9) << c.aperture;
        EXPECT_NEAR(p.EXIF_ExposureTime, c.exposureTime, 1e-9) << c.time;
        EXPECT_NEAR(p.EXIF_ExposureBiasValue, c.exposureBias, 1e-9) << c.bias;
    }
}

// ---------------------------------------------------------------------------
// Hostile files

TEST_F(ARawFile, TreatsWhatPointsOutsideTheFileAsAbsent) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because none of the lambdas below captures anything.
        void (*build)(TiffBuilder&, const Layout&);
    };
    // Each row spoils one position or length in an otherwise small file. The rational at
    // 0xFFFFFFFC would end at 4 if the sum were kept in 32 bits, and 0x40000000 SHORTs need 2 GiB,
    // so bounds have to be checked in wider arithmetic.
    const Case cases[] = {
        {"text past the end",
         [](TiffBuilder& b, const Layout& l) { b.Add(l.ifd0, b.Raw(271, 2, 64, 0xFFFFFFF0)); }},
        {"text of 4 GiB",
         [](TiffBuilder& b, const Layout& l) { b.Add(l.ifd0, b.Raw(271, 2, 0xFFFFFFFF, 8)); }},
        {"rational wrapping the offset",
         [](TiffBuilder& b, const Layout& l) { b.Add(l.exif, b.Raw(33434, 5, 1, 0xFFFFFFFC)); }},
        {"ISO array past the end",
         [](TiffBuilder& b, const Layout& l) { b.Add(l.exif, b.Raw(34855, 3, 0x40000000, 8)); }},
        {"maker note past the end",
         [](TiffBuilder& b, const Layout& l) {
             // Adding the length 0x100 to this offset passes the largest signed 32-bit number.
             b.Add(l.exif, b.Raw(37500, 7, 0x100, 0x7FFFFFFF));
         }},
        {"UCS-2 text past the end",
         [](TiffBuilder& b, const Layout& l) { b.Add(l.ifd0, b.Raw(40091, 1, 100, 0x10000)); }},
        {"preview strip past the end",
         [](TiffBuilder& b, const Layout& l) {
             b.Add(l.ifd0, b.Long(256, {4000}));
             b.Add(l.ifd0, b.Long(257, {3000}));
             b.Add(l.ifd0, b.Short(258, {8, 8, 8}));
             b.Add(l.ifd0, b.Short(262, {2}));
             b.Add(l.ifd0, b.Raw(273, 4, 1, 0x10000000));
             // 4000 * 3000 * 3 = 36000000, so the strip's length agrees with the image's size and
             // only its position is wrong.
             b.Add(l.ifd0, b.Long(279, {36000000}));
         }},
        {"JPEG preview past the end",
         [](TiffBuilder& b, const Layout& l) {
             b.Add(l.ifd0, b.Raw(513, 4, 1, 8));
             // The data starts inside the file, at 8, but the length runs far beyond its end, so
             // checking the start alone would not be enough.
             b.Add(l.ifd0, b.Long(514, {0xFFFFFFF0}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        const Layout l = cameraLayout(b);
        c.build(b, l);
        Read(b.Build());
        // All fields are checked for every row, not just the spoiled one: the files hold no usable
        // value for any of them.
        EXPECT_EQ(p.EXIF_Make, "");
        EXPECT_EQ(p.EXIF_XPTitle, u"");
        EXPECT_EQ(p.EXIF_ExposureTime, 0.0);
        EXPECT_EQ(p.EXIF_ISOSpeedRatings[0], 0);
        EXPECT_TRUE(p.EXIF_MakerNote.IsEmpty());
        ASSERT_TRUE(p.EXIF_Bitmap);
        EXPECT_TRUE(p.EXIF_Bitmap->IsEmpty());
    }
}

// The two directories name each other as next, so a reader without a stop would go round forever.
// The first directory's make must survive the walk.
TEST_F(ARawFile, EndsDirectoryChainsThatLoopAndHeapsThatContainThemselves) {
    TiffBuilder b;
    const int ifd0 = b.AddDirectory();
    const int ifd1 = b.AddDirectory();
    b.Dir(ifd0).next = ifd1;
    b.Dir(ifd1).next = ifd0;
    b.Add(ifd0, b.Ascii(271, "Looped"));
    b.Add(ifd1, b.Ascii(271, "Other"));
    Read(b.Build());
    EXPECT_EQ(p.EXIF_Make, "Looped");

    // A root heap of 16 bytes whose table (at 0) lists one sub-heap: the whole
    // heap again.
    std::vector<uint8_t> file = {'I', 'I', 14, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R'};
    // One table row of type 0x300A with size 16 and offset 0, then the table offset 0: 2 + 10 + 4
    // = 16 bytes. Descending into the row leads to the same 16 bytes again, so the reader has to
    // limit its descent.
    file.insert(file.end(), {1, 0, 0x0A, 0x30, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Read(file);
    EXPECT_EQ(p.EXIF_Make, "Looped") << "nothing in the heap: the record is as it was";
}

// Every file of the regression corpus and of the corrupt samples shipped by
// Debian goes through the whole metadata path; the sanitizers judge the run.
std::vector<std::filesystem::path> corpusFiles() {
    std::vector<std::filesystem::path> files;
    auto addFolder = [&](const std::filesystem::path& folder) {
        std::error_code ec;
        // With the error code passed in, a folder that cannot be opened yields no files instead of
        // throwing; the test using the list checks that enough were found.
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
            if (e.is_regular_file()) files.push_back(e.path());
    };
    addFolder(std::filesystem::path(KELVARA_SOURCE_DIR) / "tests" / "data");
    for (const char* package : {"golang-github-rwcarlsen-goexif-dev", "checkit-tiff"}) {
        // Asks the package manager for each package's installed paths and keeps only the two
        // sample folders. A package that is not installed adds nothing.
        const auto r = kelvara::test::RunCommand({"dpkg", "-L", package});
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.ends_with("/goexif/exif/corrupt") || line.ends_with("/tiffs_should_fail"))
                addFolder(line);
    }
    return files;
}

// No result is compared, since the samples may be refused or read in part. The test passes when
// each call returns, and a build with sanitizers also reports bad memory use.
TEST(TheMetadataPath, SurvivesTheRegressionCorpusAndTheCorruptSamples) {
    const std::vector<std::filesystem::path> files = corpusFiles();
    ASSERT_GE(files.size(), 20u) << "install golang-github-rwcarlsen-goexif-dev and checkit-tiff";
    for (const auto& path : files) {
        SCOPED_TRACE(path.string());
        const std::vector<uint8_t> bytes = kelvara::test::ReadBytes(path.string());
        TIOParamsVals params;
        TIEMemoryStream stream(bytes);
        IEReadRawMetadata(stream, params);
        // Each file is loaded both as JPEG and as TIFF whatever it really holds, so both loaders
        // meet foreign data. A new stream and a new object for each pass keep the runs independent
        // of each other.
        for (int format : {ioJPEG, ioTIFF}) {
            TImgIO io;
            io.Params.SetGetThumbnail(format == ioJPEG);
            TIEMemoryStream again(bytes);
            io.LoadFromStream(again, format);
        }
    }
}

}  // namespace
