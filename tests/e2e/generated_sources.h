// The pieces of generated camera-like JPEG sources: an asymmetric picture and
// the application segments cameras and editors put in front of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/jpeg_markers.h"
#include "tests/support/rgb_picture.h"

namespace kelvara::test {

// Four differently coloured quadrants over a gradient, with a white square
// near the top-left corner: every mirror and quarter turn looks different.
RgbPicture QuadrantPicture(int width, int height);

struct ExifBlockOptions {
    int orientation = 1;
    uint32_t xResolution = 72;  // dots per inch, also used for Y
    // SubjectDistance as an unsigned rational; 0xFFFFFFFF / 1 means infinity.
    uint32_t subjectDistanceNumerator = 35, subjectDistanceDenominator = 10;
    bool gps = true;
    bool gpsVersion = true;               // GPSVersionID 2.2.0.0
    int pixelWidth = 0, pixelHeight = 0;  // PixelXDimension, PixelYDimension
};

// Make, model, dates, exposure, ISO, focal length and resolution in IFD0 and
// the EXIF directory, and a position south and west in the GPS directory.
JpegSegment ExifSegment(const ExifBlockOptions& o);

// A JFXX extension APP0 holding a small JPEG thumbnail (extension code 0x10).
JpegSegment JfxxThumbnailSegment();

// A small but complete ICC v2 display profile (description, white point,
// copyright).
std::vector<uint8_t> SmallIccProfile();
// The profile split into `chunks` APP2 ICC_PROFILE segments, numbered 1..n.
std::vector<JpegSegment> IccProfileSegments(const std::vector<uint8_t>& profile, int chunks);

JpegSegment XmpSegment();
// A Photoshop APP13 with an IPTC-NAA record (caption) and a second resource.
JpegSegment IptcSegment();
JpegSegment CommentSegment(const std::string& text);

// A Multi-Picture APP2 describing one image of `fileSize` bytes at offset 0.
JpegSegment MpfSegment(uint32_t fileSize);

}  // namespace kelvara::test
