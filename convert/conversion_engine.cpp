#include "convert/conversion_engine.h"

#include <filesystem>
#include <system_error>

#include "convert/program_title.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_text.h"
#include "imaging/memory_budget.h"
#include "writers/writers.h"

const char* const kConversionLoadingMarker = "....Loading";
const char* const kConversionMakeMarker = "....Make";
const char* const kConversionSkipMarker = "....Skip: ";
// All files have been converted.
const char* const kConversionDoneLine = "모든 파일 변환이 완료되었습니다.";

namespace {

constexpr char kSubfolder[] = "output/";

}  // namespace

TConversionOutputName ConversionOutputName(const std::string& source,
                                           const TConversionOptions& options) {
    const size_t slash = source.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : source.substr(0, slash + 1);
    const std::string name = IEExtractFileName(source);
    const size_t dot = name.find_last_of('.');
    const std::string base = dot == std::string::npos ? "" : name.substr(0, dot);
    const std::string file =
        base + (options.format == TConversionFormat::Jpeg ? "_Kv.jpg" : "_Kv.tif");

    TConversionOutputName out;
    switch (options.folderRule) {
        case TConversionFolderRule::SameFolder:
            out.path = folder + file;
            out.logName = file;
            break;
        case TConversionFolderRule::SubFolder:
            out.subfolder = folder + kSubfolder;
            out.path = out.subfolder + file;
            out.logName = kSubfolder + file;
            break;
        case TConversionFolderRule::ChosenFolder:
            out.path = options.userFolder + "/" + file;
            out.logName = file;
            break;
    }
    return out;
}

TIOTIFFCompression ConversionTIFFCompression(int listIndex) {
    if (listIndex < int(ioTIFF_UNCOMPRESSED) || listIndex > int(ioTIFF_DEFLATE))
        return ioTIFF_UNCOMPRESSED;
    return TIOTIFFCompression(listIndex);
}

TConversionEngine::TConversionEngine() : m_proc(m_io.Bitmap()) {
    // The run writes JPEG and TIFF files whoever runs it.
    IERegisterWriters();
    // The run keeps no undo: a snapshot of a camera image is a copy of it.
    m_proc.AutoUndo = false;
    m_proc.Aborting = nullptr;
    m_proc.Background = TRGB{255, 255, 255};
    const auto progress = [this](int percent) {
        if (Callbacks.OperationProgress) Callbacks.OperationProgress(percent);
    };
    m_io.OnProgress = progress;
    m_proc.OnProgress = progress;
}

void TConversionEngine::log(const std::string& line) {
    if (Callbacks.Log) Callbacks.Log(line);
}

void TConversionEngine::ResetRecord() {
    m_io.Params.SetDefaultParams();
    m_io.Aborting = false;
    m_io.AbortReason.clear();
}

void TConversionEngine::BeginRun() {
    m_io.Params.JPEG_Progressive = true;
}

void TConversionEngine::LogSummary() {
    log("");
    log(kConversionDoneLine);
    log("");
}

void TConversionEngine::Run(const std::vector<std::string>& paths,
                            const TConversionOptions& options) {
    if (paths.empty() || m_running) return;
    struct Running {
        bool& flag;
        explicit Running(bool& f) : flag(f) { flag = true; }
        ~Running() { flag = false; }
    } running(m_running);
    if (Callbacks.RunStarted) Callbacks.RunStarted(int(paths.size()));
    BeginRun();
    for (size_t i = 0; i < paths.size(); ++i) {
        // A copy: the list may change while events run.
        const std::string path = paths[i];
        ConvertFile(path, options);
        if (Callbacks.ProcessEvents) Callbacks.ProcessEvents();
        if (Callbacks.FileDone) Callbacks.FileDone(int(i) + 1, int(paths.size()));
    }
    LogSummary();
}

TConversionFileResult TConversionEngine::ConvertFile(const std::string& path,
                                                     const TConversionOptions& options) {
    // The file's share of the memory budget, held while it is converted.
    const TIEMemoryScope memory;
    // The working image is released after each file, whatever happened: the next
    // load allocates its own, and the old one would only add to the peak of the
    // next decode.
    struct ReleaseImage {
        TIEBitmap& bmp;
        ~ReleaseImage() { bmp.Free(); }
    } release{m_io.Bitmap()};

    TConversionFileResult result;
    const std::string name = IEExtractFileName(path);
    log(name + kConversionLoadingMarker);
    m_io.LoadFromFile(path);
    if (m_io.Aborting || m_io.Bitmap().IsEmpty()) {
        result.reason = m_io.AbortReason.empty() ? "unreadable image" : m_io.AbortReason;
        log(name + kConversionSkipMarker + result.reason);
        return result;
    }
    // A copy of a cut-short file would pass the filled-in part off as the photo.
    if (m_io.Truncated) {
        result.reason = "the file ends before its image data does";
        log(name + kConversionSkipMarker + result.reason);
        return result;
    }

    m_proc.ConvertTo24Bit();
    adjust(options);
    ConversionPrepareRecord(m_io.Params, options, options.format, options.deleteExif);
    const bool jpeg = options.format == TConversionFormat::Jpeg;

    const TConversionOutputName out = ConversionOutputName(path, options);
    if (!out.subfolder.empty()) {
        // Only this one level; an existing folder is fine, and any other failure
        // shows up as the write's own error.
        std::error_code ignored;
        std::filesystem::create_directory(out.subfolder, ignored);
    }
    if (jpeg)
        m_io.SaveToFileJpeg(out.path);
    else
        m_io.SaveToFileTIFF(out.path);
    log(out.logName + kConversionMakeMarker);
    result.converted = true;
    result.outputPath = out.path;
    return result;
}

void TConversionEngine::adjust(const TConversionOptions& o) {
    // Rotation leaves the record's orientation alone: the output carries whatever
    // orientation the record holds.
    if (o.rotation == TConversionRotation::Left) m_proc.Rotate(90, true, ierBicubic, -1);
    if (o.rotation == TConversionRotation::Right) m_proc.Rotate(-90, true, ierBicubic, -1);
    if (o.autoWhite) m_proc.WhiteBalance_AutoWhite();
    if (o.grayscale) m_proc.ConvertToGray();
    if (o.sharpen > 1) m_proc.Sharpen(o.sharpen, 4);
    if (o.contrast != 0) m_proc.Contrast(o.contrast);
}

void ConversionStampMetadata(TIOParamsVals& p, const TConversionOptions& o, bool deleteExif) {
    if (deleteExif) {
        p.ResetInfo();
    } else if (p.EXIF_Bitmap) {
        // The source's thumbnail would show the unadjusted image: none is written.
        p.EXIF_Bitmap->Free();
    }
    p.EXIF_Software = kKelvaraTitle;
    p.EXIF_Copyright = o.copyright;
    p.EXIF_XPAuthor = IEUtf8ToUtf16(o.author);
    p.EXIF_XPTitle = IEUtf8ToUtf16(o.title);
    p.EXIF_XPSubject = IEUtf8ToUtf16(o.subject);
    p.EXIF_XPKeywords = IEUtf8ToUtf16(o.keywords);
    p.EXIF_XPComment = IEUtf8ToUtf16(o.comment);
    p.EXIF_HasEXIFData = true;
}

void ConversionPrepareRecord(TIOParamsVals& p, const TConversionOptions& o,
                             TConversionFormat format, bool deleteExif) {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    if (format == TConversionFormat::Jpeg) {
        p.JPEG_ColorSpace = ioJPEG_RGB;
        p.JPEG_Quality = o.jpegQuality;
        p.JPEG_OptimalHuffman = o.optimizeHuffman;
    } else {
        p.TIFF_Compression = ConversionTIFFCompression(o.tiffCompression);
    }
    ConversionStampMetadata(p, o, deleteExif);
}
