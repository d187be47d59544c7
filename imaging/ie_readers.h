#pragma once

#include <cstddef>
#include <cstdint>

class TIEStream;
class TImgIO;

// Readers of the standard formats. Each fills io.Bitmap() and io.Params (size,
// sample layout, resolution, metadata) or calls io.Abort(reason) on a file it
// cannot decode. The Try functions look at the first bytes of a file.
void IEReadJPEG(TIEStream& stream, TImgIO& io);
bool IETryJPEG(const uint8_t* head, size_t size);
void IEReadTIFF(TIEStream& stream, TImgIO& io);
bool IETryTIFF(const uint8_t* head, size_t size);
void IEReadPNG(TIEStream& stream, TImgIO& io);
bool IETryPNG(const uint8_t* head, size_t size);
