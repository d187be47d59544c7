#pragma once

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
