#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Marker segments carried with a JPEG image: each a marker type byte (0xE1 for
// APP1 and so on) and the segment's data without the length field.
class TIEMarkerList {
public:
    struct Marker {
        uint8_t type = 0;
        std::vector<uint8_t> data;
    };

    int Count() const { return int(m_items.size()); }
    const Marker& Item(int i) const { return m_items.at(size_t(i)); }
    Marker& Item(int i) { return m_items.at(size_t(i)); }
    uint8_t MarkerType(int i) const { return Item(i).type; }
    const std::vector<uint8_t>& MarkerData(int i) const { return Item(i).data; }

    int AddMarker(uint8_t type, std::vector<uint8_t> data);
    void InsertMarker(int index, uint8_t type, std::vector<uint8_t> data);
    void SetMarker(int index, uint8_t type, std::vector<uint8_t> data);
    void DeleteMarker(int index);
    void Clear() { m_items.clear(); }
    // First marker of the type, or -1.
    int IndexOf(uint8_t type) const;
    // First APP1 whose data begins with "Exif" and a zero byte, or -1.
    int IndexOfExif() const;
    // First APP1 whose data begins with the XMP namespace text, or -1.
    int IndexOfXmp() const;

private:
    std::vector<Marker> m_items;
};

// One IPTC record-dataset pair with its data.
struct TIEIPTCItem {
    uint8_t record = 2;
    uint8_t dataset = 0;
    std::string data;
};

class TIEIPTCInfoList {
public:
    std::vector<TIEIPTCItem> Items;
    bool UserChanged = false;
    void Clear() {
        Items.clear();
        UserChanged = false;
    }
    bool Empty() const { return Items.empty(); }
};

// The maker-note tag store: a byte buffer laid out as a TIFF directory, in
// little-endian order: a 16-bit entry count, 12-byte entries (tag, type, count,
// value or offset) and, after the entries, the values longer than 4 bytes, each
// entry's offset pointing at its value from the start of the buffer.
class TIETagStore {
public:
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        std::vector<uint8_t> value;  // count x type size bytes, little-endian
    };

    void Clear() { m_data.clear(); }
    bool IsEmpty() const { return m_data.empty(); }
    size_t Size() const { return m_data.size(); }
    const std::vector<uint8_t>& Data() const { return m_data; }

    // Replaces the store with the given entries (kept in the given order).
    void SetEntries(const std::vector<Entry>& entries);
    // Parses the store back into entries. Entries whose value would lie outside
    // the buffer are left out; parsing stops at a type above 12.
    std::vector<Entry> Entries() const;
    // Takes a buffer already in the store's layout (for copying between records).
    void SetData(std::vector<uint8_t> data) { m_data = std::move(data); }

private:
    std::vector<uint8_t> m_data;
};
