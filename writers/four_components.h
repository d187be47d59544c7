#pragma once

#include <algorithm>
#include <cstdint>

// A row of B, G, R pixels as four components, by the image library's RGB to
// four-component conversion: each channel scaled by 255 over the pixel's
// largest channel m, then m itself. These are Adobe's inverted inks;
// `inkAmounts` subtracts each from 255, which gives the bytes of an
// uncompressed CMYK TIFF. The JPEG encoder feeds them to the codec for CMYK and
// YCCK streams, the TIFF rows store them for a CMYK TIFF of an RGB image.
inline void IERgbRowToFourComponents(const uint8_t* bgr, uint8_t* out, int width, bool inkAmounts) {
    const auto store = [inkAmounts](unsigned v) { return uint8_t(inkAmounts ? 255 - v : v); };
    for (int x = 0; x < width; ++x, bgr += 3, out += 4) {
        const unsigned b = bgr[0], g = bgr[1], r = bgr[2];
        unsigned m = std::max({r, g, b});
        if (m == 0) m = 1;
        out[0] = store(r * 255 / m);
        out[1] = store(g * 255 / m);
        out[2] = store(b * 255 / m);
        out[3] = store(m);
    }
}
