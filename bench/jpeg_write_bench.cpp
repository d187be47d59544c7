// Times the JPEG writer against libjpeg-turbo called directly with the same
// settings (quality 100, progressive, optimal Huffman, R, G, B sampled 1x1) on an
// 8-megapixel photographic-looking image. Runs alternate between the two so that
// both see the same machine state; the table gives the medians and their ratio.
//
//   jpeg_write_bench [runs] [folder for the file runs]

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_stream.h"
#include "imaging/img_io.h"
#include "imaging/io_params.h"
#include "writers/jpeg_writer.h"
#include "writers/writers.h"

namespace {

constexpr int kWidth = 3264, kHeight = 2448;  // 8 megapixels, 4:3
constexpr int kQuality = 100;

// Sky-like gradients, a few soft-edged discs, fine texture and sensor-like
// noise: enough detail that the entropy coder works as on a real photograph.
TIEBitmap makePhoto() {
    TIEBitmap bmp(kWidth, kHeight, ie24RGB);
    uint32_t seed = 12345;
    struct Disc {
        double cx, cy, r;
        int b, g, r8;
    };
    const Disc discs[] = {{900, 700, 420, 40, 90, 200},
                          {2300, 1500, 650, 30, 160, 60},
                          {1600, 2000, 300, 180, 170, 160},
                          {2900, 500, 250, 20, 210, 250}};
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* p = bmp.Scanline(y);
        const double fy = double(y) / kHeight;
        for (int x = 0; x < kWidth; ++x, p += 3) {
            const double fx = double(x) / kWidth;
            double b = 230 - 90 * fy, g = 180 - 60 * fy + 20 * fx, r = 120 + 70 * fy;
            for (const Disc& d : discs) {
                const double dist = std::hypot(x - d.cx, y - d.cy);
                const double a = std::clamp((d.r - dist) / 12.0, 0.0, 1.0);
                b += a * (d.b - b);
                g += a * (d.g - g);
                r += a * (d.r8 - r);
            }
            const double texture = 6 * std::sin(x * 0.21 + 3 * std::sin(y * 0.013)) *
                                   std::cos(y * 0.17 + 2 * std::sin(x * 0.009));
            seed = seed * 1664525 + 1013904223;
            const double noise = double(seed >> 28) - 7.5;
            p[0] = uint8_t(std::clamp(int(b + texture + noise), 0, 255));
            p[1] = uint8_t(std::clamp(int(g + texture + noise * 0.8), 0, 255));
            p[2] = uint8_t(std::clamp(int(r + texture + noise * 1.2), 0, 255));
        }
    }
    return bmp;
}

void setDirectSettings(jpeg_compress_struct& c) {
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;  // reads the image's rows in place
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_RGB);
    c.density_unit = 1;
    c.X_density = c.Y_density = 300;
    c.optimize_coding = TRUE;
    jpeg_set_quality(&c, kQuality, TRUE);
    jpeg_simple_progression(&c);
}

void writeDirectRows(jpeg_compress_struct& c, const TIEBitmap& bmp) {
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < kHeight; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(bmp.Scanline(y));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
}

// libjpeg straight into a buffer that is already large enough.
size_t directToMemory(const TIEBitmap& bmp, std::vector<uint8_t>& out) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = out.data();
    unsigned long size = out.size();
    jpeg_mem_dest(&c, &buf, &size);
    setDirectSettings(c);
    writeDirectRows(c, bmp);
    jpeg_destroy_compress(&c);
    if (buf != out.data()) {  // the codec outgrew the buffer and made its own
        out.assign(buf, buf + size);
        std::free(buf);
    }
    return size;
}

void directToFile(const TIEBitmap& bmp, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    setDirectSettings(c);
    writeDirectRows(c, bmp);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

void setWriterSettings(TIOParamsVals& p) {
    p.JPEG_ColorSpace = ioJPEG_RGB;
    p.JPEG_Quality = kQuality;
    p.JPEG_Progressive = true;
    p.JPEG_OptimalHuffman = true;
    p.DpiX = p.DpiY = 300;
}

struct Timing {
    double wall, cpu;
};

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Wall time, and this thread's processor time (user and system), which other
// programs on a shared machine disturb far less.
Timing timed(const std::function<void()>& f) {
    const double cpu0 = threadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {wall, threadCpuSeconds() - cpu0};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Row {
    std::string what;
    Timing ours, direct;  // medians
};

Timing medians(const std::vector<Timing>& v) {
    std::vector<double> wall, cpu;
    for (const Timing& t : v) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    return {median(wall), median(cpu)};
}

Row alternate(const std::string& what, int runs, const std::function<void()>& ours,
              const std::function<void()>& direct) {
    ours();  // warm caches and the allocator once
    direct();
    std::vector<Timing> a, b;
    for (int i = 0; i < runs; ++i) {
        // Swap the order every run so neither side always goes first.
        if (i % 2 == 0) {
            a.push_back(timed(ours));
            b.push_back(timed(direct));
        } else {
            b.push_back(timed(direct));
            a.push_back(timed(ours));
        }
    }
    return {what, medians(a), medians(b)};
}

}  // namespace

int main(int argc, char** argv) {
    IERegisterWriters();
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    std::printf("generating a %dx%d image...\n", kWidth, kHeight);
    const TIEBitmap photo = makePhoto();

    // Stream level: WriteJPegStream into memory against the codec into memory.
    TIEBitmap image = photo;
    TIOParamsVals params;
    setWriterSettings(params);
    std::vector<uint8_t> directBuf(size_t(kWidth) * kHeight * 3 + (1 << 20));
    size_t directSize = 0;
    TIEMemoryStream stream;
    stream.Data().reserve(directBuf.size());
    const auto oursToMemory = [&] {
        stream.Data().clear();
        stream.Seek(0);
        bool aborting = false;
        TIEProgressRec progress;
        progress.Aborting = &aborting;
        WriteJPegStream(stream, image, params, progress);
    };
    const auto directMemory = [&] { directSize = directToMemory(photo, directBuf); };
    const Row memoryRow = alternate("WriteJPegStream, to memory", runs, oursToMemory, directMemory);
    const bool same = stream.Data().size() == directSize &&
                      std::equal(stream.Data().begin(), stream.Data().end(), directBuf.begin());

    // File level: SaveToFileJpeg (EXIF segment, temporary file and rename) against
    // the codec writing a file through stdio.
    TImgIO io;
    io.Bitmap() = photo;
    setWriterSettings(io.Params);
    io.Params.EXIF_HasEXIFData = true;
    io.Params.EXIF_Make = "Bench";
    io.Params.EXIF_Model = "Generated";
    const std::string ourPath = folder + "/kelvara-bench-ours.jpg";
    const std::string directPath = folder + "/kelvara-bench-direct.jpg";
    const Row fileRow = alternate(
        "SaveToFileJpeg, to a file", runs, [&] { io.SaveToFileJpeg(ourPath); },
        [&] { directToFile(photo, directPath); });
    std::remove(ourPath.c_str());
    std::remove(directPath.c_str());

    std::printf("\n%d runs each, alternating; output %zu bytes; bytes %s the direct output\n\n",
                runs, directSize, same ? "identical to" : "DIFFERENT from");
    std::printf("| path | time | ours (s, median) | libjpeg direct (s, median) | ratio |\n");
    std::printf("|---|---|---|---|---|\n");
    for (const Row& r : {memoryRow, fileRow}) {
        std::printf("| %s | wall | %.3f | %.3f | %.3f |\n", r.what.c_str(), r.ours.wall,
                    r.direct.wall, r.ours.wall / r.direct.wall);
        std::printf("| %s | processor | %.3f | %.3f | %.3f |\n", r.what.c_str(), r.ours.cpu,
                    r.direct.cpu, r.ours.cpu / r.direct.cpu);
    }
    return same ? 0 : 1;
}
