#include "imaging/img_proc.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

// The two layouts the operations work on: 24-bit pixels of bytes B, G, R and
// 48-bit pixels of 16-bit samples R, G, B. Sample<T> says where each channel is
// and how far a channel goes.
template <typename T>
struct Sample;
template <>
struct Sample<uint8_t> {
    static constexpr int kMax = 255;
    static constexpr int R = 2, G = 1, B = 0;
    static constexpr TIEPixelFormat kFormat = ie24RGB;
};
template <>
struct Sample<uint16_t> {
    static constexpr int kMax = 65535;
    static constexpr int R = 0, G = 1, B = 2;
    static constexpr TIEPixelFormat kFormat = ie48RGB;
};

template <typename T>
inline T* samples(TIEBitmap& bmp, int y) {
    return reinterpret_cast<T*>(bmp.Scanline(y));
}
template <typename T>
inline const T* samples(const TIEBitmap& bmp, int y) {
    return reinterpret_cast<const T*>(bmp.Scanline(y));
}

// num / den rounded half away from zero and clamped to 0..Max; den > 0.
template <int Max = 255>
inline int divRoundClamp(int64_t num, int64_t den) {
    if (num <= 0) return 0;  // a negative quotient clamps to 0 whichever way it rounds
    const int64_t q = (2 * num + den) / (2 * den);
    return int(std::min<int64_t>(q, Max));
}

// divRoundClamp for a fixed denominator, without an integer division per call: a
// floating-point estimate of the quotient, corrected to the exact one. Exact for
// numerators below 2^52, far above what 8-bit windows produce.
template <int Max>
class RoundingDivider {
public:
    RoundingDivider() = default;
    explicit RoundingDivider(int64_t den) : m_twoDen(2 * den), m_inv(1.0 / double(2 * den)) {}
    int operator()(int64_t num) const {
        if (num <= 0) return 0;
        const int64_t t = 2 * num + m_twoDen / 2;  // round half up: (2 num + den) / (2 den)
        int64_t q = int64_t(double(t) * m_inv);
        if (q * m_twoDen > t)
            --q;
        else if ((q + 1) * m_twoDen <= t)
            ++q;
        return int(std::min<int64_t>(q, Max));
    }

private:
    int64_t m_twoDen = 2;
    double m_inv = 0.5;
};

template <int Max = 255>
inline int roundClamp(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= double(Max)) return Max;
    return int(v + 0.5);  // positive here: truncation is the floor
}

// ---------------------------------------------------------------- rotation

// Exact quarter turns. turns 1 = 90 degrees counter-clockwise, 2 = 180,
// 3 = 90 degrees clockwise. dst is already allocated with the turned size.
// Returns false when aborted.
template <int BPP>
bool quarterTurn(const TIEBitmap& src, TIEBitmap& dst, int turns, TIEProgressRec& progress, int lo,
                 int hi) {
    const int w = src.Width();
    const int h = src.Height();
    const ptrdiff_t stride = ptrdiff_t(src.RowLen());
    const uint8_t* base = src.Bits();
    const int dw = dst.Width();
    const int dh = dst.Height();
    if (turns == 2) {
        for (int y = 0; y < dh; ++y) {
            if (progress.IsAborting()) return false;
            const uint8_t* s = src.Scanline(h - 1 - y) + size_t(w - 1) * BPP;
            uint8_t* d = dst.Scanline(y);
            for (int x = 0; x < dw; ++x, d += BPP, s -= BPP) std::memcpy(d, s, BPP);
            progress.Rows(lo, hi, y + 1, dh);
        }
        return true;
    }
    // Walking a source column is cache-hostile; tiles keep both sides in cache.
    constexpr int kTile = 64;
    for (int ty = 0; ty < dh; ty += kTile) {
        if (progress.IsAborting()) return false;
        const int yEnd = std::min(ty + kTile, dh);
        for (int tx = 0; tx < dw; tx += kTile) {
            const int xEnd = std::min(tx + kTile, dw);
            for (int y = ty; y < yEnd; ++y) {
                uint8_t* d = dst.Scanline(y) + size_t(tx) * BPP;
                const uint8_t* s;
                ptrdiff_t step;
                if (turns == 1) {  // dst(x, y) = src(w - 1 - y, x)
                    s = base + ptrdiff_t(tx) * stride + ptrdiff_t(w - 1 - y) * BPP;
                    step = stride;
                } else {  // dst(x, y) = src(y, h - 1 - x)
                    s = base + ptrdiff_t(h - 1 - tx) * stride + ptrdiff_t(y) * BPP;
                    step = -stride;
                }
                for (int x = tx; x < xEnd; ++x, d += BPP, s += step) std::memcpy(d, s, BPP);
            }
        }
        progress.Rows(lo, hi, yEnd, dh);
    }
    return true;
}

enum class Sampler { Nearest, Bilinear, Bicubic };

// Byte to double by table: cheaper than a conversion instruction per tap.
struct ByteToDouble {
    double v[256];
    constexpr ByteToDouble() : v() {
        for (int i = 0; i < 256; ++i) v[i] = i;
    }
};
constexpr ByteToDouble kByteToDouble;

// Cubic convolution weights (Keys, a = -0.5) for the taps at -1, 0, 1, 2 from
// the sample's integer position, f being its fraction.
inline void cubicWeights(double f, double w[4]) {
    const double f2 = f * f;
    const double f3 = f2 * f;
    w[0] = -0.5 * f3 + f2 - 0.5 * f;
    w[1] = 1.5 * f3 - 2.5 * f2 + 1.0;
    w[2] = -1.5 * f3 + 2.0 * f2 + 0.5 * f;
    w[3] = 0.5 * f3 - 0.5 * f2;
}

// Rotation by an arbitrary angle into dst (allocated with the enclosing size).
// Source pixel i covers [i, i + 1); taps outside the source take the background,
// which blends the image's edge smoothly into it. Returns false when aborted.
template <typename T, int C, Sampler S>
bool rotateFree(const TIEBitmap& src, TIEBitmap& dst, double cosA, double sinA, const T* bg,
                TIEProgressRec& progress, int lo, int hi) {
    const int w = src.Width();
    const int h = src.Height();
    const ptrdiff_t stride = ptrdiff_t(src.RowLen() / sizeof(T));
    const T* base = reinterpret_cast<const T*>(src.Bits());
    const int dw = dst.Width();
    const int dh = dst.Height();
    const double scx = w / 2.0, scy = h / 2.0;
    const double dcx = dw / 2.0, dcy = dh / 2.0;

    auto tap = [&](int x, int y) -> const T* {
        return (x >= 0 && x < w && y >= 0 && y < h) ? base + ptrdiff_t(y) * stride + x * C : bg;
    };
    auto toDouble = [](T v) {
        if constexpr (sizeof(T) == 1)
            return kByteToDouble.v[v];
        else
            return double(v);
    };

    for (int y = 0; y < dh; ++y) {
        if (progress.IsAborting()) return false;
        T* d = samples<T>(dst, y);
        const double py = y + 0.5 - dcy;
        for (int x = 0; x < dw; ++x, d += C) {
            const double px = x + 0.5 - dcx;
            // Destination to source: the rotation by the opposite angle.
            const double sx = scx + px * cosA - py * sinA;
            const double sy = scy + px * sinA + py * cosA;
            if constexpr (S == Sampler::Nearest) {
                // Inside, the coordinates are positive and truncation is the floor.
                const T* p = (sx >= 0 && sx < w && sy >= 0 && sy < h)
                                 ? base + ptrdiff_t(sy) * stride + ptrdiff_t(sx) * C
                                 : bg;
                std::memcpy(d, p, C * sizeof(T));
            } else {
                // Sample grid: pixel i's centre sits at i + 0.5.
                const double u = sx - 0.5, v = sy - 0.5;
                constexpr int kBefore = S == Sampler::Bicubic ? 1 : 0;
                constexpr int kTaps = S == Sampler::Bicubic ? 4 : 2;
                // The taps run from floor(u) - kBefore to floor(u) - kBefore + kTaps - 1;
                // when all of them lie outside the source the pixel is background.
                if (u < kBefore - kTaps + 1 || u >= w + kBefore || v < kBefore - kTaps + 1 ||
                    v >= h + kBefore) {
                    std::memcpy(d, bg, C * sizeof(T));
                    continue;
                }
                // u and v are now small: a truncation corrected for negatives is the floor
                // (std::floor is a library call on baseline x86-64).
                int iu = int(u), iv = int(v);
                iu -= u < iu;
                iv -= v < iv;
                const double fu = iu, fv = iv;
                const int ix = iu - kBefore, iy = iv - kBefore;
                double wx[4], wy[4];
                if constexpr (S == Sampler::Bicubic) {
                    cubicWeights(u - fu, wx);
                    cubicWeights(v - fv, wy);
                } else {
                    wx[1] = u - fu;
                    wx[0] = 1.0 - wx[1];
                    wy[1] = v - fv;
                    wy[0] = 1.0 - wy[1];
                }
                double acc[C] = {};
                const bool inside = ix >= 0 && ix + kTaps <= w && iy >= 0 && iy + kTaps <= h;
                for (int j = 0; j < kTaps; ++j) {
                    double rowAcc[C] = {};
                    for (int i = 0; i < kTaps; ++i) {
                        const T* p = inside ? base + ptrdiff_t(iy + j) * stride + (ix + i) * C
                                            : tap(ix + i, iy + j);
                        for (int c = 0; c < C; ++c) rowAcc[c] += wx[i] * toDouble(p[c]);
                    }
                    for (int c = 0; c < C; ++c) acc[c] += wy[j] * rowAcc[c];
                }
                for (int c = 0; c < C; ++c) d[c] = T(roundClamp<Sample<T>::kMax>(acc[c]));
            }
        }
        progress.Rows(lo, hi, y + 1, dh);
    }
    return true;
}

template <typename T, int C>
bool rotateFreeWith(Sampler s, const TIEBitmap& src, TIEBitmap& dst, double cosA, double sinA,
                    const T* bg, TIEProgressRec& progress, int lo, int hi) {
    switch (s) {
        case Sampler::Nearest:
            return rotateFree<T, C, Sampler::Nearest>(src, dst, cosA, sinA, bg, progress, lo, hi);
        case Sampler::Bilinear:
            return rotateFree<T, C, Sampler::Bilinear>(src, dst, cosA, sinA, bg, progress, lo, hi);
        case Sampler::Bicubic:
            break;
    }
    return rotateFree<T, C, Sampler::Bicubic>(src, dst, cosA, sinA, bg, progress, lo, hi);
}

// ---------------------------------------------------------- white balance

// HSL reference-pixel test, exact on 8-bit values: with max and min of the
// three channels, lightness = (max + min) / 510, saturation = (max - min) /
// (510 - max - min) when lightness is above one half, and hue = n / (6 d) with
// d = max - min and n the usual sextant numerator.
inline bool isWhiteReference(int r, int g, int b) {
    const int mx = std::max({r, g, b});
    const int mn = std::min({r, g, b});
    const int sum = mx + mn;
    if (10 * sum <= 7 * 510) return false;  // lightness > 0.7
    const int d = mx - mn;
    if (d == 0) return true;                      // gray: saturation 0, hue 0
    if (10 * d >= 3 * (510 - sum)) return false;  // saturation < 0.3
    int n;
    if (mx == r) {
        n = g - b;
        if (n < 0) n += 6 * d;
    } else if (mx == g) {
        n = b - r + 2 * d;
    } else {
        n = r - g + 4 * d;
    }
    // hue in [lo, hi] hundredths  <=>  6 d lo <= 100 n <= 6 d hi
    auto inBand = [&](int lo, int hi) { return 6 * d * lo <= 100 * n && 100 * n <= 6 * d * hi; };
    return !(inBand(1, 4) || inBand(35, 50) || inBand(57, 59));
}

// One table per channel, in the layout's channel order, Max + 1 entries each.
template <typename T>
using ChannelLuts = std::array<std::vector<T>, 3>;

template <typename T>
void applyLuts(TIEBitmap& bmp, const ChannelLuts<T>& lut, TIEProgressRec& progress, int lo,
               int hi) {
    const int w = bmp.Width();
    const int h = bmp.Height();
    for (int y = 0; y < h; ++y) {
        T* p = samples<T>(bmp, y);
        for (int x = 0; x < w; ++x, p += 3) {
            p[0] = lut[0][p[0]];
            p[1] = lut[1][p[1]];
            p[2] = lut[2][p[2]];
        }
        progress.Rows(lo, hi, y + 1, h);
    }
}

// Per-channel sums, in the layout's channel order, over the whole image; false
// when aborted.
template <typename T>
bool channelSums(const TIEBitmap& bmp, std::array<uint64_t, 3>& sums, TIEProgressRec& progress,
                 int lo, int hi) {
    sums = {};
    const int w = bmp.Width();
    const int h = bmp.Height();
    for (int y = 0; y < h; ++y) {
        if (progress.IsAborting()) return false;
        const T* p = samples<T>(bmp, y);
        uint64_t b = 0, g = 0, r = 0;
        for (int x = 0; x < w; ++x, p += 3) {
            b += p[0];
            g += p[1];
            r += p[2];
        }
        sums[0] += b;
        sums[1] += g;
        sums[2] += r;
        progress.Rows(lo, hi, y + 1, h);
    }
    return true;
}

// 1-bit to 24-bit, eight pixels per source byte through a table of their 24
// output bytes (a set bit is white).
void expandBilevel(TIEBitmap& bmp, TIEProgressRec& progress) {
    static const auto table = [] {
        std::array<std::array<uint8_t, 24>, 256> t{};
        for (int byte = 0; byte < 256; ++byte)
            for (int bit = 0; bit < 8; ++bit) {
                const uint8_t v = (byte >> (7 - bit)) & 1 ? 255 : 0;
                t[size_t(byte)][size_t(3 * bit)] = t[size_t(byte)][size_t(3 * bit + 1)] =
                    t[size_t(byte)][size_t(3 * bit + 2)] = v;
            }
        return t;
    }();
    const int w = bmp.Width();
    const int h = bmp.Height();
    TIEBitmap out;
    out.AllocateUninitialized(w, h, ie24RGB);
    const int fullBytes = w / 8;
    const size_t tailBytes = size_t(w % 8) * 3;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = bmp.Scanline(y);
        uint8_t* d = out.Scanline(y);
        for (int i = 0; i < fullBytes; ++i, d += 24) std::memcpy(d, table[s[i]].data(), 24);
        if (tailBytes) std::memcpy(d, table[s[fullBytes]].data(), tailBytes);
        progress.Rows(0, 100, y + 1, h);
    }
    if (bmp.HasAlphaChannel()) out.AlphaChannel()->SwapWith(*bmp.AlphaChannel());
    bmp.SwapWith(out);
}

// ------------------------------------------------ operations, per layout

template <typename T>
void whiteBalance(TIEBitmap& bmp, TIEProgressRec& progress, const bool* aborting) {
    using S = Sample<T>;
    const int w = bmp.Width();
    const int h = bmp.Height();
    std::array<uint64_t, 3> sums{};  // over the reference pixels, in layout order
    uint64_t count = 0;
    for (int y = 0; y < h; ++y) {
        if (aborting && *aborting) return;
        const T* p = samples<T>(bmp, y);
        for (int x = 0; x < w; ++x, p += 3) {
            // The reference test is made on 8-bit values, 16-bit ones rounded.
            bool reference;
            if constexpr (sizeof(T) == 1)
                reference = isWhiteReference(p[S::R], p[S::G], p[S::B]);
            else
                reference = isWhiteReference((p[S::R] + 128) / 257, (p[S::G] + 128) / 257,
                                             (p[S::B] + 128) / 257);
            if (reference) {
                sums[0] += p[0];
                sums[1] += p[1];
                sums[2] += p[2];
                ++count;
            }
        }
        progress.Rows(0, 50, y + 1, h);
    }
    if (count == 0) return;  // no reference: every factor stays 1
    // v x Max / (sum / count) = v x Max x count / sum, exactly. A reference pixel
    // has every channel above 40 % of Max, so no sum is zero.
    ChannelLuts<T> lut;
    for (int c = 0; c < 3; ++c) {
        lut[c].resize(S::kMax + 1);
        for (int v = 0; v <= S::kMax; ++v)
            lut[c][v] =
                T(divRoundClamp<S::kMax>(int64_t(v) * S::kMax * int64_t(count), int64_t(sums[c])));
    }
    applyLuts(bmp, lut, progress, 50, 100);
}

template <typename T>
void toGray(TIEBitmap& bmp, TIEProgressRec& progress) {
    using S = Sample<T>;
    const int w = bmp.Width();
    const int h = bmp.Height();
    for (int y = 0; y < h; ++y) {
        T* p = samples<T>(bmp, y);
        for (int x = 0; x < w; ++x, p += 3) {
            const T v =
                T((int64_t(p[S::R]) * 21 + int64_t(p[S::G]) * 71 + int64_t(p[S::B]) * 8) / 100);
            p[0] = p[1] = p[2] = v;
        }
        progress.Rows(0, 100, y + 1, h);
    }
}

template <typename T>
void sharpen(TIEBitmap& bmp, int intensity, int r, TIEProgressRec& progress) {
    constexpr int kMax = Sample<T>::kMax;
    const int w = bmp.Width();
    const int h = bmp.Height();
    // A window wider than the image is the image: clip the radii.
    const int rx = std::min(r, w);
    const int ry = std::min(r, h);
    const size_t rowSamples = size_t(w) * 3;

    // Box sums on the unsharpened image: colSum holds, per column and channel, the
    // sum over the window's rows; a prefix over colSum gives each window. Rows
    // above the current one are already sharpened, so the last ry + 1 original
    // rows are kept in a ring to be subtracted when the window moves past them.
    std::vector<int64_t> colSum(rowSamples, 0);
    std::vector<int64_t> prefix(rowSamples + 3, 0);
    std::vector<T> ring(size_t(ry + 1) * rowSamples);
    auto addRow = [&](const T* row, int sign) {
        for (size_t i = 0; i < rowSamples; ++i) colSum[i] += sign * int64_t(row[i]);
    };
    for (int y = 0; y <= std::min(ry, h - 1); ++y) addRow(samples<T>(bmp, y), 1);

    // One divider per window width; they change with the window's height only.
    std::vector<RoundingDivider<kMax>> divide(size_t(2 * rx + 2));
    int64_t dividerRows = 0;

    // Far beyond the slider's 1..100 every visible difference saturates anyway; the
    // clamp keeps the arithmetic below 2^52 for any window size.
    const int64_t k = std::clamp(intensity, -1000, 1000);
    for (int y = 0; y < h; ++y) {
        T* line = samples<T>(bmp, y);
        T* saved = ring.data() + size_t(y % (ry + 1)) * rowSamples;
        if (y > 0) {
            if (y + ry <= h - 1) addRow(samples<T>(bmp, y + ry), 1);
            if (y - ry - 1 >= 0) addRow(saved, -1);  // the slot holds row y - ry - 1
        }
        std::memcpy(saved, line, rowSamples * sizeof(T));
        const int64_t rows = std::min(h - 1, y + ry) - std::max(0, y - ry) + 1;
        if (rows != dividerRows) {
            dividerRows = rows;
            for (size_t cols = 1; cols < divide.size(); ++cols)
                divide[cols] = RoundingDivider<kMax>(10 * rows * int64_t(cols));
        }

        // Three running sums rather than prefix[i + 3] = prefix[i] + ...: that form
        // reads back what it has just stored, which stalls once vectorised.
        int64_t run0 = 0, run1 = 0, run2 = 0;
        for (size_t i = 0; i < rowSamples; i += 3) {
            prefix[i + 3] = run0 += colSum[i];
            prefix[i + 4] = run1 += colSum[i + 1];
            prefix[i + 5] = run2 += colSum[i + 2];
        }
        for (int x = 0; x < w; ++x) {
            const int xlo = std::max(0, x - rx);
            const int xhi = std::min(w - 1, x + rx);
            const int64_t n = rows * (xhi - xlo + 1);
            const RoundingDivider<kMax>& div = divide[size_t(xhi - xlo + 1)];
            T* p = line + size_t(x) * 3;
            for (int c = 0; c < 3; ++c) {
                const int64_t s = prefix[size_t(xhi + 1) * 3 + c] - prefix[size_t(xlo) * 3 + c];
                const int64_t v = saved[size_t(x) * 3 + c];
                // v + (v - s / n) x k / 10 = (10 n v + k (n v - s)) / (10 n)
                p[c] = T(div(10 * n * v + k * (n * v - s)));
            }
        }
        progress.Rows(0, 100, y + 1, h);
    }
}

template <typename T>
bool contrast(TIEBitmap& bmp, int amount, TIEProgressRec& progress) {
    constexpr int kMax = Sample<T>::kMax;
    std::array<uint64_t, 3> sums;
    if (!channelSums<T>(bmp, sums, progress, 0, 50)) return false;
    const int64_t n = int64_t(bmp.Width()) * bmp.Height();

    // k in tenths when it is a whole number of tenths (every amount >= 0 and the
    // negative perfect squares, -100 among them): then the result is exact.
    int kTenths = -1;
    if (amount > 0) {
        kTenths = 10 + amount;
    } else {
        const int s = int(std::lround(std::sqrt(double(-amount))));
        if (s * s == -amount) kTenths = 10 - s;
    }
    const double k = 1.0 - std::sqrt(double(-amount)) / 10.0;

    ChannelLuts<T> lut;
    for (int c = 0; c < 3; ++c) {
        lut[c].resize(kMax + 1);
        const int64_t s = int64_t(sums[c]);
        const double mean = double(s) / double(n);
        for (int v = 0; v <= kMax; ++v) {
            if (kTenths >= 0) {
                // s / n + (v - s / n) x kTenths / 10 = (10 s + (v n - s) kTenths) / (10 n)
                lut[c][v] = T(divRoundClamp<kMax>(10 * s + (v * n - s) * kTenths, 10 * n));
            } else {
                lut[c][v] = T(roundClamp<kMax>(mean + (v - mean) * k));
            }
        }
    }
    applyLuts(bmp, lut, progress, 50, 100);
    return true;
}

}  // namespace

TImgProc::TImgProc(TIEBitmap& bitmap) : m_bitmap(&bitmap) {}

void TImgProc::AttachBitmap(TIEBitmap& bitmap) {
    if (&bitmap != m_bitmap) m_undo.clear();
    m_bitmap = &bitmap;
}

// ------------------------------------------------------------------ undo

void TImgProc::trimUndo() {
    const size_t limit = size_t(std::max(UndoLimit, 0));
    while (m_undo.size() > limit) m_undo.pop_back();
}

void TImgProc::SaveUndo(const std::string& caption) {
    if (m_bitmap->Width() < 2 || m_bitmap->Height() < 2) return;
    if (UndoLimit <= 0) {
        m_undo.clear();
        return;
    }
    // Drop what the new snapshot pushes out before copying, so that a large
    // image does not need room for one snapshot more than the limit.
    while (m_undo.size() >= size_t(UndoLimit)) m_undo.pop_back();
    m_undo.push_front(Snapshot{caption, TIEBitmap()});
    m_undo.front().bitmap.Assign(*m_bitmap);
}

void TImgProc::Undo() {
    trimUndo();
    if (m_undo.empty()) return;
    TIEProgressRec progress = progressRec();
    progress.Report(0);
    if (m_undo.size() > 1) {
        m_bitmap->SwapWith(m_undo.front().bitmap);
        m_undo.pop_front();
    } else {
        m_bitmap->Assign(m_undo.front().bitmap);
    }
    progress.Report(100);
}

std::string TImgProc::UndoCaption(int index) const {
    if (index < 0 || size_t(index) >= m_undo.size()) return {};
    return m_undo[size_t(index)].caption;
}

// ------------------------------------------------------------ operations

bool TImgProc::begin(const char* caption) {
    if (m_bitmap->IsEmpty() || isAborting()) return false;
    if (AutoUndo) SaveUndo(caption);
    if (m_bitmap->PixelFormat() == ie1g) {
        TIEProgressRec quiet;
        expandBilevel(*m_bitmap, quiet);
        return true;
    }
    // 16-bit colour stays 16-bit; every other format becomes 24-bit.
    const TIEPixelFormat pf = m_bitmap->PixelFormat();
    return pf == ie24RGB || pf == ie48RGB || m_bitmap->ConvertTo(ie24RGB);
}

void TImgProc::ConvertTo24Bit() {
    if (m_bitmap->IsEmpty() || m_bitmap->PixelFormat() == ie24RGB || isAborting()) return;
    if (AutoUndo) SaveUndo("ConvertTo24Bit");
    TIEProgressRec progress = progressRec();
    progress.Report(0);
    if (m_bitmap->PixelFormat() == ie1g)
        expandBilevel(*m_bitmap, progress);
    else
        m_bitmap->ConvertTo(ie24RGB);
    progress.Report(100);
}

void TImgProc::Rotate(double angle, bool antialias, TIEAntialiasMode mode, int background) {
    if (!begin("Rotate")) return;
    TIEProgressRec progress = progressRec();
    progress.Report(0);

    double a = std::isfinite(angle) ? std::fmod(angle, 360.0) : 0.0;
    if (a < 0) a += 360.0;
    if (a >= 360.0) a -= 360.0;  // a tiny negative angle plus 360 rounds to 360
    if (a == 0.0) {
        progress.Report(100);
        return;
    }

    TIEBitmap& src = *m_bitmap;
    const TIEPixelFormat pf = src.PixelFormat();
    const bool wide = pf == ie48RGB;
    const int w = src.Width();
    const int h = src.Height();
    const bool hasAlpha = src.HasAlphaChannel();
    const int colourHi = hasAlpha ? 75 : 100;
    TIEBitmap dst;

    if (a == 90.0 || a == 180.0 || a == 270.0) {
        const int turns = int(a / 90.0);
        const bool swap = turns != 2;
        dst.AllocateUninitialized(swap ? h : w, swap ? w : h, pf);
        if (!(wide ? quarterTurn<6>(src, dst, turns, progress, 0, colourHi)
                   : quarterTurn<3>(src, dst, turns, progress, 0, colourHi)))
            return;
        if (hasAlpha) {
            TIEBitmap* alpha = dst.AlphaChannel();
            if (!quarterTurn<1>(*src.AlphaChannel(), *alpha, turns, progress, colourHi, 100))
                return;
        }
    } else {
        const double rad = a * std::numbers::pi / 180.0;
        const double cosA = std::cos(rad), sinA = std::sin(rad);
        const double fw = std::abs(w * cosA) + std::abs(h * sinA);
        const double fh = std::abs(w * sinA) + std::abs(h * cosA);
        // Enclosing rectangle; the tolerance keeps 100 x cos(60) from becoming 51.
        const double dwf = std::max(1.0, std::ceil(fw - 1e-6));
        const double dhf = std::max(1.0, std::ceil(fh - 1e-6));
        if (dwf > INT_MAX || dhf > INT_MAX) throw TIEBitmapSizeError();
        dst.AllocateUninitialized(int(dwf), int(dhf), pf);

        TRGB bg = Background;
        if (background >= 0) {  // 0x00BBGGRR
            bg.r = uint8_t(background & 0xFF);
            bg.g = uint8_t((background >> 8) & 0xFF);
            bg.b = uint8_t((background >> 16) & 0xFF);
        }
        const uint8_t bgBytes[3] = {bg.b, bg.g, bg.r};
        const uint16_t bgWide[3] = {uint16_t(bg.r * 257), uint16_t(bg.g * 257),
                                    uint16_t(bg.b * 257)};
        const uint8_t opaque[1] = {255};
        Sampler sampler = Sampler::Bicubic;
        if (!antialias || mode == ierNone)
            sampler = Sampler::Nearest;
        else if (mode == ierFast)
            sampler = Sampler::Bilinear;
        if (!(wide ? rotateFreeWith<uint16_t, 3>(sampler, src, dst, cosA, sinA, bgWide, progress, 0,
                                                 colourHi)
                   : rotateFreeWith<uint8_t, 3>(sampler, src, dst, cosA, sinA, bgBytes, progress, 0,
                                                colourHi)))
            return;
        if (hasAlpha) {
            TIEBitmap* alpha = dst.AlphaChannel();
            if (!rotateFreeWith<uint8_t, 1>(sampler, *src.AlphaChannel(), *alpha, cosA, sinA,
                                            opaque, progress, colourHi, 100))
                return;
        }
    }
    src.SwapWith(dst);
    progress.Report(100);
}

void TImgProc::WhiteBalance_AutoWhite() {
    if (!begin("WhiteBalance_AutoWhite")) return;
    TIEProgressRec progress = progressRec();
    progress.Report(0);
    if (m_bitmap->PixelFormat() == ie48RGB)
        whiteBalance<uint16_t>(*m_bitmap, progress, Aborting);
    else
        whiteBalance<uint8_t>(*m_bitmap, progress, Aborting);
    if (!isAborting()) progress.Report(100);
}

void TImgProc::ConvertToGray() {
    if (!begin("ConvertToGray")) return;
    TIEProgressRec progress = progressRec();
    progress.Report(0);
    if (m_bitmap->PixelFormat() == ie48RGB)
        toGray<uint16_t>(*m_bitmap, progress);
    else
        toGray<uint8_t>(*m_bitmap, progress);
    progress.Report(100);
}

void TImgProc::Sharpen(int intensity, int neighbourhood) {
    if (!begin("Sharpen")) return;
    TIEProgressRec progress = progressRec();
    progress.Report(0);
    const int r = std::max(0, neighbourhood / 2);
    if (intensity != 0 && r != 0) {  // otherwise the result is the image itself
        if (m_bitmap->PixelFormat() == ie48RGB)
            sharpen<uint16_t>(*m_bitmap, intensity, r, progress);
        else
            sharpen<uint8_t>(*m_bitmap, intensity, r, progress);
    }
    progress.Report(100);
}

void TImgProc::Contrast(int amount) {
    if (!begin("Contrast")) return;
    TIEProgressRec progress = progressRec();
    progress.Report(0);
    amount = std::clamp(amount, -100, 100);
    if (amount != 0) {
        const bool done = m_bitmap->PixelFormat() == ie48RGB
                              ? contrast<uint16_t>(*m_bitmap, amount, progress)
                              : contrast<uint8_t>(*m_bitmap, amount, progress);
        if (!done) return;
    }
    progress.Report(100);
}
