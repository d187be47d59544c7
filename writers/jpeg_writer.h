#pragma once

#include "imaging/ie_progress.h"

class TIEBitmap;
class TIEStream;
class TIOParamsVals;

// How a four-component stream holds its inks. A JPEG file holds them as Adobe
// writes them: inverted (255 = no ink), with an APP14 marker that says so and
// the JFIF marker beside it. A JPEG-compressed TIFF holds the ink amounts
// themselves (0 = no ink), as an uncompressed CMYK TIFF does, and no marker of
// either kind: its directory says what the samples are.
enum class TIEJpegInks { Adobe, Tiff };

// Encodes the image as one complete JPEG stream (SOI to EOI) with the record's
// settings and marker list. Raises EIEException with the codec's message on a
// codec error; sets the abort flag on a short write. `inks` matters only for
// the CMYK colour space.
void WriteJPegStream(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                     TIEProgressRec& progress, TIEJpegInks inks = TIEJpegInks::Adobe);
