/*
 * Fills the format registry with the library's own readers, one IEFileFormatAdd call per entry.
 * The order of the calls matters, because registry lookups by extension and by content take the
 * first match.
 */
#include "imaging/ie_builtin_formats.h"

#include <mutex>

#include "imaging/ie_formats.h"
#include "imaging/ie_readers.h"
#include "imaging/ie_translate.h"

// A const object is local to its file by default; the extern declaration in the header gives this
// one external linkage.
const char* const kIEBuiltinRawExtensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2";

void IERegisterBuiltinFormats() {
    static std::once_flag once;
    std::call_once(once, [] {
        const auto reader = [](int type, const char* name, const char* extensions, TIEReadFunc read,
                               auto test, TIEReadFunc describe) {
            TIEFileFormatInfo info;
            info.FileType = type;
            info.FullName = name;
            info.Extensions = extensions;
            info.ReadFunction = std::move(read);
            info.InfoFunction = std::move(describe);
            info.TryFunction = test;
            IEFileFormatAdd(std::move(info));
        };
        reader(ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", &IEReadTIFF, &IETryTIFF,
               &IEReadTIFFInfo);
        reader(ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", &IEReadJPEG, &IETryJPEG, &IEReadJPEGInfo);
        reader(ioPNG, "Portable Network Graphics", "PNG", &IEReadPNG, &IETryPNG, &IEReadPNGInfo);
        reader(ioHEIF, "High Efficiency Image File", "HEIC;HEIF;HIF", &IEReadHEIF, &IETryHEIF,
               &IEReadHEIFInfo);
        // Shares its decoder with HEIF; the entries differ in number, extensions and content test.
        reader(ioAVIF, "AV1 Image File", "AVIF", &IEReadHEIF, &IETryAVIF, &IEReadHEIFInfo);
        // The library has no camera decoder of its own: this entry only reserves the
        // usual RAW extensions until the decoder plug-in takes its place at start-up.
        reader(
            ioRAW, "Camera RAW", kIEBuiltinRawExtensions,
            [](TIEStream&, TIEBitmap&, TIOParamsVals&, TIEReadStatus& status) {
                // Having no content test, this entry is picked by extension alone, and opening
                // such a file then ends in this message.
                status.Fail(IETr("카메라 RAW 디코더가 설치되어 있지 않습니다"));
            },
            nullptr, nullptr);
    });
}
