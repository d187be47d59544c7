/*
 * Describes the EXIF metadata of a record as one table, each row tying a member of TIOParamsVals
 * to its text key, directory, tag, data type and rule for writing. buildTable makes the rows
 * through small helpers, IEExifFields keeps the single instance, and the lookups find a row by
 * key, member or tag. Text access, reset and presence marks then work on a row they are given. A
 * row's position is also the number of its presence bit, so rows must be passed on by reference
 * and not copied.
 */
#include "imaging/exif_fields.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <type_traits>

#include "imaging/ie_text.h"
#include "imaging/io_params.h"
#include "imaging/tiff_vocabulary.h"

namespace {

using P = TIOParamsVals;
using D = TIEExifDir;
using K = TIEExifKind;
using W = TIEExifWrite;
using namespace ietiff;

// Text that does not parse counts as 0, so a setter has no error to report; v is read only after a
// successful parse.
int32_t textToInt(std::string_view s) {
    int32_t v;
    return IEParseInt(s, v) ? v : 0;
}

double textToDouble(std::string_view s) {
    double v;
    return IEParseDouble(s, v) ? v : 0.0;
}

// Puts a row together; the helpers below fill in what their kind has in common. order is the rank
// within the directory when writing, and 0 keeps the row out of IEExifWriteOrder. part tells apart
// rows that share a tag. reset is the number IEExifFieldReset restores. set, when given, replaces
// the plain assignment in IEExifFieldSetText.
TIEExifField field(const char* key, TIEExifMember m, D dir, uint16_t tag, uint16_t type, K kind,
                   W write, uint8_t order, uint8_t part = 0, double reset = 0,
                   void (*set)(P&, std::string_view) = nullptr) {
    return {key, m, dir, tag, type, kind, write, order, part, reset, set};
}

TIEExifField text(const char* key, std::string P::*m, D dir, uint16_t tag, uint8_t order) {
    return field(key, m, dir, tag, kAscii, K::Text, W::IfNotEmpty, order);
}
// GPS reference letters: ASCII, a letter and its terminating zero.
TIEExifField shortText(const char* key, std::string P::*m, D dir, uint16_t tag, uint8_t order,
                       W write = W::Always) {
    return field(key, m, dir, tag, kAscii, K::ShortText, write, order);
}
// Version fields: four digits as UNDEFINED, without a zero.
TIEExifField version(const char* key, std::string P::*m, uint16_t tag, uint8_t order) {
    return field(key, m, D::Exif, tag, kUndefined, K::ShortText, W::Always, order);
}
// The member holds UTF-16 while the tag's type is BYTE, so a count in the file is in bytes, two
// per code unit.
TIEExifField xpText(const char* key, std::u16string P::*m, uint16_t tag, uint8_t order) {
    return field(key, m, D::Ifd0, tag, kByte, K::Ucs2, W::IfNotEmpty, order);
}
// reset and write belong together: a member where 0 is a real value, such as EXIF_Contrast, uses
// reset -1 with W::IfNotMinusOne, so that an unset member and a stored 0 stay distinct. Giving
// only one of the two would break that.
TIEExifField number(const char* key, int32_t P::*m, uint16_t tag, uint8_t order,
                    W write = W::Always, double reset = 0) {
    return field(key, m, D::Exif, tag, kShort, K::Short, write, order, 0, reset);
}
// type is kRational unless the tag is signed; then kSRational is passed, as for
// EXIF_BrightnessValue. The kind is K::Rational in both cases, so code that cares about the sign
// has to look at type.
TIEExifField rational(const char* key, double P::*m, D dir, uint16_t tag, uint8_t order,
                      uint16_t type = kRational, W write = W::Always, double reset = 0) {
    return field(key, m, dir, tag, type, K::Rational, write, order, 0, reset);
}
// The three numbers of a GPS position or time: the first one carries the
// directory order, the writer writes all three with it.
std::array<TIEExifField, 3> gpsTriple(const char* keys[3], double P::*m0, double P::*m1,
                                      double P::*m2, uint16_t tag, uint8_t order) {
    // All three rows share directory and tag and differ in part. For latitude the degrees have
    // order 3 and part 0, while minutes and seconds have order 0 with parts 1 and 2, so the
    // directory gets a single entry and each number can still be read and set under its own key.
    return {field(keys[0], m0, D::Gps, tag, kRational, K::GpsPart, W::Always, order, 0),
            field(keys[1], m1, D::Gps, tag, kRational, K::GpsPart, W::Always, 0, 1),
            field(keys[2], m2, D::Gps, tag, kRational, K::GpsPart, W::Always, 0, 2)};
}

// The position of a row here and its order number are independent: the position sets the presence
// bit, the order number the place in the written directory. EXIF_MAKE, for instance, is the second
// row but has order 13 in Ifd0. Order numbers other than 0 have to be unique within a directory,
// because IEExifWriteOrder sorts without keeping ties in place.
std::vector<TIEExifField> buildTable() {
    // K::Special goes with W::ByCode throughout this table: such a row is there for lookup,
    // presence, reset and order, while its form in the file is left to code written for it. The
    // three rows with a setter go through a method of TIOParamsVals instead of storing to the
    // member directly.
    std::vector<TIEExifField> t = {
        text("EXIF_IMAGEDESCRIPTION", &P::EXIF_ImageDescription, D::Ifd0, tag::kImageDescription,
             1),
        text("EXIF_MAKE", &P::EXIF_Make, D::Ifd0, tag::kMake, 13),
        text("EXIF_MODEL", &P::EXIF_Model, D::Ifd0, tag::kModel, 14),
        text("EXIF_SOFTWARE", &P::EXIF_Software, D::Ifd0, tag::kSoftware, 6),
        text("EXIF_ARTIST", &P::EXIF_Artist, D::Ifd0, tag::kArtist, 12),
        text("EXIF_DATETIME", &P::EXIF_DateTime, D::Ifd0, tag::kDateTimeTag, 15),
        text("EXIF_COPYRIGHT", &P::EXIF_Copyright, D::Ifd0, tag::kCopyright, 21),
        // Read into both orientation members; written from TIFF_Orientation.
        field("EXIF_ORIENTATION", &P::EXIF_Orientation, D::Ifd0, tag::kOrientation, kShort,
              K::Special, W::ByCode, 4, 0, 0,
              [](P& p, std::string_view s) { p.SetEXIF_Orientation(textToInt(s)); }),
        // Read in dots per inch whatever the unit; written as whole numbers
        // over 1, with ResolutionUnit 2.
        field("EXIF_XRESOLUTION", &P::EXIF_XResolution, D::Ifd0, tag::kXResolution, kRational,
              K::Special, W::ByCode, 2, 0, 0,
              [](P& p, std::string_view s) { p.SetEXIF_XResolution(textToDouble(s)); }),
        field("EXIF_YRESOLUTION", &P::EXIF_YResolution, D::Ifd0, tag::kYResolution, kRational,
              K::Special, W::ByCode, 3, 0, 0,
              [](P& p, std::string_view s) { p.SetEXIF_YResolution(textToDouble(s)); }),
        field("EXIF_RESOLUTIONUNIT", &P::EXIF_ResolutionUnit, D::Ifd0, tag::kResolutionUnit, kShort,
              K::Special, W::ByCode, 5),
        rational("EXIF_EXPOSURETIME", &P::EXIF_ExposureTime, D::Exif, tag::kExposureTime, 1),
        rational("EXIF_FNUMBER", &P::EXIF_FNumber, D::Exif, tag::kFNumber, 2),
        number("EXIF_EXPOSUREPROGRAM", &P::EXIF_ExposureProgram, tag::kExposureProgram, 3),
        version("EXIF_EXIFVERSION", &P::EXIF_ExifVersion, tag::kExifVersion, 5),
        text("EXIF_DATETIMEORIGINAL", &P::EXIF_DateTimeOriginal, D::Exif, tag::kDateTimeOriginal,
             6),
        text("EXIF_DATETIMEDIGITIZED", &P::EXIF_DateTimeDigitized, D::Exif, tag::kDateTimeDigitized,
             7),
        // The camera's compression: not the output's.
        rational("EXIF_COMPRESSEDBITSPERPIXEL", &P::EXIF_CompressedBitsPerPixel, D::Exif,
                 tag::kCompressedBitsPerPixel, 8, kRational, W::Never),
        // Signed in EXIF: a negative value must not read back as a huge one.
        rational("EXIF_SHUTTERSPEEDVALUE", &P::EXIF_ShutterSpeedValue, D::Exif,
                 tag::kShutterSpeedValue, 9, kSRational),
        rational("EXIF_APERTUREVALUE", &P::EXIF_ApertureValue, D::Exif, tag::kApertureValue, 10),
        rational("EXIF_BRIGHTNESSVALUE", &P::EXIF_BrightnessValue, D::Exif, tag::kBrightnessValue,
                 11, kSRational),
        rational("EXIF_EXPOSUREBIASVALUE", &P::EXIF_ExposureBiasValue, D::Exif,
                 tag::kExposureBiasValue, 12, kSRational),
        rational("EXIF_MAXAPERTUREVALUE", &P::EXIF_MaxApertureValue, D::Exif,
                 tag::kMaxApertureValue, 13),
        rational("EXIF_SUBJECTDISTANCE", &P::EXIF_SubjectDistance, D::Exif, tag::kSubjectDistance,
                 14),
        number("EXIF_METERINGMODE", &P::EXIF_MeteringMode, tag::kMeteringMode, 15),
        number("EXIF_LIGHTSOURCE", &P::EXIF_LightSource, tag::kLightSource, 16),
        number("EXIF_FLASH", &P::EXIF_Flash, tag::kFlash, 17),
        rational("EXIF_FOCALLENGTH", &P::EXIF_FocalLength, D::Exif, tag::kFocalLength, 18),
        text("EXIF_SUBSECTIME", &P::EXIF_SubsecTime, D::Exif, tag::kSubsecTime, 19),
        text("EXIF_SUBSECTIMEORIGINAL", &P::EXIF_SubsecTimeOriginal, D::Exif,
             tag::kSubsecTimeOriginal, 20),
        text("EXIF_SUBSECTIMEDIGITIZED", &P::EXIF_SubsecTimeDigitized, D::Exif,
             tag::kSubsecTimeDigitized, 21),
        version("EXIF_FLASHPIXVERSION", &P::EXIF_FlashPixVersion, tag::kFlashpixVersion, 22),
        number("EXIF_COLORSPACE", &P::EXIF_ColorSpace, tag::kColorSpace, 23),
        number("EXIF_EXIFIMAGEWIDTH", &P::EXIF_ExifImageWidth, tag::kPixelXDimension, 24,
               W::ShortOrLong),
        number("EXIF_EXIFIMAGEHEIGHT", &P::EXIF_ExifImageHeight, tag::kPixelYDimension, 25,
               W::ShortOrLong),
        text("EXIF_RELATEDSOUNDFILE", &P::EXIF_RelatedSoundFile, D::Exif, tag::kRelatedSoundFile,
             26),
        rational("EXIF_FOCALPLANEXRESOLUTION", &P::EXIF_FocalPlaneXResolution, D::Exif,
                 tag::kFocalPlaneXResolution, 27),
        rational("EXIF_FOCALPLANEYRESOLUTION", &P::EXIF_FocalPlaneYResolution, D::Exif,
                 tag::kFocalPlaneYResolution, 28),
        number("EXIF_FOCALPLANERESOLUTIONUNIT", &P::EXIF_FocalPlaneResolutionUnit,
               tag::kFocalPlaneResolutionUnit, 29),
        rational("EXIF_EXPOSUREINDEX", &P::EXIF_ExposureIndex, D::Exif, tag::kExposureIndex, 30),
        number("EXIF_SENSINGMETHOD", &P::EXIF_SensingMethod, tag::kSensingMethod, 31),
        // One byte each, as UNDEFINED.
        field("EXIF_FILESOURCE", &P::EXIF_FileSource, D::Exif, tag::kFileSource, kUndefined,
              K::Short, W::Always, 32),
        field("EXIF_SCENETYPE", &P::EXIF_SceneType, D::Exif, tag::kSceneType, kUndefined, K::Short,
              W::Always, 33),
        // One UNDEFINED value: the 8-byte character code, then the text.
        field("EXIF_USERCOMMENT", &P::EXIF_UserComment, D::Exif, tag::kUserComment, kUndefined,
              K::Special, W::ByCode, 0, 1),
        field("EXIF_USERCOMMENTCODE", &P::EXIF_UserCommentCode, D::Exif, tag::kUserComment,
              kUndefined, K::Special, W::ByCode, 45, 0),
        xpText("EXIF_XPTITLE", &P::EXIF_XPTitle, tag::kXpTitle, 7),
        xpText("EXIF_XPCOMMENT", &P::EXIF_XPComment, tag::kXpComment, 8),
        xpText("EXIF_XPAUTHOR", &P::EXIF_XPAuthor, tag::kXpAuthor, 9),
        xpText("EXIF_XPKEYWORDS", &P::EXIF_XPKeywords, tag::kXpKeywords, 10),
        xpText("EXIF_XPSUBJECT", &P::EXIF_XPSubject, tag::kXpSubject, 11),
        number("EXIF_EXPOSUREMODE", &P::EXIF_ExposureMode, tag::kExposureMode, 34, W::IfNotMinusOne,
               -1),
        number("EXIF_WHITEBALANCE", &P::EXIF_WhiteBalance, tag::kWhiteBalance, 35, W::IfNotMinusOne,
               -1),
        rational("EXIF_DIGITALZOOMRATIO", &P::EXIF_DigitalZoomRatio, D::Exif,
                 tag::kDigitalZoomRatio, 36, kRational, W::IfNotMinusOne, -1),
        number("EXIF_FOCALLENGTHIN35MMFILM", &P::EXIF_FocalLengthIn35mmFilm,
               tag::kFocalLengthIn35mmFilm, 37, W::IfNotMinusOne, -1),
        number("EXIF_SCENECAPTURETYPE", &P::EXIF_SceneCaptureType, tag::kSceneCaptureType, 38,
               W::IfNotMinusOne, -1),
        number("EXIF_GAINCONTROL", &P::EXIF_GainControl, tag::kGainControl, 39, W::IfNotMinusOne,
               -1),
        number("EXIF_CONTRAST", &P::EXIF_Contrast, tag::kContrast, 40, W::IfNotMinusOne, -1),
        number("EXIF_SATURATION", &P::EXIF_Saturation, tag::kSaturation, 41, W::IfNotMinusOne, -1),
        number("EXIF_SHARPNESS", &P::EXIF_Sharpness, tag::kSharpness, 42, W::IfNotMinusOne, -1),
        number("EXIF_SUBJECTDISTANCERANGE", &P::EXIF_SubjectDistanceRange,
               tag::kSubjectDistanceRange, 43, W::IfNotMinusOne, -1),
        text("EXIF_IMAGEUNIQUEID", &P::EXIF_ImageUniqueID, D::Exif, tag::kImageUniqueId, 44),

        // GPS. The version reads as dotted decimals ("2.2.0.0") and is written
        // as four BYTEs, 2.2.0.0 when the record has none; the altitude
        // reference is a number held as its decimal text.
        field("EXIF_GPSVERSIONID", &P::EXIF_GPSVersionID, D::Gps, tag::kGpsVersionId, kByte,
              K::Special, W::ByCode, 1),
        shortText("EXIF_GPSLATITUDEREF", &P::EXIF_GPSLatitudeRef, D::Gps, tag::kGpsLatitudeRef, 2),
    };
    // Appends the three rows of a gpsTriple, which the initializer list above cannot take in as a
    // unit; this is why the GPS rows are added in several steps from here on.
    const auto add3 = [&t](std::array<TIEExifField, 3> three) {
        t.insert(t.end(), three.begin(), three.end());
    };
    // Keys in the order of the parts: index 0 is degrees, 1 minutes, 2 seconds. The member
    // pointers passed below have to follow the same order, or a key would read another part's
    // value.
    const char* latitude[3] = {"EXIF_GPSLATITUDEDEGREES", "EXIF_GPSLATITUDEMINUTES",
                               "EXIF_GPSLATITUDESECONDS"};
    add3(gpsTriple(latitude, &P::EXIF_GPSLatitudeDegrees, &P::EXIF_GPSLatitudeMinutes,
                   &P::EXIF_GPSLatitudeSeconds, tag::kGpsLatitude, 3));
    t.push_back(shortText("EXIF_GPSLONGITUDEREF", &P::EXIF_GPSLongitudeRef, D::Gps,
                          tag::kGpsLongitudeRef, 4));
    const char* longitude[3] = {"EXIF_GPSLONGITUDEDEGREES", "EXIF_GPSLONGITUDEMINUTES",
                                "EXIF_GPSLONGITUDESECONDS"};
    add3(gpsTriple(longitude, &P::EXIF_GPSLongitudeDegrees, &P::EXIF_GPSLongitudeMinutes,
                   &P::EXIF_GPSLongitudeSeconds, tag::kGpsLongitude, 5));
    t.push_back(field("EXIF_GPSALTITUDEREF", &P::EXIF_GPSAltitudeRef, D::Gps, tag::kGpsAltitudeRef,
                      kByte, K::Special, W::ByCode, 6));
    t.push_back(rational("EXIF_GPSALTITUDE", &P::EXIF_GPSAltitude, D::Gps, tag::kGpsAltitude, 7));
    const char* time[3] = {"EXIF_GPSTIMESTAMPHOUR", "EXIF_GPSTIMESTAMPMINUTE",
                           "EXIF_GPSTIMESTAMPSECOND"};
    add3(gpsTriple(time, &P::EXIF_GPSTimeStampHour, &P::EXIF_GPSTimeStampMinute,
                   &P::EXIF_GPSTimeStampSecond, tag::kGpsTimeStamp, 8));
    t.insert(t.end(),
             {
                 text("EXIF_GPSSATELLITES", &P::EXIF_GPSSatellites, D::Gps, tag::kGpsSatellites, 9),
                 shortText("EXIF_GPSSTATUS", &P::EXIF_GPSStatus, D::Gps, tag::kGpsStatus, 10),
                 shortText("EXIF_GPSMEASUREMODE", &P::EXIF_GPSMeasureMode, D::Gps,
                           tag::kGpsMeasureMode, 11),
                 rational("EXIF_GPSDOP", &P::EXIF_GPSDOP, D::Gps, tag::kGpsDop, 12),
                 shortText("EXIF_GPSSPEEDREF", &P::EXIF_GPSSpeedRef, D::Gps, tag::kGpsSpeedRef, 13),
                 rational("EXIF_GPSSPEED", &P::EXIF_GPSSpeed, D::Gps, tag::kGpsSpeed, 14),
                 shortText("EXIF_GPSTRACKREF", &P::EXIF_GPSTrackRef, D::Gps, tag::kGpsTrackRef, 15),
                 rational("EXIF_GPSTRACK", &P::EXIF_GPSTrack, D::Gps, tag::kGpsTrack, 16),
                 shortText("EXIF_GPSIMGDIRECTIONREF", &P::EXIF_GPSImgDirectionRef, D::Gps,
                           tag::kGpsImgDirectionRef, 17),
                 rational("EXIF_GPSIMGDIRECTION", &P::EXIF_GPSImgDirection, D::Gps,
                          tag::kGpsImgDirection, 18),
                 text("EXIF_GPSMAPDATUM", &P::EXIF_GPSMapDatum, D::Gps, tag::kGpsMapDatum, 19),
                 shortText("EXIF_GPSDESTLATITUDEREF", &P::EXIF_GPSDestLatitudeRef, D::Gps,
                           tag::kGpsDestLatitudeRef, 20),
             });
    const char* destLatitude[3] = {"EXIF_GPSDESTLATITUDEDEGREES", "EXIF_GPSDESTLATITUDEMINUTES",
                                   "EXIF_GPSDESTLATITUDESECONDS"};
    add3(gpsTriple(destLatitude, &P::EXIF_GPSDestLatitudeDegrees, &P::EXIF_GPSDestLatitudeMinutes,
                   &P::EXIF_GPSDestLatitudeSeconds, tag::kGpsDestLatitude, 21));
    t.push_back(shortText("EXIF_GPSDESTLONGITUDEREF", &P::EXIF_GPSDestLongitudeRef, D::Gps,
                          tag::kGpsDestLongitudeRef, 22));
    const char* destLongitude[3] = {"EXIF_GPSDESTLONGITUDEDEGREES", "EXIF_GPSDESTLONGITUDEMINUTES",
                                    "EXIF_GPSDESTLONGITUDESECONDS"};
    add3(gpsTriple(destLongitude, &P::EXIF_GPSDestLongitudeDegrees,
                   &P::EXIF_GPSDestLongitudeMinutes, &P::EXIF_GPSDestLongitudeSeconds,
                   tag::kGpsDestLongitude, 23));
    // The last rows of this batch have a null key: IEExifFieldByKey passes over them, while the
    // lookups by member and by tag, the write order and the reset treat them like the rest.
    t.insert(t.end(),
             {
                 shortText("EXIF_GPSDESTBEARINGREF", &P::EXIF_GPSDestBearingRef, D::Gps,
                           tag::kGpsDestBearingRef, 24),
                 rational("EXIF_GPSDESTBEARING", &P::EXIF_GPSDestBearing, D::Gps,
                          tag::kGpsDestBearing, 25),
                 shortText("EXIF_GPSDESTDISTANCEREF", &P::EXIF_GPSDestDistanceRef, D::Gps,
                           tag::kGpsDestDistanceRef, 26),
                 rational("EXIF_GPSDESTDISTANCE", &P::EXIF_GPSDestDistance, D::Gps,
                          tag::kGpsDestDistance, 27),
                 text("EXIF_GPSDATESTAMP", &P::EXIF_GPSDateStamp, D::Gps, tag::kGpsDateStamp, 28),

                 // Members without a key. Colorimetry values of all zeros are no
                 // valid values: readers refuse a YCbCr image that carries them.
                 field(nullptr, &P::EXIF_WhitePoint, D::Ifd0, tag::kWhitePoint, kRational,
                       K::Rationals, W::IfAnyNonZero, 16),
                 field(nullptr, &P::EXIF_YCbCrPositioning, D::Ifd0, tag::kYCbCrPositioning, kShort,
                       K::Short, W::IfNotZero, 17),
                 field(nullptr, &P::EXIF_PrimaryChromaticities, D::Ifd0,
                       tag::kPrimaryChromaticities, kRational, K::Rationals, W::IfAnyNonZero, 18),
                 field(nullptr, &P::EXIF_YCbCrCoefficients, D::Ifd0, tag::kYCbCrCoefficients,
                       kRational, K::Rationals, W::IfAnyNonZero, 19),
                 field(nullptr, &P::EXIF_ReferenceBlackWhite, D::Ifd0, tag::kReferenceBlackWhite,
                       kRational, K::Rationals, W::IfAnyNonZero, 20),
                 // A single value stands for both; a second only when it differs.
                 field(nullptr, &P::EXIF_ISOSpeedRatings, D::Exif, tag::kIsoSpeedRatings, kShort,
                       K::Special, W::ByCode, 4),
                 // Imported into the record's store and rebuilt for the output.
                 field(nullptr, &P::EXIF_MakerNote, D::Exif, tag::kMakerNote, kUndefined,
                       K::Special, W::ByCode, 46),
             });
    return t;
}

}  // namespace

// Built on the first call, thread-safely, and not changed afterwards. The other functions hand out
// pointers into the vector and compute indices from addresses, so it must not be resized or
// rebuilt while the program runs.
const std::vector<TIEExifField>& IEExifFields() {
    static const std::vector<TIEExifField> table = [] {
        std::vector<TIEExifField> t = buildTable();
        // The record's marks have room for this many fields.
        if (t.size() > kExifFieldCapacity) std::abort();
        return t;
    }();
    return table;
}

// f has to be an element of the table itself: a copy has an unrelated address, and the subtraction
// would give a meaningless bit number. An index changes when a row is inserted before it.
size_t IEExifFieldIndex(const TIEExifField& f) {
    return size_t(&f - IEExifFields().data());
}

// Presence is kept apart from the value, so a field marked with the value 0 or an empty text can
// be told from one that was not set.
bool IEExifIsPresent(const TIOParamsVals& p, const TIEExifField& f) {
    return p.EXIF_Present.test(IEExifFieldIndex(f));
}

void IEExifMarkPresent(TIOParamsVals& p, const TIEExifField& f) {
    p.EXIF_Present.set(IEExifFieldIndex(f));
}

// A linear search. Two members are equal only when the variant holds the same pointer type and the
// pointers name the same member. A null result means that no row describes the member.
const TIEExifField* IEExifFieldOfMember(const TIEExifMember& member) {
    for (const TIEExifField& f : IEExifFields())
        if (f.member == member) return &f;
    return nullptr;
}

// For callers that know the member but not its row. A member without a row is passed over
// silently.
void IEExifMarkPresent(TIOParamsVals& p, const TIEExifMember& member) {
    if (const TIEExifField* f = IEExifFieldOfMember(member)) IEExifMarkPresent(p, *f);
}

// The rows of one directory in the order they are to be written, made on the first call and kept
// as pointers into the table. The write rules are not applied here: EXIF_CompressedBitsPerPixel,
// marked W::Never, is still in the Exif list at rank 8, so the caller has to look at write.
const std::vector<const TIEExifField*>& IEExifWriteOrder(TIEExifDir dir) {
    static const auto orders = [] {
        std::array<std::vector<const TIEExifField*>, 3> o;
        // Rows of order 0 are later parts of a value whose first part is in the list, such as GPS
        // minutes and the text of the user comment; taking them in too would list the same tag
        // more than once.
        for (const TIEExifField& f : IEExifFields())
            if (f.order > 0) o[size_t(f.dir)].push_back(&f);
        for (auto& list : o)
            std::sort(list.begin(), list.end(), [](const TIEExifField* a, const TIEExifField* b) {
                return a->order < b->order;
            });
        return o;
    }();
    return orders[size_t(dir)];
}

// The match is exact, capitals included. f.key is tested first because a null pointer cannot be
// compared with a string_view.
const TIEExifField* IEExifFieldByKey(std::string_view key) {
    for (const TIEExifField& f : IEExifFields())
        if (f.key && key == f.key) return &f;
    return nullptr;
}

// part matters for tags with several rows: for tag::kUserComment, part 0 gives the character code
// and part 1 the text. dir is compared as well, since a tag number has its meaning only within a
// directory.
const TIEExifField* IEExifFieldOf(TIEExifDir dir, uint16_t tag, uint8_t part) {
    for (const TIEExifField& f : IEExifFields())
        if (f.dir == dir && f.tag == tag && f.part == part) return &f;
    return nullptr;
}

// The member pointer's type picks the conversion. Members of other types, such as arrays or a
// TIETagStore, give an empty string. The presence mark is not looked at, so an unset number still
// gives its value, for example "-1" for EXIF_Contrast after a reset.
std::string IEExifFieldText(const TIOParamsVals& p, const TIEExifField& f) {
    return std::visit(
        [&](auto m) -> std::string {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, std::string P::*>)
                return p.*m;
            else if constexpr (std::is_same_v<M, std::u16string P::*>)
                return IEUtf16ToUtf8(p.*m);
            else if constexpr (std::is_same_v<M, int32_t P::*>)
                return std::to_string(int64_t(p.*m));
            else if constexpr (std::is_same_v<M, double P::*>)
                return IEFormatDouble(p.*m);
            else
                return {};
        },
        f.member);
}

// The counterpart of IEExifFieldText. A number that does not parse is stored as 0 and still
// marked: "abc" for EXIF_Flash gives 0 and a set bit.
void IEExifFieldSetText(TIOParamsVals& p, const TIEExifField& f, std::string_view text) {
    IEExifMarkPresent(p, f);
    // The row's own setter takes precedence: for orientation it updates both orientation members,
    // which a direct store would not.
    if (f.set) return f.set(p, text);
    std::visit(
        [&](auto m) {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, std::string P::*>)
                p.*m = std::string(text);
            else if constexpr (std::is_same_v<M, std::u16string P::*>)
                p.*m = IEUtf8ToUtf16(text);
            else if constexpr (std::is_same_v<M, int32_t P::*>)
                p.*m = textToInt(text);
            else if constexpr (std::is_same_v<M, double P::*>)
                p.*m = textToDouble(text);
        },
        f.member);
}

// A view of the numbers inside p, not a copy: writing through it changes the record, and it must
// not outlive p. Its length, 2, 3 or 6, comes from the array type, so callers need no table of
// counts. A row of another type gives an empty span.
std::span<double> IEExifRationals(TIOParamsVals& p, const TIEExifField& f) {
    return std::visit(
        [&p](auto m) -> std::span<double> {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, double(TIOParamsVals::*)[2]> ||
                          std::is_same_v<M, double(TIOParamsVals::*)[3]> ||
                          std::is_same_v<M, double(TIOParamsVals::*)[6]>)
                return p.*m;
            else
                return {};
        },
        f.member);
}

std::span<const double> IEExifRationals(const TIOParamsVals& p, const TIEExifField& f) {
    // The cast only serves to share the overload above, which forms the view without writing; the
    // result is turned into a span of const before it leaves.
    return IEExifRationals(const_cast<TIOParamsVals&>(p), f);
}

// Puts one field back to the unset state, mark and value together, so that a later IEExifIsPresent
// is false and the member holds its default.
void IEExifFieldReset(TIOParamsVals& p, const TIEExifField& f) {
    p.EXIF_Present.reset(IEExifFieldIndex(f));
    // reset is a double for both numeric types, so -1 serves EXIF_Contrast and
    // EXIF_DigitalZoomRatio alike. The last branch takes the array members, whose elements all
    // become 0.
    std::visit(
        [&](auto m) {
            using M = decltype(m);
            if constexpr (std::is_same_v<M, std::string P::*> ||
                          std::is_same_v<M, std::u16string P::*>)
                (p.*m).clear();
            else if constexpr (std::is_same_v<M, int32_t P::*>)
                p.*m = int32_t(f.reset);
            else if constexpr (std::is_same_v<M, double P::*>)
                p.*m = f.reset;
            else if constexpr (std::is_same_v<M, TIETagStore P::*>)
                (p.*m).Clear();
            else
                for (auto& v : p.*m) v = 0;
        },
        f.member);
}
