#pragma once

#include <functional>
#include <string>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_formats.h"
#include "imaging/io_params.h"

class TIEStream;

// The image IO object: one image, the parameters record that describes it, the
// abort flag and the progress callback. It is the front of the file-format
// registry: a load chooses a reader by the file's content and name and runs it
// on this object's image and record, a save runs the format's writer on them.
class TImgIO {
public:
    TImgIO();
    TImgIO(const TImgIO&) = delete;
    TImgIO& operator=(const TImgIO&) = delete;

    TIEBitmap& Bitmap() { return m_bitmap; }
    const TIEBitmap& Bitmap() const { return m_bitmap; }

    // Loads the file into Bitmap() and Params. Raises "Cannot open file <path>"
    // when the file cannot be opened; a file that opens but cannot be decoded
    // sets Aborting (and AbortReason) and raises nothing.
    void LoadFromFile(const std::string& path);
    // Loads from a stream with an explicit format (a registry number).
    void LoadFromStream(TIEStream& stream, int fileType);
    // Reads what describes the file into Params, by the format's info reader
    // when it has one (Bitmap() is then left empty), otherwise as LoadFromFile.
    // Errors as LoadFromFile.
    void LoadInfoFromFile(const std::string& path);

    // Writes the image and its record in a registered format (a registry
    // number) by the format's writer. The file is written under a temporary name
    // and renamed over the path only when complete; a failed or aborted write
    // leaves any existing file untouched, sets Aborting and raises an error that
    // names the path: "Cannot create file <path>", followed by the codec's words
    // when the codec failed. An image in a pixel format the writer does not take
    // is written from a copy turned into one it takes (Bitmap() stays as it
    // is). Progress goes to OnProgress, with a last report of 100 however the
    // write ends.
    void SaveToFile(const std::string& path, int fileType);
    void SaveToFileTIFF(const std::string& path) { SaveToFile(path, ioTIFF); }
    void SaveToFileJpeg(const std::string& path) { SaveToFile(path, ioJPEG); }
    // The same write into a stream, at its position: the bytes SaveToFile puts in
    // the file. Raises the same errors, naming "the stream".
    void SaveToStream(TIEStream& stream, int fileType);

    // Reports progress (0..100) to OnProgress.
    void DoProgress(int percent);
    // Marks the current operation as failed, with a reason for messages.
    void Abort(const std::string& reason);

    // Decoders and writers stop when this is set; a failed load leaves it set.
    bool Aborting = false;
    std::string AbortReason;
    // Set by a load whose file ended inside the image data: the image is whole
    // in size, but its missing part is filled in (a partly copied file shows as
    // far as it goes). Callers that must not pass such an image on refuse it.
    bool Truncated = false;
    std::function<void(int percent)> OnProgress;

    // Declared after the bitmap: the record reads the owner's image size when it
    // is created.
private:
    void save(const std::function<void()>& write);
    void writeTo(TIEStream& stream, const TIEFileFormatInfo& format, const std::string& target);
    void loadFile(const std::string& path, bool infoOnly);
    void loadStream(TIEStream& stream, int fileType, bool infoOnly);

    TIEBitmap m_bitmap;

public:
    TIOParamsVals Params{&m_bitmap};
};
