#pragma once

#include <cstdint>
#include <vector>

#include "imaging/tiff_structure.h"

class TIOParamsVals;
class TIETagStore;

// What to do with a record member whose tag the file does not have.
enum class TIEExifAbsent {
    // Leave the member as it is (the readers of JPEG and TIFF files: after the
    // load's reset, absent members keep their reset values, -1 included).
    Keep,
    // Give it the camera reading's default: 0, 0.0 or empty text, orientation 1,
    // resolution unit 2, for every member of the tables, and an empty maker-note
    // store; EXIF_HasEXIFData is set at the end. When IFD0's BitsPerSample values
    // differ, no tag is read and every member takes its reset value.
    CameraDefaults,
};

// Which directories the structure had.
struct TIEExifDirectories {
    bool ifd0 = false;
    bool exif = false;  // the EXIF sub-directory (34665)
    bool gps = false;   // the GPS sub-directory (34853)
};

// Fills the record's EXIF and GPS members, Windows XP texts and maker-note store
// from IFD0 of the structure and the EXIF and GPS sub-directories it points to,
// by the reading rules of TIETiffStructure. The resolution is stored in dots per
// inch (ResolutionUnit 3 converts from centimetres); a positive resolution goes
// through SetEXIF_XResolution / SetEXIF_YResolution. A present EXIF
// sub-directory sets EXIF_HasEXIFData. Raises nothing: what cannot be read is
// absent.
TIEExifDirectories IEReadExifStructure(const TIETiffStructure& tiff, TIOParamsVals& params,
                                       TIEExifAbsent absent);

// A directory as read, with the structure its values' offsets count from.
struct TIEExifSource {
    const TIETiffStructure* tiff = nullptr;
    const TIETiffDirectory* dir = nullptr;  // null when the file has no such directory
};

// A maker note kept as a directory of its own rather than as the value of EXIF
// tag 37500: where it starts, from the structure's base, and how many bytes its
// entry count and entries may take from there.
struct TIEMakerNoteDirectory {
    const TIETiffStructure* tiff = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The directories the record is filled from. An ordinary TIFF structure holds
// all of them; CR3 files keep IFD0, EXIF, the maker note and GPS in four TIFF
// structures of their own, each with its own base.
struct TIEExifParts {
    TIEExifSource ifd0, exif, gps;
    TIEMakerNoteDirectory makerNote;  // taken before EXIF's tag 37500 when given
};

// IEReadExifStructure's filling, with each directory read in its own structure:
// the same members, the same rules for absent tags, resolution and BitsPerSample;
// a present EXIF directory (or CameraDefaults) sets EXIF_HasEXIFData.
void IEReadExifParts(const TIEExifParts& parts, TIOParamsVals& params, TIEExifAbsent absent);
