#pragma once

#include <cstdint>
#include <vector>

// Colour descriptions by code point, as HEIF's nclx colour box, AV1 and HEVC
// carry them (ISO/IEC 23091-2: colour primaries and transfer characteristics;
// the matrix coefficients only matter for YCbCr, which the decoder has undone).

// True when the samples are sRGB: BT.709 primaries with the sRGB curve. An
// unspecified value (2) counts as sRGB's, as viewers take it.
bool IECicpIsSrgb(int primaries, int transfer);

// An ICC display profile (version 2.1, RGB to XYZ through a matrix and three
// tone curves) that describes samples coded with these primaries and transfer
// characteristics, for writers that carry colour only as a profile. Empty when
// either code point is one it does not know. The HDR curves (PQ, HLG) are
// mapped so that their reference white (203 cd/m²) is the profile's white;
// brighter highlights clip.
std::vector<uint8_t> IEIccProfileFromCicp(int primaries, int transfer);
