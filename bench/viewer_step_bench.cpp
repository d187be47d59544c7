// A step in the viewer to the next image of the grid, on RAW files: with the
// neighbour loaded in the background while the shown one is looked at (what the
// viewer does), against loading it when the key is pressed (what opening the
// viewer on it again costs). A step is timed from the key to the image drawn.
//
//   viewer_step_bench FOLDER [STEPS]
//
// Runs headless (QT_QPA_PLATFORM=offscreen is set when nothing else is).

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/formats_setup.h"
#include "imaging/ie_formats.h"
#include "imaging/ie_text.h"
#include "viewer/view_window.h"
#include "widgets/file_browser.h"
#include "widgets/img_view.h"

namespace {

// The grid as the viewer sees it: the folder's files in name order.
class TFolderBrowser : public TFileBrowser {
public:
    explicit TFolderBrowser(std::vector<std::string> files) : m_files(std::move(files)) {}
    std::vector<std::string> SelectedFiles() const override { return {m_current}; }
    std::string CurrentFile() const override { return m_current; }
    std::vector<std::string> ShownFiles() const override { return m_files; }
    void SetCurrentFile(const std::string& path) override { m_current = path; }
    TConversionOptions CurrentOptions() const override { return DefaultConversionOptions(); }
    std::string QualityCaption() const override { return "Quality ( Best )"; }
    void RepaintFiles() override {}
    void RefreshFolder() override {}

    std::string m_current;

private:
    std::vector<std::string> m_files;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: viewer_step_bench FOLDER [STEPS]\n");
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    KelvaraInstallFormats();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(argv[1]))
        if (IEFileFormatFromExtension(e.path().string())) files.push_back(e.path().string());
    std::sort(files.begin(), files.end(), IENaturalLess);
    const int steps = std::min(argc > 2 ? std::atoi(argv[2]) : 10, int(files.size()) / 2 - 1);
    if (steps < 1) {
        std::fprintf(stderr, "viewer_step_bench: too few files in %s\n", argv[1]);
        return 2;
    }

    TFolderBrowser browser(files);
    browser.m_current = files.front();
    TFView viewer(browser);
    viewer.resize(1128, 693);
    viewer.Open(files.front());
    viewer.show();
    (void)QTest::qWaitForWindowExposed(&viewer);
    QCoreApplication::processEvents();

    // From the key to the image drawn: the step, then a paint of the view.
    const auto step = [&](int delta) {
        QElapsedTimer t;
        t.start();
        viewer.Step(delta);
        const double stepped = t.nsecsElapsed() / 1e6;
        viewer.ImgView1->repaint();
        if (std::getenv("STEP_DETAIL"))
            std::fprintf(stderr, "step %.1f paint %.1f\n", stepped,
                         t.nsecsElapsed() / 1e6 - stepped);
        return t.nsecsElapsed() / 1e6;
    };
    std::vector<double> preloaded, loaded;
    for (int i = 0; i < steps; ++i) {
        // Looked at long enough for the next one to be ready.
        while (!viewer.PreloadReady()) QTest::qWait(5);
        preloaded.push_back(step(1));
    }
    // Two at a time: the one after the neighbour is loaded at the key press.
    for (int i = 0; i < steps / 2 && viewer.ShownFile() != files.back(); ++i) {
        while (!viewer.PreloadReady()) QTest::qWait(5);
        loaded.push_back(step(2));
    }
    std::printf("%d RAW files of %s, %dx%d view\n", int(files.size()), argv[1],
                viewer.ImgView1->width(), viewer.ImgView1->height());
    std::printf("| step | steps | median (ms) | slowest (ms) |\n|---|---|---|---|\n");
    std::printf("| to the neighbour loaded ahead | %zu | %.1f | %.1f |\n", preloaded.size(),
                median(preloaded), *std::max_element(preloaded.begin(), preloaded.end()));
    if (!loaded.empty())
        std::printf("| to an image loaded at the key | %zu | %.1f | %.1f |\n", loaded.size(),
                    median(loaded), *std::max_element(loaded.begin(), loaded.end()));
    return 0;
}
