// JPEG files as cameras and editors write them, made with libjpeg: YCbCr with
// or without a JFIF marker, grey, or Adobe CMYK; any application segments
// after the ones libjpeg writes itself.
#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/support/jpeg_markers.h"
#include "tests/support/rgb_picture.h"

namespace kelvara::test {

enum class JpegColour {
    YCbCr,      // three components, 2x2 chroma subsampling as cameras write it
    Grey,       // one component: the mean of R, G and B
    AdobeCmyk,  // four components, inverted as Adobe writes them (255 = no ink)
};

struct JpegBuildOptions {
    JpegColour colour = JpegColour::YCbCr;
    int quality = 90;
    bool jfif = false;  // libjpeg's JFIF APP0 first
    uint8_t jfifDensityUnit = 1;
    uint16_t jfifXDensity = 72, jfifYDensity = 72;
    // Written in this order after libjpeg's own JFIF or Adobe marker.
    std::vector<JpegSegment> segments;
};

// The Adobe CMYK of an RGB colour as stored (inverted): K' = max(R, G, B) and
// C' * K' / 255 = R, so that the usual conversion C' * K' / 255 gives R back.
inline void AdobeCmykOf(const uint8_t* rgb, uint8_t* cmyk) {
    const int k = std::max({rgb[0], rgb[1], rgb[2]});
    for (int c = 0; c < 3; ++c) cmyk[c] = k == 0 ? 255 : uint8_t(std::min(255, rgb[c] * 255 / k));
    cmyk[3] = uint8_t(k);
}

inline std::vector<uint8_t> EncodeJpegPicture(const RgbPicture& picture,
                                              const JpegBuildOptions& o) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = JDIMENSION(picture.width);
    c.image_height = JDIMENSION(picture.height);
    switch (o.colour) {
        case JpegColour::YCbCr:
            c.input_components = 3;
            c.in_color_space = JCS_RGB;
            break;
        case JpegColour::Grey:
            c.input_components = 1;
            c.in_color_space = JCS_GRAYSCALE;
            break;
        case JpegColour::AdobeCmyk:
            c.input_components = 4;
            c.in_color_space = JCS_CMYK;
            break;
    }
    jpeg_set_defaults(&c);
    // CMYK is written with libjpeg's Adobe marker (transform 0); the others
    // with a JFIF marker only when asked for.
    if (o.colour == JpegColour::AdobeCmyk) jpeg_set_colorspace(&c, JCS_CMYK);
    c.write_JFIF_header = o.jfif ? TRUE : FALSE;
    c.density_unit = o.jfifDensityUnit;
    c.X_density = o.jfifXDensity;
    c.Y_density = o.jfifYDensity;
    jpeg_set_quality(&c, o.quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (const JpegSegment& s : o.segments)
        jpeg_write_marker(&c, s.marker, s.payload.data(), unsigned(s.payload.size()));
    std::vector<uint8_t> row(size_t(picture.width) * size_t(c.input_components));
    while (c.next_scanline < c.image_height) {
        const int y = int(c.next_scanline);
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* p = picture.At(x, y);
            uint8_t* out = row.data() + size_t(x) * size_t(c.input_components);
            if (o.colour == JpegColour::YCbCr)
                std::copy_n(p, 3, out);
            else if (o.colour == JpegColour::Grey)
                out[0] = uint8_t((p[0] + p[1] + p[2]) / 3);
            else
                AdobeCmykOf(p, out);
        }
        JSAMPROW rowPointer = row.data();
        jpeg_write_scanlines(&c, &rowPointer, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    std::free(mem);
    return out;
}

}  // namespace kelvara::test
