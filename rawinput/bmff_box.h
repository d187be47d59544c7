#pragma once

// The boxes of an ISO base media file (the container of Canon's CR3, as of MP4
// and HEIF): a big-endian 32-bit size and a four-character type, the size
// counting the header too. A size of 1 means a 64-bit size follows the type; a
// size of 0 means the box runs to the end of whatever encloses it. A 'uuid' box
// has a 16-byte extended type after its header.
//
// Sizes come from the file. A box that claims to run past its parent is cut at
// the parent's end and is the last one of its level; a header that does not fit,
// or that declares less than its own length, ends the level. Levels are opened
// no deeper than kMaxDepth and no level lists more than kMaxBoxes boxes, so that
// no file can make a walk long.

#include <array>
#include <cstdint>
#include <optional>

class TIEByteSource;

// The type of a box from its four characters: IEBoxType("moov").
constexpr uint32_t IEBoxType(const char (&fourcc)[5]) {
    return uint32_t(uint8_t(fourcc[0])) << 24 | uint32_t(uint8_t(fourcc[1])) << 16 |
           uint32_t(uint8_t(fourcc[2])) << 8 | uint32_t(uint8_t(fourcc[3]));
}

using TIEBoxUuid = std::array<uint8_t, 16>;

struct TIEBox {
    uint32_t type = 0;
    TIEBoxUuid uuid{};     // the extended type of a 'uuid' box, zeros otherwise
    uint64_t start = 0;    // the header's position in the source
    uint64_t data = 0;     // the first byte after the header (and extended type)
    uint64_t end = 0;      // one past the last byte, never past the parent's end
    int depth = 0;         // 0 for a box of the top level
    bool clipped = false;  // the size ran past the parent and was cut there

    uint64_t DataSize() const { return end - data; }
};

// The boxes of one level, one after the other: the top level of a source, or the
// contents of a box.
class TIEBoxList {
public:
    static constexpr int kMaxDepth = 8;
    static constexpr int kMaxBoxes = 1024;

    // The top level: the whole source.
    explicit TIEBoxList(TIEByteSource& source);
    // The boxes inside `box`, starting `skip` bytes into its data (some boxes
    // hold fields of their own before their children). Empty when the box lies
    // at depth kMaxDepth - 1 or deeper, or when skip passes its end.
    TIEBoxList(TIEByteSource& source, const TIEBox& box, uint64_t skip = 0);

    // The next box, or nullopt at the end of the level.
    std::optional<TIEBox> Next();
    // The next box of the type (for 'uuid', with the extended type when one is
    // given), or nullopt when the level holds no more of them.
    std::optional<TIEBox> Find(uint32_t type, const TIEBoxUuid* uuid = nullptr);

private:
    TIEByteSource& m_source;
    uint64_t m_pos = 0;
    uint64_t m_end = 0;
    int m_depth = 0;
    int m_listed = 0;
};
