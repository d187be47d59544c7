// Pictures for the writer tests, in each pixel format the image library has.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

#include "imaging/ie_bitmap.h"

namespace kelvara::test {

// Smooth gradients with noise, like a photograph: compressible, but not trivially.
inline TIEBitmap PhotoLike(int w, int h, unsigned seed = 1) {
    TIEBitmap img(w, h, ie24RGB);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = img.Scanline(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const int n = int(rng() % 9) - 4;
            p[0] = uint8_t(std::clamp(x * 255 / w + n, 0, 255));
            p[1] = uint8_t(std::clamp(y * 255 / h + n, 0, 255));
            p[2] = uint8_t(std::clamp((x + y) * 127 / (w + h) + 64 + n, 0, 255));
        }
    }
    return img;
}

// A diagonal pattern in the pixel format: bilevel stripes, grey and 16-bit
// ramps, a palette of 40 colours, CMYK and 48-bit colour; ie24RGB is PhotoLike.
inline TIEBitmap PictureOfFormat(TIEPixelFormat pf, int w, int h) {
    if (pf == ie24RGB) return PhotoLike(w, h);
    TIEBitmap img(w, h, pf);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img.Scanline(y);
        for (int x = 0; x < w; ++x) {
            const int v = (x * 7 + y * 13) % 256;
            switch (pf) {
                case ie1g:
                    if ((x / 3 + y / 2) % 3 == 0) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                    break;
                case ie8g:
                case ie8p:
                    row[x] = uint8_t(pf == ie8p ? v % 40 : v);
                    break;
                case ie16g: {
                    // Multiples of 257 survive libtiff's reduction to 8 bits exactly.
                    const uint16_t s = uint16_t(v * 257);
                    std::memcpy(row + 2 * x, &s, 2);
                    break;
                }
                case ieCMYK:
                    row[4 * x] = uint8_t(v);
                    row[4 * x + 1] = uint8_t(255 - v);
                    row[4 * x + 2] = uint8_t(x * 3);
                    row[4 * x + 3] = uint8_t(y * 2);
                    break;
                case ie48RGB: {
                    const uint16_t s[3] = {uint16_t(v * 257), uint16_t((255 - v) * 257),
                                           uint16_t((x * 3 % 256) * 257)};
                    std::memcpy(row + 6 * x, s, 6);
                    break;
                }
                default:
                    break;
            }
        }
    }
    if (pf == ie8p)
        for (int i = 0; i < 40; ++i)
            img.Palette().push_back({uint8_t(i * 6), uint8_t(255 - i * 5), uint8_t(i * i % 256)});
    return img;
}

}  // namespace kelvara::test
