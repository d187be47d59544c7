#include "rawinput/preview_fallback.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_read_status.h"
#include "imaging/ie_readers.h"
#include "imaging/ie_stream.h"
#include "imaging/ie_translate.h"
#include "imaging/io_params.h"
#include "imaging/memory_budget.h"
#include "imaging/reader_util.h"
#include "imaging/tiff_structure.h"
#include "rawinput/iex_plugin.h"
#include "rawinput/raw_anatomy.h"

namespace {

std::string sizeText(int width, int height) {
    return std::to_string(width) + " × " + std::to_string(height);
}

std::string trimmed(const std::string& text) {
    const size_t end = text.find_last_not_of(std::string(" \t\0", 3));
    if (end == std::string::npos) return {};
    const size_t start = text.find_first_not_of(' ');
    return text.substr(start, end + 1 - start);
}

bool startsWithWord(const std::string& text, const std::string& word) {
    if (word.empty() || text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(uint8_t(text[i])) != std::tolower(uint8_t(word[i]))) return false;
    return text.size() == word.size() || text[word.size()] == ' ';
}

// The camera as its maker names it: the model, after the make unless the
// model begins with the make's first word ("Canon EOS R6", "NIKON Z 8",
// "SONY ILCE-7M4", "OM Digital Solutions OM-1").
std::string cameraName(const TIOParamsVals& p) {
    const std::string make = trimmed(p.EXIF_Make), model = trimmed(p.EXIF_Model);
    if (model.empty()) return make.empty() ? IETr("이 파일의 카메라") : IETrF("이 %1 카메라", make);
    if (make.empty() || startsWithWord(model, make.substr(0, make.find(' ')))) return model;
    return make + " " + model;
}

// Whether a DNG's raw image uses one of the compressions DNG has had since its
// early versions (none, lossless JPEG, deflate, lossy JPEG).
bool classicDngCompression(int64_t compression) {
    return compression == 1 || compression == 7 || compression == 8 || compression == 34892;
}

// The compression of a DNG raw image that is not one of those: the likely
// reason the decoder does not read it.
std::string compressionDetail(const TIERawAnatomy& a) {
    if (!a.dng || classicDngCompression(a.dngCompression)) return {};
    switch (a.dngCompression) {
        case 52546:
            return IETr(" (RAW 이미지가 JPEG XL 압축(52546)을 씁니다)");
        default:
            return IETrF(" (RAW 이미지가 압축 방식 %1을(를) 씁니다)", a.dngCompression);
    }
}

// The image turned as EXIF orientation 2..8 says its stored rows are to be
// shown, so that it stands upright with orientation 1.
void turnUpright(TIEBitmap& image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.PixelFormat() != ie24RGB) return;
    const int w = image.Width(), h = image.Height();
    const bool across = orientation >= 5;
    TIEBitmap out;
    out.AllocateUninitialized(across ? h : w, across ? w : h, ie24RGB);
    for (int oy = 0; oy < out.Height(); ++oy) {
        uint8_t* d = out.Scanline(oy);
        for (int ox = 0; ox < out.Width(); ++ox, d += 3) {
            int sx = ox, sy = oy;
            switch (orientation) {
                case 2:  // mirrored
                    sx = w - 1 - ox;
                    break;
                case 3:  // half a turn
                    sx = w - 1 - ox;
                    sy = h - 1 - oy;
                    break;
                case 4:  // flipped
                    sy = h - 1 - oy;
                    break;
                case 5:  // transposed
                    sx = oy;
                    sy = ox;
                    break;
                case 6:  // a quarter turn clockwise
                    sx = oy;
                    sy = h - 1 - ox;
                    break;
                case 7:  // transversed
                    sx = w - 1 - oy;
                    sy = h - 1 - ox;
                    break;
                default:  // 8: a quarter turn counter-clockwise
                    sx = w - 1 - oy;
                    sy = ox;
                    break;
            }
            std::memcpy(d, image.Scanline(sy) + size_t(sx) * 3, 3);
        }
    }
    image.SwapWith(out);
}

// The preview decoded at full size by the JPEG reader, which claims its memory
// and refuses a stream that ends early, and turned upright. The decode reports
// to the load's progress handler and stops at its abort flag.
bool decodePreview(TIEStream& stream, const TIEEmbeddedJpeg& jpeg, int orientation,
                   const TIEReadStatus& load, TIEBitmap& out, std::string& why) try {
    const TIEMemoryReservation held = IEReserveMemory(jpeg.length);
    std::vector<uint8_t> bytes(jpeg.length);
    TIEByteSource source(stream);
    if (!source.Read(jpeg.pos, bytes.data(), bytes.size())) {
        why = kIEEndsEarly;
        return false;
    }
    TIEMemoryView view(bytes.data(), bytes.size());
    TIEBitmap decoded;
    TIOParamsVals record;
    TIEReadStatus status(TIEProgressRec(load.Progress.Aborting, load.Progress.OnProgress));
    IEReadJPEG(view, decoded, record, status);
    if (status.Stopped()) {
        why = status.Reason.empty() ? kIECannotDecode : status.Reason;
        return false;
    }
    if (status.Truncated) {
        why = kIEEndsEarly;
        return false;
    }
    out.SwapWith(decoded);
    if (out.PixelFormat() != ie24RGB) out.ConvertTo(ie24RGB);
    turnUpright(out, orientation);
    return !out.IsEmpty();
} catch (const TIEMemoryRefused& e) {
    why = e.what();
    return false;
} catch (const std::bad_alloc&) {
    why = IETr("이미지를 디코딩할 메모리가 부족합니다");
    return false;
}

// Each side at least half the sensor's, the longer against the longer.
bool halfTheSensorOrMore(const TIEEmbeddedJpeg& jpeg, int sensorWidth, int sensorHeight) {
    const int64_t pLong = std::max(jpeg.width, jpeg.height);
    const int64_t pShort = std::min(jpeg.width, jpeg.height);
    const int64_t sLong = std::max(sensorWidth, sensorHeight);
    const int64_t sShort = std::min(sensorWidth, sensorHeight);
    return 2 * pLong >= sLong && 2 * pShort >= sShort;
}

// Why the largest JPEG may not stand in for the photograph, as the end of a
// sentence; empty when it may.
std::string whyNotFromPreview(const std::optional<TIEEmbeddedJpeg>& jpeg, int sensorWidth,
                              int sensorHeight, const TIOParamsVals& p) {
    if (!jpeg) return IETr("; 대신 변환할 JPEG 미리보기도 파일에 없습니다");
    const std::string preview = sizeText(jpeg->width, jpeg->height);
    if (sensorWidth <= 0 || sensorHeight <= 0)
        return IETrF("; 파일이 사진의 크기를 밝히지 않아 내장 미리보기(%1)로 대신할 수 없습니다",
                     preview);
    if (!halfTheSensorOrMore(*jpeg, sensorWidth, sensorHeight))
        return IETrF(
            "; 가장 큰 내장 미리보기(%1)가 센서 크기 %2의 절반에 못 미쳐 대신 변환하기에는 "
            "너무 작습니다",
            preview, sizeText(sensorWidth, sensorHeight));
    if (!p.RAW_PreviewFallback)
        return IETrF("; 카메라 내장 미리보기(%1)로 변환하는 기능이 꺼져 있습니다", preview);
    return {};
}

}  // namespace

void IEAfterRawDecoderFailure(TIEStream& stream, TIEBitmap& image, TIOParamsVals& p,
                              TIEReadStatus& status, int32_t decoderFailure, TIEFallbackPass pass) {
    if (decoderFailure != IEX_FAILURE_UNSUPPORTED && decoderFailure != IEX_FAILURE_DAMAGED) return;
    const TIERawAnatomy a = IEInspectRawFile(stream);
    if (a.structure == TIERawAnatomy::Structure::Unknown) return;
    // The reason of the failed load, in place of the decoder's.
    if (a.structure == TIERawAnatomy::Structure::Damaged) return status.FailInstead(a.damage);
    // The data that the decoder found damaged may lie inside a sound structure.
    if (decoderFailure == IEX_FAILURE_DAMAGED) return;
    // A DNG describes itself to any decoder that knows DNG: one in a
    // compression of old that the decoder refuses is at fault itself.
    if (a.dng && classicDngCompression(a.dngCompression)) return;

    const std::string newer = IETrF("%1은(는) 이 프로그램의 RAW 디코더보다 새로운 카메라입니다%2",
                                    cameraName(p), compressionDetail(a));
    // The sensor's size from the raw image, else as the metadata states it.
    int sensorWidth = a.sensorWidth, sensorHeight = a.sensorHeight;
    if (sensorWidth <= 0 || sensorHeight <= 0) {
        sensorWidth = p.Width;
        sensorHeight = p.Height;
    }
    const std::optional<TIEEmbeddedJpeg>& jpeg = a.largestJpeg;
    const std::string refusal = whyNotFromPreview(jpeg, sensorWidth, sensorHeight, p);
    if (!refusal.empty()) {
        if (pass != TIEFallbackPass::Thumbnail) return status.FailInstead(newer + refusal);
        // A thumbnail is the metadata's preview whatever its size; the size is
        // the photograph's as the metadata states it, upright as a decoder
        // would deliver it.
        if (p.EXIF_Orientation >= 5 && p.EXIF_Orientation <= 8) std::swap(p.Width, p.Height);
        p.RAW_DecoderNote = newer + refusal;
        status.ClearFailure();
        return;
    }

    const int orientation = p.EXIF_Orientation;
    const bool across = orientation >= 5 && orientation <= 8;
    int width = across ? jpeg->height : jpeg->width, height = across ? jpeg->width : jpeg->height;
    if (pass == TIEFallbackPass::Image) {
        TIEBitmap picture;
        std::string why;
        if (!decodePreview(stream, *jpeg, orientation, status, picture, why))
            return status.FailInstead(IETrF("%1; 내장 미리보기(%2)도 디코딩할 수 없습니다: %3",
                                            newer, sizeText(jpeg->width, jpeg->height), why));
        width = picture.Width();
        height = picture.Height();
        image.SwapWith(picture);
    }
    p.Width = width;
    p.Height = height;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    // The pixels stand upright now: no viewer may turn them again. A thumbnail
    // pass hands on the metadata's preview, which is still to be turned.
    if (pass != TIEFallbackPass::Thumbnail && orientation >= 2 && orientation <= 8)
        p.SetEXIF_Orientation(1);
    p.RAW_FromPreview = true;
    p.RAW_DecoderNote = IETrF("%1; 그림은 카메라 내장 미리보기(%2)에서 가져왔습니다", newer,
                              sizeText(width, height));
    status.ClearFailure();
}
