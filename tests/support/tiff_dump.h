// A TIFF structure read back entry by entry, for judging what our writers put
// into a file: the header in either byte order, each directory's entries with
// their type, count and value (in the entry or out of line), and the links to
// the EXIF and GPS sub-directories and to the next directory. It shares only
// the type sizes and the byte-order loads with the program; every reading
// decision is its own, so that a fault of the program's TIFF reading cannot
// hide the same fault of its writing.
//
// A structure fault (a bad header, a directory or a value past the end of the
// bytes) fails the running test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/tiff_vocabulary.h"

namespace kelvara::test {

struct TiffDumpEntry {
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    // The 4-byte value field as a number: the value's offset when out of line.
    uint32_t field = 0;
    bool inEntry = false;        // the value stands in the field itself
    bool bigEndian = false;      // the byte order of `value`
    std::vector<uint8_t> value;  // the value bytes as stored, wherever they stand

    // The i-th value of an integer type (BYTE, SHORT, LONG and their signed
    // kinds), or 0 when there is none.
    int64_t Integer(size_t i = 0) const {
        const int size = ietiff::TypeSize(type);
        if (size == 0 || (i + 1) * size_t(size) > value.size()) return 0;
        const uint8_t* p = value.data() + i * size_t(size);
        switch (type) {
            case ietiff::kByte:
            case ietiff::kUndefined:
                return p[0];
            case ietiff::kSByte:
                return int8_t(p[0]);
            case ietiff::kShort:
                return ietiff::Load16(p, bigEndian);
            case ietiff::kSShort:
                return int16_t(ietiff::Load16(p, bigEndian));
            case ietiff::kLong:
                return ietiff::Load32(p, bigEndian);
            case ietiff::kSLong:
                return int32_t(ietiff::Load32(p, bigEndian));
            default:
                return 0;
        }
    }
    // Every value of an integer type, as unsigned 32-bit numbers.
    std::vector<uint32_t> Integers() const {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < count; ++i) out.push_back(uint32_t(Integer(i)));
        return out;
    }
    // The numerator and denominator of the i-th RATIONAL or SRATIONAL, as stored.
    std::pair<uint32_t, uint32_t> Rational(size_t i = 0) const {
        if ((type != ietiff::kRational && type != ietiff::kSRational) || 8 * (i + 1) > value.size())
            return {0, 0};
        const uint8_t* p = value.data() + 8 * i;
        return {ietiff::Load32(p, bigEndian), ietiff::Load32(p + 4, bigEndian)};
    }
    // The value bytes as text, zero bytes included.
    std::string Text() const { return std::string(value.begin(), value.end()); }
};

struct TiffDumpIfd {
    uint32_t offset = 0;
    std::vector<TiffDumpEntry> entries;
    uint32_t next = 0;  // the link to the next directory

    const TiffDumpEntry* Find(uint16_t tag) const {
        for (const TiffDumpEntry& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
    bool Has(uint16_t tag) const { return Find(tag) != nullptr; }
    // The i-th integer of the tag, or 0xDEADBEEF when the tag or the value is missing.
    uint32_t Value(uint16_t tag, size_t i = 0) const {
        const TiffDumpEntry* e = Find(tag);
        return e && i < e->count ? uint32_t(e->Integer(i)) : 0xDEADBEEF;
    }
    std::vector<uint16_t> Tags() const {
        std::vector<uint16_t> t;
        for (const TiffDumpEntry& e : entries) t.push_back(e.tag);
        return t;
    }
};

class TiffDump {
public:
    // `bytes` start with the TIFF header ("II" or "MM", 42, the offset of IFD0).
    explicit TiffDump(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {
        if (m_bytes.size() >= 8 && m_bytes[0] == m_bytes[1] &&
            (m_bytes[0] == 'I' || m_bytes[0] == 'M')) {
            m_big = m_bytes[0] == 'M';
            m_valid = U16(2) == 42;
        }
        EXPECT_TRUE(m_valid) << "no TIFF header";
    }

    bool Valid() const { return m_valid; }
    bool BigEndian() const { return m_big; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    uint16_t U16(size_t at) const {
        return at + 2 <= m_bytes.size() ? ietiff::Load16(&m_bytes[at], m_big) : 0;
    }
    uint32_t U32(size_t at) const {
        return at + 4 <= m_bytes.size() ? ietiff::Load32(&m_bytes[at], m_big) : 0;
    }

    uint32_t Ifd0Offset() const { return m_valid ? U32(4) : 0; }
    TiffDumpIfd Ifd0() const { return Ifd(Ifd0Offset()); }

    // The directory at `offset` from the header.
    TiffDumpIfd Ifd(uint32_t offset) const {
        TiffDumpIfd d;
        d.offset = offset;
        if (!m_valid) return d;
        const uint16_t n = U16(offset);
        const size_t end = size_t(offset) + 2 + 12 * size_t(n) + 4;
        if (offset < 8 || end > m_bytes.size()) {
            ADD_FAILURE() << "directory at " << offset << " runs past the end (" << m_bytes.size()
                          << " bytes)";
            return d;
        }
        for (uint16_t i = 0; i < n; ++i) {
            const size_t at = size_t(offset) + 2 + 12 * size_t(i);
            TiffDumpEntry e;
            e.tag = U16(at);
            e.type = U16(at + 2);
            e.count = U32(at + 4);
            e.field = U32(at + 8);
            e.bigEndian = m_big;
            const uint64_t size = uint64_t(e.count) * uint64_t(ietiff::TypeSize(e.type));
            e.inEntry = size <= 4;
            const uint64_t from = e.inEntry ? at + 8 : e.field;
            if (from + size <= m_bytes.size())
                e.value.assign(m_bytes.begin() + long(from), m_bytes.begin() + long(from + size));
            else
                ADD_FAILURE() << "the value of tag " << e.tag << " runs past the end";
            d.entries.push_back(std::move(e));
        }
        d.next = U32(end - 4);
        return d;
    }

    // The directory a pointer tag of `from` leads to (ietiff::tag::kExifIfd,
    // kGpsIfd), or nothing when `from` has no such tag.
    std::optional<TiffDumpIfd> Sub(const TiffDumpIfd& from, uint16_t pointerTag) const {
        const TiffDumpEntry* e = from.Find(pointerTag);
        if (!e) return std::nullopt;
        return Ifd(uint32_t(e->Integer()));
    }
    // The directory linked after `from`, or nothing at the end of the chain.
    std::optional<TiffDumpIfd> Next(const TiffDumpIfd& from) const {
        if (from.next == 0) return std::nullopt;
        return Ifd(from.next);
    }

private:
    std::vector<uint8_t> m_bytes;
    bool m_big = false;
    bool m_valid = false;
};

}  // namespace kelvara::test
