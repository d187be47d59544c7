#pragma once

#include <string>

#include "convert/conversion_options.h"

class TIOParamsVals;

// The record's RAW decode settings for the development the options choose, set
// before every load (the record may have developed another file before). The
// classic development leaves the record's long-standing settings; accurate asks
// for camera white balance, AHD, no automatic brightening and sRGB with its
// profile; each of the other settings then changes one thing. A JPEG output
// asks for 8 bits whatever the depth, since a JPEG holds no more.
void ApplyRawDevelopment(TIOParamsVals& params, const TConversionOptions& options,
                         TConversionFormat format);

// Why the options cannot be written as they stand, or empty: 16-bit TIFF has no
// CCITT or JPEG compression.
std::string ConversionOptionsProblem(const TConversionOptions& options);

// The note a run gives when 16 bits were asked for a JPEG output, or empty.
std::string ConversionDepthNote(const TConversionOptions& options);
