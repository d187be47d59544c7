// Scores a developed picture of the DNG fixture's colour chart against the
// chart itself, the way a colour-managed viewer would show it: the file's
// embedded ICC profile is honoured (relative colorimetric into sRGB, through
// lcms2), an untagged file is taken as sRGB; the centre half of each patch is
// averaged in linear light, the exposure is matched on the white patch, and
// each patch is compared with the chart's published sRGB value by CIEDE2000 in
// Lab (D65).
#pragma once

#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fixtures/dng_fixture.h"

namespace kelvara::test {

// A decoded picture: samples 0..1, R, G, B per pixel, rows from the top.
struct ScoredPicture {
    // bits records the sample depth of the file, 8 or 16. The floats in rgb are already scaled to
    // that depth, so the scoring never looks at it.
    int width = 0, height = 0, bits = 0;
    std::vector<float> rgb;
    std::vector<uint8_t> icc;  // empty: untagged
};

// The handle closes itself on every exit, including the throws. Failures to open, an unsupported
// layout and an unreadable row all surface as std::runtime_error naming the path.
inline ScoredPicture ReadTiffForScore(const std::string& path) {
    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tif) throw std::runtime_error("cannot read " + path);
    uint32_t w = 0, h = 0;
    uint16_t bps = 0, spp = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    // An absent tag yields libtiff's default, one bit and one sample, so a file lacking these tags
    // is refused by the check below.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    // The copy loop takes three interleaved samples per pixel from each scanline; with separate
    // planes a scanline would hold only one channel.
    if (spp != 3 || (bps != 8 && bps != 16) || planar != PLANARCONFIG_CONTIG)
        throw std::runtime_error(path + ": not contiguous 8- or 16-bit RGB");
    ScoredPicture p;
    p.width = int(w);
    p.height = int(h);
    p.bits = bps;
    uint32_t iccSize = 0;
    void* icc = nullptr;
    // libtiff keeps ownership of the returned profile bytes, so they are copied while the handle
    // is still open.
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc)
        p.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize);
    std::vector<uint8_t> line(TIFFScanlineSize(tif.get()));
    p.rgb.resize(size_t(w) * h * 3);
    // Full scale maps to 1.0 at either depth: 255 in an 8-bit file and 65535 in a 16-bit one.
    const float scale = bps == 8 ? 1.0f / 255 : 1.0f / 65535;
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif.get(), line.data(), y) < 0)
            throw std::runtime_error(path + ": cannot read row " + std::to_string(y));
        float* out = &p.rgb[size_t(y) * w * 3];
        for (size_t i = 0; i < size_t(w) * 3; ++i)
            out[i] = bps == 8 ? line[i] * scale
                              : reinterpret_cast<const uint16_t*>(line.data())[i] * scale;
    }
    return p;
}

inline ScoredPicture ReadJpegForScore(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) throw std::runtime_error("cannot read " + path);
    // libjpeg's errors leave through longjmp: C frames cannot pass exceptions.
    struct ErrorManager {
        // Must stay the first member: error_exit receives only the jpeg_error_mgr pointer and
        // casts it back to ErrorManager.
        jpeg_error_mgr pub;
        std::jmp_buf jump;
        char text[JMSG_LENGTH_MAX];
    } err;
    jpeg_decompress_struct cinfo;
    cinfo.err = jpeg_std_error(&err.pub);
    // libjpeg requires that this handler not return. It formats the message into text first,
    // because the throw after the jump reads it from there.
    err.pub.error_exit = [](j_common_ptr c) {
        ErrorManager* e = reinterpret_cast<ErrorManager*>(c->err);
        (*c->err->format_message)(c, e->text);
        std::longjmp(e->jump, 1);
    };
    // Constructed ahead of setjmp, since a longjmp that leaves the scope of an object with a
    // destructor is undefined.
    ScoredPicture p;
    std::vector<JSAMPLE> line;
    jpeg_create_decompress(&cinfo);
    // Zero on the direct call, nonzero when error_exit jumps back. By then libjpeg's frames are
    // gone, so throwing is allowed.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        throw std::runtime_error(path + ": " + err.text);
    }
    jpeg_stdio_src(&cinfo, f.get());
    // Has to precede jpeg_read_header: APP2 segments carry the ICC profile, and libjpeg discards
    // markers it was not told to keep.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    // Set after the header, which fills in the default output space, and before decompression
    // starts. Grey files are thereby expanded to three equal channels.
    cinfo.out_color_space = JCS_RGB;
    JOCTET* icc = nullptr;
    unsigned iccSize = 0;
    // The profile is reassembled from its APP2 chunks into a malloc'd buffer that the caller must
    // free.
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccSize) && icc) {
        p.icc.assign(icc, icc + iccSize);
        std::free(icc);
    }
    jpeg_start_decompress(&cinfo);
    p.width = int(cinfo.output_width);
    p.height = int(cinfo.output_height);
    p.bits = 8;
    p.rgb.resize(size_t(p.width) * p.height * 3);
    line.resize(size_t(p.width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline.
        const size_t y = cinfo.output_scanline;
        JSAMPROW row = line.data();
        jpeg_read_scanlines(&cinfo, &row, 1);
        for (size_t i = 0; i < line.size(); ++i) p.rgb[y * line.size() + i] = line[i] / 255.0f;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return p;
}

struct ChartScore {
    double mean = 0, max = 0;
    std::array<double, kChartPatches> patch{};
    // Each patch's exposure-matched linear sRGB mean, as measured.
    std::array<std::array<double, 3>, kChartPatches> measured{};
    bool tagged = false;
};

namespace chart_detail {

// Decodes the sRGB curve, for example 0.5 to about 0.214. Negative values from out-of-gamut
// colours fall on the straight segment, so pow never gets a negative base.
inline double Linear(double e) {
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

struct Lab {
    double L, a, b;
};

// Linear sRGB (D65) -> Lab relative to the D65 white.
inline Lab ToLab(double r, double g, double b) {
    const double X = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const double Z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    auto f = [](double t) {
        // The cube root and the straight line meet at t = 216/24389, where both give 6/29; the
        // line also covers zero and negative t.
        return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    };
    // The divisors are the matrix's row sums, so r = g = b = 1 gives L = 100 and a = b = 0.
    const double fx = f(X / 0.95047), fy = f(Y), fz = f(Z / 1.08883);
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// CIEDE2000 colour difference (kL = kC = kH = 1).
inline double DeltaE00(const Lab& x, const Lab& y) {
    constexpr double kPi = 3.14159265358979323846;
    auto deg = [](double r) { return r * 180 / kPi; };
    auto rad = [](double d) { return d * kPi / 180; };
    const double c1 = std::hypot(x.a, x.b), c2 = std::hypot(y.a, y.b);
    const double cm = (c1 + c2) / 2, cm7 = std::pow(cm, 7);
    // Stretches the a axis for weak colours: g is 0.5 at zero mean chroma, about 0.146 at 25, and
    // approaches 0 for strong colours.
    const double g = 0.5 * (1 - std::sqrt(cm7 / (cm7 + std::pow(25.0, 7))));
    const double a1 = (1 + g) * x.a, a2 = (1 + g) * y.a;
    const double cp1 = std::hypot(a1, x.b), cp2 = std::hypot(a2, y.b);
    auto hue = [&](double b, double a) {
        if (a == 0 && b == 0) return 0.0;
        const double h = deg(std::atan2(b, a));
        return h < 0 ? h + 360 : h;
    };
    const double h1 = hue(x.b, a1), h2 = hue(y.b, a2);
    const double dL = y.L - x.L, dC = cp2 - cp1;
    double dh = 0;
    // Takes the short way round the hue circle: hues 350 and 10 differ by -340, which becomes 20.
    // A neutral colour has no hue, so the difference stays 0.
    if (cp1 * cp2 != 0) {
        dh = h2 - h1;
        if (dh > 180) dh -= 360;
        if (dh < -180) dh += 360;
    }
    const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(rad(dh / 2));
    const double Lm = (x.L + y.L) / 2, cpm = (cp1 + cp2) / 2;
    double hm = h1 + h2;
    if (cp1 * cp2 != 0) {
        // The mean hue must lie on the short arc: 10 and 200 sum to 210, become 570, and halve to
        // 285. If either colour is neutral its hue is 0, and the plain sum is the other's hue.
        if (std::abs(h1 - h2) > 180) hm += h1 + h2 < 360 ? 360 : -360;
        hm /= 2;
    }
    const double t = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) +
                     0.32 * std::cos(rad(3 * hm + 6)) - 0.20 * std::cos(rad(4 * hm - 63));
    const double dTheta = 30 * std::exp(-std::pow((hm - 275) / 25, 2));
    const double cpm7 = std::pow(cpm, 7);
    const double rc = 2 * std::sqrt(cpm7 / (cpm7 + std::pow(25.0, 7)));
    // Lightness differences count fully at a mean L of 50 and less towards either end; at 100 the
    // divisor is about 1.75.
    const double sl = 1 + 0.015 * std::pow(Lm - 50, 2) / std::sqrt(20 + std::pow(Lm - 50, 2));
    const double sc = 1 + 0.045 * cpm, sh = 1 + 0.015 * cpm * t;
    // Couples the chroma and hue terms, mainly for strong colours with a mean hue near 275
    // degrees.
    const double rt = -std::sin(rad(2 * dTheta)) * rc;
    return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) +
                     rt * (dC / sc) * (dH / sh));
}

// The picture's samples as sRGB (0..1, unclamped), through its profile.
inline std::vector<float> ToSrgb(const ScoredPicture& p) {
    if (p.icc.empty()) return p.rgb;
    cmsHPROFILE in = cmsOpenProfileFromMem(p.icc.data(), cmsUInt32Number(p.icc.size()));
    if (!in) throw std::runtime_error("the embedded ICC profile does not open");
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_FLT, out, TYPE_RGB_FLT,
                                         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    // A created transform no longer needs its profiles, and closing them before the check releases
    // them on the failure path too.
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    if (!t) throw std::runtime_error("no transform from the embedded ICC profile to sRGB");
    std::vector<float> srgb(p.rgb.size());
    // lcms2 counts pixels, not samples, hence the division by three.
    cmsDoTransform(t, p.rgb.data(), srgb.data(), cmsUInt32Number(p.rgb.size() / 3));
    cmsDeleteTransform(t);
    return srgb;
}

}  // namespace chart_detail

// The ΔE00 of each patch of a chart that fills the picture.
inline ChartScore ScoreChart(const ScoredPicture& p) {
    using namespace chart_detail;
    const std::vector<float> srgb = ToSrgb(p);
    std::array<std::array<double, 3>, kChartPatches> mean{};
    for (int i = 0; i < kChartPatches; ++i) {
        const ChartRect r = ChartPatchRect(i, p.width, p.height);
        // Drops a quarter on each side: a patch 40 pixels wide loses 10 left and right, and the
        // middle 20 are averaged.
        const int qw = (r.x1 - r.x0) / 4, qh = (r.y1 - r.y0) / 4;
        double sum[3] = {0, 0, 0};
        int n = 0;
        for (int y = r.y0 + qh; y < r.y1 - qh; ++y)
            for (int x = r.x0 + qw; x < r.x1 - qw; ++x, ++n)
                for (int c = 0; c < 3; ++c)
                    sum[c] += Linear(srgb[(size_t(y) * p.width + x) * 3 + c]);
        // A patch too small to contribute a pixel gets a mean of 0 instead of a division by zero.
        for (int c = 0; c < 3; ++c) mean[i][c] = sum[c] / std::max(n, 1);
    }
    // Exposure matched on the white patch (18), by luminance.
    auto luminance = [](const std::array<double, 3>& v) {
        return 0.2126729 * v[0] + 0.7151522 * v[1] + 0.0721750 * v[2];
    };
    const LinearRgb whiteRef = ChartPatchLinearRgb(18);
    // One factor serves all three channels, so a colour cast on the white patch still counts as
    // error. A reference luminance of 0.9 against a measured 0.45 gives 2; the floor keeps a black
    // picture from dividing by zero.
    const double k =
        luminance({whiteRef.r, whiteRef.g, whiteRef.b}) / std::max(1e-9, luminance(mean[18]));
    ChartScore s;
    s.tagged = !p.icc.empty();
    // A second pass is needed because the factor depends on patch 18, whose mean must be known
    // before any patch is scaled.
    for (int i = 0; i < kChartPatches; ++i) {
        const LinearRgb ref = ChartPatchLinearRgb(i);
        s.measured[i] = {mean[i][0] * k, mean[i][1] * k, mean[i][2] * k};
        s.patch[i] = DeltaE00(ToLab(ref.r, ref.g, ref.b),
                              ToLab(mean[i][0] * k, mean[i][1] * k, mean[i][2] * k));
        s.mean += s.patch[i] / kChartPatches;
        s.max = std::max(s.max, s.patch[i]);
    }
    return s;
}

inline ChartScore ScoreChartFile(const std::string& path) {
    const bool tiff = path.size() > 4 && (path.ends_with(".tif") || path.ends_with(".tiff"));
    return ScoreChart(tiff ? ReadTiffForScore(path) : ReadJpegForScore(path));
}

}  // namespace kelvara::test
