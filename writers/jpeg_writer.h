#pragma once

#include "imaging/ie_progress.h"

class TIEBitmap;
class TIEStream;
class TIOParamsVals;

// Encodes the image as one complete JPEG stream (SOI to EOI) with the record's
// settings and marker list. Raises EIEException with the codec's message on a
// codec error; sets the abort flag on a short write.
void WriteJPegStream(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                     TIEProgressRec& progress);

// A JPEG file of the image: the record's EXIF, XMP and IPTC segments put into
// its marker list (replacing the ones there), then the stream. The image is
// 24-bit or bilevel.
void IEWriteJpegFile(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                     TIEProgressRec& progress);
