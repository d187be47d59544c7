// libFuzzer entry: one input through the JPEG reader, once for the full image
// with its EXIF and once asking for the embedded thumbnail.

#include <cstddef>
#include <cstdint>

#include "convert/info_list.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const bool thumbnail : {false, true}) {
        TImgIO io;
        io.Params.SetGetThumbnail(thumbnail);
        TIEMemoryView stream(data, size);
        io.LoadFromStream(stream, ioJPEG);
        IEExifInfoRows(io.Params);
    }
    return 0;
}
