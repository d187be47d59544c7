#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "writers/tiff_layout.h"

class TIEBitmap;
class TIETIFFLabConverter;

// Produces the stored bytes of each row of the working image in a layout: bits
// as they are for a bilevel image (the padding past the width cleared), gray
// levels and palette or quantizer indexes packed into 1 to 16 bits, R, G, B (and
// alpha) from the image's B, G, R, CMYK ink amounts or CIELab from RGB, 16-bit
// samples little-endian, and the horizontal predictor's differences where the
// layout has it.
class TIETIFFRowBuilder {
public:
    TIETIFFRowBuilder(const TIEBitmap& img, const TIETIFFLayout& s);
    ~TIETIFFRowBuilder();

    // The bytes of one stored row of an image `width` pixels wide.
    static size_t BytesFor(int width, const TIETIFFLayout& s);

    size_t Bytes() const { return m_bytes; }

    // Builds row y into `dst` (Bytes() bytes), or into the builder's own buffer.
    const uint8_t* Build(int y, uint8_t* dst = nullptr);

private:
    void buildOneSample(int y, const uint8_t* src, uint8_t* out);
    void storeIndexes(uint8_t* out);

    const TIEBitmap& m_img;
    const TIETIFFLayout& m_s;
    size_t m_bytes = 0;
    std::vector<uint8_t> m_row;
    std::vector<uint8_t> m_values;
    std::unique_ptr<TIETIFFLabConverter> m_lab;
};
