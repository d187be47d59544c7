// The thumbnail grid on its own: filling from a folder, background loading,
// the selection gestures.
#include <gtest/gtest.h>
#include <strings.h>

#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "imaging/ie_formats.h"
#include "rawinput/plugin_host.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/test_util.h"
#include "widgets/ie_qimage.h"
#include "widgets/img_m_view.h"
#include "widgets/thumbnail_loader.h"

using kelvara::test::TempDir;

namespace {

// Works on the bare grid widget without the main window. Each test has its own folder and grid,
// and the RAW decoder is installed beforehand so that DNG files can be listed and loaded.
class AThumbnailGrid : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The static local makes the installation run once even if the set-up is entered again.
        static const int installed = IEInstallRawDecoder();
        ASSERT_GT(installed, 0) << "rawlib.so beside the test program";
    }
    void SetUp() override {
        // The fixed size keeps the few entries the tests click in view and leaves empty space at
        // the bottom right.
        m_grid.resize(700, 500);
        m_grid.show();
    }
    // The centre of an entry's thumbnail, in viewport coordinates.
    QPoint centreOf(int index) {
        for (int y = 0; y < m_grid.viewport()->height(); y += 4)
            for (int x = 0; x < m_grid.viewport()->width(); x += 4)
                if (m_grid.ImageAtPos(x, y) == index) return {x + 40, y + 40};
        ADD_FAILURE() << "entry " << index << " not in view";
        return {};
    }
    void click(int index, Qt::KeyboardModifiers mods = {}) {
        QTest::mouseClick(m_grid.viewport(), Qt::LeftButton, mods, centreOf(index));
    }
    // Keeps the grid's own order and does not sort, so comparing the result also checks the order
    // in which entries were selected.
    std::vector<int> selection() const {
        std::vector<int> s;
        for (int i = 0; i < m_grid.MultiSelectedImagesCount(); ++i)
            s.push_back(m_grid.MultiSelectedImages(i));
        return s;
    }
    // The entries can be used on return, but their thumbnails may still be loading. Tests that
    // need images or sizes must wait for them.
    void fillWithJpegs(int n) {
        for (int i = 0; i < n; ++i)
            kelvara::test::WritePlainJpeg(m_dir.File("img" + std::to_string(i) + ".jpg"), 40, 30);
        m_grid.FillFromDirectory(m_dir.Path().string());
    }

    TempDir m_dir;
    // Declared after m_dir and so destroyed before it, which keeps the folder in place as long as
    // the grid may be loading from it.
    TImgMView m_grid;
};

}  // namespace

TEST_F(AThumbnailGrid, ListsReadableFilesOfTheFolderOnlyInAnyCase) {
    kelvara::test::WritePlainJpeg(m_dir.File("b.jpg"), 40, 30);
    kelvara::test::WritePlainJpeg(m_dir.File("A.JPG"), 40, 30);
    kelvara::test::WriteDngFixture(m_dir.File("IMG_10.DNG"));
    kelvara::test::WriteDngFixture(m_dir.File("IMG_9.dng"));
    kelvara::test::WritePlainJpeg(m_dir.File(".hidden.jpg"), 40, 30);
    std::ofstream(m_dir.File("notes.txt")) << "not an image";
    std::ofstream(m_dir.File("noextension")) << "x";
    // A folder with an image extension shows that the name alone does not make an entry.
    std::filesystem::create_directory(m_dir.File("sub.jpg"));
    std::filesystem::create_directory(m_dir.File("sub"));
    kelvara::test::WritePlainJpeg(m_dir.File("sub/inner.jpg"), 40, 30);

    // A folder text ending in a separator gives the same entries.
    EXPECT_EQ(m_grid.FillFromDirectory(m_dir.Path().string() + "/"), 4);
    ASSERT_EQ(m_grid.ImageCount(), 4);
    // The order ignores case, so A.JPG comes before b.jpg, and it compares numbers by value, so
    // IMG_9 comes before IMG_10. The path holds a single separator although the folder text ended
    // in one.
    EXPECT_EQ(m_grid.ImageFileName(0), m_dir.File("A.JPG"));
    EXPECT_EQ(m_grid.ImageCaption(1), "b.jpg");
    EXPECT_EQ(m_grid.ImageCaption(2), "IMG_9.dng");
    EXPECT_EQ(m_grid.ImageCaption(3), "IMG_10.DNG");
    // Indices outside the list, here -1 and 4, give an empty name instead of failing.
    EXPECT_EQ(m_grid.ImageFileName(-1), "");
    EXPECT_EQ(m_grid.ImageFileName(4), "");
    // Sizes are unknown until the thumbnails have loaded.
    EXPECT_EQ(m_grid.GetImageOriginalWidth(-1), 0);

    ASSERT_TRUE(kelvara::test::WaitForThumbnails(m_grid));
    // Loading must not drop an entry here, as the four files are valid.
    ASSERT_EQ(m_grid.ImageCount(), 4);
    EXPECT_EQ(m_grid.GetImageOriginalWidth(1), 40);
    EXPECT_EQ(m_grid.GetImageOriginalHeight(1), 30);
    EXPECT_EQ(m_grid.GetImageBitCount(1), 24);
    EXPECT_GT(m_grid.GetImageOriginalWidth(2), 0);
    EXPECT_EQ(m_grid.GetImageBitCount(2), 24);
    EXPECT_FALSE(m_grid.ImageThumbnail(3).isNull());
}

TEST_F(AThumbnailGrid, DropsEntriesWhoseFilesCannotBeLoadedAndKeepsTheSelectionRight) {
    kelvara::test::WritePlainJpeg(m_dir.File("a.jpg"), 40, 30);
    // Listing goes by the name, so the two broken files become entries at first and are found out
    // only when their thumbnails are loaded.
    std::ofstream(m_dir.File("b.jpg")) << "this is not a JPEG";
    kelvara::test::WritePlainJpeg(m_dir.File("c.jpg"), 40, 30);
    std::ofstream(m_dir.File("d.dng")) << "nor is this a DNG";
    m_grid.FillFromDirectory(m_dir.Path().string());
    ASSERT_EQ(m_grid.ImageCount(), 4);
    // All four entries are selected and the last, index 3, is current.
    m_grid.SelectAll();
    ASSERT_TRUE(kelvara::test::WaitForThumbnails(m_grid));
    ASSERT_EQ(m_grid.ImageCount(), 2);
    EXPECT_EQ(m_grid.ImageCaption(1), "c.jpg");
    // Entries 1 and 3 are gone, so c.jpg has moved from index 2 to 1. The selection must follow
    // the files: 0, 1, 2, 3 becomes 0, 1.
    EXPECT_EQ(selection(), (std::vector<int>{0, 1}));
    EXPECT_EQ(m_grid.SelectedImage(), -1) << "the current entry d.dng is gone";
}

// Our bombs and the broken files Debian ships for other image libraries, in one
// folder with a few good files: the good thumbnails come, the bad entries go,
// the window goes on handling events throughout, and memory stays bounded.
TEST_F(AThumbnailGrid, SurvivesAFolderOfBombsAndBrokenFiles) {
    namespace fs = std::filesystem;
    int hostile = 0;
    const auto copyIn = [&](const fs::path& file, const std::string& name) {
        const std::string ext = file.extension().string();
        static const char* const kListed[] = {".jpg", ".jpeg", ".tif", ".tiff", ".png"};
        if (std::none_of(std::begin(kListed), std::end(kListed),
                         [&](const char* e) { return strcasecmp(ext.c_str(), e) == 0; }))
            return;
        fs::copy_file(file,
                      m_dir.File(name.empty() ? "bad" + std::to_string(hostile) + ext : name));
        ++hostile;
    };
    std::vector<std::string> bombs;
    for (const auto& e : fs::directory_iterator(fs::path(KELVARA_SOURCE_DIR) / "tests" / "data")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("bomb_", 0) == 0 || name.rfind("timeout_", 0) == 0) {
            copyIn(e.path(), name);
            bombs.push_back(name);
        }
    }
    const kelvara::test::CommandResult listing =
        kelvara::test::RunCommand({"dpkg", "-L", "gdk-pixbuf-tests", "checkit-tiff"});
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);)
        if ((line.find("/gdk-pixbuf/test-images/") != std::string::npos ||
             line.find("/tiffs_should_fail/") != std::string::npos) &&
            fs::is_regular_file(line))
            copyIn(line, "");
    ASSERT_GT(hostile, 60) << "gdk-pixbuf-tests and checkit-tiff are installed by scripts/setup";
    for (int i = 0; i < 3; ++i)
        kelvara::test::WritePlainJpeg(m_dir.File("good" + std::to_string(i) + ".jpg"), 40, 30);
    kelvara::test::WriteDngFixture(m_dir.File("good.dng"));
    // A good picture followed by a chunk that claims 1.6 GB: shown, the chunk dropped.
    fs::copy_file(
        fs::path(KELVARA_SOURCE_DIR) / "tests" / "data" / "huge_text_chunk_after_png_image.png",
        m_dir.File("good.png"));

    const long before = kelvara::test::ResidentKiB();
    long peak = before;
    int ticks = 0;
    QTimer ticker;
    // Only turns of the event loop while thumbnails are still being made count:
    // a loader that worked on the window's thread would leave none.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (m_grid.PendingThumbnailCount() > 0) ++ticks;
        peak = std::max(peak, kelvara::test::ResidentKiB());
    });
    ticker.start(5);
    m_grid.FillFromDirectory(m_dir.Path().string());
    ASSERT_EQ(m_grid.ImageCount(), hostile + 5);
    ASSERT_TRUE(kelvara::test::WaitForThumbnails(m_grid, 120000));
    ticker.stop();

    std::set<std::string> shown;
    for (int i = 0; i < m_grid.ImageCount(); ++i) {
        shown.insert(m_grid.ImageCaption(i).toStdString());
        EXPECT_FALSE(m_grid.ImageThumbnail(i).isNull()) << m_grid.ImageCaption(i).toStdString();
    }
    for (const char* good : {"good0.jpg", "good1.jpg", "good2.jpg", "good.dng", "good.png"})
        EXPECT_TRUE(shown.count(good)) << good;
    for (const std::string& bomb : bombs) EXPECT_FALSE(shown.count(bomb)) << bomb;
    EXPECT_LT(m_grid.ImageCount(), hostile + 5) << "the broken files drop out";
    EXPECT_GT(ticks, 0) << "the window handled its events while the thumbnails loaded";
    if (kelvara::test::kResidentSizeIsMeaningful) {
        EXPECT_LT(peak - before, 512 * 1024) << "KiB more than before the folder was filled";
    }
}

TEST_F(AThumbnailGrid, KeepsTheSelectionInTheOrderOfTheClicks) {
    fillWithJpegs(6);
    click(3);
    EXPECT_EQ(selection(), (std::vector<int>{3}));
    EXPECT_EQ(m_grid.SelectedImage(), 3);
    // Each Ctrl-click appends to the selection and makes the clicked entry current.
    click(1, Qt::ControlModifier);
    click(4, Qt::ControlModifier);
    click(0, Qt::ControlModifier);
    EXPECT_EQ(selection(), (std::vector<int>{3, 1, 4, 0}));
    EXPECT_EQ(m_grid.SelectedImage(), 0);
    // Ctrl-click on a selected entry takes it out; taking out the current one
    // leaves no current image.
    click(1, Qt::ControlModifier);
    // The order of the remaining entries stays as it was: 3, 1, 4, 0 without 1 is 3, 4, 0.
    EXPECT_EQ(selection(), (std::vector<int>{3, 4, 0}));
    click(0, Qt::ControlModifier);
    EXPECT_EQ(selection(), (std::vector<int>{3, 4}));
    EXPECT_EQ(m_grid.SelectedImage(), -1);
    // A plain click starts over.
    click(2);
    EXPECT_EQ(selection(), (std::vector<int>{2}));
    // Shift selects the run from the current entry to the clicked one.
    click(5, Qt::ShiftModifier);
    // Entry 2 is current after the plain click, so a Shift-click on 5 selects 2 to 5 and makes 5
    // current.
    EXPECT_EQ(selection(), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(m_grid.SelectedImage(), 5);
    // Empty space changes nothing.
    QTest::mouseClick(m_grid.viewport(), Qt::LeftButton, {},
                      QPoint(m_grid.viewport()->width() - 2, m_grid.viewport()->height() - 2));
    EXPECT_EQ(selection(), (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(m_grid.SelectedImage(), 5);
}

TEST_F(AThumbnailGrid, SelectsAllInIndexOrderAndNoneWithoutACurrentImage) {
    fillWithJpegs(4);
    // With 2 already selected, merely adding the missing entries would give 2, 0, 1, 3. The
    // selection has to be built anew in index order.
    click(2);
    m_grid.SelectAll();
    EXPECT_EQ(selection(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(m_grid.SelectedImage(), 3);
    m_grid.Deselect();
    EXPECT_EQ(m_grid.MultiSelectedImagesCount(), 0);
    EXPECT_EQ(m_grid.SelectedImage(), -1);
    // Asking for a position beyond the selection gives -1.
    EXPECT_EQ(m_grid.MultiSelectedImages(0), -1);
    // Selects an entry again, so that Clear has a selection and a current image to reset.
    click(1);
    m_grid.Clear();
    EXPECT_EQ(m_grid.ImageCount(), 0);
    EXPECT_EQ(m_grid.MultiSelectedImagesCount(), 0);
    EXPECT_EQ(m_grid.SelectedImage(), -1);
}

TEST_F(AThumbnailGrid, FindsTheEntryUnderAPointAndNothingBetweenEntries) {
    fillWithJpegs(2);
    // centreOf found this entry by its edge; the point it returns lies further in and is looked up
    // separately here.
    const QPoint inside = centreOf(1);
    EXPECT_EQ(m_grid.ImageAtPos(inside.x(), inside.y()), 1);
    // The points lie left of the viewport, near its empty bottom edge and beyond its right edge.
    EXPECT_EQ(m_grid.ImageAtPos(-1, 5), -1);
    EXPECT_EQ(m_grid.ImageAtPos(5, m_grid.viewport()->height() - 3), -1);
    EXPECT_EQ(m_grid.ImageAtPos(m_grid.viewport()->width() + 10, 10), -1);
}

// Embedded previews of RAW files and JPEG images are stored as the camera held
// them; the grid shows them upright.
TEST(ThumbnailLoader, TurnsThumbnailsUprightByTheirOrientation) {
    static const int installed = IEInstallRawDecoder();
    ASSERT_GT(installed, 0);
    TempDir dir;
    kelvara::test::DngFixtureOptions dng;
    dng.width = 320;
    dng.height = 240;
    // Orientation 6 needs a quarter turn to the right, so the stored 320 x 240 picture is shown
    // taller than wide.
    dng.orientation = 6;
    kelvara::test::WriteDngFixture(dir.File("turned.dng"), dng);
    kelvara::test::CameraJpegOptions jpeg;
    jpeg.width = 96;
    jpeg.height = 64;
    jpeg.orientation = 8;
    kelvara::test::WriteCameraJpeg(dir.File("turned.jpg"), jpeg);

    TThumbnailRequest r;
    r.fileName = dir.File("turned.dng");
    TThumbnailResult raw = LoadThumbnail(r);
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_LT(raw.image.width(), raw.image.height()) << "portrait after the quarter turn";
    // The product is the same whichever side is reported first, so this checks the full size
    // without fixing the order.
    EXPECT_EQ(raw.originalWidth * raw.originalHeight, 320 * 240);

    r.fileName = dir.File("turned.jpg");
    const TThumbnailResult j = LoadThumbnail(r);
    ASSERT_TRUE(j.ok) << j.error;
    ASSERT_LT(j.image.width(), j.image.height());
    // Orientation 8 turns a quarter to the left: the red left half ends at the bottom.
    const QColor bottom = j.image.pixelColor(j.image.width() / 2, j.image.height() - 4);
    const QColor top = j.image.pixelColor(j.image.width() / 2, 3);
    EXPECT_GT(bottom.red(), 200);
    EXPECT_GT(top.blue(), 200);
    // The original width is that of the stored image, 96, although the thumbnail is turned on its
    // side.
    EXPECT_EQ(j.originalWidth, 96) << "sizes are those a full load delivers";

    r.fileName = dir.File("absent.jpg");
    const TThumbnailResult none = LoadThumbnail(r);
    EXPECT_FALSE(none.ok);
    // The error names the file, so a failed load can be traced to it.
    EXPECT_NE(none.error.find("absent.jpg"), std::string::npos);
}

// Where each displayed pixel comes from in the stored image, for every EXIF
// orientation (stored image 3 x 2).
TEST(IEOrientImage, TurnsAndMirrorsAsEachExifOrientationSays) {
    // The sides differ, so an orientation that fails to swap them is noticed by the size alone.
    constexpr int W = 3, H = 2;
    QImage stored(W, H, QImage::Format_RGB32);
    // Red holds the column and green the row, so all six pixels differ and each tells where it
    // came from.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) stored.setPixel(x, y, qRgb(x * 80, y * 80, 7));
    struct Case {
        int orientation;
        bool swapsSides;
        // Maps a shown pixel back to its stored one. The lambdas can be plain function pointers
        // because W and H are constants and need no capture.
        QPoint (*source)(int x, int y);
    };
    // For orientation 6 the shown image is 2 x 3. Its pixel (0, 0) comes from stored (0, 1), the
    // bottom left, and its pixel (1, 0) from stored (0, 0): a quarter turn to the right.
    const Case cases[] = {
        {1, false, [](int x, int y) { return QPoint(x, y); }},
        {2, false, [](int x, int y) { return QPoint(W - 1 - x, y); }},
        {3, false, [](int x, int y) { return QPoint(W - 1 - x, H - 1 - y); }},
        {4, false, [](int x, int y) { return QPoint(x, H - 1 - y); }},
        {5, true, [](int x, int y) { return QPoint(y, x); }},
        {6, true, [](int x, int y) { return QPoint(y, H - 1 - x); }},
        {7, true, [](int x, int y) { return QPoint(W - 1 - y, H - 1 - x); }},
        {8, true, [](int x, int y) { return QPoint(W - 1 - y, x); }},
    };
    for (const Case& c : cases) {
        const QImage shown = IEOrientImage(stored, c.orientation);
        // Stops on a wrong width, because the loops below would then ask for stored pixels outside
        // the image.
        ASSERT_EQ(shown.width(), c.swapsSides ? H : W) << c.orientation;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                EXPECT_EQ(shown.pixel(x, y), stored.pixel(c.source(x, y)))
                    << "orientation " << c.orientation << " at " << x << "," << y;
    }
    // EXIF orientations run from 1 to 8. Values on either side of that range leave the image as it
    // is.
    EXPECT_EQ(IEOrientImage(stored, 0), stored);
    EXPECT_EQ(IEOrientImage(stored, 9), stored);
}
