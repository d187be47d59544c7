// The three windows in the states the README shows, from real camera files:
// the main window on a folder with an image selected, the conversion window
// after a stopped run, and the viewer. Each must render whole; with
// KELVARA_SCREENSHOT_DIR set, the grabs are saved there (scripts/screenshots
// refreshes docs/ that way), as main_window.png in Korean and
// main_window.en.png in English.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "app/pros_window.h"
#include "imaging/ie_translate.h"
#include "tests/gui/window_commands_fixture.h"
#include "viewer/view_window.h"

namespace {

namespace fs = std::filesystem;

class TheDocumentedWindows : public kelvara::test::TMainWindowFixture {
protected:
    // Checks that the grab shows a rendered window and saves it when asked.
    static void keep(QWidget& w, const char* name) {
        QCoreApplication::processEvents();
        const QImage shot = w.grab().toImage();
        ASSERT_FALSE(shot.isNull()) << name;
        EXPECT_GE(shot.width(), w.width()) << name;
        // Text, controls and photographs: many colours, not a blank or one-tone grab.
        std::set<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 7)
            for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 200u) << name;
        if (const char* dir = std::getenv("KELVARA_SCREENSHOT_DIR")) {
            std::string file = name;
            if (IELanguage() != kIESourceLanguage) file.insert(file.rfind('.'), "." + IELanguage());
            EXPECT_TRUE(shot.save(QString::fromStdString(std::string(dir) + "/" + file))) << file;
        }
    }
};

TEST_F(TheDocumentedWindows, RenderFromRealCameraFiles) {
    const fs::path samples = fs::path(KELVARA_SOURCE_DIR) / "tests" / "data" / "camera";
    for (const char* name : {"canon-ixus.jpg", "DSCN0021.jpg", "nikon-e950.jpg",
                             "olympus-d320l.jpg", "sony-powershota5.jpg", "45-gps_ifd.jpg"})
        fs::copy_file(samples / name, ImagePath(name));
    m_window->resize(1000, 700);
    Browse();
    ClickEntry("DSCN0021.jpg");
    keep(*m_window, "main_window.png");

    m_grid->SelectAll();
    {
        Tpros w(*m_window);
        w.Prepare();
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        // Closed during the first file: the run stops after it and says so.
        QTimer::singleShot(0, &w, [&] { w.spSkinButton2->click(); });
        w.spSkinButton1Click();
        EXPECT_EQ(w.lb_Count->text(), "1 / 6");
        keep(w, "conversion_window.png");
    }

    // The viewer steps to DSCN0021.jpg from the image before it in the grid.
    const int shown = IndexOf("DSCN0021.jpg");
    ASSERT_GT(shown, 0);
    m_grid->SetSelectedItem(shown - 1);
    TFView viewer(*m_window);
    viewer.Open(m_grid->ImageFileName(m_grid->SelectedImage()));
    viewer.resize(900, 650);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer.PreloadReady(); }, 10000));
    QTest::keyClick(&viewer, Qt::Key_Right);
    EXPECT_EQ(m_window->CurrentFile(), ImagePath("DSCN0021.jpg"));
    keep(viewer, "viewer.png");
}

}  // namespace
