// libFuzzer entry for one of the standard image readers; the build names the
// format with KELVARA_FUZZ_FORMAT (ioTIFF, ioPNG). The reader decodes pixels and
// metadata; the information list formats what came out.

#include <cstddef>
#include <cstdint>

#include "convert/info_list.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TImgIO io;
    TIEMemoryView stream(data, size);
    io.LoadFromStream(stream, KELVARA_FUZZ_FORMAT);
    IEExifInfoRows(io.Params);
    return 0;
}
