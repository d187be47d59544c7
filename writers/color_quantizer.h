#pragma once

#include <cstdint>
#include <vector>

#include "imaging/ie_bitmap.h"

// Chooses the palette of a palette or gray TIFF and maps pixels to it.
//
// - A gray image (8- or 16-bit gray, or colour pixels that all have R = G = B)
//   gets an even gray ramp, and the index of a pixel is its gray level scaled to
//   the palette size, so the indexes can be written as BlackIsZero samples.
// - An image with no more colours than the palette holds gets exactly its
//   colours.
// - Any other image gets a median-cut palette, and each pixel the nearest entry.
class TIEQuantizer {
public:
    // `colours` is the palette size, 2 to 256.
    TIEQuantizer(const TIEBitmap& image, int colours);

    int ColorCount() const { return m_colours; }
    // Exactly ColorCount() entries; entries no pixel uses are black.
    const std::vector<TRGB>& Palette() const { return m_palette; }
    bool IsGray() const { return m_gray; }
    // Every colour of the image is an entry of the palette.
    bool IsExact() const { return m_exact; }

    // The palette index of a colour.
    int IndexOf(TRGB c) const;
    // The palette indexes of row y of an image of the same format and palette as
    // the one the quantizer was built from; `out` takes Width() bytes.
    void MapRow(const TIEBitmap& image, int y, uint8_t* out) const;

private:
    void buildGray();
    void buildFromColours(const std::vector<uint32_t>& distinct);
    void buildMedianCut(const std::vector<uint32_t>& counts, const std::vector<uint64_t>& sums);
    void mapBgrRow(const uint8_t* bgr, int width, uint8_t* out) const;
    int grayIndex(int level) const { return (level * (m_colours - 1) + 127) / 255; }
    int nearest(int r, int g, int b) const;
    int exactLookup(uint32_t key) const;

    int m_colours;
    std::vector<TRGB> m_palette;
    bool m_gray = false;
    bool m_exact = false;
    bool m_isPaletteImage = false;
    uint8_t m_indexLut[256] = {};  // ie8p: image index -> palette index
    // Exact colours: open-addressing table of 24-bit keys to indexes.
    std::vector<uint32_t> m_exactKeys;
    std::vector<uint8_t> m_exactIndex;
    // Median cut: nearest entry for each 5-5-5 cell.
    std::vector<uint8_t> m_inverse;
};
