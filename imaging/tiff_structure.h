#pragma once

// Reading a TIFF structure (header, directories, values) from bytes nobody
// vouches for: camera RAW files, EXIF segments of JPEG files, TIFF files.
// Every offset and count comes from the file, so every read goes through
// TIEByteSource, which refuses any range that does not lie wholly inside the
// bytes; a value that does not fit is absent, never trusted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/tiff_vocabulary.h"

class TIEStream;

// Random access to the bytes of a stream or of a memory block, bounds-checked.
// Stream bytes are read in blocks and kept in a small cache, since directory
// walking jumps back and forth over the same few kilobytes.
class TIEByteSource {
public:
    // The whole stream; its position changes as bytes are read.
    explicit TIEByteSource(TIEStream& stream);
    // Bytes already in memory, owned by the caller.
    TIEByteSource(const uint8_t* data, size_t size);
    TIEByteSource(const TIEByteSource&) = delete;
    TIEByteSource& operator=(const TIEByteSource&) = delete;

    uint64_t Size() const { return m_size; }
    // True when [pos, pos + count) lies inside; overflow counts as outside.
    bool Contains(uint64_t pos, uint64_t count) const {
        return pos <= m_size && count <= m_size - pos;
    }
    // Copies count bytes from pos, or returns false (with nothing promised about
    // out) when any of them lies outside or cannot be read.
    bool Read(uint64_t pos, void* out, size_t count);
    // The stream behind the source, or null for a memory source.
    TIEStream* Stream() const { return m_stream; }
    // The memory behind a memory source, or null.
    const uint8_t* Memory() const { return m_memory; }

private:
    static constexpr size_t kBlockSize = 4 * 1024;
    static constexpr size_t kBlockCount = 8;
    struct Block {
        uint64_t index = UINT64_MAX;
        size_t length = 0;
        std::vector<uint8_t> bytes;
    };
    const Block* block(uint64_t index);

    TIEStream* m_stream = nullptr;
    const uint8_t* m_memory = nullptr;
    uint64_t m_size = 0;
    std::array<Block, kBlockCount> m_blocks;
    size_t m_nextVictim = 0;
};

// One 12-byte directory entry as stored; the value field is kept raw and is
// interpreted in the structure's byte order.
struct TIETiffEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t field[4] = {};
};

struct TIETiffDirectory {
    uint32_t offset = 0;  // from the structure's base
    std::vector<TIETiffEntry> entries;
    uint32_t next = 0;  // offset of the next directory, 0 when none
    // The first entry with the tag, or null.
    const TIETiffEntry* Find(uint16_t tag) const;
};

// A TIFF structure whose header starts at `base` in the source: byte order,
// magic number and first directory; offsets inside are relative to the base.
// The magic may be 42 or one of the two variants some RAW formats use
// (0x4F52, 0x5352), which otherwise follow the classic layout.
class TIETiffStructure {
public:
    TIETiffStructure(TIEByteSource& source, uint64_t base);

    bool IsValid() const { return m_valid; }
    bool BigEndian() const { return m_bigEndian; }
    uint16_t Magic() const { return m_magic; }
    uint64_t Base() const { return m_base; }
    uint32_t FirstDirectory() const { return m_first; }
    TIEByteSource& Source() const { return m_source; }
    // Bytes from the base to the end of the source.
    uint64_t Size() const { return m_source.Size() - m_base; }

    uint16_t U16(const uint8_t* p) const;
    uint32_t U32(const uint8_t* p) const;

    // Reads the directory at the offset. False when the offset lies before the
    // end of the header or its entry count is not inside the source; entries
    // beyond the end of the source are dropped.
    bool ReadDirectory(uint32_t offset, TIETiffDirectory& dir) const;
    // Follows the chain from the first directory and returns up to maxCount
    // directories. The walk ends at a directory that cannot be read, at a link
    // that points to a directory already read, and, with stopAtEmpty, after a
    // directory without entries.
    std::vector<TIETiffDirectory> ReadChain(size_t maxCount, bool stopAtEmpty) const;

    // count x type size; nullopt for a type without a size.
    std::optional<uint64_t> ValueSize(const TIETiffEntry& e) const;
    // Absolute position in the source of an out-of-line value of `size` bytes,
    // or nullopt when it does not lie wholly inside.
    std::optional<uint64_t> ValuePosition(const TIETiffEntry& e, uint64_t size) const;
    // The bytes of the value as stored: from the entry when they fit in 4 bytes,
    // otherwise from the offset. Nullopt when outside the source, of no known
    // type, or larger than maxBytes.
    std::optional<std::vector<uint8_t>> ValueBytes(const TIETiffEntry& e, uint64_t maxBytes) const;

    // The reading rules for the kinds of values.

    // The entry's first value, taken from the entry itself: 8 bits for the
    // 1-byte types, 16 bits for the 2-byte types, the 32-bit field otherwise;
    // signed types are sign-extended. Nullopt for a count of 0.
    std::optional<int64_t> Integer(const TIETiffEntry& e) const;
    // Value number i of an integer array (1-, 2- or 4-byte types), in the entry
    // when the array fits in 4 bytes, from the offset otherwise.
    std::optional<int64_t> IntegerAt(const TIETiffEntry& e, uint32_t i) const;
    // Value number i of a RATIONAL or SRATIONAL array: numerator and
    // denominator as unsigned (RATIONAL) or signed (SRATIONAL) 32-bit numbers, a
    // zero denominator counting as 1. Integer types give their value; other
    // types (ASCII and UNDEFINED among them) give nullopt.
    std::optional<double> RationalAt(const TIETiffEntry& e, uint32_t i) const;
    // Text: a count of 1 to 4 is all count bytes of the entry (zero bytes kept);
    // longer texts are read from the offset with one trailing zero dropped.
    // Nullopt for a count of 0, a count above kMaxTextBytes, a text outside, or
    // a value of numbers wider than a byte (SHORT, LONG, RATIONAL, ...), whose
    // bytes are no characters and change with the byte order.
    std::optional<std::string> Text(const TIETiffEntry& e) const;
    // Short text (version numbers, reference letters): the count bytes of the
    // entry; longer values are read as Text, or byte for byte when they are
    // UNDEFINED or BYTE. Nullopt for numbers wider than a byte, as for Text.
    std::optional<std::string> ShortText(const TIETiffEntry& e) const;
    // UCS-2 text in the structure's byte order: count / 2 code units, a final
    // zero unit dropped.
    std::optional<std::u16string> Ucs2(const TIETiffEntry& e) const;

    static constexpr uint32_t kMaxTextBytes = 1048575;

private:
    TIEByteSource& m_source;
    uint64_t m_base = 0;
    bool m_valid = false;
    bool m_bigEndian = false;
    uint16_t m_magic = 0;
    uint32_t m_first = 0;
};

// True for the magic numbers a TIFF structure of ours may carry.
bool IETiffMagicAccepted(uint16_t magic);

// Looks for a TIFF structure in the first 131072 bytes of the stream: the first
// offset at which "II" or "MM" is followed by an accepted magic number and a
// first-directory offset below the stream's size. Returns that offset or -1;
// the stream position is restored.
int64_t IEFindTiffStructure(TIEStream& stream);
