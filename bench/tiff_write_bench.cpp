// Writes one 8-megapixel photograph-like image as an uncompressed RGB TIFF with
// Kelvara's writer (TImgIO::SaveToFileTIFF, and TIFFWriteStream alone) and with
// libtiff in the same process, taking turns so that all see the same machine
// state, and prints the medians and their ratios as a markdown table.
//
//   tiff_write_bench [FOLDER] [ROUNDS]     FOLDER defaults to the system temp folder
//
// libtiff is given the same strip layout and the same B, G, R rows to reorder, so
// the comparison is between the two writers, not between two amounts of work.

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imaging/ie_stream.h"
#include "imaging/img_io.h"
#include "writers/tiff_layout.h"
#include "writers/tiff_writer.h"
#include "writers/writers.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 3264;
constexpr int kHeight = 2448;  // 7.99 megapixels

// Soft gradients, a few discs and sensor-like noise.
TIEBitmap makePhoto() {
    TIEBitmap img;
    img.AllocateUninitialized(kWidth, kHeight, ie24RGB);
    std::mt19937 rng(42);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* p = img.Scanline(y);
        for (int x = 0; x < kWidth; ++x, p += 3) {
            const int n = int(rng() % 11) - 5;
            const int dx = x % 800 - 400, dy = y % 800 - 400;
            const bool disc = dx * dx + dy * dy < 150 * 150;
            const int r = disc ? 220 : x * 200 / kWidth + 30;
            const int g = disc ? 90 : y * 180 / kHeight + 40;
            const int b = (x + y) * 120 / (kWidth + kHeight) + 60;
            p[0] = uint8_t(std::clamp(b + n, 0, 255));
            p[1] = uint8_t(std::clamp(g + n, 0, 255));
            p[2] = uint8_t(std::clamp(r + n, 0, 255));
        }
    }
    return img;
}

double writeWithKelvara(TImgIO& io, const std::string& path) {
    const auto t0 = Clock::now();
    io.SaveToFileTIFF(path);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The writer alone, into a new file, without the temporary-file-and-rename
// that keeps SaveToFileTIFF from ever leaving a half-written file.
double writeStreamOnly(TImgIO& io, const std::string& path) {
    const auto t0 = Clock::now();
    {
        TIEFileStream file(path, TIEFileStream::Mode::Create);
        TIEProgressRec progress;
        progress.Aborting = &io.Aborting;
        TIFFWriteStream(file, false, &io.Bitmap(), progress, io.Params);
        if (!file.Close() || io.Aborting) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double writeWithLibtiff(const TIEBitmap& img, const std::string& path) {
    const auto t0 = Clock::now();
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) {
        std::fprintf(stderr, "libtiff cannot create %s\n", path.c_str());
        std::exit(1);
    }
    const int w = img.Width(), h = img.Height();
    const TIETIFFStripPlan plan = IETIFFStripPlan(w, h, 24, 1);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(plan.rowsPerStrip));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = img.Scanline(y);
        for (int x = 0; x < w; ++x, s += 3) {
            row[3 * size_t(x)] = s[2];
            row[3 * size_t(x) + 1] = s[1];
            row[3 * size_t(x) + 2] = s[0];
        }
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) {
            std::fprintf(stderr, "libtiff write failed\n");
            std::exit(1);
        }
    }
    TIFFClose(t);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    IERegisterWriters();
    const std::filesystem::path folder =
        argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    const std::string ours = (folder / "kelvara_bench_ours.tif").string();
    const std::string plain = (folder / "kelvara_bench_stream.tif").string();
    const std::string theirs = (folder / "kelvara_bench_libtiff.tif").string();

    TImgIO io;
    io.Bitmap() = makePhoto();
    io.Params.TIFF_Compression = ioTIFF_UNCOMPRESSED;
    const double megabytes = double(io.Bitmap().ByteSize()) / 1e6;

    const auto removeAll = [&] {
        for (const std::string& f : {ours, plain, theirs}) std::filesystem::remove(f);
    };
    // One unmeasured round each to warm the page cache and the allocator.
    writeWithKelvara(io, ours);
    writeStreamOnly(io, plain);
    writeWithLibtiff(io.Bitmap(), theirs);
    removeAll();

    std::vector<double> tOurs, tPlain, tTheirs;
    for (int i = 0; i < rounds; ++i) {
        // Rotate which one goes first.
        for (int k = 0; k < 3; ++k) {
            switch ((i + k) % 3) {
                case 0:
                    tOurs.push_back(writeWithKelvara(io, ours));
                    break;
                case 1:
                    tPlain.push_back(writeStreamOnly(io, plain));
                    break;
                default:
                    tTheirs.push_back(writeWithLibtiff(io.Bitmap(), theirs));
                    break;
            }
        }
        removeAll();
    }
    const double a = median(tOurs), p = median(tPlain), b = median(tTheirs);
    std::printf("%d x %d RGB, %.1f MB of pixels, uncompressed, %d rounds, medians\n\n", kWidth,
                kHeight, megabytes, rounds);
    std::printf("| writer | median ms | MB/s | ratio to libtiff |\n|---|---:|---:|---:|\n");
    std::printf("| Kelvara SaveToFileTIFF (temporary file, rename) | %.1f | %.0f | %.3f |\n",
                a * 1e3, megabytes / a, a / b);
    std::printf("| Kelvara TIFFWriteStream into a new file | %.1f | %.0f | %.3f |\n", p * 1e3,
                megabytes / p, p / b);
    std::printf("| libtiff TIFFWriteScanline into a new file | %.1f | %.0f | 1.000 |\n", b * 1e3,
                megabytes / b);
    return 0;
}
