// The marker segments of a JPEG file before its first scan, and the few
// application segments whose identifiers matter when metadata is carried from
// one file to another.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kelvara::test {

struct JpegSegment {
    uint8_t marker = 0;            // 0xE0 for APP0, 0xFE for COM, ...
    std::vector<uint8_t> payload;  // the bytes after the length field
};

// Every segment from SOI up to and including SOS (whose payload is its header
// only). Stops quietly at the first thing that is not a marker segment.
inline std::vector<JpegSegment> JpegSegmentsBeforeScan(const std::vector<uint8_t>& b) {
    std::vector<JpegSegment> out;
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return out;
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        const uint8_t marker = b[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        const size_t length = (size_t(b[i + 2]) << 8) | b[i + 3];
        if (length < 2 || i + 2 + length > b.size()) break;
        out.push_back({marker, std::vector<uint8_t>(b.begin() + long(i) + 4,
                                                    b.begin() + long(i + 2 + length))});
        if (marker == 0xDA) break;
        i += 2 + length;
    }
    return out;
}

// True when the payload starts with `id`, which includes its terminating zero
// where the format has one ("JFIF\0", "ICC_PROFILE\0").
inline bool StartsWithId(const JpegSegment& s, const char* id, size_t idLength) {
    return s.payload.size() >= idLength && std::memcmp(s.payload.data(), id, idLength) == 0;
}

#define KELVARA_ID(text) text, sizeof(text) - 1
inline bool IsJfif(const JpegSegment& s) {
    return s.marker == 0xE0 && StartsWithId(s, KELVARA_ID("JFIF\0"));
}
inline bool IsJfxx(const JpegSegment& s) {
    return s.marker == 0xE0 && StartsWithId(s, KELVARA_ID("JFXX\0"));
}
inline bool IsExif(const JpegSegment& s) {
    return s.marker == 0xE1 && StartsWithId(s, KELVARA_ID("Exif\0"));
}
inline bool IsXmp(const JpegSegment& s) {
    return s.marker == 0xE1 && StartsWithId(s, KELVARA_ID("http://ns.adobe.com/xap/1.0/\0"));
}
inline bool IsIccChunk(const JpegSegment& s) {
    return s.marker == 0xE2 && StartsWithId(s, KELVARA_ID("ICC_PROFILE\0"));
}
inline bool IsMpf(const JpegSegment& s) {
    return s.marker == 0xE2 && StartsWithId(s, KELVARA_ID("MPF\0"));
}
inline bool IsPhotoshop(const JpegSegment& s) {
    return s.marker == 0xED && StartsWithId(s, KELVARA_ID("Photoshop 3.0\0"));
}
inline bool IsAdobe(const JpegSegment& s) {
    return s.marker == 0xEE && StartsWithId(s, KELVARA_ID("Adobe"));
}
inline bool IsComment(const JpegSegment& s) {
    return s.marker == 0xFE;
}
#undef KELVARA_ID

// The payloads of the segments `keep` selects, in file order.
template <class Pred>
std::vector<std::vector<uint8_t>> PayloadsOf(const std::vector<JpegSegment>& segments, Pred keep) {
    std::vector<std::vector<uint8_t>> out;
    for (const JpegSegment& s : segments)
        if (keep(s)) out.push_back(s.payload);
    return out;
}

// The IPTC-NAA record (image resource 0x0404) of every Photoshop APP13
// segment, concatenated in file order. Other resources (thumbnails, print
// settings) are left out: a writer may rightly drop those.
inline std::vector<uint8_t> IptcOf(const std::vector<JpegSegment>& segments) {
    std::vector<uint8_t> out;
    for (const JpegSegment& s : segments) {
        if (!IsPhotoshop(s)) continue;
        const std::vector<uint8_t>& p = s.payload;
        size_t i = 14;  // "Photoshop 3.0\0"
        while (i + 12 <= p.size() && std::memcmp(p.data() + i, "8BIM", 4) == 0) {
            const unsigned id = (unsigned(p[i + 4]) << 8) | p[i + 5];
            size_t at = i + 6;
            const size_t nameLength = p[at];
            at += (1 + nameLength + 1) & ~size_t(1);  // Pascal string padded to even
            if (at + 4 > p.size()) break;
            const size_t size = (size_t(p[at]) << 24) | (size_t(p[at + 1]) << 16) |
                                (size_t(p[at + 2]) << 8) | p[at + 3];
            at += 4;
            if (size > p.size() - at) break;
            if (id == 0x0404)
                out.insert(out.end(), p.begin() + long(at), p.begin() + long(at + size));
            i = at + ((size + 1) & ~size_t(1));
        }
    }
    return out;
}

}  // namespace kelvara::test
