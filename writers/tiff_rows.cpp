/*
 * Turns one bitmap scanline at a time into the bytes a TIFF strip stores, as the layout's row kind
 * selects. The constructor fixes the row size and allocates the helpers that kind needs; Build
 * then converts the pixels and finally applies the predictor to the finished bytes. Gray and
 * indexed rows that need repacking go through m_values, one byte per pixel, on their way to the
 * sample width. The buffers are reused from row to row, so a row returned from the builder's own
 * buffer must be consumed before the next Build.
 */
#include "writers/tiff_rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/tiff_vocabulary.h"
#include "writers/color_quantizer.h"
#include "writers/four_components.h"

// sRGB to CIELab as TIFF stores 8-bit CIELab: L* scaled to 0..255, a* and b* as
// signed bytes. The white point is D50 (sRGB adapted by the Bradford transform),
// which is what readers assume when a file names no white point.
class TIETIFFLabConverter {
public:
    // Tabulates the sRGB decoding curve for the 256 byte values, so that convert needs no std::pow
    // per channel.
    TIETIFFLabConverter() {
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            m_linear[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
    }
    // White (255, 255, 255) gives X, Y and Z of about 1, hence L* 100 and a* and b* near 0, stored
    // as 255, 0, 0.
    void convert(const uint8_t* bgr, int width, uint8_t* out) const {
        for (int x = 0; x < width; ++x, bgr += 3, out += 3) {
            const double r = m_linear[bgr[2]], g = m_linear[bgr[1]], b = m_linear[bgr[0]];
            const double X = (0.4360747 * r + 0.3850649 * g + 0.1430804 * b) / 0.9642;
            const double Y = 0.2225045 * r + 0.7168786 * g + 0.0606169 * b;
            const double Z = (0.0139322 * r + 0.0971045 * g + 0.7141733 * b) / 0.8249;
            const double fx = f(X), fy = f(Y), fz = f(Z);
            const double L = 116.0 * fy - 16.0;
            const double a = 500.0 * (fx - fy);
            const double bb = 200.0 * (fy - fz);
            out[0] = uint8_t(std::clamp(std::lround(L * 255.0 / 100.0), 0L, 255L));
            // The cast through int8_t keeps the two's complement pattern: an a* of -1 is stored as
            // 255.
            out[1] = uint8_t(int8_t(std::clamp(std::lround(a), -128L, 127L)));
            out[2] = uint8_t(int8_t(std::clamp(std::lround(bb), -128L, 127L)));
        }
    }

private:
    // The cube root is replaced by a straight line near black; both branches give 6/29 at the
    // threshold, so the curve has no jump.
    static double f(double t) {
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
    }
    double m_linear[256];
};

namespace {

// Values of `bits` bits each (1 to 8), packed most significant bit first.
void packValues(const uint8_t* vals, int n, int bits, uint8_t* out) {
    // acc keeps the unwritten bits at its low end and pending counts them. With 4 bits, the values
    // 1, 2, 3 give 0x12 after the second, then 0x30 from the leftover 3.
    uint32_t acc = 0;
    int pending = 0;
    const uint32_t mask = (1u << bits) - 1;
    for (int i = 0; i < n; ++i) {
        acc = (acc << bits) | (vals[i] & mask);
        pending += bits;
        while (pending >= 8) {
            *out++ = uint8_t(acc >> (pending - 8));
            pending -= 8;
        }
        acc &= (1u << pending) - 1;
    }
    if (pending) *out = uint8_t(acc << (8 - pending));
}

// B, G, R pixels as R, G, B. Indexed over buffers that cannot overlap, so the
// compiler vectorises it: this loop is most of the work of an uncompressed write.
void bgrToRgb(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        dst[3 * i] = src[3 * i + 2];
        dst[3 * i + 1] = src[3 * i + 1];
        dst[3 * i + 2] = src[3 * i];
    }
}

}  // namespace

// Both arguments are kept by reference and must outlive the builder. The layout must be final
// here, because m_bytes is computed once: turning alpha on later would make RGB8 rows longer than
// the buffer.
TIETIFFRowBuilder::TIETIFFRowBuilder(const TIEBitmap& img, const TIETIFFLayout& s)
    : m_img(img), m_s(s), m_bytes(BytesFor(img.Width(), s)) {
    m_row.assign(m_bytes + 4, 0);
    if (s.kind == TIETIFFRowKind::OneSample || s.kind == TIETIFFRowKind::Indexed)
        m_values.resize(size_t(img.Width()));
    if (s.kind == TIETIFFRowKind::LabFromRGB) m_lab = std::make_unique<TIETIFFLabConverter>();
}

// Defined here, where TIETIFFLabConverter is complete, because the header only declares it and
// unique_ptr needs the full type to delete it.
TIETIFFRowBuilder::~TIETIFFRowBuilder() = default;

// Partial bytes round up: 10 pixels take 2 bytes as bilevel and 5 at 4 bits per sample. Jpeg rows
// have no stored form here, hence 0.
size_t TIETIFFRowBuilder::BytesFor(int width, const TIETIFFLayout& s) {
    const size_t w = size_t(width);
    switch (s.kind) {
        case TIETIFFRowKind::Bilevel:
            return (w + 7) / 8;
        case TIETIFFRowKind::OneSample:
        case TIETIFFRowKind::Indexed:
            return (w * size_t(s.bits) + 7) / 8;
        case TIETIFFRowKind::RGB8:
            return w * (s.alpha ? 4 : 3);
        case TIETIFFRowKind::CMYKFromRGB:
        case TIETIFFRowKind::CMYK8:
            return w * 4;
        case TIETIFFRowKind::LabFromRGB:
            return w * 3;
        case TIETIFFRowKind::RGB16:
            return w * 6;
        case TIETIFFRowKind::Jpeg:
            return 0;
    }
    return 0;
}

const uint8_t* TIETIFFRowBuilder::Build(int y, uint8_t* dst) {
    const int w = m_img.Width();
    const uint8_t* src = m_img.Scanline(y);
    uint8_t* const row = dst ? dst : m_row.data();
    uint8_t* out = row;
    switch (m_s.kind) {
        case TIETIFFRowKind::Bilevel:
            // The padding is cleared in the copy, leaving the image untouched. For a width of 10
            // the mask is 0xC0, which keeps the top two bits of the second byte.
            std::memcpy(out, src, m_bytes);
            // Bits past the width are padding and may hold anything.
            if (w % 8) out[m_bytes - 1] &= uint8_t(0xFF << (8 - w % 8));
            break;
        case TIETIFFRowKind::OneSample:
            buildOneSample(y, src, out);
            break;
        case TIETIFFRowKind::Indexed:
            m_s.quantizer->MapRow(m_img, y, m_values.data());
            storeIndexes(out);
            break;
        case TIETIFFRowKind::RGB8:
            if (m_s.alpha) {
                const uint8_t* a = m_img.AlphaChannel()->Scanline(y);
                for (int x = 0; x < w; ++x, src += 3, out += 4) {
                    out[0] = src[2];
                    out[1] = src[1];
                    out[2] = src[0];
                    out[3] = a[x];
                }
            } else {
                bgrToRgb(src, out, size_t(w));
            }
            break;
        case TIETIFFRowKind::CMYKFromRGB:
            IERgbRowToFourComponents(src, out, w, true);  // the ink amounts
            break;
        case TIETIFFRowKind::LabFromRGB:
            m_lab->convert(src, w, out);
            break;
        case TIETIFFRowKind::CMYK8:
            std::memcpy(out, src, m_bytes);
            break;
        case TIETIFFRowKind::RGB16:
            // Samples keep the order they have in the image, with no red and blue swap; memcpy
            // reads them without assuming 2-byte alignment.
            for (size_t i = 0; i < size_t(w) * 3; ++i) {
                uint16_t v;
                std::memcpy(&v, src + 2 * i, 2);
                ietiff::StoreLE16(out + 2 * i, v);
            }
            break;
        case TIETIFFRowKind::Jpeg:
            break;
    }
    if (m_s.predictor) {
        // Horizontal differencing, right to left so each pixel still sees
        // its left neighbour's value.
        const size_t step = size_t(m_s.samples);
        for (size_t i = m_bytes; i-- > step;) row[i] = uint8_t(row[i] - row[i - step]);
    }
    return row;
}

void TIETIFFRowBuilder::buildOneSample(int y, const uint8_t* src, uint8_t* out) {
    const int w = m_img.Width();
    const int bits = m_s.bits;
    if (m_img.PixelFormat() == ie16g) {
        for (int x = 0; x < w; ++x) {
            uint16_t v;
            std::memcpy(&v, src + 2 * size_t(x), 2);
            // Narrower samples keep the top bits: 0xABCD at 4 bits becomes 0xA. They go through
            // the byte-sized m_values, so bits must be 16 or at most 8.
            if (bits == 16)
                ietiff::StoreLE16(out + 2 * size_t(x), v);
            else
                m_values[size_t(x)] = uint8_t(v >> (16 - bits));
        }
        if (bits == 16) return;
        if (bits == 8)
            std::memcpy(out, m_values.data(), size_t(w));
        else
            packValues(m_values.data(), w, bits, out);
        return;
    }
    if (m_img.PixelFormat() == ie8g && bits == 16) {
        // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 255
        // reaches the full 65535.
        for (int x = 0; x < w; ++x) ietiff::StoreLE16(out + 2 * size_t(x), uint16_t(src[x] * 257));
        return;
    }
    if (m_img.PixelFormat() == ie8g && bits == 8) {
        std::memcpy(out, src, size_t(w));
        return;
    }
    // Every other combination, such as 8-bit gray reduced to fewer bits, relies on the layout's
    // quantizer, which must be set.
    m_s.quantizer->MapRow(m_img, y, m_values.data());
    storeIndexes(out);
}

void TIETIFFRowBuilder::storeIndexes(uint8_t* out) {
    const int w = m_img.Width();
    if (m_s.bits == 8) {
        std::memcpy(out, m_values.data(), size_t(w));
    } else if (m_s.bits == 16) {
        for (int x = 0; x < w; ++x)
            ietiff::StoreLE16(out + 2 * size_t(x), uint16_t(m_values[size_t(x)] * 257));
    } else {
        packValues(m_values.data(), w, m_s.bits, out);
    }
}
