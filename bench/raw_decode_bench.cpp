// Decodes one RAW file through Kelvara's host and plug-in, and through LibRaw
// called directly in the same process with the same settings, alternating the
// two so that both see the same machine state. Prints the median of each and
// their ratio.
//
//   raw_decode_bench FILE [ROUNDS]          timing table
//   raw_decode_bench FILE --once host|libraw one decode, for measuring peak memory
//                                            with GNU time -v

#include <libraw/libraw.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/formats_setup.h"
#include "imaging/img_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the plug-in does with the record's default settings.
bool decodeWithLibRaw(const std::string& path, int& w, int& h) {
    auto lr = std::make_unique<LibRaw>(0);
    auto& p = lr->imgdata.params;
    p.output_bps = 8;
    p.output_color = 1;
    p.gamm[0] = 0.6;
    p.gamm[1] = 0.0;
    p.user_qual = 0;
    if (lr->open_file(path.c_str()) != LIBRAW_SUCCESS) return false;
    if (lr->unpack() != LIBRAW_SUCCESS) return false;
    if (lr->dcraw_process() != LIBRAW_SUCCESS) return false;
    int err = 0;
    libraw_processed_image_t* img = lr->dcraw_make_mem_image(&err);
    if (!img) return false;
    w = img->width;
    h = img->height;
    LibRaw::dcraw_clear_mem(img);
    return true;
}

bool decodeWithKelvara(const std::string& path, int& w, int& h) {
    TImgIO io;
    io.LoadFromFile(path);
    if (io.Aborting) return false;
    w = io.Bitmap().Width();
    h = io.Bitmap().Height();
    return true;
}

double secondsOf(bool (*fn)(const std::string&, int&, int&), const std::string& path) {
    int w = 0, h = 0;
    const auto t0 = Clock::now();
    if (!fn(path, w, h)) {
        std::fprintf(stderr, "decode failed: %s\n", path.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS | --once host|libraw]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    if (KelvaraInstallFormats() != 1) {
        std::fprintf(stderr, "rawlib.so not found beside %s\n", argv[0]);
        return 1;
    }
    if (argc >= 4 && std::strcmp(argv[2], "--once") == 0) {
        int w = 0, h = 0;
        const bool host = std::strcmp(argv[3], "host") == 0;
        const bool ok = host ? decodeWithKelvara(path, w, h) : decodeWithLibRaw(path, w, h);
        std::printf("%s %dx%d\n", ok ? "ok" : "failed", w, h);
        return ok ? 0 : 1;
    }
    const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5;
    secondsOf(decodeWithLibRaw, path);  // warm the file cache
    std::vector<double> ours, direct;
    for (int i = 0; i < rounds; ++i) {
        direct.push_back(secondsOf(decodeWithLibRaw, path));
        ours.push_back(secondsOf(decodeWithKelvara, path));
    }
    const double a = median(ours), b = median(direct);
    std::printf("| decoder | median of %d (s) |\n|---|---|\n", rounds);
    std::printf("| LibRaw directly | %.3f |\n| Kelvara host + rawlib.so | %.3f |\n", b, a);
    std::printf("| ratio (Kelvara / LibRaw) | %.3f |\n", a / b);
    return 0;
}
