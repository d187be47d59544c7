#include "imaging/maker_note.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/io_metadata.h"
#include "imaging/tiff_vocabulary.h"

namespace {

// Maker notes are carried, never interpreted: what a hostile note may make us
// hold is bounded.
constexpr uint64_t kMaxNoteBytes = 4 << 20;
constexpr uint32_t kMaxEntries = 1024;
// A note kept as a directory of its own is bounded per value and in total.
constexpr uint64_t kMaxMakerNoteValue = 1 << 20;
constexpr uint64_t kMaxMakerNoteTotal = 4 << 20;
constexpr uint32_t kMaxMakerNoteEntries = 256;
// Sub-directories of a note are followed this deep.
constexpr int kMaxDepth = 2;
// Cameras write values, sub-directories and previews of their note a little
// past the length the note's entry states (Nikon, Olympus, Polyphony): the
// note is taken with them, up to this much beyond.
constexpr uint64_t kMaxOverrun = 256 * 1024;
// Sub-directories given as LONG offsets rather than as type IFD.
constexpr uint16_t kNikonPreviewIfd = 0x0011;
constexpr uint16_t kNikonScanIfd = 0x0E10;
constexpr uint16_t kOlympusSubIfds[] = {0x2010, 0x2020, 0x2030, 0x2031, 0x2040,
                                        0x2050, 0x3000, 0x4000, 0x5000};

// Private tags whose LONG value is an offset from the file's TIFF header.
constexpr uint16_t kCanonRawDataOffset = 0x0081;
constexpr uint16_t kCanonOriginalDecisionDataOffset = 0x0083;
constexpr uint16_t kCanonVrdOffset = 0x00D0;
constexpr uint16_t kPentaxPreviewImageStart = 0x0004;
constexpr uint16_t kCasioPreviewImageStart = 0x0004;
constexpr uint16_t kOlympusPreviewImageStart = 0x0088;
constexpr uint16_t kOlympusPreviewImageStart2 = 0x1036;
constexpr uint16_t kMinoltaPreviewImageStart = 0x0088;
constexpr uint16_t kSigmaPreviewImageStart = 0x001A;
constexpr uint16_t kSigmaPreviewImageStart2 = 0x001C;
// Canon's preview description: an array with the preview's offset inside.
constexpr uint16_t kCanonPreviewImageInfo = 0x00B6;

enum class Order { Outer, Little, Big };

struct Layout {
    bool known = false;      // a maker's header or make matched
    bool opaque = false;     // no directory, no offsets
    uint32_t ifd = 0;        // where the directory's entry count is
    bool fromFile = true;    // offsets count from the file's TIFF header
    uint32_t valueBase = 0;  // otherwise from this byte of the note
    Order order = Order::Outer;
    std::vector<uint16_t> offsetTags;  // LONGs holding offsets from the file's header
    std::vector<uint16_t> dropped;     // entries that describe data elsewhere in the file
    std::vector<uint16_t> subIfds;     // LONGs holding a sub-directory's offset
};

bool startsWith(const std::vector<uint8_t>& b, const char* text, size_t n) {
    return b.size() >= n && std::memcmp(b.data(), text, n) == 0;
}
#define KELVARA_TEXT(t) t, sizeof(t) - 1

bool makeIs(std::string_view make, std::string_view prefix) {
    if (make.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(make[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

Order orderAt(const std::vector<uint8_t>& b, size_t at) {
    if (at + 2 > b.size()) return Order::Outer;
    if (b[at] == 'I' && b[at + 1] == 'I') return Order::Little;
    if (b[at] == 'M' && b[at + 1] == 'M') return Order::Big;
    return Order::Outer;
}

// Printable text, perhaps padded with zero bytes: a note of no structure.
bool isText(const std::vector<uint8_t>& b) {
    size_t end = b.size();
    while (end > 0 && b[end - 1] == 0) --end;
    if (end == 0) return false;
    for (size_t i = 0; i < end; ++i)
        if (!(b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || (b[i] >= 0x20 && b[i] < 0x7F)))
            return false;
    return true;
}

Layout classify(const std::vector<uint8_t>& b, std::string_view make) {
    Layout l;
    l.known = true;
    auto note = [&](uint32_t ifd, Order order, uint32_t base) {
        l.ifd = ifd;
        l.order = order;
        l.fromFile = false;
        l.valueBase = base;
    };
    auto file = [&](uint32_t ifd, Order order = Order::Outer) {
        l.ifd = ifd;
        l.order = order;
    };
    if (startsWith(b, KELVARA_TEXT("Nikon\0\x02")) && b.size() >= 18) {
        // A TIFF header of its own at byte 10.
        const Order order = orderAt(b, 10);
        const uint32_t first = ietiff::Load32(b.data() + 14, order == Order::Big);
        note(10 + first, order, 10);
        l.subIfds = {kNikonPreviewIfd, kNikonScanIfd};
    } else if (startsWith(b, KELVARA_TEXT("Nikon\0\x01\0"))) {
        file(8);
    } else if (startsWith(b, KELVARA_TEXT("OLYMPUS\0"))) {
        note(12, orderAt(b, 8), 0);
        l.subIfds.assign(std::begin(kOlympusSubIfds), std::end(kOlympusSubIfds));
    } else if (startsWith(b, KELVARA_TEXT("OM SYSTEM\0\0\0"))) {
        note(16, orderAt(b, 12), 0);
        l.subIfds.assign(std::begin(kOlympusSubIfds), std::end(kOlympusSubIfds));
    } else if (startsWith(b, KELVARA_TEXT("OLYMP\0"))) {
        file(8);
        l.offsetTags = {kOlympusPreviewImageStart, kOlympusPreviewImageStart2};
    } else if ((startsWith(b, KELVARA_TEXT("FUJIFILM")) ||
                startsWith(b, KELVARA_TEXT("GENERALE"))) &&
               b.size() >= 12) {
        // Always little-endian, the directory where the note's own offset says.
        note(ietiff::LoadLE32(b.data() + 8), Order::Little, 0);
    } else if (startsWith(b, KELVARA_TEXT("Apple iOS\0"))) {
        note(14, orderAt(b, 12), 0);
    } else if (startsWith(b, KELVARA_TEXT("PENTAX \0"))) {
        note(10, orderAt(b, 8), 0);
    } else if (startsWith(b, KELVARA_TEXT("AOC\0"))) {
        file(6, orderAt(b, 4));
        l.offsetTags = {kPentaxPreviewImageStart};
    } else if (startsWith(b, KELVARA_TEXT("SONY "))) {
        file(12);
    } else if (startsWith(b, KELVARA_TEXT("Panasonic\0\0\0"))) {
        file(12);
    } else if (startsWith(b, KELVARA_TEXT("SANYO\0"))) {
        file(8);
    } else if (startsWith(b, KELVARA_TEXT("QVC\0"))) {
        file(6);
        l.offsetTags = {kCasioPreviewImageStart};
    } else if (startsWith(b, KELVARA_TEXT("SIGMA\0\0\0")) ||
               startsWith(b, KELVARA_TEXT("FOVEON\0\0"))) {
        file(10);
        l.offsetTags = {kSigmaPreviewImageStart, kSigmaPreviewImageStart2};
    } else if (startsWith(b, KELVARA_TEXT("RICOH\0")) || startsWith(b, KELVARA_TEXT("Ricoh\0"))) {
        file(8);
    } else if (startsWith(b, KELVARA_TEXT("KDK")) || isText(b)) {
        l.opaque = true;
    } else if (makeIs(make, "Canon")) {
        file(0);
        l.offsetTags = {kCanonRawDataOffset, kCanonOriginalDecisionDataOffset, kCanonVrdOffset};
        l.dropped = {kCanonPreviewImageInfo};
    } else if (makeIs(make, "Minolta") || makeIs(make, "Konica Minolta")) {
        file(0);
        l.offsetTags = {kMinoltaPreviewImageStart};
    } else {
        // A directory at the start, of a maker not named above, or no
        // directory at all (Kodak's binary notes).
        file(0);
        l.known = false;
    }
    return l;
}

uint16_t u16(const std::vector<uint8_t>& b, size_t at, bool big) {
    return ietiff::Load16(b.data() + at, big);
}
uint32_t u32(const std::vector<uint8_t>& b, size_t at, bool big) {
    return ietiff::Load32(b.data() + at, big);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v, bool big) {
    if (!big) return ietiff::StoreLE32(b.data() + at, v);
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// A directory at `ifd` whose entries fit in the note and are of known types.
bool plausible(const std::vector<uint8_t>& b, uint64_t ifd, bool big) {
    if (ifd + 2 > b.size()) return false;
    const uint32_t n = u16(b, size_t(ifd), big);
    if (n == 0 || n > kMaxEntries || ifd + 2 + 12 * uint64_t(n) > b.size()) return false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint16_t type = u16(b, size_t(ifd + 2 + 12 * i + 2), big);
        if (type == 0 || type > ietiff::kIfd) return false;
    }
    return true;
}

uint64_t valueSize(uint16_t type, uint32_t count) {
    return uint64_t(count) * uint64_t(type == ietiff::kIfd ? 4 : ietiff::TypeSize(type));
}

bool listed(const std::vector<uint16_t>& tags, uint16_t tag) {
    for (uint16_t t : tags)
        if (t == tag) return true;
    return false;
}

// How far past its first byte a note reaches with everything its directory
// and sub-directories point at, where `place` turns an offset of the note into
// a place in the note (nothing for one before it). Nothing when it cannot
// tell.
class Extent {
public:
    Extent(const std::vector<uint8_t>& b, bool big, const Layout& l,
           std::function<std::optional<uint64_t>(uint64_t)> place)
        : m_b(b), m_big(big), m_layout(l), m_place(std::move(place)) {}

    std::optional<uint64_t> Of(uint64_t ifd, int depth) {
        // An empty sub-directory: its count and next-directory offset.
        if (depth > 0 && ifd + 2 <= m_b.size() && u16(m_b, size_t(ifd), m_big) == 0)
            return std::min<uint64_t>(ifd + 6, m_b.size());
        if (!plausible(m_b, ifd, m_big)) return std::nullopt;
        uint64_t end = ifd + 2 + 12 * uint64_t(u16(m_b, size_t(ifd), m_big));
        std::optional<uint64_t> jpegAt, jpegLength;
        const uint32_t n = u16(m_b, size_t(ifd), m_big);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = size_t(ifd) + 2 + 12 * size_t(i);
            const uint16_t tag = u16(m_b, e, m_big), type = u16(m_b, e + 2, m_big);
            const uint32_t count = u32(m_b, e + 4, m_big);
            const uint64_t size = valueSize(type, count);
            const uint32_t value = u32(m_b, e + 8, m_big);
            if (size > 4) {
                const std::optional<uint64_t> at = m_place(value);
                if (!at) return std::nullopt;
                end = std::max(end, *at + size);
            }
            const bool sub =
                count == 1 &&
                (type == ietiff::kIfd || (type == ietiff::kLong && listed(m_layout.subIfds, tag)));
            if (sub && depth < kMaxDepth) {
                const std::optional<uint64_t> at = m_place(value);
                if (!at) return std::nullopt;
                // A sub-directory must be read before its reach is known.
                if (*at + 2 > m_b.size()) return *at + 2 + 12 * kMaxEntries;
                const std::optional<uint64_t> sub = Of(*at, depth + 1);
                if (!sub) return std::nullopt;
                end = std::max(end, *sub);
            }
            // A preview's offset and length in a sub-directory.
            if (depth > 0 && tag == ietiff::tag::kJpegInterchangeFormat && count == 1)
                jpegAt = m_place(value);
            if (depth > 0 && tag == ietiff::tag::kJpegInterchangeFormatLength && count == 1)
                jpegLength = value;
        }
        if (jpegAt && jpegLength) end = std::max(end, *jpegAt + *jpegLength);
        return end;
    }

private:
    const std::vector<uint8_t>& m_b;
    bool m_big;
    const Layout& m_layout;
    std::function<std::optional<uint64_t>(uint64_t)> m_place;
};

// Takes the directory's entries with the given tags out of it: the entries
// after them move up, the count and the next-directory offset follow.
void removeEntries(std::vector<uint8_t>& b, uint32_t ifd, bool big,
                   const std::function<bool(size_t entry)>& remove) {
    const uint32_t n = u16(b, ifd, big);
    std::vector<uint8_t> kept;
    for (uint32_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        if (!remove(e)) kept.insert(kept.end(), b.begin() + long(e), b.begin() + long(e + 12));
    }
    const uint32_t k = uint32_t(kept.size() / 12);
    if (k == n) return;
    const size_t end = ifd + 2 + 12 * size_t(n);
    std::vector<uint8_t> next(4, 0);
    if (end + 4 <= b.size())
        std::copy(b.begin() + long(end), b.begin() + long(end + 4), next.begin());
    std::copy(kept.begin(), kept.end(), b.begin() + long(ifd + 2));
    size_t at = ifd + 2 + kept.size();
    for (uint8_t v : next)
        if (at < b.size()) b[at++] = v;
    while (at < end + 4 && at < b.size()) b[at++] = 0;
    if (big) {
        b[ifd] = uint8_t(k >> 8);
        b[ifd + 1] = uint8_t(k);
    } else {
        ietiff::StoreLE16(b.data() + ifd, uint16_t(k));
    }
}

// Rewrites a note whose offsets count from the file's TIFF header, where the
// note began at `at`, so that they count from the note's first byte, and lists
// the fields it changed. False when a value lies outside the note.
class Rebaser {
public:
    Rebaser(std::vector<uint8_t>& b, bool big, uint64_t at, const Layout& l)
        : m_b(b), m_big(big), m_at(at), m_layout(l) {}

    bool Run(std::vector<uint32_t>& moved) {
        if (!Directory(m_layout.ifd, 0)) return false;
        moved = std::move(m_moved);
        return true;
    }

private:
    bool inside(uint64_t offset, uint64_t size) const {
        return offset >= m_at && offset - m_at <= m_b.size() &&
               size <= m_b.size() - (offset - m_at);
    }
    void rebase(size_t field, uint64_t offset) {
        put32(m_b, field, uint32_t(offset - m_at), m_big);
        m_moved.push_back(uint32_t(field));
    }

    bool Directory(uint32_t ifd, int depth) {
        if (!plausible(m_b, ifd, m_big)) return false;
        // Offsets to data outside the note would point at other bytes in the
        // output: their entries go, and so do descriptions of such data.
        removeEntries(m_b, ifd, m_big, [&](size_t e) {
            const uint16_t tag = u16(m_b, e, m_big);
            if (depth == 0 && listed(m_layout.dropped, tag)) return true;
            if (depth > 0 || !listed(m_layout.offsetTags, tag)) return false;
            // An offset of 0 says there is no such data.
            const uint32_t value = u32(m_b, e + 8, m_big);
            return u32(m_b, e + 4, m_big) != 1 || (value != 0 && !inside(value, 1));
        });
        const uint32_t n = u16(m_b, ifd, m_big);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = ifd + 2 + 12 * size_t(i);
            const uint16_t tag = u16(m_b, e, m_big), type = u16(m_b, e + 2, m_big);
            const uint32_t count = u32(m_b, e + 4, m_big);
            const uint64_t size = valueSize(type, count);
            const uint64_t value = u32(m_b, e + 8, m_big);
            if (size > 4) {
                if (!inside(value, size)) return false;
                rebase(e + 8, value);
                if (type == ietiff::kIfd) return false;  // arrays of directories: not followed
            } else if (type == ietiff::kIfd) {
                if (count != 1 || depth >= kMaxDepth || !inside(value, 2)) return false;
                rebase(e + 8, value);
                if (!Directory(uint32_t(value - m_at), depth + 1)) return false;
            } else if (depth == 0 && listed(m_layout.offsetTags, tag) && value != 0) {
                rebase(e + 8, value);
            }
        }
        return true;
    }

    std::vector<uint8_t>& m_b;
    bool m_big;
    uint64_t m_at;
    const Layout& m_layout;
    std::vector<uint32_t> m_moved;
};

// Canon ends its notes with a TIFF header whose offset field says where the
// note began in the file; readers compare it with where they find the note.
bool hasCanonFooter(const std::vector<uint8_t>& b, bool big) {
    if (b.size() < 8) return false;
    const uint8_t* f = b.data() + b.size() - 8;
    return big ? (f[0] == 'M' && f[1] == 'M' && f[2] == 0 && f[3] == 42)
               : (f[0] == 'I' && f[1] == 'I' && f[2] == 42 && f[3] == 0);
}

std::optional<uint64_t> canonFooterOffset(const std::vector<uint8_t>& b, bool big) {
    if (!hasCanonFooter(b, big)) return std::nullopt;
    return u32(b, b.size() - 4, big);
}

void rebaseCanonFooter(std::vector<uint8_t>& b, bool big, std::vector<uint32_t>& moved) {
    if (!hasCanonFooter(b, big)) return;
    put32(b, b.size() - 4, 0, big);
    moved.push_back(uint32_t(b.size() - 4));
}

}  // namespace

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

bool IEImportMakerNote(const TIETiffStructure& tiff, const TIETiffEntry& note,
                       std::string_view make, int64_t movedBy, TIETagStore& store) {
    const std::optional<uint64_t> size = tiff.ValueSize(note);
    if (!size || *size <= 4 || *size > kMaxNoteBytes) return false;
    const std::optional<uint64_t> pos = tiff.ValuePosition(note, *size);
    if (!pos) return false;
    const uint64_t at = *pos - tiff.Base();  // where the note began, from the TIFF header
    const size_t declared = size_t(*size);
    std::vector<uint8_t> head(declared);
    if (!tiff.Source().Read(*pos, head.data(), head.size())) return false;

    const Layout l = classify(head, make);
    if (l.opaque) {
        store.SetNote(std::move(head), TIETagStore::Offsets::Opaque, 0, 0, false, {});
        return true;
    }
    bool big = l.order == Order::Outer ? tiff.BigEndian() : l.order == Order::Big;
    // Notes without a byte-order mark of their own mostly follow the file's,
    // but not always.
    if (l.order == Order::Outer && !plausible(head, l.ifd, big) && plausible(head, l.ifd, !big))
        big = !big;
    if (!plausible(head, l.ifd, big)) {
        // Kodak's binary notes have no directory, and no offsets either.
        if (makeIs(make, "Eastman Kodak") || makeIs(make, "Kodak")) {
            store.SetNote(std::move(head), TIETagStore::Offsets::Opaque, 0, 0, false, {});
            return true;
        }
        return false;
    }
    // The note with everything it points at, read on from the source as far
    // as that reaches; false when that is not all there.
    std::vector<uint8_t> b;
    auto takeExtent = [&](const std::function<std::optional<uint64_t>(uint64_t)>& place) {
        b = head;
        const uint64_t limit = std::min<uint64_t>(declared + kMaxOverrun, tiff.Size() - at);
        for (int round = 0; round < 4; ++round) {
            const std::optional<uint64_t> end = Extent(b, big, l, place).Of(l.ifd, 0);
            if (!end) return false;
            if (*end <= b.size()) {
                b.resize(std::max<size_t>(declared, size_t(*end)));
                return true;
            }
            if (b.size() >= limit) return false;
            const size_t had = b.size();
            b.resize(size_t(std::min<uint64_t>(*end, limit)));
            if (!tiff.Source().Read(*pos + had, b.data() + had, b.size() - had)) return false;
        }
        return false;
    };
    const auto fromNote = [&](uint64_t base) {
        return [base](uint64_t offset) -> std::optional<uint64_t> { return base + offset; };
    };
    if (!l.fromFile) {
        if (!takeExtent(fromNote(l.valueBase))) return false;
        store.SetNote(std::move(b), TIETagStore::Offsets::Fixed, l.ifd, l.valueBase, big, {});
        return true;
    }
    // Editors that moved a note without its offsets say by how much (Windows'
    // OffsetSchema), and Canon's footer says where the note was when they
    // were right.
    uint64_t base = at;
    if (movedBy != 0 && int64_t(at) - movedBy >= 0) base = uint64_t(int64_t(at) - movedBy);
    if (makeIs(make, "Canon")) base = canonFooterOffset(head, big).value_or(base);
    const bool reaches = takeExtent([base](uint64_t offset) -> std::optional<uint64_t> {
        if (offset < base) return std::nullopt;
        return offset - base;
    });
    std::vector<uint32_t> moved;
    if (reaches && Rebaser(b, big, base, l).Run(moved)) {
        if (makeIs(make, "Canon") && b.size() == declared) rebaseCanonFooter(b, big, moved);
        store.SetNote(std::move(b), TIETagStore::Offsets::FromNote, l.ifd, 0, big,
                      std::move(moved));
        return true;
    }
    // A note of a maker not named above may count from its own start instead.
    if (!l.known && takeExtent(fromNote(0))) {
        store.SetNote(std::move(b), TIETagStore::Offsets::Fixed, l.ifd, 0, big, {});
        return true;
    }
    // A directory without a header whose values lie elsewhere in the file:
    // its entries are gathered, with their values, into the store's own
    // layout, but for offsets that would point elsewhere in the output.
    if (l.ifd != 0) return false;
    TIETagStore gathered;
    if (!IEReadMakerNoteDirectory(tiff, at, *size, gathered)) return false;
    std::vector<TIETagStore::Entry> entries;
    for (TIETagStore::Entry& e : gathered.Entries())
        if (!listed(l.offsetTags, e.tag) && !listed(l.dropped, e.tag))
            entries.push_back(std::move(e));
    if (entries.empty()) return false;
    store.SetEntries(entries);
    return true;
}
