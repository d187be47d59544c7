// Small source images and output checks shared by the conversion tests and the
// command-line tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/img_io.h"
#include "rawinput/plugin_host.h"
#include "tests/support/test_util.h"

namespace kelvara::test {

inline void InstallRawDecoderOnce() {
    static std::once_flag once;
    std::call_once(once, [] { IEInstallRawDecoder(); });
}

// Every pixel different from its neighbours, mid-range values, so that each
// adjustment changes it in its own way.
inline TIEBitmap PatternImage(int w, int h, int seed = 0) {
    TIEBitmap bmp(w, h, ie24RGB);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = bmp.Scanline(y);
        for (int x = 0; x < w; ++x, p += 3) {
            p[0] = uint8_t(40 + (x * 37 + y * 11 + seed * 7) % 150);  // B
            p[1] = uint8_t(60 + (x * 13 + y * 29 + seed * 3) % 140);  // G
            p[2] = uint8_t(50 + (x * 23 + y * 17 + seed * 5) % 160);  // R
        }
    }
    return bmp;
}

// Noise does not compress, so its outputs are large under every compression.
inline TIEBitmap NoiseImage(int w, int h) {
    TIEBitmap bmp(w, h, ie24RGB);
    uint32_t x = 2463534242u;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = bmp.Scanline(y);
        for (int i = 0; i < w * 3; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            p[i] = uint8_t(x);
        }
    }
    return bmp;
}

// The names in a folder: a partial or temporary file left behind shows here.
inline std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

inline void WriteTiffSource(const std::string& path, const TIEBitmap& image) {
    TImgIO io;
    io.Bitmap() = image;
    io.SaveToFileTIFF(path);
}

// A JPEG written by our own writer; `meta` may fill the record's metadata first.
inline void WriteJpegSource(const std::string& path, const TIEBitmap& image, bool progressive,
                            const std::function<void(TIOParamsVals&)>& meta = {}) {
    TImgIO io;
    io.Bitmap() = image;
    io.Params.JPEG_Progressive = progressive;
    io.Params.JPEG_Quality = 95;
    if (meta) meta(io.Params);
    io.SaveToFileJpeg(path);
}

inline TIEBitmap LoadImage(const std::string& path) {
    InstallRawDecoderOnce();
    TImgIO io;
    io.LoadFromFile(path);
    EXPECT_FALSE(io.Aborting) << path << ": " << io.AbortReason;
    return io.Bitmap();
}

// True when the first frame header of the JPEG is SOF2 (progressive Huffman).
inline bool IsProgressiveJpeg(const std::string& path) {
    const std::vector<uint8_t> b = ReadBytes(path);
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        const uint8_t marker = b[i + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker == 0xC2;
        i += 2 + ((size_t(b[i + 2]) << 8) | b[i + 3]);
    }
    ADD_FAILURE() << path << " has no frame header";
    return false;
}

inline std::string FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

#define KELVARA_REQUIRE_TOOL(name)                                         \
    if (kelvara::test::FindTool(name).empty()) {                           \
        FAIL() << name << " is not installed (scripts/setup installs it)"; \
    }

// One tag as exiftool reads it (-n: numbers as numbers); empty when absent.
inline std::string ExifValue(const std::string& file, const std::string& tag) {
    const CommandResult r = RunCommand({"exiftool", "-n", "-s3", "-" + tag, file});
    std::string v = r.out;
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
    return v;
}

// Every tag exiftool finds, one "[Group] Tag : value" line each.
inline std::string ExifDump(const std::string& file) {
    return RunCommand({"exiftool", "-a", "-G1", "-s", "-n", file}).out;
}

}  // namespace kelvara::test
