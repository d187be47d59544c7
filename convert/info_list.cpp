/*
 * Turns the parameter record of a loaded image into display text: a table of EXIF captions with
 * values, and three labels for size, colour depth and file name. A constant table pairs a caption
 * with a formatter function, and building the list walks that table in order and calls the
 * formatters on the record. Most formatters are templates over a member pointer, so a row picks
 * its field at compile time. Measured values pass through one number formatter, which gives them
 * the same notation throughout. Nothing is kept between calls; the results depend on the arguments
 * and on what the translation calls return.
 */
#include "convert/info_list.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "imaging/ie_formats.h"
#include "imaging/ie_text.h"
#include "imaging/ie_translate.h"
#include "imaging/io_params.h"

namespace {

// A list control shows a text up to its first zero character.
std::string shown(const std::string& text) {
    // Without a zero character find gives npos, and substr then keeps the whole text.
    return text.substr(0, text.find('\0'));
}

// The cut is made on the UTF-16 units, before the conversion, so nothing behind the terminator is
// converted.
std::string shown(const std::u16string& text) {
    return IEUtf16ToUtf8(std::u16string_view(text).substr(0, text.find(u'\0')));
}

// A code outside the list gives an empty value, whereas an unlisted exposure mode shows its
// number.
std::string meteringModeName(int32_t code) {
    switch (code) {
        case 0:
            return IETr("means unknown");
        case 1:
            return IETr("average");
        case 2:
            return IETr("center weighted average");
        case 3:
            return IETr("spot");
        case 4:
            return IETr("multi-spot");
        case 5:
            return IETr("multi-segment");
        case 6:
            return IETr("partial");
        case 255:
            return IETr("other");
        default:
            return "";
    }
}

// The exposure mode's name; any other value shows as its number.
std::string exposureModeText(int32_t mode) {
    switch (mode) {
        case 0:
            return IETr("Auto exposure");
        case 1:
            return IETr("Manual exposure");
        case 2:
            return IETr("Auto bracket");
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

std::string IEInfoNumber(double x) {
    // NaN and infinity must leave before the parsing below: they print as words, without the
    // digits and exponent it relies on.
    if (std::isnan(x)) return "NAN";
    if (std::isinf(x)) return x < 0 ? "-INF" : "INF";
    if (x == 0) return "0";  // also -0
    // 15 significant digits: d.dddddddddddddde[+-]XX
    char buf[64];
    // One digit before the point and 14 after it make the 15. Rounding happens here, so a carry is
    // already in the exponent: 999.9999999999999 prints as 1.00000000000000e+03.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(x));
    const std::string s(buf);
    const size_t e = s.find('e');
    // Index 1 holds the decimal separator, which is left out, so digits has no point: 12.5 gives
    // "125" once its zeros are stripped, with exponent 1.
    std::string digits = s.substr(0, 1) + s.substr(2, e - 2);
    const int exponent = std::atoi(s.c_str() + e + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const std::string sign = x < 0 ? "-" : "";

    // Both limits are tested on the rounded exponent: 0.00001 has -5 and stays fixed, 1e15 has 15
    // and takes the "E" form.
    if (exponent >= 15 || exponent < -5) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1) mantissa.append(".").append(digits, 1);
        return joined({sign, mantissa, "E", std::to_string(exponent)});
    }
    std::string whole, fraction;
    if (exponent >= 0) {
        // The exponent is one less than the count of integer digits. 1500 has digits "15" and
        // exponent 3, so two zeros are padded to reach four; 12.5 splits into "12" and "5".
        const size_t wholeDigits = size_t(exponent) + 1;
        if (digits.size() <= wholeDigits) {
            whole = digits + std::string(wholeDigits - digits.size(), '0');
        } else {
            whole = digits.substr(0, wholeDigits);
            fraction = digits.substr(wholeDigits);
        }
    } else {
        whole = "0";
        // The zeros between the point and the first digit: 0.05 has exponent -2, which gives one
        // zero and the fraction "05".
        fraction = std::string(size_t(-exponent - 1), '0') + digits;
    }
    return joined({sign, whole, fraction.empty() ? "" : ".", fraction});
}

namespace {

using P = TIOParamsVals;

// How a row shows the field it names. Each takes the record's member itself,
// so a row that names a field of the wrong kind, or none, does not compile.

// A text up to its first zero character.
template <auto Field>
std::string text(const P& p) {
    // The member's type selects the overload of shown, so byte strings and UTF-16 texts share this
    // template.
    return shown(p.*Field);
}

// "1/x s"; a blank without an exposure time.
template <double P::*Field>
std::string shutter(const P& p) {
    const double t = p.*Field;
    // The reciprocal is not rounded to a whole number: 0.004 gives "1/250 s", and a two second
    // exposure gives "1/0.5 s".
    return t > 0 ? joined({"1/", IEInfoNumber(1.0 / t), " s"}) : std::string(" ");
}

template <double P::*Field>
std::string fNumber(const P& p) {
    return joined({"F", IEInfoNumber(p.*Field)});
}

// 0 is automatic, anything else manual.
template <int32_t P::*Field>
std::string whiteBalance(const P& p) {
    return p.*Field == 0 ? IETr("Auto white balance") : IETr("Manual white balan");
}

template <double P::*Field>
std::string millimetres(const P& p) {
    return joined({IEInfoNumber(p.*Field), " mm"});
}

template <double P::*Field>
std::string exposureValue(const P& p) {
    return joined({IEInfoNumber(p.*Field), " eV"});
}

template <int32_t P::*Field>
std::string meteringMode(const P& p) {
    return meteringModeName(p.*Field);
}

template <int32_t P::*Field>
std::string exposureMode(const P& p) {
    return exposureModeText(p.*Field);
}

// The second ISO entry: a tag with one value has put it into both.
std::string iso(const P& p) {
    return std::to_string(p.GetEXIF_ISOSpeedRatings(1));
}

// No field: the heading of the Windows XP texts.
std::string heading(const P&) {
    return ".....................";
}

// The formatters share one signature, so a plain function pointer can hold an instance for a field
// of any type.
struct RowSpec {
    const char* caption;
    std::string (*value)(const P&);
};

// The order here is the order of the list shown. Captions are stored untranslated and go through
// IETr when the rows are built.
const RowSpec kRows[] = {
    {IETrMark("Make"), &text<&P::EXIF_Make>},
    {IETrMark("Model"), &text<&P::EXIF_Model>},
    {IETrMark("Software"), &text<&P::EXIF_Software>},
    {IETrMark("Date/Time"), &text<&P::EXIF_DateTime>},
    {IETrMark("Date/Time Original"), &text<&P::EXIF_DateTimeOriginal>},
    {IETrMark("Shutter Speed"), &shutter<&P::EXIF_ExposureTime>},
    {IETrMark("F-Number"), &fNumber<&P::EXIF_FNumber>},
    {IETrMark("White Balance"), &whiteBalance<&P::EXIF_WhiteBalance>},
    {IETrMark("Focal Length"), &millimetres<&P::EXIF_FocalLength>},
    {IETrMark("Exposure Bias Value"), &exposureValue<&P::EXIF_ExposureBiasValue>},
    {IETrMark("Metering Mode"), &meteringMode<&P::EXIF_MeteringMode>},
    {IETrMark("ISO"), &iso},
    {IETrMark("Exposure Mode"), &exposureMode<&P::EXIF_ExposureMode>},
    {IETrMark("Copyright"), &text<&P::EXIF_Copyright>},
    {IETrMark("Windows XP.........."), &heading},
    {IETrMark("Author"), &text<&P::EXIF_XPAuthor>},
    {IETrMark("Title"), &text<&P::EXIF_XPTitle>},
    {IETrMark("Subject"), &text<&P::EXIF_XPSubject>},
    {IETrMark("Keywords"), &text<&P::EXIF_XPKeywords>},
    {IETrMark("Comment"), &text<&P::EXIF_XPComment>},
    {IETrMark("EXIF Version"), &text<&P::EXIF_ExifVersion>},
};

}  // namespace

std::vector<TIEInfoRow> IEExifInfoRows(const TIOParamsVals& p) {
    std::vector<TIEInfoRow> rows;
    for (const RowSpec& row : kRows) rows.push_back({IETr(row.caption), row.value(p)});
    return rows;
}

TIEInfoLabels IEInfoLabels(const std::string& path, int width, int height, int bitsPerPixel) {
    return {IETrF("Pixel : %1 x %2", width, height),
            IETrF("Bit-Depht : %1-Bit color", bitsPerPixel),
            IETrF("File : %1", IEExtractFileName(path))};
}

TIEInfoLabels IEInfoLabels(const std::string& path, const TIOParamsVals& p) {
    int width = p.Width, height = p.Height;
    // The announced size replaces the bitmap's only when both of its sides are positive, so the
    // two sources are never mixed.
    if (p.FileType == ioJPEG && p.JPEG_OriginalWidth > 0 && p.JPEG_OriginalHeight > 0) {
        width = p.JPEG_OriginalWidth;
        height = p.JPEG_OriginalHeight;
    }
    // One missing side is enough to zero all three numbers, the bit depth included.
    if (width <= 0 || height <= 0) return IEInfoLabels(path, 0, 0, 0);
    // For example, 8 bits in each of 3 samples show as 24-bit.
    return IEInfoLabels(path, width, height, p.BitsPerSample * p.SamplesPerPixel);
}
