#pragma once

#include <cstddef>
#include <cstdint>

class TIEBitmap;
class TIEStream;
class TIOParamsVals;
struct TIEReadStatus;

// Readers of the standard formats, each a TIEReadFunc (imaging/ie_formats.h):
// it fills the image and the record (size, sample layout, resolution,
// metadata) or calls status.Fail(reason) on a file it cannot decode. The Try
// functions look at the first bytes of a file.
void IEReadJPEG(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params, TIEReadStatus& status);
void IEReadJPEGInfo(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TIEReadStatus& status);
bool IETryJPEG(const uint8_t* head, size_t size);
// Each reader has a description-only twin (…Info): the size, layout and
// metadata a full read gives, no pixels decoded, the same refusals of files
// that cannot hold what they declare.
void IEReadTIFF(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params, TIEReadStatus& status);
void IEReadTIFFInfo(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TIEReadStatus& status);
bool IETryTIFF(const uint8_t* head, size_t size);
void IEReadPNG(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params, TIEReadStatus& status);
void IEReadPNGInfo(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TIEReadStatus& status);
bool IETryPNG(const uint8_t* head, size_t size);
// HEIF (HEIC) and AVIF, both through libheif: the primary image, upright.
void IEReadHEIF(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params, TIEReadStatus& status);
void IEReadHEIFInfo(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TIEReadStatus& status);
bool IETryHEIF(const uint8_t* head, size_t size);
bool IETryAVIF(const uint8_t* head, size_t size);

// JPEG data embedded in other files (RAW previews): decodes the whole stream
// into `out` as ie24RGB, scaled down by the largest DCT factor (1/2, 1/4, 1/8)
// that keeps both sides at or above minSide pixels (no scaling for 0). Returns
// false, with `out` empty, when the data cannot be decoded.
bool IEDecodeJpegData(TIEStream& stream, int minSide, TIEBitmap& out);
// The same for a thumbnail shown in a box of boxWidth x boxHeight pixels (aspect
// kept): the smallest DCT scale whose image still fills the box.
bool IEDecodeJpegDataToFit(TIEStream& stream, int boxWidth, int boxHeight, TIEBitmap& out);
// The DCT scale denominator (1, 2, 4 or 8) of that decode for an image of
// width x height.
int IEJpegFitDenominator(int width, int height, int boxWidth, int boxHeight);
// The image size a JPEG header announces; false when the header cannot be read.
bool IEJpegDataSize(TIEStream& stream, int& width, int& height);
// The image of TIFF directory `index` (0 the first of the chain) of the
// TIFF file starting at the stream's position, as ie24RGB (or ie1g for bilevel
// images); false when there is no such directory or it cannot be decoded.
bool IEDecodeTiffDirectory(TIEStream& stream, int index, TIEBitmap& out);
