#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/exif_parser.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/ie_text.h"
#include "imaging/img_io.h"
#include "imaging/io_params.h"
#include "imaging/tiff_structure.h"
#include "tests/support/exiftool_report.h"
#include "tests/support/test_util.h"
#include "tests/support/tiff_builder.h"
#include "tests/support/tiff_dump.h"
#include "writers/exif_writer.h"
#include "writers/tiff_container.h"

namespace {

using kelvara::test::ReadBytes;
using kelvara::test::RunCommand;
using kelvara::test::TempDir;
using kelvara::test::WriteBytes;

// ---------------------------------------------------------------------------
// Reading the TIFF structure back.

using kelvara::test::Le16;
using kelvara::test::Le32;
using kelvara::test::TiffDump;
using Entry = kelvara::test::TiffDumpEntry;
using Ifd = kelvara::test::TiffDumpIfd;

// The TIFF structure of the metadata-only buffer, after "Exif", 0, 0.
std::vector<uint8_t> exifTiff(TIOParamsVals& p) {
    // The prefix "Exif", 0, 0 takes 6 bytes and the smallest TIFF header 8, hence 14. Offsets
    // inside the block count from the "II" of that header, so the prefix has to go before anything
    // follows an offset.
    const std::vector<uint8_t> buf = SaveEXIFToStandardBuffer(p);
    EXPECT_GE(buf.size(), 14u);
    EXPECT_EQ(0, std::memcmp(buf.data(), "Exif\0\0II*\0", 10));
    return std::vector<uint8_t>(buf.begin() + 6, buf.end());
}

// One parsed block: the dump with its bytes, and copies of the three directories the tests look
// into. A directory that IFD0 does not point to stays empty; hasGps tells a missing GPS directory
// from an empty one.
struct Structure {
    explicit Structure(TiffDump d) : dump(std::move(d)) {}
    TiffDump dump;
    Ifd ifd0, exif, gps;
    bool hasGps = false;
    const std::vector<uint8_t>& bytes() const { return dump.Bytes(); }
};

// Saves the record anew on each call, so a test can change a field and call it again to see the
// effect. The EXIF and GPS directories are reached through their pointer entries in IFD0, which
// tests those pointers along the way.
Structure readStructure(TIOParamsVals& p) {
    Structure s{TiffDump(exifTiff(p))};
    EXPECT_EQ(s.dump.Ifd0Offset() % 2, 0u) << "IFD0 offset must be even";
    s.ifd0 = s.dump.Ifd0();
    if (auto exif = s.dump.Sub(s.ifd0, ietiff::tag::kExifIfd)) s.exif = *exif;
    if (auto gps = s.dump.Sub(s.ifd0, ietiff::tag::kGpsIfd)) {
        s.gps = *gps;
        s.hasGps = true;
    }
    return s;
}

// TIFF wants the entries of a directory sorted by tag. The comparison is strict, so a tag written
// twice fails as well; a directory of one entry or none passes.
void expectAscending(const Ifd& d) {
    for (size_t i = 1; i < d.entries.size(); ++i)
        EXPECT_LT(d.entries[i - 1].tag, d.entries[i].tag) << "at " << d.offset;
}

using P = TIOParamsVals;

// Marks fields as a reader marks those it finds: only marked fields are written.
void present(TIOParamsVals& p, std::initializer_list<TIEExifMember> members) {
    for (const TIEExifMember& m : members) IEExifMarkPresent(p, m);
}

// A record as a conversion leaves it: EXIF data from a camera file.
void fillCameraRecord(TIOParamsVals& p) {
    p.ResetEXIF();
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "Abc";     // 4 bytes with its zero: stands in the entry
    p.EXIF_Model = "Model";  // 6 bytes with its zero: out of line
    p.EXIF_Software = "Kelvara v1.0";
    p.EXIF_ExifVersion = "0220";
    p.EXIF_ExposureTime = 0.004;
    p.EXIF_FNumber = 5.6;
    p.EXIF_FocalLength = 3000.0;
    p.EXIF_ExposureBiasValue = -0.5;
    p.EXIF_ISOSpeedRatings[0] = 200;
    p.EXIF_ISOSpeedRatings[1] = 200;
    p.EXIF_XPTitle = u"A";    // 4 bytes with the terminator: in the entry
    p.EXIF_XPAuthor = u"AB";  // 6 bytes: out of line
    present(p, {&P::EXIF_ExifVersion, &P::EXIF_ExposureTime, &P::EXIF_FNumber, &P::EXIF_FocalLength,
                &P::EXIF_ExposureBiasValue, &P::EXIF_ISOSpeedRatings});
}

// ---------------------------------------------------------------------------

TEST(ARational, FollowsTheDenominatorRule) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int32_t num, den;
    };
    // The denominator starts at 1000000 and drops by tens until the numerator fits in 32 signed
    // bits. For -5000 the first try gives -5000000000, which does not fit, and 100000 gives
    // -500000000, which does. For 300000000.5 even a denominator of 10 gives 3000000005, so 1 is
    // left and the half is rounded to the even neighbour. NaN becomes 0 over the full denominator.
    const Case cases[] = {
        {0.004, 4000, 1000000},
        {5.6, 5600000, 1000000},
        {3000.0, 300000000, 100000},
        {0.0, 0, 1000000},
        {0.5, 500000, 1000000},  // never reduced
        {-0.5, -500000, 1000000},
        {-2147.483648, INT32_MIN, 1000000},  // the last negative that keeps 1000000
        {-5000.0, -500000000, 100000},       // below it the denominator shrinks too
        {2147483640.0, 2147483640, 1},
        {300000000.5, 300000000, 1},  // ties go to even
        {300000001.5, 300000002, 1},
        {3e9, INT32_MAX, 1},  // beyond 32 bits: saturates, never a zero denominator
        {inf, INT32_MAX, 1},
        {-inf, INT32_MIN, 1},
        {std::nan(""), 0, 1000000},
    };
    for (const Case& c : cases) {
        // 7 is in none of the expected pairs, so an output the function leaves unset shows up as a
        // failure.
        int32_t n = 7, d = 7;
        IEDoubleToRational(c.value, n, d);
        EXPECT_EQ(n, c.num) << c.value;
        EXPECT_EQ(d, c.den) << c.value;
    }
}

TEST(AnUnsignedRational, GoesOnTo4294967295WhereTheSignedOneSaturates) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        uint32_t num, den;
    };
    // The signed limit still picks the denominator: 3000 * 1000000 would fit in 32 unsigned bits,
    // yet 300000000/100000 is expected, the same pair as for the signed conversion. The wider
    // range matters from 2147483648 on, where the denominator is 1. The last case keeps the bits
    // of the negative numerator, 4294467296 when read as unsigned.
    const Case cases[] = {
        {0.004, 4000, 1000000},
        {3000.0, 300000000, 100000},
        {2147483647.0, 2147483647, 1},
        {3e9, 3000000000u, 1},
        {4294967295.0, 4294967295u, 1},  // what cameras write for an infinite distance
        {5e9, 4294967295u, 1},
        {inf, 4294967295u, 1},
        {-0.5, uint32_t(-500000), 1000000},  // as before: two's complement
    };
    for (const Case& c : cases) {
        uint32_t n = 7, d = 7;
        IEDoubleToUnsignedRational(c.value, n, d);
        EXPECT_EQ(n, c.num) << c.value;
        EXPECT_EQ(d, c.den) << c.value;
    }
}

TEST(TheExifBlock, WritesRationalsUnsignedAndTheSignedOnesSigned) {
    TIOParamsVals p;
    fillCameraRecord(p);
    p.EXIF_SubjectDistance = 4294967295.0;
    p.EXIF_ExposureBiasValue = 3e9;
    present(p, {&P::EXIF_SubjectDistance});
    const Structure s = readStructure(p);
    const Entry& distance = *s.exif.Find(37382);
    EXPECT_EQ(distance.type, 5);
    EXPECT_EQ(distance.Rational(), std::make_pair(4294967295u, 1u));
    const Entry& bias = *s.exif.Find(37380);
    EXPECT_EQ(bias.type, 10);
    EXPECT_EQ(bias.Rational(), std::make_pair(uint32_t(INT32_MAX), 1u));

    // A negative value, which RATIONAL cannot hold, goes as SRATIONAL rather
    // than as the huge number its bits make unsigned (4260 degrees of longitude).
    p.EXIF_FNumber = -2.5;
    p.EXIF_GPSLongitudeDegrees = -34.25;
    present(p, {&P::EXIF_FNumber, &P::EXIF_GPSLongitudeDegrees});
    const Structure negative = readStructure(p);
    const Entry& fNumber = *negative.exif.Find(33437);
    EXPECT_EQ(fNumber.type, 10);
    EXPECT_EQ(fNumber.Rational(), std::make_pair(uint32_t(-2500000), 1000000u));
    ASSERT_TRUE(negative.hasGps);
    EXPECT_EQ(negative.gps.Find(4)->type, 10);
}

TEST(TheExifBlock, WritesTheImageSizeAsShortOrAsLongBeyond65535) {
    TIOParamsVals p;
    fillCameraRecord(p);
    // 65535 is the largest value a SHORT (type 3) holds; the height needs a LONG (type 4).
    p.EXIF_ExifImageWidth = 65535;
    p.EXIF_ExifImageHeight = 70000;
    const Structure s = readStructure(p);
    EXPECT_EQ(s.exif.Find(40962)->type, 3);
    EXPECT_EQ(s.exif.Find(40962)->Integer(), 65535);
    const Entry& height = *s.exif.Find(40963);
    EXPECT_EQ(height.type, 4);
    // 70000 is 0x00011170, stored with the low byte first.
    EXPECT_EQ(height.value, (std::vector<uint8_t>{0x70, 0x11, 0x01, 0x00}));
}

TEST(TheExifBlock, WritesTheColorimetryTagsThatHoldValues) {
    TIOParamsVals p;
    p.EXIF_HasEXIFData = true;
    p.SetEXIF_WhitePoint(0, 0.3127);
    p.SetEXIF_YCbCrCoefficients(0, 0.299);
    p.EXIF_YCbCrPositioning = 2;
    p.SetEXIF_ReferenceBlackWhite(1, 255);
    p.SetEXIF_PrimaryChromaticities(0, 0.64);
    present(p, {&P::EXIF_WhitePoint, &P::EXIF_YCbCrCoefficients, &P::EXIF_YCbCrPositioning,
                &P::EXIF_ReferenceBlackWhite, &P::EXIF_PrimaryChromaticities});
    const Structure s = readStructure(p);
    struct Rationals {
        uint16_t tag;
        uint32_t count;
        uint32_t index;
        uint32_t numerator;
    };
    for (const Rationals r : {Rationals{318, 2, 0, 312700},
                              {319, 6, 0, 640000},
                              {529, 3, 0, 299000},
                              {532, 6, 1, 255000000}}) {
        const Entry* e = s.ifd0.Find(r.tag);
        ASSERT_NE(e, nullptr) << r.tag;
        EXPECT_EQ(e->type, 5);
        EXPECT_EQ(e->count, r.count);
        EXPECT_EQ(e->Rational(r.index), std::make_pair(r.numerator, 1000000u)) << r.tag;
    }
    EXPECT_EQ(s.ifd0.Find(531)->Integer(), 2);
}

// Nothing is written for its reset value: a record without camera data gets
// what the program states of every file it writes, and what EXIF requires of a
// JPEG's block.
TEST(TheExifBlock, OfAFreshlyResetRecordHoldsOnlyWhatTheProgramStates) {
    TIOParamsVals p;
    p.ResetEXIF();
    p.EXIF_HasEXIFData = true;
    p.EXIF_ExifImageWidth = 64;  // the image written, as the IO object sets it
    p.EXIF_ExifImageHeight = 48;
    const Structure s = readStructure(p);

    EXPECT_EQ(s.ifd0.Tags(), (std::vector<uint16_t>{274, 296, 531, 34665}));
    EXPECT_EQ(s.ifd0.next, 0u);
    EXPECT_EQ(s.ifd0.Find(274)->Integer(), 1);  // TIFF_Orientation
    EXPECT_EQ(s.ifd0.Find(296)->Integer(), 2);
    EXPECT_EQ(s.ifd0.Find(531)->Integer(), 1);  // centred, as a JPEG must say

    EXPECT_EQ(s.exif.Tags(), (std::vector<uint16_t>{36864, 37121, 40960, 40961, 40962, 40963}));
    EXPECT_EQ(s.exif.next, 0u);
    const Entry& version = *s.exif.Find(36864);
    EXPECT_EQ(version.type, 7);
    EXPECT_EQ(version.value, (std::vector<uint8_t>{'0', '2', '3', '2'}));
    EXPECT_EQ(s.exif.Find(40960)->value, (std::vector<uint8_t>{'0', '1', '0', '0'}));
    EXPECT_EQ(s.exif.Find(40961)->Integer(), 1);  // sRGB: no profile says otherwise
    // The components the JPEG writer stores: Y, Cb, Cr by default, R, G, B as
    // the conversion writes them.
    EXPECT_EQ(s.exif.Find(37121)->value, (std::vector<uint8_t>{1, 2, 3, 0}));
    p.JPEG_ColorSpace = ioJPEG_RGB;
    EXPECT_EQ(readStructure(p).exif.Find(37121)->value, (std::vector<uint8_t>{4, 5, 6, 0}));
    EXPECT_FALSE(s.hasGps);
}

// The fields that describe a compressed image go into a JPEG's block only.
TEST(TheExifBlock, InsideATiffLeavesOutWhatDescribesCompressedData) {
    TIOParamsVals p;
    fillCameraRecord(p);
    p.EXIF_ExifImageWidth = 64;
    p.EXIF_ExifImageHeight = 48;
    p.EXIF_CompressedBitsPerPixel = 4;
    present(p, {&P::EXIF_CompressedBitsPerPixel});
    TIEMemoryStream stream;
    const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    stream.Write(header, 8);
    bool aborting = false;
    TIETIFFEntryList ifd0(stream, 0, &aborting);
    WriteEXIFTags(ifd0, p, TIEExifContainer::Tiff);
    const uint32_t at = ifd0.WriteDirectory(0);
    std::vector<uint8_t> bytes = stream.Data();
    ietiff::StoreLE32(bytes.data() + 4, at);
    TiffDump dump(bytes);
    const Ifd exif = *dump.Sub(dump.Ifd0(), ietiff::tag::kExifIfd);
    for (uint16_t tag : {37121, 37122, 40962, 40963}) EXPECT_EQ(exif.Find(tag), nullptr) << tag;
    EXPECT_NE(exif.Find(36864), nullptr);
    EXPECT_EQ(dump.Ifd0().Find(531), nullptr);
}

TEST(TheExifBlock, PlacesValuesInTheEntryOrOutOfLineAtEvenOffsets) {
    TIOParamsVals p;
    fillCameraRecord(p);
    p.EXIF_ImageDescription = "Sunset";  // 7 bytes with its zero: leaves an odd position
    p.EXIF_XResolution = 300.9;
    const Structure s = readStructure(p);
    expectAscending(s.ifd0);
    expectAscending(s.exif);

    const Entry& make = *s.ifd0.Find(271);
    EXPECT_EQ(make.count, 4u);
    EXPECT_TRUE(make.inEntry);
    EXPECT_EQ(make.Text(), std::string("Abc\0", 4));

    const Entry& model = *s.ifd0.Find(272);
    EXPECT_EQ(model.count, 6u);
    EXPECT_EQ(model.field % 2, 0u);
    EXPECT_EQ(model.Text(), std::string("Model\0", 6));

    // One zero byte, and only one, between the odd-sized description and the
    // resolution written after it.
    const Entry& desc = *s.ifd0.Find(270);
    const Entry& xres = *s.ifd0.Find(282);
    EXPECT_EQ(desc.count, 7u);
    EXPECT_EQ(xres.field, desc.field + 8);
    EXPECT_EQ(s.bytes()[desc.field + 7], 0);
    EXPECT_EQ(xres.Rational(), std::make_pair(300u, 1u));  // truncated, over 1
    EXPECT_EQ(s.ifd0.Find(283), nullptr);                  // YResolution is 0.0

    const Entry& title = *s.ifd0.Find(40091);  // one character
    EXPECT_EQ(title.type, 1);
    EXPECT_EQ(title.count, 4u);
    EXPECT_TRUE(title.inEntry);
    EXPECT_EQ(title.value, (std::vector<uint8_t>{'A', 0, 0, 0}));
    const Entry& author = *s.ifd0.Find(40093);  // two characters
    EXPECT_EQ(author.count, 6u);
    EXPECT_FALSE(author.inEntry);
    EXPECT_EQ(author.field % 2, 0u);
    EXPECT_EQ(author.value, (std::vector<uint8_t>{'A', 0, 'B', 0, 0, 0}));

    const Entry& version = *s.exif.Find(36864);
    EXPECT_EQ(version.type, 7);
    EXPECT_EQ(version.count, 4u);
    EXPECT_EQ(version.value, (std::vector<uint8_t>{0x30, 0x32, 0x32, 0x30}));

    EXPECT_EQ(s.exif.Find(33434)->Rational(), std::make_pair(4000u, 1000000u));
    EXPECT_EQ(s.exif.Find(33437)->Rational(), std::make_pair(5600000u, 1000000u));
    EXPECT_EQ(s.exif.Find(37386)->Rational(), std::make_pair(300000000u, 100000u));
    const Entry& bias = *s.exif.Find(37380);
    EXPECT_EQ(bias.type, 10);  // signed, so -0.5 reads back as -0.5
    EXPECT_EQ(bias.Rational(), std::make_pair(uint32_t(-500000), 1000000u));
    for (const Entry& e : s.exif.entries)
        if (!e.inEntry) {
            EXPECT_EQ(e.field % 2, 0u) << e.tag;
        }
    EXPECT_EQ(s.exif.offset % 2, 0u);
}

TEST(TheExifBlock, EndsEveryTextWithOneZeroByte) {
    struct Case {
        std::string text;
        uint32_t count;  // 0: no entry
        bool inEntry;
    };
    // The zero counts towards the 4 bytes that fit in the entry: "Abc" makes 3 + 1 = 4 and stays,
    // "Abcd" makes 5 and moves out. The last case needs its explicit length, since a plain literal
    // would end at the first zero.
    const Case cases[] = {
        {"", 0, false},
        {"Abc", 4, true},
        {"Abcd", 5, false},
        {std::string("Abc\0", 4), 4, true},  // read with its zero: no second one
    };
    for (const Case& c : cases) {
        TIOParamsVals p;
        fillCameraRecord(p);
        p.EXIF_Artist = c.text;
        const Structure s = readStructure(p);
        const Entry* e = s.ifd0.Find(315);
        if (c.count == 0) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_EQ(e->count, c.count) << c.text;
        EXPECT_EQ(e->inEntry, c.inEntry) << c.text;
        EXPECT_EQ(e->value.back(), 0) << c.text;
    }
}

// What the reader takes from a block, written again, reads back the same:
// texts ending in zero bytes and short texts too long for their entry (both
// found by the round-trip fuzz target) once lost a byte on every save.
TEST(TheExifBlock, GivesBackWhatWasReadFromIt) {
    const auto readBack = [](TIOParamsVals& from) {
        from.EXIF_HasEXIFData = true;
        const std::vector<uint8_t> block = SaveEXIFToStandardBuffer(from);
        TIEByteSource source(block.data() + 6, block.size() - 6);
        const TIETiffStructure tiff(source, 0);
        auto to = std::make_unique<TIOParamsVals>();
        IEReadExifStructure(tiff, *to, TIEExifAbsent::CameraDefaults);
        return to;
    };
    const std::string texts[] = {"Abc", std::string("Ab\0", 3), std::string("Abcdef\0", 7),
                                 std::string("A\0bcdef\0\0", 10), "A long description"};
    for (const std::string& text : texts) {
        TIOParamsVals p;
        fillCameraRecord(p);
        p.EXIF_DateTime = text;
        p.EXIF_GPSLongitudeRef = text;
        present(p, {&P::EXIF_GPSLongitudeRef});
        const auto once = readBack(p);
        const auto twice = readBack(*once);
        EXPECT_EQ(twice->EXIF_DateTime, once->EXIF_DateTime) << text;
        EXPECT_EQ(twice->EXIF_GPSLongitudeRef, once->EXIF_GPSLongitudeRef) << text;
        // The first reading may only add the terminating zero of a short text.
        EXPECT_EQ(once->EXIF_DateTime.substr(0, text.size()), text);
    }
    TIOParamsVals p;
    fillCameraRecord(p);
    p.EXIF_GPSVersionID = "2.2.0.0.1";  // five bytes: out of line
    present(p, {&P::EXIF_GPSVersionID});
    EXPECT_EQ(readBack(p)->EXIF_GPSVersionID, "2.2.0.0.1");
}

// What the record has no member for travels as the camera wrote it: standard
// tags of the EXIF and GPS directories, the interoperability directory (into
// a JPEG's block), and a field whose value its rule cannot read as a number (a
// phone's position as text) instead of numbers made from its characters.
TEST(TheExifBlock, CarriesWhatTheRecordHasNoMemberFor) {
    kelvara::test::TiffBuilder b;
    const int ifd0 = b.AddDirectory(), exif = b.AddDirectory(), gps = b.AddDirectory(),
              interop = b.AddDirectory();
    b.Add(ifd0, b.Pointer(ietiff::tag::kExifIfd, exif));
    b.Add(ifd0, b.Pointer(ietiff::tag::kGpsIfd, gps));
    b.Add(exif, b.Ascii(ietiff::tag::kLensModel, "KL 35mm F1.4"));
    b.Add(exif, b.Short(ietiff::tag::kSubjectArea, {100, 80, 20, 20}));
    b.Add(exif, b.Pointer(ietiff::tag::kInteropIfd, interop));
    b.Add(exif, b.Ascii(0xC000, "private"));  // not of the standard: not carried
    b.Add(interop, b.Ascii(ietiff::tag::kInteropIndex, "R03"));
    b.Add(gps, b.Ascii(1, "N"));
    b.Add(gps, b.Ascii(2, "52,00000,50,00000,34,01180"));
    // A tag written twice: the first entry is the one that is read, and goes.
    b.Add(gps, b.Ascii(4, "13,00000,24,00000"));
    b.Add(gps, b.Rational(4, {{13, 1}, {24, 1}, {0, 1}}));
    b.SortEntries();
    const std::vector<uint8_t> file = b.Build();
    TIEByteSource source(file.data(), file.size());
    const TIETiffStructure tiff(source, 0);
    TIOParamsVals p;
    IEReadExifStructure(tiff, p, TIEExifAbsent::Keep);
    EXPECT_EQ(p.EXIF_GPSLatitudeDegrees, 0.0);  // not 53, the code of '5'

    const Structure s = readStructure(p);
    const Entry& lens = *s.exif.Find(ietiff::tag::kLensModel);
    EXPECT_EQ(lens.Text(), std::string("KL 35mm F1.4\0", 13));
    EXPECT_EQ(s.exif.Find(ietiff::tag::kSubjectArea)->count, 4u);
    EXPECT_EQ(s.exif.Find(0xC000), nullptr);
    const Ifd interopDir = *s.dump.Sub(s.exif, ietiff::tag::kInteropIfd);
    EXPECT_EQ(interopDir.Find(ietiff::tag::kInteropIndex)->Text(), std::string("R03\0", 4));
    ASSERT_TRUE(s.hasGps);
    const Entry& latitude = *s.gps.Find(2);
    EXPECT_EQ(latitude.type, ietiff::kAscii);
    EXPECT_EQ(latitude.Text(), std::string("52,00000,50,00000,34,01180\0", 27));
    EXPECT_EQ(s.gps.Find(4)->type, ietiff::kAscii);
}

TEST(TheExifBlock, WritesASecondIsoValueOnlyWhenItDiffersFromTheFirst) {
    struct Case {
        int first, second;
        std::vector<uint16_t> want;
    };
    // A second value of 0 counts as none, while a first value of 0 is still written. Two values
    // take 2 * 2 = 4 bytes.
    const Case cases[] = {{400, 400, {400}}, {400, 0, {400}}, {100, 200, {100, 200}}, {0, 0, {0}}};
    for (const Case& c : cases) {
        TIOParamsVals p;
        fillCameraRecord(p);
        p.EXIF_ISOSpeedRatings[0] = c.first;
        p.EXIF_ISOSpeedRatings[1] = c.second;
        const Structure st = readStructure(p);
        const Entry& iso = *st.exif.Find(34855);
        // The loop below indexes as many values as are wanted, so a wrong count has to end the
        // test first.
        ASSERT_EQ(iso.count, c.want.size()) << c.first << " " << c.second;
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(iso.Integer(i), c.want[i]);
    }
}

TEST(TheExifBlock, WritesTheOptionalExifEntriesOnlyWhenPresent) {
    TIOParamsVals p;
    fillCameraRecord(p);
    p.EXIF_ExposureMode = 0;  // 0 is a value, -1 means absent
    p.EXIF_DigitalZoomRatio = 1.5;
    p.EXIF_FlashPixVersion = "0100";
    p.EXIF_UserCommentCode = std::string("ASCII\0\0\0", 8);
    p.EXIF_UserComment = "hi";
    p.EXIF_ImageUniqueID = "id";
    present(p, {&P::EXIF_ExposureMode, &P::EXIF_DigitalZoomRatio, &P::EXIF_FlashPixVersion,
                &P::EXIF_UserCommentCode, &P::EXIF_UserComment});
    const Structure s = readStructure(p);
    EXPECT_NE(s.exif.Find(41986), nullptr);
    EXPECT_EQ(s.exif.Find(41987), nullptr);
    EXPECT_EQ(s.exif.Find(41988)->Rational(), std::make_pair(1500000u, 1000000u));
    EXPECT_EQ(s.exif.Find(41989), nullptr);
    EXPECT_EQ(s.exif.Find(40960)->value, (std::vector<uint8_t>{'0', '1', '0', '0'}));
    const Entry& comment = *s.exif.Find(37510);
    EXPECT_EQ(comment.type, 7);  // the character code, then the text, no zero
    EXPECT_EQ(comment.value, (std::vector<uint8_t>{'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i'}));
    EXPECT_EQ(s.exif.Find(42016)->count, 3u);
}

TEST(TheGpsDirectory, IsWrittenWheneverTheRecordHoldsGpsDataWithAVersionOfItsOwnOr220) {
    TIOParamsVals p;
    fillCameraRecord(p);
    EXPECT_FALSE(readStructure(p).hasGps);
    EXPECT_EQ(readStructure(p).ifd0.Find(34853), nullptr);

    // Many cameras write their position without GPSVersionID.
    p.EXIF_GPSLatitudeRef = "N";
    p.EXIF_GPSLatitudeDegrees = 37;
    present(p, {&P::EXIF_GPSLatitudeRef, &P::EXIF_GPSLatitudeDegrees});
    const Structure noVersion = readStructure(p);
    ASSERT_TRUE(noVersion.hasGps);
    EXPECT_EQ(noVersion.gps.Find(0)->value, (std::vector<uint8_t>{2, 2, 0, 0}));
    EXPECT_EQ(noVersion.gps.Find(2)->Rational(0), std::make_pair(37000000u, 1000000u));
    p.EXIF_GPSVersionID = "2.3.0.0";
    EXPECT_EQ(readStructure(p).gps.Find(0)->value, (std::vector<uint8_t>{2, 3, 0, 0}));

    p.EXIF_GPSVersionID = "2.2.0.0";
    p.EXIF_GPSLatitudeMinutes = 33;
    p.EXIF_GPSLatitudeSeconds = 59.4;
    p.EXIF_GPSLongitudeRef = "East";  // more than a letter
    p.EXIF_GPSDateStamp = "2024:05:01";
    p.EXIF_GPSSpeed = 0;  // 0 is a speed
    present(p, {&P::EXIF_GPSVersionID, &P::EXIF_GPSLongitudeRef, &P::EXIF_GPSSpeed});
    const Structure s = readStructure(p);
    ASSERT_TRUE(s.hasGps);
    expectAscending(s.gps);
    // What the record holds, and nothing for what it does not: no empty
    // reference letters, no zero positions.
    EXPECT_EQ(s.gps.Tags(), (std::vector<uint16_t>{0, 1, 2, 3, 13, 29}));
    EXPECT_EQ(s.gps.offset % 2, 0u);

    const Entry& version = *s.gps.Find(0);
    EXPECT_EQ(version.type, 1);  // BYTE, as EXIF says
    EXPECT_EQ(version.count, 4u);
    EXPECT_EQ(version.value, (std::vector<uint8_t>{2, 2, 0, 0}));
    // A reference is a letter and its zero.
    for (uint16_t tag : {1, 3}) {
        EXPECT_EQ(s.gps.Find(tag)->type, 2);
        EXPECT_EQ(s.gps.Find(tag)->count, 2u);
    }
    EXPECT_EQ(s.gps.Find(1)->value, (std::vector<uint8_t>{'N', 0}));
    EXPECT_EQ(s.gps.Find(3)->value, (std::vector<uint8_t>{'E', 0}));
    const Entry& lat = *s.gps.Find(2);
    EXPECT_EQ(lat.count, 3u);
    EXPECT_EQ(lat.Rational(2), std::make_pair(59400000u, 1000000u));
    EXPECT_EQ(s.gps.Find(13)->Rational(), std::make_pair(0u, 1000000u));
}

// The store's own layout counts offsets from the note's first byte: written
// out, they count from the output's TIFF header. Large entries go too.
TEST(TheMakerNote, IsWrittenWithOffsetsValidInTheOutput) {
    TIOParamsVals p;
    fillCameraRecord(p);
    std::vector<uint8_t> big(5000, 0xCD), six = {1, 2, 3, 4, 5, 6};
    p.EXIF_MakerNote.SetEntries({
        {0x0001, 3, 2, {0x11, 0x22, 0x33, 0x44}},  // exactly 4 bytes: stays in the entry
        {0x0002, 7, 5000, big},                    // out of line, however large
        {0x0003, 2, 6, six},                       // out of line
    });
    const Structure s = readStructure(p);
    const Entry& note = *s.exif.Find(37500);
    EXPECT_EQ(note.type, 7);
    EXPECT_EQ(note.field % 2, 0u);
    const std::vector<uint8_t>& block = note.value;
    ASSERT_EQ(block.size(), 2 + 12 * 3 + 5000 + 6u);
    EXPECT_EQ(note.count, block.size());
    EXPECT_EQ(Le16(block, 0), 3);
    EXPECT_EQ(Le16(block, 2), 0x0001);
    EXPECT_EQ(Le32(block, 10), 0x44332211u);
    EXPECT_EQ(Le16(block, 14), 0x0002);
    EXPECT_EQ(Le32(block, 22), note.field + 38);  // absolute offset in the output
    EXPECT_EQ(s.bytes()[note.field + 38], 0xCD);
    EXPECT_EQ(Le16(block, 26), 0x0003);
    EXPECT_EQ(Le32(block, 34), note.field + 5038);
    EXPECT_EQ(std::vector<uint8_t>(s.bytes().begin() + note.field + 5038,
                                   s.bytes().begin() + note.field + 5044),
              six);
}

// A JPEG's EXIF must fit in one APP1 segment: a maker note too large for it
// (a RAW file's, previews and all) stays behind, the rest of the block does not.
TEST(TheMakerNote, StaysBehindWhenTheJpegSegmentCannotHoldIt) {
    TIOParamsVals p;
    fillCameraRecord(p);
    p.EXIF_MakerNote.SetEntries({{0x0001, 7, 70000, std::vector<uint8_t>(70000, 0x5A)}});
    const std::vector<uint8_t> buf = SaveEXIFToStandardBuffer(p);
    EXPECT_LE(buf.size(), 65533u);
    const Structure s = readStructure(p);
    EXPECT_EQ(s.exif.Find(37500), nullptr);
    EXPECT_EQ(s.exif.Find(33434)->Rational(), std::make_pair(4000u, 1000000u));
    EXPECT_FALSE(p.EXIF_MakerNote.IsEmpty());  // the record keeps it, for a TIFF
}

// A store handed over in its layout keeps only what it can describe.
TEST(TheMakerNote, SkipsEntriesItCannotSizeOrFind) {
    TIOParamsVals p;
    fillCameraRecord(p);
    // Hand-made store: an entry of type 13 (no known size), one whose value lies
    // past the store's end, and one good SHORT.
    std::vector<uint8_t> store(2 + 3 * 12, 0);
    store[0] = 3;
    const auto entry = [&](size_t i, uint16_t tag, uint16_t type, uint32_t count, uint32_t v) {
        uint8_t* e = store.data() + 2 + 12 * i;
        e[0] = uint8_t(tag), e[1] = uint8_t(tag >> 8), e[2] = uint8_t(type), e[3] = 0;
        std::memcpy(e + 4, &count, 4);
        std::memcpy(e + 8, &v, 4);
    };
    entry(0, 0x10, 13, 1, 0);
    entry(1, 0x11, 2, 40, 5000);
    entry(2, 0x12, 3, 1, 7);
    // SetData takes the raw bytes, which lets the test store entries that do not make sense.
    p.EXIF_MakerNote.SetData(store);
    const Structure s = readStructure(p);
    const Entry& note = *s.exif.Find(37500);
    // One entry survives, 2 + 12 = 14 bytes, and the count inside the note must say 1 and not the
    // 3 of the store.
    ASSERT_EQ(note.value.size(), 14u);
    EXPECT_EQ(Le16(note.value, 0), 1);
    EXPECT_EQ(Le16(note.value, 2), 0x12);

    // Fewer than 12 bytes: no maker note at all.
    p.EXIF_MakerNote.SetData({1, 0, 0});
    EXPECT_EQ(readStructure(p).exif.Find(37500), nullptr);
}

TEST(TheExifBuffer, CarriesTheThumbnailInASecondDirectoryAsOldStyleJpeg) {
    TIOParamsVals p;
    fillCameraRecord(p);
    TIEBitmap& thumb = p.EXIF_Bitmap.Create();
    thumb.Allocate(64, 48, ie24RGB);
    // The largest values are 63 * 4 = 252 and 47 * 5 = 235, so the gradient fits in a byte without
    // wrapping.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) thumb.SetPixelRGB(x, y, {uint8_t(x * 4), uint8_t(y * 5), 90});
    const Structure s = readStructure(p);
    // A next offset of 0 means there is no second directory, and the lines below would have
    // nothing to read.
    ASSERT_NE(s.ifd0.next, 0u);
    EXPECT_EQ(s.ifd0.next % 2, 0u);
    const Ifd thumbDir = s.dump.Ifd(s.ifd0.next);
    EXPECT_EQ(thumbDir.next, 0u);
    EXPECT_EQ(thumbDir.Tags(), (std::vector<uint16_t>{254, 256, 257, 258, 259, 262, 273, 277, 278,
                                                      279, 282, 283, 296, 512, 513, 514, 530}));
    // 6 stands for old-style JPEG as the compression and for YCbCr as the photometric
    // interpretation.
    EXPECT_EQ(thumbDir.Find(259)->Integer(), 6);
    EXPECT_EQ(thumbDir.Find(262)->Integer(), 6);
    EXPECT_EQ(thumbDir.Find(282)->Rational(), std::make_pair(0u, 1u));
    // Tags 513 and 514 give the place and length of the whole JPEG stream, which must begin with
    // the marker FF D8 and end with FF D9.
    const uint32_t j = thumbDir.Find(513)->field, len = thumbDir.Find(514)->field;
    ASSERT_LE(size_t(j) + len, s.bytes().size());
    EXPECT_EQ(s.bytes()[j], 0xFF);
    EXPECT_EQ(s.bytes()[j + 1], 0xD8);
    EXPECT_EQ(s.bytes()[j + len - 2], 0xFF);
    EXPECT_EQ(s.bytes()[j + len - 1], 0xD9);
    // The strip is a part of that same stream: it starts at the scan marker FF DA and runs to the
    // end, so its length is the end of the stream, j + len, less its own start.
    const uint32_t scan = thumbDir.Find(273)->field;
    EXPECT_EQ(s.bytes()[scan], 0xFF);
    EXPECT_EQ(s.bytes()[scan + 1], 0xDA);
    EXPECT_EQ(thumbDir.Find(279)->field, j + len - scan);
    // The record's own EXIF data is untouched by the thumbnail's record.
    EXPECT_EQ(s.exif.Find(33434)->Rational(), std::make_pair(4000u, 1000000u));
}

// EXIF keeps a JPEG's thumbnail as JPEG data: gray, palette, bilevel and CMYK
// thumbnails too are made YCbCr JPEG, whose scan a JPEG decoder reads.
TEST(TheExifBuffer, WritesAThumbnailOfEveryPixelFormatAsOldStyleJpeg) {
    for (const TIEPixelFormat pf : {ie1g, ie8p, ie8g, ie16g, ieCMYK, ie48RGB}) {
        TIOParamsVals p;
        fillCameraRecord(p);
        TIEBitmap& thumb = p.EXIF_Bitmap.Create();
        thumb.Allocate(40, 30, pf);
        for (size_t i = 0; i < thumb.ByteSize(); ++i) thumb.Bits()[i] = uint8_t(i * 7);
        if (pf == ie8p) thumb.Palette().assign(256, TRGB{20, 120, 220});
        const Structure s = readStructure(p);
        ASSERT_NE(s.ifd0.next, 0u) << pf;
        const Ifd thumbDir = s.dump.Ifd(s.ifd0.next);
        EXPECT_EQ(thumbDir.Find(259)->Integer(), 6) << pf;
        EXPECT_EQ(thumbDir.Find(262)->Integer(), 6) << pf;
        EXPECT_EQ(thumbDir.Find(277)->Integer(), 3) << pf;
        EXPECT_EQ(thumbDir.Find(256)->Integer(), 40) << pf;
        const uint32_t j = thumbDir.Find(513)->field, len = thumbDir.Find(514)->field;
        ASSERT_LE(size_t(j) + len, s.bytes().size()) << pf;
        TIEMemoryStream jpeg(s.bytes().data() + j, len);
        TImgIO io;
        io.LoadFromStream(jpeg, ioJPEG);
        EXPECT_EQ(io.Bitmap().Width(), 40) << pf;
        EXPECT_EQ(io.Bitmap().Height(), 30) << pf;
    }
}

// ---------------------------------------------------------------------------
// exiftool as the judge.

std::string findTool(const std::string& name) {
    // Goes through the directories of PATH in order and returns the first executable of that name,
    // or an empty string if there is none or PATH is not set.
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// A macro because FAIL() returns from the function it stands in, which has to be the test itself.
// A missing tool fails the test instead of skipping it, so the checks cannot drop out silently.
#define REQUIRE_TOOL(name)                                                    \
    if (findTool(name).empty()) {                                             \
        FAIL() << name << " is not installed (the setup script installs it)"; \
    }

// A record with the metadata a conversion writes, Korean texts included.
void fillFullRecord(TIOParamsVals& p) {
    fillCameraRecord(p);
    p.EXIF_Make = "Kamera";
    p.EXIF_Model = "K-100";
    p.EXIF_DateTime = "2024:05:01 12:34:56";
    p.EXIF_DateTimeOriginal = "2024:05:01 12:34:56";
    p.EXIF_Artist = "Kim";
    p.EXIF_Copyright = "(c) Kim";
    p.EXIF_XPTitle = IEUtf8ToUtf16("서울 야경");
    p.EXIF_XPComment = IEUtf8ToUtf16("Comment");
    p.EXIF_XPAuthor = IEUtf8ToUtf16("김");
    p.EXIF_XPKeywords = IEUtf8ToUtf16("night;city");
    p.EXIF_XPSubject = IEUtf8ToUtf16("Subject");
    p.EXIF_XResolution = 300;
    p.EXIF_YResolution = 300;
    p.EXIF_YCbCrPositioning = 1;
    p.EXIF_FocalPlaneResolutionUnit = 2;
    p.EXIF_SensingMethod = 2;
    p.EXIF_FileSource = 3;
    p.EXIF_SceneType = 1;
    p.EXIF_ExposureProgram = 2;
    p.EXIF_MeteringMode = 5;
    p.EXIF_Flash = 16;
    p.EXIF_ColorSpace = 1;
    p.EXIF_ExifImageWidth = 64;
    p.EXIF_ExifImageHeight = 48;
    p.EXIF_FlashPixVersion = "0100";
    p.EXIF_GPSVersionID = "2.2.0.0";
    p.EXIF_GPSLatitudeRef = "N";
    p.EXIF_GPSLatitudeDegrees = 37;
    p.EXIF_GPSLatitudeMinutes = 33;
    p.EXIF_GPSLatitudeSeconds = 59.4;
    p.EXIF_GPSLongitudeRef = "E";
    p.EXIF_GPSLongitudeDegrees = 126;
    p.EXIF_GPSLongitudeMinutes = 58;
    p.EXIF_GPSLongitudeSeconds = 40.68;
    p.EXIF_GPSAltitudeRef = "0";
    p.EXIF_GPSAltitude = 38.5;
    p.EXIF_GPSMapDatum = "WGS-84";
    present(p, {&P::EXIF_XResolution,         &P::EXIF_YResolution,
                &P::EXIF_YCbCrPositioning,    &P::EXIF_FocalPlaneResolutionUnit,
                &P::EXIF_SensingMethod,       &P::EXIF_FileSource,
                &P::EXIF_SceneType,           &P::EXIF_ExposureProgram,
                &P::EXIF_MeteringMode,        &P::EXIF_Flash,
                &P::EXIF_ColorSpace,          &P::EXIF_FlashPixVersion,
                &P::EXIF_GPSVersionID,        &P::EXIF_GPSLatitudeRef,
                &P::EXIF_GPSLatitudeDegrees,  &P::EXIF_GPSLatitudeMinutes,
                &P::EXIF_GPSLatitudeSeconds,  &P::EXIF_GPSLongitudeRef,
                &P::EXIF_GPSLongitudeDegrees, &P::EXIF_GPSLongitudeMinutes,
                &P::EXIF_GPSLongitudeSeconds, &P::EXIF_GPSAltitudeRef,
                &P::EXIF_GPSAltitude});
}

// exiftool's warnings about our EXIF, minus those that follow from the block's
// documented choices. Each choice is listed by the exact message it causes, so
// that any other warning fails the test.
std::vector<std::string> unexpectedWarnings(const std::string& file, bool insideTiff) {
    const std::set<std::string> documented = kelvara::test::DocumentedExifWarnings(insideTiff);
    const auto r = RunCommand({"exiftool", "-validate", "-warning", "-error", "-a", "-G1", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> bad;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        const std::string kind = line.substr(0, colon);
        if (kind.find("Validate") != std::string::npos) continue;
        const std::string message = colon == std::string::npos ? line : line.substr(colon + 2);
        if (kind.find("Warning") == std::string::npos || !documented.count(message))
            bad.push_back(line);
    }
    if (!r.err.empty()) bad.push_back("stderr: " + r.err);
    return bad;
}

// The values exiftool reads for the tags, as numbers where it has a choice.
std::map<std::string, std::string> exifValues(const std::string& file,
                                              const std::vector<std::string>& tags) {
    // -n asks for plain numbers, such as 0.004 in place of 1/250, and -s for tag names in place of
    // descriptions, so the map can be looked up by the names passed in.
    std::vector<std::string> argv = {"exiftool", "-n", "-s"};
    for (const std::string& t : tags) argv.push_back("-" + t);
    argv.push_back(file);
    const auto r = RunCommand(argv);
    std::map<std::string, std::string> out;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first separator, so a value that contains one stays whole. The name is
        // padded with spaces to a column, which are cut off before it becomes the key. A tag that
        // exiftool does not print gets no key.
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(name.find_last_not_of(' ') + 1);
        out[name] = line.substr(colon + 3);
    }
    return out;
}

TEST(ExiftoolOnOurExif, FindsNoErrorAndReadsBackWhatWeWrote) {
    REQUIRE_TOOL("exiftool");
    TempDir dir;
    TIOParamsVals p;
    fillFullRecord(p);

    // The metadata-only structure, as the JPEG writer embeds it.
    const std::vector<uint8_t> buf = SaveEXIFToStandardBuffer(p);
    const std::string exifFile = dir.File("block.exif");
    WriteBytes(exifFile, std::vector<uint8_t>(buf.begin() + 6, buf.end()));

    // The same block inside a TIFF with an image.
    TImgIO io;
    io.Bitmap().Allocate(64, 48, ie24RGB);
    io.Bitmap().Fill({10, 120, 200});
    fillFullRecord(io.Params);
    const std::string tiffFile = dir.File("image.tif");
    io.SaveToFileTIFF(tiffFile);

    for (const std::string& file : {exifFile, tiffFile}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(unexpectedWarnings(file, file == tiffFile), std::vector<std::string>{});
        auto v =
            exifValues(file, {"Make", "Model", "ExposureTime", "FNumber", "ExposureCompensation",
                              "ISO", "XPTitle", "XPAuthor", "XPKeywords", "GPSLatitudeRef",
                              "GPSLatitude", "GPSLongitude", "GPSAltitude", "GPSMapDatum"});
        EXPECT_EQ(v["Make"], "Kamera");
        EXPECT_EQ(v["Model"], "K-100");
        EXPECT_EQ(v["ExposureTime"], "0.004");
        EXPECT_EQ(v["FNumber"], "5.6");
        EXPECT_EQ(v["ExposureCompensation"], "-0.5");
        EXPECT_EQ(v["ISO"], "200");
        EXPECT_EQ(v["XPTitle"], "서울 야경");
        EXPECT_EQ(v["XPAuthor"], "김");
        EXPECT_EQ(v["XPKeywords"], "night;city");
        EXPECT_EQ(v["GPSLatitudeRef"], "N");
        ASSERT_FALSE(v["GPSLatitude"].empty());
        EXPECT_NEAR(std::stod(v["GPSLatitude"]), 37 + 33 / 60.0 + 59.4 / 3600, 1e-9);
        ASSERT_FALSE(v["GPSLongitude"].empty());
        EXPECT_NEAR(std::stod(v["GPSLongitude"]), 126 + 58 / 60.0 + 40.68 / 3600, 1e-9);
        EXPECT_EQ(v["GPSAltitude"], "38.5");
        EXPECT_EQ(v["GPSMapDatum"], "WGS-84");
        // GPSVersionID is four BYTEs, as EXIF types it.
        EXPECT_EQ(RunCommand({"exiftool", "-b", "-GPSVersionID", file}).out, "2 2 0 0");
    }
}

TEST(ExiftoolOnOurExif, FindsTheThumbnailAndDjpegDecodesIt) {
    REQUIRE_TOOL("exiftool");
    REQUIRE_TOOL("djpeg");
    TempDir dir;
    TIOParamsVals p;
    fillCameraRecord(p);
    TIEBitmap& thumb = p.EXIF_Bitmap.Create();
    thumb.Allocate(160, 120, ie24RGB);
    thumb.Fill({30, 140, 220});
    const std::vector<uint8_t> buf = SaveEXIFToStandardBuffer(p);
    const std::string exifFile = dir.File("thumb.exif");
    WriteBytes(exifFile, std::vector<uint8_t>(buf.begin() + 6, buf.end()));
    // -b writes the raw thumbnail to the output, whose bytes are saved unchanged as a JPEG file.
    const auto extracted = RunCommand({"exiftool", "-b", "-ThumbnailImage", exifFile});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    const std::string jpegFile = dir.File("thumb.jpg");
    WriteBytes(jpegFile, std::vector<uint8_t>(extracted.out.begin(), extracted.out.end()));
    const auto decoded = RunCommand({"djpeg", "-pnm", jpegFile});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    // The output must start with the header of a colour PNM of 160 by 120 pixels, so djpeg has
    // decoded the thumbnail at its full size; rfind from position 0 tests for a prefix.
    EXPECT_EQ(decoded.out.rfind("P6\n160 120\n255\n", 0), 0u);
}

}  // namespace
