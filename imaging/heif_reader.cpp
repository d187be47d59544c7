// HEIF (HEIC) and AVIF reading on libheif.
//
// Only the primary image is read: the other top-level images of a file (the
// frames of a burst, the rest of a collection) are not shown and not
// converted; ImageCount tells how many there are. Auxiliary images other than
// alpha (depth and disparity maps, HDR gain maps, segmentation mattes) are left
// alone; an alpha plane goes to the bitmap's alpha channel.
//
// Orientation: libheif applies the file's rotation, mirror and crop (irot,
// imir, clap) while decoding, so the pixels come out upright, and the record's
// orientation is 1 whatever the Exif item says (phones write the same turn
// there too): the picture stands upright exactly once.
//
// Depth: samples of more than 8 bits are decoded at their depth and reduced
// once, with rounding, to the 8 bits of ie24RGB. A caller that sets
// IsNativePixelFormat gets them scaled to 16 bits as ie48RGB instead.
//
// Colour: an ICC profile (colr 'prof' or 'rICC') goes to InputICC as it is; an
// nclx description becomes the ICC profile it describes, or, for sRGB, no
// profile and EXIF ColorSpace 1.

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/cicp_icc.h"
#include "imaging/exif_parser.h"
#include "imaging/ie_bitmap.h"
#include "imaging/ie_readers.h"
#include "imaging/ie_stream.h"
#include "imaging/ie_translate.h"
#include "imaging/io_params.h"
#include "imaging/jpeg_segments.h"
#include "imaging/memory_budget.h"
#include "imaging/reader_util.h"
#include "imaging/tiff_structure.h"

namespace {

// ---------------------------------------------------------------------------
// libheif reads through our stream.

struct StreamReader {
    TIEStream* stream = nullptr;
    int64_t size = 0;
};

int64_t getPosition(void* user) {
    return static_cast<StreamReader*>(user)->stream->Position();
}

// libheif asks only for bytes it was told exist (wait_for_file_size below).
int readBytes(void* data, size_t size, void* user) {
    // libheif reads empty boxes too, into no buffer at all.
    if (size == 0) return 0;
    auto* r = static_cast<StreamReader*>(user);
    try {
        return r->stream->Read(data, size) == size ? 0 : 1;
    } catch (...) {
        return 1;  // an exception must not cross libheif
    }
}

int seekTo(int64_t position, void* user) {
    auto* r = static_cast<StreamReader*>(user);
    if (position < 0 || position > r->size) return 1;
    try {
        return r->stream->Seek(position) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

heif_reader_grow_status waitForFileSize(int64_t target, void* user) {
    return target <= static_cast<StreamReader*>(user)->size
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kReader = {1, getPosition, readBytes, seekTo, waitForFileSize};

// libheif initialises itself on its first use, checking whether it has without
// a lock; the grid loads thumbnails on several threads at once. Initialised once
// here, for the life of the process.
void initialiseLibheif() {
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleFree>;
using Image = std::unique_ptr<heif_image, ImageFree>;

// A libheif failure in the program's own words (libheif's own message is
// English and names boxes and plug-ins), but for a limit libheif refused,
// whose sizes only its message names.
std::string errorText(const heif_error& e) {
    if (e.subcode == heif_suberror_Security_limit_exceeded)
        return IETrF("이미지 하나가 차지할 수 있는 크기보다 큽니다 (%1)",
                     e.message && *e.message ? e.message : "");
    switch (e.code) {
        case heif_error_Invalid_input:
            if (e.subcode == heif_suberror_End_of_data) return IETr(kIEEndsEarly);
            return IETr("파일이 손상되었습니다");
        case heif_error_Unsupported_filetype:
            return IETr(kIENotAnImage);
        case heif_error_Unsupported_feature:
            return IETr("이 프로그램이 읽지 못하는 방식으로 저장된 이미지입니다");
        case heif_error_Memory_allocation_error:
            return IETr("이미지를 디코딩할 메모리가 부족합니다");
        case heif_error_Decoder_plugin_error:
            return IETr("이미지 데이터를 디코딩할 수 없습니다");
        case heif_error_Plugin_loading_error:
            return IETr("이 이미지의 코덱을 불러올 수 없습니다");
        default:
            return IETr("파일을 디코딩할 수 없습니다");
    }
}

// ---------------------------------------------------------------------------
// The memory budget. One decode holds libheif's decoded planes and its
// interleaved RGB copy at once, then that copy and our bitmap (never larger
// than it): twice the interleaved size is the peak.

uint64_t decodeBytesPerPixel(bool deep, bool alpha) {
    return 2 * uint64_t(alpha ? 4 : 3) * (deep ? 2 : 1);
}

// libheif refuses, while it reads the file, every image item (tiles,
// thumbnails and auxiliary images included) with a side above its limit. An
// image within the budget may be a long panorama: the limit is the longest
// side such an image has when its other side is a sixteenth of it.
int heifSideLimit() {
    constexpr double kLongestAspect = 16;
    const double pixels = double(IEImageMemoryBudget()) / double(decodeBytesPerPixel(true, true));
    const double side = std::sqrt(pixels * kLongestAspect);
    return int(std::clamp(side, 256.0, double(INT32_MAX / 2)));
}

// While decoding, libheif checks the size the coded stream declares against the
// same limit: one made from the item's own size (before any crop, plus what an
// encoder pads to its block size) keeps a stream that declares a larger frame
// than its item from being decoded at that size. A 40 x 40 AVIF item can carry
// an AV1 frame of 40567 x 3341.
void limitDecodingTo(heif_context* ctx, heif_image_handle* h) {
    constexpr int kCodedPadding = 64;
    const int side =
        std::max({heif_image_handle_get_ispe_width(h), heif_image_handle_get_ispe_height(h),
                  heif_image_handle_get_width(h), heif_image_handle_get_height(h)});
    heif_context_set_maximum_image_size_limit(ctx, std::min(side, heifSideLimit()) + kCodedPadding);
}

uint64_t decodeBytes(int width, int height, bool deep, bool alpha) {
    return uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0)) *
           decodeBytesPerPixel(deep, alpha);
}

std::string budgetProblem(int width, int height, bool deep, bool alpha) {
    if (width <= 0 || height <= 0) return IEImageSizeProblem(0, 0, 0);
    return IEImageSizeProblem(uint64_t(width), uint64_t(height),
                              decodeBytes(width, height, deep, alpha));
}

// ---------------------------------------------------------------------------
// Metadata

// Every metadata item of a type; items larger than the file are overlapping
// extents of a hostile file and are skipped.
std::vector<std::vector<uint8_t>> metadataItems(heif_image_handle* h, const char* type,
                                                std::string_view contentType, int64_t fileSize) {
    std::vector<std::vector<uint8_t>> out;
    const int count = heif_image_handle_get_number_of_metadata_blocks(h, type);
    if (count <= 0) return out;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    const int got = heif_image_handle_get_list_of_metadata_block_IDs(h, type, ids.data(), count);
    for (int i = 0; i < got; ++i) {
        if (!contentType.empty()) {
            const char* ct = heif_image_handle_get_metadata_content_type(h, ids[size_t(i)]);
            if (!ct || contentType != ct) continue;
        }
        const size_t size = heif_image_handle_get_metadata_size(h, ids[size_t(i)]);
        if (size == 0 || (fileSize >= 0 && size > uint64_t(fileSize))) continue;
        std::vector<uint8_t> data(size);
        if (heif_image_handle_get_metadata(h, ids[size_t(i)], data.data()).code == heif_error_Ok)
            out.push_back(std::move(data));
    }
    return out;
}

bool isTiffHeader(const uint8_t* p, size_t left) {
    return left >= 4 && ((p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
                         (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42));
}

// An Exif item starts with the offset of the TIFF header from the end of that
// field (big-endian), usually 6 to skip "Exif\0\0", sometimes 0. Some writers
// get it wrong; a header right after "Exif\0\0" is taken then.
std::optional<size_t> tiffHeaderOffset(const std::vector<uint8_t>& item) {
    if (item.size() < 8) return std::nullopt;
    const uint64_t stated =
        (uint64_t(item[0]) << 24) | (item[1] << 16) | (item[2] << 8) | uint64_t(item[3]);
    if (stated <= item.size() - 4 &&
        isTiffHeader(item.data() + 4 + stated, item.size() - 4 - stated))
        return size_t(4 + stated);
    for (size_t at : {size_t(4), size_t(10)})
        if (at < item.size() && isTiffHeader(item.data() + at, item.size() - at)) return at;
    return std::nullopt;
}

void readExif(heif_image_handle* h, int64_t fileSize, TIOParamsVals& params) {
    for (const std::vector<uint8_t>& item : metadataItems(h, "Exif", {}, fileSize)) {
        const std::optional<size_t> at = tiffHeaderOffset(item);
        if (!at) continue;
        TIEByteSource source(item.data(), item.size());
        const TIETiffStructure tiff(source, *at);
        if (IEReadExifStructure(tiff, params, TIEExifAbsent::Keep).ifd0) return;
    }
}

// The XMP packet says nothing to a viewer once the pixels are upright, except
// an orientation: that is set to 1 as in the EXIF block.
void setXmpOrientationUpright(std::string& xmp) {
    const std::string name = "tiff:Orientation";
    for (size_t at = xmp.find(name); at != std::string::npos; at = xmp.find(name, at + 1)) {
        size_t v = at + name.size();
        // An attribute (tiff:Orientation="6") or an element (<tiff:Orientation>6<).
        if (v + 1 < xmp.size() && xmp[v] == '=' && (xmp[v + 1] == '"' || xmp[v + 1] == '\''))
            v += 2;
        else if (v < xmp.size() && xmp[v] == '>' && at > 0 && xmp[at - 1] == '<')
            v += 1;
        else
            continue;
        size_t end = v;
        while (end < xmp.size() && xmp[end] >= '0' && xmp[end] <= '9') ++end;
        if (end > v) xmp.replace(v, end - v, "1");
    }
}

void readXmp(heif_image_handle* h, int64_t fileSize, TIOParamsVals& params) {
    const auto items = metadataItems(h, "mime", "application/rdf+xml", fileSize);
    if (items.empty()) return;
    params.XMP_Info.assign(items.front().begin(), items.front().end());
    // A packet may be stored with its terminating zero.
    while (!params.XMP_Info.empty() && params.XMP_Info.back() == '\0') params.XMP_Info.pop_back();
    setXmpOrientationUpright(params.XMP_Info);
}

void readColour(heif_image_handle* h, TIOParamsVals& params) {
    params.InputICC.clear();
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(h);
    if (iccSize > 0 && iccSize < (64u << 20)) {
        std::vector<uint8_t> icc(iccSize);
        if (heif_image_handle_get_raw_color_profile(h, icc.data()).code == heif_error_Ok &&
            IEIccColorSpace(icc) == "RGB ") {
            params.InputICC = std::move(icc);
            return;
        }
    }
    heif_color_profile_nclx* raw = nullptr;
    // libheif hands over a description it could not make sense of (unknown
    // primaries, say) together with the error: it is ours to free either way.
    const heif_error e = heif_image_handle_get_nclx_color_profile(h, &raw);
    const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
    if (e.code != heif_error_Ok || !nclx) return;
    const int primaries = int(nclx->color_primaries),
              transfer = int(nclx->transfer_characteristics);
    if (IECicpIsSrgb(primaries, transfer)) {
        params.EXIF_ColorSpace = ietiff::colorspace::kSrgb;
        IEExifMarkPresent(params, &TIOParamsVals::EXIF_ColorSpace);
        return;
    }
    params.InputICC = IEIccProfileFromCicp(primaries, transfer);
    if (!params.InputICC.empty() && params.EXIF_ColorSpace == ietiff::colorspace::kSrgb)
        params.EXIF_ColorSpace = ietiff::colorspace::kUncalibrated;
}

// ---------------------------------------------------------------------------
// Pixels

// libheif reports progress for the tiles of a grid image; it cannot be stopped
// in between, so an abort takes effect once the decode returns.
struct ProgressBridge {
    TIEReadStatus* status = nullptr;
    std::optional<TIERowProgress> rows;
};

void onStart(heif_progress_step, int total, void* user) {
    auto* p = static_cast<ProgressBridge*>(user);
    p->rows.emplace(*p->status, total);
    p->rows->Update(0);
}

void onProgress(heif_progress_step, int done, void* user) {
    auto* p = static_cast<ProgressBridge*>(user);
    if (p->rows) p->rows->Update(done);
}

void onEnd(heif_progress_step, void*) {}

// A sample of `bits` significant bits to 8 or 16 bits, rounded.
inline uint8_t to8(uint32_t v, uint32_t max) {
    return uint8_t((std::min(v, max) * 255u + max / 2) / max);
}
inline uint16_t to16(uint32_t v, uint32_t max) {
    return uint16_t((std::min(v, max) * 65535u + max / 2) / max);
}

// Premultiplied colour back to straight colour, as the alpha channel expects.
inline uint32_t unpremultiply(uint32_t c, uint32_t a, uint32_t max) {
    return a == 0 ? 0 : std::min(max, (c * max + a / 2) / a);
}

enum class Outcome { Done, Failed, Aborted };

Outcome decodeInto(heif_context* ctx, heif_image_handle* h, const TIOParamsVals& params,
                   TIEReadStatus& status, bool reportProgress, TIEBitmap& bmp,
                   std::string& reason) {
    const bool alpha = heif_image_handle_has_alpha_channel(h) != 0;
    const bool premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(h) != 0;
    const bool deep = heif_image_handle_get_luma_bits_per_pixel(h) > 8;
    // The decode's peak is claimed before libheif allocates anything.
    const int itemWidth = heif_image_handle_get_width(h),
              itemHeight = heif_image_handle_get_height(h);
    if (itemWidth <= 0 || itemHeight <= 0) {
        reason = IEImageSizeProblem(0, 0, 0);
        return Outcome::Failed;
    }
    const TIEMemoryClaim claim(uint64_t(itemWidth), uint64_t(itemHeight),
                               decodeBytes(itemWidth, itemHeight, deep, alpha), alpha);
    if (!claim.Ok()) {
        reason = claim.Problem();
        return Outcome::Failed;
    }
    limitDecodingTo(ctx, h);

    const std::unique_ptr<heif_decoding_options, OptionsFree> options(
        heif_decoding_options_alloc());
    ProgressBridge bridge{&status, std::nullopt};
    if (options && reportProgress) {
        options->start_progress = onStart;
        options->on_progress = onProgress;
        options->end_progress = onEnd;
        options->progress_user_data = &bridge;
    }
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* raw = nullptr;
    const heif_error e = heif_decode_image(h, &raw, heif_colorspace_RGB, chroma, options.get());
    const Image image(raw);
    if (status.Stopped()) return Outcome::Aborted;
    if (e.code != heif_error_Ok || !image) {
        reason = errorText(e);
        return Outcome::Failed;
    }

    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int bits =
        deep ? heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
    const int channels = alpha ? 4 : 3;
    if (!plane || width <= 0 || height <= 0 || bits < 1 || bits > 16 ||
        stride < width * channels * (deep ? 2 : 1)) {
        reason = IETr("디코더가 쓸 수 있는 이미지를 내놓지 않았습니다");
        return Outcome::Failed;
    }
    const uint32_t max = (1u << bits) - 1;
    const bool wide = deep && params.IsNativePixelFormat;
    bmp.AllocateUninitialized(width, height, wide ? ie48RGB : ie24RGB);
    TIEBitmap* alphaChannel = alpha ? bmp.AlphaChannel() : nullptr;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = plane + size_t(y) * size_t(stride);
        uint8_t* d = bmp.Scanline(y);
        uint8_t* a = alphaChannel ? alphaChannel->Scanline(y) : nullptr;
        for (int x = 0; x < width; ++x) {
            uint32_t c[4] = {0, 0, 0, max};
            for (int k = 0; k < channels; ++k)
                c[k] = deep ? uint32_t(s[2 * k] | (s[2 * k + 1] << 8)) : s[k];
            s += channels * (deep ? 2 : 1);
            if (premultiplied)
                for (int k = 0; k < 3; ++k) c[k] = unpremultiply(c[k], c[3], max);
            if (wide) {
                auto* d16 = reinterpret_cast<uint16_t*>(d) + 3 * size_t(x);
                for (int k = 0; k < 3; ++k) d16[k] = to16(c[k], max);
            } else {
                // ie24RGB rows are B, G, R.
                d[3 * x] = to8(c[2], max);
                d[3 * x + 1] = to8(c[1], max);
                d[3 * x + 2] = to8(c[0], max);
            }
            if (a) a[x] = to8(c[3], max);
        }
    }
    return Outcome::Done;
}

// The thumbnail item for the grid: the smallest one that covers the box the
// photograph is shown in (width x height scaled to fit, never enlarged), or
// without a box the largest one. Null when none does.
Handle thumbnailFor(heif_image_handle* primary, const TIOParamsVals& params) {
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0) return nullptr;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    const int got = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    const int w = heif_image_handle_get_width(primary), h = heif_image_handle_get_height(primary);
    const bool boxed = params.ThumbnailBoxWidth > 0 && params.ThumbnailBoxHeight > 0;
    const double f = boxed ? std::min({1.0, double(params.ThumbnailBoxWidth) / w,
                                       double(params.ThumbnailBoxHeight) / h})
                           : 0.0;
    const int needW = int(std::floor(w * f)), needH = int(std::floor(h * f));
    Handle best;
    for (int i = 0; i < got; ++i) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[size_t(i)], &raw).code != heif_error_Ok)
            continue;
        Handle t(raw);
        const int tw = heif_image_handle_get_width(t.get()),
                  th = heif_image_handle_get_height(t.get());
        if (tw < needW || th < needH || tw <= 0 || th <= 0) continue;
        const int64_t area = int64_t(tw) * th;
        const int64_t bestArea = best ? int64_t(heif_image_handle_get_width(best.get())) *
                                            heif_image_handle_get_height(best.get())
                                      : 0;
        if (!best || (boxed ? area < bestArea : area > bestArea)) best = std::move(t);
    }
    return best;
}

void readHeif(TIEStream& stream, TIEBitmap& bmp, TIOParamsVals& params, TIEReadStatus& status,
              bool pixels) {
    const auto fail = [&](const std::string& reason) { IEReadFails(bmp, status, reason); };
    StreamReader reader{&stream, stream.Size()};
    if (reader.size < 0) return fail(IETr("파일 크기를 알 수 없습니다"));
    if (!stream.Seek(0)) return fail(IETr("파일을 읽을 수 없습니다"));

    initialiseLibheif();
    const Context ctx(heif_context_alloc());
    if (!ctx) return fail(IETr("메모리가 부족합니다"));
    heif_context_set_maximum_image_size_limit(ctx.get(), heifSideLimit());
    if (IEDecoderThreads() > 0)
        heif_context_set_max_decoding_threads(ctx.get(), IEDecoderThreads());
    heif_error e = heif_context_read_from_reader(ctx.get(), &kReader, &reader, nullptr);
    if (e.code != heif_error_Ok) return fail(errorText(e));
    heif_image_handle* rawPrimary = nullptr;
    e = heif_context_get_primary_image_handle(ctx.get(), &rawPrimary);
    const Handle primary(rawPrimary);
    if (e.code != heif_error_Ok || !primary) return fail(errorText(e));

    const int width = heif_image_handle_get_width(primary.get());
    const int height = heif_image_handle_get_height(primary.get());
    const int bits = heif_image_handle_get_luma_bits_per_pixel(primary.get());
    const bool alpha = heif_image_handle_has_alpha_channel(primary.get()) != 0;
    if (const std::string problem = budgetProblem(width, height, bits > 8, alpha); !problem.empty())
        return fail(problem);

    readExif(primary.get(), reader.size, params);
    // Upright as decoded, whatever the Exif item says.
    params.SetEXIF_Orientation(1);
    readXmp(primary.get(), reader.size, params);
    readColour(primary.get(), params);
    params.SetImageIndex(0);
    params.SetImageCount(std::max(1, heif_context_get_number_of_top_level_images(ctx.get())));
    params.ColorMap.clear();
    const auto describe = [&] {
        // The photograph's size, also when a thumbnail is delivered.
        params.Width = width;
        params.Height = height;
        params.BitsPerSample = bits > 0 ? bits : 8;
        params.SamplesPerPixel = alpha ? 4 : 3;
    };
    if (!pixels) {
        bmp.Free();
        return describe();
    }

    std::string reason;
    if (params.GetThumbnail) {
        if (const Handle thumbnail = thumbnailFor(primary.get(), params)) {
            switch (decodeInto(ctx.get(), thumbnail.get(), params, status, false, bmp, reason)) {
                case Outcome::Done:
                    return describe();
                case Outcome::Aborted:
                    return bmp.Free();
                case Outcome::Failed:
                    break;  // a damaged thumbnail: the image itself then
            }
        }
    }
    switch (decodeInto(ctx.get(), primary.get(), params, status, true, bmp, reason)) {
        case Outcome::Done:
            return describe();
        case Outcome::Aborted:
            return bmp.Free();
        case Outcome::Failed:
            return fail(reason);
    }
}

// The ftyp box's brands: the major brand and the compatible ones.
bool hasBrand(const uint8_t* head, size_t size, std::initializer_list<std::string_view> brands) {
    if (size < 16 || std::memcmp(head + 4, "ftyp", 4) != 0) return false;
    const uint32_t boxSize = (uint32_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
    const size_t end = std::min<size_t>(size, boxSize < 16 ? 16 : boxSize);
    for (size_t at = 8; at + 4 <= end; at += 4) {
        if (at == 12) continue;  // minor version
        const std::string_view brand(reinterpret_cast<const char*>(head + at), 4);
        for (std::string_view b : brands)
            if (brand == b) return true;
    }
    return false;
}

}  // namespace

void IEReadHEIF(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params, TIEReadStatus& status) {
    readHeif(stream, image, params, status, true);
}

void IEReadHEIFInfo(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TIEReadStatus& status) {
    readHeif(stream, image, params, status, false);
}

bool IETryHEIF(const uint8_t* head, size_t size) {
    // Still images of HEVC and of other codecs (mif1, msf1 for sequences).
    return hasBrand(head, size, {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"}) &&
           !IETryAVIF(head, size);
}

bool IETryAVIF(const uint8_t* head, size_t size) {
    return hasBrand(head, size, {"avif", "avis"});
}
