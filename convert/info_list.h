#pragma once

#include <string>
#include <vector>

class TIOParamsVals;

// The image information list: what the main window's information panel, the
// viewer and `kelvara info` show of a loaded image. No window code: callers
// put the rows into their own list.

// One row: the caption (first column) and its value (second column).
struct TIEInfoRow {
    std::string Caption;
    std::string Value;
    friend bool operator==(const TIEInfoRow&, const TIEInfoRow&) = default;
};

// The 21 rows of the EXIF list, always in the same order, built from the
// record as the load left it. Texts show up to their first zero character, as
// a list control would; the UCS-2 texts are shown as UTF-8.
std::vector<TIEInfoRow> IEExifInfoRows(const TIOParamsVals& params);

// The three label texts beside the preview.
struct TIEInfoLabels {
    std::string Pixel;  // "Pixel : W x H"
    std::string Bit;    // "Bit-Depht : N-Bit color"
    std::string File;   // "File : name"
};
// From the values a thumbnail grid keeps per entry: the image's original size
// and bits per pixel; the file name is the part of the path after its last "/".
TIEInfoLabels IEInfoLabels(const std::string& path, int width, int height, int bitsPerPixel);
// From the record of a load that asked for the thumbnail: the size is the full
// image's (for JPEG files the size their header announces, since the loaded
// bitmap may be the EXIF thumbnail or a reduced decode), the bit depth is
// BitsPerSample x SamplesPerPixel, and all three numbers are 0 when the load
// produced no image size.
TIEInfoLabels IEInfoLabels(const std::string& path, const TIOParamsVals& params);

// A number as the list shows it: at most 15 significant digits, no trailing
// zeros or needless point, "." as the separator; fixed notation from 0.00001 up
// to 15 integer digits, otherwise a mantissa, "E" and the exponent ("1E-6",
// "2.5E20").
std::string IEInfoNumber(double x);
