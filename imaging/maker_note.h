#pragma once

#include <cstdint>
#include <string_view>

#include "imaging/tiff_structure.h"

class TIETagStore;

// A camera's maker note (EXIF tag 37500), taken into the store so that it can
// travel into another file and read there as it read here. Each maker lays its
// note out in its own way, told by the note's first bytes (and the camera's
// make for notes without a header):
//  - notes whose offsets count from a base inside themselves (Nikon's own TIFF
//    header, the start of Olympus, OM System, Fujifilm, Apple and newer Pentax
//    notes) are kept byte for byte;
//  - notes whose offsets count from the file's TIFF header (Canon, Sony,
//    Panasonic, Casio, Sanyo, old Olympus, old Nikon, Pentax "AOC", and notes
//    in plain directory form of makers not named here) are kept byte for byte
//    with every offset rebased to count from the note's start, so that the
//    writer can move them to wherever the note lands; offsets that point
//    outside the note (a preview elsewhere in the old file) are dropped with
//    their entry;
//  - notes without a directory that hold no offsets (Kodak's binary notes,
//    text notes) are kept as they are.
// A note that fits none of these, or whose values would not all travel with
// it, is left out: a note whose offsets point at the wrong bytes is worse than
// none. `movedBy`: how far an editor moved the note without rewriting its
// offsets, as its EXIF OffsetSchema tag says (0 when there is none). Returns
// false, leaving the store alone, when the note is left out.
bool IEImportMakerNote(const TIETiffStructure& tiff, const TIETiffEntry& note,
                       std::string_view make, int64_t movedBy, TIETagStore& store);

// A maker note kept as a directory of its own (a CR3's fourth TIFF block), at
// `offset` from the structure's base, whose entry count and entries must fit in
// `size` bytes: imported into the store in its own little-endian layout when it
// starts with an entry count of at most 256 followed by 12 bytes per entry.
// Out-of-line values are read from their offsets relative to the structure's
// base; an entry without values or whose value lies outside (or at offset 0) is
// dropped, and an entry of a type above 12 ends the list. Returns false,
// leaving the store alone, when it is not such a directory. (A maker note that
// is the value of EXIF tag 37500 is read by IEImportMakerNote above.)
bool IEReadMakerNoteDirectory(const TIETiffStructure& tiff, uint64_t offset, uint64_t size,
                              TIETagStore& store);
