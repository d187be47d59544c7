// PNG reading on libpng.
//
// Every image is delivered as ie24RGB: palettes and gray levels are expanded,
// 16-bit samples scaled to 8 bits, and alpha (an alpha sample or a tRNS chunk)
// goes to the bitmap's alpha channel. The background colour (bKGD) is not
// applied: the alpha channel is kept instead.

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_readers.h"
#include "imaging/ie_stream.h"
#include "imaging/ie_translate.h"
#include "imaging/io_params.h"
#include "imaging/reader_util.h"

namespace {

// Rows handed to libpng per call: the progress step.
constexpr png_uint_32 kRowsPerCall = 16;

// Deflate never packs more than 1032 bytes into one: a stored length-258 match
// costs at least two bits. An image whose filtered rows need more than that
// many times the bytes left in the file cannot be in it, and is refused before
// its bitmap is allocated (a 100-byte file can declare a 3 GB image).
constexpr uint64_t kMaxDeflateRatio = 1032;
// Room for the zlib header and the deflate block headers of a tiny image.
constexpr uint64_t kDeflateSlack = 1024;

// ---------------------------------------------------------------------------
// Errors and input
//
// libpng reports a fatal error through our error function, which records the
// text and longjmps back to the PngDecoder method that made the libpng call.
// Every libpng call that can fail is made from one of those methods; they, the
// libpng frames and our callbacks below them hold no object with a destructor,
// so the jump skips no cleanup.

struct PngContext {
    TIEStream* stream = nullptr;
    // What went wrong, kept for the program's own words: libpng's texts
    // ("[18][00][00][EB]: invalid chunk type") are not for the user.
    bool failed = false;
    bool endOfFile = false;
    bool readFailed = false;
    bool allocationRefused = false;  // since the last read from the stream
    int64_t offset = -1;             // of the last byte read when it failed
    // libpng allocates a chunk of the length it declares (up to 2 GB) before
    // reading it, whatever the file holds; no allocation may exceed this.
    png_alloc_size_t mostPerAllocation = 0;
};

// Refusing an allocation is safe: libpng skips an ancillary chunk it has no
// room for, and fails the image for anything it needs.
png_voidp allocate(png_structp png, png_alloc_size_t size) {
    auto* ctx = static_cast<PngContext*>(png_get_mem_ptr(png));
    if (ctx && size > ctx->mostPerAllocation) {
        ctx->allocationRefused = true;
        return nullptr;
    }
    png_voidp p = std::malloc(size);
    if (!p && ctx) ctx->allocationRefused = true;
    return p;
}

void release(png_structp, png_voidp p) {
    std::free(p);
}

[[noreturn]] void onError(png_structp png, png_const_charp) {
    auto* ctx = static_cast<PngContext*>(png_get_error_ptr(png));
    ctx->failed = true;
    try {
        ctx->offset = std::max<int64_t>(0, ctx->stream->Position() - 1);
    } catch (...) {
        ctx->offset = -1;
    }
    png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, say) are not shown; libpng goes on.
void onWarning(png_structp, png_const_charp) {}

void readData(png_structp png, png_bytep data, size_t length) {
    auto* ctx = static_cast<PngContext*>(png_get_io_ptr(png));
    size_t got = 0;
    bool failed = false;
    try {
        got = ctx->stream->Read(data, length);
    } catch (...) {
        failed = true;  // raised below, once the handler is left
    }
    if (failed) {
        ctx->readFailed = true;
        png_error(png, "read error");
    }
    if (got != length) {
        ctx->endOfFile = true;
        png_error(png, "unexpected end of file");
    }
    ctx->allocationRefused = false;
}

// Owns the libpng objects and makes the calls that can fail. Each method
// returns false when libpng raised an error; Failure() then says why.
class PngDecoder {
public:
    explicit PngDecoder(TIEStream& stream) { m_ctx.stream = &stream; }
    ~PngDecoder() {
        if (m_png) png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
    }
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    bool Create() {
        // No chunk's data, nor its inflated text or profile, can be larger
        // than deflate makes of the whole file. Small allocations (libpng's
        // and zlib's own state) always pass.
        constexpr uint64_t kAlwaysAllowed = 8u << 20;
        const int64_t size = m_ctx.stream->Size();
        uint64_t most = IEImageMemoryBudget();
        if (size > 0)
            most = std::min(
                most, std::max(kAlwaysAllowed, uint64_t(size) * kMaxDeflateRatio + kDeflateSlack));
        m_ctx.mostPerAllocation = png_alloc_size_t(most);
        m_png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &m_ctx, onError, onWarning, &m_ctx,
                                         allocate, release);
        if (m_png) m_info = png_create_info_struct(m_png);
        if (!m_png || !m_info) {
            m_ctx.failed = m_ctx.allocationRefused = true;
            return false;
        }
        png_set_read_fn(m_png, &m_ctx, readData);
        return true;
    }

    // Reads the signature and the chunks up to the image data.
    bool ReadInfo() {
        if (setjmp(png_jmpbuf(m_png))) return false;
        png_read_info(m_png, m_info);
        return true;
    }

    // Asks for 8-bit B, G, R rows with an alpha sample when the image has any
    // transparency; *passes is 7 for an interlaced image and 1 otherwise.
    bool SetOutputFormat(int* passes) {
        if (setjmp(png_jmpbuf(m_png))) return false;
        png_set_expand(m_png);    // palette to RGB, low bit depths to 8, tRNS to alpha
        png_set_scale_16(m_png);  // 16 bits to 8, rounded
        png_set_gray_to_rgb(m_png);
        png_set_bgr(m_png);
        *passes = png_set_interlace_handling(m_png);
        png_read_update_info(m_png, m_info);
        return true;
    }

    bool ReadRows(png_bytepp rows, png_uint_32 count) {
        if (setjmp(png_jmpbuf(m_png))) return false;
        png_read_rows(m_png, rows, nullptr, count);
        return true;
    }

    // Reads the chunks after the image data (text chunks may follow it).
    bool ReadEnd() {
        if (setjmp(png_jmpbuf(m_png))) return false;
        png_read_end(m_png, m_info);
        return true;
    }

    png_structp Png() const { return m_png; }
    png_infop Info() const { return m_info; }
    // Why the last call failed.
    std::string Failure() const {
        if (!m_ctx.failed) return IETr(kIECannotDecode);
        if (m_ctx.endOfFile) return IETr(kIEEndsEarly);
        if (m_ctx.readFailed) return IETr("파일을 읽을 수 없습니다");
        if (m_ctx.allocationRefused) return IETr("이미지를 디코딩할 메모리가 부족합니다");
        return IEDamagedAt(m_ctx.offset);
    }

private:
    PngContext m_ctx;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// ---------------------------------------------------------------------------

enum class Outcome { Done, Failed, Aborted };

Outcome readPixels(PngDecoder& dec, TIEBitmap& bmp, TIEReadStatus& status, uint32_t width,
                   uint32_t height, std::string& reason) {
    int passes = 1;
    if (!dec.SetOutputFormat(&passes)) {
        reason = dec.Failure();
        return Outcome::Failed;
    }
    const int channels = png_get_channels(dec.Png(), dec.Info());
    if ((channels != 3 && channels != 4) || png_get_bit_depth(dec.Png(), dec.Info()) != 8 ||
        png_get_rowbytes(dec.Png(), dec.Info()) != size_t(width) * channels) {
        reason = IEDamagedAt(-1);
        return Outcome::Failed;
    }
    const bool hasAlpha = channels == 4;
    // Without alpha libpng writes straight into the bitmap. With alpha it writes
    // B, G, R, A rows that are split afterwards: one block of rows at a time, or
    // the whole image when it is interlaced (each pass adds to every row).
    const bool interlaced = passes > 1;
    const size_t bufferRows = !hasAlpha ? 0 : interlaced ? height : kRowsPerCall;
    const uint64_t pixels = uint64_t(width) * height;
    // Beside the bitmap, its alpha channel and that buffer, libpng keeps a few
    // rows of the file's own layout (at most 8 bytes a pixel).
    const TIEMemoryClaim claim(
        width, height,
        pixels * (hasAlpha ? 4 : 3) + uint64_t(bufferRows) * width * 4 + uint64_t(width) * 8 * 4,
        hasAlpha);
    if (!claim.Ok()) {
        reason = claim.Problem();
        return Outcome::Failed;
    }

    bmp.AllocateUninitialized(int(width), int(height), ie24RGB);
    TIEBitmap* alpha = hasAlpha ? bmp.AlphaChannel() : nullptr;
    const TIEMemoryReservation bgraMemory = IEReserveMemory(uint64_t(bufferRows) * width * 4);
    std::vector<uint8_t> bgra(bufferRows * width * 4);
    auto rowPointer = [&](uint32_t y) -> png_bytep {
        if (!hasAlpha) return bmp.Scanline(int(y));
        return bgra.data() + (interlaced ? y : y % kRowsPerCall) * size_t(width) * 4;
    };
    auto splitRows = [&](uint32_t first, uint32_t count) {
        for (uint32_t y = first; y < first + count; ++y) {
            const uint8_t* s = rowPointer(y);
            uint8_t* d = bmp.Scanline(int(y));
            uint8_t* a = alpha->Scanline(int(y));
            for (uint32_t x = 0; x < width; ++x, s += 4, d += 3) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                a[x] = s[3];
            }
        }
    };

    TIERowProgress progress(status, int64_t(height) * passes);
    if (!progress.Update(0)) return Outcome::Aborted;
    png_bytep rows[kRowsPerCall];
    int64_t done = 0;
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < height; y += kRowsPerCall) {
            const png_uint_32 count = std::min(kRowsPerCall, height - y);
            for (png_uint_32 i = 0; i < count; ++i) rows[i] = rowPointer(y + i);
            if (!dec.ReadRows(rows, count)) {
                reason = dec.Failure();
                return Outcome::Failed;
            }
            if (hasAlpha && !interlaced) splitRows(y, count);
            done += count;
            if (!progress.Update(done)) return Outcome::Aborted;
        }
    }
    if (hasAlpha && interlaced) splitRows(0, height);
    return Outcome::Done;
}

// tEXt and zTXt chunks are Latin-1; the program's text is UTF-8.
std::string latin1ToUtf8(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void readMetadata(png_structp png, png_infop info, int colorType, TIOParamsVals& params) {
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
        // Dots per metre to dots per inch: 0.0254 m to the inch.
        if (const int dpi = IERoundDpi(resX * 0.0254); dpi > 0) params.SetDpiX(dpi);
        if (const int dpi = IERoundDpi(resY * 0.0254); dpi > 0) params.SetDpiY(dpi);
    }

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    params.InputICC.clear();
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength) && profile)
        params.InputICC.assign(profile, profile + profileLength);

    params.PNG_TextKeys.clear();
    params.PNG_TextValues.clear();
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text& t = texts[i];
        const bool international = t.compression >= PNG_ITXT_COMPRESSION_NONE;  // iTXt: UTF-8
        params.PNG_TextKeys.push_back(latin1ToUtf8(t.key, std::strlen(t.key)));
        if (!t.text)
            params.PNG_TextValues.emplace_back();
        else if (international)
            params.PNG_TextValues.emplace_back(t.text, t.itxt_length);
        else
            params.PNG_TextValues.push_back(latin1ToUtf8(t.text, t.text_length));
    }

    params.ColorMap.clear();
    png_colorp palette = nullptr;
    int entries = 0;
    if (colorType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &palette, &entries)) {
        for (int i = 0; i < entries; ++i)
            params.ColorMap.push_back(TRGB{palette[i].blue, palette[i].green, palette[i].red});
    }
}

// The header and, with `pixels`, the image; a description without the pixels
// has the chunks that come before the image data.
void readPng(TIEStream& stream, TIEBitmap& bmp, TIOParamsVals& params, TIEReadStatus& status,
             bool pixels) {
    const auto fail = [&](const std::string& reason) { IEReadFails(bmp, status, reason); };
    {
        uint8_t signature[8] = {};
        const int64_t start = stream.Position();
        const size_t got = stream.Read(signature, sizeof signature);
        stream.Seek(start);
        if (got == 0) return fail(IETr("파일이 비어 있습니다"));
        if (!IETryPNG(signature, got)) return fail(IETr(kIENotAnImage));
    }
    PngDecoder dec(stream);
    if (!dec.Create() || !dec.ReadInfo()) return fail(dec.Failure());

    png_structp png = dec.Png();
    png_infop info = dec.Info();
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // The file's own layout, before the output transformations.
    const int bitDepth = png_get_bit_depth(png, info);
    const int channels = png_get_channels(png, info);
    const int colorType = png_get_color_type(png, info);
    if (const std::string problem = IEImageSizeProblem(width, height, uint64_t(width) * height * 3);
        !problem.empty())
        return fail(problem);
    // The packed samples alone are a lower bound on the inflated data, which
    // also holds a filter byte per row (per row of each pass when interlaced).
    const uint64_t packed = uint64_t(width) * height * channels * bitDepth / 8;
    const int64_t left = stream.Size() - stream.Position();
    if (left >= 0 && packed > uint64_t(left) * kMaxDeflateRatio + kDeflateSlack)
        return fail(IETrF("%1 x %2 이미지를 담기에는 파일이 너무 짧습니다", width, height));
    const auto describe = [&] {
        params.Width = int32_t(width);
        params.Height = int32_t(height);
        params.BitsPerSample = bitDepth;
        params.SamplesPerPixel = channels;
        readMetadata(png, info, colorType, params);
    };
    if (!pixels) {
        bmp.Free();
        return describe();
    }

    std::string reason;
    switch (readPixels(dec, bmp, status, width, height, reason)) {
        case Outcome::Done:
            break;
        case Outcome::Aborted:
            return bmp.Free();
        case Outcome::Failed:
            return fail(reason);
    }
    // Every row is decoded: a damaged or missing end of the file costs only the
    // chunks that follow the image data.
    dec.ReadEnd();
    describe();
}

}  // namespace

void IEReadPNG(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params, TIEReadStatus& status) {
    readPng(stream, image, params, status, true);
}

void IEReadPNGInfo(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                   TIEReadStatus& status) {
    readPng(stream, image, params, status, false);
}

bool IETryPNG(const uint8_t* head, size_t size) {
    return size >= 8 && png_sig_cmp(head, 0, 8) == 0;
}
