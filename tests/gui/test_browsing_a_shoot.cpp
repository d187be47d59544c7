// Going through a shoot as a photographer does: the viewer steps through the
// grid's order with the neighbour loaded ahead, full screen and the viewer's
// size; the grid follows the folder as files come, change and go; where the
// program starts; sorting and filtering, and the conversion's order; thumbnails
// of wide pictures; the window's kept place; the typed output folder.
#include <gtest/gtest.h>
#include <utime.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/pros_window.h"
#include "app/window_settings.h"
#include "imaging/img_io.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/gui/window_commands_fixture.h"
#include "viewer/view_window.h"
#include "widgets/folder_edit.h"
#include "widgets/img_view.h"
#include "widgets/translate.h"

namespace {

namespace fs = std::filesystem;
using kelvara::test::ReadBytes;
using kelvara::test::TempDir;
using kelvara::test::TMainWindowFixture;
using kelvara::test::TWhenModal;
using kelvara::test::WriteBytes;

// A JPEG of one colour with EXIF data; a date taken and an EXIF thumbnail of
// its own when asked for (the thumbnail one colour, with bands of `band`
// above and below a picture `bandedHeight` high, or none when it is 0).
struct TJpeg {
    int width = 60, height = 40;
    TRGB colour{0, 0, 255};  // B, G, R: red
    std::string dateTaken = {};
    // A thumbWidth of 0 writes no embedded thumbnail, and the other thumbnail fields are then
    // ignored.
    int thumbWidth = 0, thumbHeight = 0, bandedHeight = 0;
    TRGB thumbColour{0, 0, 255}, band{0, 0, 0};
    // Stripes are 8 pixels wide, starting with the thumbnail's colour: columns 0 to 7 coloured, 8
    // to 15 white. White stripes are painted over the bands too.
    bool thumbStriped = false;  // white stripes across the thumbnail's colour
};

// Paints a TImgIO bitmap pixel by pixel, fills in the EXIF fields and saves both as one JPEG.
// Calling it again with the same path replaces the file, which is how a test makes a watched file
// change.
void writeJpeg(const std::string& path, const TJpeg& j) {
    TImgIO io;
    io.Bitmap().Allocate(j.width, j.height, ie24RGB);
    for (int y = 0; y < j.height; ++y)
        for (int x = 0; x < j.width; ++x) io.Bitmap().SetPixelRGB(x, y, j.colour);
    TIOParamsVals& p = io.Params;
    p.Width = j.width;
    p.Height = j.height;
    p.EXIF_HasEXIFData = true;
    p.EXIF_Make = "Kelvara Camera";
    p.EXIF_DateTimeOriginal = j.dateTaken;
    p.JPEG_Quality = 95;
    if (j.thumbWidth > 0) {
        TIEBitmap& t = p.EXIF_Bitmap.Create();
        t.Allocate(j.thumbWidth, j.thumbHeight, ie24RGB);
        // Centres the picture between the bands. A thumbnail 120 high with bandedHeight 90 gives
        // top = 15: rows 0 to 14 and 105 to 119 are band, rows 15 to 104 picture. With
        // bandedHeight 0 the colour choice below skips this test and paints no band.
        const int top = (j.thumbHeight - j.bandedHeight) / 2;
        for (int y = 0; y < j.thumbHeight; ++y)
            for (int x = 0; x < j.thumbWidth; ++x)
                t.SetPixelRGB(x, y,
                              j.thumbStriped && (x / 8) % 2 ? TRGB{255, 255, 255}
                              : j.bandedHeight == 0 || (y >= top && y < top + j.bandedHeight)
                                  ? j.thumbColour
                                  : j.band);
    }
    io.SaveToFileJpeg(path);
}

// Reduces full paths to file names, so that tests can compare what the viewer shows, what the main
// window holds as current and what the grid lists by the short names they created.
class ABrowsingPhotographer : public TMainWindowFixture {
protected:
    std::string shownFile(TFView& v) const { return fs::path(v.ShownFile()).filename().string(); }
    std::string current() const { return fs::path(m_window->CurrentFile()).filename().string(); }
    // The grid's captions in its order.
    std::vector<std::string> shown() const { return GridCaptions(); }
    // The entry nearest the top of the grid's view.
    int topEntry() const {
        // Probes the viewport from the top, every 2 pixels down and 4 across, and takes the first
        // hit. That is the leftmost entry of the highest row in view, even when the row is partly
        // scrolled off. The result is -1 when no probe meets an entry.
        QWidget* vp = m_grid->viewport();
        for (int y = 0; y < vp->height(); y += 2)
            for (int x = 0; x < vp->width(); x += 4)
                if (const int i = m_grid->ImageAtPos(x, y); i >= 0) return i;
        return -1;
    }
    // Waits for the grid to show exactly `names` (in its order).
    bool waitForGrid(const std::vector<std::string>& names, int ms = 10000) {
        return QTest::qWaitFor([&] { return GridCaptions() == names; }, ms);
    }
};

// ---------------------------------------------------------------------------
// The viewer

TEST_F(ABrowsingPhotographer, StepsThroughTheGridsOrderInTheViewerWithTheNeighbourLoadedAhead) {
    // Widths tell the images apart.
    const std::vector<std::pair<std::string, int>> files = {
        {"a.jpg", 40}, {"b.jpg", 50}, {"c.jpg", 60}, {"d.jpg", 70}};
    // Heights stay at the default 40, which the zoom check further down relies on.
    for (const auto& [name, width] : files) writeJpeg(ImagePath(name), {.width = width});
    Browse();
    ClickEntry("b.jpg");

    TFView v(*m_window);
    // b.jpg is second of four, so there is a neighbour on both sides and the preload has to pick
    // the one ahead.
    v.Open(m_window->CurrentFile());
    v.resize(700, 500);
    v.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
    // The name of the preloaded file is known as soon as the viewer is up, while its pixels may
    // still be loading; PreloadReady() is waited for separately.
    EXPECT_EQ(fs::path(v.PreloadedFile()).filename(), "c.jpg") << "the next one loads at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return v.PreloadReady(); }, 10000));

    struct Key {
        Qt::Key key;
        const char* shows;
        // Width of the loaded bitmap. Checking it as well as the name catches a preloaded image of
        // the wrong file shown under the right title.
        int width;
    };
    // Right, Space and Page Down forward; Left, Backspace and Page Up back; the
    // ends stay where they are.
    const Key keys[] = {{Qt::Key_Right, "c.jpg", 60},    {Qt::Key_Space, "d.jpg", 70},
                        {Qt::Key_PageDown, "d.jpg", 70}, {Qt::Key_Backspace, "c.jpg", 60},
                        {Qt::Key_Left, "b.jpg", 50},     {Qt::Key_PageUp, "a.jpg", 40},
                        {Qt::Key_Left, "a.jpg", 40},     {Qt::Key_PageDown, "b.jpg", 50}};
    // Each key starts from where the last one ended: from b.jpg to c, d, d (the end), c, b, a, a
    // (the start) and b. Adding or moving a row changes what the later rows must expect, and the
    // steps after the loop count on ending at b.jpg.
    for (const Key& k : keys) {
        SCOPED_TRACE(QTest::toString(k.key));
        QTest::keyClick(&v, k.key);
        EXPECT_EQ(shownFile(v), k.shows);
        EXPECT_EQ(v.ImgView1->Bitmap().Width(), k.width);
        EXPECT_EQ(fs::path(v.windowTitle().toStdString()).filename(), k.shows);
        EXPECT_EQ(current(), k.shows) << "the grid's current image follows";
        // Stepping replaces the grid's selection; it must not collect the images passed through.
        EXPECT_EQ(m_grid->MultiSelectedImagesCount(), 1);
        // Fit stays on from image to image.
        EXPECT_TRUE(v.ckAutofit->isChecked());
        // Fit takes the tighter of the two sides. In a view of 400 x 300, b.jpg of 50 x 40 gives
        // min(800, 750) = 750 %. The formula counts view pixels as device pixels, so it holds on a
        // screen of ratio 1.
        EXPECT_NEAR(
            v.ImgView1->Zoom(),
            std::min(100.0 * v.ImgView1->width() / k.width, 100.0 * v.ImgView1->height() / 40),
            0.5);
    }

    // A zoom set by hand stays too.
    QTest::keyClick(&v, Qt::Key_0);
    // The loop ended on b.jpg, so Right leads to c.jpg, now at the 100 % that the 0 key set.
    QTest::keyClick(&v, Qt::Key_Right);
    EXPECT_EQ(shownFile(v), "c.jpg");
    EXPECT_FALSE(v.ckAutofit->isChecked());
    EXPECT_DOUBLE_EQ(v.ImgView1->Zoom(), 100);

    // An image changed in the viewer is loaded again when it is come back to;
    // the undo of one image never reaches the next.
    QTest::mouseClick(v.bt_RotateLeft, Qt::LeftButton);
    // c.jpg is 60 x 40, so a quarter turn makes it 40 wide.
    EXPECT_EQ(v.ImgView1->Bitmap().Width(), 40);
    QTest::keyClick(&v, Qt::Key_Right);
    QTest::mouseClick(v.bt_Undo, Qt::LeftButton);
    // d.jpg is 70 wide. An undo step carried over from c.jpg would put a bitmap 60 wide here.
    EXPECT_EQ(v.ImgView1->Bitmap().Width(), 70) << "no undo across images";
    QTest::keyClick(&v, Qt::Key_Left);
    EXPECT_EQ(shownFile(v), "c.jpg");
    EXPECT_EQ(v.ImgView1->Bitmap().Width(), 60);
    // The turn was never saved, so the file's own 60 x 40 must come back, not the turned 40 x 60.
    EXPECT_EQ(v.ImgView1->Bitmap().Height(), 40);
}

// Works in two parts: a viewer made by the test itself for the full screen keys, then the viewer
// as the N6 command opens it, whose size must outlive the main window through the settings file.
TEST_F(ABrowsingPhotographer, ShowsTheImageOnTheWholeScreenAndOpensTheViewerAtItsLastSize) {
    writeJpeg(ImagePath("a.jpg"), {});
    writeJpeg(ImagePath("b.jpg"), {});
    Browse();
    ClickEntry("a.jpg");

    {
        TFView v(*m_window);
        v.Open(m_window->CurrentFile());
        v.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&v));
        // Looked up by object name, so renaming the column in the viewer breaks this test. The
        // pointer is used below, hence the assertion.
        QWidget* column = v.findChild<QWidget*>("RightColumn");
        ASSERT_NE(column, nullptr);
        QTest::keyClick(&v, Qt::Key_F11);
        EXPECT_TRUE(v.isFullScreen());
        EXPECT_FALSE(column->isVisible()) << "the image alone";
        QTest::keyClick(&v, Qt::Key_Right);
        EXPECT_EQ(shownFile(v), "b.jpg");
        EXPECT_TRUE(v.isFullScreen());
        QTest::keyClick(&v, Qt::Key_Escape);
        EXPECT_FALSE(v.isFullScreen());
        EXPECT_TRUE(v.isVisible()) << "the first Escape only leaves the whole screen";
        EXPECT_TRUE(column->isVisible());
        // Full screen is already left, so this second Escape closes the viewer.
        QTest::keyClick(&v, Qt::Key_Escape);
        EXPECT_FALSE(v.isVisible());
    }

    // The program's view command keeps the size with the workspace.
    ClickEntry("a.jpg");
    QSize opened;
    TWhenModal<TFView> first([&](TFView& v) {
        opened = v.size();
        v.resize(700, 540);
    });
    // The viewer has closed by the time trigger() returns, so its last size can be read from the
    // main window at once.
    m_window->N6->trigger();
    ASSERT_TRUE(first.Ran());
    EXPECT_EQ(m_window->ViewerWidth, 700);
    EXPECT_EQ(m_window->ViewerHeight, 540);
    // The settings have to be written by this close. In the assignment below the new window is
    // built, and reads the file, before the old one is deleted.
    m_window->close();

    m_window = std::make_unique<TFmain>(SettingsPath());
    // Connections belong to one window object, so the new window needs its own before N6 is
    // triggered on it.
    KelvaraConnectCommands(*m_window);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    // The old grid was deleted together with the old window. Without this line m_grid would dangle
    // in the calls that follow.
    m_grid = m_window->ImgMView1;
    Browse();
    ClickEntry("a.jpg");
    TWhenModal<TFView> second([&](TFView& v) { opened = v.size(); });
    m_window->N6->trigger();
    ASSERT_TRUE(second.Ran());
    EXPECT_EQ(opened, QSize(700, 540));
}

// ---------------------------------------------------------------------------
// The watched folder

TEST_F(ABrowsingPhotographer, SeesFilesComeChangeAndGoWithoutLosingSelectionOrPlace) {
    std::vector<std::string> names;
    // Two-digit numbers make the order by name the same as the order by number. There are 40
    // files, p10 to p49.
    for (int i = 10; i < 50; ++i) {
        names.push_back("p" + std::to_string(i) + ".jpg");
        writeJpeg(ImagePath(names.back()), {});
    }
    // Small enough that 40 entries do not fit, which the assertion on the scroll bar confirms.
    m_window->resize(700, 500);
    Browse();
    ClickEntry("p10.jpg");
    QScrollBar* bar = m_grid->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the grid scrolls";
    // Half way down there are entries above the view, so a file inserted at the front would push
    // the visible ones along if the grid did not correct its scroll position.
    bar->setValue(bar->maximum() / 2);
    const int topIndex = topEntry();
    ASSERT_GT(topIndex, 0);
    m_grid->SetSelection({topIndex, topIndex + 1}, topIndex);
    // Selection and top entry are remembered as paths, because every index grows by one once
    // a0.jpg comes in at the front.
    const std::vector<std::string> selected = m_window->SelectedFiles();
    const std::string top = m_grid->ImageFileName(topEntry());
    // Setting the selection must not itself have scrolled the grid, or the later comparisons would
    // start from another place.
    ASSERT_EQ(top, m_grid->ImageFileName(topIndex));

    // One that sorts first comes: it appears, and what is in view stays put.
    writeJpeg(ImagePath("a0.jpg"), {.width = 30});
    ASSERT_TRUE(QTest::qWaitFor([&] { return IndexOf("a0.jpg") == 0; }, 10000));
    EXPECT_EQ(m_grid->ImageFileName(topEntry()), top);
    EXPECT_EQ(m_window->SelectedFiles(), selected);
    EXPECT_EQ(m_window->CurrentFile(), top);

    // One goes.
    fs::remove(ImagePath("p20.jpg"));
    // The checks after this hold only while p20.jpg is neither selected nor the top entry. Window
    // and thumbnail size decide which files those are, so look here when changing either.
    ASSERT_TRUE(QTest::qWaitFor([&] { return IndexOf("p20.jpg") < 0; }, 10000));
    EXPECT_EQ(m_window->SelectedFiles(), selected);
    EXPECT_EQ(m_grid->ImageFileName(topEntry()), top);

    // One changes: its thumbnail and size are loaded again.
    writeJpeg(ImagePath("p30.jpg"), {.width = 90, .height = 30});
    // The file was 60 wide, so a width of 90 can only come from reading it again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_grid->GetImageOriginalWidth(IndexOf("p30.jpg")) == 90; }, 10000));
    // 40 files at first, plus a0.jpg, minus p20.jpg. The rewritten p30.jpg must not be counted
    // twice.
    EXPECT_EQ(m_grid->ImageCount(), 40);
}

TEST_F(ABrowsingPhotographer, TakesABurstOfNewFilesInBatchesAndWaitsForAFileBeingWritten) {
    writeJpeg(ImagePath("seed.jpg"), {});
    Browse();
    int batches = 0;
    // Connected after Browse(), so that the first filling of the grid is not counted as a batch.
    QObject::connect(m_grid, &TImgMView::countChanged, m_grid, [&] { ++batches; });
    const std::vector<uint8_t> bytes = ReadBytes(ImagePath("seed.jpg"));
    for (int i = 0; i < 300; ++i)
        WriteBytes(ImagePath("burst" + std::to_string(i) + ".jpg"), bytes);
    // The 300 copies and seed.jpg itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_grid->ImageCount() == 301; }, 20000))
        << m_grid->ImageCount();
    // At most 30 changes of the count for 300 files means ten or more files to a batch on average.
    EXPECT_LE(batches, 30) << "hundreds of files come in a few batches, not one by one";

    // A file still being written (copied from a card) shows once it is complete.
    m_grid->Watcher().SettleMs = 20000;
    {
        std::ofstream copy(ImagePath("copying.jpg"), std::ios::binary);
        copy.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() / 2));
        // Without the flush the first half could stay in the stream's buffer, and the watcher
        // would meet an empty file instead of a half-written one.
        copy.flush();
        // Runs the event loop, so the watcher has the chance to show the file too early.
        QTest::qWait(600);
        EXPECT_LT(IndexOf("copying.jpg"), 0) << "not while it is written";
        EXPECT_EQ(m_grid->Watcher().Settling(), 1);
        // Starts at size / 2 and writes size - size / 2 bytes, so an odd size loses nothing: 1001
        // bytes go out as 500 and 501.
        copy.write(reinterpret_cast<const char*>(bytes.data()) + bytes.size() / 2,
                   std::streamsize(bytes.size() - bytes.size() / 2));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return IndexOf("copying.jpg") >= 0; }, 10000));
    ASSERT_TRUE(kelvara::test::WaitForThumbnails(*m_grid));
    // WaitForThumbnails() also ends when the grid drops an entry, so this second look is what
    // shows that the file stayed.
    EXPECT_GE(IndexOf("copying.jpg"), 0) << "it loads whole";
}

// ---------------------------------------------------------------------------
// Where the program starts

class AStartingProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Copies the values into strings before setenv() below replaces them. A variable that was
        // not set is not recorded.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            if (const char* v = std::getenv(name)) m_saved.emplace_back(name, v);
        setenv("HOME", m_home.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home.Path() / ".config").c_str(), 1);
        fs::create_directories(m_home.Path() / ".config");
        // The folder is called Photos, so finding it shows that this file was read and no usual
        // name was assumed. $HOME is written out literally, for the reader of the file to expand.
        std::ofstream(m_home.Path() / ".config" / "user-dirs.dirs")
            << "XDG_PICTURES_DIR=\"$HOME/Photos\"\n";
    }
    void TearDown() override {
        // Removed first because the loop puts back only what was recorded: if it was not set
        // before the test, it must not stay pointing at the deleted temporary folder.
        unsetenv("XDG_CONFIG_HOME");
        for (const auto& [name, value] : m_saved) setenv(name.c_str(), value.c_str(), 1);
    }
    // The folder a window shows when started without a path.
    std::string startOn(const std::string& lastFolder) {
        const std::string settings = m_settings.File("kelvara.ini");
        // The unnamed stream is closed at the end of this statement, so the settings are complete
        // on disk before the window reads them.
        std::ofstream(settings) << "[Workspace]\nFolder=" << lastFolder << "\n";
        TFmain window(settings);
        // An empty list of paths stands for a start without arguments.
        KelvaraOpenStartPaths(window, {});
        std::vector<std::string> places;
        for (int i = 0; i < window.DirPlaces->count(); ++i)
            places.push_back(
                window.DirPlaces->item(i)->data(Qt::UserRole).toString().toStdString());
        // The window is gone when this returns, so its list of places is kept in the fixture for
        // the test to check.
        m_places = places;
        return window.ShownFolder();
    }
    TempDir m_home, m_settings, m_last;
    std::vector<std::pair<std::string, std::string>> m_saved;
    std::vector<std::string> m_places;
};

TEST_F(AStartingProgram, OpensTheLastFolderElseThePicturesFolderElseHome) {
    const std::string pictures = (m_home.Path() / "Photos").string();
    fs::create_directory(pictures);
    EXPECT_EQ(startOn(m_last.Path().string()), m_last.Path().string());
    EXPECT_EQ(m_places, (std::vector<std::string>{m_home.Path().string(), pictures}))
        << "Home and Pictures above the tree";
    // The last folder never existed here, so the choice falls to the pictures folder.
    EXPECT_EQ(startOn(m_last.File("gone")), pictures);
    // With the folder gone, although user-dirs.dirs still names it, the start falls back to home
    // and the entry above the tree disappears too.
    fs::remove(pictures);
    EXPECT_EQ(startOn(""), m_home.Path().string());
    EXPECT_EQ(m_places, std::vector<std::string>{m_home.Path().string()});
}

// ---------------------------------------------------------------------------
// Order and filter

class ASortedGrid : public ABrowsingPhotographer {
protected:
    // Five files whose orders by name, date and type all differ, so one order cannot pass for
    // another. By date they run e (2023), b (January 2024), a (March), c (May), d (July). The
    // files are written before Browse(), so the first listing already has them all.
    void SetUp() override {
        ABrowsingPhotographer::SetUp();
        writeJpeg(ImagePath("a.jpg"), {.dateTaken = "2024:03:01 10:00:00"});
        writeJpeg(ImagePath("b.jpg"), {.dateTaken = "2024:01:01 10:00:00"});
        // No date taken: the file's time, 2023, stands in.
        writeJpeg(ImagePath("e.jpg"), {});
        std::tm june{};
        // tm counts years from 1900 and months from 0, so 123 and 5 mean June 2023. An tm_isdst of
        // -1 leaves summer time to mktime().
        june.tm_year = 2023 - 1900;
        june.tm_mon = 5;
        june.tm_mday = 1;
        june.tm_hour = 12;
        june.tm_isdst = -1;
        const utimbuf times{std::mktime(&june), std::mktime(&june)};
        // Has to follow writeJpeg(), since writing the file sets its time to now.
        utime(ImagePath("e.jpg").c_str(), &times);
        TImgIO tif;
        tif.Bitmap().Allocate(8, 6, ie24RGB);
        tif.Params.EXIF_HasEXIFData = true;
        tif.Params.EXIF_DateTimeOriginal = "2024:05:01 10:00:00";
        tif.SaveToFileTIFF(ImagePath("c.tif"));
        kelvara::test::DngFixtureOptions dng;
        dng.dateTimeOriginal = "2024:07:01 10:00:00";
        kelvara::test::WriteDngFixture(ImagePath("d.dng"), dng);
        Browse();
    }
    // Drives the window's own controls, as a user would. sortBy is 0 for name, 1 for date, 2 for
    // type; filter is 0 for all files, 1 for raw, 2 for JPEG.
    void choose(int sortBy, bool descending, int filter) {
        m_window->GridSortBy->setCurrentIndex(sortBy);
        m_window->GridSortOrder->setChecked(descending);
        m_window->GridFilter->setCurrentIndex(filter);
    }
};

TEST_F(ASortedGrid, SortsByNameDateOrTypeAndFiltersRawOrJpeg) {
    struct Case {
        int sortBy;
        bool descending;
        int filter;
        std::vector<std::string> shows;
    };
    // Sorted by type, the raw file comes first, then the JPEGs by name, then the TIFF. The last
    // row joins order and filter: newest first among JPEGs gives a (March 2024), b (January 2024)
    // and e (2023).
    const Case cases[] = {
        {0, false, 0, {"a.jpg", "b.jpg", "c.tif", "d.dng", "e.jpg"}},
        {0, true, 0, {"e.jpg", "d.dng", "c.tif", "b.jpg", "a.jpg"}},
        {1, false, 0, {"e.jpg", "b.jpg", "a.jpg", "c.tif", "d.dng"}},
        {1, true, 0, {"d.dng", "c.tif", "a.jpg", "b.jpg", "e.jpg"}},
        {2, false, 0, {"d.dng", "a.jpg", "b.jpg", "e.jpg", "c.tif"}},
        {0, false, 1, {"d.dng"}},
        {1, true, 2, {"a.jpg", "b.jpg", "e.jpg"}},
    };
    // All rows run on the same grid, so each one also tests the change from the row before,
    // including the filtered files coming back or going.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sortBy << " " << c.descending << " " << c.filter);
        choose(c.sortBy, c.descending, c.filter);
        EXPECT_EQ(shown(), c.shows);
    }
}

TEST_F(ASortedGrid, ConvertsTheSelectionInTheOrderShownAndRemembersTheOrder) {
    choose(1, true, 0);  // newest first
    // Selected as e, c, a. Newest first the grid shows c (May 2024), a (March 2024), e (2023), and
    // that order must win over the order of selecting.
    SelectInOrder({"e.jpg", "c.tif", "a.jpg"});
    EXPECT_EQ(
        m_window->SelectedFiles(),
        (std::vector<std::string>{ImagePath("c.tif"), ImagePath("a.jpg"), ImagePath("e.jpg")}));
    QStringList log;
    TWhenModal<Tpros> inWindow([&](Tpros& w) {
        QTest::mouseClick(w.spSkinButton1, Qt::LeftButton);
        // The log is copied inside the callback, while the conversion window still exists.
        log = w.Memo1->toPlainText().split('\n');
    });
    m_window->JPG1->trigger();
    ASSERT_TRUE(inWindow.Ran());
    ASSERT_GE(log.size(), 6);
    // Two lines for each of the three files, in the grid's order. Whatever the log says after them
    // is left open.
    EXPECT_EQ(log.mid(0, 6),
              QStringList({"c.tif....Loading", "c_Kv.jpg....Make", "a.jpg....Loading",
                           "a_Kv.jpg....Make", "e.jpg....Loading", "e_Kv.jpg....Make"}));

    choose(2, true, 2);
    m_window->close();
    TFmain again(SettingsPath());
    EXPECT_EQ(again.GridSortBy->currentIndex(), 2);
    EXPECT_TRUE(again.GridSortOrder->isChecked());
    EXPECT_EQ(again.GridFilter->currentIndex(), 2);
    // The controls could show the right choice without applying it, so the grid's own state is
    // checked as well.
    EXPECT_EQ(again.ImgMView1->SortKey(), TGridSortKey::Type);
    EXPECT_EQ(again.ImgMView1->FileKind(), TGridFileKind::Jpeg);
}

// ---------------------------------------------------------------------------
// Thumbnails of wide pictures

TEST_F(ABrowsingPhotographer, ShowsWidePicturesWithoutTheirThumbnailsBands) {
    // TRGB lists blue first, so {255, 0, 0} is blue and {0, 0, 255} red.
    const TRGB green{0, 200, 0}, blue{255, 0, 0}, red{0, 0, 255};
    // 16:9 with the camera's 4:3 thumbnail: black bands above and below.
    writeJpeg(ImagePath("wide.jpg"), {.width = 320,
                                      .height = 180,
                                      .colour = green,
                                      .thumbWidth = 160,
                                      .thumbHeight = 120,
                                      .bandedHeight = 90,
                                      .thumbColour = green});
    // A thumbnail of another shape and no bands shows something else: the
    // picture itself is decoded.
    writeJpeg(ImagePath("stale.jpg"), {.width = 300,
                                       .height = 200,
                                       .colour = red,
                                       .thumbWidth = 160,
                                       .thumbHeight = 120,
                                       .thumbColour = blue,
                                       .thumbStriped = true});
    // Of the picture's shape: the embedded thumbnail is used.
    writeJpeg(ImagePath("same.jpg"), {.width = 320,
                                      .height = 240,
                                      .colour = red,
                                      .thumbWidth = 160,
                                      .thumbHeight = 120,
                                      .thumbColour = blue});
    Browse();
    const auto thumb = [&](const char* name) { return m_grid->ImageThumbnail(IndexOf(name)); };
    const QImage wide = thumb("wide.jpg");
    ASSERT_FALSE(wide.isNull());
    // The thumbnail with its bands is 160 x 120, a ratio of 1.33. Without them 160 x 90 remain,
    // 1.78, and the tolerance keeps the two well apart.
    EXPECT_NEAR(double(wide.width()) / wide.height(), 16.0 / 9.0, 0.06);
    // The middle of the first and last rows is where a band left over would show. Green is 200 in
    // the picture and 0 in a band; 150 leaves room for JPEG loss.
    for (const QPoint& at :
         {QPoint(wide.width() / 2, 0), QPoint(wide.width() / 2, wide.height() - 1)})
        EXPECT_GT(qGreen(wide.pixel(at)), 150) << "no band at " << at.y();
    const QImage stale = thumb("stale.jpg");
    // The picture's 300 x 200 gives 1.5; its embedded thumbnail would give 1.33.
    EXPECT_NEAR(double(stale.width()) / stale.height(), 1.5, 0.05);
    // White also has full red, so the place matters: the middle column of the embedded thumbnail,
    // 80, lies in stripe 80 / 8 = 10, an even one and so blue. High red here means the picture was
    // decoded.
    EXPECT_GT(qRed(stale.pixel(stale.width() / 2, stale.height() / 2)), 200);
    const QImage same = thumb("same.jpg");
    // The picture is red and its thumbnail blue, so blue shows which of the two was used.
    EXPECT_GT(qBlue(same.pixel(same.width() / 2, same.height() / 2)), 200);
}

// ---------------------------------------------------------------------------
// The window's place

TEST(AKeptPlace, StaysWhereItIsWhenWholeOnAScreenAndIsBroughtWholeOntoOne) {
    // Two screens side by side with different heights; the second begins at x = 1920.
    const std::vector<TScreenRect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        TScreenRect kept, placed;
    };
    // A rectangle is x, y, width, height. The third row ends at 700 + 700 = 1400, below 1080, so y
    // becomes 1080 - 700 = 380. The sixth has 120 of its 600 columns on the first screen and 480
    // on the second, so it moves to x = 1920. The last goes to the first screen's far corner: 1920
    // - 800 = 1120 and 1080 - 600 = 480.
    const Case cases[] = {
        {{100, 80, 900, 700}, {100, 80, 900, 700}},       // on the first
        {{2000, 10, 800, 600}, {2000, 10, 800, 600}},     // on the second
        {{300, 700, 900, 700}, {300, 380, 900, 700}},     // partly below: moved up
        {{-50, -20, 900, 700}, {0, 0, 900, 700}},         // partly off the top left
        {{100, 100, 2400, 1400}, {0, 0, 1920, 1080}},     // larger than the screen
        {{1800, 100, 600, 500}, {1920, 100, 600, 500}},   // mostly on the second
        {{5000, 5000, 800, 600}, {1120, 480, 800, 600}},  // on no screen: the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.kept.x << "," << c.kept.y);
        EXPECT_EQ(PlaceOnScreens(c.kept, screens), c.placed);
    }
}

TEST_F(ABrowsingPhotographer, ComesBackExactlyWhereItWasAndWithAFrameDoesNotCreep) {
    // A size above the window's smallest in every language.
    m_window->resize(700, 450);
    m_window->move(30, 20);
    // Each start saves the place the one before restored, so an error of a frame's width or height
    // would add up from round to round.
    for (int start = 0; start < 3; ++start) {
        m_window->close();
        m_window = std::make_unique<TFmain>(SettingsPath());
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        EXPECT_EQ(m_window->pos(), QPoint(30, 20)) << "start " << start;
        EXPECT_EQ(m_window->size(), QSize(700, 450)) << "start " << start;
    }
    // Closed before startWith() writes its own settings, so that this window's save cannot replace
    // them.
    m_window->close();

    // Kept with a title bar of 28 and borders of 4: the frame's corner is the
    // place, the size is inside the frame, and the whole frame goes on screen.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Writes a kept place by hand and builds a window from it without showing it, so position and
    // size are what the constructor set, free of any real frame. Frame lists left, top, right and
    // bottom.
    const auto startWith = [&](int x, int y, int w, int h) {
        std::ofstream(SettingsPath()) << "[Workspace]\nGeometry=" << x << "," << y << "," << w
                                      << "," << h << "\nFrame=4,28,4,4\n";
        m_window = std::make_unique<TFmain>(SettingsPath());
    };
    startWith(50, 40, 500, 300);
    EXPECT_EQ(m_window->pos(), QPoint(50, 40));
    EXPECT_EQ(m_window->size(), QSize(500, 300));
    startWith(50, screen.bottom() - 300, 500, 300);
    // On a screen 800 high starting at 0, bottom() is 799, so the kept y is 499. The framed window
    // takes 300 + 28 + 4 = 332 and has to move up to 800 - 332 = 468.
    EXPECT_EQ(m_window->pos().y(), screen.y() + screen.height() - (300 + 28 + 4))
        << "moved up by what the frame would hide below the screen";
    startWith(0, 0, screen.width() + 400, screen.height() + 400);
    // Too large in both directions: the size is cut to the screen less the frame, 4 + 4 across and
    // 28 + 4 down.
    EXPECT_EQ(m_window->size(), QSize(screen.width() - 8, screen.height() - 32));
}

// ---------------------------------------------------------------------------
// The output folder box

TEST_F(ABrowsingPhotographer, TakesATypedOutputFolderCheckedWhenTheRunStarts) {
    writeJpeg(ImagePath("a.jpg"), {});
    Browse();
    SelectInOrder({"a.jpg"});
    TempDir out;

    QLineEdit* edit = m_window->UserFolderDir->Edit();
    EXPECT_FALSE(edit->isReadOnly());
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(out.Path().string()));
    // Typing alone is enough: the options carry the new folder before Return is pressed.
    EXPECT_EQ(m_window->CurrentOptions().userFolder, out.Path().string());
    edit->setFocus();
    edit->setText("~/x");
    QTest::keyClick(edit, Qt::Key_Return);
    // Return expands the tilde in the box itself, and does so without the folder having to exist.
    EXPECT_EQ(edit->text(), QDir::homePath() + "/x");

    // The chooser starts at the folder shown, not at the box's home folder.
    QString startedAt;
    TWhenModal<QFileDialog> chooser([&](QFileDialog& d) {
        startedAt = d.directory().absolutePath();
        // Cancelling ends the dialog, so that the click below can return.
        d.reject();
    });
    QTest::mouseClick(m_window->UserFolderDir->Button(), Qt::LeftButton);
    ASSERT_TRUE(chooser.Ran());
    EXPECT_EQ(startedAt.toStdString(), m_dir.Path().string());

    // A folder that is not there stops the run before its first file.
    for (const std::string& folder : {out.File("missing"), std::string()}) {
        Tpros w(*m_window);
        w.Prepare();
        w.Folder03->setChecked(true);
        w.UserFolderDir->SetText(QString::fromStdString(folder));
        // Has to be alive before the run starts, because its timer answers the message box while
        // the call below is still waiting. A new one for each folder starts its count at 0.
        TModalAnswerer answers;
        w.spSkinButton1Click();
        // Stops the test here if no box came, since At(0) would then throw.
        ASSERT_EQ(answers.Count(), 1);
        EXPECT_EQ(answers.At(0).text.toStdString(), IETrF("%1 폴더를 열 수 없습니다", folder));
        // A run that had begun would have logged the loading of a.jpg.
        EXPECT_TRUE(w.Memo1->toPlainText().isEmpty());
    }
    Tpros w(*m_window);
    w.Prepare();
    w.Folder03->setChecked(true);
    w.UserFolderDir->SetText(QString::fromStdString(out.Path().string()));
    // No answerer is alive here, because a good folder must raise no question. A message box would
    // stay open until the watchdog in gui_test_util.cpp fails the test.
    w.spSkinButton1Click();
    EXPECT_TRUE(fs::exists(out.File("a_Kv.jpg")));
}

}  // namespace
