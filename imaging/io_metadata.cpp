/*
 * Keeps the metadata that travels with an image in two containers: an ordered list of marker
 * segments, and a flat byte buffer holding tagged entries. The list is searched from the front by
 * type or by the signature its data starts with. The tag store converts both ways: SetEntries lays
 * entries out in one buffer, and Entries reads such a buffer back, checking sizes because SetData
 * accepts any bytes.
 */
#include "imaging/io_metadata.h"

#include <cstring>

#include "imaging/tiff_vocabulary.h"

namespace {

// The length travels separately because the Exif signature contains a zero byte, which would end a
// C string early.
bool startsWith(const std::vector<uint8_t>& d, const char* text, size_t n) {
    return d.size() >= n && std::memcmp(d.data(), text, n) == 0;
}

}  // namespace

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

void TIETagStore::SetEntries(const std::vector<Entry>& entries) {
    m_data.clear();
    if (entries.empty()) return;
    // The entry count is a 16-bit field, so entries after the first 65535 are dropped.
    const size_t n = entries.size() > 0xFFFF ? 0xFFFF : entries.size();
    // Longer values start right behind the entries: with two entries, at byte 2 + 24 = 26.
    const size_t head = 2 + 12 * n;
    m_data.assign(head, 0);
    ietiff::StoreLE16(m_data.data() + 0, uint16_t(n));
    for (size_t i = 0; i < n; ++i) {
        const Entry& e = entries[i];
        const size_t at = 2 + 12 * i;
        ietiff::StoreLE16(m_data.data() + at, e.tag);
        ietiff::StoreLE16(m_data.data() + at + 2, e.type);
        ietiff::StoreLE32(m_data.data() + at + 4, e.count);
        if (e.value.size() <= 4) {
            if (!e.value.empty())
                std::memcpy(m_data.data() + at + 8, e.value.data(), e.value.size());
        } else {
            // The current end of the buffer is the value's offset, so it must be stored before the
            // insert grows the buffer.
            ietiff::StoreLE32(m_data.data() + at + 8, uint32_t(m_data.size()));
            m_data.insert(m_data.end(), e.value.begin(), e.value.end());
        }
    }
}

std::vector<TIETagStore::Entry> TIETagStore::Entries() const {
    std::vector<Entry> out;
    if (m_data.size() < 2) return out;
    const size_t n = ietiff::LoadLE16(m_data.data() + 0);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = 2 + 12 * i;
        if (at + 12 > m_data.size()) break;
        Entry e;
        e.tag = ietiff::LoadLE16(m_data.data() + at);
        e.type = ietiff::LoadLE16(m_data.data() + at + 2);
        e.count = ietiff::LoadLE32(m_data.data() + at + 4);
        const int ts = ietiff::TypeSize(e.type);
        if (ts == 0) break;
        // Computed in 64 bits, since a large count times the type size would wrap in 32 and pass
        // the bounds check below.
        const uint64_t size = uint64_t(e.count) * uint64_t(ts);
        if (size <= 4) {
            e.value.assign(m_data.begin() + long(at + 8), m_data.begin() + long(at + 8 + size));
        } else {
            const uint64_t off = ietiff::LoadLE32(m_data.data() + at + 8);
            if (off + size > m_data.size()) continue;
            e.value.assign(m_data.begin() + long(off), m_data.begin() + long(off + size));
        }
        out.push_back(std::move(e));
    }
    return out;
}
