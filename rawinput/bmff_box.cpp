/*
 * Walks sibling boxes with a cursor that only moves forward: Next parses the header at the cursor
 * and steps to that box's end, and Find loops over Next. To descend, a caller builds a second list
 * from a returned box, which leaves the first list's cursor alone.
 */
#include "rawinput/bmff_box.h"

#include "imaging/tiff_structure.h"
#include "imaging/tiff_vocabulary.h"

namespace {

constexpr uint64_t kHeaderSize = 8;
constexpr uint64_t kLargeHeaderSize = 16;
constexpr uint64_t kUuidSize = 16;
constexpr uint32_t kSizeToEnd = 0;
constexpr uint32_t kSizeLarge = 1;

}  // namespace

TIEBoxList::TIEBoxList(TIEByteSource& source) : m_source(source), m_end(source.Size()) {}

TIEBoxList::TIEBoxList(TIEByteSource& source, const TIEBox& box, uint64_t skip)
    : m_source(source), m_depth(box.depth + 1) {
    // Leaves m_pos and m_end both 0, so the first Next returns nullopt.
    if (m_depth >= kMaxDepth || skip > box.DataSize()) return;
    m_pos = box.data + skip;
    m_end = box.end;
}

std::optional<TIEBox> TIEBoxList::Next() {
    if (m_pos >= m_end || m_end - m_pos < kHeaderSize || m_listed >= kMaxBoxes) return std::nullopt;
    // Whatever happens below, this level lists nothing more unless the box is
    // sound and a next one may follow it.
    const uint64_t room = m_end - m_pos;
    TIEBox box;
    box.start = m_pos;
    box.depth = m_depth;
    m_pos = m_end;
    ++m_listed;

    uint8_t h[kLargeHeaderSize];
    if (!m_source.Read(box.start, h, kHeaderSize)) return std::nullopt;
    const uint32_t size32 = ietiff::LoadBE32(h);
    box.type = ietiff::LoadBE32(h + 4);
    uint64_t header = kHeaderSize;
    uint64_t size;
    if (size32 == kSizeLarge) {
        header = kLargeHeaderSize;
        if (room < header || !m_source.Read(box.start + kHeaderSize, h + kHeaderSize, 8))
            return std::nullopt;
        size = ietiff::LoadBE64(h + 8);
    } else if (size32 == kSizeToEnd) {
        size = room;
    } else {
        size = size32;
    }
    if (box.type == IEBoxType("uuid")) {
        if (room < header + kUuidSize ||
            !m_source.Read(box.start + header, box.uuid.data(), kUuidSize))
            return std::nullopt;
        header += kUuidSize;
    }
    // The header is 24 bytes by now for a plain 'uuid' box, so a declared 20 ends the level.
    // Passing also means the cursor advances by at least 8.
    if (size < header) return std::nullopt;
    // Cutting before the addition below keeps a huge 64-bit size from wrapping box.end.
    if (size > room) {
        size = room;
        box.clipped = true;
    }
    box.data = box.start + header;
    box.end = box.start + size;
    m_pos = box.end;
    return box;
}

// Boxes passed over are consumed, so a later call cannot find them.
std::optional<TIEBox> TIEBoxList::Find(uint32_t type, const TIEBoxUuid* uuid) {
    while (std::optional<TIEBox> box = Next())
        if (box->type == type && (!uuid || box->uuid == *uuid)) return box;
    return std::nullopt;
}
