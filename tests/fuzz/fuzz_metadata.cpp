// libFuzzer entry: one input goes through everything that reads metadata from
// a file we did not write. The RAW path gets the bytes as a whole file (the
// boxes of a CR3, search for the TIFF structure, directories, maker note, CIFF
// heap, previews, and the structure a file the RAW decoder cannot read is
// judged by); the JPEG and TIFF readers get them as their own formats (the
// APP1 "Exif" segment, the TIFF file's own directories); the information list
// formats whatever came out.

#include <cstddef>
#include <cstdint>

#include "convert/info_list.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"
#include "imaging/io_params.h"
#include "rawinput/exif_reader.h"
#include "rawinput/raw_anatomy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        TIOParamsVals params;
        TIEMemoryView stream(data, size);
        IEReadRawMetadata(stream, params);
        IEExifInfoRows(params);
        params.EXIF_MakerNote.Entries();
        IEInspectRawFile(stream);
    }
    // The standard readers decode pixels too; only inputs that look like their
    // format are worth the time.
    const bool jpeg = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    const bool tiff =
        size >= 2 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'));
    if (jpeg || tiff) {
        TImgIO io;
        io.Params.SetGetThumbnail(true);
        TIEMemoryView stream(data, size);
        io.LoadFromStream(stream, jpeg ? ioJPEG : ioTIFF);
        IEExifInfoRows(io.Params);
    }
    return 0;
}
