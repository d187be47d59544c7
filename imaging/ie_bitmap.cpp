/*
 * Stores an image as one block of tightly packed rows and does the allocation, copying, per-pixel
 * access and format conversion on it. The public ways to get pixels go through the private
 * allocate, which sets size, format and row length together, and the rest of the code computes
 * addresses from these. Conversions build a second bitmap and swap it in, so a failed one leaves
 * the existing image whole. The pixel accessors check neither coordinates nor, for the
 * single-format ones, the format, so callers must keep both right.
 */
#include "imaging/ie_bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

// Zero means "no such format"; allocate relies on it to refuse ienull and unknown values.
int IEBitsPerPixel(TIEPixelFormat pf) {
    switch (pf) {
        case ie1g:
            return 1;
        case ie8p:
        case ie8g:
            return 8;
        case ie16g:
            return 16;
        case ie24RGB:
            return 24;
        case ie32f:
        case ieCMYK:
            return 32;
        case ie48RGB:
            return 48;
        default:
            return 0;
    }
}

// Checks, reservation and allocation come before the first member changes, so a throw leaves the
// old image intact. The price is that old and new pixels exist side by side for a moment.
void TIEBitmap::allocate(int width, int height, TIEPixelFormat pf, bool clear) {
    const int bpp = IEBitsPerPixel(pf);
    // The product is taken in 64 bits because two valid int sides can overflow an int.
    if (width <= 0 || height <= 0 || bpp == 0 || int64_t(width) * int64_t(height) > kMaxPixels) {
        throw TIEBitmapSizeError();
    }
    // Rounds up to whole bytes: 10 pixels of ie1g give (10 + 7) / 8 = 2 bytes, 10 pixels of
    // ie24RGB give (240 + 7) / 8 = 30.
    const size_t rowLen = (size_t(width) * size_t(bpp) + 7) / 8;
    const size_t total = rowLen * size_t(height);
    TIEMemoryReservation reservation = IEReserveMemory(total);
    uint8_t* p = new (std::nothrow) uint8_t[total];
    if (!p) throw TIEBitmapSizeError();
    if (clear) std::memset(p, 0, total);
    // The old pixels are freed here, before the assignment below replaces the reservation that
    // covered them.
    m_bits.reset(p);
    m_reservation = std::move(reservation);
    m_width = width;
    m_height = height;
    m_pf = pf;
    m_rowLen = rowLen;
    m_alpha.reset();
    m_palette.clear();
}

void TIEBitmap::Allocate(int width, int height, TIEPixelFormat pf) {
    allocate(width, height, pf, true);
}

void TIEBitmap::AllocateUninitialized(int width, int height, TIEPixelFormat pf) {
    allocate(width, height, pf, false);
}

// Pixels go before their reservation, so the budget does not count memory as free while it is
// still held.
void TIEBitmap::Free() {
    m_bits.reset();
    m_reservation.Release();
    m_alpha.reset();
    m_palette.clear();
    m_width = m_height = 0;
    m_rowLen = 0;
    m_pf = ienull;
}

// Deep copy, alpha channel included. The source must be another object, since allocate replaces
// this bitmap's pixels before the copy reads the source; operator= checks for that. An empty
// source passes on only its pixel format.
void TIEBitmap::Assign(const TIEBitmap& other) {
    if (other.IsEmpty()) {
        Free();
        m_pf = other.m_pf;
        return;
    }
    allocate(other.m_width, other.m_height, other.m_pf, false);
    std::memcpy(m_bits.get(), other.m_bits.get(), other.ByteSize());
    m_palette = other.m_palette;
    if (other.m_alpha) m_alpha = std::make_unique<TIEBitmap>(*other.m_alpha);
}

void TIEBitmap::SwapWith(TIEBitmap& other) noexcept {
    std::swap(m_width, other.m_width);
    std::swap(m_height, other.m_height);
    std::swap(m_pf, other.m_pf);
    std::swap(m_rowLen, other.m_rowLen);
    std::swap(m_bits, other.m_bits);
    // The reservation has to travel with m_bits, or each bitmap would give back the other's amount
    // when freed.
    m_reservation.Swap(other.m_reservation);
    std::swap(m_alpha, other.m_alpha);
    std::swap(m_palette, other.m_palette);
}

// Reduces a pixel of any format to 8 bits per channel. TRGB is initialised in the order b, g, r,
// which is why the returns list blue first.
TRGB TIEBitmap::GetPixelRGB(int x, int y) const {
    const uint8_t* row = Scanline(y);
    switch (m_pf) {
        case ie1g: {
            const uint8_t v = GetPixelBit(x, y) ? 255 : 0;
            return {v, v, v};
        }
        case ie8p: {
            const uint8_t i = row[x];
            // An index beyond the palette is shown as a grey of its own value, so a missing or
            // short palette is never read past its end.
            return i < m_palette.size() ? m_palette[i] : TRGB{i, i, i};
        }
        case ie8g:
            return {row[x], row[x], row[x]};
        case ie16g: {
            uint16_t v;
            std::memcpy(&v, row + 2 * size_t(x), 2);
            // Keeps the high byte: 0x80FF becomes 0x80.
            const uint8_t b = uint8_t(v >> 8);
            return {b, b, b};
        }
        case ie24RGB:
            return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
        case ieCMYK: {
            const uint8_t* p = row + 4 * size_t(x);
            // Ink is inverted to light and then scaled by what black lets through. C=0, M=255,
            // Y=255, K=0 gives k = 255, so red is 255 and green and blue are 0; with K=255 every
            // channel is 0.
            const int k = 255 - p[3];
            return {uint8_t((255 - p[2]) * k / 255), uint8_t((255 - p[1]) * k / 255),
                    uint8_t((255 - p[0]) * k / 255)};
        }
        case ie48RGB: {
            uint16_t s[3];
            std::memcpy(s, row + 6 * size_t(x), 6);
            return {uint8_t(s[2] >> 8), uint8_t(s[1] >> 8), uint8_t(s[0] >> 8)};
        }
        case ie32f: {
            float f;
            std::memcpy(&f, row + 4 * size_t(x), 4);
            // Values outside 0..1 are clamped first, and the added 0.5 rounds to nearest: 0.5
            // gives 127.5 + 0.5 = 128.
            const uint8_t v = uint8_t(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f);
            return {v, v, v};
        }
        default:
            return {};
    }
}

void TIEBitmap::SetPixelRGB(int x, int y, TRGB c) {
    uint8_t* p = Scanline(y) + 3 * size_t(x);
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
}

bool TIEBitmap::GetPixelBit(int x, int y) const {
    // The leftmost pixel is the top bit. For x = 10 this reads byte 1 and shifts by 7 - 2 = 5.
    return (Scanline(y)[x >> 3] >> (7 - (x & 7))) & 1;
}

void TIEBitmap::SetPixelBit(int x, int y, bool white) {
    uint8_t& byte = Scanline(y)[x >> 3];
    const uint8_t mask = uint8_t(0x80 >> (x & 7));
    byte = white ? (byte | mask) : (byte & ~mask);
}

void TIEBitmap::Fill(TRGB c) {
    for (int y = 0; y < m_height; ++y) {
        uint8_t* p = Scanline(y);
        for (int x = 0; x < m_width; ++x, p += 3) {
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
        }
    }
}

// The bitmap keeps ownership: the pointer ends with the channel, for instance at the next Allocate
// or Free. An empty image has no size to give a channel, so it yields null.
TIEBitmap* TIEBitmap::AlphaChannel() {
    if (!m_alpha) {
        if (IsEmpty()) return nullptr;
        m_alpha = std::make_unique<TIEBitmap>();
        m_alpha->AllocateUninitialized(m_width, m_height, ie8g);
        std::memset(m_alpha->Bits(), 255, m_alpha->ByteSize());
    }
    return m_alpha.get();
}

bool TIEBitmap::IsAlphaOpaque() const {
    // No channel counts as opaque, so callers need not test for one first.
    if (!m_alpha) return true;
    const uint8_t* p = m_alpha->Bits();
    const size_t n = m_alpha->ByteSize();
    return std::all_of(p, p + n, [](uint8_t v) { return v == 255; });
}

bool TIEBitmap::IsAllBlack() const {
    if (IsEmpty()) return true;
    // Zero bytes prove nothing here: index 0 may be any palette colour, so each pixel is looked
    // up.
    if (m_pf == ie8p) {
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
                if (GetPixelRGB(x, y) != TRGB{}) return false;
        return true;
    }
    // In CMYK zero means no ink, which is white, so the colour must be computed.
    if (m_pf == ieCMYK) {
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x)
                if (GetPixelRGB(x, y) != TRGB{}) return false;
        return true;
    }
    // For every other format black is all-zero bits.
    for (int y = 0; y < m_height; ++y) {
        const uint8_t* row = Scanline(y);
        if (m_pf == ie1g) {
            // Bits past the width in the last byte are padding and may hold anything.
            const int full = m_width / 8;
            for (int i = 0; i < full; ++i)
                if (row[i]) return false;
            if (m_width % 8) {
                // Keeps only the used high bits: a width of 10 leaves 2 pixels in the last byte,
                // and 0xFF << 6 cut to a byte is 0xC0.
                const uint8_t mask = uint8_t(0xFF << (8 - m_width % 8));
                if (row[full] & mask) return false;
            }
        } else if (std::any_of(row, row + m_rowLen, [](uint8_t v) { return v != 0; })) {
            return false;
        }
    }
    return true;
}

// Both callers have already dealt with an equal format and an empty image. Only pixels are written
// to the output; carrying over the alpha channel is left to the caller.
bool TIEBitmap::convertPixels(TIEPixelFormat target, TIEBitmap& out) const {
    if (target == ie24RGB) {
        out.AllocateUninitialized(m_width, m_height, ie24RGB);
        for (int y = 0; y < m_height; ++y) {
            uint8_t* d = out.Scanline(y);
            // Grey rows are copied straight across, with the same result as GetPixelRGB but
            // without a call per pixel.
            if (m_pf == ie8g) {
                const uint8_t* s = Scanline(y);
                for (int x = 0; x < m_width; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
            } else {
                for (int x = 0; x < m_width; ++x, d += 3) {
                    const TRGB c = GetPixelRGB(x, y);
                    d[0] = c.b;
                    d[1] = c.g;
                    d[2] = c.r;
                }
            }
        }
    } else if (target == ie8g && m_pf == ie24RGB) {
        out.AllocateUninitialized(m_width, m_height, ie8g);
        for (int y = 0; y < m_height; ++y) {
            const uint8_t* s = Scanline(y);
            uint8_t* d = out.Scanline(y);
            for (int x = 0; x < m_width; ++x, s += 3) d[x] = uint8_t(IELuminance(s[2], s[1], s[0]));
        }
    } else if (target == ie1g && (m_pf == ie24RGB || m_pf == ie8g)) {
        // Needs the zero-filled Allocate, because the loop sets white bits only and leaves black
        // ones as they are.
        out.Allocate(m_width, m_height, ie1g);
        for (int y = 0; y < m_height; ++y)
            for (int x = 0; x < m_width; ++x) {
                const TRGB c = GetPixelRGB(x, y);
                // R=200, G=100, B=50 gives (4200 + 7100 + 400) / 100 = 117, which is below 128 and
                // stays black.
                if (IELuminance(c) >= 128) out.SetPixelBit(x, y, true);
            }
    } else {
        return false;
    }
    return true;
}

bool TIEBitmap::ConvertTo(TIEPixelFormat target) {
    if (target == m_pf) return true;
    // With no pixels to convert, any target is accepted, even one that convertPixels would refuse.
    if (IsEmpty()) {
        m_pf = target;
        return true;
    }
    TIEBitmap out;
    if (!convertPixels(target, out)) return false;
    // The alpha channel is moved only after the conversion has succeeded, so a refusal does not
    // lose it. The palette is not carried over, since the new pixels are no longer indices.
    if (m_alpha) out.m_alpha = std::move(m_alpha);
    SwapWith(out);
    return true;
}

bool TIEBitmap::ConvertedTo(TIEPixelFormat target, TIEBitmap& out) const {
    if (target == m_pf) {
        out = *this;
        return true;
    }
    // Working in a local keeps the output unchanged on failure and also lets it be this very
    // bitmap.
    TIEBitmap converted;
    if (IsEmpty()) {
        converted.m_pf = target;
    } else {
        if (!convertPixels(target, converted)) return false;
        if (m_alpha) converted.m_alpha = std::make_unique<TIEBitmap>(*m_alpha);
    }
    out.SwapWith(converted);
    return true;
}
