#include "imaging/jpeg_segments.h"

#include <algorithm>
#include <cstring>

#include "imaging/tiff_vocabulary.h"

namespace {

bool startsWith(const std::vector<uint8_t>& data, const char* prefix, size_t n) {
    return data.size() >= n && std::memcmp(data.data(), prefix, n) == 0;
}

constexpr char kIccIdent[] = "ICC_PROFILE";  // and a zero byte
constexpr size_t kIccIdentSize = sizeof kIccIdent;
// Identifier, sequence number and chunk count.
constexpr size_t kIccChunkHeader = kIccIdentSize + 2;
// A segment holds at most 65533 bytes after its length field.
constexpr size_t kIccChunkCapacity = 65533 - kIccChunkHeader;

constexpr char kXmpIdent[] = "http://ns.adobe.com/xap/1.0/";  // and a zero byte
constexpr size_t kXmpIdentSize = sizeof kXmpIdent;

constexpr char kPhotoshopIdent[] = "Photoshop 3.0";  // and a zero byte
constexpr size_t kPhotoshopIdentSize = sizeof kPhotoshopIdent;
constexpr uint16_t kResourceIptc = 0x0404;
// The two thumbnail resources: the old one with B, G, R rows, the newer one
// with R, G, B; both hold a JPEG of the old pixels.
constexpr uint16_t kResourceThumbnailOld = 0x0409;
constexpr uint16_t kResourceThumbnail = 0x040C;

// One image resource of a Photoshop segment: [start, end) is the whole
// resource with its padding, [data, data + size) its data.
struct Resource {
    uint16_t id;
    size_t start, end;
    size_t data, size;
};

// The resources after the identifier, or nothing when one of them does not
// fit in the segment. A few stray bytes after the last one are tolerated.
std::optional<std::vector<Resource>> photoshopResources(const std::vector<uint8_t>& d) {
    if (!startsWith(d, kPhotoshopIdent, kPhotoshopIdentSize)) return std::nullopt;
    std::vector<Resource> out;
    size_t at = kPhotoshopIdentSize;
    while (d.size() - at >= 12) {
        static const char* const kSignatures[] = {"8BIM", "PHUT", "DCSR", "AgHg", "MeSa"};
        if (std::none_of(std::begin(kSignatures), std::end(kSignatures),
                         [&](const char* s) { return std::memcmp(d.data() + at, s, 4) == 0; }))
            return std::nullopt;
        Resource r{};
        r.start = at;
        r.id = ietiff::LoadBE16(d.data() + at + 4);
        // A Pascal name, padded to an even length with its length byte.
        const size_t name = 1 + size_t(d[at + 6]);
        size_t p = at + 6 + name + (name & 1);
        if (p + 4 > d.size()) return std::nullopt;
        r.size = ietiff::LoadBE32(d.data() + p);
        r.data = p + 4;
        if (r.size > d.size() - r.data) return std::nullopt;
        r.end = std::min(d.size(), r.data + r.size + (r.size & 1));
        out.push_back(r);
        at = r.end;
    }
    return out;
}

}  // namespace

bool IEJpegSegmentDescribesOldPixels(const TIEMarkerList::Marker& m) {
    switch (m.type) {
        case kJpegApp0:
            return startsWith(m.data, "JFIF\0", 5) || startsWith(m.data, "JFXX\0", 5);
        case kJpegApp2:
            return startsWith(m.data, "MPF\0", 4);
        case kJpegApp14:
            return true;
        default:
            return false;
    }
}

bool IEJpegSegmentIsIccChunk(const TIEMarkerList::Marker& m) {
    return m.type == kJpegApp2 && m.data.size() >= kIccChunkHeader &&
           startsWith(m.data, kIccIdent, kIccIdentSize);
}

std::vector<uint8_t> IEIccProfileFromSegments(const TIEMarkerList& markers) {
    std::vector<const std::vector<uint8_t>*> chunks;
    size_t count = 0;
    for (int i = 0; i < markers.Count(); ++i) {
        const TIEMarkerList::Marker& m = markers.Item(i);
        if (!IEJpegSegmentIsIccChunk(m)) continue;
        const size_t seq = m.data[kIccIdentSize], n = m.data[kIccIdentSize + 1];
        if (n == 0 || seq == 0 || seq > n || (count != 0 && n != count)) return {};
        if (count == 0) {
            count = n;
            chunks.assign(n, nullptr);
        }
        if (chunks[seq - 1]) return {};
        chunks[seq - 1] = &m.data;
    }
    std::vector<uint8_t> profile;
    for (const std::vector<uint8_t>* c : chunks) {
        if (!c) return {};
        profile.insert(profile.end(), c->begin() + long(kIccChunkHeader), c->end());
    }
    return profile;
}

std::vector<std::vector<uint8_t>> IEIccProfileSegments(const std::vector<uint8_t>& profile) {
    std::vector<std::vector<uint8_t>> out;
    const size_t n = (profile.size() + kIccChunkCapacity - 1) / kIccChunkCapacity;
    // The sequence number is one byte: a profile of more than 255 chunks (16 MB)
    // cannot be carried.
    if (n == 0 || n > 255) return out;
    for (size_t i = 0; i < n; ++i) {
        std::vector<uint8_t> chunk(kIccIdent, kIccIdent + kIccIdentSize);
        chunk.push_back(uint8_t(i + 1));
        chunk.push_back(uint8_t(n));
        const size_t from = i * kIccChunkCapacity;
        const size_t to = std::min(profile.size(), from + kIccChunkCapacity);
        chunk.insert(chunk.end(), profile.begin() + long(from), profile.begin() + long(to));
        out.push_back(std::move(chunk));
    }
    return out;
}

std::optional<std::string> IEIccColorSpace(const std::vector<uint8_t>& profile) {
    // The header: data colour space at 16, the signature "acsp" at 36.
    if (profile.size() < 128 || std::memcmp(profile.data() + 36, "acsp", 4) != 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(profile.data() + 16), 4);
}

std::optional<std::string> IEIccColorSpaceOfSegments(const TIEMarkerList& markers) {
    for (int i = 0; i < markers.Count(); ++i) {
        const TIEMarkerList::Marker& m = markers.Item(i);
        if (!IEJpegSegmentIsIccChunk(m) || m.data[kIccIdentSize] != 1) continue;
        // The first chunk holds the profile's header.
        const std::vector<uint8_t> head(m.data.begin() + long(kIccChunkHeader), m.data.end());
        if (head.size() < 40 || std::memcmp(head.data() + 36, "acsp", 4) != 0) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(head.data() + 16), 4);
    }
    return std::nullopt;
}

std::string IEXmpPacketFromSegments(const TIEMarkerList& markers) {
    for (int i = 0; i < markers.Count(); ++i) {
        const TIEMarkerList::Marker& m = markers.Item(i);
        if (m.type == kJpegApp1 && m.data.size() > kXmpIdentSize &&
            startsWith(m.data, kXmpIdent, kXmpIdentSize))
            return std::string(m.data.begin() + long(kXmpIdentSize), m.data.end());
    }
    return {};
}

bool IEJpegSegmentIsPhotoshop(const TIEMarkerList::Marker& m) {
    return m.type == kJpegApp13 && startsWith(m.data, kPhotoshopIdent, kPhotoshopIdentSize);
}

std::optional<std::vector<uint8_t>> IEPhotoshopSegmentWithoutThumbnail(
    const std::vector<uint8_t>& data) {
    const std::optional<std::vector<Resource>> resources = photoshopResources(data);
    if (!resources) return std::nullopt;
    std::vector<uint8_t> out(data.begin(), data.begin() + long(kPhotoshopIdentSize));
    bool dropped = false, kept = false;
    for (const Resource& r : *resources) {
        if (r.id == kResourceThumbnail || r.id == kResourceThumbnailOld) {
            dropped = true;
            continue;
        }
        out.insert(out.end(), data.begin() + long(r.start), data.begin() + long(r.end));
        kept = true;
    }
    if (!dropped) return std::nullopt;
    if (!kept) return std::vector<uint8_t>();
    return out;
}

std::vector<TIEIPTCItem> IEIptcFromSegments(const TIEMarkerList& markers) {
    std::vector<TIEIPTCItem> items;
    for (int i = 0; i < markers.Count(); ++i) {
        const TIEMarkerList::Marker& m = markers.Item(i);
        if (!IEJpegSegmentIsPhotoshop(m)) continue;
        const std::optional<std::vector<Resource>> resources = photoshopResources(m.data);
        if (!resources) return items;
        for (const Resource& r : *resources) {
            if (r.id != kResourceIptc) continue;
            // Datasets: 0x1C, record, dataset, a 16-bit length (with its high bit
            // set, the number of bytes of a longer length that follows), data.
            const uint8_t* p = m.data.data() + r.data;
            const uint8_t* end = p + r.size;
            while (end - p >= 5 && p[0] == 0x1C) {
                TIEIPTCItem item;
                item.record = p[1];
                item.dataset = p[2];
                size_t len = ietiff::LoadBE16(p + 3);
                p += 5;
                if (len & 0x8000) {
                    const size_t bytes = len & 0x7FFF;
                    if (bytes > 4 || size_t(end - p) < bytes) break;
                    len = 0;
                    for (size_t k = 0; k < bytes; ++k) len = len << 8 | *p++;
                }
                if (len > size_t(end - p)) break;
                item.data.assign(reinterpret_cast<const char*>(p), len);
                p += len;
                items.push_back(std::move(item));
            }
            return items;
        }
        return items;
    }
    return items;
}
