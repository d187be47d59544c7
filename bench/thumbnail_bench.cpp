// Thumbnails of a folder of RAW files: through the grid's own loader on a
// thread pool in this process, against a preview extractor run once per file
// (exiv2 -ep1, the way a script or a file manager plug-in would call it), both
// one job at a time and with as many jobs as the loader has threads.
//
//   thumbnail_bench FOLDER [ROUNDS]     both tables
//   thumbnail_bench FOLDER --grid-only  the grid's times only
//
// Also times what the user waits for before the grid shows its entries: the
// fill of the folder, and the first screen of thumbnails.

#include <fcntl.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// After <cstdio>: it needs FILE.
#include <jpeglib.h>

#include "convert/formats_setup.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_text.h"
#include "widgets/img_m_view.h"
#include "widgets/thumbnail_loader.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> imageFiles(const std::string& folder) {
    const std::vector<std::string> exts = IEReadableExtensions();
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string ext = IEUpperAscii(IEExtractExtension(e.path().filename().string()));
        if (e.is_regular_file() && std::find(exts.begin(), exts.end(), ext) != exts.end())
            files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every thumbnail through TThumbnailLoader, as the grid asks for them.
double loaderSeconds(const std::vector<std::string>& files, int& failures) {
    TThumbnailLoader loader;
    int done = 0;
    failures = 0;
    QObject::connect(&loader, &TThumbnailLoader::loaded,
                     [&](quint64, const TThumbnailResult&) { ++done; });
    QObject::connect(&loader, &TThumbnailLoader::failed, [&](quint64, const TThumbnailResult&) {
        ++done;
        ++failures;
    });
    QElapsedTimer t;
    t.start();
    quint64 id = 0;
    for (const std::string& f : files) {
        TThumbnailRequest r;
        r.fileName = f;
        loader.Request(++id, r);
    }
    while (done < int(files.size())) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return double(t.nsecsElapsed()) / 1e9;
}

// The floor: each file's preview (the first directory's strip, a JPEG in
// CR2-like and camera DNG files) read with pread and decoded by libjpeg-turbo at
// the smallest DCT scale that still covers the thumbnail box, nothing else; the
// files split over `threads` threads.
bool decodePreview(const std::string& file, int box, std::vector<uint8_t>& bytes,
                   std::vector<uint8_t>& pixels) {
    uint64_t offset = 0, length = 0;
    if (TIFF* tif = TIFFOpen(file.c_str(), "rm")) {
        uint64_t* offsets = nullptr;
        uint64_t* counts = nullptr;
        if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) &&
            TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts)) {
            offset = offsets[0];
            length = counts[0];
        }
        TIFFClose(tif);
    }
    if (length == 0) return false;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.resize(length);
    const bool read = pread(fd, bytes.data(), length, off_t(offset)) == ssize_t(length);
    close(fd);
    if (!read) return false;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    err.error_exit = [](j_common_ptr) { throw std::runtime_error("jpeg"); };
    jpeg_create_decompress(&d);
    try {
        jpeg_mem_src(&d, bytes.data(), length);
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        d.scale_num = 1;
        d.scale_denom = 8;
        // The smallest scale at which the image still fills the box.
        while (d.scale_denom > 1 && d.image_width / d.scale_denom < unsigned(box) &&
               d.image_height / d.scale_denom < unsigned(box))
            d.scale_denom /= 2;
        jpeg_start_decompress(&d);
        pixels.resize(size_t(d.output_width) * 3 * d.output_height);
        while (d.output_scanline < d.output_height) {
            JSAMPROW row = pixels.data() + size_t(d.output_scanline) * d.output_width * 3;
            jpeg_read_scanlines(&d, &row, 1);
        }
        jpeg_finish_decompress(&d);
    } catch (const std::exception&) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_destroy_decompress(&d);
    return true;
}

double floorSeconds(const std::vector<std::string>& files, int threads, int box, int& failures) {
    std::atomic<int> failed{0};
    std::atomic<size_t> next{0};
    QElapsedTimer t;
    t.start();
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            std::vector<uint8_t> bytes, pixels;
            for (size_t k; (k = next++) < files.size();)
                if (!decodePreview(files[k], box, bytes, pixels)) ++failed;
        });
    for (std::thread& th : pool) th.join();
    failures = failed;
    return double(t.nsecsElapsed()) / 1e9;
}

// Runs `exiv2 -ep1` once per file, at most `jobs` at a time.
double peerSeconds(const std::vector<std::string>& files, int jobs, const std::string& outDir,
                   int& failures) {
    failures = 0;
    QElapsedTimer t;
    t.start();
    size_t next = 0;
    int running = 0;
    while (next < files.size() || running > 0) {
        while (running < jobs && next < files.size()) {
            const std::string& file = files[next++];
            const pid_t pid = fork();
            if (pid == 0) {
                std::freopen("/dev/null", "w", stdout);
                std::freopen("/dev/null", "w", stderr);
                execlp("exiv2", "exiv2", "-q", "-f", "-ep1", "-l", outDir.c_str(), file.c_str(),
                       static_cast<char*>(nullptr));
                _exit(127);
            }
            if (pid < 0) {
                ++failures;
                continue;
            }
            ++running;
        }
        int status = 0;
        if (waitpid(-1, &status, 0) > 0) {
            --running;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
        }
    }
    return double(t.nsecsElapsed()) / 1e9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The grid filled from the folder: entries listed, then the first screen of
// thumbnails, then all of them.
void gridTimes(const std::string& folder, double& fillMs, double& firstScreenMs, double& allMs,
               int& entries) {
    TImgMView grid;
    grid.resize(684, 560);  // the grid's share of the 894 x 647 window
    grid.show();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    entries = grid.FillFromDirectory(folder);
    fillMs = double(t.nsecsElapsed()) / 1e6;
    const auto firstScreenDone = [&] {
        for (int i = 0; i < std::min(entries, 12); ++i)
            if (grid.ImageThumbnail(i).isNull()) return false;
        return true;
    };
    while (!firstScreenDone()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    firstScreenMs = double(t.nsecsElapsed()) / 1e6;
    while (grid.PendingThumbnailCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    allMs = double(t.nsecsElapsed()) / 1e6;
}

void printGridTimes(const std::string& folder) {
    double fillMs = 0, firstMs = 0, allMs = 0;
    int entries = 0;
    gridTimes(folder, fillMs, firstMs, allMs, entries);
    std::printf("| grid, %d entries | ms |\n|---|---|\n", entries);
    std::printf("| entries listed (fill) | %.1f |\n", fillMs);
    std::printf("| first screen of thumbnails | %.1f |\n", firstMs);
    std::printf("| all thumbnails | %.1f |\n", allMs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [ROUNDS]\n", argv[0]);
        return 2;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    KelvaraInstallFormats();
    const std::string folder = argv[1];
    const bool gridOnly = argc > 2 && std::string(argv[2]) == "--grid-only";
    const int rounds = argc > 2 && !gridOnly ? std::max(1, std::atoi(argv[2])) : 3;
    const std::vector<std::string> files = imageFiles(folder);
    if (files.empty()) {
        std::fprintf(stderr, "no image files in %s\n", folder.c_str());
        return 1;
    }
    const int threads = QThreadPool().maxThreadCount();
    if (gridOnly) {
        printGridTimes(folder);
        return 0;
    }
    const std::string outDir = (fs::temp_directory_path() / "kelvara-thumbnail-bench").string();
    fs::create_directories(outDir);

    // One warm-up of each, so that both read the files from the page cache.
    int loaderFailures = 0, peerFailures = 0;
    loaderSeconds(files, loaderFailures);
    peerSeconds(files, threads, outDir, peerFailures);

    const int box = TThumbnailRequest().boxWidth;
    int floorFailures = 0;
    floorSeconds(files, threads, box, floorFailures);
    std::vector<double> ours, floor, peerParallel, peerSerial;
    for (int r = 0; r < rounds; ++r) {
        ours.push_back(loaderSeconds(files, loaderFailures));
        floor.push_back(floorSeconds(files, threads, box, floorFailures));
        peerParallel.push_back(peerSeconds(files, threads, outDir, peerFailures));
        peerSerial.push_back(peerSeconds(files, 1, outDir, peerFailures));
    }
    fs::remove_all(outDir);
    if (loaderFailures || peerFailures || floorFailures)
        std::fprintf(stderr, "failures: loader %d, exiv2 %d, floor %d\n", loaderFailures,
                     peerFailures, floorFailures);

    const double n = double(files.size());
    const double o = median(ours), pp = median(peerParallel), ps = median(peerSerial);
    const double fl = median(floor);
    std::printf("%zu files, %d threads, median of %d rounds\n\n", files.size(), threads, rounds);
    std::printf("| previews of the folder | seconds | files/s | Kelvara faster by |\n");
    std::printf("|---|---|---|---|\n");
    std::printf("| Kelvara thumbnail loader (%d threads, decoded and scaled) | %.3f | %.0f | |\n",
                threads, o, n / o);
    std::printf(
        "| floor: preview read and decoded by libjpeg-turbo at the box's DCT scale, "
        "%d threads | %.3f | %.0f | loader at %.2f x the floor |\n",
        threads, fl, n / fl, fl / o);
    std::printf("| exiv2 -ep1, one process per file, %d at a time | %.3f | %.0f | %.1f x |\n",
                threads, pp, n / pp, pp / o);
    std::printf("| exiv2 -ep1, one process per file, one at a time | %.3f | %.0f | %.1f x |\n", ps,
                n / ps, ps / o);

    std::printf("\n");
    printGridTimes(folder);
    return 0;
}
