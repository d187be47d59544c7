#include "writers/exif_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "imaging/ie_stream.h"
#include "imaging/io_params.h"
#include "writers/tiff_entries.h"
#include "writers/tiff_writer.h"

void IEDoubleToRational(double value, int32_t& numerator, int32_t& denominator) {
    // Not a number has no fraction; write it as zero rather than a zero
    // denominator, which many readers stumble over.
    if (std::isnan(value)) {
        numerator = 0;
        denominator = 1000000;
        return;
    }
    int32_t d = 1000000;
    // Shrink the denominator while the numerator would not fit in 32 bits. It
    // never goes below 1, so huge and infinite values saturate below instead of
    // dividing by zero.
    if (value > 0) {
        while (d > 1 && double(d) * value > 2147483640.0) d /= 10;
    } else {
        while (d > 1 && double(d) * value < -2147483648.0) d /= 10;
    }
    double n = std::nearbyint(double(d) * value);  // the default mode rounds ties to even
    if (n > 2147483647.0) n = 2147483647.0;
    if (n < -2147483648.0) n = -2147483648.0;
    numerator = int32_t(n);
    denominator = d;
}

void IEDoubleToUnsignedRational(double value, uint32_t& numerator, uint32_t& denominator) {
    int32_t n, d;
    IEDoubleToRational(value, n, d);
    numerator = uint32_t(n);
    denominator = uint32_t(d);
    // Past the signed range the denominator is already 1: the unsigned range
    // goes on to 4294967295, which cameras write for an infinite distance.
    if (d == 1 && value > 2147483647.0)
        numerator = value >= 4294967295.0 ? UINT32_MAX : uint32_t(std::nearbyint(value));
}

namespace {

// A double truncated toward zero as an unsigned resolution.
uint32_t truncToU32(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return uint32_t(v);
}

uint16_t low16(int32_t v) {
    return uint16_t(uint32_t(v));
}

// A decimal number, 0 when the text is not one.
int32_t decimalOr0(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    int64_t v = 0;
    const auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return 0;
    return int32_t(uint32_t(uint64_t(v)));
}

// "2.2.0.0" -> the bytes 2, 2, 0, 0: one byte per dotted part.
std::string gpsVersionBytes(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string_view part = std::string_view(text).substr(
            start, dot == std::string::npos ? std::string::npos : dot - start);
        out.push_back(char(uint8_t(decimalOr0(part))));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return out;
}

// The maker note, rebuilt so that its out-of-line values carry offsets valid in
// the output. Entries of 1024 bytes or more are left out, and so are entries
// the store cannot describe: a type without a known size, or a value outside
// the store.
void writeMakerNote(TIETIFFEntryList& exif, const TIETagStore& store) {
    const std::vector<uint8_t>& d = store.Data();
    if (d.size() < 12) return;
    struct Item {
        const uint8_t* entry;
        const uint8_t* value;  // out-of-line value, or null
        uint32_t size;
    };
    const size_t declared = ietiff::LoadLE16(d.data());
    const size_t n = std::min(declared, (d.size() - 2) / 12);
    std::vector<Item> items;
    size_t dataSize = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = d.data() + 2 + 12 * i;
        const int typeSize = ietiff::TypeSize(ietiff::LoadLE16(e + 2));
        if (typeSize == 0) continue;
        const uint64_t size = uint64_t(ietiff::LoadLE32(e + 4)) * uint64_t(typeSize);
        if (size >= 1024) continue;
        const uint8_t* value = nullptr;
        if (size > 4) {
            const uint64_t off = ietiff::LoadLE32(e + 8);
            if (off + size > d.size()) continue;
            value = d.data() + off;
            dataSize += size_t(size + (size & 1));
        }
        items.push_back({e, value, uint32_t(size)});
    }
    const size_t k = items.size();
    std::vector<uint8_t> block(2 + 12 * k + dataSize, 0);
    ietiff::StoreLE16(block.data(), uint16_t(k));
    exif.AlignEven();
    const uint32_t base = exif.Offset();
    size_t at = 2 + 12 * k;
    for (size_t i = 0; i < k; ++i) {
        const Item& it = items[i];
        uint8_t* slot = block.data() + 2 + 12 * i;
        std::memcpy(slot, it.entry, 12);
        if (it.value) {
            std::memcpy(block.data() + at, it.value, it.size);
            ietiff::StoreLE32(slot + 8, base + uint32_t(at));
            at += it.size + (it.size & 1);
        }
    }
    exif.Add(37500, ietiff::kUndefined, uint32_t(block.size()), block.data(), block.size());
}

void writeExifDirectory(TIETIFFEntryList& exif, const TIOParamsVals& p) {
    exif.AddDouble(33434, p.EXIF_ExposureTime);
    exif.AddDouble(33437, p.EXIF_FNumber);
    exif.AddShort(34850, low16(p.EXIF_ExposureProgram));
    // A second value only when it says something: a camera's single value is
    // held in both entries of the record, and two equal values would read as
    // "400 400".
    const uint16_t iso[2] = {low16(p.EXIF_ISOSpeedRatings[0]), low16(p.EXIF_ISOSpeedRatings[1])};
    exif.AddShorts(34855, iso, iso[1] == iso[0] || iso[1] == 0 ? 1 : 2);
    exif.AddShortAscii(36864, p.EXIF_ExifVersion);
    exif.AddAscii(36867, p.EXIF_DateTimeOriginal);
    exif.AddAscii(36868, p.EXIF_DateTimeDigitized);
    exif.AddDouble(37122, p.EXIF_CompressedBitsPerPixel);
    // These three are signed in EXIF: a negative exposure bias must not read back
    // as a huge positive number, so they are SRATIONAL.
    exif.AddDouble(37377, p.EXIF_ShutterSpeedValue, ietiff::kSRational);
    exif.AddDouble(37378, p.EXIF_ApertureValue);
    exif.AddDouble(37379, p.EXIF_BrightnessValue, ietiff::kSRational);
    exif.AddDouble(37380, p.EXIF_ExposureBiasValue, ietiff::kSRational);
    exif.AddDouble(37381, p.EXIF_MaxApertureValue);
    exif.AddDouble(37382, p.EXIF_SubjectDistance);
    exif.AddShort(37383, low16(p.EXIF_MeteringMode));
    exif.AddShort(37384, low16(p.EXIF_LightSource));
    exif.AddShort(37385, low16(p.EXIF_Flash));
    exif.AddDouble(37386, p.EXIF_FocalLength);
    exif.AddAscii(37520, p.EXIF_SubsecTime);
    exif.AddAscii(37521, p.EXIF_SubsecTimeOriginal);
    exif.AddAscii(37522, p.EXIF_SubsecTimeDigitized);
    if (!p.EXIF_FlashPixVersion.empty()) exif.AddShortAscii(40960, p.EXIF_FlashPixVersion);
    exif.AddShort(40961, low16(p.EXIF_ColorSpace));
    // SHORT as far as it goes; a side beyond 65535 needs a LONG.
    const auto dimension = [&](uint16_t tag, int32_t v) {
        if (v > 0xFFFF)
            exif.AddLong(tag, uint32_t(v));
        else
            exif.AddShort(tag, low16(v));
    };
    dimension(40962, p.EXIF_ExifImageWidth);
    dimension(40963, p.EXIF_ExifImageHeight);
    exif.AddAscii(40964, p.EXIF_RelatedSoundFile);
    exif.AddDouble(41486, p.EXIF_FocalPlaneXResolution);
    exif.AddDouble(41487, p.EXIF_FocalPlaneYResolution);
    exif.AddShort(41488, low16(p.EXIF_FocalPlaneResolutionUnit));
    exif.AddDouble(41493, p.EXIF_ExposureIndex);
    exif.AddShort(41495, low16(p.EXIF_SensingMethod));
    exif.AddShort(41728, low16(p.EXIF_FileSource));
    exif.AddShort(41729, low16(p.EXIF_SceneType));
    const auto optShort = [&](uint16_t tag, int32_t v) {
        if (v != -1) exif.AddShort(tag, low16(v));
    };
    optShort(41986, p.EXIF_ExposureMode);
    optShort(41987, p.EXIF_WhiteBalance);
    if (p.EXIF_DigitalZoomRatio != -1.0) exif.AddDouble(41988, p.EXIF_DigitalZoomRatio);
    optShort(41989, p.EXIF_FocalLengthIn35mmFilm);
    optShort(41990, p.EXIF_SceneCaptureType);
    optShort(41991, p.EXIF_GainControl);
    optShort(41992, p.EXIF_Contrast);
    optShort(41993, p.EXIF_Saturation);
    optShort(41994, p.EXIF_Sharpness);
    optShort(41996, p.EXIF_SubjectDistanceRange);
    exif.AddAscii(42016, p.EXIF_ImageUniqueID);
    // The 8-byte character code leads the text, zero bytes included.
    exif.AddAscii(37510, p.EXIF_UserCommentCode + p.EXIF_UserComment);
    writeMakerNote(exif, p.EXIF_MakerNote);
}

// Whether the record holds any GPS data: many cameras write a GPS directory
// without GPSVersionID, and their position must not be lost for it.
bool hasGpsData(const TIOParamsVals& p) {
    using P = TIOParamsVals;
    static constexpr std::string P::*kTexts[] = {
        &P::EXIF_GPSVersionID,        &P::EXIF_GPSLatitudeRef,    &P::EXIF_GPSLongitudeRef,
        &P::EXIF_GPSAltitudeRef,      &P::EXIF_GPSSatellites,     &P::EXIF_GPSStatus,
        &P::EXIF_GPSMeasureMode,      &P::EXIF_GPSSpeedRef,       &P::EXIF_GPSTrackRef,
        &P::EXIF_GPSImgDirectionRef,  &P::EXIF_GPSMapDatum,       &P::EXIF_GPSDestLatitudeRef,
        &P::EXIF_GPSDestLongitudeRef, &P::EXIF_GPSDestBearingRef, &P::EXIF_GPSDestDistanceRef,
        &P::EXIF_GPSDateStamp,
    };
    static constexpr double P::*kNumbers[] = {
        &P::EXIF_GPSLatitudeDegrees,
        &P::EXIF_GPSLatitudeMinutes,
        &P::EXIF_GPSLatitudeSeconds,
        &P::EXIF_GPSLongitudeDegrees,
        &P::EXIF_GPSLongitudeMinutes,
        &P::EXIF_GPSLongitudeSeconds,
        &P::EXIF_GPSAltitude,
        &P::EXIF_GPSTimeStampHour,
        &P::EXIF_GPSTimeStampMinute,
        &P::EXIF_GPSTimeStampSecond,
        &P::EXIF_GPSDOP,
        &P::EXIF_GPSSpeed,
        &P::EXIF_GPSTrack,
        &P::EXIF_GPSImgDirection,
        &P::EXIF_GPSDestLatitudeDegrees,
        &P::EXIF_GPSDestLatitudeMinutes,
        &P::EXIF_GPSDestLatitudeSeconds,
        &P::EXIF_GPSDestLongitudeDegrees,
        &P::EXIF_GPSDestLongitudeMinutes,
        &P::EXIF_GPSDestLongitudeSeconds,
        &P::EXIF_GPSDestBearing,
        &P::EXIF_GPSDestDistance,
    };
    for (auto m : kTexts)
        if (!(p.*m).empty()) return true;
    for (auto m : kNumbers)
        if (p.*m != 0.0) return true;
    return false;
}

// The version a GPS directory without one is written with.
constexpr char kDefaultGpsVersion[] = "2.2.0.0";

void writeGpsDirectory(TIETIFFEntryList& gps, const TIOParamsVals& p) {
    const auto three = [&](uint16_t tag, double a, double b, double c) {
        const double v[3] = {a, b, c};
        gps.AddDoubles(tag, v, 3);
    };
    gps.AddShortAscii(
        0, gpsVersionBytes(p.EXIF_GPSVersionID.empty() ? kDefaultGpsVersion : p.EXIF_GPSVersionID));
    gps.AddShortAscii(1, p.EXIF_GPSLatitudeRef);
    three(2, p.EXIF_GPSLatitudeDegrees, p.EXIF_GPSLatitudeMinutes, p.EXIF_GPSLatitudeSeconds);
    gps.AddShortAscii(3, p.EXIF_GPSLongitudeRef);
    three(4, p.EXIF_GPSLongitudeDegrees, p.EXIF_GPSLongitudeMinutes, p.EXIF_GPSLongitudeSeconds);
    gps.AddByte(5, uint8_t(decimalOr0(p.EXIF_GPSAltitudeRef)));
    gps.AddDouble(6, p.EXIF_GPSAltitude);
    three(7, p.EXIF_GPSTimeStampHour, p.EXIF_GPSTimeStampMinute, p.EXIF_GPSTimeStampSecond);
    gps.AddAscii(8, p.EXIF_GPSSatellites);
    gps.AddShortAscii(9, p.EXIF_GPSStatus);
    gps.AddShortAscii(10, p.EXIF_GPSMeasureMode);
    gps.AddDouble(11, p.EXIF_GPSDOP);
    gps.AddShortAscii(12, p.EXIF_GPSSpeedRef);
    gps.AddDouble(13, p.EXIF_GPSSpeed);
    gps.AddShortAscii(14, p.EXIF_GPSTrackRef);
    gps.AddDouble(15, p.EXIF_GPSTrack);
    gps.AddShortAscii(16, p.EXIF_GPSImgDirectionRef);
    gps.AddDouble(17, p.EXIF_GPSImgDirection);
    gps.AddAscii(18, p.EXIF_GPSMapDatum);
    gps.AddShortAscii(19, p.EXIF_GPSDestLatitudeRef);
    three(20, p.EXIF_GPSDestLatitudeDegrees, p.EXIF_GPSDestLatitudeMinutes,
          p.EXIF_GPSDestLatitudeSeconds);
    gps.AddShortAscii(21, p.EXIF_GPSDestLongitudeRef);
    three(22, p.EXIF_GPSDestLongitudeDegrees, p.EXIF_GPSDestLongitudeMinutes,
          p.EXIF_GPSDestLongitudeSeconds);
    gps.AddShortAscii(23, p.EXIF_GPSDestBearingRef);
    gps.AddDouble(24, p.EXIF_GPSDestBearing);
    gps.AddShortAscii(25, p.EXIF_GPSDestDistanceRef);
    gps.AddDouble(26, p.EXIF_GPSDestDistance);
    gps.AddAscii(29, p.EXIF_GPSDateStamp);
}

}  // namespace

void WriteEXIFTags(TIETIFFEntryList& ifd0, const TIOParamsVals& p) {
    ifd0.AddAscii(270, p.EXIF_ImageDescription);
    if (p.EXIF_XResolution != 0.0) ifd0.AddRational(282, truncToU32(p.EXIF_XResolution), 1);
    if (p.EXIF_YResolution != 0.0) ifd0.AddRational(283, truncToU32(p.EXIF_YResolution), 1);
    ifd0.AddShort(274, low16(p.TIFF_Orientation));
    ifd0.AddShort(296, 2);
    ifd0.AddAscii(305, p.EXIF_Software);
    ifd0.AddUcs2(40091, p.EXIF_XPTitle);
    ifd0.AddUcs2(40092, p.EXIF_XPComment);
    ifd0.AddUcs2(40093, p.EXIF_XPAuthor);
    ifd0.AddUcs2(40094, p.EXIF_XPKeywords);
    ifd0.AddUcs2(40095, p.EXIF_XPSubject);
    ifd0.AddAscii(315, p.EXIF_Artist);
    ifd0.AddAscii(271, p.EXIF_Make);
    ifd0.AddAscii(272, p.EXIF_Model);
    ifd0.AddAscii(306, p.EXIF_DateTime);
    // Colorimetry tags whose values are all zero are not written: zeros are not
    // valid values for them, and readers refuse a YCbCr image that carries them
    // (a JPEG-compressed TIFF with zero YCbCrCoefficients cannot be decoded).
    const auto anyValue = [](const double* v, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (v[i] != 0.0) return true;
        return false;
    };
    if (anyValue(p.EXIF_WhitePoint, 2)) ifd0.AddDoubles(318, p.EXIF_WhitePoint, 2);
    if (p.EXIF_YCbCrPositioning != 0) ifd0.AddShort(531, low16(p.EXIF_YCbCrPositioning));
    if (anyValue(p.EXIF_PrimaryChromaticities, 6))
        ifd0.AddDoubles(319, p.EXIF_PrimaryChromaticities, 6);
    if (anyValue(p.EXIF_YCbCrCoefficients, 3)) ifd0.AddDoubles(529, p.EXIF_YCbCrCoefficients, 3);
    if (anyValue(p.EXIF_ReferenceBlackWhite, 6))
        ifd0.AddDoubles(532, p.EXIF_ReferenceBlackWhite, 6);
    ifd0.AddAscii(33432, p.EXIF_Copyright);

    TIETIFFEntryList exif(ifd0.Stream(), ifd0.Base(), ifd0.AbortFlag());
    writeExifDirectory(exif, p);
    const uint32_t exifAt = exif.WriteDirectory(0);

    uint32_t gpsAt = 0;
    const bool hasGps = hasGpsData(p);
    if (hasGps) {
        TIETIFFEntryList gps(ifd0.Stream(), ifd0.Base(), ifd0.AbortFlag());
        writeGpsDirectory(gps, p);
        gpsAt = gps.WriteDirectory(0);
    }
    ifd0.AddLong(34665, exifAt);
    if (hasGps) ifd0.AddLong(34853, gpsAt);
}

std::vector<uint8_t> SaveEXIFToStandardBuffer(TIOParamsVals& params) {
    TIEMemoryStream stream;
    bool aborting = false;
    TIEProgressRec progress;
    progress.Aborting = &aborting;
    TIFFWriteStream(stream, false, nullptr, progress, params);

    if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
        // The thumbnail goes into a second directory, as old-style JPEG, with a
        // record of its own so that none of the main image's settings apply.
        const size_t before = stream.Data().size();
        stream.Seek(0);
        TIOParamsVals thumb;
        thumb.SetImageIndex(1);
        thumb.TIFF_Compression = ioTIFF_OLDJPEG;
        TIFFWriteStream(stream, true, params.EXIF_Bitmap.get(), progress, thumb);
        // A thumbnail that could not be encoded leaves IFD0's link alone (it is
        // written last); drop the bytes it left behind.
        if (aborting) stream.Data().resize(before);
    }

    const std::vector<uint8_t>& tiff = stream.Data();
    std::vector<uint8_t> out(tiff.size() + 6, 0);
    std::memcpy(out.data(), "Exif", 4);  // then two zero bytes
    if (!tiff.empty()) std::memcpy(out.data() + 6, tiff.data(), tiff.size());
    return out;
}
