// Times each operation of TImgProc on a generated 6000 x 4000 image (24
// megapixels, the size of a common camera sensor) and prints a markdown table.
// Each figure is the median of ROUNDS runs, each on a fresh copy of the image;
// the copy is not timed. Undo snapshots are off except in the two undo rows.
//
//   img_proc_bench [ROUNDS]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "imaging/ie_bitmap.h"
#include "imaging/img_proc.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Gradients with noise, and a pale top third like an overcast sky, so that the
// white balance finds reference pixels and the sharpen has detail to work on.
TIEBitmap makePhoto() {
    TIEBitmap bmp(kWidth, kHeight, ie24RGB);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* p = bmp.Scanline(y);
        for (int x = 0; x < kWidth; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            int r, g, b;
            if (y < kHeight / 3) {
                r = 205 + x % 30;
                g = 210 + y % 25;
                b = 225;
            } else {
                r = (x * 255) / kWidth;
                g = (y * 255) / kHeight;
                b = ((x + y) * 255) / (kWidth + kHeight);
            }
            p[0] = uint8_t(std::clamp(b + noise, 0, 255));
            p[1] = uint8_t(std::clamp(g + noise, 0, 255));
            p[2] = uint8_t(std::clamp(r + noise, 0, 255));
        }
    }
    return bmp;
}

TIEBitmap makeBilevel() {
    TIEBitmap bmp(kWidth, kHeight, ie1g);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = bmp.Scanline(y);
        for (size_t i = 0; i < bmp.RowLen(); ++i) row[i] = uint8_t((y / 8 + i) % 3 ? 0xF0 : 0x0F);
    }
    return bmp;
}

struct Case {
    Case(std::string n, const TIEBitmap* s, std::function<void(TImgProc&)> r, bool undo = false,
         std::function<void(TImgProc&)> prep = {})
        : name(std::move(n)),
          source(s),
          run(std::move(r)),
          autoUndo(undo),
          prepare(std::move(prep)) {}
    std::string name;
    const TIEBitmap* source;
    std::function<void(TImgProc&)> run;
    bool autoUndo;
    std::function<void(TImgProc&)> prepare;  // untimed, before run
};

double timeOnce(const Case& c) {
    TIEBitmap bmp = *c.source;
    TImgProc proc(bmp);
    proc.AutoUndo = c.autoUndo;
    if (c.prepare) c.prepare(proc);
    const auto start = Clock::now();
    c.run(proc);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const TIEBitmap photo = makePhoto();
    const TIEBitmap bilevel = makeBilevel();

    const std::vector<Case> cases = {
        {"ConvertTo24Bit (1-bit)", &bilevel, [](TImgProc& p) { p.ConvertTo24Bit(); }},
        {"Rotate 90", &photo, [](TImgProc& p) { p.Rotate(90, true, ierBicubic, -1); }},
        {"Rotate -90", &photo, [](TImgProc& p) { p.Rotate(-90, true, ierBicubic, -1); }},
        {"Rotate 180", &photo, [](TImgProc& p) { p.Rotate(180, true, ierBicubic, -1); }},
        {"Rotate 10, bicubic", &photo, [](TImgProc& p) { p.Rotate(10, true, ierBicubic, -1); }},
        {"Rotate 10, bilinear", &photo, [](TImgProc& p) { p.Rotate(10, true, ierFast, -1); }},
        {"WhiteBalance_AutoWhite", &photo, [](TImgProc& p) { p.WhiteBalance_AutoWhite(); }},
        {"ConvertToGray", &photo, [](TImgProc& p) { p.ConvertToGray(); }},
        {"Sharpen 50, 4", &photo, [](TImgProc& p) { p.Sharpen(50, 4); }},
        {"Contrast 50", &photo, [](TImgProc& p) { p.Contrast(50); }},
        {"Contrast -50", &photo, [](TImgProc& p) { p.Contrast(-50); }},
        {"Contrast 50 with undo snapshot", &photo, [](TImgProc& p) { p.Contrast(50); }, true},
        {"SaveUndo (snapshot)", &photo, [](TImgProc& p) { p.SaveUndo("Contrast"); }, true},
        {"Undo", &photo, [](TImgProc& p) { p.Undo(); }, true,
         [](TImgProc& p) { p.SaveUndo("Contrast"); }},
    };

    std::printf("| operation | seconds | megapixels per second |\n|---|---:|---:|\n");
    const double mp = double(kWidth) * kHeight / 1e6;
    for (const Case& c : cases) {
        std::vector<double> t;
        for (int i = 0; i < rounds; ++i) t.push_back(timeOnce(c));
        std::sort(t.begin(), t.end());
        const double median = t[t.size() / 2];
        std::printf("| %s | %.3f | %.0f |\n", c.name.c_str(), median, mp / median);
        std::fflush(stdout);
    }
    return 0;
}
