#include "rawinput/raw_anatomy.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/ie_stream.h"
#include "imaging/ie_translate.h"
#include "imaging/reader_util.h"
#include "imaging/tiff_structure.h"
#include "imaging/tiff_vocabulary.h"
#include "rawinput/bmff_box.h"
#include "rawinput/cr3_reader.h"

namespace {

namespace tag = ietiff::tag;
using Structure = TIERawAnatomy::Structure;

// How much of a TIFF structure is walked: the first directories of the chain,
// a few SubIFDs of each and theirs in turn; the strips or tiles of a raw image
// checked against the file's end.
constexpr size_t kMaxChain = 8;
constexpr uint32_t kMaxSubIfds = 8;
constexpr int kMaxSubIfdDepth = 2;
constexpr size_t kMaxDirectories = 64;
constexpr uint32_t kMaxPieces = 1 << 16;
// Segments looked at before a JPEG's frame header.
constexpr int kMaxJpegSegments = 1024;

constexpr const char* kNoRawImage = IETrMark("파일에 RAW 이미지가 없습니다");

// The frame header of the JPEG stream at [pos, pos + length), when the stream
// starts with SOI and a frame the JPEG reader decodes comes before its first
// scan.
std::optional<TIEEmbeddedJpeg> jpegAt(TIEByteSource& source, uint64_t pos, uint64_t length) {
    if (length < 4 || !source.Contains(pos, length)) return std::nullopt;
    uint8_t b[6];
    if (!source.Read(pos, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    const uint64_t end = pos + length;
    uint64_t at = pos + 2;
    for (int i = 0; i < kMaxJpegSegments; ++i) {
        if (end - at < 4 || !source.Read(at, b, 4) || b[0] != 0xFF) return std::nullopt;
        const uint8_t code = b[1];
        if (code == 0xFF) {  // a fill byte before the marker
            ++at;
            continue;
        }
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {  // markers without a length
            at += 2;
            continue;
        }
        const uint64_t segment = ietiff::LoadBE16(b + 2);
        if (code == 0xC0 || code == 0xC1 || code == 0xC2) {
            // Precision, height, width and the number of components.
            if (segment < 8 || end - at < 10 || !source.Read(at + 4, b, 6)) return std::nullopt;
            TIEEmbeddedJpeg jpeg{pos, length, ietiff::LoadBE16(b + 3), ietiff::LoadBE16(b + 1)};
            if (b[0] != 8 || jpeg.width == 0 || jpeg.height == 0 || (b[5] != 1 && b[5] != 3))
                return std::nullopt;
            return jpeg;
        }
        // A scan or the end before any frame; lossless, hierarchical and
        // arithmetic-coded frames.
        if (code == 0xD9 || code == 0xDA || (code >= 0xC3 && code <= 0xCF && code != 0xC4))
            return std::nullopt;
        if (segment < 2 || end - at < 2 + segment) return std::nullopt;
        at += 2 + segment;
    }
    return std::nullopt;
}

void keepLarger(std::optional<TIEEmbeddedJpeg>& kept, const std::optional<TIEEmbeddedJpeg>& jpeg) {
    if (!jpeg) return;
    const auto pixels = [](const TIEEmbeddedJpeg& j) { return int64_t(j.width) * j.height; };
    if (!kept || pixels(*jpeg) > pixels(*kept)) kept = jpeg;
}

void markDamaged(TIERawAnatomy& out, std::string why) {
    if (out.structure == Structure::Damaged) return;  // the first finding is told
    out.structure = Structure::Damaged;
    out.damage = std::move(why);
}

// ---------------------------------------------------------------------------
// TIFF structures

class TiffWalk {
public:
    TiffWalk(const TIETiffStructure& tiff, TIERawAnatomy& out) : m_tiff(tiff), m_out(out) {}

    void Run() {
        m_out.structure = Structure::Sound;
        const std::vector<TIETiffDirectory> chain = m_tiff.ReadChain(kMaxChain, true);
        if (chain.empty()) {
            if (m_tiff.FirstDirectory() >= m_tiff.Size())
                markDamaged(m_out, IETr(kIEEndsEarly));
            else
                markDamaged(m_out, IEDamagedAt(int64_t(m_tiff.Base() + m_tiff.FirstDirectory())));
            return;
        }
        const bool dng = chain.front().Find(tag::kDngVersion) != nullptr;
        m_out.dng = dng;
        for (const TIETiffDirectory& dir : chain) visit(dir, 0, dng);
        if (const TIETiffEntry* e = chain.front().Find(tag::kJpgFromRaw); e && e->count > 0)
            if (const auto pos = m_tiff.ValuePosition(*e, e->count))
                keepLarger(m_out.largestJpeg, jpegAt(m_tiff.Source(), *pos, e->count));
        if (!m_raw) {
            // A DNG is its raw image. Other makers' layouts are not all known
            // here, and a file whose raw image is not found is not vouched for.
            if (dng)
                markDamaged(m_out, IETr(kNoRawImage));
            else if (m_out.structure == Structure::Sound)
                m_out.structure = Structure::Unknown;
            return;
        }
        checkData(*m_raw);
        if (dng) m_out.dngCompression = integer(*m_raw, tag::kCompression).value_or(0);
        sizeOf(*m_raw, m_out.sensorWidth, m_out.sensorHeight);
    }

private:
    std::optional<int64_t> integer(const TIETiffDirectory& dir, uint16_t t) const {
        const TIETiffEntry* e = dir.Find(t);
        return e ? m_tiff.Integer(*e) : std::nullopt;
    }

    void sizeOf(const TIETiffDirectory& dir, int& w, int& h) const {
        int64_t width = integer(dir, tag::kImageWidth).value_or(0);
        int64_t height = integer(dir, tag::kImageLength).value_or(0);
        if (const TIETiffEntry* crop = dir.Find(tag::kDefaultCropSize); crop && crop->count == 2) {
            const double cw = m_tiff.RationalAt(*crop, 0).value_or(0);
            const double ch = m_tiff.RationalAt(*crop, 1).value_or(0);
            if (cw >= 1 && ch >= 1 && cw <= double(width) && ch <= double(height)) {
                width = int64_t(cw);
                height = int64_t(ch);
            }
        }
        const bool fits = width > 0 && height > 0 && width <= INT32_MAX && height <= INT32_MAX;
        w = fits ? int(width) : 0;
        h = fits ? int(height) : 0;
    }

    // The image of sensor data: of the photometric kinds of a raw image, or
    // outside DNG a full-resolution image of more than 8 bits a sample.
    bool holdsSensorData(const TIETiffDirectory& dir, bool dng) const {
        if (integer(dir, tag::kNewSubfileType).value_or(0) != 0) return false;
        const int64_t photometric = integer(dir, tag::kPhotometric).value_or(-1);
        if (photometric == ietiff::photometric::kColorFilterArray ||
            photometric == ietiff::photometric::kLinearRaw)
            return true;
        return !dng && integer(dir, tag::kBitsPerSample).value_or(8) > 8 &&
               dir.Find(tag::kImageWidth);
    }

    void visit(const TIETiffDirectory& dir, int depth, bool dng) {
        if (++m_visited > kMaxDirectories) return;
        if (holdsSensorData(dir, dng)) {
            int w = 0, h = 0, bestW = 0, bestH = 0;
            sizeOf(dir, w, h);
            if (m_raw) sizeOf(*m_raw, bestW, bestH);
            if (!m_raw || int64_t(w) * h > int64_t(bestW) * bestH) m_raw = dir;
        } else {
            jpegsOf(dir);
        }
        const TIETiffEntry* found = dir.Find(tag::kSubIFDs);
        if (!found || depth >= kMaxSubIfdDepth) return;
        TIETiffEntry subs = *found;
        if (subs.type == ietiff::kIfd) subs.type = ietiff::kLong;
        for (uint32_t i = 0; i < std::min(subs.count, kMaxSubIfds); ++i) {
            const std::optional<int64_t> at = m_tiff.IntegerAt(subs, i);
            if (!at || *at <= 0 || *at > UINT32_MAX) continue;
            TIETiffDirectory child;
            if (uint64_t(*at) >= m_tiff.Size()) {
                markDamaged(m_out, IETr(kIEEndsEarly));
            } else if (!m_tiff.ReadDirectory(uint32_t(*at), child)) {
                markDamaged(m_out, IEDamagedAt(int64_t(m_tiff.Base() + uint64_t(*at))));
            } else {
                visit(child, depth + 1, dng);
            }
        }
    }

    // The JPEG a directory names, or holds whole in its one strip.
    void jpegsOf(const TIETiffDirectory& dir) {
        TIEByteSource& source = m_tiff.Source();
        const auto range = [&](std::optional<int64_t> offset, std::optional<int64_t> length) {
            if (!offset || !length || *offset < 0 || *length <= 0) return;
            keepLarger(m_out.largestJpeg,
                       jpegAt(source, m_tiff.Base() + uint64_t(*offset), uint64_t(*length)));
        };
        range(integer(dir, tag::kJpegInterchangeFormat),
              integer(dir, tag::kJpegInterchangeFormatLength));
        const int64_t compression = integer(dir, tag::kCompression).value_or(1);
        const TIETiffEntry* offsets = dir.Find(tag::kStripOffsets);
        const TIETiffEntry* counts = dir.Find(tag::kStripByteCounts);
        if ((compression == ietiff::compression::kJpeg ||
             compression == ietiff::compression::kOldJpeg) &&
            offsets && counts && offsets->count == 1 && counts->count == 1 &&
            !dir.Find(tag::kJpegTables))
            range(m_tiff.Integer(*offsets), m_tiff.Integer(*counts));
    }

    // Every strip or tile of the raw image inside the file.
    void checkData(const TIETiffDirectory& dir) {
        const TIETiffEntry* offsets = dir.Find(tag::kStripOffsets);
        const TIETiffEntry* counts = dir.Find(tag::kStripByteCounts);
        if (!offsets || !counts) {
            offsets = dir.Find(tag::kTileOffsets);
            counts = dir.Find(tag::kTileByteCounts);
        }
        if (!offsets || !counts) return;
        const uint32_t n = std::min({offsets->count, counts->count, kMaxPieces});
        for (uint32_t i = 0; i < n; ++i) {
            const std::optional<int64_t> offset = m_tiff.IntegerAt(*offsets, i);
            const std::optional<int64_t> length = m_tiff.IntegerAt(*counts, i);
            if (!offset || !length) {
                // The array itself lies (partly) past the end.
                markDamaged(m_out, IETr(kIEEndsEarly));
                return;
            }
            if (*offset < 0 || *length < 0 ||
                !m_tiff.Source().Contains(m_tiff.Base() + uint64_t(*offset), uint64_t(*length))) {
                markDamaged(m_out, IETr(kIEEndsEarly));
                return;
            }
        }
    }

    const TIETiffStructure& m_tiff;
    TIERawAnatomy& m_out;
    std::optional<TIETiffDirectory> m_raw;
    size_t m_visited = 0;
};

// ---------------------------------------------------------------------------
// CR3

constexpr uint32_t kBoxMovie = IEBoxType("moov");
constexpr uint32_t kBoxTrack = IEBoxType("trak");
constexpr uint32_t kBoxMedia = IEBoxType("mdia");
constexpr uint32_t kBoxMediaInfo = IEBoxType("minf");
constexpr uint32_t kBoxSampleTable = IEBoxType("stbl");
constexpr uint32_t kBoxSampleDescriptions = IEBoxType("stsd");
constexpr uint32_t kBoxSampleSizes = IEBoxType("stsz");
constexpr uint32_t kBoxChunkOffsets64 = IEBoxType("co64");
constexpr uint32_t kBoxChunkOffsets = IEBoxType("stco");
constexpr uint32_t kBoxCanonRaw = IEBoxType("CRAW");
constexpr uint32_t kBoxJpeg = IEBoxType("JPEG");
constexpr uint32_t kBoxRawCodec = IEBoxType("CMP1");
// 'stsd', 'stsz', 'co64' and 'stco' are full boxes: version and flags first.
// 'stsd' then counts its entries; a 'CRAW' entry holds the fields of a visual
// sample entry (width and height at 24) before its own boxes, at 82.
constexpr uint64_t kFullBoxFields = 4;
constexpr uint64_t kCrawSizeAt = 24;
constexpr uint64_t kCrawBoxesAt = 82;

struct Cr3Track {
    enum Kind { Other, Jpeg, Raw } kind = Other;
    int width = 0, height = 0;
    std::optional<uint64_t> offset, size;  // of the first sample
};

// The child of the type, or nullopt.
std::optional<TIEBox> child(TIEByteSource& source, const TIEBox& box, uint32_t type) {
    return TIEBoxList(source, box).Find(type);
}

Cr3Track readTrack(TIEByteSource& source, const TIEBox& trak) {
    Cr3Track t;
    std::optional<TIEBox> table = child(source, trak, kBoxMedia);
    if (table) table = child(source, *table, kBoxMediaInfo);
    if (table) table = child(source, *table, kBoxSampleTable);
    if (!table) return t;
    uint8_t b[16];
    TIEBoxList boxes(source, *table);
    while (const std::optional<TIEBox> box = boxes.Next()) {
        if (box->type == kBoxSampleDescriptions) {
            const std::optional<TIEBox> entry =
                TIEBoxList(source, *box, kFullBoxFields + 4).Find(kBoxCanonRaw);
            if (!entry || entry->DataSize() < kCrawBoxesAt ||
                !source.Read(entry->data + kCrawSizeAt, b, 4))
                continue;
            t.width = ietiff::LoadBE16(b);
            t.height = ietiff::LoadBE16(b + 2);
            TIEBoxList inside(source, *entry, kCrawBoxesAt);
            while (const std::optional<TIEBox> codec = inside.Next()) {
                if (codec->type == kBoxJpeg) t.kind = Cr3Track::Jpeg;
                if (codec->type == kBoxRawCodec) t.kind = Cr3Track::Raw;
            }
        } else if (box->type == kBoxSampleSizes && box->DataSize() >= 12 &&
                   source.Read(box->data, b, 12)) {
            // A size for every sample, or one for all of them.
            const uint32_t all = ietiff::LoadBE32(b + 4), count = ietiff::LoadBE32(b + 8);
            if (all != 0)
                t.size = all;
            else if (count > 0 && box->DataSize() >= 16 && source.Read(box->data + 12, b, 4))
                t.size = ietiff::LoadBE32(b);
        } else if (box->type == kBoxChunkOffsets64 && box->DataSize() >= 16 &&
                   source.Read(box->data, b, 16) && ietiff::LoadBE32(b + 4) > 0) {
            t.offset = ietiff::LoadBE64(b + 8);
        } else if (box->type == kBoxChunkOffsets && box->DataSize() >= 12 &&
                   source.Read(box->data, b, 12) && ietiff::LoadBE32(b + 4) > 0) {
            t.offset = ietiff::LoadBE32(b + 8);
        }
    }
    return t;
}

void inspectCr3(TIEByteSource& source, TIERawAnatomy& out) {
    out.structure = Structure::Sound;
    const std::optional<TIEBox> movie = TIEBoxList(source).Find(kBoxMovie);
    std::vector<Cr3Track> tracks;
    if (movie) {
        TIEBoxList list(source, *movie);
        while (const std::optional<TIEBox> box = list.Find(kBoxTrack))
            tracks.push_back(readTrack(source, *box));
    }
    const Cr3Track* raw = nullptr;
    for (const Cr3Track& t : tracks) {
        if (t.kind == Cr3Track::Other || !t.offset || !t.size) continue;
        // A sample past the end: the file was cut short (or its data removed).
        if (!source.Contains(*t.offset, *t.size)) markDamaged(out, IETr(kIEEndsEarly));
        if (t.kind == Cr3Track::Jpeg)
            keepLarger(out.largestJpeg, jpegAt(source, *t.offset, *t.size));
        if (t.kind == Cr3Track::Raw &&
            (!raw || int64_t(t.width) * t.height > int64_t(raw->width) * raw->height))
            raw = &t;
    }
    if (!raw) return markDamaged(out, IETr(kNoRawImage));
    out.sensorWidth = raw->width;
    out.sensorHeight = raw->height;
    if (const auto prvw = IECr3PreviewJpeg(source))
        keepLarger(out.largestJpeg, jpegAt(source, prvw->first, prvw->second));
}

// ---------------------------------------------------------------------------
// RAF

// Big-endian fields of the header: where the JPEG, the directory of the raw
// image and the raw data lie, each an offset and a length.
constexpr uint64_t kRafJpegAt = 84;
constexpr uint64_t kRafDirectoryAt = 92;
constexpr uint64_t kRafDataAt = 100;
constexpr uint64_t kRafHeaderSize = 108;
// The directory: a count, then entries of a tag, a length and the data. Sizes
// are stored height first.
constexpr uint16_t kRafFullSize = 0x100;
constexpr uint16_t kRafCroppedSize = 0x111;
constexpr uint32_t kRafMaxEntries = 256;

bool isRaf(TIEByteSource& source) {
    uint8_t head[16];
    return source.Read(0, head, sizeof head) && std::memcmp(head, "FUJIFILMCCD-RAW ", 16) == 0;
}

void inspectRaf(TIEByteSource& source, TIERawAnatomy& out) {
    uint8_t h[kRafHeaderSize];
    if (!source.Read(0, h, sizeof h)) return markDamaged(out, IETr(kIEEndsEarly));
    out.structure = Structure::Sound;
    const auto range = [&](uint64_t at) {
        return std::make_pair(uint64_t(ietiff::LoadBE32(h + at)),
                              uint64_t(ietiff::LoadBE32(h + at + 4)));
    };
    const auto [jpegPos, jpegLength] = range(kRafJpegAt);
    keepLarger(out.largestJpeg, jpegAt(source, jpegPos, jpegLength));
    const auto [dataPos, dataLength] = range(kRafDataAt);
    if (dataLength == 0) return markDamaged(out, IETr(kNoRawImage));
    if (!source.Contains(dataPos, dataLength)) return markDamaged(out, IETr(kIEEndsEarly));

    const auto [dirPos, dirLength] = range(kRafDirectoryAt);
    uint8_t b[8];
    if (dirLength < 4 || !source.Contains(dirPos, dirLength) || !source.Read(dirPos, b, 4)) return;
    const uint32_t count = std::min(ietiff::LoadBE32(b), kRafMaxEntries);
    uint64_t at = dirPos + 4;
    for (uint32_t i = 0; i < count && at + 4 <= dirPos + dirLength; ++i) {
        if (!source.Read(at, b, 4)) return;
        const uint16_t t = ietiff::LoadBE16(b), length = ietiff::LoadBE16(b + 2);
        if ((t == kRafFullSize || t == kRafCroppedSize) && length >= 4 &&
            source.Read(at + 4, b + 4, 4)) {
            const bool cropped = t == kRafCroppedSize;
            if (cropped || out.sensorWidth == 0) {
                out.sensorHeight = ietiff::LoadBE16(b + 4);
                out.sensorWidth = ietiff::LoadBE16(b + 6);
            }
        }
        at += 4 + uint64_t(length);
    }
}

void inspect(TIEStream& stream, TIERawAnatomy& out) {
    if (IEIsCr3(stream)) {
        TIEByteSource source(stream);
        return inspectCr3(source, out);
    }
    {
        // Before the search below, which would find the TIFF structure inside
        // the RAF's JPEG.
        TIEByteSource source(stream);
        if (isRaf(source)) return inspectRaf(source, out);
    }
    stream.Seek(0);
    const int64_t offset = IEFindTiffStructure(stream);
    if (offset < 0) return;
    TIEByteSource source(stream);
    const TIETiffStructure tiff(source, uint64_t(offset));
    if (tiff.IsValid()) TiffWalk(tiff, out).Run();
}

}  // namespace

TIERawAnatomy IEInspectRawFile(TIEStream& stream) {
    const int64_t saved = stream.Position();
    TIERawAnatomy out;
    inspect(stream, out);
    stream.Seek(saved);
    return out;
}
