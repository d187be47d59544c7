// TIFF reading on libtiff, over the TIEStream through TIFFClientOpenExt.
//
// Bilevel images (one 1-bit sample, min-is-white or min-is-black) are read row
// by row into ie1g; everything else goes through libtiff's RGBA interface into
// ie24RGB, with an alpha channel when the file has an alpha extra sample.
//
// Orientation: the pixels are delivered in the order they are stored (row 0 is
// the first row of the file) and TIFF_Orientation records the file's
// Orientation tag, so that the viewer turns a TIFF upright exactly as it turns a
// JPEG with an EXIF orientation. With TIFF_EnableAdjustOrientation the reader
// turns the pixels upright itself (all eight orientations) and records
// orientation 1. Either way TIFF_Orientation describes the delivered pixels.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "imaging/exif_parser.h"
#include "imaging/ie_bitmap.h"
#include "imaging/ie_readers.h"
#include "imaging/ie_stream.h"
#include "imaging/ie_translate.h"
#include "imaging/io_params.h"
#include "imaging/reader_util.h"
#include "imaging/tiff_structure.h"

namespace {

// Rows decoded per call of the RGBA interface (rounded up to whole strips or
// tiles): bounds the temporary raster and sets the progress step.
constexpr uint32_t kBandRows = 64;

// ---------------------------------------------------------------------------
// Client procedures and messages

// What the client procedures and the message handlers of one open file share.
// libtiff is C: nothing may throw through it, so the procedures catch
// everything and report failure the way libtiff expects.
struct TiffClient {
    TIEStream* stream = nullptr;
    int64_t base = 0;  // stream position of the TIFF header
    // Raw data buffer handed to libtiff for uncompressed tiles (see readRgba);
    // it must outlive the TIFF handle.
    std::vector<uint8_t> tileBuffer;
    TIEMemoryReservation tileBufferMemory;
};

TiffClient& clientOf(thandle_t h) {
    return *static_cast<TiffClient*>(h);
}

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    if (size < 0) return -1;
    try {
        return tmsize_t(clientOf(h).stream->Read(buf, size_t(size)));
    } catch (...) {
        return -1;
    }
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) {
    return -1;
}  // opened for reading only

toff_t seekProc(thandle_t h, toff_t offset, int whence) {
    constexpr toff_t kFailed = toff_t(-1);
    TiffClient& c = clientOf(h);
    try {
        // Relative offsets arrive as unsigned 64-bit values; negative ones wrap.
        const int64_t delta = int64_t(offset);
        int64_t target;
        switch (whence) {
            case SEEK_SET:
                if (offset > toff_t(INT64_MAX - c.base)) return kFailed;
                target = c.base + delta;
                break;
            case SEEK_CUR:
                target = c.stream->Position() + delta;
                break;
            case SEEK_END:
                target = c.stream->Size() + delta;
                break;
            default:
                return kFailed;
        }
        if (target < c.base || !c.stream->Seek(target)) return kFailed;
        return toff_t(target - c.base);
    } catch (...) {
        return kFailed;
    }
}

int closeProc(thandle_t) {
    return 0;
}  // the stream belongs to the caller

toff_t sizeProc(thandle_t h) {
    TiffClient& c = clientOf(h);
    try {
        return toff_t(std::max<int64_t>(0, c.stream->Size() - c.base));
    } catch (...) {
        return 0;
    }
}

int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}  // no mapping: libtiff reads instead
void unmapProc(thandle_t, void*, toff_t) {}

// Errors and warnings go to the file's client, never to the process-wide
// handlers (which print to stderr). Their texts are libtiff's, and the reader
// says what went wrong in its own words when a call fails.
int onError(TIFF*, void*, const char*, const char*, va_list) {
    return 1;  // handled
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr openTiff(TiffClient& client) {
    struct OptionsFree {
        void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
    };
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &client);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &client);
    // No buffer libtiff allocates for a strip or tile may exceed what a whole
    // image may take.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options.get(), tmsize_t(std::min<uint64_t>(IEImageMemoryBudget(), INT64_MAX)));
    // "m": never map the file; mapProc declines anyway.
    return TiffPtr(TIFFClientOpenExt("image", "rm", &client, readProc, writeProc, seekProc,
                                     closeProc, sizeProc, mapProc, unmapProc, options.get()));
}

// ---------------------------------------------------------------------------
// Messages

// Why libtiff could not open the file: not a TIFF at all, a first directory
// past the end of the file, or one that is damaged.
std::string openFailure(TIEStream& stream, int64_t base) {
    uint8_t head[16] = {};
    if (!stream.Seek(base)) return IETr(kIENotAnImage);
    const size_t got = stream.Read(head, sizeof head);
    if (got < 8 || !IETryTIFF(head, got))
        return got == 0 ? IETr("파일이 비어 있습니다") : IETr(kIENotAnImage);
    const bool big = head[0] == 'M';
    const bool bigTiff = (big ? head[3] : head[2]) == 43;
    uint64_t first = 0;
    const size_t at = bigTiff ? 8 : 4, width = bigTiff ? 8 : 4;
    if (got < at + width) return IETr(kIEEndsEarly);
    for (size_t i = 0; i < width; ++i)
        first |= uint64_t(head[at + (big ? i : width - 1 - i)]) << (8 * (width - 1 - i));
    if (first == 0) return IETr("파일에 이미지가 없습니다");
    const int64_t size = stream.Size() - base;
    if (size >= 0 && first + (bigTiff ? 8 : 2) > uint64_t(size)) return IETr(kIEEndsEarly);
    return IEDamagedAt(base + int64_t(first));
}

// Why the data of a strip or tile could not be decoded.
std::string dataFailure(TIFF* tif, const TiffClient& client, uint32_t strile) {
    int error = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, strile, &error);
    const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, strile, &error);
    const int64_t size = client.stream->Size() - client.base;
    if (error || offset == 0) return IEDamagedAt(-1);
    if (size >= 0 && (offset > uint64_t(size) || bytes > uint64_t(size) - offset))
        return IETr(kIEEndsEarly);
    return IEDamagedAt(client.base + int64_t(offset));
}

// The strip or tile libtiff was reading when it failed.
uint32_t currentStrile(TIFF* tif) {
    return TIFFIsTiled(tif) ? TIFFCurrentTile(tif) : TIFFCurrentStrip(tif);
}

// Why libtiff's RGBA interface does not take the image.
std::string layoutFailure(uint16_t bitsPerSample, uint16_t samplesPerPixel) {
    if (bitsPerSample != 1 && bitsPerSample != 2 && bitsPerSample != 4 && bitsPerSample != 8 &&
        bitsPerSample != 16)
        return IETrF("이미지의 샘플이 %1비트라서 이 프로그램이 읽지 못합니다", bitsPerSample);
    return IETrF("이미지의 색 구성(%2비트 샘플 %1개)을 이 프로그램이 읽지 못합니다",
                 samplesPerPixel, bitsPerSample);
}

// ---------------------------------------------------------------------------
// Pixels

enum class Outcome { Done, Failed, Aborted };

// Rows of the RGBA interface's raster: kBandRows rounded up to whole strips
// or tiles.
uint32_t bandRows(TIFF* tif, uint32_t height) {
    uint32_t unit = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    unit = std::clamp<uint32_t>(unit, 1, height);
    return std::min(height, unit >= kBandRows ? unit : unit * ((kBandRows + unit - 1) / unit));
}

// The bytes readRgbStrips decodes a strip into: the strip, or a single row
// when the strip is larger than a few megabytes.
uint64_t stripBuffered(uint32_t width, uint32_t stripRows) {
    constexpr uint64_t kRowByRowFrom = uint64_t(4) << 20;
    const uint64_t rowBytes = uint64_t(width) * 3;
    return rowBytes * stripRows > kRowByRowFrom ? rowBytes : rowBytes * stripRows;
}

uint32_t rowsPerStrip(TIFF* tif, uint32_t height) {
    uint32_t rows = height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    return std::clamp<uint32_t>(rows, 1, height);
}

Outcome readBilevel(TIFF* tif, TiffClient& client, TIEBitmap& bmp, TIEReadStatus& status,
                    uint32_t width, uint32_t height, bool minIsWhite, std::string& reason) {
    bmp.AllocateUninitialized(int(width), int(height), ie1g);
    // libtiff delivers the bits most significant first whatever the FillOrder.
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize < tmsize_t(bmp.RowLen())) {
        reason = IEDamagedAt(-1);
        return Outcome::Failed;
    }
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    TIERowProgress progress(status, height);
    if (!progress.Update(0)) return Outcome::Aborted;
    for (uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
            reason = dataFailure(tif, client, TIFFComputeStrip(tif, y, 0));
            return Outcome::Failed;
        }
        uint8_t* row = bmp.Scanline(int(y));
        // Our 1 is white, as in a min-is-black file.
        if (minIsWhite)
            std::transform(line.begin(), line.begin() + ptrdiff_t(bmp.RowLen()), row,
                           [](uint8_t b) { return uint8_t(~b); });
        else
            std::copy_n(line.begin(), bmp.RowLen(), row);
        if (!progress.Update(y + 1)) return Outcome::Aborted;
    }
    return Outcome::Done;
}

// 8-bit chunky RGB in strips, the layout of most RGB files and of camera
// previews: each strip decoded by libtiff straight into rows, reordered to
// B, G, R, without the RGBA raster.
Outcome readRgbStrips(TIFF* tif, TiffClient& client, TIEBitmap& bmp, TIEReadStatus& status,
                      uint32_t width, uint32_t height, std::string& reason) {
    const uint32_t stripRows = rowsPerStrip(tif, height);
    const size_t rowBytes = size_t(width) * 3;
    // A large strip (a whole image in one, as many writers store it) is
    // decoded row by row rather than into a buffer of its size.
    const bool byRow = stripBuffered(width, stripRows) == rowBytes;
    const uint32_t bufferRows = byRow ? 1 : stripRows;
    const TIEMemoryReservation stripMemory = IEReserveMemory(rowBytes * bufferRows);
    std::vector<uint8_t> strip(rowBytes * bufferRows);
    bmp.AllocateUninitialized(int(width), int(height), ie24RGB);
    TIERowProgress progress(status, height);
    if (!progress.Update(0)) return Outcome::Aborted;
    const auto reorder = [&](const uint8_t* src, uint32_t y) {
        uint8_t* dst = bmp.Scanline(int(y));
        for (uint32_t x = 0; x < width; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    };
    for (uint32_t top = 0, index = 0; top < height; top += stripRows, ++index) {
        const uint32_t rows = std::min(stripRows, height - top);
        if (byRow) {
            for (uint32_t y = top; y < top + rows; ++y) {
                if (TIFFReadScanline(tif, strip.data(), y, 0) < 0) {
                    reason = dataFailure(tif, client, index);
                    return Outcome::Failed;
                }
                reorder(strip.data(), y);
                if (!progress.Update(y + 1)) return Outcome::Aborted;
            }
            continue;
        }
        const tmsize_t want = tmsize_t(rowBytes * rows);
        if (TIFFReadEncodedStrip(tif, index, strip.data(), want) < want) {
            reason = dataFailure(tif, client, index);
            return Outcome::Failed;
        }
        for (uint32_t r = 0; r < rows; ++r) reorder(strip.data() + rowBytes * r, top + r);
        if (!progress.Update(top + rows)) return Outcome::Aborted;
    }
    return Outcome::Done;
}

// Colour from libtiff's premultiplied RGBA back to straight colour.
inline uint8_t unpremultiply(uint32_t c, uint32_t a) {
    if (a == 0 || a == 255) return uint8_t(c);
    return uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
}

Outcome readRgba(TIFF* tif, TiffClient& client, TIEBitmap& bmp, TIEReadStatus& status,
                 uint32_t width, uint32_t height, uint16_t bitsPerSample, uint16_t samplesPerPixel,
                 std::string& reason) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) {
        reason = layoutFailure(bitsPerSample, samplesPerPixel);
        return Outcome::Failed;
    }
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif, 1 /* stop on the first error */, message)) {
        reason = layoutFailure(bitsPerSample, samplesPerPixel);
        return Outcome::Failed;
    }
    struct ImageEnd {
        TIFFRGBAImage* img;
        ~ImageEnd() { TIFFRGBAImageEnd(img); }
    } imageEnd{&img};
    // Asking for the file's own orientation makes libtiff flip nothing: rows come
    // in stored order, which banded reading needs (see the note at the top).
    img.req_orientation = img.orientation;
    // libtiff premultiplies unassociated alpha too; both kinds are undone below.
    const bool hasAlpha = img.alpha != 0;

    // libtiff 4.5 grows its raw data buffer in steps of 1 KiB when it reads
    // through the client procedures and then refuses an uncompressed tile whose
    // size differs from that buffer's ("Invalid tile byte count"). A buffer of
    // exactly one tile, ours, keeps the sizes equal.
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tif) && compression == COMPRESSION_NONE) {
        const tmsize_t tileSize = TIFFTileSize(tif);
        if (tileSize <= 0) {
            reason = IEDamagedAt(-1);
            return Outcome::Failed;
        }
        client.tileBufferMemory = IEReserveMemory(uint64_t(tileSize));
        client.tileBuffer.assign(size_t(tileSize), 0);
        TIFFReadBufferSetup(tif, client.tileBuffer.data(), tileSize);
    }

    const uint32_t band = bandRows(tif, height);
    // Left uninitialised: libtiff writes every pixel of a band it delivers, and
    // clearing a raster for an image whose data is not there (a codec without a
    // bound on its expansion) would cost as much as decoding it.
    const TIEMemoryReservation rasterMemory = IEReserveMemory(uint64_t(width) * band * 4);
    const std::unique_ptr<uint32_t[]> raster(new uint32_t[size_t(width) * band]);

    bmp.AllocateUninitialized(int(width), int(height), ie24RGB);
    TIEBitmap* alpha = hasAlpha ? bmp.AlphaChannel() : nullptr;
    TIERowProgress progress(status, height);
    if (!progress.Update(0)) return Outcome::Aborted;
    for (uint32_t top = 0; top < height; top += band) {
        const uint32_t rows = std::min(band, height - top);
        img.row_offset = int(top);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.get(), width, rows)) {
            reason = dataFailure(tif, client, currentStrile(tif));
            return Outcome::Failed;
        }
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t* src = raster.get() + size_t(r) * width;
            uint8_t* dst = bmp.Scanline(int(top + r));
            uint8_t* a = alpha ? alpha->Scanline(int(top + r)) : nullptr;
            for (uint32_t x = 0; x < width; ++x, dst += 3) {
                const uint32_t p = src[x];
                if (a) {
                    const uint32_t av = TIFFGetA(p);
                    a[x] = uint8_t(av);
                    dst[0] = unpremultiply(TIFFGetB(p), av);
                    dst[1] = unpremultiply(TIFFGetG(p), av);
                    dst[2] = unpremultiply(TIFFGetR(p), av);
                } else {
                    dst[0] = uint8_t(TIFFGetB(p));
                    dst[1] = uint8_t(TIFFGetG(p));
                    dst[2] = uint8_t(TIFFGetR(p));
                }
            }
        }
        if (!progress.Update(top + rows)) return Outcome::Aborted;
    }
    return Outcome::Done;
}

// The most bytes of pixels that one byte of each compression can give back:
// stored data gives one; PackBits at best 128 for 2; LZW under 2600 (a 12-bit
// code names a string of at most 3839 bytes); deflate 1032; JPEG at least one
// bit per 8 x 8 block of each component; LZMA about 6800 (its longest matches
// still cost a few bits each: 200 MB of zeros take 29 KB); Zstandard 32768 (a
// block of 128 KB of one byte, stored as that byte); WebP, generously, 65536 (a
// lossless stream repeats 4096 pixels for a few bits). The CCITT codes spend at
// least one bit on a row (a blank row in two-dimensional coding), so a byte
// gives at most eight rows. 0 for compressions without a useful bound, for
// which the memory budget is the limit: old-style JPEG often keeps its stream
// outside the strips it declares, and JBIG and the rarer codecs have no fixed
// floor.
uint64_t maxExpansion(uint16_t compression, uint64_t rowBytes) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;
        case COMPRESSION_LZW:
            return 2600;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE:
            return 1032;
        case COMPRESSION_JPEG:
            return 64 * 8 * 4;  // 64 samples a bit, in up to four components
        case COMPRESSION_LZMA:
            return 8192;
        case COMPRESSION_ZSTD:
            return 32768;
        case COMPRESSION_WEBP:
            return 65536;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
            return 8 * std::max<uint64_t>(rowBytes, 1);
        default:
            return 0;
    }
}

// The strips' or tiles' bytes that lie in the file, each byte counted once:
// strips that share their data (or overlap) hold it only once, however many
// rows they claim to fill with it. Also gives the largest single one.
struct HeldBytes {
    uint64_t total = 0, largest = 0;
};

HeldBytes heldBytes(TIFF* tif, uint32_t striles, uint64_t fileSize) {
    HeldBytes held;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // [from, to)
    ranges.reserve(striles);
    for (uint32_t i = 0; i < striles; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        if (offset >= fileSize) continue;
        const uint64_t bytes =
            std::min<uint64_t>(TIFFGetStrileByteCount(tif, i), fileSize - offset);
        if (bytes == 0) continue;
        ranges.emplace_back(offset, offset + bytes);
        held.largest = std::max(held.largest, bytes);
    }
    std::sort(ranges.begin(), ranges.end());
    uint64_t end = 0;
    for (const auto& [from, to] : ranges) {
        if (to <= end) continue;
        held.total += to - std::max(from, end);
        end = to;
    }
    return held;
}

// Refuses an image whose pixels cannot be in the file: a few hundred bytes may
// declare a 2 GB image, and the decoders would allocate (and clear) that much
// before their first read failed. Strip and tile byte counts are clipped to
// the file, since a damaged directory may claim any count.
std::string dataBoundProblem(TIFF* tif, const TiffClient& client, uint32_t width, uint32_t height,
                             uint16_t samplesPerPixel, uint16_t bitsPerSample,
                             uint16_t compression) {
    const uint64_t rowBytes = (uint64_t(width) * samplesPerPixel * bitsPerSample + 7) / 8;
    const uint64_t ratio = maxExpansion(compression, rowBytes);
    const int64_t fileSize = client.stream->Size() - client.base;
    if (ratio == 0 || fileSize < 0) return {};
    const uint64_t needed = rowBytes * height;
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t striles = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // Every strip or tile has its offset stored in the file.
    const HeldBytes held =
        striles <= uint64_t(fileSize) ? heldBytes(tif, striles, uint64_t(fileSize)) : HeldBytes{};
    constexpr uint64_t kSlack = 4096;  // headers of the compressed streams, rounding
    if (held.total * ratio + kSlack < needed)
        return IETrF("%1 x %2 이미지를 담기에는 파일이 너무 짧습니다", width, height);
    // A tile may reach past the image (a 20 x 400000000 tile for a 20 x 10
    // image), and each is decoded whole into a buffer of its own: it too must
    // come from bytes the file holds.
    const uint64_t strileSize = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    if (strileSize > held.largest * ratio + kSlack) {
        uint32_t across = width, down = 0;
        if (tiled) {
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &across);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &down);
        } else {
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &down);
            down = std::min(down, height);
        }
        return tiled ? IETrF("%1 x %2 타일을 담기에는 파일이 너무 짧습니다", across, down)
                     : IETrF("%1 x %2 스트립을 담기에는 파일이 너무 짧습니다", across, down);
    }
    return {};
}

// Whether the RGBA interface delivers an alpha channel: an extra sample of
// associated or unassociated alpha.
bool hasAlphaSample(TIFF* tif) {
    uint16_t count = 0;
    const uint16_t* kinds = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || !kinds) return false;
    return std::any_of(kinds, kinds + count, [](uint16_t k) {
        return k == EXTRASAMPLE_ASSOCALPHA || k == EXTRASAMPLE_UNASSALPHA;
    });
}

// The most a decode holds at once: the bitmap (and its alpha channel), the
// reader's strip, row or raster buffer, libtiff's buffer of a strip's or
// tile's raw bytes (which the file holds) and, on the RGBA path, of its
// decoded samples, and the upright copy when the reader turns the image.
uint64_t decodeBytes(TIFF* tif, const TiffClient& client, uint32_t width, uint32_t height,
                     bool bilevel, bool rgbStrips, bool alpha, bool turns, uint16_t planar) {
    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t image =
        (bilevel ? (uint64_t(width) + 7) / 8 * height : pixels * 3) + (alpha ? pixels : 0);
    const bool tiled = TIFFIsTiled(tif) != 0;
    uint64_t raw = 0;
    const int64_t fileSize = client.stream->Size() - client.base;
    const uint32_t striles = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < striles && fileSize > 0; ++i)
        raw = std::max(raw, std::min<uint64_t>(TIFFGetStrileByteCount(tif, i), uint64_t(fileSize)));
    uint64_t buffer;
    if (bilevel) {
        buffer = uint64_t(TIFFScanlineSize64(tif));
    } else if (rgbStrips) {
        buffer = stripBuffered(width, rowsPerStrip(tif, height));
    } else {
        uint64_t strile = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
        if (planar == PLANARCONFIG_SEPARATE) {
            uint16_t samples = 1;
            TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
            strile *= samples;
        }
        // The raster, libtiff's decoded strip or tile (twice for an
        // uncompressed tile, read into a buffer of ours), and the bilevel copy
        // a tiled bilevel image becomes.
        buffer = uint64_t(width) * bandRows(tif, height) * 4 + 2 * strile + pixels / 8;
    }
    return image + buffer + raw + (turns ? image : 0);
}

// The stored pixel that shows at (x, y) of the upright image, for an image
// stored w x h with the orientation's row 0 and column 0 where the tag says.
void storedPixelAt(int orientation, int x, int y, int w, int h, int& sx, int& sy) {
    switch (orientation) {
        case ORIENTATION_TOPRIGHT:
            sx = w - 1 - x;
            sy = y;
            return;
        case ORIENTATION_BOTRIGHT:
            sx = w - 1 - x;
            sy = h - 1 - y;
            return;
        case ORIENTATION_BOTLEFT:
            sx = x;
            sy = h - 1 - y;
            return;
        case ORIENTATION_LEFTTOP:
            sx = y;
            sy = x;
            return;
        case ORIENTATION_RIGHTTOP:
            sx = y;
            sy = h - 1 - x;
            return;
        case ORIENTATION_RIGHTBOT:
            sx = w - 1 - y;
            sy = h - 1 - x;
            return;
        case ORIENTATION_LEFTBOT:
            sx = w - 1 - y;
            sy = x;
            return;
        default:
            sx = x;
            sy = y;
            return;
    }
}

// Turns a bitmap (ie1g, ie8g or ie24RGB, with its alpha channel) stored with a
// TIFF orientation upright. For orientations 5..8 the stored rows become
// columns, so width and height swap.
TIEBitmap orientUpright(const TIEBitmap& src, int orientation) {
    const int w = src.Width(), h = src.Height();
    const bool transposed = orientation >= ORIENTATION_LEFTTOP;
    TIEBitmap dst;
    dst.Allocate(transposed ? h : w, transposed ? w : h, src.PixelFormat());
    const bool bits = src.PixelFormat() == ie1g;
    const size_t bytes = size_t(src.BitCount() / 8);
    for (int y = 0; y < dst.Height(); ++y) {
        for (int x = 0; x < dst.Width(); ++x) {
            int sx, sy;
            storedPixelAt(orientation, x, y, w, h, sx, sy);
            if (bits)
                dst.SetPixelBit(x, y, src.GetPixelBit(sx, sy));
            else
                std::copy_n(src.Scanline(sy) + size_t(sx) * bytes, bytes,
                            dst.Scanline(y) + size_t(x) * bytes);
        }
    }
    if (const TIEBitmap* alpha = src.AlphaChannel()) {
        TIEBitmap upright = orientUpright(*alpha, orientation);
        dst.AlphaChannel()->SwapWith(upright);
    }
    return dst;
}

// ---------------------------------------------------------------------------
// Parameters

TIOTIFFCompression compressionOf(TIFF* tif, uint16_t compression) {
    switch (compression) {
        case COMPRESSION_NONE:
            return ioTIFF_UNCOMPRESSED;
        case COMPRESSION_CCITTRLE:
            return ioTIFF_CCITT1D;
        case COMPRESSION_CCITTFAX3: {
            uint32_t options = 0;
            TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options);
            return (options & GROUP3OPT_2DENCODING) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
        }
        case COMPRESSION_CCITTFAX4:
            return ioTIFF_G4FAX;
        case COMPRESSION_LZW:
            return ioTIFF_LZW;
        case COMPRESSION_OJPEG:
            return ioTIFF_OLDJPEG;
        case COMPRESSION_JPEG:
            return ioTIFF_JPEG;
        case COMPRESSION_PACKBITS:
            return ioTIFF_PACKBITS;
        case COMPRESSION_ADOBE_DEFLATE:
            return ioTIFF_DEFLATE;  // 8
        case COMPRESSION_DEFLATE:
            return ioTIFF_ZIP;  // 32946
        default:
            return ioTIFF_UNKNOWN;
    }
}

TIOTIFFPhotometInterpret photometricOf(uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
            return ioTIFF_WHITEISZERO;
        case PHOTOMETRIC_MINISBLACK:
            return ioTIFF_BLACKISZERO;
        case PHOTOMETRIC_PALETTE:
            return ioTIFF_RGBPALETTE;
        case PHOTOMETRIC_MASK:
            return ioTIFF_TRANSPMASK;
        case PHOTOMETRIC_SEPARATED:
            return ioTIFF_CMYK;
        case PHOTOMETRIC_YCBCR:
            return ioTIFF_YCBCR;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            return ioTIFF_CIELAB;
        default:
            return ioTIFF_RGB;
    }
}

std::string textField(TIFF* tif, ttag_t tag) {
    const char* text = nullptr;
    return TIFFGetField(tif, tag, &text) && text ? std::string(text) : std::string();
}

std::vector<uint8_t> blobField(TIFF* tif, ttag_t tag) {
    uint32_t count = 0;
    const void* data = nullptr;
    if (!TIFFGetField(tif, tag, &count, &data) || !data) return {};
    const auto* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + count);
}

// The palette as 8-bit entries. The map is 16-bit by definition, but some
// writers store 8-bit values in it; like libtiff, a map with no value above 255
// is taken as 8-bit.
std::vector<TRGB> colorMapOf(TIFF* tif, uint16_t bitsPerSample) {
    const uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (bitsPerSample > 8 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
        return {};
    const size_t n = size_t(1) << bitsPerSample;
    bool sixteenBit = false;
    for (size_t i = 0; i < n && !sixteenBit; ++i)
        sixteenBit = r[i] > 255 || g[i] > 255 || b[i] > 255;
    auto to8 = [&](uint16_t v) { return uint8_t(sixteenBit ? (v + 128) / 257 : v); };
    std::vector<TRGB> map(n);
    for (size_t i = 0; i < n; ++i) map[i] = TRGB{to8(b[i]), to8(g[i]), to8(r[i])};
    return map;
}

// Resolution in dots per inch; left alone when the file has none or gives no unit.
// The EXIF members keep the file's exact values (see readExif).
void readResolution(TIFF* tif, TIOParamsVals& params) {
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    double factor;
    if (unit == RESUNIT_INCH)
        factor = 1.0;
    else if (unit == RESUNIT_CENTIMETER)
        factor = kIECmPerInch;
    else
        return;
    float x = 0, y = 0;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && IERoundDpi(x * factor) > 0)
        params.DpiX = IERoundDpi(x * factor);
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && IERoundDpi(y * factor) > 0)
        params.DpiY = IERoundDpi(y * factor);
}

// The EXIF members from the file's own directories (IFD0 and the EXIF and GPS
// sub-directories it points to), by the same parser as every other EXIF
// structure; tags the file does not have keep their reset values. The
// resolution in dots per inch is readResolution's business.
void readExif(TIEStream& stream, int64_t base, TIOParamsVals& params) {
    const int32_t dpiX = params.DpiX, dpiY = params.DpiY;
    {
        TIEByteSource source(stream);
        const TIETiffStructure tiff(source, uint64_t(base));
        IEReadExifStructure(tiff, params, TIEExifAbsent::Keep);
    }
    params.DpiX = dpiX;
    params.DpiY = dpiY;
    stream.Seek(base);
}

// The directory's image (with `pixels`; otherwise its size and layout only,
// after the same checks) and, withMetadata, what describes it.
void readTiff(TIEStream& stream, TIEBitmap& bmp, TIOParamsVals& params, TIEReadStatus& status,
              bool withMetadata, bool pixels = true) {
    const auto fail = [&](const std::string& reason) { IEReadFails(bmp, status, reason); };

    TiffClient client;
    client.stream = &stream;
    client.base = stream.Position();
    if (withMetadata) readExif(stream, client.base, params);
    const TiffPtr file = openTiff(client);
    if (!file) return fail(openFailure(stream, client.base));
    TIFF* tif = file.get();

    const int count = int(TIFFNumberOfDirectories(tif));
    params.SetImageCount(count);
    const int index = params.TIFF_ImageIndex;
    if (index > 0 && index < count && !TIFFSetDirectory(tif, tdir_t(index)))
        return fail(IETrF("파일이 손상되었습니다: %1번째 이미지를 읽을 수 없습니다", index + 1));

    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 1, samplesPerPixel = 1, compression = COMPRESSION_NONE;
    uint16_t photometric = 0, orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric =
            samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;  // as libtiff guesses

    // Before anything of the announced size is allocated.
    if (const std::string problem = IEImageSizeProblem(width, height, uint64_t(width) * height * 3);
        !problem.empty())
        return fail(problem);
    // A compression libtiff cannot decode fails at the first strip, after the
    // strip buffer of the declared size has been allocated.
    if (!TIFFIsCODECConfigured(compression))
        return fail(
            IETrF("이미지 데이터의 압축 방식(%1)을 이 프로그램이 읽지 못합니다", compression));
    if (const std::string problem = dataBoundProblem(tif, client, width, height, samplesPerPixel,
                                                     bitsPerSample, compression);
        !problem.empty())
        return fail(problem);

    // What describes the image, beside its pixels.
    const auto readDescription = [&] {
        readResolution(tif, params);
        params.TIFF_Compression = compressionOf(tif, compression);
        params.TIFF_PhotometInterpret = photometricOf(photometric);
        params.ColorMap = photometric == PHOTOMETRIC_PALETTE ? colorMapOf(tif, bitsPerSample)
                                                             : std::vector<TRGB>();
        params.TIFF_DocumentName = textField(tif, TIFFTAG_DOCUMENTNAME);
        params.TIFF_ImageDescription = textField(tif, TIFFTAG_IMAGEDESCRIPTION);
        params.TIFF_PageName = textField(tif, TIFFTAG_PAGENAME);
        uint16_t page = 0, pages = 0;
        if (TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages)) {
            params.TIFF_PageNumber = page;
            params.TIFF_PageCount = pages;
        } else {
            params.TIFF_PageNumber = params.TIFF_PageCount = -1;
        }
        params.InputICC = blobField(tif, TIFFTAG_ICCPROFILE);
        const std::vector<uint8_t> xmp = blobField(tif, TIFFTAG_XMLPACKET);
        params.XMP_Info.assign(xmp.begin(), xmp.end());
    };
    if (!pixels) {
        // The size the image would have once turned upright.
        const bool upright =
            params.TIFF_EnableAdjustOrientation && orientation > 1 && orientation <= 8;
        const bool swaps = upright && orientation >= ORIENTATION_LEFTTOP;
        params.SetTIFF_Orientation(upright ? ORIENTATION_TOPLEFT : orientation);
        params.Width = int32_t(swaps ? height : width);
        params.Height = int32_t(swaps ? width : height);
        params.BitsPerSample = bitsPerSample;
        params.SamplesPerPixel = samplesPerPixel;
        bmp.Free();
        if (withMetadata) readDescription();
        return;
    }
    const bool bilevel =
        bitsPerSample == 1 && samplesPerPixel == 1 && !TIFFIsTiled(tif) &&
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const bool rgbStrips = bitsPerSample == 8 && samplesPerPixel == 3 &&
                           photometric == PHOTOMETRIC_RGB && planar == PLANARCONFIG_CONTIG &&
                           !TIFFIsTiled(tif);
    const bool turns = params.TIFF_EnableAdjustOrientation && orientation > 1 && orientation <= 8;
    const bool alpha = !bilevel && !rgbStrips && hasAlphaSample(tif);
    const TIEMemoryClaim claim(
        width, height,
        decodeBytes(tif, client, width, height, bilevel, rgbStrips, alpha, turns, planar), alpha);
    if (!claim.Ok()) return fail(claim.Problem());
    std::string reason;
    const Outcome outcome = bilevel ? readBilevel(tif, client, bmp, status, width, height,
                                                  photometric == PHOTOMETRIC_MINISWHITE, reason)
                            : rgbStrips
                                ? readRgbStrips(tif, client, bmp, status, width, height, reason)
                                : readRgba(tif, client, bmp, status, width, height, bitsPerSample,
                                           samplesPerPixel, reason);
    if (outcome == Outcome::Aborted) return bmp.Free();
    if (outcome == Outcome::Failed) return fail(reason);
    // Tiled bilevel images come through the RGBA path as black and white.
    if (!bilevel && bitsPerSample == 1 && samplesPerPixel == 1 &&
        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK))
        bmp.ConvertTo(ie1g);

    params.SetTIFF_Orientation(orientation);
    if (turns) {
        TIEBitmap upright = orientUpright(bmp, orientation);
        bmp.SwapWith(upright);
        params.SetTIFF_Orientation(ORIENTATION_TOPLEFT);
    }

    params.Width = bmp.Width();
    params.Height = bmp.Height();
    params.BitsPerSample = bitsPerSample;
    params.SamplesPerPixel = samplesPerPixel;
    if (withMetadata) readDescription();
}

}  // namespace

void IEReadTIFF(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params, TIEReadStatus& status) {
    readTiff(stream, image, params, status, true);
}

void IEReadTIFFInfo(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TIEReadStatus& status) {
    readTiff(stream, image, params, status, true, false);
}

bool IEDecodeTiffDirectory(TIEStream& stream, int index, TIEBitmap& out) {
    out.Free();
    if (index < 0) return false;
    TIOParamsVals params;
    params.TIFF_ImageIndex = index;
    TIEReadStatus status;
    readTiff(stream, out, params, status, false);
    // Beyond the last directory the reader has read the first one.
    if (status.Failed || index >= params.ImageCount) {
        out.Free();
        return false;
    }
    return !out.IsEmpty();
}

bool IETryTIFF(const uint8_t* head, size_t size) {
    if (size < 4) return false;
    const bool little = head[0] == 'I' && head[1] == 'I' && head[3] == 0;
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0;
    const uint8_t version = little ? head[2] : big ? head[3] : 0;
    return version == 42 || version == 43;  // classic TIFF, BigTIFF
}
