#include "writers/tiff_layout.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/io_params.h"
#include "imaging/tiff_vocabulary.h"
#include "writers/color_quantizer.h"

namespace compression = ietiff::compression;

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

bool IETIFFIsFax(int c) {
    return c == compression::kCcittRle || c == compression::kCcittT4 || c == compression::kCcittT6;
}

namespace {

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

TIETIFFPhoto photoFromJpegColorSpace(TIETIFFLayout& s) {
    switch (s.jpegColorSpace) {
        case ioJPEG_RGB:
            return TIETIFFPhoto::RGB;
        case ioJPEG_GRAYLEV:
            return TIETIFFPhoto::BlackIsZero;
        case ioJPEG_CMYK:
            return TIETIFFPhoto::CMYK;
        case ioJPEG_YCbCrK:
            // Written as RGB, so the encoder is asked for RGB too.
            s.jpegColorSpace = ioJPEG_RGB;
            return TIETIFFPhoto::RGB;
        case ioJPEG_YCbCr:
        default:
            s.jpegColorSpace = ioJPEG_YCbCr;
            return TIETIFFPhoto::YCbCr;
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
void settleSamples(const TIEBitmap& image, TIOParamsVals& p, TIETIFFLayout& s) {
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
            s.photo = TIETIFFPhoto::BlackIsZero;
            break;
        case ioTIFF_RGBPALETTE:
            s.photo = TIETIFFPhoto::Palette;
            break;
        case ioTIFF_CMYK:
            s.photo = TIETIFFPhoto::CMYK;
            spp = 4;
            break;
        case ioTIFF_CIELAB:
            s.photo = TIETIFFPhoto::CIELab;
            break;
        default:
            s.photo = TIETIFFPhoto::RGB;
            break;
    }
}

// The compression tag and its settings. The fax codes take bilevel images only
// and store them white-is-zero, which inverts the working image.
void settleCompression(WorkImage& work, const TIOParamsVals& p, TIETIFFLayout& s) {
    s.fillOrder = p.TIFF_FillOrder == 2 ? 2 : 1;
    s.jpegQuality = p.TIFF_JPEGQuality;
    s.jpegColorSpace = p.TIFF_JPEGColorSpace;
    const auto fax = [&](int code) {
        s.compression = code;
        s.photo = TIETIFFPhoto::WhiteIsZero;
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
    if (!bilevel && IETIFFIsFax(s.compression)) {
        s.compression = compression::kNone;
        s.negate = false;
        s.twoDimensional = false;
    }
    if (s.predictor)
        s.predictor = p.BitsPerSample == 8 && (p.SamplesPerPixel == 1 || p.SamplesPerPixel == 3) &&
                      s.photo != TIETIFFPhoto::Palette && s.photo != TIETIFFPhoto::BlackIsZero &&
                      !work->HasAlphaChannel();
    if (s.negate) {
        TIEBitmap& img = work.own();
        uint8_t* b = img.Bits();
        for (size_t i = 0, n = img.ByteSize(); i < n; ++i) b[i] = uint8_t(~b[i]);
    }
}

// What each stored row holds, and the samples and bits it holds them in.
void settleRows(TIEPixelFormat pf, TIOParamsVals& p, TIETIFFLayout& s) {
    int& bits = p.BitsPerSample;
    if (s.compression == compression::kOldJpeg || s.compression == compression::kJpeg) {
        s.kind = TIETIFFRowKind::Jpeg;
        s.bits = 8;
        bits = 8;
        s.samples = s.photo == TIETIFFPhoto::BlackIsZero ? 1
                    : s.photo == TIETIFFPhoto::CMYK      ? 4
                                                         : 3;
        s.predictor = false;
        return;
    }
    switch (pf) {
        case ie1g:
            s.kind = TIETIFFRowKind::Bilevel;
            s.bits = 1;
            s.samples = 1;
            // Only the two gray codes describe a bilevel image.
            if (s.photo != TIETIFFPhoto::WhiteIsZero) s.photo = TIETIFFPhoto::BlackIsZero;
            break;
        case ie8p:
        case ie8g:
        case ie16g:
            s.kind = TIETIFFRowKind::OneSample;
            s.bits = bits;
            s.samples = 1;
            break;
        case ieCMYK:
            s.kind = TIETIFFRowKind::CMYK8;
            s.photo = TIETIFFPhoto::CMYK;
            s.samples = 4;
            break;
        case ie48RGB:
            s.kind = TIETIFFRowKind::RGB16;
            s.photo = TIETIFFPhoto::RGB;
            s.bits = 16;
            break;
        default:
            if ((s.photo == TIETIFFPhoto::BlackIsZero || s.photo == TIETIFFPhoto::Palette) &&
                s.quantizer) {
                s.kind = TIETIFFRowKind::Indexed;
                s.bits = bits;
                s.samples = 1;
            } else if (s.photo == TIETIFFPhoto::CMYK) {
                s.kind = TIETIFFRowKind::CMYKFromRGB;
                s.samples = 4;
            } else if (s.photo == TIETIFFPhoto::CIELab) {
                s.kind = TIETIFFRowKind::LabFromRGB;
            } else {
                // Gray or palette codes without a one-sample layout fall back to
                // RGB; so does the WhiteIsZero of a fax choice on a colour image.
                if (s.photo == TIETIFFPhoto::BlackIsZero || s.photo == TIETIFFPhoto::Palette)
                    p.TIFF_PhotometInterpret = ioTIFF_RGB;
                s.photo = TIETIFFPhoto::RGB;
                s.kind = TIETIFFRowKind::RGB8;
                p.SamplesPerPixel = 3;
                bits = 8;
            }
            break;
    }
}

}  // namespace

TIETIFFLayout IETIFFSettleLayout(TIEBitmap*& work, TIEBitmap& copy, TIOParamsVals& p) {
    TIETIFFLayout s;
    WorkImage image(work, copy);
    settleImage(image, p);
    settleSamples(*image, p, s);
    settleCompression(image, p, s);
    settleRows(image->PixelFormat(), p, s);
    return s;
}

uint16_t IETIFFPhotometricValue(TIETIFFPhoto photo) {
    namespace photometric = ietiff::photometric;
    switch (photo) {
        case TIETIFFPhoto::WhiteIsZero:
            return photometric::kWhiteIsZero;
        case TIETIFFPhoto::BlackIsZero:
            return photometric::kBlackIsZero;
        case TIETIFFPhoto::Palette:
            return photometric::kPalette;
        case TIETIFFPhoto::CMYK:
            return photometric::kSeparated;
        case TIETIFFPhoto::YCbCr:
            return photometric::kYCbCr;
        case TIETIFFPhoto::CIELab:
            return photometric::kCieLab;
        default:
            return photometric::kRgb;
    }
}

bool IETIFFProfileFits(const std::vector<uint8_t>& icc, TIETIFFPhoto photo) {
    if (icc.size() < 128 || std::memcmp(icc.data() + 36, "acsp", 4) != 0) return false;
    const char* space = reinterpret_cast<const char*>(icc.data() + 16);
    switch (photo) {
        case TIETIFFPhoto::WhiteIsZero:
        case TIETIFFPhoto::BlackIsZero:
            return std::memcmp(space, "GRAY", 4) == 0;
        case TIETIFFPhoto::CMYK:
            return std::memcmp(space, "CMYK", 4) == 0;
        case TIETIFFPhoto::CIELab:
            return std::memcmp(space, "Lab ", 4) == 0;
        default:
            return std::memcmp(space, "RGB ", 4) == 0;
    }
}
