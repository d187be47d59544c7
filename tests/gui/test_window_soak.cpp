// Three hundred small files through one run of the conversion window, watched
// from inside the process: neither its memory nor its open files may grow with
// the number of files converted, and closing the window gives back every file
// the run opened.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <string>
#include <vector>

#include "app/pros_window.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/gui/window_commands_fixture.h"
#include "widgets/thumbnail_loader.h"

namespace {

namespace fs = std::filesystem;
using namespace kelvara::test;

// What each open descriptor of this process points at, sorted. The listing's
// own descriptor is among them every time. The folder tree watches the folders
// it shows and its own thread reads one again whenever another program changes
// it (the outputs change the image folder, other tests the temporary folder
// above it): those passing reads of the image folder and its parents are not
// the conversion's and are left out.
std::vector<std::string> selfOpenFiles(const fs::path& imageFolder) {
    std::vector<std::string> parents;
    for (fs::path p = imageFolder; !p.empty(); p = p.parent_path()) {
        parents.push_back(p.string());
        if (p == p.root_path()) break;
    }
    std::vector<std::string> targets;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lec;
        const std::string target = fs::read_symlink(e.path(), lec).string();
        // Gone before it could be read: closed while the listing ran, so not held.
        if (lec) continue;
        if (std::find(parents.begin(), parents.end(), target) != parents.end()) continue;
        targets.push_back(target);
    }
    std::sort(targets.begin(), targets.end());
    return targets;
}

// The entries of `a` that `b` lacks, for the failure message.
std::string extra(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> d;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(d));
    std::string s;
    for (const std::string& t : d) s += "\n  " + t;
    return s;
}

struct Sample {
    int filesDone = 0;
    long rssKiB = 0;
    std::vector<std::string> fds;
};

Sample takeSample(int filesDone, const fs::path& imageFolder) {
    return {filesDone, ResidentKiB(), selfOpenFiles(imageFolder)};
}

// Starts every thread `pool` may have and keeps them alive (waitForDone would
// end them: the tasks are waited for by hand).
void startEveryThread(QThreadPool& pool) {
    pool.setExpiryTimeout(-1);
    const int n = pool.maxThreadCount();
    std::latch allStarted(n), allDone(n);
    for (int i = 0; i < n; ++i)
        pool.start([&] {
            allStarted.arrive_and_wait();
            allDone.count_down();
        });
    allDone.wait();
}

class AConversionWindowSoak : public TMainWindowFixture {};

}  // namespace

TEST_F(AConversionWindowSoak, HoldsMemoryAndFilesSteadyOverThreeHundredFiles) {
    constexpr int kFiles = 300;
    // A camera JPEG now and then among the raw files takes the other reader path.
    constexpr int kJpegEvery = 50;
    DngFixtureOptions opt;
    opt.width = 256;
    opt.height = 192;
    opt.previewWidth = 64;
    opt.previewHeight = 48;
    const std::string firstDng = ImagePath("s000.dng");
    WriteDngFixture(firstDng, opt);
    std::vector<std::string> stems;
    for (int i = 0; i < kFiles; ++i) {
        char stem[16];
        std::snprintf(stem, sizeof stem, "s%03d", i);
        stems.push_back(stem);
        if (i % kJpegEvery == kJpegEvery / 2)
            WriteCameraJpeg(ImagePath(stems.back() + ".jpg"));
        else if (i > 0)
            fs::copy_file(firstDng, ImagePath(stems.back() + ".dng"));
    }

    // Every thread of a Qt pool holds an event descriptor: the thumbnail pool's,
    // and the global one's, in which Qt's painting fills and scales large
    // areas. An idle thread ends after a while and takes its descriptor along,
    // and a pool starts threads only as its queue needs them (the second,
    // larger fill may need more than the first): all of them started now and
    // kept alive, every count below sees the same threads.
    startEveryThread(m_grid->Loader().Pool());
    startEveryThread(*QThreadPool::globalInstance());
    // The grid holds a thumbnail of every file from here on; the figures taken
    // during the run measure the conversion alone (the grid does not take in
    // the outputs as they are written).
    m_grid->WatchFolder = false;
    Browse();
    m_grid->SelectAll();
    ASSERT_EQ(m_grid->MultiSelectedImagesCount(), kFiles);
    const fs::path folder = fs::path(firstDng).parent_path();
    const std::vector<std::string> fdsBeforeOpening = selfOpenFiles(folder);

    // The gauge moves after each file is written and before the next is opened,
    // on the thread that converts: the moment to look.
    Sample early, late;
    TModalAnswerer errors;  // an error box ends the run instead of waiting for a hand
    TWhenModal<Tpros> inWindow([&](Tpros& w) {
        QObject::connect(w.spSkinGauge2, &QProgressBar::valueChanged, &w, [&](int done) {
            if (done == 10) early = takeSample(done, folder);
            if (done == kFiles) late = takeSample(done, folder);
        });
        QTest::mouseClick(w.spSkinButton1, Qt::LeftButton);
    });
    m_window->JPG1->trigger();
    ASSERT_TRUE(inWindow.Ran());
    ASSERT_EQ(errors.Count(), 0) << errors.At(0).text.toStdString();
    // Closing the window fills the grid again, now with the outputs as well.
    ASSERT_TRUE(WaitForThumbnails(*m_grid, 120000));
    ASSERT_EQ(m_grid->ImageCount(), 2 * kFiles);
    const std::vector<std::string> fdsAfterClosing = selfOpenFiles(folder);

    for (const std::string& stem : stems)
        ASSERT_TRUE(fs::exists(ImagePath(stem + "_Kv.jpg"))) << stem;
    ASSERT_EQ(early.filesDone, 10) << "the gauge never reached file 10";
    ASSERT_EQ(late.filesDone, kFiles) << "the gauge never reached the last file";

    std::printf(
        "files %d: VmRSS %ld KiB, fds %zu; files %d: VmRSS %ld KiB, fds %zu; "
        "fds before opening %zu, after closing %zu\n",
        early.filesDone, early.rssKiB, early.fds.size(), late.filesDone, late.rssKiB,
        late.fds.size(), fdsBeforeOpening.size(), fdsAfterClosing.size());
    EXPECT_EQ(late.fds.size(), early.fds.size())
        << "opened during the run:" << extra(late.fds, early.fds)
        << "\nclosed during the run:" << extra(early.fds, late.fds);
    EXPECT_EQ(fdsAfterClosing.size(), fdsBeforeOpening.size())
        << "left open:" << extra(fdsAfterClosing, fdsBeforeOpening)
        << "\nclosed:" << extra(fdsBeforeOpening, fdsAfterClosing);
    if (kResidentSizeIsMeaningful) {
        EXPECT_LE(late.rssKiB, early.rssKiB + early.rssKiB / 10);
    }
}
