#pragma once

// How the TIFF writer lays an image out: which pixel formats it stores, how
// rows are cut into strips, and the layout one image is written in, settled
// from the record and the image (the bilevel, gray, palette, RGB, CMYK or
// CIELab form, 8 or 16 bits, the compression and its settings).

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/io_params.h"
#include "imaging/tiff_vocabulary.h"
#include "writers/color_quantizer.h"

// The pixel formats the writer stores; the first is what any other format is
// made into. Which layout it stores them in (bilevel, gray, palette, RGB, CMYK,
// CIELab, 8 or 16 bits) the record decides, so the writer itself makes the
// copies that layout needs, never changing the caller's image.
const std::vector<TIEPixelFormat>& IETIFFWriterPixelFormats();

// How the image rows are cut into strips: strips hold about 524288 bytes of the
// image as laid out in memory (rows padded to 32 bits), at least one row each;
// JPEG (6, 7) and deflate (32946) write the whole image as one strip.
struct TIETIFFStripPlan {
    int rowsPerStrip = 0;
    int stripCount = 0;
};
TIETIFFStripPlan IETIFFStripPlan(int width, int height, int bitsPerPixel, int compression);

// The fax kinds of the Compression tag, which take bilevel images only.
bool IETIFFIsFax(int compression);

// The photometric interpretation the write settles on.
enum class TIETIFFPhoto { WhiteIsZero, BlackIsZero, RGB, Palette, CMYK, YCbCr, CIELab };

// How the bytes of one stored row are produced from the working image.
enum class TIETIFFRowKind {
    Bilevel,      // ie1g rows as they are
    OneSample,    // ie8p, ie8g, ie16g: one value per pixel
    Indexed,      // ie24RGB through the quantizer (palette or gray)
    RGB8,         // ie24RGB as R, G, B (and A)
    CMYKFromRGB,  // ie24RGB converted to CMYK
    LabFromRGB,   // ie24RGB converted to CIELab
    CMYK8,        // ieCMYK as it is
    RGB16,        // ie48RGB as it is
    Jpeg,         // the JPEG writer takes the whole image
};

// The layout a write settles on: the compression and its settings, the
// photometric interpretation, the samples and bits each stored pixel has and
// how its rows are made.
struct TIETIFFLayout {
    int compression = ietiff::compression::kNone;
    bool twoDimensional = false;
    int fillOrder = 1;
    TIETIFFPhoto photo = TIETIFFPhoto::RGB;
    bool predictor = false;
    std::unique_ptr<TIEQuantizer> quantizer;
    int bits = 8;  // per sample, as stored
    int samples = 3;
    int jpegQuality = 80;
    TIOJPEGColorspace jpegColorSpace = ioJPEG_YCbCr;
    bool alpha = false;
    bool negate = false;
    TIETIFFRowKind kind = TIETIFFRowKind::RGB8;
};

// Settles the working image and the layout from the record and writes the
// adjusted sample settings back into it, in four steps: the image, its samples,
// the compression, the rows. `work` starts as the caller's image and is pointed
// at `copy` whenever the image has to change (made 24-bit or bilevel, inverted
// for a fax kind): the caller's image is never modified.
TIETIFFLayout IETIFFSettleLayout(TIEBitmap*& work, TIEBitmap& copy, TIOParamsVals& params);

// The PhotometricInterpretation value of a layout's interpretation.
uint16_t IETIFFPhotometricValue(TIETIFFPhoto photo);

// An ICC profile worth embedding: a full header with the profile signature,
// whose data colour space is the one the image is stored in (a CMYK source's
// profile does not describe the RGB image made from it).
bool IETIFFProfileFits(const std::vector<uint8_t>& icc, TIETIFFPhoto photo);
