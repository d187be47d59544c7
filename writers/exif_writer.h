#pragma once

#include <cstdint>
#include <vector>

#include "writers/tiff_container.h"

class TIOParamsVals;

// The metadata-only EXIF structure for a JPEG APP1 segment: "Exif", 0, 0 and
// then a complete little-endian TIFF structure with IFD0's metadata tags, the
// EXIF and GPS sub-directories and, when the record has a thumbnail, a second
// directory holding it as old-style JPEG (whatever its pixel format). Built on
// the TIFF container. A block larger than an APP1 segment can hold goes
// without the maker note (and then without the carried tags).
std::vector<uint8_t> SaveEXIFToStandardBuffer(TIOParamsVals& params);

// Where the EXIF block goes: the first directory of a TIFF image, or the
// metadata-only structure of a JPEG's APP1 segment. Some fields belong to one
// of them only.
enum class TIEExifContainer { Tiff, JpegApp1 };

// The EXIF tag writer: adds IFD0's metadata entries (description, resolution,
// orientation, software, the Windows XP texts, make, model, chromaticities,
// copyright and the EXIF and GPS pointers) to the caller's list and writes, at
// the stream's position, their values, the EXIF sub-directory with its values
// and maker note and, when the record holds any GPS data, the GPS sub-directory
// (version 2.2.0.0 when the record has none). The caller writes IFD0 itself.
//
// A field is written when a reader found it or the program set it (texts: when
// not empty), never because of its reset value; the standard tags the record
// carries without a member go into their directories, and the
// interoperability directory into a JPEG's block. Where the record lacks a
// field that EXIF requires of the container (ExifVersion, FlashpixVersion,
// ColorSpace; in a JPEG also ComponentsConfiguration and YCbCrPositioning),
// the writer states the output's own. PixelXDimension and PixelYDimension, the
// size of a compressed image, go into a JPEG's block only.
void WriteEXIFTags(TIETIFFEntryList& ifd0, const TIOParamsVals& params,
                   TIEExifContainer container = TIEExifContainer::Tiff);

// IFD0's metadata as the record has it: with EXIF data, the EXIF tags and
// their directories (WriteEXIFTags); without, only the image description
// (TIFF_ImageDescription) and the resolution (DpiX, DpiY) in dots per inch.
void WriteMetadataTags(TIETIFFEntryList& ifd0, const TIOParamsVals& params,
                       TIEExifContainer container);
