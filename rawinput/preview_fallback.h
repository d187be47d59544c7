#pragma once

// What a load makes of a camera RAW file its decoder could not read.
//
// The decoder's own account (rawinput/iex_plugin.h, IEX_INFO_FAILURE) is held
// against what the program's readers find in the file (rawinput/raw_anatomy.h):
// - The decoder found the data damaged, or the readers find the structure
//   broken or the raw image's data past the file's end: the file is damaged,
//   and the load fails with that reason.
// - The decoder does not know the file, and the readers find it whole (and,
//   for a DNG, its raw image in a compression other than those DNG has had
//   since its early versions, which any DNG decoder reads): the camera (or
//   the compression of its raw image) is newer than the decoder,
//   and the load says so by make and model: "Canon EOS R6 is newer than this
//   program's RAW decoder". It then takes the largest JPEG the camera stored
//   in the file, as long as each of its sides is at least half the sensor's
//   (RAW_PreviewFallback on): decoded at full size and turned upright by the
//   file's orientation, which becomes 1, with the camera's EXIF from the
//   readers; RAW_FromPreview and RAW_DecoderNote say so. Otherwise the load
//   fails, naming why no preview could stand in.
// - Anything else (memory, a stop, a file no reader knows) keeps the decoder's
//   reason.

#include <cstdint>

class TIEBitmap;
class TIEStream;
class TIOParamsVals;
struct TIEReadStatus;

enum class TIEFallbackPass {
    Describe,   // size and metadata only, as the image pass would leave them
    Thumbnail,  // the same, but the orientation stays for the metadata's own preview,
                // which is the thumbnail whether or not a conversion could use it
    Image,      // the preview decoded into the image
};

// After a failed decoder pass over `stream` that left `status` failed, with the
// metadata of the file already in `params`. `decoderFailure` is the plug-in's
// IEX_FAILURE_ value. Takes the failure back when the file is read from its
// preview into `image` (or, describing, would be); a stop the caller asks for
// stays.
void IEAfterRawDecoderFailure(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                              TIEReadStatus& status, int32_t decoderFailure, TIEFallbackPass pass);
