#include "imaging/exif_parser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "imaging/exif_fields.h"
#include "imaging/io_metadata.h"
#include "imaging/io_params.h"
#include "imaging/maker_note.h"

namespace {

using P = TIOParamsVals;

constexpr int kResolutionUnitCm = 3;
constexpr double kCmPerInch = 2.54;

using Dir = TIEExifDir;

// Standard tags of the EXIF and GPS directories that the record has no member
// for: carried as they are. The rest of what those directories may hold is
// either a field of the table, a directory of its own (interoperability, maker
// note), or describes the old encoding (ComponentsConfiguration: the output's
// own components are written instead) or no standard at all (private tags,
// Microsoft's padding and its offset for moved maker notes).
constexpr uint16_t kCarriedExifTags[] = {
    ietiff::tag::kSpectralSensitivity,
    ietiff::tag::kOecf,
    ietiff::tag::kSensitivityType,
    ietiff::tag::kStandardOutputSensitivity,
    ietiff::tag::kRecommendedExposureIndex,
    ietiff::tag::kIsoSpeed,
    ietiff::tag::kIsoSpeedLatitudeYyy,
    ietiff::tag::kIsoSpeedLatitudeZzz,
    ietiff::tag::kOffsetTime,
    ietiff::tag::kOffsetTimeOriginal,
    ietiff::tag::kOffsetTimeDigitized,
    ietiff::tag::kSubjectArea,
    ietiff::tag::kTemperature,
    ietiff::tag::kHumidity,
    ietiff::tag::kPressure,
    ietiff::tag::kWaterDepth,
    ietiff::tag::kAcceleration,
    ietiff::tag::kCameraElevationAngle,
    ietiff::tag::kFlashEnergy,
    ietiff::tag::kSpatialFrequencyResponse,
    ietiff::tag::kSubjectLocation,
    ietiff::tag::kCfaPattern,
    ietiff::tag::kCustomRendered,
    ietiff::tag::kDeviceSettingDescription,
    ietiff::tag::kCameraOwnerName,
    ietiff::tag::kBodySerialNumber,
    ietiff::tag::kLensSpecification,
    ietiff::tag::kLensMake,
    ietiff::tag::kLensModel,
    ietiff::tag::kLensSerialNumber,
    ietiff::tag::kCompositeImage,
    ietiff::tag::kSourceImageNumberOfCompositeImage,
    ietiff::tag::kSourceExposureTimesOfCompositeImage,
    ietiff::tag::kGamma,
};
constexpr uint16_t kCarriedGpsTags[] = {
    ietiff::tag::kGpsProcessingMethod,
    ietiff::tag::kGpsAreaInformation,
    ietiff::tag::kGpsDifferential,
    ietiff::tag::kGpsHPositioningError,
};
// IFD0: the photograph's rating. Everything else of IFD0 is a field of the
// table or describes the image data.
constexpr uint16_t kCarriedIfd0Tags[] = {ietiff::tag::kRating, ietiff::tag::kRatingPercent};
// The interoperability index (R98, R03 for Adobe RGB, THM) and its version;
// RelatedImageFileFormat, RelatedImageWidth and RelatedImageLength describe
// the old file.
constexpr uint16_t kCarriedInteropTags[] = {ietiff::tag::kInteropIndex,
                                            ietiff::tag::kInteropVersion};
// What one carried value may make us hold.
constexpr uint64_t kMaxCarriedValue = 64 * 1024;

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

    // A value found marks its field present; the camera default of an absent
    // tag is shown, never written.
    template <typename T>
    void Put(T P::*member, const std::optional<T>& value, const T& cameraDefault,
             const TIEExifField* field = nullptr) {
        if (value) {
            m_p.*member = *value;
            if (field)
                IEExifMarkPresent(m_p, *field);
            else
                IEExifMarkPresent(m_p, member);
        } else if (m_absent == Absent::CameraDefault) {
            m_p.*member = cameraDefault;
        } else if (m_absent == Absent::Reset) {
            m_p.*member = freshRecord().*member;
        }
    }

    void PutArray(const TIEExifField& f) {
        const TIETiffEntry* e = Find(f.dir, f.tag);
        const std::span<double> values = IEExifRationals(m_p, f);
        const std::span<const double> reset = IEExifRationals(freshRecord(), f);
        for (size_t i = 0; i < values.size(); ++i) {
            const std::optional<double> v =
                e ? tiffOf(f.dir).RationalAt(*e, uint32_t(i)) : std::nullopt;
            if (v) {
                values[i] = *v;
                IEExifMarkPresent(m_p, f);
            } else if (m_absent == Absent::CameraDefault) {
                values[i] = 0.0;
            } else if (m_absent == Absent::Reset) {
                values[i] = reset[i];
            }
        }
    }

    // Every field of the table by its kind; the special ones by code of their own.
    void Run() {
        for (const TIEExifField& f : IEExifFields()) {
            switch (f.kind) {
                case TIEExifKind::Text:
                    Put(std::get<std::string P::*>(f.member), text(f.dir, f.tag), std::string(),
                        &f);
                    break;
                case TIEExifKind::ShortText:
                    Put(std::get<std::string P::*>(f.member), shortText(f.dir, f.tag),
                        std::string(), &f);
                    break;
                case TIEExifKind::Ucs2: {
                    const TIETiffEntry* e = Find(f.dir, f.tag);
                    Put(std::get<std::u16string P::*>(f.member),
                        e ? tiffOf(f.dir).Ucs2(*e) : std::nullopt, std::u16string(), &f);
                    break;
                }
                case TIEExifKind::Short:
                    Put(std::get<int32_t P::*>(f.member), integer(f.dir, f.tag), 0, &f);
                    break;
                case TIEExifKind::Rational:
                    Put(std::get<double P::*>(f.member), rational(f.dir, f.tag, 0), 0.0, &f);
                    break;
                case TIEExifKind::GpsPart:
                    Put(std::get<double P::*>(f.member), rational(f.dir, f.tag, f.part), 0.0, &f);
                    break;
                case TIEExifKind::Rationals:
                    PutArray(f);
                    break;
                case TIEExifKind::Special:
                    break;
            }
        }
        makeAndModelFromExif();
        orientation();
        resolution();
        isoSpeedRatings();
        userComment();
        gpsVersionAndAltitudeRef();
        makerNote();
        carried();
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

    // Some phones write Make and Model only in the EXIF sub-directory (and
    // leave IFD0's empty).
    void makeAndModelFromExif() {
        const std::pair<std::string P::*, uint16_t> fields[] = {
            {&P::EXIF_Make, ietiff::tag::kMake}, {&P::EXIF_Model, ietiff::tag::kModel}};
        for (const auto& [member, tag] : fields)
            if ((m_p.*member).find_first_not_of(std::string_view(" \0", 2)) == std::string::npos)
                if (const std::optional<std::string> v = text(Dir::Exif, tag)) m_p.*member = *v;
    }

    void orientation() {
        const std::optional<int32_t> v = integer(Dir::Ifd0, ietiff::tag::kOrientation);
        if (v) {
            m_p.SetEXIF_Orientation(*v);
            IEExifMarkPresent(m_p, &P::EXIF_Orientation);
        } else if (m_absent == Absent::CameraDefault)
            m_p.SetEXIF_Orientation(1);
        else if (m_absent == Absent::Reset)
            m_p.EXIF_Orientation = freshRecord().EXIF_Orientation;
    }

    // The resolution in dots per inch. Only a usable (positive) value goes through
    // the setter that also sets DpiX/DpiY: a file without resolution must not
    // leave the record with 0 dpi.
    void resolution() {
        const std::optional<int32_t> unit = integer(Dir::Ifd0, ietiff::tag::kResolutionUnit);
        const double factor = unit.value_or(2) == kResolutionUnitCm ? kCmPerInch : 1.0;
        auto one = [&](uint16_t tag, double P::*member, void (P::*setter)(double)) {
            std::optional<double> v = rational(Dir::Ifd0, tag, 0);
            if (v) *v *= factor;
            if (v && *v > 0 && *v < 2147483647.0) {
                (m_p.*setter)(*v);
                IEExifMarkPresent(m_p, member);
            } else {
                Put(member, v, 0.0);
            }
        };
        one(ietiff::tag::kXResolution, &P::EXIF_XResolution, &P::SetEXIF_XResolution);
        one(ietiff::tag::kYResolution, &P::EXIF_YResolution, &P::SetEXIF_YResolution);
        Put(&P::EXIF_ResolutionUnit, unit, 2);
    }

    // A tag with one value gives it for both entries; with more, the first two.
    void isoSpeedRatings() {
        const TIETiffEntry* e = Find(Dir::Exif, ietiff::tag::kIsoSpeedRatings);
        for (uint32_t i = 0; i < 2; ++i) {
            std::optional<int64_t> v;
            if (e) v = tiffOf(Dir::Exif).IntegerAt(*e, e->count == 1 ? 0 : i);
            if (v) {
                m_p.EXIF_ISOSpeedRatings[i] = int32_t(*v);
                IEExifMarkPresent(m_p, &P::EXIF_ISOSpeedRatings);
            } else if (m_absent != Absent::Keep) {
                m_p.EXIF_ISOSpeedRatings[i] = 0;
            }
        }
    }

    // The first 8 bytes name the character code ("ASCII", "UNICODE", ...).
    void userComment() {
        std::optional<std::string> v = text(Dir::Exif, ietiff::tag::kUserComment);
        // As EXIF types it, UNDEFINED: every byte is the comment's, a last
        // zero too (the text rule drops one, as for an ASCII value).
        const TIETiffEntry* e = Find(Dir::Exif, ietiff::tag::kUserComment);
        if (e && e->type == ietiff::kUndefined && e->count > 4) {
            const std::optional<std::vector<uint8_t>> bytes =
                tiffOf(Dir::Exif).ValueBytes(*e, TIETiffStructure::kMaxTextBytes);
            v = bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end()))
                      : std::nullopt;
        }
        if (v) {
            m_p.EXIF_UserCommentCode = v->substr(0, 8);
            m_p.EXIF_UserComment = v->size() > 8 ? v->substr(8) : std::string();
            IEExifMarkPresent(m_p, &P::EXIF_UserCommentCode);
            IEExifMarkPresent(m_p, &P::EXIF_UserComment);
        } else if (m_absent != Absent::Keep) {
            m_p.EXIF_UserCommentCode.clear();
            m_p.EXIF_UserComment.clear();
        }
    }

    void gpsVersionAndAltitudeRef() {
        std::optional<std::string> version;
        if (const std::optional<std::string> raw =
                shortText(Dir::Gps, ietiff::tag::kGpsVersionId)) {
            // The bytes 2, 2, 0, 0 read as "2.2.0.0".
            std::string joined;
            for (unsigned char c : *raw) {
                if (!joined.empty()) joined += '.';
                joined += std::to_string(c);
            }
            version = joined;
        }
        Put(&P::EXIF_GPSVersionID, version, std::string());
        const std::optional<int32_t> ref = integer(Dir::Gps, ietiff::tag::kGpsAltitudeRef);
        Put(&P::EXIF_GPSAltitudeRef,
            ref ? std::optional<std::string>(std::to_string(*ref)) : std::nullopt, std::string());
    }

    // A maker note kept as a directory of its own comes first; otherwise the
    // note is the value of its EXIF tag.
    void makerNote() {
        const TIEMakerNoteDirectory& own = m_parts.makerNote;
        bool found = false;
        if (own.tiff)
            found = IEReadMakerNoteDirectory(*own.tiff, own.offset, own.size, m_p.EXIF_MakerNote);
        const TIETiffEntry* e = Find(Dir::Exif, ietiff::tag::kMakerNote);
        if (!found && e) {
            const std::optional<int32_t> movedBy = integer(Dir::Exif, ietiff::tag::kOffsetSchema);
            found = IEImportMakerNote(tiffOf(Dir::Exif), *e, m_p.EXIF_Make, movedBy.value_or(0),
                                      m_p.EXIF_MakerNote);
        }
        if (found)
            IEExifMarkPresent(m_p, &P::EXIF_MakerNote);
        else if (m_absent != Absent::Keep)
            m_p.EXIF_MakerNote.Clear();
    }

    // The standard tags without a member, from each directory they may be in.
    void carried() {
        if (m_absent == Absent::Reset) {
            m_p.EXIF_Carried.Clear();
            return;
        }
        carry(Dir::Ifd0, TIECarriedDir::Ifd0, kCarriedIfd0Tags);
        carry(Dir::Exif, TIECarriedDir::Exif, kCarriedExifTags);
        carry(Dir::Gps, TIECarriedDir::Gps, kCarriedGpsTags);
        // A field of the table whose value is not of a type its rule reads (a
        // position as text) goes as the camera wrote it, and so do make and
        // model that a phone wrote into the EXIF directory.
        unreadable(Dir::Exif, TIECarriedDir::Exif);
        unreadable(Dir::Gps, TIECarriedDir::Gps);
        for (uint16_t tag : {ietiff::tag::kMake, ietiff::tag::kModel})
            if (const TIETiffEntry* e = Find(Dir::Exif, tag))
                carryEntry(tiffOf(Dir::Exif), *e, TIECarriedDir::Exif);
        const TIETiffEntry* interop = Find(Dir::Exif, ietiff::tag::kInteropIfd);
        TIETiffDirectory dir;
        const std::optional<int64_t> at =
            interop ? tiffOf(Dir::Exif).Integer(*interop) : std::nullopt;
        if (at && *at > 0 && *at <= INT64_C(0xFFFFFFFF) &&
            tiffOf(Dir::Exif).ReadDirectory(uint32_t(*at), dir))
            for (uint16_t tag : kCarriedInteropTags)
                if (const TIETiffEntry* entry = dir.Find(tag))
                    carryEntry(tiffOf(Dir::Exif), *entry, TIECarriedDir::Interop);
    }

    void unreadable(Dir dir, TIECarriedDir to) {
        const TIEExifSource& d = m_dirs[int(dir)];
        if (!d.tiff || !d.dir) return;
        for (const TIETiffEntry& e : d.dir->entries) {
            const TIEExifField* f = IEExifFieldOf(dir, e.tag);
            const bool numbers =
                f && (f->kind == TIEExifKind::Rational || f->kind == TIEExifKind::GpsPart ||
                      f->kind == TIEExifKind::Rationals);
            // Of a tag written twice, the entry the field was read from is the
            // one that goes: a later one would come back as the field's value
            // in the next file.
            if (numbers && !IEExifIsPresent(m_p, *f) && d.dir->Find(e.tag) == &e)
                carryEntry(*d.tiff, e, to);
        }
    }

    template <size_t N>
    void carry(Dir dir, TIECarriedDir to, const uint16_t (&tags)[N]) {
        for (uint16_t tag : tags)
            if (const TIETiffEntry* e = Find(dir, tag)) carryEntry(tiffOf(dir), *e, to);
    }

    void carryEntry(const TIETiffStructure& tiff, const TIETiffEntry& e, TIECarriedDir to) {
        if (e.count == 0) return;
        std::optional<std::vector<uint8_t>> value = tiff.ValueBytes(e, kMaxCarriedValue);
        if (!value) return;
        if (tiff.BigEndian()) IEValueToLittleEndian(*value, e.type);
        m_p.EXIF_Carried.Add({to, e.tag, e.type, e.count, std::move(*value)});
    }

    TIOParamsVals& m_p;
    Absent m_absent;
    const TIEExifParts& m_parts;
    const TIEExifSource m_dirs[3];
};

// True unless IFD0's BitsPerSample lists samples of different sizes.
bool sampleSizesAgree(const TIETiffStructure& tiff, const TIETiffDirectory& ifd0) {
    const TIETiffEntry* e = ifd0.Find(ietiff::tag::kBitsPerSample);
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

void IEReadExifParts(const TIEExifParts& parts, TIOParamsVals& params, TIEExifAbsent absent) {
    const bool camera = absent == TIEExifAbsent::CameraDefaults;
    // A camera reading replaces what the record held; a reading that keeps
    // absent members keeps their marks too.
    if (camera) params.EXIF_Present.reset();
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
            found.exif = readSubDirectory(tiff, ifd0, ietiff::tag::kExifIfd, exif);
            found.gps = readSubDirectory(tiff, ifd0, ietiff::tag::kGpsIfd, gps);
        }
    }
    TIEExifParts parts;
    if (found.ifd0) parts.ifd0 = {&tiff, &ifd0};
    if (found.exif) parts.exif = {&tiff, &exif};
    if (found.gps) parts.gps = {&tiff, &gps};
    IEReadExifParts(parts, params, absent);
    return found;
}
