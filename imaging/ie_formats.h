#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_progress.h"
#include "imaging/ie_read_status.h"

class TIEStream;
class TIOParamsVals;

// Registry numbers of the built-in formats. Plug-in formats are numbered from
// ioPluginBase on, in the order they are registered.
enum : int {
    ioUnknown = 0,
    ioTIFF = 1,
    ioJPEG = 3,
    ioPNG = 5,
    ioRAW = 20,
    ioHEIF = 30,
    ioAVIF = 31,
    ioPluginBase = 4096,
};

// A reader decodes the stream (positioned at 0) into the image and the record:
// the pixels, and what describes them (size, sample layout, resolution,
// metadata). It stops when the status's abort flag is set and reports progress
// to it; on a file it cannot decode it calls status.Fail(reason) and returns
// (see imaging/ie_read_status.h). The image is empty when it is called.
using TIEReadFunc = std::function<void(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                                       TIEReadStatus& status)>;

// A writer encodes the image with the record's settings as one whole file into
// the stream, at its position. It raises EIEException with the codec's words
// when the codec fails, and sets the progress record's abort flag when the
// stream takes fewer bytes than given or when it is asked to stop; it writes
// nothing else of its own accord. It may adjust the record's writer settings.
using TIEWriteFunc = std::function<void(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                                        TIEProgressRec& progress)>;

struct TIEFileFormatInfo {
    int FileType = ioUnknown;
    std::string FullName;
    std::string Extensions;  // ";"-separated, upper case, without dots: "TIF;TIFF"
    TIEReadFunc ReadFunction;
    // Optional: reads only what describes the image (size, bit depth, metadata)
    // into the record, decoding no pixels. A format without one is read whole
    // when only its description is asked for.
    TIEReadFunc InfoFunction;
    // Optional content test over the first bytes of a file (at least the first
    // 64, fewer only when the file is shorter).
    std::function<bool(const uint8_t* head, size_t size)> TryFunction;
    // Optional content test over the whole stream (positioned at 0; where it is
    // left does not matter), for a format that a few bytes do not tell apart
    // from another: a DNG has a TIFF's header, and only a tag of its first
    // directory says that it is a camera's raw image. A format that claims a
    // file reads it whatever its name.
    std::function<bool(TIEStream& stream)> ClaimFunction;
    // Optional: writing the format, and the pixel formats its writer takes. An
    // image in another format is turned into the first one before the writer
    // sees it; an empty list means the writer takes every format itself.
    TIEWriteFunc WriteFunction;
    std::vector<TIEPixelFormat> WritePixelFormats;
};

// Adds a format; a format of the same number is replaced.
void IEFileFormatAdd(TIEFileFormatInfo info);
// Gives a registered format its writer. False when the format is not registered.
bool IEFileFormatSetWriter(int fileType, TIEWriteFunc write,
                           std::vector<TIEPixelFormat> pixelFormats);
// Removes a format by number; false when it was not registered.
bool IEFileFormatRemove(int fileType);
// The first registered format listing the extension ("cr2", ".CR2" or a full
// path), compared without regard to case; null when none does.
std::shared_ptr<const TIEFileFormatInfo> IEFileFormatFromExtension(const std::string& extOrPath);
std::shared_ptr<const TIEFileFormatInfo> IEFileFormatGetInfo(int fileType);
// The format that reads a file, decided by its content before its name: the
// first format whose ClaimFunction claims it; else the extension's format when
// its content test takes the first bytes (or it has no test); else the first
// format whose content test takes them (a JPEG named ".png" is read as a JPEG);
// else the extension's format even so, whose reader then says what is wrong.
// Null when nothing fits. The stream is left at 0.
std::shared_ptr<const TIEFileFormatInfo> IEFileFormatForStream(const std::string& path,
                                                               TIEStream& stream);
// Whether a file is one the program lists and reads: a regular file whose
// extension names a readable format, or, when it does not, whose content a
// readable format recognises (only then is the file opened).
bool IEFileLooksReadable(const std::string& path);

// Every registered format, in registration order.
std::vector<std::shared_ptr<const TIEFileFormatInfo>> IEFileFormatList();
// Every readable extension (upper case), in registration order, without duplicates.
std::vector<std::string> IEReadableExtensions();
// Next free plug-in format number.
int IEFileFormatNextPluginType();
// The extension of a path: the text after its last "." in the file name, or empty.
std::string IEExtractExtension(const std::string& path);
// The name after the last "/" (the whole path without one).
std::string IEExtractFileName(const std::string& path);
