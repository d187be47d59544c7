#pragma once

// What the application segments of a JPEG file mean once its pixels are
// decoded and written anew: which describe the old encoding or hold a picture
// of the old pixels (and so must not travel with new ones), and how the ICC
// profile, the XMP packet and the IPTC records are found in them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/io_metadata.h"

inline constexpr uint8_t kJpegApp0 = 0xE0;
inline constexpr uint8_t kJpegApp1 = 0xE1;
inline constexpr uint8_t kJpegApp2 = 0xE2;
inline constexpr uint8_t kJpegApp13 = 0xED;
inline constexpr uint8_t kJpegApp14 = 0xEE;

// Segments that belong to the pixels they came with: a JFIF or JFXX APP0 (the
// colour model and density of the old encoding, and the JFXX thumbnail), a
// Multi-Picture APP2 (byte offsets into the old file) and an Adobe APP14 (the
// old colour transform). An encoder writes its own APP0 or APP14 for what it
// stores.
bool IEJpegSegmentDescribesOldPixels(const TIEMarkerList::Marker& m);

// An APP2 chunk of an ICC profile: "ICC_PROFILE", a zero byte, the chunk's
// sequence number (from 1) and the number of chunks, then the profile bytes.
bool IEJpegSegmentIsIccChunk(const TIEMarkerList::Marker& m);

// The profile the ICC chunks of the list make, joined in sequence order; empty
// when there are none, or when they do not make one whole profile (a chunk
// missing or repeated, counts that disagree).
std::vector<uint8_t> IEIccProfileFromSegments(const TIEMarkerList& markers);

// The data of the APP2 chunks that carry the profile, in order.
std::vector<std::vector<uint8_t>> IEIccProfileSegments(const std::vector<uint8_t>& profile);

// The data colour space of an ICC profile ("RGB ", "GRAY", "CMYK", ...), or
// nothing when the bytes are not a profile.
std::optional<std::string> IEIccColorSpace(const std::vector<uint8_t>& profile);

// The data colour space of the profile whose first chunk is in the list, or
// nothing when the list has none.
std::optional<std::string> IEIccColorSpaceOfSegments(const TIEMarkerList& markers);

// The XMP packet of the first APP1 that holds one ("http://ns.adobe.com/xap/1.0/"
// and a zero byte, then the packet), or empty.
std::string IEXmpPacketFromSegments(const TIEMarkerList& markers);

// A Photoshop APP13 segment ("Photoshop 3.0", a zero byte, then "8BIM" image
// resources).
bool IEJpegSegmentIsPhotoshop(const TIEMarkerList::Marker& m);

// The Photoshop segment without its thumbnail resources (a small JPEG of the
// old pixels). Nothing when it has none, or cannot be parsed (it is then best
// passed on as it was); an empty vector when nothing but thumbnails was in it.
std::optional<std::vector<uint8_t>> IEPhotoshopSegmentWithoutThumbnail(
    const std::vector<uint8_t>& data);

// The IPTC records of the first Photoshop segment's IPTC resource (0x0404).
std::vector<TIEIPTCItem> IEIptcFromSegments(const TIEMarkerList& markers);
