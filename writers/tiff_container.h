#pragma once

// The TIFF structure as the writers build it, whatever it holds: the header,
// directories of entries, their values and the links between directories. A
// classic little-endian TIFF: "II", 42, and offsets of 32 bits counted from the
// header. The TIFF image writer and the EXIF block both stand on it; it knows
// nothing of images or of EXIF fields.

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

// A double as a TIFF RATIONAL: the denominator starts at 1000000 and is divided
// by 10 while the numerator would not fit; the numerator is rounded half to even.
void IEDoubleToRational(double value, int32_t& numerator, int32_t& denominator);
// The same for an unsigned RATIONAL, whose numerator may go on to 4294967295
// (a value past 2147483647 keeps the denominator 1); a negative value is stored
// as its 32-bit two's complement, as above.
void IEDoubleToUnsignedRational(double value, uint32_t& numerator, uint32_t& denominator);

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
    // A sub-directory (EXIF, GPS, interoperability) at `offset`, as a LONG.
    void AddDirectoryPointer(uint16_t tag, uint32_t offset) { AddLong(tag, offset); }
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
    // Where the last directory written holds its next-directory offset, as a
    // position of the stream.
    int64_t LinkPosition() const { return m_linkAt; }

private:
    TIEStream& m_stream;
    int64_t m_base;
    bool* m_aborting;
    std::vector<TIETIFFEntry> m_entries;
    int64_t m_linkAt = -1;
};

// The header and the chain of directories of one TIFF in a stream, whose header
// lies at the stream's position when the chain is made. A directory joins the
// file only when the link before it points at it, and that link is written
// last: a write that fails half way leaves the chain as it was.
class TIETIFFChain {
public:
    TIETIFFChain(TIEStream& stream, bool* aborting);

    TIEStream& Stream() const { return m_stream; }
    int64_t Base() const { return m_base; }
    bool* AbortFlag() const { return m_aborting; }

    // A new TIFF: holds the header's 8 bytes, which the first Link fills in.
    void Create();
    // The TIFF already in the stream: checks its header and walks the chain to
    // the link that points at directory `index`, or the final link when the
    // chain is shorter; a new directory goes in there, before the directory that
    // link pointed at. Offsets come from the stream: each must leave room for a
    // directory and may be visited once, so a loop or a stray offset ends the
    // walk. Returns the number of directories found plus one, with the stream
    // at its end; 0 when there is no little-endian TIFF header.
    int Open(size_t index);

    // The next-directory offset a directory written now continues the chain
    // with: the directory it goes before, 0 at the end.
    uint32_t Next() const { return m_next; }
    // Writes the list's directory with Next() as its link.
    uint32_t WriteDirectory(TIETIFFEntryList& list);
    // Points the pending link (the header's, or the one Open found) at the
    // directory WriteDirectory wrote last, which makes it part of the file; that
    // directory's own link is the one pending next. The stream stays at its end.
    void Link();

private:
    TIEStream& m_stream;
    int64_t m_base;
    bool* m_aborting;
    bool m_headerPending = false;
    int64_t m_linkAt = -1;   // the link a new directory is pointed at by
    uint32_t m_next = 0;     // what it pointed at
    uint32_t m_written = 0;  // the last directory written
    int64_t m_writtenLink = -1;
};
