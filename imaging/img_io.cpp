#include "imaging/img_io.h"

#include <algorithm>
#include <exception>
#include <new>

#include "imaging/ie_builtin_formats.h"
#include "imaging/ie_errors.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/ie_translate.h"
#include "imaging/safe_file.h"

TImgIO::TImgIO() {
    IERegisterBuiltinFormats();
}

void TImgIO::DoProgress(int percent) {
    if (OnProgress) OnProgress(percent);
}

void TImgIO::Abort(const std::string& reason) {
    Aborting = true;
    if (AbortReason.empty()) AbortReason = reason;
}

void TImgIO::LoadFromFile(const std::string& path) {
    loadFile(path, false);
}

void TImgIO::LoadInfoFromFile(const std::string& path) {
    loadFile(path, true);
}

void TImgIO::loadFile(const std::string& path, bool infoOnly) {
    Params.ResetInfo();
    // The orientation belongs to the image too: a file without the tag is
    // upright, whatever the record's previous file said.
    Params.TIFF_Orientation = 1;
    // The palette belongs to the image, not to the writer settings: a RAW file
    // loaded after a palette TIFF must not inherit its colours.
    Params.ColorMap.clear();
    Aborting = false;
    AbortReason.clear();
    Truncated = false;
    TIEFileStream stream(path, TIEFileStream::Mode::Read);
    if (!stream.IsOpen()) throw IECannotOpen(path);

    // The content decides the reader before the name does.
    const auto format = IEFileFormatForStream(path, stream);
    if (!format) {
        m_bitmap.Free();
        Abort(IETr("알 수 없는 파일 형식입니다"));
        return;
    }
    loadStream(stream, format->FileType, infoOnly);
    Params.FileName = path;
}

namespace {

// The writer of a format, or a failed write.
std::shared_ptr<const TIEFileFormatInfo> writerFor(int fileType, const std::string& target) {
    auto format = IEFileFormatGetInfo(fileType);
    if (!format || !format->WriteFunction)
        throw IECannotCreate(target, IETr("이 형식으로 쓰는 방법이 없습니다"));
    return format;
}

}  // namespace

void TImgIO::writeTo(TIEStream& stream, const TIEFileFormatInfo& format,
                     const std::string& target) {
    // Nothing to write is a failed write, not an empty file.
    if (m_bitmap.IsEmpty()) throw IECannotCreate(target);
    // A writer that does not take the image's pixel format is given a copy in
    // the first one it takes, made here and only here: the image itself stays
    // as it is.
    TIEBitmap* image = &m_bitmap;
    TIEBitmap converted;
    const std::vector<TIEPixelFormat>& takes = format.WritePixelFormats;
    if (!takes.empty() &&
        std::find(takes.begin(), takes.end(), m_bitmap.PixelFormat()) == takes.end() &&
        m_bitmap.ConvertedTo(takes.front(), converted))
        image = &converted;
    Aborting = false;
    // The EXIF image size describes the image written, not the one read.
    Params.EXIF_ExifImageWidth = image->Width();
    Params.EXIF_ExifImageHeight = image->Height();
    TIEProgressRec progress(&Aborting, OnProgress);
    try {
        format.WriteFunction(stream, *image, Params, progress);
    } catch (const std::exception& e) {
        throw IECannotCreate(target, e.what());
    }
    // An abort or a short write leaves an incomplete stream.
    if (Aborting) throw IECannotCreate(target);
}

void TImgIO::save(const std::function<void()>& write) {
    // Aborting stays set unless the write completes; the last progress report
    // is 100 however it ends.
    Aborting = true;
    try {
        write();
    } catch (...) {
        Aborting = true;
        try {
            DoProgress(100);
        } catch (...) {
        }
        throw;
    }
    DoProgress(100);
}

void TImgIO::SaveToFile(const std::string& path, int fileType) {
    save([&] {
        const auto format = writerFor(fileType, path);
        if (m_bitmap.IsEmpty()) throw IECannotCreate(path);
        TIESafeFileWriter file(path);
        try {
            writeTo(file.Stream(), *format, path);
        } catch (const EIEException&) {
            file.ThrowIfWriteFailed();  // the disk's own reason, when it refused the bytes
            throw;
        }
        file.Commit();
        Params.FileName = path;
        Params.FileType = fileType;
    });
}

void TImgIO::SaveToStream(TIEStream& stream, int fileType) {
    save([&] { writeTo(stream, *writerFor(fileType, IETr("스트림")), IETr("스트림")); });
}

void TImgIO::LoadFromStream(TIEStream& stream, int fileType) {
    loadStream(stream, fileType, false);
}

void TImgIO::loadStream(TIEStream& stream, int fileType, bool infoOnly) {
    Aborting = false;
    AbortReason.clear();
    Truncated = false;
    const auto format = IEFileFormatGetInfo(fileType);
    if (!format || !format->ReadFunction) {
        m_bitmap.Free();
        Abort(IETr("알 수 없는 파일 형식입니다"));
        return;
    }
    // The old image goes first: the new one would otherwise be decoded beside it.
    m_bitmap.Free();
    // The reader stops at Aborting and reports to OnProgress as it is when the
    // report comes.
    TIEReadStatus status(TIEProgressRec(&Aborting, [this](int percent) { DoProgress(percent); }));
    const TIEReadFunc& read =
        infoOnly && format->InfoFunction ? format->InfoFunction : format->ReadFunction;
    try {
        read(stream, m_bitmap, Params, status);
    } catch (const TIEMemoryRefused& e) {
        status.Fail(e.what());
    } catch (const std::bad_alloc&) {
        status.Fail(IETr("이미지를 디코딩할 메모리가 부족합니다"));
    }
    Truncated = status.Truncated;
    if (status.Failed) Abort(status.Reason);
    if (Aborting) {
        m_bitmap.Free();
        return;
    }
    Params.FileType = fileType;
}
