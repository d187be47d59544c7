#pragma once

#include <functional>
#include <string>

#include "convert/conversion_options.h"
#include "imaging/img_io.h"
#include "imaging/img_proc.h"

// The compression written for a compression-list index: index n is value n of
// TIOTIFFCompression; -1 and anything outside the list write uncompressed.
TIOTIFFCompression ConversionTIFFCompression(int listIndex);

// The metadata steps shared by the run and the viewer's save: the source's EXIF
// reset ("EXIF 삭제", which keeps the colour profile the pixels need) or only
// its thumbnail emptied, then the program name, the
// copyright and the five XP texts stamped in, and the EXIF block switched on.
void ConversionStampMetadata(TIOParamsVals& params, const TConversionOptions& options,
                             bool deleteExif);

// The record made ready to write its image in `format`, for the run and the
// viewer's save alike: 8-bit R, G, B samples (16-bit ones for a 48-bit image
// written as a 16-bit TIFF); for JPEG, R, G, B stored
// without colour transform at the options' quality and Huffman choice; for
// TIFF, the options' compression; then the metadata (ConversionStampMetadata).
void ConversionPrepareRecord(TIOParamsVals& params, const TConversionOptions& options,
                             TConversionFormat format, bool deleteExif, bool sixteenBit = false);

// The image work of a conversion, one file at a time: load, bring to 24-bit RGB,
// adjust, prepare the record and write. What the run decides around it (names,
// folders, log lines, counts) is TConversionRun's.
//
// One IO object with one parameters record serves every file, as the window's
// hidden view does: whatever a load does not reset and the work does not set
// carries over to the next file. Notably a JPEG source stores its own
// progressive state in the record, so after a baseline JPEG source the JPEG
// outputs that follow are baseline too, until BeginRun() turns progressive
// output on again. ResetRecord() starts over from a fresh record.
class TConversionEngine {
public:
    TConversionEngine();
    TConversionEngine(const TConversionEngine&) = delete;
    TConversionEngine& operator=(const TConversionEngine&) = delete;

    // Percent (0..100) of the current load, adjustment or write.
    std::function<void(int percent)> OnProgress;

    // Progressive JPEG output on: once at the start of every run.
    void BeginRun();
    void ResetRecord();

    // Loads the file. Returns an empty text when it holds a whole image, else
    // why it cannot be converted (it could not be decoded, or it ends before its
    // image data does). Raises "Cannot open file <path>".
    // RAW files are developed as the options say.
    std::string Load(const std::string& path, const TConversionOptions& options);
    // Brings the loaded image to 24-bit RGB (a 48-bit one stays for a 16-bit
    // TIFF), applies the adjustments in their
    // order (rotation, white balance, gray, sharpen, contrast) and prepares the
    // record for the options' format.
    void Develop(const TConversionOptions& options);
    // Writes the image in the format; raises "Cannot create file <path>..." with
    // the reason.
    void Write(const std::string& path, TConversionFormat format);
    // Frees the working image: the next load allocates its own, and the old one
    // would only add to the peak of the next decode.
    void Release();

    TImgIO& IO() { return m_io; }
    TImgProc& Proc() { return m_proc; }

private:
    TImgIO m_io;
    TImgProc m_proc;
};
