#pragma once

// Canon CR3 files: an ISO base media file (rawinput/bmff_box.h) whose first box
// is 'ftyp' with the major brand "crx ". The metadata sits in a 'uuid' box of
// 'moov' (85c0b687-820f-11e0-8111-f4ce462b6a48) as boxes that each hold a whole
// TIFF structure, offsets counting from its own header:
//   CMT1  IFD0 of the image (make, model, date, orientation, resolution)
//   CMT2  a first directory that is the EXIF sub-directory
//   CMT3  a first directory that is Canon's maker note
//   CMT4  a first directory that is the GPS sub-directory
//   THMB  a 160 x 120 JPEG thumbnail after 16 bytes of fields
// The larger preview is a 'PRVW' box 8 bytes into a top-level 'uuid' box
// (eaf42b5e-1c98-4b88-b9fb-b7dc406e4d16): 16 bytes of fields, then the JPEG.

#include <cstdint>
#include <optional>
#include <utility>

#include "rawinput/exif_reader.h"

class TIEByteSource;
class TIEStream;
class TIOParamsVals;

// True when the stream's first box is 'ftyp' with the major brand "crx ". The
// stream position is restored.
bool IEIsCr3(TIEStream& stream);

// Fills the record from a CR3 as IEReadRawTiffMetadata does from a camera's TIFF
// structure: IFD0 from CMT1, EXIF from CMT2, the maker note from CMT3 and GPS
// from CMT4 into the record (absent tags read 0, 0.0 or empty, orientation 1),
// the resolution in dots per inch, EXIF_HasEXIFData set; then EXIF_Bitmap: the
// PRVW image decoded at a reduced scale, or the THMB image when there is no
// readable PRVW, or empty. A block that is missing or not a TIFF structure
// leaves its values absent. Returns false, leaving the record alone, when the
// file is not a CR3; the stream position is restored.
bool IEReadCr3Metadata(TIEStream& stream, TIOParamsVals& params,
                       TIERawPreview preview = TIERawPreview::Decode);

// Where the JPEG of the PRVW box lies in the source: its position and length,
// or nullopt when the file has no readable one.
std::optional<std::pair<uint64_t, uint64_t>> IECr3PreviewJpeg(TIEByteSource& source);
