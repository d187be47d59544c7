/*
 * Encodes an image as JPEG for a TIFF directory, either straight to a stream or as an old-style
 * JPEG block with its tags. The old-style path encodes into memory first, because the scan's
 * position and the total length must be known for the tags. Entries are added only after the bytes
 * are written and their offsets checked.
 */
#include "writers/tiff_jpeg.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_progress.h"
#include "imaging/ie_stream.h"
#include "imaging/tiff_vocabulary.h"
#include "writers/jpeg_writer.h"
#include "writers/tiff_container.h"

void IEEncodeTiffJpeg(TIEStream& out, TIEBitmap& image, const TIETiffJpegSettings& settings,
                      bool* aborting, std::function<void(int percent)> onProgress) {
    TIOParamsVals jpeg;
    jpeg.JPEG_Quality = settings.quality;
    jpeg.JPEG_ColorSpace = settings.colorSpace;
    TIEProgressRec progress(aborting, std::move(onProgress));
    WriteJPegStream(out, image, jpeg, progress, TIEJpegInks::Tiff);
}

void IEWriteOldJpegData(TIETIFFEntryList& ifd, TIEBitmap& image,
                        const TIETiffJpegSettings& settings,
                        std::function<void(int percent)> onProgress) {
    bool ownFlag = false;
    // The list may have no flag; the local one still lets a failed encode or write stop the steps
    // below.
    bool* const abort = ifd.AbortFlag() ? ifd.AbortFlag() : &ownFlag;
    TIEMemoryStream mem;
    IEEncodeTiffJpeg(mem, image, settings, abort, std::move(onProgress));
    if (*abort) return;
    const std::vector<uint8_t>& jpeg = mem.Data();
    size_t sos = 0;
    while (sos + 1 < jpeg.size() && !(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) ++sos;
    // Also true for an empty stream, as the sum cannot underflow.
    if (sos + 1 >= jpeg.size()) {
        // No scan: nothing a reader could decode.
        *abort = true;
        return;
    }
    TIEStream& out = ifd.Stream();
    // Taken before the write, which moves the position.
    const int64_t from = out.Position();
    IESafeStreamWrite(out, jpeg.data(), jpeg.size(), abort);
    if (*abort) return;
    // A classic TIFF addresses 4 GiB at most.
    if (from < ifd.Base() || out.Position() - ifd.Base() > int64_t(UINT32_MAX)) {
        *abort = true;
        return;
    }
    using namespace ietiff;
    // Both casts fit: the check above bounds the end of the data.
    const uint32_t j = uint32_t(from - ifd.Base());
    const uint32_t len = uint32_t(jpeg.size());
    ifd.AddLong(tag::kJpegInterchangeFormatLength, len);
    ifd.AddLong(tag::kJpegInterchangeFormat, j);
    ifd.AddLong(tag::kRowsPerStrip, uint32_t(image.Height()));
    // With j = 1000, len = 5000 and sos = 600, the strip is 4400 bytes at offset 1600.
    ifd.AddLong(tag::kStripByteCounts, len - uint32_t(sos));
    ifd.AddLong(tag::kStripOffsets, j + uint32_t(sos));
    ifd.AddShort(tag::kJpegProc, 1);  // baseline
    const uint16_t sub[2] = {2, 2};
    ifd.AddShorts(tag::kYCbCrSubSampling, sub, 2);
}
