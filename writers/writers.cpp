#include "writers/writers.h"

#include <mutex>

#include "imaging/ie_builtin_formats.h"
#include "imaging/ie_formats.h"
#include "writers/jpeg_file.h"
#include "writers/tiff_layout.h"
#include "writers/tiff_writer.h"

void IERegisterWriters() {
    static std::once_flag once;
    std::call_once(once, [] {
        IERegisterBuiltinFormats();
        // The JPEG encoder takes 24-bit images, and bilevel ones, which it
        // encodes from a 24-bit copy of its own; anything else is made 24-bit.
        IEFileFormatSetWriter(ioJPEG, &IEWriteJpegFile, {ie24RGB, ie1g});
        // The TIFF writer stores every pixel format but floating-point gray, in
        // the layout its record asks for.
        IEFileFormatSetWriter(
            ioTIFF,
            [](TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
               TIEProgressRec& progress) {
                TIFFWriteStream(stream, false, &image, progress, params);
            },
            IETIFFWriterPixelFormats());
    });
}
