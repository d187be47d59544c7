/*
 * Turns untrusted bytes into TIFF directories and typed values. TIETiffStructure checks the header
 * once in its constructor, then walks directories on request, and its value methods decode single
 * entries in the byte order found there. Its reads go through one TIEByteSource, which checks the
 * range before serving it from memory, from a small block cache or straight from the stream.
 * IEFindTiffStructure works apart from these classes, scanning a stream for the offset at which a
 * structure could be opened.
 */
#include "imaging/tiff_structure.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "imaging/ie_stream.h"

// ---------------------------------------------------------------------------
// TIEByteSource

TIEByteSource::TIEByteSource(TIEStream& stream) : m_stream(&stream) {
    // A negative or zero size becomes 0, so Contains then refuses every read of one byte or more.
    const int64_t size = stream.Size();
    m_size = size > 0 ? uint64_t(size) : 0;
}

// The bytes are not copied, so the caller must keep them alive as long as this source. Null data
// forces the size to 0, which stops Read before it could reach the stream path with no stream set.
TIEByteSource::TIEByteSource(const uint8_t* data, size_t size)
    : m_memory(data), m_size(data ? size : 0) {}

// Returns the cached block or loads it over the slot next in turn, oldest load first. The index
// must name a block that starts inside the source, or the subtraction for its length would wrap;
// Read guarantees this. The pointer holds only until the slot is reused.
const TIEByteSource::Block* TIEByteSource::block(uint64_t index) {
    for (const Block& b : m_blocks)
        if (b.index == index) return &b;
    Block& b = m_blocks[m_nextVictim];
    m_nextVictim = (m_nextVictim + 1) % kBlockCount;
    // Mark the slot empty before its bytes change. If the seek or read then fails, a later lookup
    // cannot match the old index to overwritten data.
    b.index = UINT64_MAX;
    const uint64_t start = index * kBlockSize;
    // The last block may be short: with 10000 bytes, block 2 starts at 8192 and holds 1808.
    const size_t want = size_t(std::min<uint64_t>(kBlockSize, m_size - start));
    b.bytes.resize(kBlockSize);
    if (!m_stream->Seek(int64_t(start))) return nullptr;
    b.length = m_stream->Read(b.bytes.data(), want);
    if (b.length != want) return nullptr;
    b.index = index;
    return &b;
}

bool TIEByteSource::Read(uint64_t pos, void* out, size_t count) {
    // This check comes first because the code below does unchecked arithmetic and copying on the
    // range.
    if (!Contains(pos, count)) return false;
    if (count == 0) return true;
    if (m_memory) {
        std::memcpy(out, m_memory + pos, count);
        return true;
    }
    // Large values (previews, long texts) go straight to the stream.
    if (count > kBlockSize) {
        if (!m_stream->Seek(int64_t(pos))) return false;
        return m_stream->Read(out, count) == count;
    }
    auto* dst = static_cast<uint8_t*>(out);
    while (count > 0) {
        const uint64_t index = pos / kBlockSize;
        const Block* b = block(index);
        if (!b) return false;
        // A read may cross a block border: 20 bytes from position 4090 take 6 from block 0, then
        // 14 from block 1.
        const size_t at = size_t(pos - index * kBlockSize);
        const size_t n = std::min(count, b->length - at);
        std::memcpy(dst, b->bytes.data() + at, n);
        dst += n;
        pos += n;
        count -= n;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Directories

const TIETiffEntry* TIETiffDirectory::Find(uint16_t tag) const {
    for (const TIETiffEntry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

bool IETiffMagicAccepted(uint16_t magic) {
    return magic == 42 || magic == 0x4F52 || magic == 0x5352;
}

namespace {

constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kEntrySize = 12;

bool isSigned(uint16_t type) {
    return type == ietiff::kSByte || type == ietiff::kSShort || type == ietiff::kSLong;
}

}  // namespace

// Keeps a reference, so the source must outlive the structure. Each early return leaves m_valid
// false, which makes ReadDirectory refuse every offset. The first offset is stored unchecked,
// since ReadDirectory tests it when it is used.
TIETiffStructure::TIETiffStructure(TIEByteSource& source, uint64_t base)
    : m_source(source), m_base(base) {
    uint8_t h[kHeaderSize];
    if (!source.Read(base, h, sizeof h)) return;
    if (!ietiff::ByteOrderMark(h, m_bigEndian)) return;
    m_magic = ietiff::Load16(h + 2, m_bigEndian);
    if (!IETiffMagicAccepted(m_magic)) return;
    m_first = ietiff::Load32(h + 4, m_bigEndian);
    m_valid = true;
}

uint16_t TIETiffStructure::U16(const uint8_t* p) const {
    return ietiff::Load16(p, m_bigEndian);
}

uint32_t TIETiffStructure::U32(const uint8_t* p) const {
    return ietiff::Load32(p, m_bigEndian);
}

// Clears dir first, so nothing from an earlier call survives a failure. A directory cut off by the
// end of the source still succeeds with the entries that fit.
bool TIETiffStructure::ReadDirectory(uint32_t offset, TIETiffDirectory& dir) const {
    dir = TIETiffDirectory{};
    if (!m_valid || offset < kHeaderSize) return false;
    const uint64_t at = m_base + offset;
    uint8_t countBytes[2];
    if (!m_source.Read(at, countBytes, 2)) return false;
    dir.offset = offset;
    const uint32_t count = U16(countBytes);
    // Only the entries that lie inside the source are read: the count cannot
    // make us allocate more than the file holds.
    const uint64_t room = (m_source.Size() - (at + 2)) / kEntrySize;
    // With a stored count of 100 but only 30 bytes left after it, room is 2 and two entries are
    // read.
    const uint32_t usable = uint32_t(std::min<uint64_t>(count, room));
    std::vector<uint8_t> raw(size_t(usable) * kEntrySize);
    if (!m_source.Read(at + 2, raw.data(), raw.size())) return false;
    dir.entries.resize(usable);
    for (uint32_t i = 0; i < usable; ++i) {
        const uint8_t* p = raw.data() + size_t(i) * kEntrySize;
        TIETiffEntry& e = dir.entries[i];
        e.tag = U16(p);
        e.type = U16(p + 2);
        e.count = U32(p + 4);
        std::memcpy(e.field, p + 8, 4);
    }
    uint8_t link[4];
    // The link sits after the last counted entry, so it is looked for only when all entries were
    // present. Otherwise next stays 0 and a chain ends here.
    if (usable == count && m_source.Read(at + 2 + uint64_t(count) * kEntrySize, link, 4))
        dir.next = U32(link);
    return true;
}

std::vector<TIETiffDirectory> TIETiffStructure::ReadChain(size_t maxCount, bool stopAtEmpty) const {
    std::vector<TIETiffDirectory> chain;
    std::unordered_set<uint32_t> seen;
    uint32_t offset = m_first;
    // The insert fails for an offset seen before, which breaks loops: a chain 8, 200, 8 gives two
    // directories.
    while (chain.size() < maxCount && offset != 0 && seen.insert(offset).second) {
        TIETiffDirectory dir;
        if (!ReadDirectory(offset, dir)) break;
        // Taken before the move below, which leaves dir without its entries.
        const bool empty = dir.entries.empty();
        offset = dir.next;
        chain.push_back(std::move(dir));
        if (empty && stopAtEmpty) break;
    }
    return chain;
}

// ---------------------------------------------------------------------------
// Values

std::optional<uint64_t> TIETiffStructure::ValueSize(const TIETiffEntry& e) const {
    const int size = ietiff::TypeSize(e.type);
    if (size == 0) return std::nullopt;
    // Multiplied in 64 bits: 0x20000000 values of 8 bytes make 2^32, which would wrap to 0 in 32
    // bits and pass as a tiny value.
    return uint64_t(e.count) * uint64_t(size);
}

std::optional<uint64_t> TIETiffStructure::ValuePosition(const TIETiffEntry& e,
                                                        uint64_t size) const {
    const uint64_t pos = m_base + U32(e.field);
    if (!m_source.Contains(pos, size)) return std::nullopt;
    return pos;
}

std::optional<std::vector<uint8_t>> TIETiffStructure::ValueBytes(const TIETiffEntry& e,
                                                                 uint64_t maxBytes) const {
    const std::optional<uint64_t> size = ValueSize(e);
    // The limit is tested before the allocation, so a huge count costs no memory. A count of 0
    // passes and gives an empty vector, not nullopt.
    if (!size || *size > maxBytes) return std::nullopt;
    if (*size <= 4) return std::vector<uint8_t>(e.field, e.field + *size);
    const std::optional<uint64_t> pos = ValuePosition(e, *size);
    if (!pos) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(*size));
    if (!m_source.Read(*pos, bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
}

// Small values fill the first bytes of the field, so the width matters: a big-endian SHORT 5 is
// stored as 00 05 00 00 and would read as 327680 in 32 bits. The offset is never followed;
// IntegerAt does that for arrays over 4 bytes.
std::optional<int64_t> TIETiffStructure::Integer(const TIETiffEntry& e) const {
    if (e.count == 0) return std::nullopt;
    switch (ietiff::TypeSize(e.type)) {
        case 1:
            return e.type == ietiff::kSByte ? int64_t(int8_t(e.field[0])) : int64_t(e.field[0]);
        case 2: {
            const uint16_t v = U16(e.field);
            return e.type == ietiff::kSShort ? int64_t(int16_t(v)) : int64_t(v);
        }
        default: {
            const uint32_t v = U32(e.field);
            return e.type == ietiff::kSLong ? int64_t(int32_t(v)) : int64_t(v);
        }
    }
}

std::optional<int64_t> TIETiffStructure::IntegerAt(const TIETiffEntry& e, uint32_t i) const {
    const int size = ietiff::TypeSize(e.type);
    if (i >= e.count || (size != 1 && size != 2 && size != 4)) return std::nullopt;
    const uint64_t total = uint64_t(e.count) * uint64_t(size);
    uint8_t v[4];
    if (total <= 4) {
        std::memcpy(v, e.field + size_t(i) * size_t(size), size_t(size));
    } else {
        // The whole array must lie inside the source, even when value i alone would.
        const std::optional<uint64_t> pos = ValuePosition(e, total);
        if (!pos || !m_source.Read(*pos + uint64_t(i) * uint64_t(size), v, size_t(size)))
            return std::nullopt;
    }
    const bool sign = isSigned(e.type);
    switch (size) {
        case 1:
            return sign ? int64_t(int8_t(v[0])) : int64_t(v[0]);
        case 2:
            return sign ? int64_t(int16_t(U16(v))) : int64_t(U16(v));
        default:
            return sign ? int64_t(int32_t(U32(v))) : int64_t(U32(v));
    }
}

std::optional<double> TIETiffStructure::RationalAt(const TIETiffEntry& e, uint32_t i) const {
    if (i >= e.count) return std::nullopt;
    // A text is no number, whatever its bytes (phones write GPS positions as
    // "52,00000,50,00000,34,01180").
    if (e.type == ietiff::kAscii || e.type == ietiff::kUndefined) return std::nullopt;
    // ASCII and UNDEFINED had to be refused before this point, because IntegerAt accepts 1-byte
    // types and would return a character code.
    if (e.type != ietiff::kRational && e.type != ietiff::kSRational) {
        const std::optional<int64_t> v = IntegerAt(e, i);
        return v ? std::optional<double>(double(*v)) : std::nullopt;
    }
    // One rational takes 8 bytes and never fits in the entry, so the field is always an offset.
    const std::optional<uint64_t> pos = ValuePosition(e, uint64_t(e.count) * 8);
    uint8_t v[8];
    if (!pos || !m_source.Read(*pos + uint64_t(i) * 8, v, 8)) return std::nullopt;
    // RATIONAL is two unsigned numbers, SRATIONAL two signed ones: reading
    // RATIONAL as signed would turn the large denominators that precise writers
    // use for short exposure times into negative values.
    const bool sign = e.type == ietiff::kSRational;
    const double num = sign ? double(int32_t(U32(v))) : double(U32(v));
    double den = sign ? double(int32_t(U32(v + 4))) : double(U32(v + 4));
    // 5/0 therefore gives 5 and 0/0 gives 0, never infinity or NaN.
    if (den == 0) den = 1;
    return num / den;
}

namespace {

// ASCII, BYTE, SBYTE and UNDEFINED values are bytes that may be characters.
bool bytesOfText(const TIETiffEntry& e) {
    return ietiff::TypeSize(e.type) == 1;
}

}  // namespace

std::optional<std::string> TIETiffStructure::Text(const TIETiffEntry& e) const {
    if (e.count == 0 || e.count > kMaxTextBytes || !bytesOfText(e)) return std::nullopt;
    // A count of 4 holding "abc" and a zero gives four characters, while a count of 5 holding
    // "abcd" and a zero gives four without the zero.
    if (e.count <= 4) return std::string(reinterpret_cast<const char*>(e.field), e.count);
    const std::optional<uint64_t> pos = ValuePosition(e, e.count);
    if (!pos) return std::nullopt;
    std::string text(e.count, '\0');
    if (!m_source.Read(*pos, text.data(), text.size())) return std::nullopt;
    if (text.back() == '\0') text.pop_back();
    return text;
}

std::optional<std::string> TIETiffStructure::ShortText(const TIETiffEntry& e) const {
    // Versions are UNDEFINED or BYTE values: every byte counts, a last zero
    // too. ASCII ones read as text.
    if (e.count > 4 && (e.type == ietiff::kUndefined || e.type == ietiff::kByte)) {
        const std::optional<std::vector<uint8_t>> bytes = ValueBytes(e, kMaxTextBytes);
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }
    if (e.count > 4) return Text(e);
    if (e.count == 0 || !bytesOfText(e)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(e.field), e.count);
}

// The count is taken as bytes whatever the entry's type. An odd last byte is ignored: 7 bytes give
// 3 units.
std::optional<std::u16string> TIETiffStructure::Ucs2(const TIETiffEntry& e) const {
    if (e.count < 2 || e.count > kMaxTextBytes) return std::nullopt;
    const uint32_t units = e.count / 2;
    const uint64_t bytes = uint64_t(units) * 2;
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (e.count <= 4) {
        std::memcpy(raw.data(), e.field, raw.size());
    } else {
        const std::optional<uint64_t> pos = ValuePosition(e, e.count);
        if (!pos || !m_source.Read(*pos, raw.data(), raw.size())) return std::nullopt;
    }
    std::u16string text(units, u'\0');
    for (uint32_t i = 0; i < units; ++i) text[i] = char16_t(U16(raw.data() + size_t(i) * 2));
    if (text.back() == u'\0') text.pop_back();
    return text;
}

// ---------------------------------------------------------------------------
// Search

int64_t IEFindTiffStructure(TIEStream& stream) {
    constexpr size_t kSearchBytes = 131072;
    // Nearly every file has its structure at or near the start: look at a first
    // small part before reading the rest of the search range.
    constexpr size_t kFirstPart = 4096;
    const int64_t saved = stream.Position();
    const int64_t size = stream.Size();
    // An empty stream or a negative size gives a range of 0, and the search ends with -1.
    const size_t range = size_t(std::clamp<int64_t>(size, 0, kSearchBytes));
    std::vector<uint8_t> head;  // grown only as far as it is read
    size_t got = 0, scanned = 0;
    int64_t found = -1;
    if (stream.Seek(0)) {
        for (size_t want : {std::min(range, kFirstPart), range}) {
            if (want > got) {
                head.resize(want);
                // Continues where the previous read stopped, so nothing may move the stream
                // between the two passes.
                got += stream.Read(head.data() + got, want - got);
            }
            // scanned carries over between passes. The first stops at 4089, the first offset whose
            // 8 header bytes pass 4096, and the second resumes there, so a header across the
            // border is found.
            for (; scanned + 8 <= got && found < 0; ++scanned) {
                const uint8_t* p = head.data() + scanned;
                bool big;
                if (!ietiff::ByteOrderMark(p, big)) continue;
                if (!IETiffMagicAccepted(ietiff::Load16(p + 2, big))) continue;
                const int32_t first = int32_t(ietiff::Load32(p + 4, big));
                // Offsets of 0x80000000 and above turn negative and are refused. This is only a
                // filter: the offset counts from the candidate header, yet it is compared with the
                // whole stream size.
                if (first >= 0 && first < size) found = int64_t(scanned);
            }
            // A short read also ends the search, after the bytes that did arrive have been
            // scanned.
            if (found >= 0 || got < want) break;
        }
    }
    stream.Seek(saved);
    return found;
}
