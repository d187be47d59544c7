#include "writers/tiff_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_errors.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"
#include "imaging/io_metadata.h"
#include "imaging/io_params.h"
#include "imaging/safe_file.h"
#include "writers/color_quantizer.h"
#include "writers/exif_writer.h"
#include "writers/tiff_container.h"
#include "writers/tiff_encoders.h"
#include "writers/tiff_jpeg.h"

const std::vector<TIEPixelFormat>& IETIFFWriterPixelFormats() {
    static const std::vector<TIEPixelFormat> formats = {ie24RGB, ie1g,   ie8p,   ie8g,
                                                        ie16g,   ieCMYK, ie48RGB};
    return formats;
}

TIETIFFStripPlan IETIFFStripPlan(int width, int height, int bitsPerPixel, int compression) {
    if (width <= 0 || height <= 0) return {};
    if (compression == ietiff::compression::kOldJpeg || compression == ietiff::compression::kJpeg ||
        compression == ietiff::compression::kDeflate)
        return {height, 1};
    // Rows as the image library lays them out in memory: padded to 32 bits.
    const uint64_t rowLen = (uint64_t(width) * uint64_t(std::max(bitsPerPixel, 1)) + 31) / 32 * 4;
    const uint64_t planned = std::max<uint64_t>(1, uint64_t(height) * rowLen / 524288);
    // A single row longer than the strip budget still makes a strip of one row.
    const uint64_t rows = std::max<uint64_t>(1, uint64_t(height) / planned);
    return {int(rows), int((uint64_t(height) + rows - 1) / rows)};
}

namespace {

namespace tag = ietiff::tag;
namespace compression = ietiff::compression;

// The fax kinds, which take bilevel images only.
bool isFax(int c) {
    return c == compression::kCcittRle || c == compression::kCcittT4 || c == compression::kCcittT6;
}

// The photometric interpretation the write settles on.
enum class Photo { WhiteIsZero, BlackIsZero, RGB, Palette, CMYK, YCbCr, CIELab };

// How the bytes of one stored row are produced from the working image.
enum class RowKind {
    Bilevel,      // ie1g rows as they are
    OneSample,    // ie8p, ie8g, ie16g: one value per pixel
    Indexed,      // ie24RGB through the quantizer (palette or gray)
    RGB8,         // ie24RGB as R, G, B (and A)
    CMYKFromRGB,  // ie24RGB converted to CMYK
    LabFromRGB,   // ie24RGB converted to CIELab
    CMYK8,        // ieCMYK as it is
    RGB16,        // ie48RGB as it is
    Jpeg,         // the JPEG writer takes the whole image
};

struct Setup {
    int compression = ietiff::compression::kNone;
    bool twoDimensional = false;
    int fillOrder = 1;
    Photo photo = Photo::RGB;
    bool predictor = false;
    std::unique_ptr<TIEQuantizer> quantizer;
    int bits = 8;  // per sample, as stored
    int samples = 3;
    int jpegQuality = 80;
    TIOJPEGColorspace jpegColorSpace = ioJPEG_YCbCr;
    bool alpha = false;
    bool negate = false;
    RowKind kind = RowKind::RGB8;
};

// Turns an image of any format into a bilevel one, in place. An image of at most
// two colours converts exactly, its brighter colour becoming white; any other
// image is thresholded by the image library.
void toBilevel(TIEBitmap& img) {
    if (img.PixelFormat() != ie24RGB) img.ConvertTo(ie24RGB);
    const int w = img.Width(), h = img.Height();
    TRGB colours[2];
    int found = 0;
    bool more = false;
    for (int y = 0; y < h && !more; ++y) {
        const uint8_t* p = img.Scanline(y);
        for (int x = 0; x < w; ++x, p += 3) {
            const TRGB c{p[0], p[1], p[2]};
            if (found > 0 && c == colours[0]) continue;
            if (found > 1 && c == colours[1]) continue;
            if (found == 2) {
                more = true;
                break;
            }
            colours[found++] = c;
        }
    }
    if (more) {
        img.ConvertTo(ie1g);
        img.RemoveAlphaChannel();
        return;
    }
    // The brighter of two colours is white; a single colour is white when light.
    const auto key = [](const TRGB& c) {
        return std::tuple(IELuminance(c), c.r + c.g + c.b, c.r, c.g, c.b);
    };
    const bool single = found < 2;
    const TRGB bright = !single && key(colours[1]) > key(colours[0]) ? colours[1] : colours[0];
    const bool anyWhite = !single || IELuminance(bright) >= 128;
    TIEBitmap out(w, h, ie1g);
    for (int y = 0; y < h && anyWhite; ++y) {
        const uint8_t* p = img.Scanline(y);
        uint8_t* d = out.Scanline(y);
        for (int x = 0; x < w; ++x, p += 3)
            if (p[0] == bright.b && p[1] == bright.g && p[2] == bright.r)
                d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    img.SwapWith(out);
}

Photo photoFromJpegColorSpace(Setup& s) {
    switch (s.jpegColorSpace) {
        case ioJPEG_RGB:
            return Photo::RGB;
        case ioJPEG_GRAYLEV:
            return Photo::BlackIsZero;
        case ioJPEG_CMYK:
            return Photo::CMYK;
        case ioJPEG_YCbCrK:
            // Written as RGB, so the encoder is asked for RGB too.
            s.jpegColorSpace = ioJPEG_RGB;
            return Photo::RGB;
        case ioJPEG_YCbCr:
        default:
            s.jpegColorSpace = ioJPEG_YCbCr;
            return Photo::YCbCr;
    }
}

// The pixel formats the writer stores as they are; an image in another format
// is made 24-bit first.
bool isSupportedFormat(TIEPixelFormat pf) {
    const auto& formats = IETIFFWriterPixelFormats();
    return std::find(formats.begin(), formats.end(), pf) != formats.end();
}

// The image the record asks for: bilevel when it asks for 1 bit and 1 sample,
// otherwise never bilevel. `work` starts as the caller's image and is pointed at
// `copy` whenever the image has to change: the caller's image is never modified.
class WorkImage {
public:
    WorkImage(TIEBitmap*& work, TIEBitmap& copy) : m_work(work), m_copy(copy) {}
    TIEBitmap& operator*() const { return *m_work; }
    TIEBitmap* operator->() const { return m_work; }
    TIEBitmap& own() {
        if (m_work != &m_copy) {
            m_copy = *m_work;
            m_work = &m_copy;
        }
        return m_copy;
    }

private:
    TIEBitmap*& m_work;
    TIEBitmap& m_copy;
};

void settleImage(WorkImage& work, TIOParamsVals& p) {
    if (!isSupportedFormat(work->PixelFormat())) work.own().ConvertTo(ie24RGB);
    if (p.BitsPerSample == 1 && p.SamplesPerPixel == 1) {
        if (work->PixelFormat() != ie1g) toBilevel(work.own());
        // A bilevel image has no JPEG form.
        if (p.TIFF_Compression == ioTIFF_OLDJPEG || p.TIFF_Compression == ioTIFF_JPEG)
            p.TIFF_Compression = ioTIFF_UNCOMPRESSED;
    } else if (work->PixelFormat() == ie1g) {
        work.own().ConvertTo(ie24RGB);
    }
}

// Samples per pixel, bits per sample and photometric interpretation, settled
// from the record and the image format and written back into the record; the
// quantizer for palette and gray output of a colour image.
void settleSamples(const TIEBitmap& image, TIOParamsVals& p, Setup& s) {
    const TIEPixelFormat pf = image.PixelFormat();
    // Gray and palette images hold one value per pixel, whatever the record asks.
    if (pf == ie8p || pf == ie8g || pf == ie16g) {
        const int native = pf == ie16g ? 16 : 8;
        const bool usable = (p.BitsPerSample >= 2 && p.BitsPerSample <= 8) || p.BitsPerSample == 16;
        if (p.SamplesPerPixel != 1 || !usable) {
            p.SamplesPerPixel = 1;
            p.BitsPerSample = native;
        }
    }

    // Palette and gray output.
    if (p.SamplesPerPixel == 1 &&
        ((p.BitsPerSample >= 2 && p.BitsPerSample <= 8) || p.BitsPerSample == 16)) {
        bool gray = false;
        if (pf == ie24RGB || pf == ie8p || pf == ie8g || pf == ie16g) {
            s.quantizer =
                std::make_unique<TIEQuantizer>(image, std::min(1 << p.BitsPerSample, 256));
            gray = s.quantizer->IsGray();
        }
        if (p.TIFF_Compression != ioTIFF_LZW && p.TIFF_Compression != ioTIFF_PACKBITS &&
            p.TIFF_Compression != ioTIFF_ZIP)
            p.TIFF_Compression = ioTIFF_UNCOMPRESSED;
        if (gray) {
            p.TIFF_PhotometInterpret = ioTIFF_BLACKISZERO;
        } else {
            p.TIFF_PhotometInterpret = ioTIFF_RGBPALETTE;
            if (p.BitsPerSample == 16) p.BitsPerSample = 8;
        }
    }

    // Sample layout rules, in this order.
    auto& pi = p.TIFF_PhotometInterpret;
    int& spp = p.SamplesPerPixel;
    int& bits = p.BitsPerSample;
    const auto rgb48 = [&] {
        spp = 3;
        bits = 16;
        pi = ioTIFF_RGB;
    };
    if (pi == ioTIFF_RGBPALETTE && spp > 1) pi = ioTIFF_RGB;
    if (pf == ie48RGB) rgb48();
    if (bits > 8 && spp > 1) {
        spp = 3;
        bits = 8;
        pi = ioTIFF_RGB;
    }
    if ((pi == ioTIFF_WHITEISZERO || pi == ioTIFF_BLACKISZERO) && bits == 8 && spp == 3)
        pi = ioTIFF_RGB;
    if (pi == ioTIFF_RGB && spp == 1 && bits == 1) pi = ioTIFF_BLACKISZERO;
    if (pi == ioTIFF_YCBCR && p.TIFF_Compression != ioTIFF_JPEG) pi = ioTIFF_RGB;
    if (pi == ioTIFF_RGB && spp > 3) spp = 3;
    if (pf == ie48RGB) rgb48();
    if (pf == ieCMYK) {
        spp = 4;
        bits = 8;
        pi = ioTIFF_CMYK;
    }

    switch (pi) {
        case ioTIFF_WHITEISZERO:
        case ioTIFF_BLACKISZERO:
            s.photo = Photo::BlackIsZero;
            break;
        case ioTIFF_RGBPALETTE:
            s.photo = Photo::Palette;
            break;
        case ioTIFF_CMYK:
            s.photo = Photo::CMYK;
            spp = 4;
            break;
        case ioTIFF_CIELAB:
            s.photo = Photo::CIELab;
            break;
        default:
            s.photo = Photo::RGB;
            break;
    }
}

// The compression tag and its settings. The fax codes take bilevel images only
// and store them white-is-zero, which inverts the working image.
void settleCompression(WorkImage& work, const TIOParamsVals& p, Setup& s) {
    s.fillOrder = p.TIFF_FillOrder == 2 ? 2 : 1;
    s.jpegQuality = p.TIFF_JPEGQuality;
    s.jpegColorSpace = p.TIFF_JPEGColorSpace;
    const auto fax = [&](int code) {
        s.compression = code;
        s.photo = Photo::WhiteIsZero;
        s.negate = true;
    };
    switch (p.TIFF_Compression) {
        case ioTIFF_CCITT1D:
            fax(compression::kCcittRle);
            break;
        case ioTIFF_G3FAX1D:
            fax(compression::kCcittT4);
            break;
        case ioTIFF_G3FAX2D:
            fax(compression::kCcittT4);
            s.twoDimensional = true;
            break;
        case ioTIFF_G4FAX:
            fax(compression::kCcittT6);
            break;
        case ioTIFF_LZW:
            s.compression = compression::kLzw;
            s.predictor = true;
            break;
        case ioTIFF_OLDJPEG:
            s.compression = compression::kOldJpeg;
            // libtiff, and so our own reader, decodes old-style JPEG of one or
            // three samples only: a CMYK choice is written as YCbCr.
            if (s.jpegColorSpace == ioJPEG_CMYK) s.jpegColorSpace = ioJPEG_YCbCr;
            s.photo = photoFromJpegColorSpace(s);
            break;
        case ioTIFF_JPEG:
            s.compression = compression::kJpeg;
            s.photo = photoFromJpegColorSpace(s);
            break;
        case ioTIFF_PACKBITS:
            s.compression = compression::kPackBits;
            break;
        case ioTIFF_ZIP:
        case ioTIFF_DEFLATE:
            s.compression = compression::kDeflate;
            break;
        default:
            s.compression = compression::kNone;
            break;
    }

    const bool bilevel = work->PixelFormat() == ie1g;
    if (!bilevel && isFax(s.compression)) {
        s.compression = compression::kNone;
        s.negate = false;
        s.twoDimensional = false;
    }
    if (s.predictor)
        s.predictor = p.BitsPerSample == 8 && (p.SamplesPerPixel == 1 || p.SamplesPerPixel == 3) &&
                      s.photo != Photo::Palette && s.photo != Photo::BlackIsZero &&
                      !work->HasAlphaChannel();
    if (s.negate) {
        TIEBitmap& img = work.own();
        uint8_t* b = img.Bits();
        for (size_t i = 0, n = img.ByteSize(); i < n; ++i) b[i] = uint8_t(~b[i]);
    }
}

// What each stored row holds, and the samples and bits it holds them in.
void settleRows(TIEPixelFormat pf, TIOParamsVals& p, Setup& s) {
    int& bits = p.BitsPerSample;
    if (s.compression == compression::kOldJpeg || s.compression == compression::kJpeg) {
        s.kind = RowKind::Jpeg;
        s.bits = 8;
        bits = 8;
        s.samples = s.photo == Photo::BlackIsZero ? 1 : s.photo == Photo::CMYK ? 4 : 3;
        s.predictor = false;
        return;
    }
    switch (pf) {
        case ie1g:
            s.kind = RowKind::Bilevel;
            s.bits = 1;
            s.samples = 1;
            // Only the two gray codes describe a bilevel image.
            if (s.photo != Photo::WhiteIsZero) s.photo = Photo::BlackIsZero;
            break;
        case ie8p:
        case ie8g:
        case ie16g:
            s.kind = RowKind::OneSample;
            s.bits = bits;
            s.samples = 1;
            break;
        case ieCMYK:
            s.kind = RowKind::CMYK8;
            s.photo = Photo::CMYK;
            s.samples = 4;
            break;
        case ie48RGB:
            s.kind = RowKind::RGB16;
            s.photo = Photo::RGB;
            s.bits = 16;
            break;
        default:
            if ((s.photo == Photo::BlackIsZero || s.photo == Photo::Palette) && s.quantizer) {
                s.kind = RowKind::Indexed;
                s.bits = bits;
                s.samples = 1;
            } else if (s.photo == Photo::CMYK) {
                s.kind = RowKind::CMYKFromRGB;
                s.samples = 4;
            } else if (s.photo == Photo::CIELab) {
                s.kind = RowKind::LabFromRGB;
            } else {
                // Gray or palette codes without a one-sample layout fall back to
                // RGB; so does the WhiteIsZero of a fax choice on a colour image.
                if (s.photo == Photo::BlackIsZero || s.photo == Photo::Palette)
                    p.TIFF_PhotometInterpret = ioTIFF_RGB;
                s.photo = Photo::RGB;
                s.kind = RowKind::RGB8;
                p.SamplesPerPixel = 3;
                bits = 8;
            }
            break;
    }
}

// Settles the working image and the encoding from the record and writes the
// adjusted sample settings back into it, in four steps: the image, its samples,
// the compression, the rows.
Setup prepare(TIEBitmap*& work, TIEBitmap& copy, TIOParamsVals& p) {
    Setup s;
    WorkImage image(work, copy);
    settleImage(image, p);
    settleSamples(*image, p, s);
    settleCompression(image, p, s);
    settleRows(image->PixelFormat(), p, s);
    return s;
}

// Values of `bits` bits each (1 to 8), packed most significant bit first.
void packValues(const uint8_t* vals, int n, int bits, uint8_t* out) {
    uint32_t acc = 0;
    int pending = 0;
    const uint32_t mask = (1u << bits) - 1;
    for (int i = 0; i < n; ++i) {
        acc = (acc << bits) | (vals[i] & mask);
        pending += bits;
        while (pending >= 8) {
            *out++ = uint8_t(acc >> (pending - 8));
            pending -= 8;
        }
        acc &= (1u << pending) - 1;
    }
    if (pending) *out = uint8_t(acc << (8 - pending));
}

// sRGB to CIELab as TIFF stores 8-bit CIELab: L* scaled to 0..255, a* and b* as
// signed bytes. The white point is D50 (sRGB adapted by the Bradford transform),
// which is what readers assume when a file names no white point.
class LabConverter {
public:
    LabConverter() {
        for (int i = 0; i < 256; ++i) {
            const double c = i / 255.0;
            m_linear[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
    }
    void convert(const uint8_t* bgr, int width, uint8_t* out) const {
        for (int x = 0; x < width; ++x, bgr += 3, out += 3) {
            const double r = m_linear[bgr[2]], g = m_linear[bgr[1]], b = m_linear[bgr[0]];
            const double X = (0.4360747 * r + 0.3850649 * g + 0.1430804 * b) / 0.9642;
            const double Y = 0.2225045 * r + 0.7168786 * g + 0.0606169 * b;
            const double Z = (0.0139322 * r + 0.0971045 * g + 0.7141733 * b) / 0.8249;
            const double fx = f(X), fy = f(Y), fz = f(Z);
            const double L = 116.0 * fy - 16.0;
            const double a = 500.0 * (fx - fy);
            const double bb = 200.0 * (fy - fz);
            out[0] = uint8_t(std::clamp(std::lround(L * 255.0 / 100.0), 0L, 255L));
            out[1] = uint8_t(int8_t(std::clamp(std::lround(a), -128L, 127L)));
            out[2] = uint8_t(int8_t(std::clamp(std::lround(bb), -128L, 127L)));
        }
    }

private:
    static double f(double t) {
        return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
    }
    double m_linear[256];
};

// B, G, R pixels as R, G, B. Indexed over buffers that cannot overlap, so the
// compiler vectorises it: this loop is most of the work of an uncompressed write.
void bgrToRgb(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        dst[3 * i] = src[3 * i + 2];
        dst[3 * i + 1] = src[3 * i + 1];
        dst[3 * i + 2] = src[3 * i];
    }
}

// Produces the stored bytes of each row.
class RowBuilder {
public:
    RowBuilder(const TIEBitmap& img, const Setup& s)
        : m_img(img), m_s(s), m_bytes(BytesFor(img.Width(), s)) {
        m_row.assign(m_bytes + 4, 0);
        if (s.kind == RowKind::OneSample || s.kind == RowKind::Indexed)
            m_values.resize(size_t(img.Width()));
        if (s.kind == RowKind::LabFromRGB) m_lab = std::make_unique<LabConverter>();
    }

    // The bytes of one stored row of an image `width` pixels wide.
    static size_t BytesFor(int width, const Setup& s) {
        const size_t w = size_t(width);
        switch (s.kind) {
            case RowKind::Bilevel:
                return (w + 7) / 8;
            case RowKind::OneSample:
            case RowKind::Indexed:
                return (w * size_t(s.bits) + 7) / 8;
            case RowKind::RGB8:
                return w * (s.alpha ? 4 : 3);
            case RowKind::CMYKFromRGB:
            case RowKind::CMYK8:
                return w * 4;
            case RowKind::LabFromRGB:
                return w * 3;
            case RowKind::RGB16:
                return w * 6;
            case RowKind::Jpeg:
                return 0;
        }
        return 0;
    }

    size_t Bytes() const { return m_bytes; }

    // Builds row y into `dst` (Bytes() bytes), or into the builder's own buffer.
    const uint8_t* Build(int y, uint8_t* dst = nullptr) {
        const int w = m_img.Width();
        const uint8_t* src = m_img.Scanline(y);
        uint8_t* const row = dst ? dst : m_row.data();
        uint8_t* out = row;
        switch (m_s.kind) {
            case RowKind::Bilevel:
                std::memcpy(out, src, m_bytes);
                // Bits past the width are padding and may hold anything.
                if (w % 8) out[m_bytes - 1] &= uint8_t(0xFF << (8 - w % 8));
                break;
            case RowKind::OneSample:
                buildOneSample(y, src, out);
                break;
            case RowKind::Indexed:
                m_s.quantizer->MapRow(m_img, y, m_values.data());
                storeIndexes(out);
                break;
            case RowKind::RGB8:
                if (m_s.alpha) {
                    const uint8_t* a = m_img.AlphaChannel()->Scanline(y);
                    for (int x = 0; x < w; ++x, src += 3, out += 4) {
                        out[0] = src[2];
                        out[1] = src[1];
                        out[2] = src[0];
                        out[3] = a[x];
                    }
                } else {
                    bgrToRgb(src, out, size_t(w));
                }
                break;
            case RowKind::CMYKFromRGB:
                // Each channel scaled by 255 over the pixel's largest channel m,
                // then m, all inverted: the ink amounts.
                for (int x = 0; x < w; ++x, src += 3, out += 4) {
                    const unsigned b = src[0], g = src[1], r = src[2];
                    unsigned m = std::max({r, g, b});
                    if (m == 0) m = 1;
                    out[0] = uint8_t(255 - r * 255 / m);
                    out[1] = uint8_t(255 - g * 255 / m);
                    out[2] = uint8_t(255 - b * 255 / m);
                    out[3] = uint8_t(255 - m);
                }
                break;
            case RowKind::LabFromRGB:
                m_lab->convert(src, w, out);
                break;
            case RowKind::CMYK8:
                std::memcpy(out, src, m_bytes);
                break;
            case RowKind::RGB16:
                for (size_t i = 0; i < size_t(w) * 3; ++i) {
                    uint16_t v;
                    std::memcpy(&v, src + 2 * i, 2);
                    ietiff::StoreLE16(out + 2 * i, v);
                }
                break;
            case RowKind::Jpeg:
                break;
        }
        if (m_s.predictor) {
            // Horizontal differencing, right to left so each pixel still sees
            // its left neighbour's value.
            const size_t step = size_t(m_s.samples);
            for (size_t i = m_bytes; i-- > step;) row[i] = uint8_t(row[i] - row[i - step]);
        }
        return row;
    }

private:
    void buildOneSample(int y, const uint8_t* src, uint8_t* out) {
        const int w = m_img.Width();
        const int bits = m_s.bits;
        if (m_img.PixelFormat() == ie16g) {
            for (int x = 0; x < w; ++x) {
                uint16_t v;
                std::memcpy(&v, src + 2 * size_t(x), 2);
                if (bits == 16)
                    ietiff::StoreLE16(out + 2 * size_t(x), v);
                else
                    m_values[size_t(x)] = uint8_t(v >> (16 - bits));
            }
            if (bits == 16) return;
            if (bits == 8)
                std::memcpy(out, m_values.data(), size_t(w));
            else
                packValues(m_values.data(), w, bits, out);
            return;
        }
        if (m_img.PixelFormat() == ie8g && bits == 16) {
            for (int x = 0; x < w; ++x)
                ietiff::StoreLE16(out + 2 * size_t(x), uint16_t(src[x] * 257));
            return;
        }
        if (m_img.PixelFormat() == ie8g && bits == 8) {
            std::memcpy(out, src, size_t(w));
            return;
        }
        m_s.quantizer->MapRow(m_img, y, m_values.data());
        storeIndexes(out);
    }

    void storeIndexes(uint8_t* out) {
        const int w = m_img.Width();
        if (m_s.bits == 8) {
            std::memcpy(out, m_values.data(), size_t(w));
        } else if (m_s.bits == 16) {
            for (int x = 0; x < w; ++x)
                ietiff::StoreLE16(out + 2 * size_t(x), uint16_t(m_values[size_t(x)] * 257));
        } else {
            packValues(m_values.data(), w, m_s.bits, out);
        }
    }

    const TIEBitmap& m_img;
    const Setup& m_s;
    size_t m_bytes = 0;
    std::vector<uint8_t> m_row;
    std::vector<uint8_t> m_values;
    std::unique_ptr<LabConverter> m_lab;
};

uint16_t photometricTag(Photo photo) {
    namespace photometric = ietiff::photometric;
    switch (photo) {
        case Photo::WhiteIsZero:
            return photometric::kWhiteIsZero;
        case Photo::BlackIsZero:
            return photometric::kBlackIsZero;
        case Photo::Palette:
            return photometric::kPalette;
        case Photo::CMYK:
            return photometric::kSeparated;
        case Photo::YCbCr:
            return photometric::kYCbCr;
        case Photo::CIELab:
            return photometric::kCieLab;
        default:
            return photometric::kRgb;
    }
}

// An ICC profile worth embedding: a full header with the profile signature,
// whose data colour space is the one the image is stored in (a CMYK source's
// profile does not describe the RGB image made from it).
bool iccProfileFits(const std::vector<uint8_t>& icc, Photo photo) {
    if (icc.size() < 128 || std::memcmp(icc.data() + 36, "acsp", 4) != 0) return false;
    const char* space = reinterpret_cast<const char*>(icc.data() + 16);
    switch (photo) {
        case Photo::WhiteIsZero:
        case Photo::BlackIsZero:
            return std::memcmp(space, "GRAY", 4) == 0;
        case Photo::CMYK:
            return std::memcmp(space, "CMYK", 4) == 0;
        case Photo::CIELab:
            return std::memcmp(space, "Lab ", 4) == 0;
        default:
            return std::memcmp(space, "RGB ", 4) == 0;
    }
}

// Gathers the writer's small writes (rows, tag values) into large ones: a row of
// a few kilobytes would otherwise cost a system call of its own. When the stream
// underneath takes fewer bytes than it is given, the abort flag is set and
// nothing more is written.
class TIEBufferedWriter final : public TIEStream {
public:
    static constexpr size_t kCapacity = size_t(1) << 20;

    TIEBufferedWriter(TIEStream& out, bool* aborting)
        : m_out(out), m_aborting(aborting), m_pos(out.Position()), m_buf(new uint8_t[kCapacity]) {}
    ~TIEBufferedWriter() override { Flush(); }

    void Flush() {
        if (m_used && !m_failed && m_out.Write(m_buf.get(), m_used) != m_used) fail();
        m_used = 0;
    }
    // Room for `count` bytes at the current position, for data built in place;
    // null when the data has to go through Write the ordinary way. A Write of
    // that very memory then copies nothing.
    uint8_t* Reserve(size_t count) {
        if (m_failed || count == 0 || count > kCapacity) return nullptr;
        if (m_used + count > kCapacity) Flush();
        return m_failed ? nullptr : m_buf.get() + m_used;
    }

    size_t Write(const void* data, size_t count) override {
        if (m_failed) return 0;
        if (data == m_buf.get() + m_used && m_used + count <= kCapacity) {
            m_used += count;
            m_pos += int64_t(count);
            return count;
        }
        if (m_used + count > kCapacity) {
            Flush();
            if (m_failed) return 0;
        }
        if (count >= kCapacity) {
            const size_t n = m_out.Write(data, count);
            m_pos += int64_t(n);
            if (n != count) fail();
            return n;
        }
        std::memmove(m_buf.get() + m_used, data, count);
        m_used += count;
        m_pos += int64_t(count);
        return count;
    }
    size_t Read(void* data, size_t count) override {
        Flush();
        const size_t n = m_out.Read(data, count);
        m_pos = m_out.Position();
        return n;
    }
    bool Seek(int64_t pos) override {
        Flush();
        const bool ok = m_out.Seek(pos);
        m_pos = m_out.Position();
        return ok;
    }
    int64_t Position() const override { return m_pos; }
    int64_t Size() const override { return std::max(m_out.Size(), m_pos); }

private:
    void fail() {
        m_failed = true;
        if (m_aborting) *m_aborting = true;
    }

    TIEStream& m_out;
    bool* m_aborting;
    int64_t m_pos;
    std::unique_ptr<uint8_t[]> m_buf;
    size_t m_used = 0;
    bool m_failed = false;
};

class TiffWriter {
public:
    TiffWriter(TIEBufferedWriter& stream, TIEProgressRec& progress, TIOParamsVals& params,
               bool* aborting)
        : m_stream(stream),
          m_progress(progress),
          m_p(params),
          m_abort(aborting),
          m_base(stream.Position()) {}

    int Write(bool append, TIEBitmap* image) {
        if (image && image->IsEmpty()) image = nullptr;
        TIEBitmap copy;
        TIEBitmap* work = image;
        Setup s;
        if (work) s = prepare(work, copy, m_p);

        TIETIFFChain chain(m_stream, m_abort);
        int count = 1;
        if (append) {
            count = chain.Open(size_t(std::max(m_p.TIFF_ImageIndex, 0)));
            if (count == 0) {
                *m_abort = true;
                return 0;
            }
        } else {
            chain.Create();
        }

        // Offsets, and the even alignment of values, count from the header.
        TIETIFFEntryList ifd(m_stream, chain.Base(), m_abort);
        WriteMetadataTags(ifd, m_p, TIEExifContainer::Tiff);
        if (work) writeImage(ifd, *work, s);
        if (*m_abort) return 0;

        chain.WriteDirectory(ifd);
        // Everything but the link to the new directory must be out before the
        // link makes it part of the file.
        m_stream.Flush();
        if (*m_abort) return 0;
        chain.Link();
        return *m_abort ? 0 : count;
    }

private:
    void writeImage(TIETIFFEntryList& ifd, TIEBitmap& img, Setup& s) {
        const int w = img.Width(), h = img.Height();

        std::unique_ptr<TIEStripEncoder> encoder;
        if (s.kind != RowKind::Jpeg) {
            TIEStripEncoderSettings es;
            es.compression = s.compression;
            es.twoDimensional = s.twoDimensional;
            es.fillOrder = s.fillOrder;
            es.width = w;
            es.zipLevel = m_p.TIFF_ZIPCompression >= 0 && m_p.TIFF_ZIPCompression <= 2
                              ? m_p.TIFF_ZIPCompression
                              : 1;
            es.params = &m_p;
            es.stripBytes =
                size_t(IETIFFStripPlan(w, h, img.BitCount(), s.compression).rowsPerStrip) *
                RowBuilder::BytesFor(w, s);
            encoder = IECreateStripEncoder(es, m_stream, m_abort);
            if (!encoder && s.compression != compression::kNone) {
                // No encoder for this compression: an uncompressed file rather
                // than a broken one.
                s.compression = compression::kNone;
                s.predictor = false;
                s.twoDimensional = false;
                es.compression = compression::kNone;
                encoder = IECreateStripEncoder(es, m_stream, m_abort);
            }
            if (s.kind == RowKind::RGB8 && img.HasAlphaChannel() && !img.IsAlphaOpaque() &&
                (s.compression == compression::kNone || s.compression == compression::kLzw ||
                 s.compression == compression::kPackBits)) {
                s.alpha = true;
                s.samples = 4;
            }
        }

        ifd.AddLong(tag::kImageWidth, uint32_t(w));
        ifd.AddLong(tag::kImageLength, uint32_t(h));
        const std::vector<uint16_t> bps(size_t(s.samples), uint16_t(s.bits));
        ifd.AddShorts(tag::kBitsPerSample, bps.data(), bps.size());
        ifd.AddShort(tag::kCompression, uint16_t(s.compression));
        ifd.AddShort(tag::kPhotometric, photometricTag(s.photo));
        ifd.AddAscii(tag::kDocumentName, m_p.TIFF_DocumentName);
        const bool fax = isFax(s.compression);
        if (fax) {
            ifd.AddShort(tag::kFillOrder, uint16_t(s.fillOrder));
            ifd.AddShort(tag::kPlanarConfig, 1);
            ifd.AddShort(tag::kCleanFaxData, 0);
        }

        if (s.compression == compression::kOldJpeg) {
            IEWriteOldJpegData(ifd, img, jpegSettings(s), m_progress.OnProgress);
        } else {
            const TIETIFFStripPlan plan = IETIFFStripPlan(w, h, img.BitCount(), s.compression);
            std::vector<uint32_t> offsets, counts;
            if (s.compression == compression::kJpeg)
                writeJpegStrip(img, s, offsets, counts);
            else
                writeStrips(img, s, encoder.get(), plan, offsets, counts);
            if (*m_abort) return;
            ifd.AddLong(tag::kRowsPerStrip, uint32_t(plan.rowsPerStrip));
            ifd.AddLongs(tag::kStripOffsets, offsets.data(), offsets.size());
            ifd.AddLongs(tag::kStripByteCounts, counts.data(), counts.size());
        }
        if (*m_abort) return;

        ifd.AddShort(tag::kSamplesPerPixel, uint16_t(s.samples));
        if (s.alpha) ifd.AddShort(tag::kExtraSamples, 1);
        if (s.predictor) ifd.AddShort(tag::kPredictor, 2);
        ifd.AddAscii(tag::kPageName, m_p.TIFF_PageName);
        // Positions are unsigned rationals in resolution units.
        const auto position = [&](uint16_t tag, int32_t v) {
            if (v == 0) return;
            ifd.AddRational(tag, uint32_t(std::clamp(v, 0, 429496)) * 10000u, 10000);
        };
        position(tag::kXPosition, m_p.TIFF_XPos);
        position(tag::kYPosition, m_p.TIFF_YPos);
        // Each fax kind gets its own options tag: readers reject T6Options in a
        // Group 3 file and T4Options in a Group 4 one as unknown fields.
        if (s.compression == compression::kCcittT4)
            ifd.AddLong(tag::kT4Options, s.twoDimensional ? 1 : 0);
        if (s.compression == compression::kCcittT6) ifd.AddLong(tag::kT6Options, 0);
        ifd.AddLong(tag::kNewSubfileType, 0);
        if (m_p.TIFF_PageNumber >= 0 || m_p.TIFF_PageCount >= 0) {
            const uint16_t page[2] = {uint16_t(uint32_t(m_p.TIFF_PageNumber)),
                                      uint16_t(uint32_t(m_p.TIFF_PageCount))};
            ifd.AddShorts(tag::kPageNumber, page, 2);
        }
        if (!m_p.IPTC_Info.Empty()) {
            std::vector<uint8_t> iptc = IEEncodeIPTC(m_p.IPTC_Info);
            if (!iptc.empty()) {
                // Stored as LONGs: padded to whole 32-bit words.
                iptc.resize((iptc.size() + 3) / 4 * 4, 0);
                ifd.Add(tag::kIptc, ietiff::kLong, uint32_t(iptc.size() / 4), iptc.data(),
                        iptc.size());
            }
        }
        if (!m_p.XMP_Info.empty())
            ifd.Add(tag::kXmp, ietiff::kByte, uint32_t(m_p.XMP_Info.size()), m_p.XMP_Info.data(),
                    m_p.XMP_Info.size());
        if (!m_p.ImagingAnnot.empty())
            ifd.Add(tag::kImagingAnnotations, ietiff::kByte, uint32_t(m_p.ImagingAnnot.size()),
                    m_p.ImagingAnnot.data(), m_p.ImagingAnnot.size());
        if (iccProfileFits(m_p.InputICC, s.photo))
            ifd.Add(tag::kIccProfile, ietiff::kUndefined, uint32_t(m_p.InputICC.size()),
                    m_p.InputICC.data(), m_p.InputICC.size());
        if (s.photo == Photo::Palette) {
            // TIFF wants 2^bits entries: reds, then greens, then blues, 16 bits each.
            const size_t n = size_t(1) << std::min(s.bits, 8);
            const std::vector<TRGB>& pal =
                s.quantizer ? s.quantizer->Palette() : std::vector<TRGB>{};
            std::vector<uint16_t> map(3 * n, 0);
            for (size_t i = 0; i < n && i < pal.size(); ++i) {
                map[i] = uint16_t(pal[i].r * 257);
                map[n + i] = uint16_t(pal[i].g * 257);
                map[2 * n + i] = uint16_t(pal[i].b * 257);
            }
            ifd.AddShorts(tag::kColorMap, map.data(), map.size());
        }
    }

    void writeStrips(const TIEBitmap& img, const Setup& s, TIEStripEncoder* encoder,
                     const TIETIFFStripPlan& plan, std::vector<uint32_t>& offsets,
                     std::vector<uint32_t>& counts) {
        const int h = img.Height();
        RowBuilder rows(img, s);
        int64_t stripStart = 0;
        bool open = false;
        for (int y = 0; y < h; ++y) {
            m_progress.Rows(0, 100, y, h);
            if (!open) {
                stripStart = m_stream.Position();
                if (encoder) encoder->BeginStrip();
                open = true;
            }
            // Uncompressed rows are built straight into the output buffer, which
            // then takes them without a copy.
            uint8_t* slot =
                s.compression == compression::kNone ? m_stream.Reserve(rows.Bytes()) : nullptr;
            const uint8_t* row = rows.Build(y, slot);
            if (encoder)
                encoder->EncodeRow(row, rows.Bytes());
            else
                IESafeStreamWrite(m_stream, row, rows.Bytes(), m_abort);
            if (*m_abort) return;
            if ((y + 1) % plan.rowsPerStrip == 0 || y == h - 1) {
                if (encoder) encoder->FinishStrip();
                if (*m_abort) return;
                const int64_t end = m_stream.Position();
                if (!pushStrip(stripStart, end, offsets, counts)) return;
                open = false;
            }
        }
    }

    bool pushStrip(int64_t from, int64_t to, std::vector<uint32_t>& offsets,
                   std::vector<uint32_t>& counts) {
        const int64_t off = from - m_base;
        // A classic TIFF addresses 4 GiB at most.
        if (off < 0 || to - m_base > int64_t(UINT32_MAX)) {
            *m_abort = true;
            return false;
        }
        offsets.push_back(uint32_t(off));
        counts.push_back(uint32_t(to - from));
        return true;
    }

    TIETiffJpegSettings jpegSettings(const Setup& s) const {
        return {s.jpegQuality, s.jpegColorSpace};
    }

    void writeJpegStrip(TIEBitmap& img, const Setup& s, std::vector<uint32_t>& offsets,
                        std::vector<uint32_t>& counts) {
        const int64_t from = m_stream.Position();
        IEEncodeTiffJpeg(m_stream, img, jpegSettings(s), m_abort, m_progress.OnProgress);
        if (*m_abort) return;
        pushStrip(from, m_stream.Position(), offsets, counts);
    }

    TIEBufferedWriter& m_stream;
    TIEProgressRec& m_progress;
    TIOParamsVals& m_p;
    bool* m_abort;
    int64_t m_base;  // where the TIFF header is
};

}  // namespace

int TIFFWriteStream(TIEStream& stream, bool append, TIEBitmap* image, TIEProgressRec& progress,
                    TIOParamsVals& params) {
    bool localAbort = false;
    bool* aborting = progress.Aborting ? progress.Aborting : &localAbort;
    TIEBufferedWriter out(stream, aborting);
    TiffWriter writer(out, progress, params, aborting);
    const int count = writer.Write(append, image);
    out.Flush();
    return count;
}
