// libFuzzer entry for the HEIF and AVIF reader: the full decode, the grid's
// thumbnail load for a small box and the description-only read, each followed
// by the information list of what came out.

#include <cstddef>
#include <cstdint>

#include "convert/info_list.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_read_status.h"
#include "imaging/ie_readers.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int pass = 0; pass < 3; ++pass) {
        TImgIO io;
        TIEMemoryView stream(data, size);
        if (pass == 2) {
            TIEReadStatus status;
            IEReadHEIFInfo(stream, io.Bitmap(), io.Params, status);
        } else {
            if (pass == 1) {
                io.Params.SetGetThumbnail(true);
                io.Params.ThumbnailBoxWidth = io.Params.ThumbnailBoxHeight = 64;
            }
            io.LoadFromStream(stream, ioHEIF);
        }
        IEExifInfoRows(io.Params);
    }
    return 0;
}
