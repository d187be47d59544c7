#include "imaging/io_metadata.h"

#include <algorithm>
#include <cstring>

#include "imaging/tiff_vocabulary.h"

namespace {

// The length travels separately because the Exif signature contains a zero byte, which would end a
// C string early.
bool startsWith(const std::vector<uint8_t>& d, const char* text, size_t n) {
    return d.size() >= n && std::memcmp(d.data(), text, n) == 0;
}

}  // namespace

std::vector<uint8_t> IEEncodeIPTC(const TIEIPTCInfoList& list) {
    std::vector<uint8_t> out;
    for (const TIEIPTCItem& it : list.Items) {
        out.push_back(0x1C);
        out.push_back(it.record);
        out.push_back(it.dataset);
        const size_t n = it.data.size();
        if (n < 0x8000) {
            out.push_back(uint8_t(n >> 8));
            out.push_back(uint8_t(n));
        } else {
            // Extended dataset: the high bit marks a 4-byte length that follows.
            out.push_back(0x80);
            out.push_back(0x04);
            for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(n >> shift));
        }
        out.insert(out.end(), it.data.begin(), it.data.end());
    }
    return out;
}

int TIEMarkerList::AddMarker(uint8_t type, std::vector<uint8_t> data) {
    m_items.push_back({type, std::move(data)});
    return Count() - 1;
}

void TIEMarkerList::InsertMarker(int index, uint8_t type, std::vector<uint8_t> data) {
    if (index < 0) index = 0;
    if (index > Count()) index = Count();
    m_items.insert(m_items.begin() + index, Marker{type, std::move(data)});
}

void TIEMarkerList::SetMarker(int index, uint8_t type, std::vector<uint8_t> data) {
    Marker& m = Item(index);
    m.type = type;
    m.data = std::move(data);
}

// An index out of range is ignored, so the -1 of a failed search can be passed straight in.
void TIEMarkerList::DeleteMarker(int index) {
    if (index >= 0 && index < Count()) m_items.erase(m_items.begin() + index);
}

int TIEMarkerList::IndexOf(uint8_t type) const {
    for (int i = 0; i < Count(); ++i)
        if (m_items[size_t(i)].type == type) return i;
    return -1;
}

int TIEMarkerList::IndexOfExif() const {
    for (int i = 0; i < Count(); ++i) {
        const Marker& m = m_items[size_t(i)];
        if (m.type == 0xE1 && startsWith(m.data, "Exif\0", 5)) return i;
    }
    return -1;
}

int TIEMarkerList::IndexOfXmp() const {
    static const char ns[] = "http://ns.adobe.com/xap/1.0/";
    for (int i = 0; i < Count(); ++i) {
        const Marker& m = m_items[size_t(i)];
        if (m.type == 0xE1 && startsWith(m.data, ns, sizeof ns - 1)) return i;
    }
    return -1;
}

namespace {

uint16_t load16(const uint8_t* p, bool big) {
    return ietiff::Load16(p, big);
}
uint32_t load32(const uint8_t* p, bool big) {
    return ietiff::Load32(p, big);
}
void store32(uint8_t* p, uint32_t v, bool big) {
    if (!big) return ietiff::StoreLE32(p, v);
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

void IEValueToLittleEndian(std::vector<uint8_t>& bytes, uint16_t type) {
    size_t unit = size_t(ietiff::TypeSize(type));
    if (type == ietiff::kRational || type == ietiff::kSRational) unit = 4;
    if (unit < 2) return;
    for (size_t at = 0; at + unit <= bytes.size(); at += unit)
        std::reverse(bytes.begin() + long(at), bytes.begin() + long(at + unit));
}

void TIETagStore::Clear() {
    m_data.clear();
    m_offsets = Offsets::FromNote;
    m_ifdStart = m_valueBase = 0;
    m_bigEndian = false;
    m_moved.clear();
}

void TIETagStore::SetData(std::vector<uint8_t> data) {
    // Rebuilt from the entries it can describe, so that every offset it
    // lists is one that the writer can move.
    Clear();
    if (data.size() < 2) return;
    std::vector<Entry> entries;
    const size_t n = ietiff::LoadLE16(data.data());
    for (size_t i = 0; i < n && 2 + 12 * i + 12 <= data.size(); ++i) {
        const uint8_t* p = data.data() + 2 + 12 * i;
        Entry e{ietiff::LoadLE16(p), ietiff::LoadLE16(p + 2), ietiff::LoadLE32(p + 4), {}};
        const uint64_t size = uint64_t(e.count) * uint64_t(ietiff::TypeSize(e.type));
        if (size == 0) continue;
        const uint64_t at = size <= 4 ? 2 + 12 * i + 8 : ietiff::LoadLE32(p + 8);
        if (at + size > data.size()) continue;
        e.value.assign(data.begin() + long(at), data.begin() + long(at + size));
        entries.push_back(std::move(e));
    }
    SetEntries(entries);
}

void TIETagStore::SetNote(std::vector<uint8_t> bytes, Offsets offsets, uint32_t ifdStart,
                          uint32_t valueBase, bool bigEndian, std::vector<uint32_t> moved) {
    m_data = std::move(bytes);
    m_offsets = offsets;
    m_ifdStart = ifdStart;
    m_valueBase = valueBase;
    m_bigEndian = bigEndian;
    m_moved = std::move(moved);
}

std::vector<uint8_t> TIETagStore::BytesAt(uint32_t position) const {
    std::vector<uint8_t> out = m_data;
    if (m_offsets != Offsets::FromNote) return out;
    for (uint32_t at : m_moved)
        if (size_t(at) + 4 <= out.size())
            store32(out.data() + at, load32(out.data() + at, m_bigEndian) + position, m_bigEndian);
    return out;
}

void TIECarriedTags::Add(Entry e) {
    for (Entry& old : m_entries)
        if (old.dir == e.dir && old.tag == e.tag) {
            old = std::move(e);
            return;
        }
    m_entries.push_back(std::move(e));
}

bool TIECarriedTags::Has(TIECarriedDir dir) const {
    for (const Entry& e : m_entries)
        if (e.dir == dir) return true;
    return false;
}

void TIETagStore::SetEntries(const std::vector<Entry>& entries,
                             const std::vector<uint8_t>& header) {
    Clear();
    if (entries.empty()) return;
    const size_t n = entries.size() > 0xFFFF ? 0xFFFF : entries.size();
    const size_t ifd = header.size();
    const size_t head = ifd + 2 + 12 * n;
    m_data.assign(head, 0);
    std::copy(header.begin(), header.end(), m_data.begin());
    m_ifdStart = uint32_t(ifd);
    ietiff::StoreLE16(m_data.data() + ifd, uint16_t(n));
    for (size_t i = 0; i < n; ++i) {
        const Entry& e = entries[i];
        const size_t at = ifd + 2 + 12 * i;
        ietiff::StoreLE16(m_data.data() + at, e.tag);
        ietiff::StoreLE16(m_data.data() + at + 2, e.type);
        ietiff::StoreLE32(m_data.data() + at + 4, e.count);
        if (e.value.size() <= 4) {
            if (!e.value.empty())
                std::memcpy(m_data.data() + at + 8, e.value.data(), e.value.size());
        } else {
            // Values start at even offsets, as TIFF asks.
            if (m_data.size() & 1) m_data.push_back(0);
            ietiff::StoreLE32(m_data.data() + at + 8, uint32_t(m_data.size()));
            m_moved.push_back(uint32_t(at + 8));
            m_data.insert(m_data.end(), e.value.begin(), e.value.end());
        }
    }
}

std::vector<TIETagStore::Entry> TIETagStore::Entries() const {
    std::vector<Entry> out;
    if (m_offsets == Offsets::Opaque) return out;
    const size_t ifd = m_ifdStart;
    const bool big = m_bigEndian;
    if (ifd + 2 > m_data.size()) return out;
    const size_t n = load16(m_data.data() + ifd, big);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        if (at + 12 > m_data.size()) break;
        Entry e;
        e.tag = load16(m_data.data() + at, big);
        e.type = load16(m_data.data() + at + 2, big);
        e.count = load32(m_data.data() + at + 4, big);
        const int ts = ietiff::TypeSize(e.type);
        if (ts == 0) break;
        const uint64_t size = uint64_t(e.count) * uint64_t(ts);
        if (size <= 4) {
            e.value.assign(m_data.begin() + long(at + 8), m_data.begin() + long(at + 8 + size));
        } else {
            const uint64_t base = m_offsets == Offsets::Fixed ? m_valueBase : 0;
            const uint64_t off = base + load32(m_data.data() + at + 8, big);
            if (off + size > m_data.size()) continue;
            e.value.assign(m_data.begin() + long(off), m_data.begin() + long(off + size));
        }
        if (big) IEValueToLittleEndian(e.value, e.type);
        out.push_back(std::move(e));
    }
    return out;
}
