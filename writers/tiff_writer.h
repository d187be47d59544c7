#pragma once

#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_progress.h"

class TIEStream;
class TIOParamsVals;

// Writes one image (or, with image null, only the record's metadata) as a
// little-endian TIFF into the stream. Create mode starts a new TIFF at the
// stream's position; append mode adds a directory to the TIFF already in the
// stream. Adjusts the record's sample settings in place. Returns the number of
// images now in the file (0 when append mode finds no "II" header).
int TIFFWriteStream(TIEStream& stream, bool append, TIEBitmap* image, TIEProgressRec& progress,
                    TIOParamsVals& params);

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
