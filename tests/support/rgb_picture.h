// Decoded pictures as outside decoders hand them over (PNM bytes), turned
// upright by an EXIF orientation and compared coarsely: size, mean colour per
// channel and a grid of block means. A lossy round trip moves single pixels by
// a level or two; a wrong colour transform or a wrong turn moves the means by
// tens of levels.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kelvara::test {

// 8-bit R, G, B, rows top to bottom.
struct RgbPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    RgbPicture() = default;
    RgbPicture(int w, int h) : width(w), height(h), rgb(size_t(w) * size_t(h) * 3) {}
    uint8_t* At(int x, int y) { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
    const uint8_t* At(int x, int y) const {
        return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
    }
};

// A binary PNM with a maximum value of 255: P6 (RGB) or P5 (grey, expanded to
// three equal channels). Anything else, or too few samples, gives nothing.
inline std::optional<RgbPicture> ParsePnm(const std::string& bytes) {
    size_t pos = 0;
    auto skipBlanksAndComments = [&] {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
            } else if (std::isspace(static_cast<unsigned char>(bytes[pos]))) {
                ++pos;
            } else {
                break;
            }
        }
    };
    auto number = [&]() -> long {
        skipBlanksAndComments();
        long v = 0;
        size_t digits = 0;
        while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos])) &&
               digits < 9) {
            v = v * 10 + (bytes[pos++] - '0');
            ++digits;
        }
        return digits ? v : -1;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) return {};
    const int channels = bytes[1] == '6' ? 3 : 1;
    pos = 2;
    const long w = number(), h = number(), maxValue = number();
    if (w <= 0 || h <= 0 || maxValue != 255 || w > 20000 || h > 20000) return {};
    ++pos;  // the single blank after the maximum value
    const size_t samples = size_t(w) * size_t(h) * size_t(channels);
    if (pos > bytes.size() || bytes.size() - pos < samples) return {};
    RgbPicture p{int(w), int(h)};
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
        for (int c = 0; c < 3; ++c)
            p.rgb[i * 3 + size_t(c)] =
                uint8_t(bytes[pos + i * size_t(channels) + size_t(channels == 3 ? c : 0)]);
    return p;
}

// The picture as a viewer shows it when the file says it is stored with EXIF
// orientation `orientation` (1..8; anything else is taken as 1). For upright
// pixel (x, y) the stored pixel is read from where the orientation put it.
inline RgbPicture Upright(const RgbPicture& stored, int orientation) {
    const int w = stored.width, h = stored.height;
    const bool swaps = orientation >= 5 && orientation <= 8;
    RgbPicture out(swaps ? h : w, swaps ? w : h);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2:  // mirrored left-right
                    sx = w - 1 - x;
                    break;
                case 3:  // turned 180
                    sx = w - 1 - x, sy = h - 1 - y;
                    break;
                case 4:  // mirrored top-bottom
                    sy = h - 1 - y;
                    break;
                case 5:  // transposed
                    sx = y, sy = x;
                    break;
                case 6:  // to be turned 90 clockwise
                    sx = y, sy = h - 1 - x;
                    break;
                case 7:  // transversed
                    sx = w - 1 - y, sy = h - 1 - x;
                    break;
                case 8:  // to be turned 90 anticlockwise
                    sx = w - 1 - y, sy = x;
                    break;
                default:
                    break;
            }
            std::copy_n(stored.At(sx, sy), 3, out.At(x, y));
        }
    return out;
}

// A quarter turn anticlockwise ("rotate left"): the top row becomes the left
// column, read bottom to top. The same pixel mapping as showing orientation 8.
inline RgbPicture TurnedLeft(const RgbPicture& p) {
    return Upright(p, 8);
}

// The mean of each channel over a rectangle [x0, x1) x [y0, y1).
inline std::array<double, 3> MeanColour(const RgbPicture& p, int x0, int y0, int x1, int y1) {
    std::array<double, 3> sum{};
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c) sum[size_t(c)] += p.At(x, y)[c];
    const double n = std::max(1.0, double(x1 - x0) * double(y1 - y0));
    for (double& s : sum) s /= n;
    return sum;
}
inline std::array<double, 3> MeanColour(const RgbPicture& p) {
    return MeanColour(p, 0, 0, p.width, p.height);
}

// Peak signal-to-noise ratio over all samples of two pictures of one size, in
// dB; infinity when they are equal.
inline double Psnr(const RgbPicture& a, const RgbPicture& b) {
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i) {
        const double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    if (sum == 0 || a.rgb.empty()) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.rgb.size())));
}

struct PictureTolerance {
    double channelMean = 2.0;  // levels, each channel over the whole picture
    double blockMean = 4.0;    // levels, each channel of each block of the grid
    int grid = 8;              // blocks across and down
    double minPsnr = 40;       // dB over every sample: a shifted or blurred picture
};

// What differs between two upright pictures, in words; empty when they agree
// within the tolerance. Sizes must be equal for the rest to be compared.
inline std::string DescribePictureDifference(const RgbPicture& expected, const RgbPicture& actual,
                                             const PictureTolerance& tol) {
    char buf[256];
    if (expected.width != actual.width || expected.height != actual.height) {
        std::snprintf(buf, sizeof buf, "size %dx%d, expected %dx%d", actual.width, actual.height,
                      expected.width, expected.height);
        return buf;
    }
    std::string out;
    const char* names = "RGB";
    const auto me = MeanColour(expected), ma = MeanColour(actual);
    for (int c = 0; c < 3; ++c)
        if (std::fabs(me[size_t(c)] - ma[size_t(c)]) > tol.channelMean) {
            std::snprintf(buf, sizeof buf, "mean %c %.1f, expected %.1f (tolerance %.1f); ",
                          names[c], ma[size_t(c)], me[size_t(c)], tol.channelMean);
            out += buf;
        }
    const int grid = std::min({tol.grid, actual.width, actual.height});
    double worst = 0;
    int worstX = 0, worstY = 0, worstC = 0;
    std::array<double, 3> worstE{}, worstA{};
    for (int by = 0; by < grid; ++by)
        for (int bx = 0; bx < grid; ++bx) {
            const int x0 = bx * actual.width / grid, x1 = (bx + 1) * actual.width / grid;
            const int y0 = by * actual.height / grid, y1 = (by + 1) * actual.height / grid;
            const auto e = MeanColour(expected, x0, y0, x1, y1);
            const auto a = MeanColour(actual, x0, y0, x1, y1);
            for (int c = 0; c < 3; ++c) {
                const double d = std::fabs(e[size_t(c)] - a[size_t(c)]);
                if (d > worst)
                    worst = d, worstX = bx, worstY = by, worstC = c, worstE = e, worstA = a;
            }
        }
    if (worst > tol.blockMean) {
        std::snprintf(buf, sizeof buf,
                      "block (%d,%d) of %dx%d differs by %.1f in %c (tolerance %.1f): "
                      "RGB %.0f,%.0f,%.0f, expected %.0f,%.0f,%.0f",
                      worstX, worstY, grid, grid, worst, names[worstC], tol.blockMean, worstA[0],
                      worstA[1], worstA[2], worstE[0], worstE[1], worstE[2]);
        out += buf;
    }
    const double psnr = Psnr(expected, actual);
    if (psnr < tol.minPsnr) {
        std::snprintf(buf, sizeof buf, "; PSNR %.1f dB (at least %.1f wanted)", psnr, tol.minPsnr);
        out += buf;
    }
    while (!out.empty() && (out.front() == ' ' || out.front() == ';')) out.erase(0, 1);
    while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
    return out;
}

}  // namespace kelvara::test
