// Metadata and preview of camera RAW files.
//
// Most RAW formats are TIFF structures somewhere in the file (at offset 0 for
// CR2, NEF, DNG, PEF, ARW; further in for formats that wrap one, with the magic
// 0x4F52 or 0x5352 in ORF files). Their directories are read by the EXIF parser
// of the image library; the preview is the image of directory 0 or 1, kept as
// uncompressed RGB strips, as old-style JPEG (Compression 6 with
// JPEGInterchangeFormat) or as plain JPEG data in a strip. Canon's older CRW
// files are a CIFF heap instead: nested tables of typed records; its CR3 files
// are ISO base media boxes around four small TIFF structures (cr3_reader.cpp).

#include "rawinput/exif_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "imaging/exif_parser.h"
#include "imaging/ie_bitmap.h"
#include "imaging/ie_readers.h"
#include "imaging/ie_stream.h"
#include "imaging/io_metadata.h"
#include "imaging/io_params.h"
#include "imaging/tiff_structure.h"
#include "imaging/tiff_vocabulary.h"
#include "rawinput/cr3_reader.h"

namespace {

// Previews are for thumbnails: JPEG previews are decoded at the largest DCT
// downscale that keeps both sides at or above this.
constexpr int kPreviewMinSide = 256;
// Strip previews are small in real files; anything far larger is raw sensor
// data or a hostile header, and not worth decoding for a thumbnail.
constexpr int64_t kMaxStripPreviewPixels = int64_t(1) << 25;
// How many pixels one byte of compressed strip data may plausibly produce.
constexpr int64_t kMaxPixelsPerCompressedByte = 1024;
// A JPEG of w x h pixels needs at least roughly one byte per 16 x 16 block;
// a header that claims far more pixels than its data can hold is not decoded.
constexpr int64_t kMaxPixelsPerJpegByte = 4096;

// A read-only window [start, start + size) of the bytes of a source, positions
// counting from its start; reads go through the source's cache. The first
// bytes can be replaced, so that libtiff sees a header it accepts.
class WindowStream final : public TIEStream {
public:
    WindowStream(TIEByteSource& source, uint64_t start, uint64_t size)
        : m_source(source),
          m_start(start),
          m_size(source.Contains(start, size) ? int64_t(size) : 0) {}

    void OverrideHead(const uint8_t* bytes, size_t count) { m_head.assign(bytes, bytes + count); }

    size_t Read(void* buf, size_t count) override {
        if (m_pos >= m_size || count == 0) return 0;
        count = size_t(std::min<int64_t>(int64_t(count), m_size - m_pos));
        if (!m_source.Read(m_start + uint64_t(m_pos), buf, count)) return 0;
        for (size_t i = 0; i < count && m_pos + int64_t(i) < int64_t(m_head.size()); ++i)
            static_cast<uint8_t*>(buf)[i] = m_head[size_t(m_pos) + i];
        m_pos += int64_t(count);
        return count;
    }
    size_t Write(const void*, size_t) override { return 0; }
    bool Seek(int64_t pos) override {
        if (pos < 0) return false;
        m_pos = pos;
        return true;
    }
    int64_t Position() const override { return m_pos; }
    int64_t Size() const override { return m_size; }

private:
    TIEByteSource& m_source;
    uint64_t m_start;
    int64_t m_size;
    int64_t m_pos = 0;
    std::vector<uint8_t> m_head;
};

// JPEG data at [pos, pos + length) of the source, decoded for a thumbnail: for
// the record's thumbnail box when it has one.
bool decodeJpegAt(TIEByteSource& source, uint64_t pos, uint64_t length, const TIOParamsVals& params,
                  TIEBitmap& out) {
    WindowStream window(source, pos, length);
    int w = 0, h = 0;
    if (!IEJpegDataSize(window, w, h) || w <= 0 || h <= 0) return false;
    if (int64_t(w) * int64_t(h) > int64_t(length) * kMaxPixelsPerJpegByte) return false;
    window.Seek(0);
    try {
        if (params.ThumbnailBoxWidth > 0 && params.ThumbnailBoxHeight > 0)
            return IEDecodeJpegDataToFit(window, params.ThumbnailBoxWidth,
                                         params.ThumbnailBoxHeight, out);
        return IEDecodeJpegData(window, kPreviewMinSide, out);
    } catch (const std::bad_alloc&) {
        out.Free();
        return false;
    }
}

bool startsAsJpeg(TIEByteSource& source, uint64_t pos, uint64_t length) {
    uint8_t soi[2];
    return length >= 4 && source.Read(pos, soi, 2) && soi[0] == 0xFF && soi[1] == 0xD8;
}

std::optional<int64_t> integerTag(const TIETiffStructure& tiff, const TIETiffDirectory& dir,
                                  uint16_t tag) {
    const TIETiffEntry* e = dir.Find(tag);
    return e ? tiff.Integer(*e) : std::nullopt;
}

// The JPEG stream a directory names by JPEGInterchangeFormat, or that is the
// one and only strip of a JPEG-compressed directory without shared tables.
std::optional<std::pair<uint64_t, uint64_t>> jpegDataOf(const TIETiffStructure& tiff,
                                                        const TIETiffDirectory& dir) {
    TIEByteSource& source = tiff.Source();
    auto range =
        [&](std::optional<int64_t> offset,
            std::optional<int64_t> length) -> std::optional<std::pair<uint64_t, uint64_t>> {
        if (!offset || !length || *offset < 0 || *length <= 0) return std::nullopt;
        const uint64_t pos = tiff.Base() + uint64_t(*offset);
        if (!source.Contains(pos, uint64_t(*length)) ||
            !startsAsJpeg(source, pos, uint64_t(*length)))
            return std::nullopt;
        return std::make_pair(pos, uint64_t(*length));
    };
    if (auto r = range(integerTag(tiff, dir, ietiff::tag::kJpegInterchangeFormat),
                       integerTag(tiff, dir, ietiff::tag::kJpegInterchangeFormatLength)))
        return r;
    const int64_t compression =
        integerTag(tiff, dir, ietiff::tag::kCompression).value_or(ietiff::compression::kNone);
    const TIETiffEntry* offsets = dir.Find(ietiff::tag::kStripOffsets);
    const TIETiffEntry* counts = dir.Find(ietiff::tag::kStripByteCounts);
    const bool oneStrip = offsets && counts && offsets->count == 1 && counts->count == 1;
    if (oneStrip &&
        (compression == ietiff::compression::kOldJpeg ||
         (compression == ietiff::compression::kJpeg && !dir.Find(ietiff::tag::kJpegTables))))
        return range(tiff.Integer(*offsets), tiff.Integer(*counts));
    return std::nullopt;
}

// Whether libtiff should be asked for the directory's image: 8-bit samples of
// a size that the file's bytes can plausibly hold.
bool stripPreviewPlausible(const TIETiffStructure& tiff, const TIETiffDirectory& dir) {
    const int64_t w = integerTag(tiff, dir, ietiff::tag::kImageWidth).value_or(0);
    const int64_t h = integerTag(tiff, dir, ietiff::tag::kImageLength).value_or(0);
    // Each side is below 2^32, so the product is only formed once both are small.
    if (w <= 0 || h <= 0 || w > kMaxStripPreviewPixels || h > kMaxStripPreviewPixels ||
        w * h > kMaxStripPreviewPixels)
        return false;
    const TIETiffEntry* bits = dir.Find(ietiff::tag::kBitsPerSample);
    if (!bits) return false;
    for (uint32_t i = 0; i < std::min<uint32_t>(bits->count, 8); ++i)
        if (tiff.IntegerAt(*bits, i).value_or(0) != 8) return false;
    const int64_t samples =
        std::clamp<int64_t>(integerTag(tiff, dir, ietiff::tag::kSamplesPerPixel).value_or(1), 1, 8);
    const int64_t bytes = w * h * samples;
    const int64_t compression =
        integerTag(tiff, dir, ietiff::tag::kCompression).value_or(ietiff::compression::kNone);
    const int64_t available = int64_t(tiff.Size());
    return compression == ietiff::compression::kNone
               ? bytes <= available
               : bytes <= available * kMaxPixelsPerCompressedByte;
}

// The image of directory `index` of the chain.
bool loadDirectoryImage(const TIETiffStructure& tiff, const TIETiffDirectory& dir, int index,
                        const TIOParamsVals& params, TIEBitmap& out) {
    out.Free();
    try {
        if (const auto jpeg = jpegDataOf(tiff, dir))
            if (decodeJpegAt(tiff.Source(), jpeg->first, jpeg->second, params, out)) return true;
        if (!stripPreviewPlausible(tiff, dir)) return false;
        // libtiff reads the structure from its base; RAW formats with another
        // magic number are classic TIFF otherwise, so the window says 42.
        WindowStream window(tiff.Source(), tiff.Base(), tiff.Size());
        const uint8_t head[4] = {
            uint8_t(tiff.BigEndian() ? 'M' : 'I'), uint8_t(tiff.BigEndian() ? 'M' : 'I'),
            uint8_t(tiff.BigEndian() ? 0 : 42), uint8_t(tiff.BigEndian() ? 42 : 0)};
        window.OverrideHead(head, sizeof head);
        return IEDecodeTiffDirectory(window, index, out);
    } catch (const std::bad_alloc&) {
        out.Free();
        return false;
    }
}

void readPreview(const TIETiffStructure& tiff, const std::vector<TIETiffDirectory>& chain,
                 TIOParamsVals& params) {
    TIEBitmap& preview = params.EXIF_Bitmap.Create();
    preview.Free();
    for (size_t i = 0; i < std::min<size_t>(chain.size(), 2); ++i) {
        TIEBitmap image;
        if (loadDirectoryImage(tiff, chain[i], int(i), params, image) && !image.IsAllBlack()) {
            preview.SwapWith(image);
            return;
        }
    }
}

// The size the metadata states for the photograph: EXIF PixelXDimension and
// PixelYDimension, else the largest full-resolution image (NewSubFileType 0 or
// none) among the chain's directories and their SubIFDs, a DNG's default crop
// where it states one. Width and Height are left alone when nothing states one.
constexpr size_t kMaxSizeDirectories = 4;
constexpr uint32_t kMaxSubIfds = 8;

void statedSize(const TIETiffStructure& tiff, const std::vector<TIETiffDirectory>& chain,
                TIOParamsVals& params) {
    if (params.EXIF_ExifImageWidth > 0 && params.EXIF_ExifImageHeight > 0) {
        params.Width = params.EXIF_ExifImageWidth;
        params.Height = params.EXIF_ExifImageHeight;
        return;
    }
    int64_t bestW = 0, bestH = 0;
    auto consider = [&](const TIETiffDirectory& dir) {
        if (integerTag(tiff, dir, ietiff::tag::kNewSubfileType).value_or(0) != 0) return;
        int64_t w = integerTag(tiff, dir, ietiff::tag::kImageWidth).value_or(0);
        int64_t h = integerTag(tiff, dir, ietiff::tag::kImageLength).value_or(0);
        if (const TIETiffEntry* crop = dir.Find(ietiff::tag::kDefaultCropSize);
            crop && crop->count == 2) {
            const double cw = tiff.RationalAt(*crop, 0).value_or(0);
            const double ch = tiff.RationalAt(*crop, 1).value_or(0);
            if (cw >= 1 && ch >= 1 && cw <= double(w) && ch <= double(h)) {
                w = int64_t(cw);
                h = int64_t(ch);
            }
        }
        if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX && w * h > bestW * bestH) {
            bestW = w;
            bestH = h;
        }
    };
    for (const TIETiffDirectory& dir : chain) {
        consider(dir);
        const TIETiffEntry* found = dir.Find(ietiff::tag::kSubIFDs);
        if (!found) continue;
        TIETiffEntry sub = *found;
        if (sub.type == ietiff::kIfd) sub.type = ietiff::kLong;
        for (uint32_t i = 0; i < std::min(sub.count, kMaxSubIfds); ++i) {
            TIETiffDirectory child;
            const std::optional<int64_t> at = tiff.IntegerAt(sub, i);
            if (at && *at > 0 && *at <= UINT32_MAX && tiff.ReadDirectory(uint32_t(*at), child))
                consider(child);
        }
    }
    if (bestW > 0) {
        params.Width = int32_t(bestW);
        params.Height = int32_t(bestH);
    }
}

// ---------------------------------------------------------------------------
// CIFF

constexpr size_t kCiffHeaderSize = 14;
constexpr uint32_t kCiffMaxRecordsPerHeap = 256;
constexpr int kCiffMaxDepth = 8;
// Sub-heaps may nest and fan out; the walk visits at most this many records.
constexpr int kCiffMaxRecords = 16384;
constexpr uint32_t kCiffMaxMakerNoteRecord = 1 << 20;

constexpr uint16_t kCiffDataInRecord = 0x4000;
constexpr uint16_t kCiffKindMask = 0x3FFF;
constexpr uint16_t kCiffDescription = 0x0805;
constexpr uint16_t kCiffMakeModel = 0x080A;
constexpr uint16_t kCiffSoftware = 0x080B;
constexpr uint16_t kCiffImageInfo = 0x1810;
constexpr uint16_t kCiffMakerNote1 = 0x102D;  // camera settings
constexpr uint16_t kCiffMakerNote4 = 0x102A;  // shot information
constexpr uint16_t kCiffFocalLength = 0x1029;
constexpr uint16_t kCiffCapturedTime = 0x180E;
constexpr uint16_t kCiffJpegImage = 0x2007;
constexpr uint16_t kCiffJpegThumbnail = 0x2008;
constexpr uint16_t kCiffSubHeaps[] = {0x2800, 0x2807, 0x3000, 0x3002,
                                      0x3003, 0x3004, 0x300A, 0x300B};

class CiffReader {
    using P = TIOParamsVals;

public:
    CiffReader(TIEByteSource& source, bool bigEndian, TIOParamsVals& params, TIERawPreview preview)
        : m_source(source), m_big(bigEndian), m_p(params), m_preview(preview) {}

    void Heap(uint64_t start, uint64_t length, int depth) {
        if (length < 4 || depth > kCiffMaxDepth) return;
        uint8_t b[10];
        if (!m_source.Read(start + length - 4, b, 4)) return;
        const uint64_t table = u32(b);
        if (table > length - 4 || length - 4 - table < 2) return;
        if (!m_source.Read(start + table, b, 2)) return;
        const uint32_t count = std::min<uint32_t>(u16(b), kCiffMaxRecordsPerHeap);
        for (uint32_t i = 0; i < count && m_visited < kCiffMaxRecords; ++i, ++m_visited) {
            const uint64_t at = table + 2 + uint64_t(i) * 10;
            if (at + 10 > length || !m_source.Read(start + at, b, 10)) return;
            Record(start, length, u16(b), u32(b + 2), u32(b + 6), start + at + 2, depth);
        }
    }

    // What the walk collected, into the record.
    void Finish() {
        exposure();
        m_p.EXIF_MakerNote.SetEntries(m_makerNote);
        if (m_p.EXIF_ExifImageWidth > 0 && m_p.EXIF_ExifImageHeight > 0) {
            m_p.Width = m_p.EXIF_ExifImageWidth;
            m_p.Height = m_p.EXIF_ExifImageHeight;
        }
        if (m_preview == TIERawPreview::Skip) return;
        TIEBitmap& preview = m_p.EXIF_Bitmap.Create();
        preview.Free();
        if (m_jpegLength > 0 && !decodeJpegAt(m_source, m_jpegPos, m_jpegLength, m_p, preview))
            preview.Free();
    }

private:
    uint16_t u16(const uint8_t* p) const { return ietiff::Load16(p, m_big); }
    uint32_t u32(const uint8_t* p) const { return ietiff::Load32(p, m_big); }

    // One record: its data is its own last 8 bytes (at recordData) or lies in
    // the heap at start + offset.
    void Record(uint64_t start, uint64_t length, uint16_t type, uint32_t size, uint32_t offset,
                uint64_t recordData, int depth) {
        const uint16_t kind = type & kCiffKindMask;
        uint64_t pos;
        uint64_t bytes;
        if (type >= kCiffDataInRecord) {
            pos = recordData;
            bytes = 8;
        } else {
            if (offset > length || size > length - offset) return;
            pos = start + offset;
            bytes = size;
            if (std::find(std::begin(kCiffSubHeaps), std::end(kCiffSubHeaps), kind) !=
                std::end(kCiffSubHeaps)) {
                // Strictly inside its parent, so that the nesting ends.
                if (bytes < length) Heap(pos, bytes, depth + 1);
                return;
            }
        }
        switch (kind) {
            case kCiffDescription:
                Texts(pos, bytes, &m_p.EXIF_ImageDescription, nullptr);
                break;
            case kCiffMakeModel:
                Texts(pos, bytes, &m_p.EXIF_Make, &m_p.EXIF_Model);
                break;
            case kCiffSoftware:
                Texts(pos, bytes, &m_p.EXIF_Software, nullptr);
                break;
            case kCiffImageInfo: {
                uint8_t b[8];
                if (bytes >= 8 && m_source.Read(pos, b, 8)) {
                    m_p.EXIF_ExifImageWidth = int32_t(u32(b));
                    m_p.EXIF_ExifImageHeight = int32_t(u32(b + 4));
                }
                break;
            }
            case kCiffMakerNote1:
            case kCiffMakerNote4:
                MakerNoteEntry(kind == kCiffMakerNote1 ? 1 : 4, pos, bytes);
                break;
            case kCiffFocalLength: {
                // Focal type, focal length in focal units, focal plane size.
                uint8_t b[4];
                if (bytes >= 4 && m_source.Read(pos, b, 4)) m_focalLength = u16(b + 2);
                break;
            }
            case kCiffCapturedTime: {
                // Seconds since 1970 of the camera's clock, which keeps local time.
                uint8_t b[4];
                if (bytes >= 4 && m_source.Read(pos, b, 4)) m_capturedTime = u32(b);
                break;
            }
            case kCiffJpegImage:
            case kCiffJpegThumbnail:
                Jpeg(pos, bytes);
                break;
            default:
                break;
        }
    }

    // Up to two texts in a row, each ending at its zero byte or at the data's end.
    void Texts(uint64_t pos, uint64_t bytes, std::string* first, std::string* second) {
        if (bytes > TIETiffStructure::kMaxTextBytes) return;
        std::string data(size_t(bytes), '\0');
        if (!m_source.Read(pos, data.data(), data.size())) return;
        const size_t end = data.find('\0');
        *first = data.substr(0, end);
        if (second) *second = end == std::string::npos ? std::string() : data.substr(end + 1);
        if (second) second->erase(std::min(second->size(), second->find('\0')));
    }

    void MakerNoteEntry(uint16_t tag, uint64_t pos, uint64_t bytes) {
        if (bytes < 2 || bytes > kCiffMaxMakerNoteRecord) return;
        TIETagStore::Entry e;
        e.tag = tag;
        e.type = ietiff::kShort;
        e.count = uint32_t(bytes / 2);
        e.value.resize(size_t(e.count) * 2);
        if (!m_source.Read(pos, e.value.data(), e.value.size())) return;
        if (m_big) IEValueToLittleEndian(e.value, ietiff::kShort);
        m_makerNote.push_back(std::move(e));
    }

    // The largest JPEG wins: one that is both wider and taller than the kept one.
    void Jpeg(uint64_t pos, uint64_t bytes) {
        if (!startsAsJpeg(m_source, pos, bytes)) return;
        WindowStream window(m_source, pos, bytes);
        int w = 0, h = 0;
        if (!IEJpegDataSize(window, w, h)) return;
        if (m_jpegLength == 0 || (w > m_jpegWidth && h > m_jpegHeight)) {
            m_jpegPos = pos;
            m_jpegLength = bytes;
            m_jpegWidth = w;
            m_jpegHeight = h;
        }
    }

    // The value at `index` of a collected maker-note record of 16-bit values.
    std::optional<int16_t> makerNoteValue(uint16_t tag, size_t index) const {
        for (const TIETagStore::Entry& e : m_makerNote)
            if (e.tag == tag && e.value.size() >= 2 * (index + 1))
                return int16_t(e.value[2 * index] | e.value[2 * index + 1] << 8);
        return std::nullopt;
    }

    // The exposure in the shot information and the camera settings, in EXIF's
    // terms. Apertures and times are stored in APEX steps of 1/32, where the
    // codes 12 and 20 stand for a third and two thirds of a step.
    void exposure() {
        constexpr uint16_t kSettings = 1, kShot = 4;
        const auto ev = [](int16_t code) {
            const int sign = code < 0 ? -1 : 1;
            const int v = std::abs(int(code));
            const int whole = v & ~0x1F;
            double frac = v & 0x1F;
            if (frac == 0x0C) frac = 32.0 / 3;
            if (frac == 0x14) frac = 64.0 / 3;
            return sign * (whole + frac) / 32.0;
        };
        if (const auto v = makerNoteValue(kShot, 21); v && *v != 0)
            set(&P::EXIF_FNumber, std::exp2(ev(*v) / 2));
        if (const auto v = makerNoteValue(kShot, 22); v && *v != 0)
            set(&P::EXIF_ExposureTime, std::exp2(-ev(*v)));
        if (const auto v = makerNoteValue(kShot, 6)) set(&P::EXIF_ExposureBiasValue, ev(*v));
        // The sensitivity: a base ISO in 1/32 steps over 3.125 and an automatic
        // gain in 1/32 steps over 1.
        const auto base = makerNoteValue(kShot, 2), gain = makerNoteValue(kShot, 1);
        if (base && *base != 0) {
            const double iso =
                std::exp2(*base / 32.0) * 100 / 32 * std::exp2(gain.value_or(0) / 32.0);
            m_p.EXIF_ISOSpeedRatings[0] = m_p.EXIF_ISOSpeedRatings[1] = int32_t(std::lround(iso));
            IEExifMarkPresent(m_p, &P::EXIF_ISOSpeedRatings);
        }
        if (const auto v = makerNoteValue(kShot, 7)) set(&P::EXIF_WhiteBalance, *v == 0 ? 0 : 1);
        // Canon's metering modes: 1 spot, 2 average, 3 evaluative, 4 partial,
        // 5 centre-weighted average.
        static constexpr int32_t kMetering[] = {0, 3, 1, 5, 6, 2};
        if (const auto v = makerNoteValue(kSettings, 17); v && *v >= 0 && *v <= 5)
            set(&P::EXIF_MeteringMode, kMetering[*v]);
        // Canon's exposure modes: 1 program, 2 shutter priority, 3 aperture
        // priority, 4 manual.
        static constexpr int32_t kProgram[] = {0, 2, 4, 3, 1};
        if (const auto v = makerNoteValue(kSettings, 20); v && *v >= 0 && *v <= 4) {
            set(&P::EXIF_ExposureProgram, kProgram[*v]);
            set(&P::EXIF_ExposureMode, *v == 4 ? 1 : 0);
        }
        if (m_focalLength) {
            const auto units = makerNoteValue(kSettings, 25);
            set(&P::EXIF_FocalLength, double(*m_focalLength) / (units && *units > 0 ? *units : 1));
        }
        if (m_capturedTime) {
            const std::time_t t = std::time_t(*m_capturedTime);
            std::tm tm{};
            char text[32];
            if (gmtime_r(&t, &tm) && std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &tm))
                m_p.EXIF_DateTimeOriginal = text;
        }
    }

    // A value the heap states: the record's field, marked as found.
    template <typename T>
    void set(T P::*member, T value) {
        m_p.*member = value;
        IEExifMarkPresent(m_p, member);
    }

    TIEByteSource& m_source;
    bool m_big;
    TIOParamsVals& m_p;
    std::optional<uint16_t> m_focalLength;
    std::optional<uint32_t> m_capturedTime;
    int m_visited = 0;
    std::vector<TIETagStore::Entry> m_makerNote;
    TIERawPreview m_preview;
    uint64_t m_jpegPos = 0, m_jpegLength = 0;
    int m_jpegWidth = 0, m_jpegHeight = 0;
};

// Restores a stream's position when the reading is done, however it ends.
struct PositionKeeper {
    TIEStream& stream;
    int64_t saved = stream.Position();
    ~PositionKeeper() { stream.Seek(saved); }
};

}  // namespace

bool IEReadRawTiffMetadata(TIEStream& stream, int64_t offset, TIOParamsVals& params,
                           TIERawPreview preview) {
    PositionKeeper keep{stream};
    if (offset < 0) return false;
    TIEByteSource source(stream);
    const TIETiffStructure tiff(source, uint64_t(offset));
    IEReadExifStructure(tiff, params, TIEExifAbsent::CameraDefaults);
    const std::vector<TIETiffDirectory> chain = tiff.ReadChain(kMaxSizeDirectories, true);
    statedSize(tiff, chain, params);
    if (preview == TIERawPreview::Decode) readPreview(tiff, chain, params);
    return true;
}

bool IEReadCiffMetadata(TIEStream& stream, TIOParamsVals& params, TIERawPreview preview) {
    PositionKeeper keep{stream};
    TIEByteSource source(stream);
    uint8_t h[kCiffHeaderSize];
    if (!source.Read(0, h, sizeof h)) return false;
    bool big;
    if (!ietiff::ByteOrderMark(h, big)) return false;
    if (std::memcmp(h + 6, "HEAPCCDR", 8) != 0) return false;
    CiffReader reader(source, big, params, preview);
    const uint32_t headerLength = ietiff::Load32(h + 2, big);
    if (headerLength >= kCiffHeaderSize && headerLength < source.Size())
        reader.Heap(headerLength, source.Size() - headerLength, 0);
    reader.Finish();
    return true;
}

bool IEDecodeRawJpegPreview(TIEByteSource& source, uint64_t pos, uint64_t length,
                            const TIOParamsVals& params, TIEBitmap& out) {
    return decodeJpegAt(source, pos, length, params, out);
}

void IEReadRawMetadata(TIEStream& stream, TIOParamsVals& params, TIERawPreview preview) {
    PositionKeeper keep{stream};
    // A CR3 carries a TIFF structure too (its first directory only): the search
    // below would find it, so the boxes are looked at first.
    if (IEReadCr3Metadata(stream, params, preview)) return;
    stream.Seek(0);
    const int64_t offset = IEFindTiffStructure(stream);
    if (offset >= 0)
        IEReadRawTiffMetadata(stream, offset, params, preview);
    else
        IEReadCiffMetadata(stream, params, preview);
}
