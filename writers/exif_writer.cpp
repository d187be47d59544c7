#include "writers/exif_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "imaging/exif_fields.h"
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

using P = TIOParamsVals;

// The version a GPS directory without one is written with.
constexpr char kDefaultGpsVersion[] = "2.2.0.0";

// Whether the record holds any GPS data: many cameras write a GPS directory
// without GPSVersionID, and their position must not be lost for it.
bool hasGpsData(const P& p) {
    for (const TIEExifField& f : IEExifFields()) {
        if (f.dir != TIEExifDir::Gps) continue;
        if (const auto* text = std::get_if<std::string P::*>(&f.member)) {
            if (!(p.**text).empty()) return true;
        } else if (const auto* number = std::get_if<double P::*>(&f.member)) {
            if (p.**number != 0.0) return true;
        }
    }
    return false;
}

bool anyNonZero(std::span<const double> v) {
    return std::any_of(v.begin(), v.end(), [](double x) { return x != 0.0; });
}

// The fields whose writing is code of its own.
void writeSpecial(TIETIFFEntryList& list, const P& p, const TIEExifField& f) {
    using namespace ietiff;
    switch (f.dir) {
        case TIEExifDir::Ifd0:
            if (f.tag == tag::kXResolution && p.EXIF_XResolution != 0.0)
                list.AddRational(f.tag, truncToU32(p.EXIF_XResolution), 1);
            if (f.tag == tag::kYResolution && p.EXIF_YResolution != 0.0)
                list.AddRational(f.tag, truncToU32(p.EXIF_YResolution), 1);
            // The orientation the image is written with, which the record's
            // orientation setters keep equal to EXIF_Orientation.
            if (f.tag == tag::kOrientation) list.AddShort(f.tag, low16(p.TIFF_Orientation));
            if (f.tag == tag::kResolutionUnit) list.AddShort(f.tag, 2);  // inch
            return;
        case TIEExifDir::Exif:
            if (f.tag == 34855) {
                // A second value only when it says something: a camera's single
                // value is held in both entries of the record, and two equal
                // values would read as "400 400".
                const uint16_t iso[2] = {low16(p.EXIF_ISOSpeedRatings[0]),
                                         low16(p.EXIF_ISOSpeedRatings[1])};
                list.AddShorts(f.tag, iso, iso[1] == iso[0] || iso[1] == 0 ? 1 : 2);
            }
            // The 8-byte character code leads the text, zero bytes included.
            if (f.tag == 37510) list.AddAscii(f.tag, p.EXIF_UserCommentCode + p.EXIF_UserComment);
            if (f.tag == tag::kMakerNote) writeMakerNote(list, p.EXIF_MakerNote);
            return;
        case TIEExifDir::Gps:
            if (f.tag == 0)
                list.AddShortAscii(
                    f.tag, gpsVersionBytes(p.EXIF_GPSVersionID.empty() ? kDefaultGpsVersion
                                                                       : p.EXIF_GPSVersionID));
            if (f.tag == 5) list.AddByte(f.tag, uint8_t(decimalOr0(p.EXIF_GPSAltitudeRef)));
            return;
    }
}

// The values of one directory's fields, in the table's writing order.
void writeFields(TIETIFFEntryList& list, const P& p, TIEExifDir dir) {
    for (const TIEExifField* f : IEExifWriteOrder(dir)) {
        switch (f->kind) {
            case TIEExifKind::Text:
                list.AddAscii(f->tag, p.*std::get<std::string P::*>(f->member));
                break;
            case TIEExifKind::ShortText: {
                const std::string& text = p.*std::get<std::string P::*>(f->member);
                if (f->write != TIEExifWrite::IfNotEmpty || !text.empty())
                    list.AddShortAscii(f->tag, text);
                break;
            }
            case TIEExifKind::Ucs2:
                list.AddUcs2(f->tag, p.*std::get<std::u16string P::*>(f->member));
                break;
            case TIEExifKind::Short: {
                const int32_t v = p.*std::get<int32_t P::*>(f->member);
                if (f->write == TIEExifWrite::IfNotMinusOne && v == -1) break;
                if (f->write == TIEExifWrite::IfNotZero && v == 0) break;
                // SHORT as far as it goes; a side beyond 65535 needs a LONG.
                if (f->write == TIEExifWrite::ShortOrLong && v > 0xFFFF)
                    list.AddLong(f->tag, uint32_t(v));
                else
                    list.AddShort(f->tag, low16(v));
                break;
            }
            case TIEExifKind::Rational: {
                const double v = p.*std::get<double P::*>(f->member);
                if (f->write == TIEExifWrite::IfNotMinusOne && v == -1.0) break;
                list.AddDouble(f->tag, v, f->type);
                break;
            }
            case TIEExifKind::Rationals: {
                const std::span<const double> values = IEExifRationals(p, *f);
                if (anyNonZero(values)) list.AddDoubles(f->tag, values.data(), values.size());
                break;
            }
            case TIEExifKind::GpsPart: {
                // The first of three carries the order: all three go together.
                double v[3];
                for (uint8_t i = 0; i < 3; ++i)
                    v[i] = p.*std::get<double P::*>(IEExifFieldOf(f->dir, f->tag, i)->member);
                list.AddDoubles(f->tag, v, 3);
                break;
            }
            case TIEExifKind::Special:
                writeSpecial(list, p, *f);
                break;
        }
    }
}

}  // namespace

void WriteEXIFTags(TIETIFFEntryList& ifd0, const TIOParamsVals& p) {
    writeFields(ifd0, p, TIEExifDir::Ifd0);

    TIETIFFEntryList exif(ifd0.Stream(), ifd0.Base(), ifd0.AbortFlag());
    writeFields(exif, p, TIEExifDir::Exif);
    const uint32_t exifAt = exif.WriteDirectory(0);

    uint32_t gpsAt = 0;
    const bool hasGps = hasGpsData(p);
    if (hasGps) {
        TIETIFFEntryList gps(ifd0.Stream(), ifd0.Base(), ifd0.AbortFlag());
        writeFields(gps, p, TIEExifDir::Gps);
        gpsAt = gps.WriteDirectory(0);
    }
    ifd0.AddLong(ietiff::tag::kExifIfd, exifAt);
    if (hasGps) ifd0.AddLong(ietiff::tag::kGpsIfd, gpsAt);
}

std::vector<uint8_t> SaveEXIFToStandardBuffer(TIOParamsVals& params) {
    TIEMemoryStream stream;
    bool aborting = false;
    TIEProgressRec progress(&aborting, nullptr);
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
