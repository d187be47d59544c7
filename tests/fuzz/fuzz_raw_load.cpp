// libFuzzer entry for the whole camera RAW load: the host's plug-in path, the
// decoder plug-in (built with the same instrumentation, next to this program)
// and LibRaw reading the bytes through the plug-in's callbacks. Each input is
// loaded for its size only, as the full image, and as the embedded thumbnail.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "convert/info_list.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"
#include "rawinput/plugin_host.h"

namespace {

int g_rawType = ioUnknown;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    IEInstallRawDecoder();
    const int first = IEFileFormatNextPluginType();
    if (IEAddExtIOPlugin(IEExecutableFolder() + "rawlib.so") <= 0) {
        std::fprintf(stderr, "fuzz_raw_load: rawlib.so is missing beside the fuzzer\n");
        std::exit(1);
    }
    g_rawType = first;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const bool thumbnail : {false, true}) {
        TImgIO io;
        io.Params.SetGetThumbnail(thumbnail);
        TIEMemoryView stream(data, size);
        io.LoadFromStream(stream, g_rawType);
        IEExifInfoRows(io.Params);
    }
    return 0;
}
