#include "writers/jpeg_writer.h"

// clang-format off
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_errors.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/ie_translate.h"
#include "imaging/io_params.h"
#include "imaging/jpeg_segments.h"
#include "imaging/memory_budget.h"
#include "imaging/safe_file.h"
#include "writers/four_components.h"

namespace {

// The codec's output is handed to the stream in blocks of this size.
constexpr size_t kDestBufferSize = 65536;

bool isExifApp1(const TIEMarkerList::Marker& m) {
    return m.type == kJpegApp1 && m.data.size() >= 5 &&
           std::memcmp(m.data.data(), "Exif\0", 5) == 0;
}

// What each JPEG_ColorSpace value feeds the codec and what the file stores.
struct ColorLayout {
    int inputComponents;
    J_COLOR_SPACE inColorSpace;
    J_COLOR_SPACE storedColorSpace;
};

ColorLayout colorLayoutOf(TIOJPEGColorspace cs) {
    // ie24RGB rows hold B, G, R. The codec's BGR input reads them in place and
    // yields exactly what R, G, B rows would, so the 3-component layouts need
    // no reordered copy of each row.
    switch (cs) {
        case ioJPEG_GRAYLEV:
            return {3, JCS_EXT_BGR, JCS_GRAYSCALE};
        case ioJPEG_YCbCr:
            return {3, JCS_EXT_BGR, JCS_YCbCr};
        case ioJPEG_CMYK:
            return {4, JCS_CMYK, JCS_CMYK};
        case ioJPEG_YCbCrK:
            return {4, JCS_CMYK, JCS_YCCK};
        case ioJPEG_RGB:
        default:
            return {3, JCS_EXT_BGR, JCS_RGB};
    }
}

// The largest side a JPEG file can hold.
constexpr int kMaxJpegSide = JPEG_MAX_DIMENSION;

// A codec failure in the program's own words where it is something a user can
// meet; otherwise the codec's text with its numbers filled in.
std::string codecMessage(j_common_ptr cinfo) {
    switch (cinfo->err->msg_code) {
        case JERR_OUT_OF_MEMORY:
        case JERR_NO_BACKING_STORE:
            return IETr("이미지를 인코딩할 메모리가 부족합니다");
        case JERR_BAD_LENGTH:
            return IETr("메타데이터 세그먼트가 JPEG 세그먼트의 최대 길이(65533바이트)보다 깁니다");
        case JERR_IMAGE_TOO_BIG:
        case JERR_WIDTH_OVERFLOW:
            return IETrF("이미지가 JPEG 파일에 담기에 너무 큽니다 (한 변이 많아야 %1픽셀)",
                         kMaxJpegSide);
        default:
            break;
    }
    char text[JMSG_LENGTH_MAX] = "";
    (*cinfo->err->format_message)(cinfo, text);
    return IETrF("JPEG 인코더가 실패했습니다: %1", text);
}

// Everything the codec's callbacks reach. The compressor comes first so that a
// callback can find the rest from the compressor pointer.
struct Encoder {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_destination_mgr dest;
    std::jmp_buf jump;
    TIEStream* stream;
    const TIEProgressRec* progress;
    JOCTET* buffer;
    // An exception the stream raised inside a codec callback, carried past the
    // codec's C frames and raised again once they are left.
    std::exception_ptr* pendingException;
    bool codecFailed;
};

Encoder& encoderOf(j_common_ptr cinfo) {
    return *reinterpret_cast<Encoder*>(cinfo);
}

// The codec is C: nothing may unwind through it. Its error exit therefore
// jumps back to runCodec(), which returns normally; the exception is raised
// only after that. The callbacks hold no objects with destructors.
void errorExit(j_common_ptr cinfo) {
    // Too few scanlines is reported by jpeg_finish_compress; it is not treated
    // as an error.
    if (cinfo->err->msg_code == JERR_TOO_LITTLE_DATA) return;
    Encoder& e = encoderOf(cinfo);
    e.progress->SetAborting();
    e.codecFailed = true;
    std::longjmp(e.jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level) {
    if (level < 0) ++cinfo->err->num_warnings;
}

void outputMessage(j_common_ptr) {}

// Hands bytes to the stream; a short write sets the abort flag and encoding
// goes on. False when the stream raised (the exception is kept).
bool flushToStream(Encoder& e, size_t count) noexcept {
    if (count == 0) return true;
    try {
        if (e.stream->Write(e.buffer, count) != count) e.progress->SetAborting();
    } catch (...) {
        *e.pendingException = std::current_exception();
        return false;
    }
    return true;
}

void initDestination(j_compress_ptr cinfo) {
    Encoder& e = encoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    e.dest.next_output_byte = e.buffer;
    e.dest.free_in_buffer = kDestBufferSize;
}

boolean emptyOutputBuffer(j_compress_ptr cinfo) {
    Encoder& e = encoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!flushToStream(e, kDestBufferSize)) std::longjmp(e.jump, 2);
    e.dest.next_output_byte = e.buffer;
    e.dest.free_in_buffer = kDestBufferSize;
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    Encoder& e = encoderOf(reinterpret_cast<j_common_ptr>(cinfo));
    if (!flushToStream(e, kDestBufferSize - e.dest.free_in_buffer)) std::longjmp(e.jump, 2);
    e.dest.next_output_byte = e.buffer;
    e.dest.free_in_buffer = kDestBufferSize;
}

// Settings taken from the record before the codec runs.
struct EncodeSettings {
    ColorLayout layout;
    int quality;
    int dctMethod;  // -1: the codec's default
    bool optimalHuffman;
    int smoothing;
    bool progressive;
    bool writeJfif;
    // Four components as TIFF stores them: the ink amounts, without the
    // codec's APP14 and without JFIF.
    bool tiffInks;
    UINT16 xDensity, yDensity;
};

// Sorts the marker list by type and puts the EXIF APP1 first among the APP1s.
void sortMarkers(TIEMarkerList& list) {
    std::vector<TIEMarkerList::Marker> items;
    items.reserve(size_t(list.Count()));
    for (int i = 0; i < list.Count(); ++i) items.push_back(std::move(list.Item(i)));
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.type < b.type; });
    const auto firstApp1 =
        std::find_if(items.begin(), items.end(), [](const auto& m) { return m.type == kJpegApp1; });
    const auto exif = std::find_if(items.begin(), items.end(), isExifApp1);
    if (firstApp1 != items.end() && exif != items.end()) std::rotate(firstApp1, exif, exif + 1);
    list.Clear();
    for (auto& m : items) list.AddMarker(m.type, std::move(m.data));
}

// The ICC colour space that describes what the codec stores.
const char* iccSpaceOf(J_COLOR_SPACE stored) {
    switch (stored) {
        case JCS_GRAYSCALE:
            return "GRAY";
        case JCS_CMYK:
        case JCS_YCCK:
            return "CMYK";
        default:
            return "RGB ";
    }
}

// The stored segments as they go out with these pixels, in the sorted order of
// the list. Whatever described the old encoding or showed the old pixels stays
// behind (the codec writes its own APP0 or APP14); a Photoshop segment loses
// its thumbnail; an ICC profile goes only where it describes the stored colour
// space, and the record's own profile is written when the list has none.
std::vector<TIEMarkerList::Marker> segmentsToWrite(const TIOParamsVals& p, J_COLOR_SPACE stored) {
    const TIEMarkerList& markers = p.JPEG_Markers;
    const std::string iccSpace = iccSpaceOf(stored);
    const std::optional<std::string> listSpace = IEIccColorSpaceOfSegments(markers);
    const bool keepListIcc = !listSpace || *listSpace == iccSpace;
    bool listHasIcc = false;
    std::vector<TIEMarkerList::Marker> out;
    for (int i = 0; i < markers.Count(); ++i) {
        const TIEMarkerList::Marker& m = markers.Item(i);
        if (IEJpegSegmentDescribesOldPixels(m)) continue;
        if (IEJpegSegmentIsIccChunk(m)) {
            listHasIcc = true;
            if (keepListIcc) out.push_back(m);
            continue;
        }
        if (IEJpegSegmentIsPhotoshop(m)) {
            if (std::optional<std::vector<uint8_t>> rest =
                    IEPhotoshopSegmentWithoutThumbnail(m.data)) {
                if (!rest->empty()) out.push_back({m.type, std::move(*rest)});
                continue;
            }
        }
        out.push_back(m);
    }
    if (!listHasIcc && IEIccColorSpace(p.InputICC) == iccSpace) {
        auto at = std::find_if(out.begin(), out.end(),
                               [](const TIEMarkerList::Marker& m) { return m.type > kJpegApp2; });
        for (std::vector<uint8_t>& chunk : IEIccProfileSegments(p.InputICC))
            at = out.insert(at, {kJpegApp2, std::move(chunk)}) + 1;
    }
    return out;
}

// Runs the codec from creation to the last scanline. Returns false when the
// codec or the stream failed; the caller destroys the compressor either way.
// Only trivially destructible locals live here, because the codec's errors
// come back through longjmp.
bool runCodec(Encoder& e, const EncodeSettings& s, const TIEBitmap& image,
              const std::vector<TIEMarkerList::Marker>& segments, uint8_t* rowBuffer) {
    if (setjmp(e.jump) != 0) return false;

    jpeg_create_compress(&e.cinfo);
    e.cinfo.dest = &e.dest;

    jpeg_compress_struct& c = e.cinfo;
    c.image_width = JDIMENSION(image.Width());
    c.image_height = JDIMENSION(image.Height());
    c.input_components = s.layout.inputComponents;
    c.in_color_space = s.layout.inColorSpace;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, s.layout.storedColorSpace);
    c.density_unit = 1;
    c.X_density = s.xDensity;
    c.Y_density = s.yDensity;
    if (s.dctMethod >= 0) c.dct_method = J_DCT_METHOD(s.dctMethod);
    c.optimize_coding = s.optimalHuffman ? TRUE : FALSE;
    c.smoothing_factor = s.smoothing;
    jpeg_set_quality(&c, s.quality, TRUE);
    if (s.writeJfif) c.write_JFIF_header = TRUE;
    if (s.tiffInks) c.write_Adobe_marker = FALSE;
    if (s.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);

    for (const TIEMarkerList::Marker& m : segments) {
        // Anything that does not fit a segment goes to the codec as too long,
        // so it fails with the codec's own "Bogus marker length".
        const unsigned len = m.data.size() > 0xFFFF ? 0xFFFFu : unsigned(m.data.size());
        jpeg_write_marker(&c, m.type, m.data.data(), len);
    }

    const int height = image.Height();
    int rowsDone = 0;
    for (int y = 0; y < height; ++y) {
        JSAMPROW row;
        if (s.layout.inputComponents == 4) {
            IERgbRowToFourComponents(image.Scanline(y), rowBuffer, image.Width(), s.tiffInks);
            row = rowBuffer;
        } else {
            row = const_cast<JSAMPROW>(image.Scanline(y));
        }
        rowsDone += int(jpeg_write_scanlines(&c, &row, 1));
        e.progress->Rows(0, 100, rowsDone, height);
        if (e.progress->IsAborting()) break;
    }
    if (!e.progress->IsAborting()) jpeg_finish_compress(&c);
    return true;
}

// What the codec allocates for the coefficients of the whole image: every
// component's blocks, rounded up to whole MCUs of the largest sampling (2 x 2).
uint64_t coefficientBytes(const TIEBitmap& image, const ColorLayout& layout) {
    const int components =
        layout.storedColorSpace == JCS_GRAYSCALE                                     ? 1
        : layout.storedColorSpace == JCS_CMYK || layout.storedColorSpace == JCS_YCCK ? 4
                                                                                     : 3;
    const uint64_t across = (uint64_t(image.Width()) + 15) / 16 * 2;
    const uint64_t down = (uint64_t(image.Height()) + 15) / 16 * 2;
    return uint64_t(components) * across * down * sizeof(JBLOCK);
}

EncodeSettings settingsFrom(const TIOParamsVals& p, TIEJpegInks inks) {
    EncodeSettings s{};
    s.layout = colorLayoutOf(p.JPEG_ColorSpace);
    s.quality = p.JPEG_Quality;
    switch (p.JPEG_DCTMethod) {
        case ioJPEG_ISLOW:
            s.dctMethod = JDCT_ISLOW;
            break;
        case ioJPEG_IFAST:
            s.dctMethod = JDCT_IFAST;
            break;
        case ioJPEG_FLOAT:
            s.dctMethod = JDCT_FLOAT;
            break;
        default:
            s.dctMethod = -1;
    }
    s.optimalHuffman = p.JPEG_OptimalHuffman;
    // The codec's smoothing arithmetic is meant for 0..100; larger factors
    // overflow it and give garbage pixels.
    s.smoothing = std::clamp(p.JPEG_Smooth, 0, 100);
    s.progressive = p.JPEG_Progressive;
    // YCCK has no TIFF form (the TIFF writer stores that choice as RGB) and is
    // always Adobe's: only its APP14 tells it from CMYK.
    s.tiffInks = inks == TIEJpegInks::Tiff && s.layout.storedColorSpace == JCS_CMYK;
    s.writeJfif = p.JPEG_ColorSpace == ioJPEG_CMYK && !s.tiffInks;
    s.xDensity = UINT16(p.DpiX == 0 ? 300 : p.DpiX);
    s.yDensity = UINT16(p.DpiY == 0 ? 300 : p.DpiY);
    return s;
}

}  // namespace

void WriteJPegStream(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                     TIEProgressRec& progress, TIEJpegInks inks) {
    if (image.IsEmpty()) {
        progress.SetAborting();
        return;
    }
    // A caller that has already failed (a short write before this image) gets nothing more.
    if (progress.IsAborting()) return;
    // The codec takes 8-bit B, G, R rows; any other format is encoded from a copy.
    std::optional<TIEBitmap> copy;
    const TIEBitmap* source = &image;
    if (image.PixelFormat() != ie24RGB) {
        copy.emplace(image);
        if (!copy->ConvertTo(ie24RGB)) {
            progress.SetAborting();
            return;
        }
        source = &*copy;
    }

    if (source->Width() > kMaxJpegSide || source->Height() > kMaxJpegSide) {
        progress.SetAborting();
        throw EIEException(
            IETrF("%1 x %2 이미지는 JPEG 파일에 담기에 너무 큽니다 (한 변이 많아야 %3픽셀)",
                  source->Width(), source->Height(), kMaxJpegSide));
    }

    EncodeSettings settings = settingsFrom(params, inks);
    // A progressive file and optimal Huffman tables both keep the coefficients
    // of the whole image, twice its size, until the last scan is written; a
    // very large image is written baseline with the standard tables instead.
    TIEMemoryReservation coefficients;
    if (settings.progressive || settings.optimalHuffman) {
        if (IEJpegCoefficientsFit(uint64_t(source->Width()), uint64_t(source->Height()))) {
            coefficients = IEReserveMemory(coefficientBytes(*source, settings.layout));
        } else {
            settings.progressive = false;
            settings.optimalHuffman = false;
        }
    }
    sortMarkers(params.JPEG_Markers);
    const std::vector<TIEMarkerList::Marker> segments =
        segmentsToWrite(params, settings.layout.storedColorSpace);

    std::vector<uint8_t> rowBuffer;
    if (settings.layout.inputComponents == 4) rowBuffer.resize(size_t(source->Width()) * 4);
    auto destBuffer = std::make_unique<JOCTET[]>(kDestBufferSize);
    std::exception_ptr pending;

    auto encoder = std::make_unique<Encoder>();
    Encoder& e = *encoder;
    e.cinfo.err = jpeg_std_error(&e.err);
    e.err.error_exit = errorExit;
    e.err.emit_message = emitMessage;
    e.err.output_message = outputMessage;
    e.dest.init_destination = initDestination;
    e.dest.empty_output_buffer = emptyOutputBuffer;
    e.dest.term_destination = termDestination;
    e.stream = &stream;
    e.progress = &progress;
    e.buffer = destBuffer.get();
    e.pendingException = &pending;
    e.codecFailed = false;

    struct Destroy {
        Encoder& e;
        ~Destroy() { jpeg_destroy_compress(&e.cinfo); }
    } destroy{e};

    const bool ok = runCodec(e, settings, *source, segments, rowBuffer.data());
    if (ok) return;
    if (pending) std::rethrow_exception(pending);
    if (e.codecFailed) throw EIEException(codecMessage(reinterpret_cast<j_common_ptr>(&e.cinfo)));
}
