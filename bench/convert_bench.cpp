// Where the time of one conversion goes: the RAW load (LibRaw through the
// plug-in), the JPEG write with the run's settings (quality 100, progressive,
// optimal Huffman tables, R, G, B without subsampling) and the whole per-file
// step of the conversion engine, each the median of ROUNDS runs in this one
// process. Prints a markdown table. bench/run_convert.sh compares whole
// processes against the peers.
//
//   convert_bench FILE [ROUNDS]

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "convert/conversion_run.h"
#include "convert/formats_setup.h"
#include "imaging/img_io.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: convert_bench FILE [ROUNDS]\n");
        return 2;
    }
    const std::string file = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    KelvaraInstallFormats();
    const std::string outDir =
        (std::filesystem::temp_directory_path() / ("convert_bench_" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(outDir);

    TConversionOptions options;
    options.folderRule = TConversionFolderRule::ChosenFolder;
    options.userFolder = outDir;

    std::vector<double> load, write, whole;
    int width = 0, height = 0;
    for (int r = 0; r < rounds; ++r) {
        TImgIO io;
        load.push_back(seconds([&] { io.LoadFromFile(file); }));
        if (io.Aborting) {
            std::fprintf(stderr, "convert_bench: cannot decode %s: %s\n", file.c_str(),
                         io.AbortReason.c_str());
            return 1;
        }
        width = io.Bitmap().Width();
        height = io.Bitmap().Height();
        io.Params.JPEG_Progressive = true;
        io.Params.JPEG_ColorSpace = ioJPEG_RGB;
        io.Params.JPEG_Quality = options.jpegQuality;
        io.Params.JPEG_OptimalHuffman = options.optimizeHuffman;
        io.Params.EXIF_HasEXIFData = true;
        write.push_back(seconds([&] { io.SaveToFileJpeg(outDir + "/write.jpg"); }));

        TConversionEngine engine;
        const TConversionList list({file}, options);
        TConversionRun run(list, TRunPolicy{});
        run.Refresh();
        engine.BeginRun();
        whole.push_back(seconds([&] { run.ConvertFile(engine, 0); }));
    }
    std::filesystem::remove_all(outDir);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%s, %d x %d, median of %d\n\n", file.c_str(), width, height, rounds);
    std::printf("| step | seconds |\n|---|---|\n");
    std::printf("| load (LibRaw through the plug-in) | %.3f |\n", median(load));
    std::printf("| JPEG write (q100, progressive, optimal Huffman, RGB 4:4:4) | %.3f |\n",
                median(write));
    std::printf("| engine, one file (load, settings, metadata, write) | %.3f |\n", median(whole));
    std::printf("\npeak resident memory of this process: %ld MiB\n", usage.ru_maxrss / 1024);
    return 0;
}
