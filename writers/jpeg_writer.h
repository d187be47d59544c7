#pragma once

#include "writers/writer_common.h"

class TIEBitmap;
class TIEStream;
class TIOParamsVals;

// Encodes the image as one complete JPEG stream (SOI to EOI) with the record's
// settings and marker list. Raises EIEException with the codec's message on a
// codec error; sets the abort flag on a short write.
void WriteJPegStream(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                     TIEProgressRec& progress);
