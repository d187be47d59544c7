#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/ie_translate.h"
#include "imaging/memory_budget.h"

// Pixel formats of the image library. The numbers are stored in files and
// passed across the plug-in boundary, so they never change.
enum TIEPixelFormat : int {
    ienull = 0,
    ie1g = 1,     // bilevel, 1 bit per pixel, most significant bit first, 1 = white
    ie8p = 2,     // 8-bit palette index
    ie8g = 3,     // 8-bit gray
    ie16g = 4,    // 16-bit gray, native byte order
    ie24RGB = 5,  // 3 bytes per pixel in the order B, G, R
    ie32f = 6,    // 32-bit float gray
    ieCMYK = 7,   // 4 bytes per pixel C, M, Y, K
    ie48RGB = 8,  // three 16-bit samples per pixel R, G, B, native byte order
};

// One palette entry or one 24-bit pixel, laid out as the bytes of an ie24RGB row.
struct TRGB {
    uint8_t b = 0, g = 0, r = 0;
    friend bool operator==(const TRGB&, const TRGB&) = default;
};

// The grey level of a colour, 0..255, with the weights every grey conversion,
// bilevel threshold and grey palette of the library uses.
constexpr int IELuminance(int r, int g, int b) {
    return (r * 21 + g * 71 + b * 8) / 100;
}
constexpr int IELuminance(const TRGB& c) {
    return IELuminance(c.r, c.g, c.b);
}

int IEBitsPerPixel(TIEPixelFormat pf);

// Thrown when a bitmap of the asked size cannot exist (zero or negative sides,
// more pixels than the library accepts, or memory exhausted). A bitmap the
// memory budget has no room for throws TIEMemoryRefused instead.
class TIEBitmapSizeError : public std::bad_alloc {
public:
    const char* what() const noexcept override { return IETr("이미지가 너무 큽니다"); }
};

// An image in memory: rows from the top, each row RowLen() bytes without padding,
// an optional 8-bit alpha channel of the same size and an optional palette.
// Its pixels are reserved against the memory budget before they are allocated
// (see memory_budget.h) and given back when they are freed.
class TIEBitmap {
public:
    // The largest image the library allocates (see memory_budget.h).
    static constexpr int64_t kMaxPixels = kIEMaxImagePixels;

    TIEBitmap() = default;
    TIEBitmap(int width, int height, TIEPixelFormat pf) { Allocate(width, height, pf); }
    TIEBitmap(const TIEBitmap& other) { Assign(other); }
    TIEBitmap& operator=(const TIEBitmap& other) {
        if (this != &other) Assign(other);
        return *this;
    }
    TIEBitmap(TIEBitmap&&) noexcept = default;
    TIEBitmap& operator=(TIEBitmap&&) noexcept = default;

    // Allocates width x height pixels of the format, zero-filled (black; for ie1g
    // that is all black too). Drops the alpha channel and the palette. Throws
    // TIEBitmapSizeError when the size is not acceptable.
    void Allocate(int width, int height, TIEPixelFormat pf);
    // Allocates without clearing the pixels, for callers that fill every row.
    void AllocateUninitialized(int width, int height, TIEPixelFormat pf);
    void Free();
    void Assign(const TIEBitmap& other);

    bool IsEmpty() const { return m_width <= 0 || m_height <= 0; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    TIEPixelFormat PixelFormat() const { return m_pf; }
    int BitCount() const { return IEBitsPerPixel(m_pf); }
    size_t RowLen() const { return m_rowLen; }
    size_t ByteSize() const { return m_rowLen * size_t(m_height); }

    uint8_t* Scanline(int row) { return m_bits.get() + m_rowLen * size_t(row); }
    const uint8_t* Scanline(int row) const { return m_bits.get() + m_rowLen * size_t(row); }
    uint8_t* Bits() { return m_bits.get(); }
    const uint8_t* Bits() const { return m_bits.get(); }

    // Pixel access for tests and slow paths; rows should be used in loops.
    TRGB GetPixelRGB(int x, int y) const;
    void SetPixelRGB(int x, int y, TRGB c);  // ie24RGB only
    bool GetPixelBit(int x, int y) const;    // ie1g only
    void SetPixelBit(int x, int y, bool white);

    void Fill(TRGB c);  // ie24RGB only

    // Alpha channel: an ie8g bitmap of the same size, 255 = opaque.
    bool HasAlphaChannel() const { return m_alpha != nullptr; }
    TIEBitmap* AlphaChannel();  // creates a fully opaque one when absent
    const TIEBitmap* AlphaChannel() const { return m_alpha.get(); }
    void RemoveAlphaChannel() { m_alpha.reset(); }
    bool IsAlphaOpaque() const;

    std::vector<TRGB>& Palette() { return m_palette; }
    const std::vector<TRGB>& Palette() const { return m_palette; }

    // Converts in place to another format; currently any format to ie24RGB and
    // ie24RGB to ie8g/ie1g (threshold at 128). Returns false for a conversion
    // that is not supported.
    bool ConvertTo(TIEPixelFormat target);
    // The same conversion into `out`, leaving this image as it is: `out` gets
    // the converted pixels and a copy of the alpha channel. False, with `out`
    // untouched, for a conversion that is not supported.
    bool ConvertedTo(TIEPixelFormat target, TIEBitmap& out) const;

    // True when no pixel is above black (any channel).
    bool IsAllBlack() const;

    void SwapWith(TIEBitmap& other) noexcept;

private:
    void allocate(int width, int height, TIEPixelFormat pf, bool clear);
    // The pixels of a non-empty image converted into `out`; false when the
    // conversion is not supported.
    bool convertPixels(TIEPixelFormat target, TIEBitmap& out) const;

    int m_width = 0;
    int m_height = 0;
    TIEPixelFormat m_pf = ienull;
    size_t m_rowLen = 0;
    std::unique_ptr<uint8_t[]> m_bits;
    TIEMemoryReservation m_reservation;  // of m_bits
    std::unique_ptr<TIEBitmap> m_alpha;
    std::vector<TRGB> m_palette;
};
