#include "convert/conversion_engine.h"

#include "convert/program_title.h"
#include "convert/raw_development.h"
#include "imaging/ie_text.h"
#include "imaging/ie_translate.h"
#include "writers/writers.h"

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
        if (OnProgress) OnProgress(percent);
    };
    m_io.OnProgress = progress;
    m_proc.OnProgress = progress;
}

void TConversionEngine::ResetRecord() {
    m_io.Params.SetDefaultParams();
    m_io.Aborting = false;
    m_io.AbortReason.clear();
}

void TConversionEngine::BeginRun() {
    m_io.Params.JPEG_Progressive = true;
}

void TConversionEngine::Release() {
    m_io.Bitmap().Free();
}

std::string TConversionEngine::Load(const std::string& path, const TConversionOptions& options) {
    ApplyRawDevelopment(m_io.Params, options, options.format);
    m_io.LoadFromFile(path);
    if (m_io.Aborting || m_io.Bitmap().IsEmpty())
        return m_io.AbortReason.empty() ? IETr("읽을 수 없는 이미지입니다") : m_io.AbortReason;
    // A copy of a cut-short file would pass the filled-in part off as the photo.
    if (m_io.Truncated) return IETr("이미지 데이터가 끝나기 전에 파일이 끝납니다");
    return {};
}

void TConversionEngine::Develop(const TConversionOptions& o) {
    // A 16-bit image stays 16-bit for a 16-bit TIFF; everything else is 24-bit.
    const bool sixteenBit =
        o.format == TConversionFormat::Tiff && o.depth16 && m_io.Bitmap().PixelFormat() == ie48RGB;
    if (!sixteenBit) m_proc.ConvertTo24Bit();
    // Rotation leaves the record's orientation alone: the output carries whatever
    // orientation the record holds.
    if (o.rotation == TConversionRotation::Left) m_proc.Rotate(90, true, ierBicubic, -1);
    if (o.rotation == TConversionRotation::Right) m_proc.Rotate(-90, true, ierBicubic, -1);
    if (o.autoWhite) m_proc.WhiteBalance_AutoWhite();
    if (o.grayscale) m_proc.ConvertToGray();
    if (o.sharpen > 1) m_proc.Sharpen(o.sharpen, 4);
    if (o.contrast != 0) m_proc.Contrast(o.contrast);
    ConversionPrepareRecord(m_io.Params, o, o.format, o.deleteExif, sixteenBit);
}

void TConversionEngine::Write(const std::string& path, TConversionFormat format) {
    if (format == TConversionFormat::Jpeg)
        m_io.SaveToFileJpeg(path);
    else
        m_io.SaveToFileTIFF(path);
}

void ConversionStampMetadata(TIOParamsVals& p, const TConversionOptions& o, bool deleteExif) {
    if (deleteExif) {
        // The colour profile is no metadata about the shot: it says what the
        // pixel values mean, and without it they would show other colours.
        std::vector<uint8_t> profile = std::move(p.InputICC);
        p.ResetInfo();
        p.InputICC = std::move(profile);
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
                             TConversionFormat format, bool deleteExif, bool sixteenBit) {
    p.BitsPerSample = sixteenBit ? 16 : 8;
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
