#pragma once

// The RGB spaces a RAW file can be developed into, each stated once: its
// transfer curve (what the developer applies to linear values) and the ICC
// profile that describes the result exactly, so that a colour-managed viewer
// shows the colours the camera saw. The decoder delivers linear values in the
// space's primaries; the curve is applied through a tone table.

#include <cstdint>
#include <string_view>
#include <vector>

enum TIEColorSpace : int {
    iecsSRGB = 0,         // IEC 61966-2-1 primaries, white and curve
    iecsAdobeRGB = 1,     // primaries and gamma 563/256 of Adobe RGB (1998)
    iecsProPhotoRGB = 2,  // ROMM RGB: wide primaries, D50 white, gamma 1.8 with a linear toe
    iecsLinearSRGB = 3,   // sRGB primaries and white, linear values
};

// The space's name as settings and the command line spell it ("srgb", "adobe",
// "prophoto", "linear"), and back; false for an unknown name.
std::string_view IEColorSpaceName(TIEColorSpace space);
bool IEColorSpaceFromName(std::string_view name, TIEColorSpace& space);

// The transfer curve: a linear value 0..1 encoded as the space stores it, 0..1.
double IEColorSpaceEncode(TIEColorSpace space, double linear);

// The ICC profile (version 4, RGB display class, matrix and parametric curves)
// that describes values encoded by IEColorSpaceEncode in the space; made once.
const std::vector<uint8_t>& IEColorSpaceProfile(TIEColorSpace space);

// The tone table a developer applies to its linear 16-bit output: entry v is
// the encoded value (0..65535) of the linear value v / 65535 times 2^ev, values
// above white clipped.
std::vector<uint16_t> IEColorSpaceToneTable(TIEColorSpace space, double ev);
// The same for a pure power curve, encoded = linear^gamma.
std::vector<uint16_t> IEPowerToneTable(double gamma, double ev);
