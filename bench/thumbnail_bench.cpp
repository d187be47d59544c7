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

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

    std::vector<double> ours, peerParallel, peerSerial;
    for (int r = 0; r < rounds; ++r) {
        ours.push_back(loaderSeconds(files, loaderFailures));
        peerParallel.push_back(peerSeconds(files, threads, outDir, peerFailures));
        peerSerial.push_back(peerSeconds(files, 1, outDir, peerFailures));
    }
    fs::remove_all(outDir);
    if (loaderFailures || peerFailures)
        std::fprintf(stderr, "failures: loader %d, exiv2 %d\n", loaderFailures, peerFailures);

    const double n = double(files.size());
    const double o = median(ours), pp = median(peerParallel), ps = median(peerSerial);
    std::printf("%zu files, %d threads, median of %d rounds\n\n", files.size(), threads, rounds);
    std::printf("| previews of the folder | seconds | files/s | Kelvara faster by |\n");
    std::printf("|---|---|---|---|\n");
    std::printf("| Kelvara thumbnail loader (%d threads, decoded and scaled) | %.3f | %.0f | |\n",
                threads, o, n / o);
    std::printf("| exiv2 -ep1, one process per file, %d at a time | %.3f | %.0f | %.1f x |\n",
                threads, pp, n / pp, pp / o);
    std::printf("| exiv2 -ep1, one process per file, one at a time | %.3f | %.0f | %.1f x |\n", ps,
                n / ps, ps / o);

    std::printf("\n");
    printGridTimes(folder);
    return 0;
}
