// JPEG reading on libjpeg-turbo's libjpeg 6.2 interface.
//
// Every image is delivered as ie24RGB: gray files with R = G = B, YCbCr and RGB
// files through libjpeg-turbo's BGR output (the byte order of our rows), CMYK
// and YCCK files through a CMYK decode converted here.

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// In this order: jpeglib.h uses FILE and size_t without declaring them, and
// jerror.h's ERREXIT and WARNMS macros need jpeglib.h.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "imaging/exif_parser.h"
#include "imaging/ie_bitmap.h"
#include "imaging/ie_readers.h"
#include "imaging/ie_stream.h"
#include "imaging/ie_translate.h"
#include "imaging/io_params.h"
#include "imaging/jpeg_segments.h"
#include "imaging/reader_util.h"
#include "imaging/tiff_structure.h"

namespace {

constexpr size_t kInputBlockSize = 64 * 1024;

// With a thumbnail asked for and no EXIF thumbnail in the file, the image is
// decoded with the largest DCT downscale that keeps both sides at or above this
// many pixels: enough for the largest thumbnail the grid shows, at a fraction of
// the cost of a full decode.
constexpr int kMinThumbnailSide = 256;

// ---------------------------------------------------------------------------
// Errors
//
// libjpeg reports a fatal error by calling error_exit, which must not return.
// Ours formats the message and longjmps back to the JpegDecoder method that made
// the libjpeg call. Every libjpeg call that can fail is made from one of those
// methods; they, the libjpeg frames and our callbacks below them hold no object
// with a destructor, so the jump skips no cleanup. Objects that need cleanup
// (the bitmap, the decoder itself) live in the callers of those methods.

struct ErrorManager {
    jpeg_error_mgr pub;  // first member: libjpeg sees a jpeg_error_mgr*
    std::jmp_buf jump;
    bool failed;
    int64_t offset;  // of the byte libjpeg last read when it failed; -1 unknown
};

int64_t decoderOffset(j_decompress_ptr cinfo);

[[noreturn]] void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->failed = true;
    err->offset =
        cinfo->is_decompressor ? decoderOffset(reinterpret_cast<j_decompress_ptr>(cinfo)) : -1;
    std::longjmp(err->jump, 1);
}

// Warnings (corrupt entropy data, a premature end of the data) are counted by
// libjpeg's emit_message and never printed.
void onOutputMessage(j_common_ptr) {}

// Blocks allowed beyond the bits of the scans, so that tiny images are never
// refused over rounding.
constexpr uint64_t kBlockSlack = 1024;
// Bytes of image an arithmetic-coded file may declare whatever its scans hold.
constexpr uint64_t kArithmeticSlack = uint64_t(64) << 20;

// ---------------------------------------------------------------------------
// Source: the TIEStream, read in blocks.

struct SourceManager {
    jpeg_source_mgr pub;  // first member: libjpeg sees a jpeg_source_mgr*
    TIEStream* stream;
    JOCTET* buffer;
    bool anyData;      // at least one byte came from the stream
    bool headerDone;   // jpeg_read_header has returned
    bool atEnd;        // the stream is exhausted and an EOI was supplied
    bool bitsMissing;  // the entropy decoder ran into that EOI wanting more
    bool readFailed;
};

// libjpeg warns (JWRN_HIT_MARKER) when its entropy decoder needs bits and meets
// a marker instead; after the end of the stream that marker is our EOI, and the
// rest of the scan is made up. Every warning is counted as libjpeg counts them.
void onEmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    ++cinfo->err->num_warnings;
    auto* src = reinterpret_cast<SourceManager*>(reinterpret_cast<j_decompress_ptr>(cinfo)->src);
    if (src && src->atEnd && cinfo->err->msg_code == JWRN_HIT_MARKER) src->bitsMissing = true;
}

int64_t decoderOffset(j_decompress_ptr cinfo) {
    const auto* src = reinterpret_cast<const SourceManager*>(cinfo->src);
    if (!src || !src->stream || src->atEnd) return -1;
    try {
        return std::max<int64_t>(0,
                                 src->stream->Position() - int64_t(src->pub.bytes_in_buffer) - 1);
    } catch (...) {
        return -1;
    }
}

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    size_t n = 0;
    try {
        n = src->stream->Read(src->buffer, kInputBlockSize);
    } catch (...) {
        // Raised below, once the handler is left: an exception must not cross libjpeg.
        src->readFailed = true;
    }
    if (src->readFailed) ERREXIT(cinfo, JERR_FILE_READ);
    if (n == 0) {
        // A file that ends before its header is complete has no image to show.
        if (!src->headerDone) ERREXIT(cinfo, src->anyData ? JERR_INPUT_EOF : JERR_INPUT_EMPTY);
        // Cut off in the scan data: end it with an EOI so that libjpeg fills the
        // rest of the image, as viewers show a partly downloaded file.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
        src->atEnd = true;
    } else {
        src->anyData = true;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    if (count <= 0) return;
    while (size_t(count) > src->pub.bytes_in_buffer) {
        count -= long(src->pub.bytes_in_buffer);
        fillInputBuffer(cinfo);
        // Past the end there is nothing to skip; leave the supplied EOI to be read.
        if (src->atEnd) return;
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
}

// A libjpeg failure in the program's own words.
std::string failureText(const ErrorManager& err) {
    switch (err.pub.msg_code) {
        case JERR_NO_SOI:
            return IETr(kIENotAnImage);
        case JERR_INPUT_EMPTY:
            return IETr("파일이 비어 있습니다");
        case JERR_INPUT_EOF:
            return IETr(kIEEndsEarly);
        case JERR_FILE_READ:
            return IETr("파일을 읽을 수 없습니다");
        case JERR_OUT_OF_MEMORY:
        case JERR_NO_BACKING_STORE:
            return IETr("이미지를 디코딩할 메모리가 부족합니다");
        case JERR_IMAGE_TOO_BIG:
        case JERR_WIDTH_OVERFLOW:
            return IETr("이미지가 너무 큽니다");
        case JERR_BAD_PRECISION:
            return IETrF("이미지의 샘플이 %1비트라서 이 프로그램이 읽지 못합니다",
                         err.pub.msg_parm.i[0]);
        case JERR_SOF_UNSUPPORTED:
            return IETr("이 프로그램이 읽지 못하는 무손실 또는 계층형 JPEG 이미지입니다");
        case JERR_ARITH_NOTIMPL:
        case JERR_NOT_COMPILED:
        case JERR_CCIR601_NOTIMPL:
        case JERR_NOTIMPL:
        case JERR_FRACT_SAMPLE_NOTIMPL:
        case JERR_CONVERSION_NOTIMPL:
            return IETr("이 프로그램이 읽지 못하는 방식으로 저장된 이미지입니다");
        default:
            // Everything else is a structure or data that no encoder writes.
            return IEDamagedAt(err.offset);
    }
}

// The entropy-coded bytes of the JPEG stream that starts at `start`: the data
// of its scans, without the segments between them, fill or padding, or
// anything after EOI. Counting stops once `enough` bytes are found; the
// stream's position is left where it was.
uint64_t scanDataBytes(TIEStream& stream, int64_t start, uint64_t enough) {
    const int64_t resume = stream.Position();
    struct Restore {
        TIEStream& s;
        int64_t at;
        ~Restore() { s.Seek(at); }
    } restore{stream, resume};
    if (!stream.Seek(start)) return 0;

    std::vector<uint8_t> block(kInputBlockSize);
    size_t at = 0, have = 0;
    const auto next = [&](uint8_t& b) {
        if (at == have) {
            have = stream.Read(block.data(), block.size());
            at = 0;
            if (have == 0) return false;
        }
        b = block[at++];
        return true;
    };
    // A segment's payload is stepped over, not read.
    const auto skip = [&](uint64_t n) {
        if (n <= have - at) {
            at += size_t(n);
            return true;
        }
        const int64_t target = stream.Position() + int64_t(n - (have - at));
        at = have = 0;
        return stream.Seek(target);
    };

    uint64_t count = 0;
    bool inScan = false;
    uint8_t b = 0;
    while (count < enough) {
        if (inScan) {
            // Data up to the next 0xFF.
            const uint8_t* p = block.data() + at;
            const auto* ff = static_cast<const uint8_t*>(std::memchr(p, 0xFF, have - at));
            const size_t run = ff ? size_t(ff - p) : have - at;
            count += run;
            at += run;
            if (!ff) {
                if (!next(b)) break;
                if (b != 0xFF) {
                    ++count;
                    continue;
                }
            } else {
                ++at;  // the 0xFF
            }
            do {
                if (!next(b)) return count;
            } while (b == 0xFF);
            if (b == 0x00) {
                ++count;  // a stuffed 0xFF of the data
                continue;
            }
            if (b >= 0xD0 && b <= 0xD7) continue;  // a restart marker within the scan
            inScan = false;
        } else {
            // Between segments: find the next marker.
            if (!next(b)) break;
            if (b != 0xFF) continue;
            do {
                if (!next(b)) return count;
            } while (b == 0xFF);
        }
        // b is a marker code.
        if (b == 0xD9) break;  // EOI
        if (b == 0x00 || b == 0x01 || b == 0xD8 || (b >= 0xD0 && b <= 0xD7)) continue;
        uint8_t hi, lo;
        if (!next(hi) || !next(lo)) break;
        const unsigned length = unsigned(hi) << 8 | lo;
        if (length < 2 || !skip(length - 2)) break;
        inScan = b == 0xDA;
    }
    return count;
}

// ---------------------------------------------------------------------------
// The decoder: owns the libjpeg object and makes the calls that can fail. Each
// method returns false when libjpeg raised an error; Failure() then says why.

class JpegDecoder {
public:
    explicit JpegDecoder(TIEStream& stream) : m_buffer(new JOCTET[kInputBlockSize]) {
        m_cinfo.err = jpeg_std_error(&m_err.pub);
        m_err.pub.error_exit = onError;
        m_err.pub.output_message = onOutputMessage;
        m_err.pub.emit_message = onEmitMessage;
        m_err.failed = false;
        m_err.offset = -1;
        m_src.pub.init_source = initSource;
        m_src.pub.fill_input_buffer = fillInputBuffer;
        m_src.pub.skip_input_data = skipInputData;
        m_src.pub.resync_to_restart = jpeg_resync_to_restart;
        m_src.pub.term_source = termSource;
        m_src.stream = &stream;
        m_src.buffer = m_buffer.get();
    }
    // Releases everything libjpeg allocated; safe on an object never created.
    ~JpegDecoder() { jpeg_destroy_decompress(&m_cinfo); }
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    bool Create() {
        if (setjmp(m_err.jump)) return false;
        jpeg_create_decompress(&m_cinfo);  // keeps cinfo.err, clears the rest
        m_cinfo.src = &m_src.pub;
        return true;
    }

    // Reads the markers up to the first scan; with saveMarkers, keeps every APPn
    // and COM segment in cinfo.marker_list.
    bool ReadHeader(bool saveMarkers) {
        if (setjmp(m_err.jump)) return false;
        if (saveMarkers) {
            for (int n = 0; n < 16; ++n) jpeg_save_markers(&m_cinfo, JPEG_APP0 + n, 0xFFFF);
            jpeg_save_markers(&m_cinfo, JPEG_COM, 0xFFFF);
        }
        jpeg_read_header(&m_cinfo, TRUE);
        m_src.headerDone = true;
        return true;
    }

    bool CalcOutputDimensions() {
        if (setjmp(m_err.jump)) return false;
        jpeg_calc_output_dimensions(&m_cinfo);
        return true;
    }

    bool Start() {
        if (setjmp(m_err.jump)) return false;
        jpeg_start_decompress(&m_cinfo);
        return true;
    }

    bool ReadScanlines(JSAMPARRAY rows, JDIMENSION maxRows, JDIMENSION* got) {
        if (setjmp(m_err.jump)) return false;
        *got = jpeg_read_scanlines(&m_cinfo, rows, maxRows);
        return true;
    }

    jpeg_decompress_struct& Info() { return m_cinfo; }
    // Part of the image was made up because the stream ended: a sequential
    // Huffman scan ran out of bits, or a progressive image lost its remaining
    // scans, or an arithmetic-coded scan, whose decoder goes on with zeros
    // without a word, met the end of the file (neither can be told from a file
    // that lacks only its EOI).
    bool CutShort() const {
        return m_src.atEnd && (m_src.bitsMissing || m_cinfo.progressive_mode || m_cinfo.arith_code);
    }
    std::string Failure() const {
        return m_err.failed ? failureText(m_err) : std::string(IETr(kIECannotDecode));
    }
    // What the decode of a multi-scan image holds beside its rows.
    TIEMemoryReservation Coefficients;

private:
    jpeg_decompress_struct m_cinfo{};
    ErrorManager m_err{};
    SourceManager m_src{};
    std::unique_ptr<JOCTET[]> m_buffer;
};

// ---------------------------------------------------------------------------

enum class Outcome { Done, Failed, Aborted };

// Converts CMYK samples as libjpeg delivers them to B, G, R. Adobe's files (all
// CMYK and YCCK JPEGs in practice carry its APP14 marker) store the inks
// inverted, 255 = no ink; others store them plainly.
void cmykToBgr(const uint8_t* src, uint8_t* dst, JDIMENSION width, bool adobeInverted) {
    for (JDIMENSION x = 0; x < width; ++x, src += 4, dst += 3) {
        // After this, 255 means "no ink" for all four.
        int c = src[0], m = src[1], y = src[2], k = src[3];
        if (!adobeInverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        dst[0] = uint8_t((y * k + 127) / 255);
        dst[1] = uint8_t((m * k + 127) / 255);
        dst[2] = uint8_t((c * k + 127) / 255);
    }
}

// What libjpeg allocates for the whole-image coefficient buffer of a
// multi-scan image: each component's blocks, rounded up to whole MCUs.
uint64_t coefficientBytes(const jpeg_decompress_struct& ci) {
    uint64_t blocks = 0;
    for (int c = 0; c < ci.num_components; ++c) {
        const jpeg_component_info& comp = ci.comp_info[c];
        const auto roundUp = [](uint64_t n, int m) {
            return m > 0 ? (n + uint64_t(m) - 1) / uint64_t(m) * uint64_t(m) : n;
        };
        blocks += roundUp(comp.width_in_blocks, comp.h_samp_factor) *
                  roundUp(comp.height_in_blocks, comp.v_samp_factor);
    }
    return blocks * sizeof(JBLOCK);
}

// The decoder's rows in work (upsampling, colour conversion, CMYK rows): a
// generous bound, a few MCU rows of every component at the full width.
uint64_t workingRowBytes(const jpeg_decompress_struct& ci) {
    return uint64_t(ci.image_width) * uint64_t(std::max(ci.num_components, 4)) * 64;
}

// Decodes the image whose header `dec` has read into bmp, scaled by 1/denom.
// On failure `reason` tells why; an abort has already been recorded in the
// status. Without a status nothing reports progress and nothing aborts.
Outcome decodeImage(JpegDecoder& dec, int denom, TIEReadStatus* status, TIEBitmap& bmp,
                    std::string& reason) {
    jpeg_decompress_struct& ci = dec.Info();
    const J_COLOR_SPACE source = ci.jpeg_color_space;
    const bool cmyk = source == JCS_CMYK || source == JCS_YCCK;
    if (!cmyk && source != JCS_GRAYSCALE && source != JCS_YCbCr && source != JCS_RGB) {
        reason =
            IETrF("이미지의 색 성분이 %1개라서 이 프로그램이 읽지 못합니다", ci.num_components);
        return Outcome::Failed;
    }
    // libjpeg converts YCbCr, RGB and gray to BGR itself, and YCCK to CMYK.
    ci.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    ci.scale_num = 1;
    ci.scale_denom = unsigned(denom);
    if (!dec.CalcOutputDimensions()) {
        reason = dec.Failure();
        return Outcome::Failed;
    }
    const JDIMENSION width = ci.output_width;
    const JDIMENSION height = ci.output_height;
    // A multi-scan image is gathered whole before any row comes out, as
    // coefficients at full size whatever the scale.
    const uint64_t coefficients = jpeg_has_multiple_scans(&ci) ? coefficientBytes(ci) : 0;
    const TIEMemoryClaim claim(width, height,
                               uint64_t(width) * height * 3 + coefficients + workingRowBytes(ci));
    if (!claim.Ok()) {
        reason = claim.Problem();
        return Outcome::Failed;
    }
    dec.Coefficients = IEReserveMemory(coefficients);
    bmp.AllocateUninitialized(int(width), int(height), ie24RGB);
    if (!dec.Start()) {
        reason = dec.Failure();
        return Outcome::Failed;
    }

    std::optional<TIERowProgress> progress;
    if (status) progress.emplace(*status, height);
    if (progress && !progress->Update(0)) return Outcome::Aborted;
    const JDIMENSION group = JDIMENSION(std::max(1, ci.rec_outbuf_height));
    std::vector<JSAMPROW> rows(group);
    std::vector<JSAMPLE> cmykRows(cmyk ? size_t(width) * 4 * group : 0);
    const bool adobeInverted = ci.saw_Adobe_marker;
    while (ci.output_scanline < height) {
        const JDIMENSION y = ci.output_scanline;
        const JDIMENSION count = std::min(group, height - y);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = cmyk ? cmykRows.data() + size_t(i) * width * 4 : bmp.Scanline(int(y + i));
        JDIMENSION got = 0;
        if (!dec.ReadScanlines(rows.data(), count, &got)) {
            reason = dec.Failure();
            return Outcome::Failed;
        }
        if (got == 0) {  // cannot happen with a source that never suspends
            reason = IETr(kIECannotDecode);
            return Outcome::Failed;
        }
        if (cmyk)
            for (JDIMENSION i = 0; i < got; ++i)
                cmykToBgr(rows[i], bmp.Scanline(int(y + i)), width, adobeInverted);
        if (progress && !progress->Update(y + got)) return Outcome::Aborted;
    }
    return Outcome::Done;
}

// The TIFF structure of the first APP1 "Exif" segment starts after "Exif\0\0";
// its offsets count from there.
constexpr size_t kExifHeader = 6;

// The embedded thumbnail of the EXIF structure: IFD1's JPEGInterchangeFormat
// (0x0201) and JPEGInterchangeFormatLength (0x0202). Empty when there is none or
// when it does not lie inside the segment.
std::span<const uint8_t> findExifThumbnail(const std::vector<uint8_t>& segment) {
    if (segment.size() < kExifHeader) return {};
    TIEByteSource source(segment.data(), segment.size());
    const TIETiffStructure tiff(source, kExifHeader);
    // IFD0 may be empty and still link to IFD1.
    const std::vector<TIETiffDirectory> chain = tiff.ReadChain(2, false);
    if (chain.size() < 2) return {};
    const TIETiffEntry* offsetEntry = chain[1].Find(ietiff::tag::kJpegInterchangeFormat);
    const TIETiffEntry* lengthEntry = chain[1].Find(ietiff::tag::kJpegInterchangeFormatLength);
    if (!offsetEntry || !lengthEntry) return {};
    const std::optional<int64_t> offset = tiff.Integer(*offsetEntry);
    const std::optional<int64_t> length = tiff.Integer(*lengthEntry);
    if (!offset || !length || *offset < 0 || *length < 4) return {};
    const uint64_t at = kExifHeader + uint64_t(*offset);
    if (!source.Contains(at, uint64_t(*length))) return {};
    const uint8_t* jpeg = segment.data() + at;
    if (jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
    return {jpeg, size_t(*length)};
}

// Fills the record's EXIF members from the first APP1 "Exif" segment; tags the
// file does not have keep their reset values. True when the segment gives the
// resolution.
bool readExif(TIOParamsVals& params) {
    const int index = params.JPEG_Markers.IndexOfExif();
    if (index < 0) return false;
    const std::vector<uint8_t>& segment = params.JPEG_Markers.MarkerData(index);
    TIEByteSource source(segment.data(), segment.size());
    const TIETiffStructure tiff(source, kExifHeader);
    const TIEExifDirectories found = IEReadExifStructure(tiff, params, TIEExifAbsent::Keep);
    TIETiffDirectory ifd0;
    return found.ifd0 && tiff.ReadDirectory(tiff.FirstDirectory(), ifd0) &&
           ifd0.Find(ietiff::tag::kXResolution);
}

// The metadata of the other segments that the record carries to a writer: the
// ICC profile (only one for RGB data, which is what the reader delivers), the
// XMP packet and the IPTC records.
void readOtherMetadata(TIOParamsVals& params) {
    const TIEMarkerList& markers = params.JPEG_Markers;
    std::vector<uint8_t> icc = IEIccProfileFromSegments(markers);
    if (IEIccColorSpace(icc) == "RGB ") params.InputICC = std::move(icc);
    params.XMP_Info = IEXmpPacketFromSegments(markers);
    params.IPTC_Info.Items = IEIptcFromSegments(markers);
}

unsigned ceilDiv(unsigned a, unsigned b) {
    return (a + b - 1) / b;
}

// The DCT downscale for a thumbnail decode (see kMinThumbnailSide).
int thumbnailDenominator(JDIMENSION width, JDIMENSION height, int minSide = kMinThumbnailSide) {
    for (int denom : {8, 4, 2})
        if (ceilDiv(width, denom) >= unsigned(minSide) &&
            ceilDiv(height, denom) >= unsigned(minSide))
            return denom;
    return 1;
}

int scaleDenominator(TIOJPEGScale scale) {
    switch (scale) {
        case ioJPEG_HALF:
            return 2;
        case ioJPEG_QUARTER:
            return 4;
        case ioJPEG_EIGHTH:
            return 8;
        default:
            return 1;  // full size, and automatic (which means full size here)
    }
}

// Resolution from the JFIF APP0 density; left alone when the file has none or
// gives only an aspect ratio.
void readDensity(const jpeg_decompress_struct& ci, TIOParamsVals& params) {
    if (!ci.saw_JFIF_marker || ci.X_density == 0 || ci.Y_density == 0) return;
    double factor;
    if (ci.density_unit == 1)
        factor = 1.0;  // dots per inch
    else if (ci.density_unit == 2)
        factor = kIECmPerInch;  // dots per centimetre
    else
        return;
    params.SetDpiX(IERoundDpi(ci.X_density * factor));
    params.SetDpiY(IERoundDpi(ci.Y_density * factor));
}

std::string tooShortFor(const jpeg_decompress_struct& ci) {
    return IETrF("%1 x %2 이미지를 담기에는 파일이 너무 짧습니다", ci.image_width, ci.image_height);
}

void setImageParams(TIOParamsVals& params, const TIEBitmap& bmp,
                    const jpeg_decompress_struct& source) {
    params.Width = bmp.Width();
    params.Height = bmp.Height();
    params.BitsPerSample = 8;
    params.SamplesPerPixel = source.num_components == 1 ? 1 : 3;
    params.ColorMap.clear();
}

// The header and the segments before the image data into the record; then,
// with `pixels`, the image (or its EXIF thumbnail when one is asked for).
void readJpeg(TIEStream& stream, TIEBitmap& bmp, TIOParamsVals& params, TIEReadStatus& status,
              bool pixels) {
    const auto fail = [&](const std::string& reason) { IEReadFails(bmp, status, reason); };
    params.JPEG_Markers.Clear();
    params.JPEG_OriginalWidth = params.JPEG_OriginalHeight = 0;

    const int64_t start = stream.Position();
    JpegDecoder dec(stream);
    if (!dec.Create()) return fail(dec.Failure());
    const bool header = dec.ReadHeader(true);
    const jpeg_decompress_struct& ci = dec.Info();
    // The segments read before a failure are complete and still listed: a file
    // cut off after its EXIF segment has no image, but its metadata shows.
    for (jpeg_saved_marker_ptr m = ci.marker_list; m; m = m->next)
        params.JPEG_Markers.AddMarker(uint8_t(m->marker),
                                      std::vector<uint8_t>(m->data, m->data + m->data_length));
    const bool exifResolution = readExif(params);
    readOtherMetadata(params);
    if (!header) return fail(dec.Failure());
    params.JPEG_OriginalWidth = int32_t(ci.image_width);
    params.JPEG_OriginalHeight = int32_t(ci.image_height);
    params.JPEG_Progressive = ci.progressive_mode != FALSE;
    // A camera's EXIF resolution is what it means; a JFIF density beside it is
    // often only a default.
    if (!exifResolution) readDensity(ci, params);

    // The image itself (an EXIF thumbnail below may still come from a file cut
    // short). Every 8 x 8 block of a Huffman-coded image costs at least one bit
    // of scan data (its DC code), so a header may not declare more blocks than
    // the scans have bits: a few hundred bytes could otherwise claim a 3 GB
    // bitmap. Only the scans' own bytes count, not comments, other segments,
    // padding or bytes after the end. Arithmetic coding has no such floor: its
    // encoder leaves out the trailing zero bytes of a scan and its decoder
    // reads on with zeros, so a flat image of any size takes three bytes of
    // scan data. It gets a plausible bound instead: up to 64 MB of image
    // freely, beyond that no more than a megabyte of image for each byte of
    // scan data. (A size no bitmap may hold is reported as such below.) A
    // description of the file refuses it the same way.
    const uint64_t blocks = uint64_t((ci.image_width + 7) / 8) * ((ci.image_height + 7) / 8);
    const uint64_t imageBytes = uint64_t(ci.image_width) * ci.image_height * 3;
    const uint64_t enough =
        ci.arith_code
            ? (imageBytes > kArithmeticSlack ? ((imageBytes - kArithmeticSlack) >> 20) + 1 : 0)
            : (blocks > kBlockSlack ? (blocks - kBlockSlack + 7) / 8 : 0);
    const bool tooShort = enough > 0 && scanDataBytes(stream, start, enough) < enough;
    const std::string sizeProblem = IEImageSizeProblem(ci.image_width, ci.image_height, imageBytes);
    if (!pixels) {
        if (!sizeProblem.empty()) return fail(sizeProblem);
        if (tooShort) return fail(tooShortFor(ci));
        params.Width = int32_t(ci.image_width);
        params.Height = int32_t(ci.image_height);
        params.BitsPerSample = 8;
        params.SamplesPerPixel = ci.num_components == 1 ? 1 : 3;
        params.ColorMap.clear();
        return;
    }

    std::string reason;
    const bool boxed = params.ThumbnailBoxWidth > 0 && params.ThumbnailBoxHeight > 0;
    if (params.JPEG_GetExifThumbnail) {
        const int exif = params.JPEG_Markers.IndexOfExif();
        const std::span<const uint8_t> thumbnail =
            exif >= 0 ? findExifThumbnail(params.JPEG_Markers.MarkerData(exif))
                      : std::span<const uint8_t>();
        if (!thumbnail.empty()) {
            TIEMemoryView view(thumbnail.data(), thumbnail.size());
            JpegDecoder thumbDec(view);
            // For a box (the grid's, in device pixels) the EXIF thumbnail must
            // cover what the photograph shows as there; a box larger than it, as
            // on a high-density screen, takes a reduced decode of the image.
            const auto covers = [&] {
                if (!boxed) return true;
                const jpeg_decompress_struct& t = thumbDec.Info();
                const double f = std::min({1.0, double(params.ThumbnailBoxWidth) / ci.image_width,
                                           double(params.ThumbnailBoxHeight) / ci.image_height});
                return t.image_width >= unsigned(std::floor(ci.image_width * f)) &&
                       t.image_height >= unsigned(std::floor(ci.image_height * f));
            };
            if (thumbDec.Create() && thumbDec.ReadHeader(false) && covers()) {
                switch (decodeImage(thumbDec, 1, &status, bmp, reason)) {
                    case Outcome::Done:
                        return setImageParams(params, bmp, thumbDec.Info());
                    case Outcome::Aborted:
                        return bmp.Free();
                    case Outcome::Failed:
                        break;
                }
            }
            // A damaged thumbnail, or one too small for the box: fall back to a
            // scaled decode of the image itself.
        }
    }

    if (tooShort && sizeProblem.empty()) return fail(tooShortFor(ci));
    const int denom =
        !params.JPEG_GetExifThumbnail ? scaleDenominator(params.JPEG_Scale)
        : boxed ? IEJpegFitDenominator(int(ci.image_width), int(ci.image_height),
                                       params.ThumbnailBoxWidth, params.ThumbnailBoxHeight)
                : thumbnailDenominator(ci.image_width, ci.image_height);
    switch (decodeImage(dec, denom, &status, bmp, reason)) {
        case Outcome::Done:
            status.Truncated = dec.CutShort();
            return setImageParams(params, bmp, ci);
        case Outcome::Aborted:
            return bmp.Free();
        case Outcome::Failed:
            return fail(reason);
    }
}

}  // namespace

void IEReadJPEG(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params, TIEReadStatus& status) {
    readJpeg(stream, image, params, status, true);
}

void IEReadJPEGInfo(TIEStream& stream, TIEBitmap& image, TIOParamsVals& params,
                    TIEReadStatus& status) {
    readJpeg(stream, image, params, status, false);
}

bool IEDecodeJpegData(TIEStream& stream, int minSide, TIEBitmap& out) {
    out.Free();
    JpegDecoder dec(stream);
    if (!dec.Create() || !dec.ReadHeader(false)) return false;
    const jpeg_decompress_struct& ci = dec.Info();
    const int denom =
        minSide > 0 ? thumbnailDenominator(ci.image_width, ci.image_height, minSide) : 1;
    std::string reason;
    if (decodeImage(dec, denom, nullptr, out, reason) == Outcome::Done) return true;
    out.Free();
    return false;
}

int IEJpegFitDenominator(int width, int height, int boxWidth, int boxHeight) {
    if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) return 1;
    // The thumbnail's size: the image scaled to fit the box, never enlarged.
    const double s = std::min({1.0, double(boxWidth) / width, double(boxHeight) / height});
    const auto fitW = unsigned(std::ceil(width * s - 1e-9)),
               fitH = unsigned(std::ceil(height * s - 1e-9));
    for (int denom : {8, 4, 2})
        if (ceilDiv(JDIMENSION(width), denom) >= fitW && ceilDiv(JDIMENSION(height), denom) >= fitH)
            return denom;
    return 1;
}

bool IEDecodeJpegDataToFit(TIEStream& stream, int boxWidth, int boxHeight, TIEBitmap& out) {
    out.Free();
    JpegDecoder dec(stream);
    if (!dec.Create() || !dec.ReadHeader(false)) return false;
    const jpeg_decompress_struct& ci = dec.Info();
    const int denom =
        IEJpegFitDenominator(int(ci.image_width), int(ci.image_height), boxWidth, boxHeight);
    std::string reason;
    if (decodeImage(dec, denom, nullptr, out, reason) == Outcome::Done) return true;
    out.Free();
    return false;
}

bool IEJpegDataSize(TIEStream& stream, int& width, int& height) {
    JpegDecoder dec(stream);
    if (!dec.Create() || !dec.ReadHeader(false)) return false;
    width = int(dec.Info().image_width);
    height = int(dec.Info().image_height);
    return true;
}

bool IETryJPEG(const uint8_t* head, size_t size) {
    return size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}
