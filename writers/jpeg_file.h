#pragma once

#include "imaging/ie_progress.h"

class TIEBitmap;
class TIEStream;
class TIOParamsVals;

// A JPEG file of the image: the record's EXIF, XMP and IPTC segments put into
// its marker list (replacing the ones there), then the stream the JPEG encoder
// (writers/jpeg_writer.h) writes. The image is 24-bit or bilevel.
void IEWriteJpegFile(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                     TIEProgressRec& progress);
