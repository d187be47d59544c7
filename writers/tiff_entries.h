#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/tiff_vocabulary.h"

class TIEStream;

// Writes all bytes or sets *aborting (when given) and returns false. Every write
// of the TIFF and EXIF writers goes through here, so a full disk stops the write
// through the abort flag rather than an exception.
bool IESafeStreamWrite(TIEStream& stream, const void* data, size_t size, bool* aborting);

// One 12-byte directory entry as it will be written: the value field holds the
// value itself (left-justified, zero-padded) or the offset of the value.
struct TIETIFFEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t value[4] = {};
};

// The entries of one directory, collected while their values are written to
// the stream. A value of more than 4 bytes goes out at the stream's current
// position, moved to an even offset first by a single zero byte; the entry then
// holds that offset. Offsets count from the base, the position of the TIFF
// header. The directory itself is written last, sorted by tag.
class TIETIFFEntryList {
public:
    TIETIFFEntryList(TIEStream& stream, int64_t base, bool* aborting)
        : m_stream(stream), m_base(base), m_aborting(aborting) {}

    TIEStream& Stream() const { return m_stream; }
    int64_t Base() const { return m_base; }
    bool* AbortFlag() const { return m_aborting; }
    bool Aborted() const { return m_aborting && *m_aborting; }

    // Writes raw bytes at the current position.
    void Write(const void* data, size_t size);
    // One zero byte when the current offset is odd.
    void AlignEven();
    // The current position as a TIFF offset. An offset beyond 32 bits cannot be
    // stored in a classic TIFF: the abort flag is set and 0 returned.
    uint32_t Offset();

    // Adds an entry whose value is `size` bytes of `data` (little-endian already),
    // in the entry when it fits in 4 bytes, out of line otherwise. A second entry
    // with the same tag replaces the first: TIFF allows each tag once.
    void Add(uint16_t tag, uint16_t type, uint32_t count, const void* data, size_t size);

    void AddShort(uint16_t tag, uint16_t v) { AddShorts(tag, &v, 1); }
    void AddShorts(uint16_t tag, const uint16_t* v, size_t n);
    void AddLong(uint16_t tag, uint32_t v) { AddLongs(tag, &v, 1); }
    void AddLongs(uint16_t tag, const uint32_t* v, size_t n);
    void AddByte(uint16_t tag, uint8_t v) { Add(tag, ietiff::kByte, 1, &v, 1); }
    // Pairs of numerator and denominator.
    void AddRationals(uint16_t tag, uint16_t type, const uint32_t* pairs, size_t n);
    void AddRational(uint16_t tag, uint32_t num, uint32_t den) {
        const uint32_t p[2] = {num, den};
        AddRationals(tag, ietiff::kRational, p, 1);
    }
    // Doubles through IEDoubleToRational.
    void AddDoubles(uint16_t tag, const double* v, size_t n, uint16_t type = ietiff::kRational);
    void AddDouble(uint16_t tag, double v, uint16_t type = ietiff::kRational) {
        AddDoubles(tag, &v, 1, type);
    }
    // General text: nothing when empty; otherwise with a terminating zero (none
    // is added to a text of up to 4 bytes that already ends with one), in the
    // entry when that makes at most 4 bytes.
    void AddAscii(uint16_t tag, const std::string& text);
    // Short text (version fields, reference letters): always written, count =
    // length, no terminator; a text longer than 4 bytes goes out of line with
    // its terminating zero.
    void AddShortAscii(uint16_t tag, const std::string& text);
    // UCS-2 text as BYTE: UTF-16LE code units and a 16-bit zero; nothing when empty.
    void AddUcs2(uint16_t tag, const std::u16string& text);

    bool Empty() const { return m_entries.empty(); }
    size_t Count() const { return m_entries.size(); }
    const std::vector<TIETIFFEntry>& Entries() const { return m_entries; }
    const TIETIFFEntry* Find(uint16_t tag) const;

    // Writes the directory at the next even offset: the entry count, the entries
    // in ascending tag order (compared as unsigned numbers) and the next-directory
    // offset. Empties the list and returns the directory's offset.
    uint32_t WriteDirectory(uint32_t nextOffset);
    // Byte size of the directory WriteDirectory would write.
    size_t DirectorySize() const { return 2 + 12 * m_entries.size() + 4; }

private:
    TIEStream& m_stream;
    int64_t m_base;
    bool* m_aborting;
    std::vector<TIETIFFEntry> m_entries;
};
