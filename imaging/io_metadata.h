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

// The records in IPTC's own byte form, as a JPEG's Photoshop segment and a
// TIFF's IPTC tag hold them: for each, 0x1C, the record and dataset numbers, a
// 16-bit data length (beyond 32767 bytes an extended dataset: 0x80 0x04 and a
// 32-bit length) and the data. Empty when there are no records.
std::vector<uint8_t> IEEncodeIPTC(const TIEIPTCInfoList& list);

// The maker-note tag store: the maker note's bytes and how to read them. Most
// maker notes are a TIFF directory after a maker's header; what their offsets
// count from differs by maker:
//  - FromNote: from the note's first byte. The store's own layout (built by
//    SetEntries: a 16-bit entry count, 12-byte little-endian entries and the
//    values longer than 4 bytes after them) is one such note, and so is a
//    camera's note whose offsets counted from the old file's TIFF header
//    (Canon, Sony, Panasonic, Pentax, old Olympus, ...): the reader rebases
//    them. The writer adds the note's place in the output to every offset field
//    it lists (MovedFields).
//  - Fixed: from a base inside the note (Nikon's own TIFF header, the start of
//    Olympus, Fujifilm and Apple notes). The note travels byte for byte.
//  - Opaque: no directory at all (Kodak's binary notes, text notes); it
//    travels byte for byte too.
class TIETagStore {
public:
    struct Entry {
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        std::vector<uint8_t> value;  // count x type size bytes, little-endian
    };
    enum class Offsets : uint8_t { FromNote, Fixed, Opaque };

    void Clear();
    bool IsEmpty() const { return m_data.empty(); }
    size_t Size() const { return m_data.size(); }
    const std::vector<uint8_t>& Data() const { return m_data; }

    // Replaces the store with the given entries (kept in the given order), in
    // the store's own layout after `header` (a maker's header, empty for none).
    void SetEntries(const std::vector<Entry>& entries, const std::vector<uint8_t>& header = {});
    // Parses the directory back into entries. Entries whose value would lie
    // outside the buffer are left out; parsing stops at a type above 12.
    std::vector<Entry> Entries() const;
    // Takes a buffer already in the store's own layout (for copying between
    // records).
    void SetData(std::vector<uint8_t> data);
    // Takes a maker note as found. `ifdStart`: where its directory's entry
    // count is; `valueBase`: what a Fixed note's offsets count from; `moved`:
    // the places of a FromNote note's 4-byte offset fields, which hold offsets
    // from the note's first byte.
    void SetNote(std::vector<uint8_t> bytes, Offsets offsets, uint32_t ifdStart, uint32_t valueBase,
                 bool bigEndian, std::vector<uint32_t> moved);

    Offsets OffsetKind() const { return m_offsets; }
    uint32_t IfdStart() const { return m_ifdStart; }
    bool BigEndian() const { return m_bigEndian; }
    const std::vector<uint32_t>& MovedFields() const { return m_moved; }
    // The note as it is written at `position` (the offset from the output's
    // TIFF header): FromNote offsets moved there, everything else as it is.
    std::vector<uint8_t> BytesAt(uint32_t position) const;

private:
    std::vector<uint8_t> m_data;
    Offsets m_offsets = Offsets::FromNote;
    uint32_t m_ifdStart = 0;
    uint32_t m_valueBase = 0;
    bool m_bigEndian = false;
    std::vector<uint32_t> m_moved;
};

// Turns a value stored in big-endian order into the little-endian order of the
// stores below, element by element for the type (each half of a RATIONAL on
// its own); bytes and texts stay as they are.
void IEValueToLittleEndian(std::vector<uint8_t>& bytes, uint16_t type);

// Standard EXIF, GPS and interoperability tags that the record has no member
// for (LensModel, OffsetTime, SubjectArea, GPSProcessingMethod, the
// interoperability index, ...), kept as read with their values in little-endian
// order, and written back into their directory.
enum class TIECarriedDir : uint8_t { Ifd0, Exif, Gps, Interop };

class TIECarriedTags {
public:
    struct Entry {
        TIECarriedDir dir = TIECarriedDir::Exif;
        uint16_t tag = 0;
        uint16_t type = 0;
        uint32_t count = 0;
        std::vector<uint8_t> value;  // count x type size bytes, little-endian
    };

    void Clear() { m_entries.clear(); }
    bool IsEmpty() const { return m_entries.empty(); }
    // Adds an entry, replacing one of the same directory and tag.
    void Add(Entry e);
    const std::vector<Entry>& Entries() const { return m_entries; }
    bool Has(TIECarriedDir dir) const;

private:
    std::vector<Entry> m_entries;
};
