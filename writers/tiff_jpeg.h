#pragma once

#include <functional>

#include "imaging/io_params.h"

class TIEBitmap;
class TIEStream;
class TIETIFFEntryList;

// JPEG data inside a TIFF directory, made by the JPEG encoder
// (writers/jpeg_writer.h) from a record of its own: only the quality and the
// colour space carry over, none of a main image's markers or settings.

// How a TIFF directory's JPEG data is encoded.
struct TIETiffJpegSettings {
    int quality = 80;
    TIOJPEGColorspace colorSpace = ioJPEG_YCbCr;
};

// The image as one complete JPEG stream at the stream's position. CMYK goes in
// as the ink amounts that the CMYK photometric interpretation stands for, not
// as a JPEG file's inverted Adobe inks: readers take the decoded samples as
// they are. A short write sets *aborting; a codec error raises as the encoder
// raises it.
void IEEncodeTiffJpeg(TIEStream& out, TIEBitmap& image, const TIETiffJpegSettings& settings,
                      bool* aborting, std::function<void(int percent)> onProgress);

// Old-style JPEG (Compression 6): the whole stream, written where the list
// writes its values and named by JPEGInterchangeFormat and its length, with its
// scan as the image's one strip (RowsPerStrip the image's height), JPEGProc
// baseline and YCbCr subsampling 2 x 2. Sets the list's abort flag when the
// stream has no scan or would lie beyond the 4 GiB a classic TIFF addresses.
void IEWriteOldJpegData(TIETIFFEntryList& ifd, TIEBitmap& image,
                        const TIETiffJpegSettings& settings,
                        std::function<void(int percent)> onProgress);
