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
#include "imaging/ie_bitmap.h"
#include "imaging/ie_stream.h"
#include "imaging/io_params.h"
#include "writers/tiff_container.h"
#include "writers/tiff_jpeg.h"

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

// The maker note, where it lands: a note whose offsets count from its own first
// byte gets them moved by its place in the output; any other goes as it is.
void writeMakerNote(TIETIFFEntryList& exif, const TIETagStore& store) {
    if (store.Size() < 12) return;
    exif.AlignEven();
    const std::vector<uint8_t> bytes = store.BytesAt(exif.Offset());
    exif.Add(ietiff::tag::kMakerNote, ietiff::kUndefined, uint32_t(bytes.size()), bytes.data(),
             bytes.size());
}

using P = TIOParamsVals;

// The version a GPS directory without one is written with.
constexpr char kDefaultGpsVersion[] = "2.2.0.0";

// Whether the record holds any GPS data: many cameras write a GPS directory
// without GPSVersionID, and their position must not be lost for it.
bool hasGpsData(const P& p) {
    for (const TIEExifField& f : IEExifFields())
        if (f.dir == TIEExifDir::Gps && IEExifIsPresent(p, f)) return true;
    return p.EXIF_Carried.Has(TIECarriedDir::Gps);
}

// The version of the EXIF standard a block without one is written to, and the
// Flashpix version that goes with it.
constexpr char kDefaultExifVersion[] = "0232";
constexpr char kDefaultFlashpixVersion[] = "0100";
// YCbCrPositioning "centred", which a JPEG's IFD0 must state.
constexpr uint16_t kYCbCrCentred = 1;

void writeCarried(TIETIFFEntryList& list, const P& p, TIECarriedDir dir) {
    for (const TIECarriedTags::Entry& e : p.EXIF_Carried.Entries())
        if (e.dir == dir) list.Add(e.tag, e.type, e.count, e.value.data(), e.value.size());
}

// What a JPEG's components are: the writer stores R, G, B (or gray) under its
// Adobe marker, or Y, Cb, Cr.
void writeComponentsConfiguration(TIETIFFEntryList& list, const P& p) {
    uint8_t components[4] = {1, 2, 3, 0};  // Y, Cb, Cr
    if (p.JPEG_ColorSpace == ioJPEG_RGB) {
        components[0] = 4;  // R, G, B
        components[1] = 5;
        components[2] = 6;
    } else if (p.JPEG_ColorSpace == ioJPEG_GRAYLEV) {
        components[1] = components[2] = 0;
    }
    list.Add(ietiff::tag::kComponentsConfiguration, ietiff::kUndefined, 4, components, 4);
}

bool anyNonZero(std::span<const double> v) {
    return std::any_of(v.begin(), v.end(), [](double x) { return x != 0.0; });
}

// RATIONAL holds no negative number: a field of that type whose value is
// negative (read from a camera's SRATIONAL entry, or set so) is written as
// SRATIONAL, with its value, rather than as the huge number its bits would
// make unsigned.
uint16_t rationalType(uint16_t type, std::span<const double> v) {
    const bool negative = std::any_of(v.begin(), v.end(), [](double x) { return x < 0; });
    return type == ietiff::kRational && negative ? ietiff::kSRational : type;
}

// The fields whose writing is code of its own.
void writeSpecial(TIETIFFEntryList& list, const P& p, const TIEExifField& f) {
    const bool present = IEExifIsPresent(p, f);
    using namespace ietiff;
    switch (f.dir) {
        case TIEExifDir::Ifd0:
            // The camera's resolution, else the record's own (EXIF and TIFF
            // both require one): a record stripped of its EXIF still has it.
            if (f.tag == tag::kXResolution) {
                const uint32_t dpi = p.EXIF_XResolution != 0.0 ? truncToU32(p.EXIF_XResolution)
                                                               : truncToU32(double(p.DpiX));
                if (dpi > 0) list.AddRational(f.tag, dpi, 1);
            }
            if (f.tag == tag::kYResolution) {
                const uint32_t dpi = p.EXIF_YResolution != 0.0 ? truncToU32(p.EXIF_YResolution)
                                                               : truncToU32(double(p.DpiY));
                if (dpi > 0) list.AddRational(f.tag, dpi, 1);
            }
            // The orientation the image is written with, which the record's
            // orientation setters keep equal to EXIF_Orientation.
            if (f.tag == tag::kOrientation) list.AddShort(f.tag, low16(p.TIFF_Orientation));
            if (f.tag == tag::kResolutionUnit) list.AddShort(f.tag, 2);  // inch
            return;
        case TIEExifDir::Exif:
            if (f.tag == tag::kIsoSpeedRatings && present) {
                // A second value only when it says something: a camera's single
                // value is held in both entries of the record, and two equal
                // values would read as "400 400".
                const uint16_t iso[2] = {low16(p.EXIF_ISOSpeedRatings[0]),
                                         low16(p.EXIF_ISOSpeedRatings[1])};
                list.AddShorts(f.tag, iso, iso[1] == iso[0] || iso[1] == 0 ? 1 : 2);
            }
            // The 8-byte character code leads the text, zero bytes included.
            if (f.tag == tag::kUserComment) {
                const std::string comment = p.EXIF_UserCommentCode + p.EXIF_UserComment;
                if (!comment.empty())
                    list.Add(f.tag, kUndefined, uint32_t(comment.size()), comment.data(),
                             comment.size());
            }
            if (f.tag == tag::kMakerNote) writeMakerNote(list, p.EXIF_MakerNote);
            return;
        case TIEExifDir::Gps:
            // Written whenever the directory is: a GPS directory needs its
            // version, and cameras that leave it out still mean 2.2.
            if (f.tag == tag::kGpsVersionId) {
                const std::string version = gpsVersionBytes(
                    p.EXIF_GPSVersionID.empty() ? kDefaultGpsVersion : p.EXIF_GPSVersionID);
                list.Add(f.tag, kByte, uint32_t(version.size()), version.data(), version.size());
            }
            if (f.tag == tag::kGpsAltitudeRef && present)
                list.AddByte(f.tag, uint8_t(decimalOr0(p.EXIF_GPSAltitudeRef)));
            return;
    }
}

// Dates have a fixed count, their terminating zero included; a camera that
// left the zero out (and put a blank there) gets its date in that count.
std::string fixedLengthText(uint16_t tag, const std::string& text) {
    using namespace ietiff::tag;
    constexpr size_t kDateTime = 19, kDate = 10;
    const size_t length =
        tag == kDateTimeTag || tag == kDateTimeOriginal || tag == kDateTimeDigitized ? kDateTime
        : tag == kGpsDateStamp                                                       ? kDate
                               : std::string::npos;
    if (length != std::string::npos && text.size() == length + 1 && text.back() == ' ')
        return text.substr(0, length);
    return text;
}

// A GPS reference letter: ASCII of count 2, the letter and its zero.
std::string referenceLetter(const std::string& text) {
    std::string letter = text.substr(0, text.find('\0'));
    letter.resize(1, '\0');
    return letter + '\0';
}

// The values of one directory's fields, in the table's writing order: texts
// that are not empty, other fields that a reader found or the program set.
void writeFields(TIETIFFEntryList& list, const P& p, TIEExifDir dir, TIEExifContainer container) {
    for (const TIEExifField* f : IEExifWriteOrder(dir)) {
        const bool present = IEExifIsPresent(p, *f);
        if (f->write == TIEExifWrite::Never) continue;
        switch (f->kind) {
            case TIEExifKind::Text:
                list.AddAscii(f->tag,
                              fixedLengthText(f->tag, p.*std::get<std::string P::*>(f->member)));
                break;
            case TIEExifKind::ShortText: {
                if (!present) break;
                const std::string& text = p.*std::get<std::string P::*>(f->member);
                if (f->type == ietiff::kUndefined)
                    list.Add(f->tag, ietiff::kUndefined, uint32_t(text.size()), text.data(),
                             text.size());
                else
                    list.AddAscii(f->tag, referenceLetter(text));
                break;
            }
            case TIEExifKind::Ucs2:
                list.AddUcs2(f->tag, p.*std::get<std::u16string P::*>(f->member));
                break;
            case TIEExifKind::Short: {
                const int32_t v = p.*std::get<int32_t P::*>(f->member);
                const bool imageSize = f->write == TIEExifWrite::ShortOrLong;
                // The size of the image written: for a JPEG; a TIFF's own
                // directory says it, and EXIF keeps these for compressed data.
                if (imageSize) {
                    if (container != TIEExifContainer::JpegApp1) break;
                } else if (!present) {
                    break;
                }
                if (f->write == TIEExifWrite::IfNotMinusOne && v == -1) break;
                if (f->write == TIEExifWrite::IfNotZero && v == 0) break;
                if (f->type == ietiff::kUndefined) {
                    const uint8_t byte = uint8_t(v);
                    list.Add(f->tag, ietiff::kUndefined, 1, &byte, 1);
                } else if (imageSize && v > 0xFFFF) {
                    // SHORT as far as it goes; a side beyond 65535 needs a LONG.
                    list.AddLong(f->tag, uint32_t(v));
                } else {
                    list.AddShort(f->tag, low16(v));
                }
                break;
            }
            case TIEExifKind::Rational: {
                if (!present) break;
                const double v = p.*std::get<double P::*>(f->member);
                if (f->write == TIEExifWrite::IfNotMinusOne && v == -1.0) break;
                list.AddDouble(f->tag, v, rationalType(f->type, {&v, 1}));
                break;
            }
            case TIEExifKind::Rationals: {
                const std::span<const double> values = IEExifRationals(p, *f);
                if (present && anyNonZero(values))
                    list.AddDoubles(f->tag, values.data(), values.size(),
                                    rationalType(f->type, values));
                break;
            }
            case TIEExifKind::GpsPart: {
                // The first of three carries the order: all three go together,
                // when the file had the tag.
                const TIEExifField* parts[3];
                bool any = false;
                for (uint8_t i = 0; i < 3; ++i) {
                    parts[i] = IEExifFieldOf(f->dir, f->tag, i);
                    any = any || IEExifIsPresent(p, *parts[i]);
                }
                if (!any) break;
                double v[3];
                for (uint8_t i = 0; i < 3; ++i) v[i] = p.*std::get<double P::*>(parts[i]->member);
                list.AddDoubles(f->tag, v, 3, rationalType(ietiff::kRational, v));
                break;
            }
            case TIEExifKind::Special:
                writeSpecial(list, p, *f);
                break;
        }
    }
}

// The fields EXIF asks of every file of the kind written, where the record
// has none: the versions, the colour space and, in a JPEG, the components and
// the chroma siting.
void completeRequired(TIETIFFEntryList& ifd0, TIETIFFEntryList& exif, const P& p,
                      TIEExifContainer container) {
    using namespace ietiff;
    const std::pair<uint16_t, const char*> versions[] = {
        {tag::kExifVersion, kDefaultExifVersion}, {tag::kFlashpixVersion, kDefaultFlashpixVersion}};
    for (const auto& [tag, text] : versions)
        if (!exif.Find(tag)) exif.Add(tag, kUndefined, 4, text, 4);
    if (!exif.Find(tag::kColorSpace))
        exif.AddShort(tag::kColorSpace,
                      p.InputICC.empty() ? colorspace::kSrgb : colorspace::kUncalibrated);
    if (container != TIEExifContainer::JpegApp1) return;
    writeComponentsConfiguration(exif, p);
    if (!ifd0.Find(tag::kYCbCrPositioning)) ifd0.AddShort(tag::kYCbCrPositioning, kYCbCrCentred);
}

}  // namespace

void WriteEXIFTags(TIETIFFEntryList& ifd0, const TIOParamsVals& p, TIEExifContainer container) {
    writeFields(ifd0, p, TIEExifDir::Ifd0, container);
    writeCarried(ifd0, p, TIECarriedDir::Ifd0);

    // The interoperability directory says which rules of the camera file
    // system a JPEG follows (R98, R03 for Adobe RGB); a TIFF file follows none.
    uint32_t interopAt = 0;
    const bool interop =
        container == TIEExifContainer::JpegApp1 && p.EXIF_Carried.Has(TIECarriedDir::Interop);
    if (interop) {
        TIETIFFEntryList list(ifd0.Stream(), ifd0.Base(), ifd0.AbortFlag());
        writeCarried(list, p, TIECarriedDir::Interop);
        interopAt = list.WriteDirectory(0);
    }

    TIETIFFEntryList exif(ifd0.Stream(), ifd0.Base(), ifd0.AbortFlag());
    writeFields(exif, p, TIEExifDir::Exif, container);
    writeCarried(exif, p, TIECarriedDir::Exif);
    completeRequired(ifd0, exif, p, container);
    if (interop) exif.AddDirectoryPointer(ietiff::tag::kInteropIfd, interopAt);
    const uint32_t exifAt = exif.WriteDirectory(0);

    uint32_t gpsAt = 0;
    const bool hasGps = hasGpsData(p);
    if (hasGps) {
        TIETIFFEntryList gps(ifd0.Stream(), ifd0.Base(), ifd0.AbortFlag());
        writeFields(gps, p, TIEExifDir::Gps, container);
        writeCarried(gps, p, TIECarriedDir::Gps);
        gpsAt = gps.WriteDirectory(0);
    }
    ifd0.AddDirectoryPointer(ietiff::tag::kExifIfd, exifAt);
    if (hasGps) ifd0.AddDirectoryPointer(ietiff::tag::kGpsIfd, gpsAt);
}

void WriteMetadataTags(TIETIFFEntryList& ifd0, const TIOParamsVals& p, TIEExifContainer container) {
    using namespace ietiff;
    if (p.EXIF_HasEXIFData) return WriteEXIFTags(ifd0, p, container);
    ifd0.AddAscii(tag::kImageDescription, p.TIFF_ImageDescription);
    ifd0.AddRational(tag::kXResolution, uint32_t(std::max(p.DpiX, 0)), 1);
    ifd0.AddRational(tag::kYResolution, uint32_t(std::max(p.DpiY, 0)), 1);
    ifd0.AddShort(tag::kResolutionUnit, 2);  // inch
}

namespace {

// The thumbnail as old-style JPEG, with none of the main image's settings.
constexpr TIETiffJpegSettings kThumbnailJpeg{80, ioJPEG_YCbCr};

// The thumbnail's directory, IFD1: its size, three 8-bit samples, old-style
// JPEG of YCbCr, and a resolution of 0 over 1 inch, the thumbnail having none
// of its own. Linked after IFD0 once it is whole.
void writeThumbnail(TIETIFFChain& chain, TIEBitmap& thumbnail) {
    using namespace ietiff;
    TIETIFFEntryList ifd(chain.Stream(), chain.Base(), chain.AbortFlag());
    ifd.AddRational(tag::kXResolution, 0, 1);
    ifd.AddRational(tag::kYResolution, 0, 1);
    ifd.AddShort(tag::kResolutionUnit, 2);
    ifd.AddLong(tag::kImageWidth, uint32_t(thumbnail.Width()));
    ifd.AddLong(tag::kImageLength, uint32_t(thumbnail.Height()));
    const uint16_t bits[3] = {8, 8, 8};
    ifd.AddShorts(tag::kBitsPerSample, bits, 3);
    ifd.AddShort(tag::kCompression, compression::kOldJpeg);
    ifd.AddShort(tag::kPhotometric, photometric::kYCbCr);
    IEWriteOldJpegData(ifd, thumbnail, kThumbnailJpeg, nullptr);
    if (ifd.Aborted()) return;
    ifd.AddShort(tag::kSamplesPerPixel, 3);
    ifd.AddLong(tag::kNewSubfileType, 0);
    chain.WriteDirectory(ifd);
    chain.Link();
}

std::vector<uint8_t> standardBuffer(TIOParamsVals& params) {
    TIEMemoryStream stream;
    bool aborting = false;
    TIETIFFChain chain(stream, &aborting);
    chain.Create();
    TIETIFFEntryList ifd0(stream, chain.Base(), &aborting);
    WriteMetadataTags(ifd0, params, TIEExifContainer::JpegApp1);
    chain.WriteDirectory(ifd0);
    chain.Link();

    if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
        const size_t before = stream.Data().size();
        writeThumbnail(chain, *params.EXIF_Bitmap);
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

// The most an APP1 segment holds after its length field.
constexpr size_t kMaxApp1Data = 65533;

}  // namespace

std::vector<uint8_t> SaveEXIFToStandardBuffer(TIOParamsVals& params) {
    std::vector<uint8_t> out = standardBuffer(params);
    if (out.size() <= kMaxApp1Data) return out;
    // A JPEG's EXIF must fit in one segment. A RAW file's maker note can be
    // larger than that (its previews ride in it): the block then goes without
    // it, and without the carried tags if it still does not fit, rather than
    // the file not being written at all.
    TIOParamsVals smaller;
    smaller.Assign(params);
    smaller.EXIF_MakerNote.Clear();
    out = standardBuffer(smaller);
    if (out.size() <= kMaxApp1Data) return out;
    smaller.EXIF_Carried.Clear();
    return standardBuffer(smaller);
}
