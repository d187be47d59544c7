// Refresh, hover hint, selection commands and deletion in the main window.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/main_window.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/test_util.h"
#include "widgets/img_m_view.h"
#include "widgets/translate.h"

using kelvara::test::TempDir;
namespace fs = std::filesystem;

namespace {

// The settings file lives in a temporary folder made for each test, so options saved by one test
// cannot reach another. m_settings is declared before m_window, so the window is destroyed first,
// while the folder of its settings file still exists.
class AMainWindowBrowsing : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = std::make_unique<TFmain>(m_settings.File("kelvara.ini"));
        m_window->show();
        // Focus, key presses and mouse positions depend on a window that is really on screen. A
        // fatal failure here also keeps the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        // The window owns the grid; this pointer is borrowed and is valid no longer than m_window.
        m_grid = m_window->ImgMView1;
    }
    // Selects the folder in the tree and refreshes, as a double click does.
    void browse(const TempDir& dir) {
        // The double click handler takes no folder argument, so the selection has to be made
        // before it is called.
        m_window->SelectFolderInTree(QString::fromStdString(dir.Path().string()));
        m_window->DirTreeViewDblClick();
    }
    QString status() const { return m_window->spSkinStatusPanel1->text(); }
    // Names run from p0.jpg to p(n-1).jpg. A second call with a larger n rewrites the earlier
    // files and adds the new ones: 3, then 4, adds just p3.jpg.
    void writeJpegs(const TempDir& dir, int n) {
        for (int i = 0; i < n; ++i)
            kelvara::test::WritePlainJpeg(dir.File("p" + std::to_string(i) + ".jpg"), 32, 24);
    }
    // The focus moves to the grid first, so the key is handled as it would be for a user working
    // there.
    void pressKey(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        m_grid->setFocus();
        QTest::keyClick(m_grid, key, mods);
    }

    TempDir m_settings;
    std::unique_ptr<TFmain> m_window;
    TImgMView* m_grid = nullptr;
};

}  // namespace

TEST_F(AMainWindowBrowsing, RefreshesAnEmptyFolderToAnEmptyGridWithTheFolderInTheStatusBar) {
    TempDir dir;
    EXPECT_TRUE(status().isEmpty());
    browse(dir);
    EXPECT_EQ(m_grid->ImageCount(), 0);
    EXPECT_EQ(status(), KTr(" Folders : %1").arg(QString::fromStdString(dir.Path().string())));
    EXPECT_TRUE(m_grid->SoftShadow());
}

TEST_F(AMainWindowBrowsing, ShowsNeitherHiddenFilesNorSubFolders) {
    TempDir dir;
    writeJpegs(dir, 2);
    // The hidden file and the one in the sub-folder are valid JPEGs, so only their name or place
    // can keep them out.
    kelvara::test::WritePlainJpeg(dir.File(".secret.jpg"), 32, 24);
    fs::create_directory(dir.File("child"));
    kelvara::test::WritePlainJpeg(dir.File("child/deep.jpg"), 32, 24);
    browse(dir);
    ASSERT_EQ(m_grid->ImageCount(), 2);
    EXPECT_EQ(m_grid->ImageCaption(0), "p0.jpg");
    EXPECT_EQ(m_grid->ImageCaption(1), "p1.jpg");
}

TEST_F(AMainWindowBrowsing, SetsTheHintToThePathUnderTheMouseAndClearsItOverEmptySpace) {
    TempDir dir;
    writeJpegs(dir, 1);
    browse(dir);
    QWidget* vp = m_grid->viewport();
    // The point (60, 60) falls inside the first entry at the default thumbnail size. The deletion
    // test relies on the same position to hit p0.jpg.
    QTest::mouseMove(vp, QPoint(60, 60));
    EXPECT_EQ(m_grid->Hint(), QString::fromStdString(dir.File("p0.jpg")));
    // With a single entry at the top left, the bottom right corner of the viewport is empty.
    QTest::mouseMove(vp, QPoint(vp->width() - 3, vp->height() - 3));
    EXPECT_TRUE(m_grid->Hint().isEmpty());
}

TEST_F(AMainWindowBrowsing, SelectsAllAndNoneFromTheToolBarAndTheKeyboard) {
    TempDir dir;
    writeJpegs(dir, 3);
    browse(dir);
    QTest::mouseClick(m_window->SBT_SelectAll, Qt::LeftButton);
    EXPECT_EQ(m_grid->MultiSelectedImagesCount(), 3);
    // Selecting all makes the last entry current, so three images give index 2; -1 below means
    // that no image is current.
    EXPECT_EQ(m_grid->SelectedImage(), 2);
    QTest::mouseClick(m_window->spSkinSpeedButton2, Qt::LeftButton);
    EXPECT_EQ(m_grid->MultiSelectedImagesCount(), 0);
    EXPECT_EQ(m_grid->SelectedImage(), -1);

    pressKey(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(m_grid->MultiSelectedImagesCount(), 3);
    pressKey(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(m_grid->MultiSelectedImagesCount(), 0);
    // F5 refreshes: a new file shows up.
    writeJpegs(dir, 4);
    // writeJpegs(dir, 4) rewrote p0 to p2 and added p3, so a refresh takes the count from 3 to 4.
    pressKey(Qt::Key_F5);
    EXPECT_EQ(m_grid->ImageCount(), 4);
}

TEST_F(AMainWindowBrowsing, DeletesNothingWithoutASelectionOrWithoutYes) {
    TempDir dir;
    writeJpegs(dir, 3);
    browse(dir);
    {
        TModalAnswerer answers;
        pressKey(Qt::Key_Delete);
        ASSERT_EQ(answers.Count(), 1);
        EXPECT_EQ(answers.At(0).text, KTr("삭제하실 이미지를 먼저 서택하세요!"));
        EXPECT_EQ(answers.At(0).title, "Kelvara v1.0");
        EXPECT_EQ(answers.At(0).icon, QMessageBox::NoIcon);
        EXPECT_EQ(answers.At(0).buttons, QMessageBox::Ok);
    }
    m_grid->SelectAll();
    m_window->spSkinStatusPanel1->setText("unchanged");
    {
        TModalAnswerer answers(QMessageBox::No);
        QTest::mouseClick(m_window->spSkinSpeedButton1, Qt::LeftButton);
        ASSERT_EQ(answers.Count(), 1);
        // How many, and which: the first few names.
        EXPECT_EQ(answers.At(0).text, KTrN("선택하신 파일을 삭제합니다. (%1개)\n",
                                           "선택하신 파일을 삭제합니다. (%1개)\n", 3)
                                              .arg(3) +
                                          "\np0.jpg\np1.jpg\np2.jpg");
        EXPECT_EQ(answers.At(0).defaultButton, QMessageBox::No) << "Enter keeps the files";
        EXPECT_EQ(answers.At(0).title, KTr("파일삭제"));
        EXPECT_EQ(answers.At(0).icon, QMessageBox::Information);
        EXPECT_EQ(answers.At(0).buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_TRUE(answers.At(0).onTop);
    }
    EXPECT_EQ(m_grid->MultiSelectedImagesCount(), 3);
    EXPECT_EQ(status(), "unchanged") << "no refresh after No";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(dir.File("p" + std::to_string(i) + ".jpg")));
}

TEST_F(AMainWindowBrowsing, DeletesTheSelectedFilesOnYesAndRefillsTheGrid) {
    TempDir dir;
    writeJpegs(dir, 4);
    browse(dir);
    m_grid->SetSelectedItem(2);
    // The Ctrl-click adds p0.jpg to the selected p2.jpg. The selection then holds 2 before 0, so
    // deletion also has to work when the indices are not ascending.
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, Qt::ControlModifier, QPoint(60, 60));
    ASSERT_EQ(m_grid->MultiSelectedImagesCount(), 2);
    TModalAnswerer answers(QMessageBox::Yes);
    m_window->N4->trigger();
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_FALSE(fs::exists(dir.File("p0.jpg")));
    EXPECT_FALSE(fs::exists(dir.File("p2.jpg")));
    EXPECT_TRUE(fs::exists(dir.File("p1.jpg")));
    // p1.jpg and p3.jpg are left, so p1.jpg moves from index 1 to index 0. The old selection must
    // not survive, since its indices would now mean other files.
    ASSERT_EQ(m_grid->ImageCount(), 2);
    EXPECT_EQ(m_grid->ImageCaption(0), "p1.jpg");
    EXPECT_EQ(m_grid->MultiSelectedImagesCount(), 0);
    EXPECT_EQ(m_grid->SelectedImage(), -1);
}

TEST_F(AMainWindowBrowsing, AsksForASelectionBeforeConvertingOrViewing) {
    int conversions = 0, views = 0;
    m_window->OpenConversionWindow = [&](TFmain&) { ++conversions; };
    m_window->OpenViewer = [&](TFmain&) { ++views; };
    TModalAnswerer answers;
    QTest::mouseClick(m_window->spSkinSpeedButton3, Qt::LeftButton);
    m_window->N6->trigger();
    ASSERT_EQ(answers.Count(), 2);
    EXPECT_EQ(answers.At(0).text, KTr("작업하실 이미지를 먼저 선택하세요!"));
    EXPECT_EQ(answers.At(1).text, KTr("이미지를 먼저 선택하세요!"));
    EXPECT_EQ(conversions + views, 0);

    TempDir dir;
    writeJpegs(dir, 1);
    browse(dir);
    m_grid->SelectAll();
    m_window->JPG1->trigger();
    QTest::mouseClick(m_window->spSkinSpeedButton4, Qt::LeftButton);
    EXPECT_EQ(conversions, 1);
    EXPECT_EQ(views, 1);
}

TEST(MainWindowStartFolder, FillsTheGridAtStartUpWithoutTouchingTheStatusBar) {
    TempDir dir, settings;
    kelvara::test::WritePlainJpeg(dir.File("a.jpg"), 32, 24);
    kelvara::test::WriteDngFixture(dir.File("b.DNG"));
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the window reads it. The folder is written with a trailing slash, which must not
    // matter.
    std::ofstream(settings.File("k.ini"))
        << "[FolderSet]\nStartFolder=yes\nSFolder=" << dir.Path().string() << "/\n";
    TFmain w(settings.File("k.ini"));
    EXPECT_EQ(w.ImgMView1->ImageCount(), 2);
    EXPECT_TRUE(w.ImgMView1->SoftShadow());
    // Browsing by hand writes the folder to the status bar, but the fill during construction
    // leaves it empty.
    EXPECT_TRUE(w.spSkinStatusPanel1->text().isEmpty());
    EXPECT_TRUE(kelvara::test::WaitForThumbnails(*w.ImgMView1));
    // Entries whose files cannot be loaded drop out later, so the count is checked again once the
    // thumbnails are in.
    EXPECT_EQ(w.ImgMView1->ImageCount(), 2);
}

TEST(MainWindowStartFolder, ReportsAMissingStartFolderOnceAndStillOpens) {
    TempDir settings;
    // This path is never created, and as it lies inside a fresh temporary folder nothing else can
    // be there.
    const std::string gone = settings.File("gone-folder");
    std::ofstream(settings.File("k.ini"))
        << "[FolderSet]\nStartFolder=yes\nSFolder=" << gone << "\n[JPGSet]\nQuality=60\n";
    // The error box opens inside the constructor, so the answerer has to be in place before the
    // window is built.
    TModalAnswerer answers;
    TFmain w(settings.File("k.ini"));
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_NE(answers.At(0).text.indexOf(QString::fromStdString(gone)), -1)
        << answers.At(0).text.toStdString();
    EXPECT_EQ(answers.At(0).icon, QMessageBox::Critical);
    EXPECT_EQ(w.ImgMView1->ImageCount(), 0);
    EXPECT_EQ(w.windowTitle(), "Kelvara v1.0");
    EXPECT_EQ(w.JpgQuality->value(), 60) << "the settings after the error are read too";
}
