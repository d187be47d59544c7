#include "rawinput/plugin_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "imaging/color_spaces.h"
#include "imaging/ie_builtin_formats.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_read_status.h"
#include "imaging/ie_stream.h"
#include "imaging/ie_translate.h"
#include "imaging/io_params.h"
#include "imaging/reader_util.h"
#include "imaging/tiff_structure.h"
#include "imaging/tiff_vocabulary.h"
#include "rawinput/exif_reader.h"
#include "rawinput/iex_plugin.h"
#include "rawinput/preview_fallback.h"

static_assert(IEX_MAX_PIXELS == TIEBitmap::kMaxPixels && int(IEX_PIXELFORMAT_1G) == int(ie1g) &&
                  int(IEX_PIXELFORMAT_24RGB) == int(ie24RGB),
              "the plug-in interface speaks the image library's sizes and formats");

namespace {

struct PluginLibrary {
    void* dl = nullptr;
    IEX_InitializeFunc initialize = nullptr;
    IEX_FinalizeFunc finalize = nullptr;
    IEX_GetInfoFunc getInfo = nullptr;
    IEX_SetInfoFunc setInfo = nullptr;
    IEX_SetCallBacksFunc setCallBacks = nullptr;
    IEX_ExecuteReadFunc executeRead = nullptr;
    IEX_ExecuteTryFunc executeTry = nullptr;
    IEX_ExecuteWriteFunc executeWrite = nullptr;
    IEX_AddParameterFunc addParameter = nullptr;
};

struct PluginFormat {
    std::shared_ptr<PluginLibrary> lib;
    int32_t index = 0;
    bool needsLock = true;
    bool hostReadsExif = false;  // the plug-in leaves the metadata to the host
    std::mutex lock;             // spans each initialise-to-finalise unless the plug-in needs none
};

// What one load fills and reports to: the reader's image, record and status.
struct ReadTarget {
    TIEBitmap& image;
    TIOParamsVals& params;
    TIEReadStatus& status;
};

// What the callbacks of one load see.
struct LoadContext {
    TIEStream* stream = nullptr;
    ReadTarget* read = nullptr;
    std::string paramText;
    bool describing = false;
    // The plug-in's claim on the memory budget, held until the load's image
    // has been taken over (IEX_PARAM_CLAIM_MEMORY).
    std::unique_ptr<TIEMemoryClaim> claim;
};

int cbProgress(int percent, void* ctx) {
    auto* c = static_cast<LoadContext*>(ctx);
    TIEReadStatus& status = c->read->status;
    try {
        if (status.Progress.OnProgress) status.Progress.OnProgress(percent);
    } catch (...) {
        // A progress handler that fails stops the load instead of unwinding
        // through the plug-in.
        status.Failed = true;
    }
    return status.Stopped() ? 1 : 0;
}

int32_t cbRead(void* buffer, int32_t count, void* ctx) {
    if (count <= 0) return 0;
    return int32_t(static_cast<LoadContext*>(ctx)->stream->Read(buffer, size_t(count)));
}

int32_t cbWrite(const void*, int32_t, void*) {
    return 0;
}  // loads never write

int cbSeek(int64_t position, void* ctx) {
    return static_cast<LoadContext*>(ctx)->stream->Seek(position) ? 0 : -1;
}

int64_t cbTell(void* ctx) {
    return static_cast<LoadContext*>(ctx)->stream->Position();
}
int64_t cbSize(void* ctx) {
    return static_cast<LoadContext*>(ctx)->stream->Size();
}

const char* cbGetParam(const char* key, void* ctx) {
    auto* c = static_cast<LoadContext*>(ctx);
    try {
        if (key && std::strcmp(key, IEX_PARAM_MEMORY_MB) == 0)
            c->paramText = std::to_string(IEImageMemoryBudget() >> 20);
        else if (key && std::strcmp(key, IEX_PARAM_DESCRIBE) == 0)
            c->paramText = c->describing ? "1" : "0";
        else if (key && std::strcmp(key, IEX_PARAM_THREADS) == 0)
            c->paramText = std::to_string(IEDecoderThreads());
        else if (key && std::strcmp(key, IEX_PARAM_CLAIM_MEMORY) == 0 && c->claim)
            c->paramText = c->claim->Problem();
        else
            c->paramText = c->read->params.GetProperty(key ? key : "");
    } catch (...) {
        c->paramText.clear();
    }
    return c->paramText.c_str();
}

void cbSetParam(const char* key, const char* value, void* ctx) {
    auto* c = static_cast<LoadContext*>(ctx);
    try {
        if (key && value && std::strcmp(key, IEX_PARAM_CLAIM_MEMORY) == 0) {
            unsigned long long width = 0, height = 0, bytes = 0;
            c->claim.reset();
            if (std::sscanf(value, "%llu %llu %llu", &width, &height, &bytes) == 3)
                c->claim = std::make_unique<TIEMemoryClaim>(width, height, bytes);
            return;
        }
        c->read->params.SetProperty(key ? key : "", value ? value : "");
    } catch (...) {
    }
}

const IEX_CallBacks kCallBacks = {cbProgress, cbRead, cbWrite,    cbSeek,
                                  cbTell,     cbSize, cbGetParam, cbSetParam};

int32_t infoInt(const PluginLibrary& lib, void* h, int32_t code, int32_t fallback = 0) {
    const void* p = lib.getInfo(h, code);
    return p ? *static_cast<const int32_t*>(p) : fallback;
}

std::string infoText(const PluginLibrary& lib, void* h, int32_t code) {
    const void* p = lib.getInfo(h, code);
    return p ? std::string(static_cast<const char*>(p)) : std::string();
}

void setSampleLayout(TIOParamsVals& p, int32_t pf) {
    switch (pf) {
        case ie1g:
            p.BitsPerSample = 1;
            p.SamplesPerPixel = 1;
            break;
        case ie8g:
        case ie8p:
            p.BitsPerSample = 8;
            p.SamplesPerPixel = 1;
            break;
        case ie16g:
            p.BitsPerSample = 16;
            p.SamplesPerPixel = 1;
            break;
        case ie48RGB:
            p.BitsPerSample = 16;
            p.SamplesPerPixel = 3;
            break;
        case ieCMYK:
            p.BitsPerSample = 8;
            p.SamplesPerPixel = 4;
            break;
        default:
            p.BitsPerSample = 8;
            p.SamplesPerPixel = 3;
            break;
    }
}

// The resolution the metadata gave, as whole dots per inch. The reader stores
// the EXIF resolution already converted to inches, so it is only rounded here.
void dpiFromExif(TIOParamsVals& p) {
    auto toDpi = [](double v) {
        return v >= double(std::numeric_limits<int32_t>::max())
                   ? std::numeric_limits<int32_t>::max()
                   : int32_t(std::lround(v));
    };
    if (p.EXIF_XResolution > 0 && std::isfinite(p.EXIF_XResolution))
        p.DpiX = toDpi(p.EXIF_XResolution);
    if (p.EXIF_YResolution > 0 && std::isfinite(p.EXIF_YResolution))
        p.DpiY = toDpi(p.EXIF_YResolution);
}

// Copies the plug-in's R, G, B rows into the image as B, G, R (or bilevel rows as
// they are). Returns false when the plug-in's answer does not describe an image.
bool takeRows(const PluginLibrary& lib, void* h, ReadTarget& read, int32_t w, int32_t h2,
              int32_t pf) {
    if (w <= 0 || h2 <= 0) return false;
    if (const std::string problem =
            IEImageSizeProblem(uint64_t(w), uint64_t(h2), uint64_t(w) * uint64_t(h2) * 3);
        !problem.empty()) {
        read.status.Fail(problem);
        return false;
    }
    TIEBitmap& bmp = read.image;
    if (pf == ie24RGB || pf == ie48RGB) {
        bmp.AllocateUninitialized(w, h2, TIEPixelFormat(pf));
        const IEX_RowDestination dest{bmp.Bits(), int32_t(bmp.RowLen())};
        if (lib.setInfo(h, pf == ie24RGB ? IEX_INFO_COPYROWSBGR : IEX_INFO_COPYROWSRGB48, &dest))
            return true;
    }
    const auto* rows = static_cast<const uint8_t*>(lib.getInfo(h, IEX_INFO_ROWS));
    if (!rows) return false;
    if (pf == ie48RGB) {
        std::memcpy(bmp.Bits(), rows, bmp.ByteSize());
        return true;
    }
    if (pf == ie1g) {
        bmp.AllocateUninitialized(w, h2, ie1g);
        std::memcpy(bmp.Bits(), rows, bmp.ByteSize());
        return true;
    }
    if (pf != ie24RGB) return false;
    bmp.AllocateUninitialized(w, h2, ie24RGB);
    const size_t rowLen = bmp.RowLen();
    for (int32_t y = 0; y < h2; ++y) {
        const uint8_t* s = rows + rowLen * size_t(y);
        uint8_t* d = bmp.Scanline(y);
        for (int32_t x = 0; x < w; ++x, s += 3, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    return true;
}

// One initialise-to-finalise pass over the file: load steps 2 to 6, the
// embedded preview decoded along with the metadata or not. A size-only pass
// that describes the file leaves the record as a full read would. Returns the
// kind of the decoder's failure (IEX_FAILURE_NONE when it read the file).
int32_t runPass(PluginFormat& fmt, TIEStream& stream, ReadTarget& read, int32_t mode,
                TIERawPreview preview, bool describing = false) {
    std::unique_lock<std::mutex> guard(fmt.lock, std::defer_lock);
    if (fmt.needsLock) guard.lock();
    const PluginLibrary& lib = *fmt.lib;
    TIOParamsVals& params = read.params;
    TIEReadStatus& status = read.status;

    void* h = lib.initialize(fmt.index);
    if (!h) {
        status.Fail(IETr("RAW 디코더를 시작할 수 없습니다"));
        return IEX_FAILURE_OTHER;
    }
    struct Finalizer {
        const PluginLibrary& lib;
        void* h;
        ~Finalizer() { lib.finalize(h); }
    } finalizer{lib, h};

    LoadContext ctx{&stream, &read, {}, describing, {}};
    stream.Seek(0);
    lib.setCallBacks(h, &kCallBacks, &ctx);

    if (infoInt(lib, h, IEX_INFO_HOSTREADSEXIF) != 0) {
        IEReadRawMetadata(stream, params, preview);
        dpiFromExif(params);
        stream.Seek(0);
    }

    // A development other than the classic one: the host's curve for the chosen
    // space, which the profile attached below describes.
    const bool developed = mode == IEX_READ_IMAGE && params.RAW_ColorSpace >= 0;
    if (mode == IEX_READ_IMAGE && (developed || params.RAW_Exposure != 0)) {
        const std::vector<uint16_t> table =
            developed
                ? IEColorSpaceToneTable(TIEColorSpace(params.RAW_ColorSpace), params.RAW_Exposure)
                : IEPowerToneTable(params.RAW_Gamma, params.RAW_Exposure);
        lib.setInfo(h, IEX_INFO_TONETABLE, table.data());
    }

    if (!lib.executeRead(h, mode)) {
        std::string why = infoText(lib, h, IEX_INFO_ERRORTEXT);
        // The plug-in's text is the program's own, translated as the host's are.
        status.Fail(why.empty() ? IETr("RAW 디코더가 파일을 읽지 못했습니다") : IETr(why.c_str()));
        // Only a decoder that leaves the metadata to the host has had it read.
        return fmt.hostReadsExif ? infoInt(lib, h, IEX_INFO_FAILURE, IEX_FAILURE_OTHER)
                                 : IEX_FAILURE_OTHER;
    }
    const int32_t w = infoInt(lib, h, IEX_INFO_WIDTH);
    const int32_t ht = infoInt(lib, h, IEX_INFO_HEIGHT);
    const int32_t pf = infoInt(lib, h, IEX_INFO_PIXELFORMAT, ie24RGB);
    params.Width = w;
    params.Height = ht;
    setSampleLayout(params, pf);
    if (mode == IEX_READ_IMAGE && !status.Stopped() && !takeRows(lib, h, read, w, ht, pf))
        status.Fail(IETr("RAW 디코더가 이미지를 내놓지 않았습니다"));
    if (developed && !status.Stopped()) {
        const TIEColorSpace space = TIEColorSpace(params.RAW_ColorSpace);
        params.InputICC = IEColorSpaceProfile(space);
        // EXIF knows sRGB and "uncalibrated"; the profile says which space it is.
        params.EXIF_ColorSpace = space == iecsSRGB ? 1 : 0xFFFF;
        IEExifMarkPresent(params, &TIOParamsVals::EXIF_ColorSpace);
    }
    return IEX_FAILURE_NONE;
}

// A pass whose decoder could not read the file, as the file's own structure
// explains it (rawinput/preview_fallback.h); the decoder is done with by now.
void explainFailure(TIEStream& stream, ReadTarget& read, int32_t failure, TIEFallbackPass pass) {
    if (read.status.Stopped() && failure != IEX_FAILURE_NONE)
        IEAfterRawDecoderFailure(stream, read.image, read.params, read.status, failure, pass);
}

// A thumbnail for a box (the grid's): when the metadata holds a preview and
// states the photograph's size, the decoder is not opened at all. False when
// the full thumbnail pass is needed; a preview decoded on the way is then left
// in `preview`, so that the pass need not decode it again.
bool boxedThumbnail(const PluginFormat& fmt, TIEStream& stream, ReadTarget& read,
                    TIEOwnedBitmap& preview) {
    TIOParamsVals& params = read.params;
    if (!fmt.hostReadsExif || params.ThumbnailBoxWidth <= 0 || params.ThumbnailBoxHeight <= 0)
        return false;
    params.Width = params.Height = 0;
    stream.Seek(0);
    IEReadRawMetadata(stream, params, TIERawPreview::Decode);
    dpiFromExif(params);
    if (!params.EXIF_Bitmap || params.EXIF_Bitmap->IsEmpty()) return false;
    if (params.Width <= 0 || params.Height <= 0) {
        preview = std::move(params.EXIF_Bitmap);
        return false;
    }
    // The stated size is the stored one; the decoder would deliver it upright.
    if (params.EXIF_Orientation >= 5 && params.EXIF_Orientation <= 8)
        std::swap(params.Width, params.Height);
    // RAW decoders deliver 8-bit RGB.
    setSampleLayout(params, ie24RGB);
    read.image.SwapWith(*params.EXIF_Bitmap);
    params.EXIF_Bitmap.reset();
    if (read.image.PixelFormat() != ie24RGB && read.image.PixelFormat() != ie1g)
        read.image.ConvertTo(ie24RGB);
    return true;
}

void pluginRead(const std::shared_ptr<PluginFormat>& fmt, TIEStream& stream, ReadTarget read) {
    TIOParamsVals& params = read.params;
    if (params.GetThumbnail) {
        TIEOwnedBitmap preview;
        if (boxedThumbnail(*fmt, stream, read, preview)) return;
        // The preview pass reads size and metadata only; the embedded preview the
        // metadata reader finds is the thumbnail.
        explainFailure(stream, read,
                       runPass(*fmt, stream, read, IEX_READ_INFO,
                               preview ? TIERawPreview::Skip : TIERawPreview::Decode),
                       TIEFallbackPass::Thumbnail);
        if (read.status.Stopped()) return;
        if (preview) params.EXIF_Bitmap = std::move(preview);
        if (params.EXIF_Bitmap && !params.EXIF_Bitmap->IsEmpty()) {
            read.image = *params.EXIF_Bitmap;
            if (read.image.PixelFormat() != ie24RGB && read.image.PixelFormat() != ie1g)
                read.image.ConvertTo(ie24RGB);
            return;
        }
        // No preview in the metadata: the plug-in delivers its own thumbnail
        // (RAW_GetExifThumbnail is set along with GetThumbnail). The record keeps
        // describing the file, whatever size the thumbnail has.
        const int32_t width = params.Width, height = params.Height;
        runPass(*fmt, stream, read, IEX_READ_IMAGE, TIERawPreview::Skip);
        if (!read.status.Stopped()) {
            params.Width = width;
            params.Height = height;
        }
        return;
    }
    explainFailure(stream, read, runPass(*fmt, stream, read, IEX_READ_IMAGE, TIERawPreview::Skip),
                   TIEFallbackPass::Image);
}

// What a camera's raw file looks like from the inside, whatever its name: the
// signatures of the makers' own containers, and among TIFF structures a DNG
// (its DNGVersion tag) or a directory of unprocessed sensor data (a colour
// filter array, or linear raw data), which is what a camera's TIFF-based raw
// formats hold beside their previews.
bool looksLikeCameraRaw(TIEStream& stream) {
    uint8_t head[64] = {};
    stream.Seek(0);
    const size_t n = stream.Read(head, sizeof head);
    const auto at = [&](size_t offset, const char* text, size_t length) {
        return n >= offset + length && std::memcmp(head + offset, text, length) == 0;
    };
    if (at(0, "FUJIFILM", 8) || at(0, "\0MRM", 4) || at(0, "FOVb", 4) || at(0, "IIRO", 4) ||
        at(0, "IIRS", 4) || at(0, "MMOR", 4) || at(0, "IIU\0", 4) || at(0, "NOKIARAW", 8) ||
        at(0, "ARRI", 4) || at(6, "HEAPCCDR", 8) || at(4, "ftypcrx ", 8) || at(0, "IIII", 4) ||
        at(0, "MMMM", 4))
        return true;
    const bool tiff = at(0, "II*\0", 4) || at(0, "MM\0*", 4);
    if (!tiff) return false;
    if (at(8, "CR\2\0", 4)) return true;  // Canon's CR2

    TIEByteSource source(stream);
    const TIETiffStructure tiffs(source, 0);
    if (!tiffs.IsValid()) return false;
    const auto holdsSensorData = [&](const TIETiffDirectory& dir) {
        const TIETiffEntry* photometric = dir.Find(ietiff::tag::kPhotometric);
        const std::optional<int64_t> v = photometric ? tiffs.Integer(*photometric) : std::nullopt;
        return v && (*v == ietiff::photometric::kColorFilterArray ||
                     *v == ietiff::photometric::kLinearRaw);
    };
    // A few directories of the chain and their sub-directories are enough:
    // cameras put the raw image next to the first.
    for (const TIETiffDirectory& dir : tiffs.ReadChain(4, true)) {
        if (dir.Find(ietiff::tag::kDngVersion) || holdsSensorData(dir)) return true;
        const TIETiffEntry* subs = dir.Find(ietiff::tag::kSubIFDs);
        for (uint32_t i = 0; subs && i < std::min<uint32_t>(subs->count, 8); ++i) {
            const std::optional<int64_t> offset = tiffs.IntegerAt(*subs, i);
            TIETiffDirectory sub;
            if (offset && *offset > 0 && *offset <= UINT32_MAX &&
                tiffs.ReadDirectory(uint32_t(*offset), sub) && holdsSensorData(sub))
                return true;
        }
    }
    return false;
}

template <typename F>
bool bind(void* dl, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(dl, name));
    return out != nullptr;
}

}  // namespace

std::string IEExecutableFolder() {
    std::vector<char> buf(4096);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return "./";
    std::string path(buf.data(), size_t(n));
    return path.substr(0, path.find_last_of('/') + 1);
}

int IEAddExtIOPlugin(const std::string& libraryPath) {
    std::string path = libraryPath;
    if (path.empty()) return 0;
    if (path.front() != '/') path = IEExecutableFolder() + path;

    auto lib = std::make_shared<PluginLibrary>();
    lib->dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib->dl) return 0;
    const bool complete = bind(lib->dl, "IEX_Initialize", lib->initialize) &&
                          bind(lib->dl, "IEX_Finalize", lib->finalize) &&
                          bind(lib->dl, "IEX_GetInfo", lib->getInfo) &&
                          bind(lib->dl, "IEX_SetInfo", lib->setInfo) &&
                          bind(lib->dl, "IEX_SetCallBacks", lib->setCallBacks) &&
                          bind(lib->dl, "IEX_ExecuteRead", lib->executeRead) &&
                          bind(lib->dl, "IEX_ExecuteTry", lib->executeTry) &&
                          bind(lib->dl, "IEX_ExecuteWrite", lib->executeWrite) &&
                          bind(lib->dl, "IEX_AddParameter", lib->addParameter);
    if (!complete) {
        dlclose(lib->dl);
        return 0;
    }
    // The library stays loaded for the life of the process: registered formats
    // point into it.
    int registered = 0;
    int32_t count = 1;
    for (int32_t i = 0; i < count; ++i) {
        void* h = lib->initialize(i);
        if (!h) break;
        if (i == 0) count = infoInt(*lib, h, IEX_INFO_FORMATCOUNT, 1);
        const int32_t flags = infoInt(*lib, h, IEX_INFO_FLAGS);
        const std::string name = infoText(*lib, h, IEX_INFO_NAME);
        const std::string exts = infoText(*lib, h, IEX_INFO_EXTENSIONS);
        const bool hostReadsExif = infoInt(*lib, h, IEX_INFO_HOSTREADSEXIF) != 0;
        lib->finalize(h);
        if (!(flags & IEX_FLAG_READS)) continue;

        auto fmt = std::make_shared<PluginFormat>();
        fmt->lib = lib;
        fmt->index = i;
        fmt->needsLock = !(flags & IEX_FLAG_NOLOCK);
        fmt->hostReadsExif = hostReadsExif;
        TIEFileFormatInfo info;
        info.FileType = IEFileFormatNextPluginType();
        info.FullName = name;
        info.Extensions = exts;
        info.ReadFunction = [fmt](TIEStream& s, TIEBitmap& image, TIOParamsVals& params,
                                  TIEReadStatus& status) {
            pluginRead(fmt, s, {image, params, status});
        };
        // A camera's file is read as one whatever it is named (a DNG saved as
        // ".tif" would otherwise be read for its preview).
        info.ClaimFunction = looksLikeCameraRaw;
        // Size and metadata: the decoder's read mode -1, no preview decoded.
        info.InfoFunction = [fmt](TIEStream& s, TIEBitmap& image, TIOParamsVals& params,
                                  TIEReadStatus& status) {
            ReadTarget read{image, params, status};
            explainFailure(s, read,
                           runPass(*fmt, s, read, IEX_READ_INFO, TIERawPreview::Skip, true),
                           TIEFallbackPass::Describe);
        };
        IEFileFormatAdd(std::move(info));
        ++registered;
    }
    return registered;
}

int IEInstallRawDecoder() {
    IERegisterBuiltinFormats();
    IEFileFormatRemove(ioRAW);
    // Beside the executable in a build folder; in the library folder after
    // `cmake --install` (bin/kelvara and lib/kelvara/rawlib.so).
    const int n = IEAddExtIOPlugin("rawlib.so");
    if (n > 0) return n;
    return IEAddExtIOPlugin(IEExecutableFolder() + "../" KELVARA_INSTALL_LIBDIR
                                                   "/kelvara/rawlib.so");
}
