/*
 * Turns an image's parameters record into display text: caption and value rows for its EXIF
 * fields, and labels for size, colour depth and file name. kRows fixes the rows and their order,
 * naming for each a field key and a way to show it. IEExifInfoRows hands each entry to rowValue,
 * which looks the field up, reads it through its member pointer and formats it, with fractional
 * numbers going through IEInfoNumber. An entry's Shows value must fit the type of its field, since
 * std::get throws on a mismatch.
 */
#include "convert/info_list.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "imaging/exif_fields.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_text.h"
#include "imaging/io_params.h"

namespace {

// A list control shows a text up to its first zero character.
std::string shown(const std::string& text) {
    // Without a zero character find returns npos, and substr then yields the whole text.
    return text.substr(0, text.find('\0'));
}

// The cut is made on the UTF-16 text, before conversion, so nothing behind the zero is converted.
std::string shown(const std::u16string& text) {
    return IEUtf16ToUtf8(std::u16string_view(text).substr(0, text.find(u'\0')));
}

std::string meteringModeName(int32_t code) {
    switch (code) {
        case 0:
            return "means unknown";
        case 1:
            return "average";
        case 2:
            return "center weighted average";
        case 3:
            return "spot";
        case 4:
            return "multi-spot";
        case 5:
            return "multi-segment";
        case 6:
            return "partial";
        case 255:
            return "other";
        default:
            return "";
    }
}

// The exposure mode's name; any other value shows as its number.
std::string exposureModeText(int32_t mode) {
    switch (mode) {
        case 0:
            return "Auto exposure";
        case 1:
            return "Manual exposure";
        case 2:
            return "Auto bracket";
        default:
            return std::to_string(mode);
    }
}

// Text pieces joined by appending (g++ 12 warns falsely about operator+ on a
// literal and a temporary string).
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
}

}  // namespace

// Writes up to 15 significant digits without trailing zeros, as a plain decimal for exponents -5
// to 14 and with an E outside them: 2.8 gives "2.8", 1e15 gives "1E15" and 0.000001 gives "1E-6".
std::string IEInfoNumber(double x) {
    // NaN, infinities and zero must leave here, because the code below expects printed text of the
    // form d.ddde+XX with a nonzero first digit.
    if (std::isnan(x)) return "NAN";
    if (std::isinf(x)) return x < 0 ? "-INF" : "INF";
    if (x == 0) return "0";  // also -0
    // 15 significant digits: d.dddddddddddddde[+-]XX
    char buf[64];
    // The absolute value keeps a minus sign out of the text, so the first digit is at index 0; the
    // sign is put back at the end.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(x));
    const std::string s(buf);
    const size_t e = s.find('e');
    // Joins the digit before the separator with the 14 after it. Index 1 is skipped whatever it
    // holds, so a locale's decimal comma makes no difference.
    std::string digits = s.substr(0, 1) + s.substr(2, e - 2);
    // Read from the printed text, so it already reflects rounding: 999.9999999999999 prints as
    // 1.00000000000000e+03 and gives 3.
    const int exponent = std::atoi(s.c_str() + e + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const std::string sign = x < 0 ? "-" : "";

    if (exponent >= 15 || exponent < -5) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1) mantissa.append(".").append(digits, 1);
        return joined({sign, mantissa, "E", std::to_string(exponent)});
    }
    std::string whole, fraction;
    if (exponent >= 0) {
        const size_t wholeDigits = size_t(exponent) + 1;
        // With exponent 3 the whole part needs 4 digits, so 1200, held as "12", gets two zeros.
        // 12.5 is "125" with exponent 1 and splits into "12" and "5".
        if (digits.size() <= wholeDigits) {
            whole = digits + std::string(wholeDigits - digits.size(), '0');
        } else {
            whole = digits.substr(0, wholeDigits);
            fraction = digits.substr(wholeDigits);
        }
    } else {
        whole = "0";
        // The zeros between the point and the first digit: 0.004 is "4" with exponent -3, so two
        // zeros go in front.
        fraction = std::string(size_t(-exponent - 1), '0') + digits;
    }
    return joined({sign, whole, fraction.empty() ? "" : ".", fraction});
}

namespace {

using P = TIOParamsVals;

// How a row shows the field it names.
enum class Shows {
    Text,           // up to its first zero character
    Shutter,        // "1/x s", a blank without an exposure time
    FNumber,        // "Fx"
    WhiteBalance,   // 0 is automatic, anything else manual
    Millimetres,    // "x mm"
    ExposureValue,  // "x eV"
    MeteringMode,   // the mode's name
    Iso,            // the second ISO entry: a tag with one value has put it into both
    ExposureMode,   // the mode's name, or its number
    Heading,        // no field: the heading of the Windows XP texts
};

// The key may be null just for Heading and Iso, which rowValue answers before it looks up a field.
struct RowSpec {
    const char* caption;
    const char* key;  // the field (imaging/exif_fields.h), or null
    Shows shows;
};

const RowSpec kRows[] = {
    {"Make", "EXIF_MAKE", Shows::Text},
    {"Model", "EXIF_MODEL", Shows::Text},
    {"Software", "EXIF_SOFTWARE", Shows::Text},
    {"Date/Time", "EXIF_DATETIME", Shows::Text},
    {"Date/Time Original", "EXIF_DATETIMEORIGINAL", Shows::Text},
    {"Shutter Speed", "EXIF_EXPOSURETIME", Shows::Shutter},
    {"F-Number", "EXIF_FNUMBER", Shows::FNumber},
    {"White Balance", "EXIF_WHITEBALANCE", Shows::WhiteBalance},
    {"Focal Length", "EXIF_FOCALLENGTH", Shows::Millimetres},
    {"Exposure Bias Value", "EXIF_EXPOSUREBIASVALUE", Shows::ExposureValue},
    {"Metering Mode", "EXIF_METERINGMODE", Shows::MeteringMode},
    {"ISO", nullptr, Shows::Iso},
    {"Exposure Mode", "EXIF_EXPOSUREMODE", Shows::ExposureMode},
    {"Copyright", "EXIF_COPYRIGHT", Shows::Text},
    {"Windows XP..........", nullptr, Shows::Heading},
    {"Author", "EXIF_XPAUTHOR", Shows::Text},
    {"Title", "EXIF_XPTITLE", Shows::Text},
    {"Subject", "EXIF_XPSUBJECT", Shows::Text},
    {"Keywords", "EXIF_XPKEYWORDS", Shows::Text},
    {"Comment", "EXIF_XPCOMMENT", Shows::Text},
    {"EXIF Version", "EXIF_EXIFVERSION", Shows::Text},
};

std::string rowValue(const P& p, const RowSpec& row) {
    if (row.shows == Shows::Heading) return ".....................";
    if (row.shows == Shows::Iso) return std::to_string(p.GetEXIF_ISOSpeedRatings(1));
    // A key in kRows has to be one the field table knows, as the result is dereferenced at once.
    const TIEExifField& f = *IEExifFieldByKey(row.key);
    // These are lambdas so that std::get runs just in the cases that need it; run up front, it
    // would throw for the text fields.
    const auto number = [&] { return p.*std::get<double P::*>(f.member); };
    const auto integer = [&] { return p.*std::get<int32_t P::*>(f.member); };
    switch (row.shows) {
        case Shows::Text:
            // Text fields come as narrow or UTF-16 strings; get_if tests for the first, and what
            // is left must be the second.
            if (const auto* text = std::get_if<std::string P::*>(&f.member)) return shown(p.**text);
            return shown(p.*std::get<std::u16string P::*>(f.member));
        case Shows::Shutter:
            // The stored time is in seconds and shown as a reciprocal: 0.004 gives "1/250 s" and 2
            // gives "1/0.5 s". The test also keeps zero out of the division.
            return number() > 0 ? joined({"1/", IEInfoNumber(1.0 / number()), " s"})
                                : std::string(" ");
        case Shows::FNumber:
            return joined({"F", IEInfoNumber(number())});
        case Shows::WhiteBalance:
            return integer() == 0 ? "Auto white balance" : "Manual white balan";
        case Shows::Millimetres:
            return joined({IEInfoNumber(number()), " mm"});
        case Shows::ExposureValue:
            return joined({IEInfoNumber(number()), " eV"});
        case Shows::MeteringMode:
            return meteringModeName(integer());
        case Shows::ExposureMode:
            return exposureModeText(integer());
        default:
            return {};
    }
}

}  // namespace

std::vector<TIEInfoRow> IEExifInfoRows(const TIOParamsVals& p) {
    std::vector<TIEInfoRow> rows;
    // Each entry yields a row even if the image has no such value, so the list's length does not
    // depend on the image.
    for (const RowSpec& row : kRows) rows.push_back({row.caption, rowValue(p, row)});
    return rows;
}

TIEInfoLabels IEInfoLabels(const std::string& path, int width, int height, int bitsPerPixel) {
    return {joined({"Pixel : ", std::to_string(width), " x ", std::to_string(height)}),
            joined({"Bit-Depht : ", std::to_string(bitsPerPixel), "-Bit color"}),
            joined({"File : ", IEExtractFileName(path)})};
}

TIEInfoLabels IEInfoLabels(const std::string& path, const TIOParamsVals& p) {
    int width = p.Width, height = p.Height;
    // The original size is used when both its numbers are positive, so a width and height from
    // different pairs are never mixed.
    if (p.FileType == ioJPEG && p.JPEG_OriginalWidth > 0 && p.JPEG_OriginalHeight > 0) {
        width = p.JPEG_OriginalWidth;
        height = p.JPEG_OriginalHeight;
    }
    // Without a usable size the depth is shown as 0 as well, whatever the record holds for it.
    if (width <= 0 || height <= 0) return IEInfoLabels(path, 0, 0, 0);
    // Bits per pixel is the product over all samples: 8 bits in 3 samples show as "24-Bit color".
    return IEInfoLabels(path, width, height, p.BitsPerSample * p.SamplesPerPixel);
}
