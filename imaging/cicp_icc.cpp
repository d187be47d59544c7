/*
 * Builds an ICC display profile in memory from two code points. Lookups turn the codes into
 * chromaticities and a decoding curve, rgbToD50 makes a matrix adapted to D50, and the tag
 * functions serialise names, white point, matrix columns and curve into separate byte blocks.
 * IEIccProfileFromCicp then lays these out behind the header and tag table, with offsets worked
 * out before a byte is written. No state is kept, so equal codes give equal bytes.
 */
#include "imaging/cicp_icc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// CIE xy chromaticities of red, green, blue and white. Each y has to be non-zero, since xyToXYZ
// divides by it; name ends up in the profile's description.
struct Primaries {
    double rx, ry, gx, gy, bx, by, wx, wy;
    const char* name;
};

constexpr double kD65x = 0.3127, kD65y = 0.3290;

// ISO/IEC 23091-2 ColourPrimaries.
std::optional<Primaries> primariesOf(int code) {
    switch (code) {
        case 1:
        case 2:  // unspecified: taken as BT.709, as viewers do
            return Primaries{0.640, 0.330, 0.300, 0.600, 0.150, 0.060, kD65x, kD65y, "BT.709"};
        case 4:
            return Primaries{0.67, 0.33, 0.21, 0.71, 0.14, 0.08, 0.310, 0.316, "BT.470 M"};
        case 5:
            return Primaries{0.64, 0.33, 0.29, 0.60, 0.15, 0.06, kD65x, kD65y, "BT.601 625"};
        case 6:
        case 7:
            return Primaries{0.630, 0.340, 0.310, 0.595, 0.155, 0.070, kD65x, kD65y, "BT.601 525"};
        case 8:
            return Primaries{0.681, 0.319, 0.243, 0.692, 0.145, 0.049, 0.310, 0.316, "Film C"};
        case 9:
            return Primaries{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, kD65x, kD65y, "BT.2020"};
        case 11:
            return Primaries{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351, "DCI-P3"};
        case 12:
            return Primaries{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, kD65x, kD65y, "Display P3"};
        case 22:
            return Primaries{0.630, 0.340, 0.295, 0.605, 0.155, 0.077, kD65x, kD65y, "EBU 3213"};
        default:
            return std::nullopt;
    }
}

// SMPTE ST 2084 (PQ) and ARIB STD-B67 (HLG) reach far above SDR white: both
// are placed so that the reference white of ITU-R BT.2408 (203 cd/m²) is 1.
constexpr double kReferenceWhiteNits = 203.0;

double bt709Decode(double v) {
    return v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1.0 / 0.45);
}

double pqDecode(double v) {
    constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(v, 1.0 / m2);
    // A coded 0 makes p - c1 negative, and a negative base with a fractional exponent gives NaN,
    // hence the max. A coded 1 gives a ratio of 1, so 10000 nits, or about 49.3 after the
    // division; curveTag clips that to 1.
    const double nits = 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
    return nits / kReferenceWhiteNits;
}

// The two branches meet at v = 0.5, where the scene value is 1/12. A coded 0.75 comes out close to
// 1, the reference white, and a coded 1 at about 4.9. The gamma is applied to each channel by
// itself, because a tone curve sees only one.
double hlgDecode(double v) {
    constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991073;
    const double scene = v <= 0.5 ? v * v / 3 : (std::exp((v - c) / a) + b) / 12;
    // The system gamma of a 1000 cd/m² display.
    return 1000.0 * std::pow(scene, 1.2) / kReferenceWhiteNits;
}

// Either gamma is positive and decode is empty, or gamma is 0 and decode is set. Calling an empty
// std::function throws, so gamma has to be tested first, as curveTag does.
struct Transfer {
    std::function<double(double)> decode;  // coded value 0..1 to linear light 0..1
    double gamma = 0;                      // > 0: a pure power curve
    const char* name;
};

// ISO/IEC 23091-2 TransferCharacteristics.
std::optional<Transfer> transferOf(int code) {
    switch (code) {
        case 1:
        case 6:
        case 11:
        case 12:
        case 14:
        case 15:
            return Transfer{bt709Decode, 0, "BT.709 curve"};
        case 2:  // unspecified: taken as sRGB
        case 13:
            return Transfer{[](double v) {
                                return v <= 0.04045 ? v / 12.92
                                                    : std::pow((v + 0.055) / 1.055, 2.4);
                            },
                            0, "sRGB curve"};
        case 4:
            return Transfer{nullptr, 2.2, "gamma 2.2"};
        case 5:
            return Transfer{nullptr, 2.8, "gamma 2.8"};
        case 7:
            return Transfer{[](double v) {
                                return v < 0.0913 ? v / 4.0
                                                  : std::pow((v + 0.1115) / 1.1115, 1 / 0.45);
                            },
                            0, "SMPTE 240M curve"};
        case 8:
            return Transfer{nullptr, 1.0, "linear"};
        case 16:
            return Transfer{pqDecode, 0, "PQ"};
        case 18:
            return Transfer{hlgDecode, 0, "HLG"};
        default:
            return std::nullopt;
    }
}

Vec3 xyToXYZ(double x, double y) {
    return {x / y, 1.0, (1.0 - x - y) / y};
}

Vec3 mul(const Mat3& m, const Vec3& v) {
    Vec3 r{};
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    return r;
}

Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Adjugate over determinant. The matrix must not be singular: primaries on one line in the xy
// diagram would make det zero.
Mat3 inverse(const Mat3& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// The profile connection space is D50; primaries are adapted to it with the
// Bradford transform, as ICC display profiles do.
constexpr Vec3 kD50 = {0.9642, 1.0, 0.8249};

Mat3 rgbToD50(const Primaries& p) {
    const Vec3 r = xyToXYZ(p.rx, p.ry), g = xyToXYZ(p.gx, p.gy), b = xyToXYZ(p.bx, p.by);
    const Mat3 m = {{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
    const Vec3 white = xyToXYZ(p.wx, p.wy);
    // xy gives no brightness, so s is the amount of each primary for which red, green and blue at
    // 1 add up to the white point.
    const Vec3 s = mul(inverse(m), white);
    Mat3 rgbToXYZ{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rgbToXYZ[i][j] = m[i][j] * s[j];
    const Mat3 bradford = {
        {{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    const Vec3 from = mul(bradford, white), to = mul(bradford, kD50);
    Mat3 scale{};
    // Scaling by target over source in the Bradford cone space takes the source white exactly to
    // D50, so the three columns of the final matrix sum to kD50.
    for (int i = 0; i < 3; ++i) scale[i][i] = to[i] / from[i];
    return mul(mul(mul(inverse(bradford), scale), bradford), rgbToXYZ);
}

// ICC numbers are big-endian.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
// sig must hold at least four characters, which is why short names are padded with a space, as in
// "RGB ".
void putSig(std::vector<uint8_t>& b, const char* sig) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(sig[i]));
}
void putS15Fixed16(std::vector<uint8_t>& b, double v) {
    // 0.9642 becomes 63190, or 0xF6D6. The step through int32_t keeps negative values, which
    // matrix entries can be, in two's complement.
    put32(b, uint32_t(int32_t(std::lround(v * 65536.0))));
}

std::vector<uint8_t> xyzTag(const Vec3& v) {
    std::vector<uint8_t> t;
    putSig(t, "XYZ ");
    put32(t, 0);
    for (double c : v) putS15Fixed16(t, c);
    return t;
}

std::vector<uint8_t> textDescriptionTag(const std::string& text) {
    std::vector<uint8_t> t;
    putSig(t, "desc");
    put32(t, 0);
    put32(t, uint32_t(text.size() + 1));
    t.insert(t.end(), text.begin(), text.end());
    t.push_back(0);
    put32(t, 0);     // Unicode language code
    put32(t, 0);     // Unicode count
    put16(t, 0);     // ScriptCode code
    t.push_back(0);  // ScriptCode count
    t.insert(t.end(), 67, 0);
    return t;
}

std::vector<uint8_t> textTag(const std::string& text) {
    std::vector<uint8_t> t;
    putSig(t, "text");
    put32(t, 0);
    t.insert(t.end(), text.begin(), text.end());
    t.push_back(0);
    return t;
}

// One tag in either of two forms: a single entry is read as a gamma exponent, more entries as an
// evenly spaced table over coded values 0..1.
std::vector<uint8_t> curveTag(const Transfer& transfer) {
    std::vector<uint8_t> t;
    putSig(t, "curv");
    put32(t, 0);
    if (transfer.gamma > 0) {
        put32(t, 1);
        put16(t, uint16_t(std::lround(transfer.gamma * 256.0)));  // u8Fixed8
        return t;
    }
    constexpr int kEntries = 1024;
    put32(t, kEntries);
    for (int i = 0; i < kEntries; ++i) {
        // Dividing by kEntries - 1 puts the last entry at exactly 1. Without the clamp, PQ and HLG
        // values above 1 would not fit in 16 bits.
        const double linear = std::clamp(transfer.decode(double(i) / (kEntries - 1)), 0.0, 1.0);
        put16(t, uint16_t(std::lround(linear * 65535.0)));
    }
    return t;
}

}  // namespace

bool IECicpIsSrgb(int primaries, int transfer) {
    return (primaries == 1 || primaries == 2) && (transfer == 13 || transfer == 2);
}

std::vector<uint8_t> IEIccProfileFromCicp(int primaries, int transfer) {
    const std::optional<Primaries> p = primariesOf(primaries);
    const std::optional<Transfer> t = transferOf(transfer);
    if (!p || !t) return {};
    const Mat3 m = rgbToD50(*p);

    struct Tag {
        const char* sig;
        int data;  // index into `blocks`; tags may share a block
    };
    // Tags refer to these blocks by position, so a block added or moved here means new indices in
    // tags below.
    const std::vector<std::vector<uint8_t>> blocks = {
        textDescriptionTag(std::string(p->name) + " primaries, " + t->name),
        textTag("No copyright, use freely"),
        xyzTag(xyToXYZ(p->wx, p->wy)),  // the media white point: the display's own
        xyzTag({m[0][0], m[1][0], m[2][0]}),
        xyzTag({m[0][1], m[1][1], m[2][1]}),
        xyzTag({m[0][2], m[1][2], m[2][2]}),
        curveTag(*t),
    };
    const Tag tags[] = {{"desc", 0}, {"cprt", 1}, {"wtpt", 2}, {"rXYZ", 3}, {"gXYZ", 4},
                        {"bXYZ", 5}, {"rTRC", 6}, {"gTRC", 6}, {"bTRC", 6}};
    constexpr size_t kHeader = 128;
    // A count, then signature, offset and size per tag: 4 + 9 * 12 = 112 bytes, so the first block
    // starts at 240.
    const size_t tableSize = 4 + std::size(tags) * 12;
    std::vector<uint32_t> offsets;
    size_t at = kHeader + tableSize;
    for (const auto& b : blocks) {
        offsets.push_back(uint32_t(at));
        at += (b.size() + 3) / 4 * 4;  // tag data starts on 4-byte boundaries
    }
    const size_t total = at;

    std::vector<uint8_t> icc;
    icc.reserve(total);
    put32(icc, uint32_t(total));
    put32(icc, 0);           // preferred CMM
    put32(icc, 0x02100000);  // version 2.1
    putSig(icc, "mntr");
    putSig(icc, "RGB ");
    putSig(icc, "XYZ ");
    for (uint16_t v : {2023, 1, 1, 0, 0, 0}) put16(icc, v);  // a fixed date: same input, same bytes
    putSig(icc, "acsp");
    // Forty bytes stand here so far; the padding brings the next field to offset 64.
    icc.resize(64, 0);  // platform, flags, manufacturer, model, attributes
    put32(icc, 0);      // perceptual intent
    for (double c : kD50) putS15Fixed16(icc, c);
    icc.resize(kHeader, 0);  // creator, profile ID, reserved
    put32(icc, uint32_t(std::size(tags)));
    for (const Tag& tag : tags) {
        putSig(icc, tag.sig);
        put32(icc, offsets[size_t(tag.data)]);
        put32(icc, uint32_t(blocks[size_t(tag.data)].size()));
    }
    for (const auto& b : blocks) {
        icc.insert(icc.end(), b.begin(), b.end());
        // Pads just as the offset loop did, which keeps each block at its announced offset and the
        // file at the total in the header.
        icc.resize((icc.size() + 3) / 4 * 4, 0);
    }
    return icc;
}
