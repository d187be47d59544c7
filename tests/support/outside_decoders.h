// Pictures decoded by programs nobody on our team wrote: djpeg for JPEG,
// libtiff's tiff2rgba for TIFF, LibRaw's dcraw_emu for camera RAW files. Each
// gives the pixels in stored order (not turned by any orientation tag) or says
// why it could not.
#pragma once

// clang-format off
#include <cstdarg>
#include <cstdio>
#include <tiffio.h>
// clang-format on

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/rgb_picture.h"
#include "tests/support/test_util.h"

namespace kelvara::test {

struct DecodedPicture {
    std::optional<RgbPicture> picture;
    // What the decoders said, a line each ("djpeg: ..."): a fault of the file
    // even when a picture came out (djpeg exits with 2 on a warning, a cut-off
    // scan say, and still writes one).
    std::vector<std::string> complaints;
};

inline void AddComplaints(const std::vector<std::string>& argv, const CommandResult& r,
                          std::vector<std::string>& complaints) {
    size_t start = 0;
    while (start < r.err.size()) {
        size_t end = r.err.find('\n', start);
        if (end == std::string::npos) end = r.err.size();
        if (end > start) complaints.push_back(argv[0] + ": " + r.err.substr(start, end - start));
        start = end + 1;
    }
    if (r.exitCode != 0)
        complaints.push_back(argv[0] + " exited with " + std::to_string(r.exitCode));
}

inline DecodedPicture PictureFromPnmCommand(const std::vector<std::string>& argv) {
    DecodedPicture d;
    const CommandResult r = RunCommand(argv);
    AddComplaints(argv, r, d.complaints);
    d.picture = ParsePnm(r.out);
    if (!d.picture) d.complaints.push_back(argv[0] + " wrote no 8-bit PNM picture");
    return d;
}

// djpeg's own colour conversion: YCbCr when the file has a JFIF marker or no
// Adobe marker says otherwise, Adobe's inverted CMYK turned into RGB.
inline DecodedPicture DecodeJpegWithDjpeg(const std::string& path) {
    return PictureFromPnmCommand({"djpeg", "-pnm", path});
}

// What LibRaw makes of a RAW file with the given processing options; it turns
// the picture upright by the camera's orientation.
inline DecodedPicture DecodeRawWithDcrawEmu(const std::string& path,
                                            const std::vector<std::string>& options) {
    std::vector<std::string> argv = {"dcraw_emu"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-Z", "-", path});
    return PictureFromPnmCommand(argv);
}

namespace detail {
inline std::string& LibtiffMessages() {
    static std::string messages;
    return messages;
}
inline void CollectLibtiffMessage(const char* module, const char* fmt, va_list ap) {
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    LibtiffMessages() += std::string(module ? module : "") + ": " + buf + "\n";
}
}  // namespace detail

// The Orientation tag of the first directory, 1 when the file has none.
inline int TiffOrientation(const std::string& path) {
    TIFFErrorHandler oldError = TIFFSetErrorHandler(detail::CollectLibtiffMessage);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(detail::CollectLibtiffMessage);
    uint16_t orientation = 1;
    if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    return orientation;
}

// tiff2rgba decodes every compression and photometric interpretation libtiff
// knows into RGB. It honours the Orientation tag only half way (it mirrors for
// 2..8 but never transposes, so 5..8 come out neither stored nor upright): the
// tag of a copy is set to 1 first, so that the pixels come out as stored. A
// file already at 1 is decoded as it is: tiffset writes the directory anew,
// which it cannot for every compression (old-style JPEG) and warns about for
// some (code 32946 of deflate).
inline DecodedPicture DecodeTiffWithTiff2rgba(const std::string& path, const std::string& workDir) {
    DecodedPicture d;
    std::string stored = path;
    const std::string rgb = workDir + "/tiff2rgba.tif";
    std::vector<std::vector<std::string>> commands;
    if (TiffOrientation(path) != 1) {
        stored = workDir + "/stored-order.tif";
        std::error_code ec;
        std::filesystem::copy_file(path, stored, std::filesystem::copy_options::overwrite_existing,
                                   ec);
        if (ec) {
            d.complaints.push_back("cannot copy " + path);
            return d;
        }
        commands.push_back({"tiffset", "-s", "274", "1", stored});
    }
    commands.push_back({"tiff2rgba", "-c", "none", "-n", stored, rgb});
    for (const std::vector<std::string>& argv : commands) {
        const CommandResult r = RunCommand(argv);
        AddComplaints(argv, r, d.complaints);
        if (r.exitCode != 0) return d;
    }
    // tiff2rgba's own output: uncompressed, 8-bit, 3 samples, contiguous.
    detail::LibtiffMessages().clear();
    TIFFErrorHandler oldError = TIFFSetErrorHandler(detail::CollectLibtiffMessage);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(detail::CollectLibtiffMessage);
    if (TIFF* tif = TIFFOpen(rgb.c_str(), "r")) {
        uint32_t w = 0, h = 0;
        uint16_t spp = 0, bps = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        if (spp == 3 && bps == 8 && w > 0 && h > 0 && w <= 20000 && h <= 20000) {
            RgbPicture p{int(w), int(h)};
            bool ok = true;
            for (uint32_t y = 0; y < h && ok; ++y)
                ok = TIFFReadScanline(tif, p.At(0, int(y)), y) == 1;
            if (ok) d.picture = std::move(p);
        }
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    if (!d.picture)
        d.complaints.push_back("tiff2rgba's output does not read back: " +
                               detail::LibtiffMessages());
    return d;
}

}  // namespace kelvara::test
