#pragma once

// What the program's own readers make of a camera RAW file's structure, for a
// file the RAW decoder could not develop: whether the file holds together with
// its raw image inside it (then the decoder does not know the file) or not (a
// damaged or cut-short file), how large its raw image is, and the largest JPEG
// picture the camera stored beside it. Nothing is decoded; only headers are
// read, every one through the bounds-checked byte source.
//
// The containers read:
// - TIFF structures (DNG, NEF, ARW, PEF, ORF, CR2, ...): the directories of the
//   chain and their SubIFDs. The raw image is the directory of sensor data (a
//   colour filter array or linear raw data; outside DNG also a full-resolution
//   image of more than 8 bits a sample), whose strips or tiles must lie inside
//   the file. JPEGs are those a directory names by JPEGInterchangeFormat or holds
//   whole in its one strip (a NEF's JpgFromRaw, a DNG's preview IFD, a CR2's
//   first image), and the JpgFromRaw tag of Panasonic's files.
// - Canon's CR3: the tracks of its movie box, described by 'CRAW' sample
//   entries: the full-size JPEG (an entry holding a 'JPEG' box) and the raw
//   images (entries holding a 'CMP1' box), each the first sample of its track
//   (chunk offset from 'co64' or 'stco', size from 'stsz'); and the PRVW preview.
// - Fujifilm's RAF: the JPEG and the raw data its header points at, and the raw
//   image's size from the header's directory.

#include <cstdint>
#include <optional>
#include <string>

class TIEStream;

// A JPEG stream inside the file and the size its frame header gives. Only
// 8-bit Huffman-coded frames (baseline, extended, progressive) of one or three
// components count: what the JPEG reader decodes.
struct TIEEmbeddedJpeg {
    uint64_t pos = 0, length = 0;
    int width = 0, height = 0;
};

struct TIERawAnatomy {
    enum class Structure {
        Unknown,  // no container these readers know, or no raw image found in it
        Sound,    // the structure reads, and the raw image lies inside the file
        Damaged,  // it does not; `damage` says why in plain words
    };
    Structure structure = Structure::Unknown;
    std::string damage;
    // The raw image's size as stored (a DNG's default crop where it states
    // one); 0 x 0 when the structure does not say.
    int sensorWidth = 0, sensorHeight = 0;
    // A DNG, and the Compression of its raw image (0 for other files).
    bool dng = false;
    int64_t dngCompression = 0;
    // The largest JPEG (by pixels) stored in the file, whatever its size.
    std::optional<TIEEmbeddedJpeg> largestJpeg;
};

// The stream position is restored.
TIERawAnatomy IEInspectRawFile(TIEStream& stream);
