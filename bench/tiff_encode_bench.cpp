// Encodes the same strips through Kelvara's TIFF strip encoders and through
// libtiff (TIFFWriteEncodedStrip into a memory-backed TIFF), alternating the two
// so that both see the same machine state, and prints a markdown table of the
// median times and the output sizes. The time ratio is the median of each
// round's ratio, which a neighbour's load on a shared machine moves less than a
// ratio of medians. Each case has one untimed round first, so that neither side
// pays for the memory allocator settling on the case's buffer sizes.
//
//   tiff_encode_bench [ROUNDS] [TEXT] [JPEG]   TEXT picks the cases whose name
//                                              holds it ("" for all); JPEG adds
//                                              a decoded camera picture, deflated
//
// Images: an 8-megapixel photograph-like RGB image (LZW with horizontal
// differencing, PackBits, deflate at our three levels), the same kind of image at
// 24 megapixels (deflate), and a 300-dpi A4 text page (Group 3 2-D and Group 4).
// Strips are cut as the TIFF writer cuts them: about 512 KiB of image a strip,
// one strip for deflate. Our times include the horizontal differencing the writer
// does before LZW, since libtiff does it inside its encoder, and for deflate the
// gathering of the rows into the strip that is compressed; libtiff is handed its
// strip whole.
//
// Deflate: Debian's libtiff compresses a strip handed over whole with libdeflate,
// asking it for one level more than the zlib level it is given (7 for the default
// of 6, 10 for 9); our fastest, default and best levels face libtiff's
// ZIPQUALITY 1, default and 9. libtiff writes Compression 8 here and we write
// 32946; libtiff has one codec for both. One row has libtiff on zlib instead.

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"
#include "writers/tiff_encoders.h"

namespace {

// Thread CPU time rather than wall time: the machines this runs on are shared,
// and a neighbour's load should not count against either side.
double cpuMs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
using Bytes = std::vector<uint8_t>;

struct Image {
    int width = 0;
    int height = 0;
    int samples = 3;
    int bits = 8;
    size_t rowBytes = 0;
    Bytes data;
    const uint8_t* row(int y) const { return data.data() + size_t(y) * rowBytes; }
};

// Smooth shading, a few hard-edged shapes, fine texture and sensor-like noise.
Image photo(int width, int height) {
    Image im;
    im.width = width;
    im.height = height;
    im.rowBytes = size_t(width) * 3;
    im.data.resize(im.rowBytes * size_t(height));
    std::mt19937 rng(1234);
    std::normal_distribution<float> noise(0.0f, 2.0f);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = im.data.data() + size_t(y) * im.rowBytes;
        const float fy = float(y) / float(height);
        for (int x = 0; x < width; ++x) {
            const float fx = float(x) / float(width);
            float base[3] = {
                120 + 80 * std::sin(3.1f * fx + 1.3f * fy) + 30 * std::cos(7.0f * fy),
                110 + 70 * std::sin(2.3f * fy - 1.1f * fx) + 20 * std::sin(9.0f * fx),
                100 + 60 * std::cos(2.7f * fx * fy + 0.5f) + 25 * std::sin(5.0f * fy),
            };
            // A sun disc and a dark building edge.
            const float dx = fx - 0.7f, dy = fy - 0.25f;
            if (dx * dx + dy * dy < 0.01f) base[0] = base[1] = 240, base[2] = 200;
            if (fx > 0.15f && fx < 0.35f && fy > 0.45f)
                base[0] *= 0.4f, base[1] *= 0.4f, base[2] *= 0.5f;
            const float texture = 6 * std::sin(0.9f * float(x)) * std::sin(0.7f * float(y));
            for (int c = 0; c < 3; ++c) {
                const float v = base[c] + texture + noise(rng);
                p[size_t(x) * 3 + c] = uint8_t(std::clamp(int(std::lround(v)), 0, 255));
            }
        }
    }
    return im;
}

// Lines of chunky glyphs (random 5 × 7 cells drawn 4 pixels a cell), words,
// margins and a few rules: 0 is white, 1 black, most significant bit first.
Image textPage(int width, int height) {
    Image im;
    im.width = width;
    im.height = height;
    im.samples = 1;
    im.bits = 1;
    im.rowBytes = (size_t(width) + 7) / 8;
    im.data.assign(im.rowBytes * size_t(height), 0);
    std::mt19937 rng(99);
    auto set = [&](int x, int y) {
        im.data[size_t(y) * im.rowBytes + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    };
    std::vector<uint64_t> glyphs(64);
    for (auto& g : glyphs) g = rng() & ((uint64_t(1) << 35) - 1);
    const int margin = 200, cell = 4, advance = 6 * cell, lineHeight = 56;
    for (int top = margin; top + 7 * cell < height - margin; top += lineHeight) {
        if (rng() % 13 == 0) {  // a rule instead of a line of text
            for (int y = top + 10; y < top + 13; ++y)
                for (int x = margin; x < width - margin; ++x) set(x, y);
            continue;
        }
        int x = margin;
        while (x + advance < width - margin) {
            const int word = 2 + int(rng() % 9);
            for (int k = 0; k < word && x + advance < width - margin; ++k, x += advance) {
                const uint64_t g = glyphs[rng() % glyphs.size()];
                for (int gy = 0; gy < 7; ++gy)
                    for (int gx = 0; gx < 5; ++gx)
                        if (g >> (gy * 5 + gx) & 1)
                            for (int py = 0; py < cell; ++py)
                                for (int px = 0; px < cell; ++px)
                                    set(x + gx * cell + px, top + gy * cell + py);
            }
            x += advance;  // space
        }
    }
    return im;
}

// Rows per strip as the TIFF writer plans them: about 512 KiB of in-memory image
// (rows padded to 32 bits) a strip.
int rowsPerStrip(const Image& im, bool singleStrip) {
    if (singleStrip) return im.height;
    const int64_t padded = (int64_t(im.width) * im.samples * im.bits + 31) / 32 * 4;
    const int64_t strips = std::max<int64_t>(1, int64_t(im.height) * padded / 524288);
    return std::max(1, int(im.height / strips));
}

struct Case {
    std::string name;
    const Image* image;
    int compression;  // TIFF Compression tag
    bool predictor;
    bool twoDimensional;
    bool libtiffWithZlib = false;  // deflate: make libtiff use zlib rather than libdeflate
    int zip = 1;  // deflate: our TIFF_ZIPCompression (0 fastest, 1 default, 2 best)
};

// libtiff's ZIPQUALITY for our deflate level: zlib's 1, default (-1) and 9.
int zipQuality(int zip) {
    return zip == 0 ? 1 : zip == 2 ? 9 : -1;
}

// A decoded picture as R, G, B rows.
Image picture(const std::string& path) {
    TImgIO io;
    io.LoadFromFile(path);
    TIEBitmap& bmp = io.Bitmap();
    if (bmp.PixelFormat() != ie24RGB) bmp.ConvertTo(ie24RGB);
    Image im;
    im.width = bmp.Width();
    im.height = bmp.Height();
    im.rowBytes = size_t(im.width) * 3;
    im.data.resize(im.rowBytes * size_t(im.height));
    for (int y = 0; y < im.height; ++y) {
        const uint8_t* bgr = bmp.Scanline(y);
        uint8_t* p = im.data.data() + size_t(y) * im.rowBytes;
        for (int x = 0; x < im.width; ++x) {
            p[3 * x] = bgr[3 * x + 2];
            p[3 * x + 1] = bgr[3 * x + 1];
            p[3 * x + 2] = bgr[3 * x];
        }
    }
    return im;
}

// --- ours

// `out` is emptied first; it keeps the room it had, as the libtiff side's file
// does, so that neither side's time holds the first touch of the memory the
// bench collects the output in.
size_t encodeOurs(const Case& c, TIEMemoryStream& out) {
    const Image& im = *c.image;
    out.Data().clear();
    out.Seek(0);
    bool aborting = false;
    TIEStripEncoderSettings s;
    s.compression = c.compression;
    s.twoDimensional = c.twoDimensional;
    s.width = im.width;
    s.zipLevel = c.zip;
    const int rps = rowsPerStrip(im, c.compression == 32946);
    s.stripBytes = size_t(rps) * im.rowBytes;  // as the writer tells it
    auto enc = IECreateStripEncoder(s, out, &aborting);
    Bytes diff(im.rowBytes);
    for (int first = 0; first < im.height; first += rps) {
        enc->BeginStrip();
        for (int y = first; y < std::min(im.height, first + rps); ++y) {
            const uint8_t* row = im.row(y);
            if (c.predictor) {
                const size_t n = im.rowBytes, k = size_t(im.samples);
                for (size_t i = n; i-- > k;) diff[i] = uint8_t(row[i] - row[i - k]);
                std::memcpy(diff.data(), row, k);
                row = diff.data();
            }
            enc->EncodeRow(row, im.rowBytes);
        }
        enc->FinishStrip();
    }
    if (aborting) std::fprintf(stderr, "%s: our encoder aborted\n", c.name.c_str());
    return out.Data().size();
}

// --- libtiff, writing into memory

struct MemFile {
    Bytes data;
    toff_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    const toff_t avail = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
    const tmsize_t got = tmsize_t(std::min<toff_t>(avail, toff_t(n)));
    std::memcpy(buf, f->data.data() + f->pos, size_t(got));
    f->pos += toff_t(got);
    return got;
}
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemFile*>(h);
    if (f->pos + toff_t(n) > f->data.size()) f->data.resize(size_t(f->pos + toff_t(n)));
    std::memcpy(f->data.data() + f->pos, buf, size_t(n));
    f->pos += toff_t(n);
    return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemFile*>(h);
    if (whence == SEEK_SET) f->pos = off;
    if (whence == SEEK_CUR) f->pos += off;
    if (whence == SEEK_END) f->pos = f->data.size() + off;
    return f->pos;
}
int memClose(thandle_t) {
    return 0;
}
toff_t memSize(thandle_t h) {
    return static_cast<MemFile*>(h)->data.size();
}
int memMap(thandle_t, void**, toff_t*) {
    return 0;
}
void memUnmap(thandle_t, void*, toff_t) {}

// Returns the bytes of all strips together. `work` is a scratch copy of the
// image, since libtiff differences the caller's buffer in place; `f` is emptied
// first and keeps its room.
size_t encodeLibtiff(const Case& c, Bytes& work, MemFile& f) {
    const Image& im = *c.image;
    f.data.clear();
    f.pos = 0;
    TIFF* tif = TIFFClientOpen("bench", "w", &f, memRead, memWrite, memSeek, memClose, memSize,
                               memMap, memUnmap);
    const int rps = rowsPerStrip(im, c.compression == 32946);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(im.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(im.height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(im.samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(im.bits));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, im.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION,
                 uint16_t(c.compression == 32946 ? COMPRESSION_ADOBE_DEFLATE : c.compression));
    if (c.compression == 32946 && zipQuality(c.zip) != -1)
        TIFFSetField(tif, TIFFTAG_ZIPQUALITY, zipQuality(c.zip));
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rps));
    if (c.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (c.libtiffWithZlib) TIFFSetField(tif, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_ZLIB);
    if (c.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS,
                     uint32_t(c.twoDimensional ? GROUP3OPT_2DENCODING : 0));
    for (int first = 0, s = 0; first < im.height; first += rps, ++s) {
        const int rows = std::min(rps, im.height - first);
        TIFFWriteEncodedStrip(tif, uint32_t(s), work.data() + size_t(first) * im.rowBytes,
                              tmsize_t(size_t(rows) * im.rowBytes));
    }
    size_t total = 0;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
        total += size_t(TIFFGetStrileByteCount(tif, s));
    TIFFClose(tif);
    return total;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const char* only = argc > 2 && argv[2][0] ? argv[2] : nullptr;
    // libtiff's warnings would only come between the rows of the table.
    TIFFSetWarningHandler(nullptr);
    const Image rgb = photo(3464, 2309);
    const Image page = textPage(2480, 3508);
    // The 24-megapixel image and the camera picture are made only when wanted.
    Image big, camera;
    std::vector<Case> cases = {
        {"RGB 3464x2309, LZW + predictor", &rgb, 5, true, false},
        {"RGB 3464x2309, PackBits", &rgb, 32773, false, false},
        {"RGB 3464x2309, deflate fastest", &rgb, 32946, false, false, false, 0},
        {"RGB 3464x2309, deflate default", &rgb, 32946, false, false, false, 1},
        {"RGB 3464x2309, deflate best", &rgb, 32946, false, false, false, 2},
        {"RGB 6000x4000, deflate default", &big, 32946, false, false, false, 1},
        {"RGB 3464x2309, deflate default, libtiff through zlib", &rgb, 32946, false, false, true,
         1},
        {"A4 2480x3508 bilevel, Group 3 2-D", &page, 3, false, true},
        {"A4 2480x3508 bilevel, Group 4", &page, 4, false, false},
    };
    if (argc > 3) {
        try {
            camera = picture(argv[3]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        const char* slash = std::strrchr(argv[3], '/');
        cases.push_back({std::string(slash ? slash + 1 : argv[3]) + " " +
                             std::to_string(camera.width) + "x" + std::to_string(camera.height) +
                             ", deflate default",
                         &camera, 32946, false, false, false, 1});
    }
    std::printf(
        "| case | ours ms (CPU) | libtiff ms (CPU) | time ratio | ours bytes | libtiff bytes | "
        "size ratio |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    for (const Case& c : cases) {
        if (only && c.name.find(only) == std::string::npos) continue;
        if (c.image == &big && big.data.empty()) big = photo(6000, 4000);
        std::vector<double> ours, theirs, ratios;
        size_t ourSize = 0, theirSize = 0;
        Bytes work;
        TIEMemoryStream ourFile;
        MemFile theirFile;
        for (int r = -1; r < rounds; ++r) {
            double t0 = cpuMs();
            ourSize = encodeOurs(c, ourFile);
            const double o = cpuMs() - t0;
            work = c.image->data;
            t0 = cpuMs();
            theirSize = encodeLibtiff(c, work, theirFile);
            const double t = cpuMs() - t0;
            if (r < 0) continue;
            ours.push_back(o);
            theirs.push_back(t);
            ratios.push_back(o / t);
        }
        std::printf("| %s | %.1f | %.1f | %.2f | %zu | %zu | %.4f |\n", c.name.c_str(),
                    median(ours), median(theirs), median(ratios), ourSize, theirSize,
                    double(ourSize) / double(theirSize));
        std::fflush(stdout);
    }
    return 0;
}
