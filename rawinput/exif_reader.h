#pragma once

#include <cstdint>

class TIEBitmap;
class TIEByteSource;
class TIEStream;
class TIOParamsVals;

// Whether a metadata read decodes the file's embedded preview into EXIF_Bitmap.
// A reader that only describes the file skips it: it is most of the work.
enum class TIERawPreview { Decode, Skip };

// Fills the record's EXIF members and EXIF_Bitmap from the metadata inside a
// camera RAW file: the boxes of a Canon CR3 (IEReadCr3Metadata in
// rawinput/cr3_reader.h), its TIFF structure, or a Canon CIFF heap when it has
// none. Raises nothing; a damaged structure leaves values absent. The stream
// position is restored. With a thumbnail box in the record (ThumbnailBoxWidth,
// ThumbnailBoxHeight) a JPEG preview is decoded at the smallest DCT scale that
// fills it; otherwise as described below. Width and Height are set to the size
// the metadata states for the photograph (EXIF PixelXDimension and
// PixelYDimension, else the largest full-resolution image of the TIFF
// structure) and left alone when it states none; a RAW decoder may deliver a
// few pixels more or less.
void IEReadRawMetadata(TIEStream& stream, TIOParamsVals& params,
                       TIERawPreview preview = TIERawPreview::Decode);

// The two halves of IEReadRawMetadata, for callers that found the structure
// themselves (IEFindTiffStructure in imaging/tiff_structure.h).
//
// The TIFF structure whose header lies at `offset`: IFD0, the EXIF and GPS
// sub-directories and the maker note into the record (absent tags read 0, 0.0
// or empty, orientation 1), the resolution in dots per inch, EXIF_HasEXIFData
// set; then the preview: the image of directory 0, or of directory 1 when the
// first cannot be read or is entirely black, into EXIF_Bitmap (emptied when
// neither gives one). Previews larger than 256 pixels a side are decoded at a
// reduced scale when they are JPEG data. Returns true; the position is restored.
bool IEReadRawTiffMetadata(TIEStream& stream, int64_t offset, TIOParamsVals& params,
                           TIERawPreview preview = TIERawPreview::Decode);
// The Canon CIFF heap: description, make and model, software, image size, the
// two maker-note records and the largest JPEG preview. Returns false, leaving
// the record alone, when the file is not a CIFF heap; the position is restored.
bool IEReadCiffMetadata(TIEStream& stream, TIOParamsVals& params,
                        TIERawPreview preview = TIERawPreview::Decode);

// JPEG data at [pos, pos + length) of the source, decoded for a RAW preview: at
// the largest DCT downscale that keeps both sides at or above 256 pixels, and
// not at all when the header claims far more pixels than the data can hold;
// with a thumbnail box in `params`, at the smallest scale that fills it. False
// when it cannot be decoded.
bool IEDecodeRawJpegPreview(TIEByteSource& source, uint64_t pos, uint64_t length,
                            const TIOParamsVals& params, TIEBitmap& out);
