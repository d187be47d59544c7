/*
 * Holds one table of RGB spaces and derives two matching things from it: the ICC profile, built
 * with lcms2, and the encoding curve, sampled into 65536-entry tables. Because both come from the
 * same SpaceDefinition, the profile describes the curve the tables apply; a change to a curve must
 * stay within lcms2's type 4 form. Profiles are made on first use and kept.
 */
#include "imaging/color_spaces.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "imaging/ie_translate.h"

namespace {

// How each space is built: white point and primaries (CIE xy) and the
// decoding curve as lcms2's parametric type 4,
//   Y = (a X + b)^g for X >= d, Y = c X below,
// whose inverse IEColorSpaceEncode applies.
struct SpaceDefinition {
    std::string_view name;
    const char* description;
    cmsCIExyY white;
    cmsCIExyYTRIPLE primaries;
    double g, a, b, c, d;
};

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};
constexpr cmsCIExyY kD50{0.3457, 0.3585, 1.0};

// The entries stand in the order of TIEColorSpace, since the enum value is the index. Values out
// of range are clamped to the nearest entry.
const SpaceDefinition& definition(TIEColorSpace space) {
    static const std::array<SpaceDefinition, 4> kSpaces = {{
        {"srgb",
         "sRGB",
         kD65,
         {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}},
         2.4,
         1 / 1.055,
         0.055 / 1.055,
         1 / 12.92,
         0.04045},
        {"adobe",
         "Compatible with Adobe RGB (1998)",
         kD65,
         {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}},
         563.0 / 256.0,
         1,
         0,
         0,
         0},
        // ROMM RGB stores 16 X below 1/512 (1/32 once encoded).
        {"prophoto",
         "ProPhoto RGB (ROMM RGB)",
         kD50,
         {{0.7347, 0.2653, 1.0}, {0.1596, 0.8404, 1.0}, {0.0366, 0.0001, 1.0}},
         1.8,
         1,
         0,
         1.0 / 16,
         1.0 / 32},
        {"linear",
         "sRGB, linear",
         kD65,
         {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}},
         1,
         1,
         0,
         0,
         0},
    }};
    return kSpaces.at(size_t(std::clamp(int(space), 0, 3)));
}

std::vector<uint8_t> makeProfile(const SpaceDefinition& s) {
    const cmsFloat64Number params[5] = {s.g, s.a, s.b, s.c, s.d};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&s.white, &s.primaries, curves);
    // The profile has its own copy of the curve, so this one can go now, before the check that may
    // throw.
    cmsFreeToneCurve(curve);
    if (!h) throw std::runtime_error(IETr("ICC 프로파일을 만들 수 없습니다"));
    auto text = [&](cmsTagSignature tag, const char* value) {
        cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(mlu, "en", "US", value);
        cmsWriteTag(h, tag, mlu);
        cmsMLUfree(mlu);
    };
    text(cmsSigProfileDescriptionTag, s.description);
    text(cmsSigCopyrightTag, "No copyright, use freely");
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    // The first call, without a buffer, only reports the size; the second fills the bytes.
    if (cmsSaveProfileToMem(h, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(h, bytes.data(), &size)) bytes.clear();
    }
    // Closed before the throw, so the handle is released on failure too.
    cmsCloseProfile(h);
    if (bytes.empty()) throw std::runtime_error(IETr("ICC 프로파일을 쓸 수 없습니다"));
    return bytes;
}

}  // namespace

std::string_view IEColorSpaceName(TIEColorSpace space) {
    return definition(space).name;
}

bool IEColorSpaceFromName(std::string_view name, TIEColorSpace& space) {
    for (int i = 0; i < 4; ++i)
        if (definition(TIEColorSpace(i)).name == name) {
            space = TIEColorSpace(i);
            return true;
        }
    return false;
}

double IEColorSpaceEncode(TIEColorSpace space, double linear) {
    const SpaceDefinition& s = definition(space);
    const double x = std::clamp(linear, 0.0, 1.0);
    // The inverse of the decoding curve: below the toe Y = c X, so X = Y / c.
    if (s.c > 0 && x < s.c * s.d) return x / s.c;
    // For sRGB the toe ends at 0.04045 / 12.92, about 0.00313, so linear 0.002 takes the branch
    // above and gives 0.0258. Adobe and linear have c = 0, which skips that branch and its
    // division.
    return (std::pow(x, 1 / s.g) - s.b) / s.a;
}

const std::vector<uint8_t>& IEColorSpaceProfile(TIEColorSpace space) {
    static std::once_flag once[4];
    static std::vector<uint8_t> profiles[4];
    const int i = std::clamp(int(space), 0, 3);
    // One flag per space: threads may ask at once, and a makeProfile that throws leaves its flag
    // unset, so the next call tries again.
    std::call_once(once[i], [&] { profiles[i] = makeProfile(definition(TIEColorSpace(i))); });
    return profiles[i];
}

namespace {

template <typename Encode>
std::vector<uint16_t> toneTable(double ev, Encode encode) {
    std::vector<uint16_t> table(65536);
    // With ev = 1 the gain is 2 / 65535, so entry 32767 gives 65534 / 65535 and higher ones are
    // held at 1 by the min below.
    const double gain = std::exp2(std::clamp(ev, -10.0, 10.0)) / 65535.0;
    for (size_t v = 0; v < table.size(); ++v)
        table[v] = uint16_t(std::lround(65535.0 * encode(std::min(1.0, double(v) * gain))));
    return table;
}

}  // namespace

std::vector<uint16_t> IEColorSpaceToneTable(TIEColorSpace space, double ev) {
    return toneTable(ev, [space](double x) { return IEColorSpaceEncode(space, x); });
}

std::vector<uint16_t> IEPowerToneTable(double gamma, double ev) {
    // Written as a negation so that NaN also falls back to 0.6.
    if (!(gamma > 0 && gamma <= 10)) gamma = 0.6;
    return toneTable(ev, [gamma](double x) { return std::pow(x, gamma); });
}
