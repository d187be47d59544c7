#include "imaging/exif_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "imaging/io_metadata.h"
#include "imaging/io_params.h"

namespace {

using P = TIOParamsVals;

constexpr uint16_t kTagBitsPerSample = 258;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTagExifPointer = 34665;
constexpr uint16_t kTagGpsPointer = 34853;
constexpr uint16_t kTagIsoSpeedRatings = 34855;
constexpr uint16_t kTagUserComment = 37510;
constexpr uint16_t kTagMakerNote = 37500;
constexpr uint16_t kTagGpsVersionId = 0;
constexpr uint16_t kTagGpsAltitudeRef = 5;

constexpr int kResolutionUnitCm = 3;
constexpr double kCmPerInch = 2.54;

// Maker notes are carried, never interpreted: what a hostile note may make us
// hold is bounded per value and in total.
constexpr uint64_t kMaxMakerNoteValue = 1 << 20;
constexpr uint64_t kMaxMakerNoteTotal = 4 << 20;
constexpr uint32_t kMaxMakerNoteEntries = 256;

enum class Dir { Ifd0, Exif, Gps };

// The member tables: tag, member, and where the tag lives.
struct TextTag {
    Dir dir;
    uint16_t tag;
    std::string P::*member;
};
struct ShortTextTag {
    Dir dir;
    uint16_t tag;
    std::string P::*member;
};
struct Ucs2Tag {
    uint16_t tag;
    std::u16string P::*member;
};
struct IntTag {
    Dir dir;
    uint16_t tag;
    int32_t P::*member;
};
struct RationalTag {
    Dir dir;
    uint16_t tag;
    double P::*member;
};
// A rational array spread over members (GPS positions and time stamp).
struct RationalTripleTag {
    uint16_t tag;
    double P::*members[3];
};

const TextTag kTextTags[] = {
    {Dir::Ifd0, 270, &P::EXIF_ImageDescription},
    {Dir::Ifd0, 271, &P::EXIF_Make},
    {Dir::Ifd0, 272, &P::EXIF_Model},
    {Dir::Ifd0, 305, &P::EXIF_Software},
    {Dir::Ifd0, 306, &P::EXIF_DateTime},
    {Dir::Ifd0, 315, &P::EXIF_Artist},
    {Dir::Ifd0, 33432, &P::EXIF_Copyright},
    {Dir::Exif, 36867, &P::EXIF_DateTimeOriginal},
    {Dir::Exif, 36868, &P::EXIF_DateTimeDigitized},
    {Dir::Exif, 37520, &P::EXIF_SubsecTime},
    {Dir::Exif, 37521, &P::EXIF_SubsecTimeOriginal},
    {Dir::Exif, 37522, &P::EXIF_SubsecTimeDigitized},
    {Dir::Exif, 40964, &P::EXIF_RelatedSoundFile},
    {Dir::Exif, 42016, &P::EXIF_ImageUniqueID},
    {Dir::Gps, 8, &P::EXIF_GPSSatellites},
    {Dir::Gps, 18, &P::EXIF_GPSMapDatum},
    {Dir::Gps, 29, &P::EXIF_GPSDateStamp},
};

const TextTag kMakeModelInExif[] = {
    {Dir::Exif, 271, &P::EXIF_Make},
    {Dir::Exif, 272, &P::EXIF_Model},
};

const ShortTextTag kShortTextTags[] = {
    {Dir::Exif, 36864, &P::EXIF_ExifVersion},
    {Dir::Exif, 40960, &P::EXIF_FlashPixVersion},
    {Dir::Gps, 1, &P::EXIF_GPSLatitudeRef},
    {Dir::Gps, 3, &P::EXIF_GPSLongitudeRef},
    {Dir::Gps, 9, &P::EXIF_GPSStatus},
    {Dir::Gps, 10, &P::EXIF_GPSMeasureMode},
    {Dir::Gps, 12, &P::EXIF_GPSSpeedRef},
    {Dir::Gps, 14, &P::EXIF_GPSTrackRef},
    {Dir::Gps, 16, &P::EXIF_GPSImgDirectionRef},
    {Dir::Gps, 19, &P::EXIF_GPSDestLatitudeRef},
    {Dir::Gps, 21, &P::EXIF_GPSDestLongitudeRef},
    {Dir::Gps, 23, &P::EXIF_GPSDestBearingRef},
    {Dir::Gps, 25, &P::EXIF_GPSDestDistanceRef},
};

const Ucs2Tag kUcs2Tags[] = {
    {40091, &P::EXIF_XPTitle},    {40092, &P::EXIF_XPComment}, {40093, &P::EXIF_XPAuthor},
    {40094, &P::EXIF_XPKeywords}, {40095, &P::EXIF_XPSubject},
};

const IntTag kIntTags[] = {
    {Dir::Ifd0, 531, &P::EXIF_YCbCrPositioning},
    {Dir::Exif, 34850, &P::EXIF_ExposureProgram},
    {Dir::Exif, 37383, &P::EXIF_MeteringMode},
    {Dir::Exif, 37384, &P::EXIF_LightSource},
    {Dir::Exif, 37385, &P::EXIF_Flash},
    {Dir::Exif, 40961, &P::EXIF_ColorSpace},
    {Dir::Exif, 40962, &P::EXIF_ExifImageWidth},
    {Dir::Exif, 40963, &P::EXIF_ExifImageHeight},
    {Dir::Exif, 41488, &P::EXIF_FocalPlaneResolutionUnit},
    {Dir::Exif, 41495, &P::EXIF_SensingMethod},
    {Dir::Exif, 41728, &P::EXIF_FileSource},
    {Dir::Exif, 41729, &P::EXIF_SceneType},
    {Dir::Exif, 41986, &P::EXIF_ExposureMode},
    {Dir::Exif, 41987, &P::EXIF_WhiteBalance},
    {Dir::Exif, 41989, &P::EXIF_FocalLengthIn35mmFilm},
    {Dir::Exif, 41990, &P::EXIF_SceneCaptureType},
    {Dir::Exif, 41991, &P::EXIF_GainControl},
    {Dir::Exif, 41992, &P::EXIF_Contrast},
    {Dir::Exif, 41993, &P::EXIF_Saturation},
    {Dir::Exif, 41994, &P::EXIF_Sharpness},
    {Dir::Exif, 41996, &P::EXIF_SubjectDistanceRange},
};

const RationalTag kRationalTags[] = {
    {Dir::Exif, 33434, &P::EXIF_ExposureTime},
    {Dir::Exif, 33437, &P::EXIF_FNumber},
    {Dir::Exif, 37122, &P::EXIF_CompressedBitsPerPixel},
    {Dir::Exif, 37377, &P::EXIF_ShutterSpeedValue},
    {Dir::Exif, 37378, &P::EXIF_ApertureValue},
    {Dir::Exif, 37379, &P::EXIF_BrightnessValue},
    {Dir::Exif, 37380, &P::EXIF_ExposureBiasValue},
    {Dir::Exif, 37381, &P::EXIF_MaxApertureValue},
    {Dir::Exif, 37382, &P::EXIF_SubjectDistance},
    {Dir::Exif, 37386, &P::EXIF_FocalLength},
    {Dir::Exif, 41486, &P::EXIF_FocalPlaneXResolution},
    {Dir::Exif, 41487, &P::EXIF_FocalPlaneYResolution},
    {Dir::Exif, 41493, &P::EXIF_ExposureIndex},
    {Dir::Exif, 41988, &P::EXIF_DigitalZoomRatio},
    {Dir::Gps, 6, &P::EXIF_GPSAltitude},
    {Dir::Gps, 11, &P::EXIF_GPSDOP},
    {Dir::Gps, 13, &P::EXIF_GPSSpeed},
    {Dir::Gps, 15, &P::EXIF_GPSTrack},
    {Dir::Gps, 17, &P::EXIF_GPSImgDirection},
    {Dir::Gps, 24, &P::EXIF_GPSDestBearing},
    {Dir::Gps, 26, &P::EXIF_GPSDestDistance},
};

const RationalTripleTag kRationalTripleTags[] = {
    {2, {&P::EXIF_GPSLatitudeDegrees, &P::EXIF_GPSLatitudeMinutes, &P::EXIF_GPSLatitudeSeconds}},
    {4, {&P::EXIF_GPSLongitudeDegrees, &P::EXIF_GPSLongitudeMinutes, &P::EXIF_GPSLongitudeSeconds}},
    {7, {&P::EXIF_GPSTimeStampHour, &P::EXIF_GPSTimeStampMinute, &P::EXIF_GPSTimeStampSecond}},
    {20,
     {&P::EXIF_GPSDestLatitudeDegrees, &P::EXIF_GPSDestLatitudeMinutes,
      &P::EXIF_GPSDestLatitudeSeconds}},
    {22,
     {&P::EXIF_GPSDestLongitudeDegrees, &P::EXIF_GPSDestLongitudeMinutes,
      &P::EXIF_GPSDestLongitudeSeconds}},
};

// A record as construction leaves it: the reset value of every member.
const TIOParamsVals& freshRecord() {
    static const TIOParamsVals fresh;
    return fresh;
}

// Puts values found in the directories into the record, and for an absent tag
// either nothing (Keep), the camera default, or the reset value (when a
// directory was not to be read at all).
class Filler {
public:
    enum class Absent { Keep, CameraDefault, Reset };

    // Each directory is read in its own structure; a directory without one is
    // absent.
    Filler(TIOParamsVals& p, Absent absent, const TIEExifParts& parts)
        : m_p(p), m_absent(absent), m_parts(parts), m_dirs{parts.ifd0, parts.exif, parts.gps} {}

    const TIETiffEntry* Find(Dir dir, uint16_t tag) const {
        const TIEExifSource& d = m_dirs[int(dir)];
        return d.tiff && d.dir ? d.dir->Find(tag) : nullptr;
    }

    template <typename T>
    void Put(T P::*member, const std::optional<T>& value, const T& cameraDefault) {
        if (value)
            m_p.*member = *value;
        else if (m_absent == Absent::CameraDefault)
            m_p.*member = cameraDefault;
        else if (m_absent == Absent::Reset)
            m_p.*member = freshRecord().*member;
    }

    template <size_t N>
    void PutArray(double (P::*member)[N], Dir dir, uint16_t tag) {
        const TIETiffEntry* e = Find(dir, tag);
        for (size_t i = 0; i < N; ++i) {
            const std::optional<double> v =
                e ? tiffOf(dir).RationalAt(*e, uint32_t(i)) : std::nullopt;
            if (v)
                (m_p.*member)[i] = *v;
            else if (m_absent == Absent::CameraDefault)
                (m_p.*member)[i] = 0.0;
            else if (m_absent == Absent::Reset)
                (m_p.*member)[i] = (freshRecord().*member)[i];
        }
    }

    void Run() {
        for (const TextTag& t : kTextTags) Put(t.member, text(t.dir, t.tag), std::string());
        // Some phones write Make and Model only in the EXIF sub-directory (and
        // leave IFD0's empty).
        for (const TextTag& t : kMakeModelInExif)
            if ((m_p.*t.member).find_first_not_of(std::string_view(" \0", 2)) == std::string::npos)
                if (const std::optional<std::string> v = text(t.dir, t.tag)) m_p.*t.member = *v;
        for (const ShortTextTag& t : kShortTextTags)
            Put(t.member, shortText(t.dir, t.tag), std::string());
        for (const Ucs2Tag& t : kUcs2Tags) {
            const TIETiffEntry* e = Find(Dir::Ifd0, t.tag);
            Put(t.member, e ? tiffOf(Dir::Ifd0).Ucs2(*e) : std::nullopt, std::u16string());
        }
        for (const IntTag& t : kIntTags) Put(t.member, integer(t.dir, t.tag), 0);
        for (const RationalTag& t : kRationalTags) Put(t.member, rational(t.dir, t.tag, 0), 0.0);
        for (const RationalTripleTag& t : kRationalTripleTags)
            for (uint32_t i = 0; i < 3; ++i) Put(t.members[i], rational(Dir::Gps, t.tag, i), 0.0);

        PutArray(&P::EXIF_WhitePoint, Dir::Ifd0, 318);
        PutArray(&P::EXIF_PrimaryChromaticities, Dir::Ifd0, 319);
        PutArray(&P::EXIF_YCbCrCoefficients, Dir::Ifd0, 529);
        PutArray(&P::EXIF_ReferenceBlackWhite, Dir::Ifd0, 532);

        orientation();
        resolution();
        isoSpeedRatings();
        userComment();
        gpsVersionAndAltitudeRef();
        makerNote();
    }

private:
    // Only asked for a directory that Find found an entry in.
    const TIETiffStructure& tiffOf(Dir dir) const { return *m_dirs[int(dir)].tiff; }

    std::optional<std::string> text(Dir dir, uint16_t tag) const {
        const TIETiffEntry* e = Find(dir, tag);
        return e ? tiffOf(dir).Text(*e) : std::nullopt;
    }
    std::optional<std::string> shortText(Dir dir, uint16_t tag) const {
        const TIETiffEntry* e = Find(dir, tag);
        return e ? tiffOf(dir).ShortText(*e) : std::nullopt;
    }
    std::optional<int32_t> integer(Dir dir, uint16_t tag) const {
        const TIETiffEntry* e = Find(dir, tag);
        const std::optional<int64_t> v = e ? tiffOf(dir).Integer(*e) : std::nullopt;
        return v ? std::optional<int32_t>(int32_t(*v)) : std::nullopt;
    }
    std::optional<double> rational(Dir dir, uint16_t tag, uint32_t i) const {
        const TIETiffEntry* e = Find(dir, tag);
        return e ? tiffOf(dir).RationalAt(*e, i) : std::nullopt;
    }

    void orientation() {
        const std::optional<int32_t> v = integer(Dir::Ifd0, kTagOrientation);
        if (v)
            m_p.SetEXIF_Orientation(*v);
        else if (m_absent == Absent::CameraDefault)
            m_p.SetEXIF_Orientation(1);
        else if (m_absent == Absent::Reset)
            m_p.EXIF_Orientation = freshRecord().EXIF_Orientation;
    }

    // The resolution in dots per inch. Only a usable (positive) value goes through
    // the setter that also sets DpiX/DpiY: a file without resolution must not
    // leave the record with 0 dpi.
    void resolution() {
        const std::optional<int32_t> unit = integer(Dir::Ifd0, kTagResolutionUnit);
        const double factor = unit.value_or(2) == kResolutionUnitCm ? kCmPerInch : 1.0;
        auto one = [&](uint16_t tag, double P::*member, void (P::*setter)(double)) {
            std::optional<double> v = rational(Dir::Ifd0, tag, 0);
            if (v) *v *= factor;
            if (v && *v > 0 && *v < 2147483647.0)
                (m_p.*setter)(*v);
            else
                Put(member, v, 0.0);
        };
        one(kTagXResolution, &P::EXIF_XResolution, &P::SetEXIF_XResolution);
        one(kTagYResolution, &P::EXIF_YResolution, &P::SetEXIF_YResolution);
        Put(&P::EXIF_ResolutionUnit, unit, 2);
    }

    // A tag with one value gives it for both entries; with more, the first two.
    void isoSpeedRatings() {
        const TIETiffEntry* e = Find(Dir::Exif, kTagIsoSpeedRatings);
        for (uint32_t i = 0; i < 2; ++i) {
            std::optional<int64_t> v;
            if (e) v = tiffOf(Dir::Exif).IntegerAt(*e, e->count == 1 ? 0 : i);
            if (v)
                m_p.EXIF_ISOSpeedRatings[i] = int32_t(*v);
            else if (m_absent != Absent::Keep)
                m_p.EXIF_ISOSpeedRatings[i] = 0;
        }
    }

    // The first 8 bytes name the character code ("ASCII", "UNICODE", ...).
    void userComment() {
        const std::optional<std::string> v = text(Dir::Exif, kTagUserComment);
        if (v) {
            m_p.EXIF_UserCommentCode = v->substr(0, 8);
            m_p.EXIF_UserComment = v->size() > 8 ? v->substr(8) : std::string();
        } else if (m_absent != Absent::Keep) {
            m_p.EXIF_UserCommentCode.clear();
            m_p.EXIF_UserComment.clear();
        }
    }

    void gpsVersionAndAltitudeRef() {
        std::optional<std::string> version;
        if (const std::optional<std::string> raw = shortText(Dir::Gps, kTagGpsVersionId)) {
            // The bytes 2, 2, 0, 0 read as "2.2.0.0".
            std::string joined;
            for (unsigned char c : *raw) {
                if (!joined.empty()) joined += '.';
                joined += std::to_string(c);
            }
            version = joined;
        }
        Put(&P::EXIF_GPSVersionID, version, std::string());
        const std::optional<int32_t> ref = integer(Dir::Gps, kTagGpsAltitudeRef);
        Put(&P::EXIF_GPSAltitudeRef,
            ref ? std::optional<std::string>(std::to_string(*ref)) : std::nullopt, std::string());
    }

    // A maker note kept as a directory of its own comes first; otherwise the
    // note is the value of its EXIF tag.
    void makerNote() {
        const TIEMakerNoteDirectory& own = m_parts.makerNote;
        if (own.tiff &&
            IEReadMakerNoteDirectory(*own.tiff, own.offset, own.size, m_p.EXIF_MakerNote))
            return;
        const TIETiffEntry* e = Find(Dir::Exif, kTagMakerNote);
        if (e && IEReadMakerNote(tiffOf(Dir::Exif), *e, m_p.EXIF_MakerNote)) return;
        if (m_absent != Absent::Keep) m_p.EXIF_MakerNote.Clear();
    }

    TIOParamsVals& m_p;
    Absent m_absent;
    const TIEExifParts& m_parts;
    const TIEExifSource m_dirs[3];
};

// True unless IFD0's BitsPerSample lists samples of different sizes.
bool sampleSizesAgree(const TIETiffStructure& tiff, const TIETiffDirectory& ifd0) {
    const TIETiffEntry* e = ifd0.Find(kTagBitsPerSample);
    if (!e || e->count <= 1) return true;
    const std::optional<int64_t> first = tiff.IntegerAt(*e, 0);
    if (!first) return true;
    // More than a handful of samples is not a real image; its sizes are not
    // worth a long read, and the tag counts as unreadable.
    constexpr uint32_t kMaxSamples = 64;
    if (e->count > kMaxSamples) return true;
    for (uint32_t i = 1; i < e->count; ++i) {
        const std::optional<int64_t> v = tiff.IntegerAt(*e, i);
        if (!v) return true;
        if (*v != *first) return false;
    }
    return true;
}

// Reads the sub-directory a pointer in IFD0 names; false when the pointer is
// absent, not above 0, or leads to nothing readable.
bool readSubDirectory(const TIETiffStructure& tiff, const TIETiffDirectory& ifd0, uint16_t tag,
                      TIETiffDirectory& out) {
    const TIETiffEntry* e = ifd0.Find(tag);
    if (!e) return false;
    const std::optional<int64_t> offset = tiff.Integer(*e);
    if (!offset || *offset <= 0 || *offset > INT64_C(0xFFFFFFFF)) return false;
    return tiff.ReadDirectory(uint32_t(*offset), out);
}

}  // namespace

void IEValueToLittleEndian(std::vector<uint8_t>& bytes, uint16_t type) {
    size_t unit;
    switch (type) {
        case ietiff::kShort:
        case ietiff::kSShort:
            unit = 2;
            break;
        case ietiff::kLong:
        case ietiff::kSLong:
        case ietiff::kFloat:
        case ietiff::kRational:  // numerator and denominator each
        case ietiff::kSRational:
            unit = 4;
            break;
        case ietiff::kDouble:
            unit = 8;
            break;
        default:
            return;
    }
    for (size_t at = 0; at + unit <= bytes.size(); at += unit)
        std::reverse(bytes.begin() + long(at), bytes.begin() + long(at + unit));
}

bool IEReadMakerNoteDirectory(const TIETiffStructure& tiff, uint64_t offset, uint64_t size,
                              TIETagStore& store) {
    if (!tiff.IsValid() || offset > tiff.Size() || size > tiff.Size() - offset) return false;
    const uint64_t pos = tiff.Base() + offset;
    TIEByteSource& source = tiff.Source();
    uint8_t countBytes[2];
    if (size < 2 || !source.Read(pos, countBytes, 2)) return false;
    const uint32_t count = tiff.U16(countBytes);
    if (count > kMaxMakerNoteEntries || size < 2 + uint64_t(count) * 12) return false;

    std::vector<uint8_t> raw(size_t(count) * 12);
    if (!source.Read(pos + 2, raw.data(), raw.size())) return false;
    std::vector<TIETagStore::Entry> entries;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = raw.data() + size_t(i) * 12;
        TIETiffEntry e;
        e.tag = tiff.U16(p);
        e.type = tiff.U16(p + 2);
        e.count = tiff.U32(p + 4);
        std::memcpy(e.field, p + 8, 4);
        if (e.type > 12) break;
        const uint64_t valueSize = uint64_t(e.count) * uint64_t(ietiff::TypeSize(e.type));
        // An entry without values carries nothing to keep.
        if (valueSize == 0) continue;
        // An out-of-line value at offset 0 would be the header itself: no value.
        if (valueSize > 4 && tiff.U32(e.field) == 0) continue;
        if (valueSize > kMaxMakerNoteValue || total + valueSize > kMaxMakerNoteTotal) continue;
        std::optional<std::vector<uint8_t>> value = tiff.ValueBytes(e, kMaxMakerNoteValue);
        if (!value) continue;
        if (tiff.BigEndian()) IEValueToLittleEndian(*value, e.type);
        total += valueSize;
        entries.push_back({e.tag, e.type, e.count, std::move(*value)});
    }
    store.SetEntries(entries);
    return true;
}

bool IEReadMakerNote(const TIETiffStructure& tiff, const TIETiffEntry& note, TIETagStore& store) {
    const std::optional<uint64_t> size = tiff.ValueSize(note);
    if (!size || *size <= 4) return false;
    const std::optional<uint64_t> pos = tiff.ValuePosition(note, *size);
    if (!pos) return false;
    return IEReadMakerNoteDirectory(tiff, *pos - tiff.Base(), *size, store);
}

void IEReadExifParts(const TIEExifParts& parts, TIOParamsVals& params, TIEExifAbsent absent) {
    const bool camera = absent == TIEExifAbsent::CameraDefaults;
    const bool hasIfd0 = parts.ifd0.tiff && parts.ifd0.dir;
    if (camera && hasIfd0 && !sampleSizesAgree(*parts.ifd0.tiff, *parts.ifd0.dir)) {
        Filler(params, Filler::Absent::Reset, TIEExifParts{}).Run();
    } else {
        Filler(params, camera ? Filler::Absent::CameraDefault : Filler::Absent::Keep, parts).Run();
    }
    if ((parts.exif.tiff && parts.exif.dir) || camera) params.EXIF_HasEXIFData = true;
}

TIEExifDirectories IEReadExifStructure(const TIETiffStructure& tiff, TIOParamsVals& params,
                                       TIEExifAbsent absent) {
    TIEExifDirectories found;
    TIETiffDirectory ifd0, exif, gps;
    if (tiff.IsValid()) {
        found.ifd0 = tiff.ReadDirectory(tiff.FirstDirectory(), ifd0);
        if (found.ifd0) {
            found.exif = readSubDirectory(tiff, ifd0, kTagExifPointer, exif);
            found.gps = readSubDirectory(tiff, ifd0, kTagGpsPointer, gps);
        }
    }
    TIEExifParts parts;
    if (found.ifd0) parts.ifd0 = {&tiff, &ifd0};
    if (found.exif) parts.exif = {&tiff, &exif};
    if (found.gps) parts.gps = {&tiff, &gps};
    IEReadExifParts(parts, params, absent);
    return found;
}
