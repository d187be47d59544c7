// rawlib.so: the camera RAW decoder plug-in, built on LibRaw (thread-safe build).
//
// The plug-in never opens a path: LibRaw reads the file through a datastream
// over the host's read, seek, tell and size callbacks. Settings come from the
// host's record through the get-parameter callback; the image goes back as 8-bit
// R, G, B rows.
//
// How the record's RAW_ settings map onto LibRaw's processing parameters:
//   RAW_HalfSize          -> half_size (every 2x2 Bayer block becomes one pixel)
//   RAW_Gamma  g          -> gamm[0] = g, gamm[1] = 0: a pure power curve out = in^g
//                            (0.6 by default); no linear toe
//   RAW_Bright            -> bright (white level scale of the automatic brightening)
//   RAW_RedScale r,
//   RAW_BlueScale b       -> user_mul = the daylight multipliers with red x r and
//                            blue x b, when either differs from 1 and no automatic
//                            or camera white balance is asked for
//   RAW_QuickInterpolate  -> user_qual 0 (bilinear) when true, 3 (AHD) when false
//   RAW_UseAutoWB,
//   RAW_AutoAdjustColors  -> use_auto_wb (either one: both ask for colours balanced
//                            from the image itself)
//   RAW_UseCameraWB       -> use_camera_wb (the white balance the camera recorded)
//   RAW_FourColorRGB      -> four_color_rgb (two greens interpolated separately)
//   RAW_GetExifThumbnail  -> deliver the embedded thumbnail instead of the image;
//                            without one, a half-size decode
//   RAW_Camera            -> not used: LibRaw identifies the camera itself
//   RAW_ColorSpace        -> -1 (classic): output_color 1 (sRGB primaries) and the
//                            RAW_Gamma curve above; 0 sRGB, 1 Adobe RGB, 2 ProPhoto
//                            RGB, 3 linear sRGB: output_color 1, 2, 4, 1, with the
//                            host's tone table (IEX_INFO_TONETABLE) as the curve
//   RAW_OutputBits        -> output_bps 8 or 16 (16-bit rows, IEX_PIXELFORMAT_48RGB)
//   RAW_AutoBright        -> no_auto_bright when false
//   RAW_Highlights        -> highlight 0 clip, 1 unclip, 2 blend, 3 rebuild (LibRaw's 5)
//   RAW_Demosaic          -> user_qual 0 bilinear, 1 AHD (3), 2 DHT (11), 3 AAHD (12);
//                            -1 leaves RAW_QuickInterpolate in charge
// A tone table from the host replaces LibRaw's gamma curve: LibRaw hands over its
// values through the table it keeps for that curve, so the host's curve costs
// nothing extra. Without a table the output is LibRaw's own.

#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <libraw/libraw.h>
#ifdef KELVARA_HAVE_OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "rawinput/iex_plugin.h"

#define IEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Builds against LibRaw 0.20 (Debian 12) and 0.21. 0.21 moved the settings of
// unpacking, the memory ceiling among them, from imgdata.params to
// imgdata.rawparams, and keeps the JasPer stream of the datastream interface
// only in builds for old video formats.
#if LIBRAW_VERSION >= LIBRAW_MAKE_VERSION(0, 21, 0)
#define KELVARA_LIBRAW_UNPACK_PARAMS rawparams
#else
#define KELVARA_LIBRAW_UNPACK_PARAMS params
#endif
#if LIBRAW_VERSION < LIBRAW_MAKE_VERSION(0, 21, 0) || defined(LIBRAW_OLD_VIDEO_SUPPORT)
#define KELVARA_LIBRAW_JAS_STREAM 1
#endif

const char kFormatName[] = "Camera RAW";
// The usual RAW extensions and the ones of newer cameras.
const char kExtensions[] =
    "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2;"
    "DNG;CR3;ARW;NRW;RW2;RWL;SRW;3FR;IIQ;ERF;KDC;MOS;MEF;K25;MRW;FFF;DCS;RWZ";

// A LibRaw datastream over the host's callbacks. LibRaw reads many small pieces
// (single bytes while it parses headers and unpacks bit streams), so reads are
// served from a block buffer rather than one callback each.
class CallbackStream final : public LibRaw_abstract_datastream {
public:
    CallbackStream(const IEX_CallBacks& cb, void* ctx) : m_cb(cb), m_ctx(ctx) {
        m_size = m_cb.size ? m_cb.size(m_ctx) : 0;
        if (m_size < 0) m_size = 0;
    }

    int valid() override { return m_size > 0 ? 1 : 0; }
    // Whether a read asked for bytes past the end of the file, and how many.
    bool ReadPastEnd() const { return m_bytesPastEnd > 0; }
    uint64_t BytesPastEnd() const { return m_bytesPastEnd; }

    int read(void* ptr, size_t size, size_t nmemb) override {
        if (size == 0 || nmemb == 0) return 0;
        const size_t want = size * nmemb;
        if (want / size != nmemb) return 0;
        uint8_t* out = static_cast<uint8_t*>(ptr);
        size_t done = 0;
        while (done < want) {
            if (m_pos >= m_size) {
                m_bytesPastEnd += want - done;
                break;
            }
            if (inBuffer(m_pos)) {
                const size_t off = size_t(m_pos - m_bufStart);
                const size_t n = std::min(want - done, m_bufLen - off);
                std::memcpy(out + done, m_buf.get() + off, n);
                done += n;
                m_pos += int64_t(n);
            } else if (want - done >= kBlock) {
                // Large reads (whole strips of raw data) go straight to the caller.
                const int64_t n = direct(out + done, want - done);
                if (n <= 0) break;
                done += size_t(n);
                m_pos += n;
            } else if (!fill(m_pos)) {
                break;
            }
        }
        return int(done / size);
    }

    int seek(INT64 offset, int whence) override {
        int64_t target;
        switch (whence) {
            case SEEK_SET:
                target = offset;
                break;
            case SEEK_CUR:
                target = m_pos + offset;
                break;
            case SEEK_END:
                target = m_size + offset;
                break;
            default:
                return -1;
        }
        if (target < 0) return -1;
        m_pos = std::min<int64_t>(target, m_size);
        return 0;
    }

    INT64 tell() override { return m_pos; }
    INT64 size() override { return m_size; }

    int get_char() override {
        if (inBuffer(m_pos) || fill(m_pos)) {
            const int c = m_buf[size_t(m_pos - m_bufStart)];
            ++m_pos;
            return c;
        }
        if (m_pos >= m_size) ++m_bytesPastEnd;
        return -1;
    }

    char* gets(char* s, int sz) override {
        if (sz <= 0) return nullptr;
        int i = 0;
        while (i < sz - 1) {
            const int c = get_char();
            if (c < 0) break;
            s[i++] = char(c);
            if (c == '\n') break;
        }
        s[i] = 0;
        return i ? s : nullptr;
    }

    // LibRaw asks for one decimal number ("%d" or "%f") in text headers.
    int scanf_one(const char* fmt, void* val) override {
        int c;
        do {
            c = get_char();
        } while (c == ' ' || c == '\t' || c == '\n' || c == '\r');
        if (c < 0) return -1;
        char token[32];
        int n = 0;
        while (c >= 0 && n < int(sizeof token) - 1 &&
               (std::isdigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) {
            token[n++] = char(c);
            c = get_char();
        }
        token[n] = 0;
        if (c >= 0) --m_pos;  // the character after the number is not consumed
        return n ? std::sscanf(token, fmt, val) : 0;
    }

    int eof() override { return m_pos >= m_size ? 1 : 0; }
#ifdef KELVARA_LIBRAW_JAS_STREAM
    void* make_jas_stream() override {
        return nullptr;
    }
#endif

private:
    static constexpr size_t kBlock = 256 * 1024;
    // Buffer fills start small, since parsing a file's structure hops between
    // directories far apart, and double while the reading goes on where the
    // last fill ended, up to kBlock.
    static constexpr size_t kFirstFill = 16 * 1024;
    // A fill ends on a 16 KB boundary, where the host's blocks of the file end,
    // so that a hop to a directory does not make the host read the next block
    // for the few bytes past it; it takes at least kLeast bytes.
    static constexpr int64_t kAlign = 16 * 1024;
    static constexpr int64_t kLeast = 1024;

    bool inBuffer(int64_t pos) const {
        return pos >= m_bufStart && pos < m_bufStart + int64_t(m_bufLen);
    }

    bool fill(int64_t pos) {
        const bool onward = m_bufLen > 0 && pos == m_bufStart + int64_t(m_bufLen);
        m_fill = onward ? std::min(kBlock, m_fill * 2) : kFirstFill;
        int64_t end = (pos + int64_t(m_fill)) / kAlign * kAlign;
        if (end < pos + kLeast) end = (pos + kLeast + kAlign - 1) / kAlign * kAlign;
        const size_t want = size_t(end - pos);
        if (m_capacity < want) {  // grows with the fills; the old bytes are done with
            m_capacity = std::max(want, m_fill);
            m_buf = std::make_unique_for_overwrite<uint8_t[]>(m_capacity);
        }
        m_bufLen = 0;
        m_bufStart = pos;
        if (m_cb.seek(pos, m_ctx) != 0) return false;
        const int32_t n = m_cb.read(m_buf.get(), int32_t(want), m_ctx);
        if (n <= 0) return false;
        m_bufLen = size_t(n);
        return true;
    }

    int64_t direct(uint8_t* out, size_t count) {
        if (m_cb.seek(m_pos, m_ctx) != 0) return -1;
        int64_t total = 0;
        while (count > 0) {
            const int32_t chunk = int32_t(std::min<size_t>(count, 1u << 30));
            const int32_t n = m_cb.read(out + total, chunk, m_ctx);
            if (n <= 0) break;
            total += n;
            count -= size_t(n);
            if (n < chunk) break;
        }
        return total;
    }

    IEX_CallBacks m_cb;
    void* m_ctx;
    int64_t m_size = 0;
    int64_t m_pos = 0;
    uint64_t m_bytesPastEnd = 0;
    std::unique_ptr<uint8_t[]> m_buf;
    size_t m_capacity = 0;
    int64_t m_bufStart = 0;
    size_t m_bufLen = 0;
    size_t m_fill = kFirstFill;
};

// LibRaw keeps the undecoded sensor data after processing, so that an image can
// be processed again with other settings. We never do that: releasing it before
// the processed image is copied out lowers a decode's peak memory by the size
// of the raw data.
class DecoderLibRaw final : public LibRaw {
public:
    DecoderLibRaw() : LibRaw(0) {}

    // The object is about 750 KB, and its constructor clears all of it: mapped
    // already populated it costs one system call, where malloc's fresh pages
    // would fault in one at a time (some 190 faults, a millisecond or more on a
    // virtual machine, for each decode).
    static void* operator new(size_t size) {
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    static void operator delete(void* p, size_t size) { munmap(p, size); }
    // Puts the host's tone table in place of the curve LibRaw would make from its
    // gamma settings as it copies the image out: the table maps linear values
    // relative to white, and white is where LibRaw would put it (raised by the
    // automatic brightening unless that is off). LibRaw recomputes its curve in
    // the copy only while it has a histogram, so the histogram is set aside for
    // the copy (RestoreHistogram puts it back to be freed with the object).
    void UseToneTable(const std::vector<uint16_t>& table) {
        auto& out = get_internal_data_pointer()->output_data;
        const libraw_output_params_t& o = imgdata.params;
        int tWhite = 0x2000;
        if (out.histogram && !((o.highlight & ~2) || o.no_auto_bright)) {
            const int perc = int(imgdata.sizes.width * imgdata.sizes.height * o.auto_bright_thr);
            tWhite = 0;
            for (int c = 0; c < imgdata.idata.colors; ++c) {
                int val = 0x2000, total = 0;
                while (--val > 32)
                    if ((total += out.histogram[c][val]) > perc) break;
                tWhite = std::max(tWhite, val);
            }
        }
        const double white = double(tWhite << 3) / double(o.bright > 0 ? o.bright : 1.0f);
        const bool eight = o.output_bps == 8;
        for (int i = 0; i < 0x10000; ++i) {
            const double linear = std::min(65535.0, std::round(double(i) * 65535.0 / white));
            const uint16_t v = table[size_t(linear)];
            imgdata.color.curve[i] = eight ? uint16_t(((v + 128) / 257) << 8) : v;
        }
        m_histogram = out.histogram;
        out.histogram = nullptr;
    }
    void RestoreHistogram() {
        if (m_histogram) get_internal_data_pointer()->output_data.histogram = m_histogram;
        m_histogram = nullptr;
    }
    ~DecoderLibRaw() override { RestoreHistogram(); }

    // The processed image into rows `stride` bytes apart, exactly as
    // copy_mem_image writes it (B, G, R or R, G, B, 8 or 16 bits through the
    // curve, turned upright), but with the rows shared out among `threads`
    // threads: on one thread this pass over the whole image leaves every other
    // core idle. Images of other than three colours go to LibRaw's own copy.
    int CopyImage(uint8_t* scan0, int stride, bool bgr, int threads) {
        if ((imgdata.progress_flags & LIBRAW_PROGRESS_THUMB_MASK) < LIBRAW_PROGRESS_PRE_INTERPOLATE)
            return LIBRAW_OUT_OF_ORDER_CALL;
        if (imgdata.idata.colors != 3) return copy_mem_image(scan0, stride, bgr ? 1 : 0);
        libraw_image_sizes_t& sz = imgdata.sizes;
        const libraw_output_params_t& o = imgdata.params;
        if (const auto* histogram = libraw_internal_data.output_data.histogram) {
            // LibRaw's curve to the white of its automatic brightening, with
            // LibRaw's own arithmetic (the product in float, then truncated).
            int perc = int(float(sz.width * sz.height) * o.auto_bright_thr);
            if (libraw_internal_data.internal_output_params.fuji_width) perc /= 2;
            int tWhite = 0x2000;
            if (!((o.highlight & ~2) || o.no_auto_bright)) {
                tWhite = 0;
                for (int c = 0; c < 3; ++c) {
                    int val = 0x2000, total = 0;
                    while (--val > 32)
                        if ((total += histogram[c][val]) > perc) break;
                    tWhite = std::max(tWhite, val);
                }
            }
            gamma_curve(o.gamm[0], o.gamm[1], 2, int(float(tWhite << 3) / o.bright));
        }
        // flip_index reads the sizes as the copy sees them: the processed image
        // unshrunk, its sides swapped for a quarter turn.
        const libraw_image_sizes_t saved = sz;
        sz.iheight = sz.height;
        sz.iwidth = sz.width;
        if (sz.flip & 4) std::swap(sz.height, sz.width);
        const int width = sz.width, height = sz.height;
        const int64_t first = flip_index(0, 0);
        const int64_t colStep = flip_index(0, 1) - first;
        const int64_t rowStep = flip_index(1, 0) - first;
        sz = saved;
        const ushort(*image)[4] = imgdata.image;
        const ushort* curve = imgdata.color.curve;
        const bool eight = o.output_bps == 8;
        const int r = bgr ? 2 : 0, b = bgr ? 0 : 2;
#ifdef KELVARA_HAVE_OPENMP
#pragma omp parallel for schedule(static) num_threads(std::max(1, threads))
#else
        (void)threads;
#endif
        for (int row = 0; row < height; ++row) {
            int64_t at = first + row * rowStep;
            uint8_t* out = scan0 + int64_t(row) * stride;
            if (eight) {
                for (int col = 0; col < width; ++col, at += colStep, out += 3) {
                    const ushort* px = image[at];
                    out[r] = uint8_t(curve[px[0]] >> 8);
                    out[1] = uint8_t(curve[px[1]] >> 8);
                    out[b] = uint8_t(curve[px[2]] >> 8);
                }
            } else {
                auto* out16 = reinterpret_cast<uint16_t*>(out);
                for (int col = 0; col < width; ++col, at += colStep, out16 += 3) {
                    const ushort* px = image[at];
                    out16[r] = curve[px[0]];
                    out16[1] = curve[px[1]];
                    out16[b] = curve[px[2]];
                }
            }
        }
        return LIBRAW_SUCCESS;
    }

    void ReleaseRawData() {
        libraw_rawdata_t& rd = imgdata.rawdata;
        if (!rd.raw_alloc || rd.raw_alloc == static_cast<void*>(imgdata.image)) return;
        free(rd.raw_alloc);
        rd.raw_alloc = nullptr;
        rd.raw_image = nullptr;
        rd.color4_image = nullptr;
        rd.color3_image = nullptr;
        rd.float_image = nullptr;
        rd.float3_image = nullptr;
        rd.float4_image = nullptr;
    }

private:
    int (*m_histogram)[LIBRAW_HISTOGRAM_SIZE] = nullptr;
};

struct Handle {
    int32_t formatIndex = 0;
    IEX_CallBacks cb{};
    void* ctx = nullptr;
    bool haveCallbacks = false;

    int32_t width = 0, height = 0, pixelFormat = IEX_PIXELFORMAT_24RGB;
    std::vector<uint8_t> rows;        // R, G, B (8- or 16-bit samples)
    std::vector<uint16_t> toneTable;  // the host's curve, or empty
    std::string error;
    // After a full decode LibRaw keeps the processed image until the host takes
    // it: straight into the host's own rows (IEX_INFO_COPYROWSBGR) or as R, G, B rows
    // made on request (IEX_INFO_ROWS). Either way LibRaw's buffers are released
    // right after the one copy.
    std::unique_ptr<DecoderLibRaw> pending;
    // The threads the decode may use, for the copy as well.
    int threads = 1;

    // Scratch for the integer answers of GetInfo.
    int32_t answer = 0;

    // What LibRaw reported of the data while it went on decoding: the file
    // ended inside it, or it is damaged. It fills in what it could not read.
    bool dataEnded = false;
    bool dataDamaged = false;
    // LibRaw refused to open the file as unsupported, whatever the error text
    // made of it (a file LibRaw had to read past the end of reads "cut short").
    bool refusedAtOpen = false;
};

// LibRaw's report of bad data, which by default it prints to stderr: kept for
// the outcome of the load instead. An offset below 0 means the file ended.
void onDataError(void* data, const char*, const int offset) {
    auto* h = static_cast<Handle*>(data);
    if (offset < 0)
        h->dataEnded = true;
    else
        h->dataDamaged = true;
}

std::string param(const Handle& h, const char* key) {
    if (!h.cb.getParameter) return {};
    const char* v = h.cb.getParameter(key, h.ctx);
    return v ? v : "";
}

bool paramBool(const Handle& h, const char* key, bool fallback) {
    const std::string v = param(h, key);
    if (v.empty()) return fallback;
    return v == "1";
}

int paramInt(const Handle& h, const char* key, int fallback, int low, int high) {
    const std::string v = param(h, key);
    char* end = nullptr;
    const long n = v.empty() ? 0 : std::strtol(v.c_str(), &end, 10);
    if (v.empty() || !end || *end != 0 || n < low || n > high) return fallback;
    return int(n);
}

double paramDouble(const Handle& h, const char* key, double fallback) {
    const std::string v = param(h, key);
    if (v.empty() || v == "INVALID PROPERTY") return fallback;
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    return end && *end == 0 ? d : fallback;
}

// What a decode holds at its peak: the sensor data (two bytes a photosite in
// a mosaic, up to four samples of two bytes otherwise), LibRaw's image of four
// 16-bit samples a pixel (twice for SuperCCD sensors and pixels that are not
// square, which LibRaw turns or stretches into a second image), the 8-bit
// image the host makes of it, and room for the interpolation's buffers, the
// histogram and the curves.
uint64_t decodeBytes(LibRaw& lr) {
    const libraw_image_sizes_t& s = lr.imgdata.sizes;
    const unsigned shrink = lr.imgdata.params.half_size ? 1 : 0;
    const uint64_t pixels =
        uint64_t((s.width + shrink) >> shrink) * uint64_t((s.height + shrink) >> shrink);
    const uint64_t sensor =
        uint64_t(s.raw_width) * s.raw_height * (lr.imgdata.idata.filters ? 2 : 8);
    const bool secondImage = s.pixel_aspect != 1.0 || lr.is_fuji_rotated() != 0;
    constexpr uint64_t kWorkRoom = uint64_t(32) << 20;
    const uint64_t outputBytes = lr.imgdata.params.output_bps == 16 ? 6 : 3;
    return sensor + pixels * 8 * (secondImage ? 2 : 1) + pixels * outputBytes + kWorkRoom;
}

// Asks the host for the decode's memory (IEX_PARAM_CLAIM_MEMORY). Empty when
// it is there; otherwise why not. A host that does not hand out memory gives
// its budget for one image instead, which the decode must keep within.
std::string claimMemory(const Handle& h, LibRaw& lr) {
    const libraw_image_sizes_t& s = lr.imgdata.sizes;
    const unsigned shrink = lr.imgdata.params.half_size ? 1 : 0;
    const uint64_t bytes = decodeBytes(lr);
    if (h.cb.setParameter) {
        const std::string request = std::to_string((s.width + shrink) >> shrink) + " " +
                                    std::to_string((s.height + shrink) >> shrink) + " " +
                                    std::to_string(bytes);
        h.cb.setParameter(IEX_PARAM_CLAIM_MEMORY, request.c_str(), h.ctx);
        const std::string answer = param(h, IEX_PARAM_CLAIM_MEMORY);
        if (answer != "INVALID PROPERTY") return answer;
    }
    const double memoryMb = paramDouble(h, IEX_PARAM_MEMORY_MB, 0.0);
    if (memoryMb >= 1 && double(bytes) > memoryMb * 1048576.0)
        return IEX_TEXT("이미지가 너무 커서 쓸 수 있는 메모리에 들어가지 않습니다");
    return {};
}

// LibRaw's progress stages, in processing order, mapped onto 0..100.
int progressPercent(LibRaw_progress stage) {
    static const LibRaw_progress order[] = {
        LIBRAW_PROGRESS_OPEN,
        LIBRAW_PROGRESS_IDENTIFY,
        LIBRAW_PROGRESS_SIZE_ADJUST,
        LIBRAW_PROGRESS_LOAD_RAW,
        LIBRAW_PROGRESS_RAW2_IMAGE,
        LIBRAW_PROGRESS_REMOVE_ZEROES,
        LIBRAW_PROGRESS_BAD_PIXELS,
        LIBRAW_PROGRESS_DARK_FRAME,
        LIBRAW_PROGRESS_FOVEON_INTERPOLATE,
        LIBRAW_PROGRESS_SCALE_COLORS,
        LIBRAW_PROGRESS_PRE_INTERPOLATE,
        LIBRAW_PROGRESS_INTERPOLATE,
        LIBRAW_PROGRESS_MIX_GREEN,
        LIBRAW_PROGRESS_MEDIAN_FILTER,
        LIBRAW_PROGRESS_HIGHLIGHTS,
        LIBRAW_PROGRESS_FUJI_ROTATE,
        LIBRAW_PROGRESS_FLIP,
        LIBRAW_PROGRESS_APPLY_PROFILE,
        LIBRAW_PROGRESS_CONVERT_RGB,
        LIBRAW_PROGRESS_STRETCH,
    };
    const int n = int(sizeof order / sizeof order[0]);
    for (int i = 0; i < n; ++i)
        if (order[i] == stage) return (i + 1) * 95 / n;
    return 0;
}

int onLibRawProgress(void* data, LibRaw_progress stage, int, int) {
    auto* h = static_cast<Handle*>(data);
    if (!h->cb.progress) return 0;
    return h->cb.progress(progressPercent(stage), h->ctx) != 0 ? 1 : 0;
}

// The settings that decide the size LibRaw delivers and what it may allocate:
// all a size-only read needs.
void applySizeSettings(const Handle& h, LibRaw& lr, bool thumbnailFallback) {
    libraw_output_params_t& p = lr.imgdata.params;
    p.half_size = paramBool(h, "RAW_HALFSIZE", false) || thumbnailFallback;
    // LibRaw's own ceiling on what it allocates for one file follows the host's
    // budget for an image (LibRaw's default stays when the host has none).
    const double memoryMb = paramDouble(h, IEX_PARAM_MEMORY_MB, 0.0);
    if (memoryMb >= 1 && memoryMb < 4e9)
        lr.imgdata.KELVARA_LIBRAW_UNPACK_PARAMS.max_raw_memory_mb = unsigned(memoryMb);
}

void applySettings(const Handle& h, LibRaw& lr, bool thumbnailFallback) {
    applySizeSettings(h, lr, thumbnailFallback);
    libraw_output_params_t& p = lr.imgdata.params;
    p.output_bps = 8;
    p.output_color = 1;  // sRGB
    p.gamm[0] = paramDouble(h, "RAW_GAMMA", 0.6);
    p.gamm[1] = 0.0;
    if (!(p.gamm[0] > 0.0 && p.gamm[0] <= 10.0)) p.gamm[0] = 0.6;
    p.bright = float(paramDouble(h, "RAW_BRIGHT", 1.0));
    if (!(p.bright > 0.0f && p.bright <= 100.0f)) p.bright = 1.0f;
    p.user_qual = paramBool(h, "RAW_QUICKINTERPOLATE", true) ? 0 : 3;
    static const int kDemosaic[4] = {0, 3, 11, 12};  // bilinear, AHD, DHT, AAHD
    const int demosaic = paramInt(h, "RAW_DEMOSAIC", -1, -1, 3);
    if (demosaic >= 0) p.user_qual = kDemosaic[demosaic];
    static const int kHighlights[4] = {0, 1, 2, 5};  // clip, unclip, blend, rebuild
    p.highlight = kHighlights[paramInt(h, "RAW_HIGHLIGHTS", 0, 0, 3)];
    p.no_auto_bright = paramBool(h, "RAW_AUTOBRIGHT", true) ? 0 : 1;
    if (paramInt(h, "RAW_OUTPUTBITS", 8, 8, 16) == 16) p.output_bps = 16;
    // The primaries of the chosen space; its curve comes with the host's table.
    static const int kOutputColor[4] = {1, 2, 4, 1};  // sRGB, Adobe, ProPhoto, linear sRGB
    const int space = paramInt(h, "RAW_COLORSPACE", -1, -1, 3);
    if (space >= 0) p.output_color = kOutputColor[space];
    p.use_auto_wb =
        paramBool(h, "RAW_USEAUTOWB", false) || paramBool(h, "RAW_AUTOADJUSTCOLORS", false);
    p.use_camera_wb = paramBool(h, "RAW_USECAMERAWB", false);
    p.four_color_rgb = paramBool(h, "RAW_FOURCOLORRGB", false);
}

// Red and blue scales act on the daylight multipliers, which LibRaw knows only
// once the file is open.
void applyChannelScales(const Handle& h, LibRaw& lr) {
    libraw_output_params_t& p = lr.imgdata.params;
    const double red = paramDouble(h, "RAW_REDSCALE", 1.0);
    const double blue = paramDouble(h, "RAW_BLUESCALE", 1.0);
    if ((red == 1.0 && blue == 1.0) || p.use_auto_wb || p.use_camera_wb) return;
    if (!(red > 0 && red < 100 && blue > 0 && blue < 100)) return;
    const float* pre = lr.imgdata.color.pre_mul;
    if (!(pre[0] > 0 && pre[1] > 0 && pre[2] > 0)) return;
    p.user_mul[0] = float(pre[0] * red);
    p.user_mul[1] = pre[1];
    p.user_mul[2] = float(pre[2] * blue);
    p.user_mul[3] = pre[3] > 0 ? pre[3] : pre[1];
}

// LibRaw's flip code, as it applies it to its output: for an output pixel at
// (row, col), bit 2 swaps row and column, then bit 1 mirrors the row and bit 0
// the column within the stored image.
void flipRgb(std::vector<uint8_t>& rgb, int32_t& w, int32_t& h, int flip) {
    if (flip == 0) return;
    const bool swap = flip & 4;
    const int32_t ow = swap ? h : w, oh = swap ? w : h;
    std::vector<uint8_t> out(size_t(ow) * size_t(oh) * 3);
    for (int32_t oy = 0; oy < oh; ++oy) {
        for (int32_t ox = 0; ox < ow; ++ox) {
            int32_t r = oy, c = ox;
            if (swap) std::swap(r, c);
            if (flip & 2) r = h - 1 - r;
            if (flip & 1) c = w - 1 - c;
            std::memcpy(&out[(size_t(oy) * size_t(ow) + size_t(ox)) * 3],
                        &rgb[(size_t(r) * size_t(w) + size_t(c)) * 3], 3);
        }
    }
    rgb.swap(out);
    w = ow;
    h = oh;
}

struct JpegErr {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErr*>(cinfo->err)->jump, 1);
}

// Decodes an embedded JPEG thumbnail to R, G, B rows. Only plain C data lives
// across the setjmp, so a decode error cannot skip a destructor.
bool decodeJpeg(const uint8_t* data, size_t size, std::vector<uint8_t>& rgb, int32_t& w,
                int32_t& h) {
    jpeg_decompress_struct cinfo;
    JpegErr err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.output_message = [](j_common_ptr) {};
    uint8_t* out = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(out);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, const_cast<uint8_t*>(data), (unsigned long)size);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * 3;
    if (cinfo.output_components != 3 ||
        uint64_t(cinfo.output_width) * cinfo.output_height > uint64_t(IEX_MAX_PIXELS)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out = static_cast<uint8_t*>(std::malloc(stride * cinfo.output_height));
    if (!out) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    w = int32_t(cinfo.output_width);
    h = int32_t(cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    rgb.assign(out, out + stride * size_t(h));
    std::free(out);
    return true;
}

// The embedded thumbnail as R, G, B rows, turned upright like the main image.
bool readThumbnail(Handle& h, LibRaw& lr) {
    if (lr.unpack_thumb() != LIBRAW_SUCCESS) return false;
    const libraw_thumbnail_t& t = lr.imgdata.thumbnail;
    if (!t.thumb || t.tlength == 0) return false;
    std::vector<uint8_t> rgb;
    int32_t w = 0, ht = 0;
    if (t.tformat == LIBRAW_THUMBNAIL_JPEG) {
        if (!decodeJpeg(reinterpret_cast<const uint8_t*>(t.thumb), t.tlength, rgb, w, ht))
            return false;
    } else if (t.tformat == LIBRAW_THUMBNAIL_BITMAP && t.tcolors == 3) {
        w = t.twidth;
        ht = t.theight;
        if (w <= 0 || ht <= 0 || size_t(w) * size_t(ht) * 3 > t.tlength) return false;
        rgb.assign(reinterpret_cast<const uint8_t*>(t.thumb),
                   reinterpret_cast<const uint8_t*>(t.thumb) + size_t(w) * size_t(ht) * 3);
    } else {
        return false;
    }
    flipRgb(rgb, w, ht, lr.imgdata.sizes.flip);
    h.rows.swap(rgb);
    h.width = w;
    h.height = ht;
    return true;
}

bool fail(Handle& h, const std::string& why) {
    h.error = why;
    h.rows.clear();
    return false;
}

const char kCutShort[] = IEX_TEXT("이미지 데이터가 끝나기 전에 파일이 끝납니다");
const char kNotRaw[] = IEX_TEXT("이 프로그램이 읽는 RAW 파일이 아닙니다");
const char kDamagedData[] = IEX_TEXT("이미지 데이터가 손상되었습니다");
const char kReadFailed[] = IEX_TEXT("파일을 끝까지 읽을 수 없습니다");

// The kind of the last failure, for the host (IEX_INFO_FAILURE): LibRaw says
// "unsupported" for a file that is no RAW file, for one cut short and for a
// camera or a compression newer than itself, which the host tells apart by the
// file's structure.
int32_t failureKind(const Handle& h) {
    const std::string& error = h.error;
    if (error.empty()) return IEX_FAILURE_NONE;
    if (h.refusedAtOpen || error == kNotRaw) return IEX_FAILURE_UNSUPPORTED;
    if (error == kCutShort || error == kDamagedData || error == kReadFailed)
        return IEX_FAILURE_DAMAGED;
    return IEX_FAILURE_OTHER;
}

// A failed LibRaw call in the program's own words: LibRaw's texts ("Out of
// order call of libraw function", "Unsupported file format or not RAW file"
// for a file that is merely cut short) tell a photographer nothing.
std::string failureText(int rc, bool readPastEnd) {
    switch (rc) {
        case LIBRAW_UNSUFFICIENT_MEMORY:
        case LIBRAW_TOO_BIG:
        case LIBRAW_MEMPOOL_OVERFLOW:
            return IEX_TEXT("이미지가 너무 커서 쓸 수 있는 메모리에 들어가지 않습니다");
        case LIBRAW_CANCELLED_BY_CALLBACK:
            return IEX_TEXT("멈췄습니다");
        default:
            break;
    }
    if (readPastEnd) return kCutShort;
    switch (rc) {
        case LIBRAW_DATA_ERROR:
            return kDamagedData;
        case LIBRAW_IO_ERROR:
            return kReadFailed;
        case LIBRAW_FILE_UNSUPPORTED:
        case LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE:
            return kNotRaw;
        default:
            return IEX_TEXT("이미지 데이터를 디코딩할 수 없습니다");
    }
}

// Whether the file starts as one of the containers RAW files are made of: a
// TIFF structure (most formats, with the variants of ORF and RW2), a CIFF heap,
// an ISO base media file (CR3) or a FUJIFILM header.
bool looksLikeRawContainer(CallbackStream& stream) {
    uint8_t head[16] = {};
    if (stream.seek(0, SEEK_SET) != 0 || stream.read(head, 1, sizeof head) != int(sizeof head))
        return false;
    const auto is = [&](size_t at, const char* text, size_t n) {
        return std::memcmp(head + at, text, n) == 0;
    };
    return is(0, "II*\0", 4) || is(0, "MM\0*", 4) || is(0, "IIRO", 4) || is(0, "IIRS", 4) ||
           is(0, "IIU\0", 4) || is(6, "HEAPCCDR", 8) || is(4, "ftyp", 4) || is(0, "FUJIFILM", 8);
}

// Why a file did not open: LibRaw says "unsupported" alike for a file that is
// no RAW file and for one cut short before its image data. A RAW container
// that LibRaw had to read past the end of is the second kind.
std::string openFailureText(int rc, CallbackStream& stream) {
    if (rc == LIBRAW_UNSUFFICIENT_MEMORY || rc == LIBRAW_TOO_BIG || rc == LIBRAW_MEMPOOL_OVERFLOW ||
        rc == LIBRAW_CANCELLED_BY_CALLBACK)
        return failureText(rc, false);
    const bool readPastEnd = stream.ReadPastEnd();
    return readPastEnd && looksLikeRawContainer(stream) ? kCutShort : kNotRaw;
}

// The pending image as R, G, B rows in the handle, of 8- or 16-bit samples.
bool materialiseRows(Handle& h) {
    if (!h.pending) return !h.rows.empty();
    DecoderLibRaw& lr = *h.pending;
    int w = 0, ht = 0, colors = 0, bps = 0;
    lr.get_mem_image_format(&w, &ht, &colors, &bps);
    const size_t sample = size_t(bps / 8);
    h.rows.resize(size_t(w) * size_t(ht) * 3 * sample);
    int rc;
    if (colors == 3) {
        rc = lr.CopyImage(h.rows.data(), int(w * 3 * sample), false, h.threads);
    } else {
        // Monochrome sensors: spread the one channel over R, G, B.
        std::vector<uint8_t> gray(size_t(w) * size_t(ht) * sample);
        rc = lr.copy_mem_image(gray.data(), int(w * sample), 0);
        for (size_t i = 0; i < size_t(w) * size_t(ht); ++i)
            for (int c = 0; c < 3; ++c)
                std::memcpy(&h.rows[(i * 3 + size_t(c)) * sample], &gray[i * sample], sample);
    }
    h.pending.reset();
    if (rc != LIBRAW_SUCCESS) return fail(h, failureText(rc, false));
    return true;
}

// Straight into the host's rows: 24-bit images as B, G, R, 48-bit ones as R, G, B.
bool copyRows(Handle& h, const IEX_RowDestination& dest, int bps) {
    const int pixelBytes = 3 * bps / 8;
    if (!h.pending || !dest.rows || dest.stride < h.width * pixelBytes) return false;
    int w = 0, ht = 0, colors = 0, outBps = 0;
    h.pending->get_mem_image_format(&w, &ht, &colors, &outBps);
    if (colors != 3 || outBps != bps) return false;
    const int rc =
        h.pending->CopyImage(static_cast<uint8_t*>(dest.rows), dest.stride, bps == 8, h.threads);
    h.pending.reset();
    if (rc != LIBRAW_SUCCESS) return fail(h, failureText(rc, false));
    return true;
}

// LibRaw runs some of its loops on an OpenMP team, by default as large as the
// machine. A host that decodes several images at once says how many threads each
// may take, so that the teams of all its decodes do not outnumber the cores
// (their waiting threads would spin on time the other decodes need).
void useThreads(Handle& h) {
#ifdef KELVARA_HAVE_OPENMP
    thread_local const int byDefault = omp_get_max_threads();
    const double asked = paramDouble(h, IEX_PARAM_THREADS, 0.0);
    h.threads = asked >= 1 ? int(std::min<double>(asked, byDefault)) : byDefault;
    omp_set_num_threads(h.threads);
#else
    (void)h;
#endif
}

// Size only (read mode -1). Opening a file takes LibRaw a fraction of a
// millisecond, less than making and clearing its large object, so each thread
// keeps one for these reads (opening a stream recycles it).
bool readInfo(Handle& h, CallbackStream& stream) {
    thread_local std::unique_ptr<DecoderLibRaw> cached;
    if (!cached) cached = std::make_unique<DecoderLibRaw>();
    DecoderLibRaw& lr = *cached;
    lr.set_progress_handler(nullptr, nullptr);
    lr.set_dataerror_handler(onDataError, &h);
    h.dataEnded = h.dataDamaged = false;
    applySizeSettings(h, lr, false);
    std::string failure;
    int rc = lr.open_datastream(&stream);
    if (rc != LIBRAW_SUCCESS) {
        failure = openFailureText(rc, stream);
        h.refusedAtOpen = rc == LIBRAW_FILE_UNSUPPORTED;
    } else if ((rc = lr.adjust_sizes_info_only()) != LIBRAW_SUCCESS) {
        failure = failureText(rc, stream.ReadPastEnd());
    }
    // adjust_sizes_info_only has already turned the sizes by the orientation;
    // a description says so as a full read does.
    h.width = lr.imgdata.sizes.iwidth;
    h.height = lr.imgdata.sizes.iheight;
    if (failure.empty() && lr.imgdata.sizes.flip != 0 && h.cb.setParameter &&
        paramBool(h, IEX_PARAM_DESCRIBE, false))
        h.cb.setParameter("EXIF_ORIENTATION", "1", h.ctx);
    // Nothing of this call (its stream, the handle) stays with the object.
    lr.recycle_datastream();
    lr.set_dataerror_handler(nullptr, nullptr);
    if (!failure.empty()) {
        h.width = h.height = 0;
        return fail(h, failure);
    }
    return true;
}

bool executeRead(Handle& h, int32_t mode) {
    if (!h.haveCallbacks || !h.cb.read || !h.cb.seek || !h.cb.size)
        return fail(h, IEX_TEXT("입력 스트림이 없습니다"));
    h.rows.clear();
    h.pending.reset();
    h.refusedAtOpen = false;
    h.width = h.height = 0;
    h.pixelFormat = IEX_PIXELFORMAT_24RGB;

    CallbackStream stream(h.cb, h.ctx);
    if (!stream.valid()) return fail(h, IEX_TEXT("파일이 비어 있습니다"));
    if (mode == IEX_READ_INFO) return readInfo(h, stream);
    auto lr = std::make_unique<DecoderLibRaw>();
    lr->set_progress_handler(onLibRawProgress, &h);
    lr->set_dataerror_handler(onDataError, &h);
    h.dataEnded = h.dataDamaged = false;
    const bool wantThumb = mode == IEX_READ_IMAGE && paramBool(h, "RAW_GETEXIFTHUMBNAIL", false);
    applySettings(h, *lr, false);

    int rc = lr->open_datastream(&stream);
    if (rc != LIBRAW_SUCCESS) {
        h.refusedAtOpen = rc == LIBRAW_FILE_UNSUPPORTED;
        return fail(h, openFailureText(rc, stream));
    }
    applyChannelScales(h, *lr);

    if (wantThumb && readThumbnail(h, *lr)) {
        if (lr->imgdata.sizes.flip != 0 && h.cb.setParameter)
            h.cb.setParameter("EXIF_ORIENTATION", "1", h.ctx);
        return true;
    }
    if (wantThumb) applySettings(h, *lr, true);  // no embedded thumbnail: half size

    // The memory of the decode is claimed from the host before any of it is
    // allocated; the host may wait for it, or refuse the image.
    if (std::string refused = claimMemory(h, *lr); !refused.empty()) return fail(h, refused);

    useThreads(h);
    const uint64_t pastEndBefore = stream.BytesPastEnd();
    rc = lr->unpack();
    if (rc != LIBRAW_SUCCESS) return fail(h, failureText(rc, stream.ReadPastEnd() || h.dataEnded));
    // LibRaw makes up what a file cut short or damaged no longer holds and goes
    // on: such an image is not the photograph. (A decoder may look a few bytes
    // ahead of its data, but not a row's worth.)
    constexpr uint64_t kLookAhead = 64;
    if (h.dataEnded || stream.BytesPastEnd() - pastEndBefore > kLookAhead)
        return fail(h, kCutShort);
    if (h.dataDamaged) return fail(h, IEX_TEXT("이미지 데이터가 손상되었습니다"));
    rc = lr->dcraw_process();
    if (rc != LIBRAW_SUCCESS) return fail(h, failureText(rc, stream.ReadPastEnd()));

    int w = 0, ht = 0, colors = 0, bps = 0;
    lr->get_mem_image_format(&w, &ht, &colors, &bps);
    if (w <= 0 || ht <= 0 || (bps != 8 && bps != 16) || (colors != 3 && colors != 1))
        return fail(h, IEX_TEXT("이 프로그램이 읽지 못하는 이미지 구성입니다"));
    if (int64_t(w) * int64_t(ht) > IEX_MAX_PIXELS) return fail(h, IEX_TEXT("이미지가 너무 큽니다"));
    const int flip = lr->imgdata.sizes.flip;
    lr->ReleaseRawData();
    if (!h.toneTable.empty()) lr->UseToneTable(h.toneTable);
    h.width = w;
    h.height = ht;
    if (bps == 16) h.pixelFormat = IEX_PIXELFORMAT_48RGB;
    h.pending = std::move(lr);
    if (h.cb.progress) h.cb.progress(100, h.ctx);
    // LibRaw turned the pixels upright by the camera's orientation; the record
    // must say so, or viewers would turn the image a second time.
    if (flip != 0 && h.cb.setParameter) h.cb.setParameter("EXIF_ORIENTATION", "1", h.ctx);
    return true;
}

}  // namespace

IEX_EXPORT void* IEX_Initialize(int32_t formatIndex) {
    if (formatIndex != 0) return nullptr;
    try {
        auto* h = new Handle;
        h->formatIndex = formatIndex;
        return h;
    } catch (...) {
        return nullptr;
    }
}

IEX_EXPORT void IEX_Finalize(void* handle) {
    delete static_cast<Handle*>(handle);
}

IEX_EXPORT const void* IEX_GetInfo(void* handle, int32_t code) {
    auto* h = static_cast<Handle*>(handle);
    if (!h) return nullptr;
    switch (code) {
        case IEX_INFO_WIDTH:
            return &h->width;
        case IEX_INFO_HEIGHT:
            return &h->height;
        case IEX_INFO_PIXELFORMAT:
            return &h->pixelFormat;
        case IEX_INFO_ROWS:
            try {
                if (!materialiseRows(*h)) return nullptr;
            } catch (...) {
                fail(*h, IEX_TEXT("이미지를 담을 메모리가 부족합니다"));
                return nullptr;
            }
            return h->rows.empty() ? nullptr : h->rows.data();
        case IEX_INFO_FLAGS:
            // Every load has its own LibRaw object, so loads need no lock.
            h->answer = IEX_FLAG_READS | IEX_FLAG_NOLOCK;
            return &h->answer;
        case IEX_INFO_NAME:
            return kFormatName;
        case IEX_INFO_EXTENSIONS:
            return kExtensions;
        case IEX_INFO_HOSTREADSEXIF:
            h->answer = 1;
            return &h->answer;
        case IEX_INFO_FORMATCOUNT:
            h->answer = 1;
            return &h->answer;
        case IEX_INFO_ERRORTEXT:
            return h->error.c_str();
        case IEX_INFO_FAILURE:
            h->answer = failureKind(*h);
            return &h->answer;
        default:
            return nullptr;
    }
}

IEX_EXPORT int IEX_SetInfo(void* handle, int32_t code, const void* value) {
    auto* h = static_cast<Handle*>(handle);
    if (!h || !value) return 0;
    try {
        switch (code) {
            case IEX_INFO_COPYROWSBGR:
                return copyRows(*h, *static_cast<const IEX_RowDestination*>(value), 8) ? 1 : 0;
            case IEX_INFO_COPYROWSRGB48:
                return copyRows(*h, *static_cast<const IEX_RowDestination*>(value), 16) ? 1 : 0;
            case IEX_INFO_TONETABLE: {
                const auto* table = static_cast<const uint16_t*>(value);
                h->toneTable.assign(table, table + 0x10000);
                return 1;
            }
            default:
                return 0;
        }
    } catch (...) {
        return 0;
    }
}

IEX_EXPORT void IEX_SetCallBacks(void* handle, const IEX_CallBacks* callbacks, void* ctx) {
    auto* h = static_cast<Handle*>(handle);
    if (!h || !callbacks) return;
    h->cb = *callbacks;
    h->ctx = ctx;
    h->haveCallbacks = true;
}

IEX_EXPORT int IEX_ExecuteRead(void* handle, int32_t mode) {
    auto* h = static_cast<Handle*>(handle);
    if (!h) return 0;
    if (mode != IEX_READ_INFO && mode != IEX_READ_IMAGE)
        return fail(*h, IEX_TEXT("알 수 없는 읽기 방식입니다"));
    try {
        return executeRead(*h, mode) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return fail(*h, IEX_TEXT("이미지를 담을 메모리가 부족합니다"));
    } catch (...) {
        return fail(*h, IEX_TEXT("RAW 디코더가 실패했습니다"));
    }
}

IEX_EXPORT int IEX_ExecuteTry(void*) {
    return 0;
}
IEX_EXPORT int IEX_ExecuteWrite(void*) {
    return 0;
}
IEX_EXPORT void IEX_AddParameter(void*, const char*, const char*) {}
