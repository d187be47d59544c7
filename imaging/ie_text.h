#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 is the program's 8-bit text; UCS-2 texts (the XP metadata fields) are
// held as UTF-16. Malformed UTF-8 bytes become U+FFFD rather than being dropped
// silently, so that a damaged title is still visible as damaged.
std::u16string IEUtf8ToUtf16(std::string_view s);
std::string IEUtf16ToUtf8(std::u16string_view s);

// Text helpers shared by the by-name interface and the settings reader.
std::string IEUpperAscii(std::string_view s);
std::string_view IETrimBlanks(std::string_view s);

// Number formats of the by-name interface, shared with other text outputs.
std::string IEFormatDouble(double v);  // shortest form, at most 15 significant digits
bool IEParseDouble(std::string_view s, double& out);  // "." or "," as separator
bool IEParseInt(std::string_view s, int32_t& out);    // decimal, or 0x / $ hexadecimal

// File-name order as people read it: runs of digits compare by value (IMG_9
// before IMG_10), letters without regard to case; ties fall back to the bytes.
bool IENaturalLess(const std::string& a, const std::string& b);
