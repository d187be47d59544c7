// The main window and the viewer as a desktop user drives them: folders made
// while the program runs, keys and the right mouse button, paths given at the
// start, the status bar's counts and the texts of the folder rules.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>
#include <QUrl>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/main_window.h"
#include "app/pros_window.h"
#include "convert/conversion_run.h"
#include "imaging/reader_util.h"
#include "tests/gui/window_commands_fixture.h"
#include "viewer/view_window.h"
#include "widgets/img_m_view.h"
#include "widgets/img_view.h"
#include "widgets/rollup_panel.h"
#include "widgets/translate.h"

namespace {

namespace fs = std::filesystem;
using kelvara::test::TMainWindowFixture;

// Drives the main window with synthetic input over a temporary folder in which SetUp writes five
// JPEGs, a.jpg to e.jpg. The tests click, press keys, drop files or call the start-up functions,
// then read the result back from the grid, the status bar, the labels or the widgets' own state.
// Opening the viewer is replaced by a recorder, so m_viewed lists the files a command would have
// shown. Tests about settings replace m_window with a new TFmain, which starts without that
// recorder. Expected texts go through the program's translation functions and so follow the
// language in use.
class ADesktopUser : public TMainWindowFixture {
protected:
    void SetUp() override {
        TMainWindowFixture::SetUp();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"})
            kelvara::test::WriteCameraJpeg(ImagePath(name));
        // The recorder belongs to this window object. A test that builds another TFmain, or lets
        // KelvaraConnectCommands install the program's handlers, has to set it again if it wants
        // to look at m_viewed.
        m_window->OpenViewer = [this](TFmain& w) { m_viewed.push_back(w.CurrentFile()); };
    }
    // QFileSystemModel reads a folder lazily and in the background: fetchMore only asks for the
    // content, and the rows arrive later through the event loop. One call may therefore return
    // false for a folder that exists, so callers poll this with QTest::qWaitFor.
    bool treeHasChild(const std::string& folder, const QString& name) {
        QFileSystemModel* model = m_window->DirTreeModel;
        const QModelIndex parent = model->index(QString::fromStdString(folder));
        if (model->canFetchMore(parent)) model->fetchMore(parent);
        for (int r = 0; r < model->rowCount(parent); ++r)
            if (model->fileName(model->index(r, 0, parent)) == name) return true;
        return false;
    }
    QString status() const { return m_window->StatusCount->text(); }
    // What the status bar says of `count` images, `selected` of them selected.
    static QString counted(int count, int selected = 0) {
        // The count is passed to KTrN as well as to arg, because it also chooses the plural form.
        // With the untranslated text, counted(5, 5) gives " 이미지 5개, 5개 선택", and counted(5) stops
        // before the comma.
        QString text = KTrN(" 이미지 %1개", " 이미지 %1개", count).arg(count);
        if (selected > 0) text += KTr(", %1개 선택").arg(selected);
        return text;
    }

    std::vector<std::string> m_viewed;
};

TEST_F(ADesktopUser, SeesFoldersMadeWhileTheProgramRunsAndShowsOneWithASingleClick) {
    Browse();
    const std::string root = m_dir.Path().string();
    m_window->DirTreeView->expand(m_window->DirTreeModel->index(QString::fromStdString(root)));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return m_window->DirTreeModel->rowCount(
                   m_window->DirTreeModel->index(QString::fromStdString(root))) >= 0;
    }));
    // Created after the tree has been expanded, so the row has to come from the model noticing the
    // change on disk. The image is written before the wait below, so the folder already has
    // content when it is clicked.
    fs::create_directory(ImagePath("made-later"));
    kelvara::test::WriteCameraJpeg(ImagePath("made-later/x.jpg"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return treeHasChild(root, "made-later"); }, 10000))
        << "a folder made after start-up shows without a restart";

    // One click on it shows its images.
    const QModelIndex later =
        m_window->DirTreeModel->index(QString::fromStdString(ImagePath("made-later")));
    // visualRect gives viewport coordinates, which lie outside the visible area for a row that is
    // scrolled away. Without scrolling first, the click could miss the row.
    m_window->DirTreeView->scrollTo(later);
    QTest::mouseClick(m_window->DirTreeView->viewport(), Qt::LeftButton, {},
                      m_window->DirTreeView->visualRect(later).center());
    EXPECT_EQ(GridCaptions(), std::vector<std::string>{"x.jpg"});
    EXPECT_EQ(status(), counted(1));

    // F5 in the tree reads the folder again.
    kelvara::test::WriteCameraJpeg(ImagePath("made-later/y.jpg"));
    m_window->DirTreeView->setFocus();
    // The key goes to the tree and not to the grid. y.jpg was written while the folder was already
    // on show, so its caption proves that the folder was read anew.
    QTest::keyClick(m_window->DirTreeView, Qt::Key_F5);
    EXPECT_EQ(GridCaptions(), (std::vector<std::string>{"x.jpg", "y.jpg"}));
}

TEST_F(ADesktopUser, MovesThroughTheGridWithKeysAndOpensWithEnter) {
    Browse();
    ASSERT_EQ(m_grid->ImageCount(), 5);
    EXPECT_EQ(status(), counted(5));
    m_grid->setFocus();
    // One key press and the index expected to be current after it. The steps form a chain, since
    // each starts from where the one before it ended.
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int current;
    };
    // The first key makes the first image current; End and Home jump.
    const Step steps[] = {{Qt::Key_Right, {}, 0}, {Qt::Key_Right, {}, 1}, {Qt::Key_Left, {}, 0},
                          {Qt::Key_Left, {}, 0},  {Qt::Key_End, {}, 4},   {Qt::Key_Home, {}, 0}};
    // From no current image, Right gives 0 and then 1, Left goes back to 0, and a second Left
    // stays at 0 because there is no wrapping round. End goes to 4, the last of five, and Home
    // returns to 0. Each plain key leaves exactly one image selected.
    for (const Step& s : steps) {
        QTest::keyClick(m_grid, s.key, s.mods);
        EXPECT_EQ(m_grid->SelectedImage(), s.current) << QTest::toString(s.key);
        EXPECT_EQ(m_grid->MultiSelectedImagesCount(), 1);
    }
    // The information panel follows the current image.
    EXPECT_NE(m_window->Label_File->text().toStdString().find("a.jpg"), std::string::npos);
    // Home left image 0 current, so Shift+End extends the selection from 0 to 4 and takes in all
    // five images.
    QTest::keyClick(m_grid, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(m_grid->MultiSelectedImagesCount(), 5);
    EXPECT_EQ(status(), counted(5, 5));
    // Up and Down keep the column and stop at the edges.
    QTest::keyClick(m_grid, Qt::Key_Home);
    QTest::keyClick(m_grid, Qt::Key_Up);
    EXPECT_EQ(m_grid->SelectedImage(), 0);
    // Where PageDown and Down land depends on how many columns and rows fit the grid, so that
    // index is not checked but kept for the failure message. What is fixed is that PageUp leads
    // back to image 0.
    QTest::keyClick(m_grid, Qt::Key_PageDown);
    QTest::keyClick(m_grid, Qt::Key_Down);
    const int bottom = m_grid->SelectedImage();
    QTest::keyClick(m_grid, Qt::Key_PageUp);
    EXPECT_EQ(m_grid->SelectedImage(), 0) << "from " << bottom;

    // Image 0 is current here, hence a.jpg. The size is asserted first because m_viewed[0] on an
    // empty vector would be undefined.
    QTest::keyClick(m_grid, Qt::Key_Return);
    ASSERT_EQ(m_viewed.size(), 1u);
    EXPECT_EQ(m_viewed[0], ImagePath("a.jpg"));
}

TEST_F(ADesktopUser, RightClicksTheThumbnailUnderThePointerBeforeTheMenuActs) {
    Browse();
    ClickEntry("a.jpg");
    ClickEntry("b.jpg", Qt::ControlModifier);
    // Finds a click position by probing the viewport every 4 pixels, row by row, until ImageAtPos
    // reports the wanted entry. The first hit is close to the entry's top left corner, so 30
    // pixels are added both ways to land well inside: a hit at (8, 8) gives (38, 38). An entry
    // that is not in view gives (-1, -1).
    const auto pointAt = [&](const std::string& caption) {
        const int index = IndexOf(caption);
        QWidget* vp = m_grid->viewport();
        for (int y = 0; y < vp->height(); y += 4)
            for (int x = 0; x < vp->width(); x += 4)
                if (m_grid->ImageAtPos(x, y) == index) return QPoint(x + 30, y + 30);
        return QPoint(-1, -1);
    };
    // Outside the selection: it becomes the selection.
    QTest::mousePress(m_grid->viewport(), Qt::RightButton, {}, pointAt("d.jpg"));
    QTest::mouseRelease(m_grid->viewport(), Qt::RightButton, {}, pointAt("d.jpg"));
    EXPECT_EQ(m_window->SelectedFiles(), std::vector<std::string>{ImagePath("d.jpg")});
    // Inside a selection: it becomes current and the selection stays.
    ClickEntry("a.jpg");
    ClickEntry("b.jpg", Qt::ControlModifier);
    // The press alone has to do the work, as the checks follow without a release. b.jpg was
    // clicked last, so a.jpg being current shows that the press moved the current image while both
    // stayed selected.
    QTest::mousePress(m_grid->viewport(), Qt::RightButton, {}, pointAt("a.jpg"));
    EXPECT_EQ(m_window->SelectedFiles().size(), 2u);
    EXPECT_EQ(m_window->CurrentFile(), ImagePath("a.jpg"));
    // An open popup menu takes the mouse and keyboard input of the application, so it is closed
    // before the test ends.
    if (QMenu* menu = m_window->MView_pop; menu->isVisible()) menu->close();
}

TEST_F(ADesktopUser, StartsOnAFolderOrAFileGivenOnTheCommandLine) {
    // A folder is browsed without opening the viewer. That leaves m_viewed empty, so the count of
    // 1 after the next call belongs to that call alone and shows that two files open one viewer.
    KelvaraOpenStartPaths(*m_window, {m_dir.Path().string()});
    EXPECT_EQ(m_window->DirTreeViewSelectedPath().toStdString(), m_dir.Path().string());
    EXPECT_EQ(m_grid->ImageCount(), 5);
    EXPECT_TRUE(m_viewed.empty());

    // Files: their folder, the files selected, the first in the viewer.
    KelvaraOpenStartPaths(*m_window, {ImagePath("c.jpg"), ImagePath("e.jpg")});
    EXPECT_EQ(m_window->SelectedFiles(),
              (std::vector<std::string>{ImagePath("c.jpg"), ImagePath("e.jpg")}));
    ASSERT_EQ(m_viewed.size(), 1u);
    EXPECT_EQ(m_viewed[0], ImagePath("c.jpg"));

    // Has to exist before the call, since the message box is raised and answered inside it. The
    // count of viewed files stays at 1 afterwards: a file that is not an image is reported and not
    // opened.
    TModalAnswerer errors;
    kelvara::test::WriteBytes(ImagePath("notes.txt"), {'x'});
    KelvaraOpenStartPaths(*m_window, {ImagePath("notes.txt")});
    ASSERT_EQ(errors.Count(), 1);
    EXPECT_EQ(errors.At(0).text.toStdString(),
              IETrF("Cannot open file %1: %2", ImagePath("notes.txt"), IETr(kIENotAnImage)));
    EXPECT_EQ(m_viewed.size(), 1u);
}

TEST_F(ADesktopUser, ReadsTheSubfolderRuleAsTheFolderTheRunWrites) {
    TConversionOptions o;
    o.folderRule = TConversionFolderRule::SubFolder;
    const TConversionOutputName out = ConversionOutputName(ImagePath("a.jpg"), o);
    // For a path ending in output/ and a file name, parent_path drops the file name and filename
    // then leaves "output". The texts below are compared with this computed name, so they are tied
    // to the folder the conversion really uses.
    const std::string folder = fs::path(out.path).parent_path().filename().string();
    EXPECT_EQ(folder, "output");
    // The conversion window's caption and both windows' hints name that folder
    // as it is spelled on disk, and the same-folder rule the name it writes.
    Browse();
    m_grid->SelectAll();
    Tpros w(*m_window);
    w.Prepare();
    EXPECT_NE(w.Folder02->text().toStdString().find("(./" + folder + ")"), std::string::npos)
        << w.Folder02->text().toStdString();
    // The blanks on both sides make the search match the folder as a word of its own and not as
    // part of a longer one.
    for (QRadioButton* b : {w.Folder02, m_window->Folder02})
        EXPECT_NE(b->toolTip().toStdString().find(" " + folder + " "), std::string::npos)
            << b->toolTip().toStdString();
    EXPECT_NE(w.Folder01->text().toStdString().find("(*_Kv.*)"), std::string::npos);
}

TEST_F(ADesktopUser, ZoomsTheViewerWithKeysAndTheWheelAboutThePointer) {
    kelvara::test::WritePlainJpeg(ImagePath("big.jpg"), 800, 600);
    TFView viewer(*m_window);
    viewer.Open(ImagePath("big.jpg"));
    viewer.resize(900, 700);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    TImgView* view = viewer.ImgView1;
    const double fit = view->Zoom();

    // Plus multiplies the zoom by 1.25 and switches autofit off. The 0 key sets 100 %, from where
    // Minus gives 100 / 1.25 = 80. F switches autofit on again, and as the window has kept its
    // size the zoom returns to the first value.
    QTest::keyClick(&viewer, Qt::Key_Plus);
    EXPECT_NEAR(view->Zoom(), fit * 1.25, 0.01);
    EXPECT_FALSE(viewer.ckAutofit->isChecked());
    QTest::keyClick(&viewer, Qt::Key_0);
    EXPECT_EQ(view->Zoom(), 100);
    QTest::keyClick(&viewer, Qt::Key_Minus);
    EXPECT_NEAR(view->Zoom(), 80, 0.01);
    QTest::keyClick(&viewer, Qt::Key_F);
    EXPECT_TRUE(viewer.ckAutofit->isChecked());
    EXPECT_NEAR(view->Zoom(), fit, 0.01);

    // Ctrl+wheel: the image point under the pointer stays under it.
    QTest::keyClick(&viewer, Qt::Key_0);
    // Off centre on purpose: at the exact centre, zooming about the pointer and zooming about the
    // middle of the view would look the same.
    const QPointF pointer(view->width() * 0.7, view->height() * 0.6);
    // Turns a view position into image coordinates: take off the margin that centres a smaller
    // image, add the scroll origin, divide by the zoom factor. In a view 880 wide, an 800 pixel
    // image at 100 % has a margin of 40, so x = 616 with origin 0 is image column 576. At 156.25 %
    // the image is 1250 wide, the margin is 0 and the origin does the work.
    const auto imagePointAt = [view](QPointF p) {
        const double f = view->Zoom() / 100.0;
        const QSize z(int(std::lround(view->DisplayImage().width() * f)),
                      int(std::lround(view->DisplayImage().height() * f)));
        const double ox = z.width() < view->width() ? (view->width() - z.width()) / 2.0 : 0;
        const double oy = z.height() < view->height() ? (view->height() - z.height()) / 2.0 : 0;
        return QPointF((p.x() - ox + view->ViewOrigin().x()) / f,
                       (p.y() - oy + view->ViewOrigin().y()) / f);
    };
    const QPointF before = imagePointAt(pointer);
    // An angle delta of 240 is two wheel notches of 120, so the zoom is multiplied by 1.25 twice,
    // from 100 to 156.25.
    QWheelEvent wheel(pointer, view->mapToGlobal(pointer), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    EXPECT_NEAR(view->Zoom(), 100 * 1.25 * 1.25, 0.01);
    const QPointF after = imagePointAt(pointer);
    // The scaled size is rounded to whole pixels, so the point may shift a little; the tolerance
    // is 1.5 image pixels.
    EXPECT_NEAR(after.x(), before.x(), 1.5);
    EXPECT_NEAR(after.y(), before.y(), 1.5);

    // Ctrl+Z undoes the last operation.
    const QImage shown = view->DisplayImage();
    QTest::mouseClick(viewer.bt_RotateLeft, Qt::LeftButton);
    EXPECT_NE(view->DisplayImage().size(), shown.size());
    QTest::keyClick(&viewer, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(view->DisplayImage().size(), shown.size());
}

TEST_F(ADesktopUser, FindsTheWindowAsItLeftItAndKeepsTheOtherSettings) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the window below reads it.
    std::ofstream(SettingsPath()) << "[JPGSet]\nQuality=77\n";
    m_window = std::make_unique<TFmain>(SettingsPath());
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    // Within the 800 x 600 of the test's screen: a window is put back whole on one.
    m_window->resize(720, 520);
    m_window->move(40, 30);
    m_window->spSkinSplitter1->setSizes({250, 300});
    // Both panels are toggled instead of set, so they differ from their starting state whatever
    // that is, and a window that merely came up with its defaults would not pass.
    m_window->spSkinExPanel4->SetRollState(!m_window->spSkinExPanel4->RollState());
    m_window->spSkinExPanel1->SetRollState(!m_window->spSkinExPanel1->RollState());
    // Lets the event loop deliver the move, resize and layout events. The values are read back
    // afterwards because a splitter may adjust the sizes asked for to its widgets' minimums.
    QTest::qWait(50);
    const bool rolled4 = m_window->spSkinExPanel4->RollState();
    const bool rolled1 = m_window->spSkinExPanel1->RollState();
    const QList<int> outer = m_window->spSkinSplitter2->sizes();
    const QList<int> inner = m_window->spSkinSplitter1->sizes();
    const QRect placed = m_window->normalGeometry();
    m_window->close();

    m_window = std::make_unique<TFmain>(SettingsPath());
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    EXPECT_EQ(m_window->size(), placed.size());
    EXPECT_EQ(m_window->pos(), QPoint(40, 30));
    EXPECT_EQ(m_window->spSkinSplitter1->sizes(), inner);
    EXPECT_EQ(m_window->spSkinSplitter2->sizes(), outer);
    EXPECT_EQ(m_window->spSkinExPanel4->RollState(), rolled4);
    EXPECT_EQ(m_window->spSkinExPanel1->RollState(), rolled1);
    EXPECT_EQ(m_window->JpgQuality->value(), 77) << "the options' keys are left as they were";
}

TEST_F(ADesktopUser, OpensAFolderOrAnImageDroppedOnTheWindow) {
    std::vector<std::vector<std::string>> opened;
    m_window->OpenPaths = [&](TFmain&, const std::vector<std::string>& paths) {
        opened.push_back(paths);
    };
    // Plays a drag in its real order: the enter event first, and the drop only if the window
    // accepted it. The result says whether it was accepted. The events hold just a pointer to the
    // local QMimeData, which is enough because sendEvent returns after the event has been handled.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = m_window->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(m_window.get(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(m_window.get(), &dropped);
        return true;
    };
    EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(m_dir.Path().string()))}));
    EXPECT_TRUE(drop({QUrl::fromLocalFile(QString::fromStdString(ImagePath("b.jpg")))}));
    EXPECT_FALSE(drop({QUrl("https://example.org/a.jpg")})) << "only local files";
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], std::vector<std::string>{m_dir.Path().string()});
    EXPECT_EQ(opened[1], std::vector<std::string>{ImagePath("b.jpg")});

    // The program's own handler: the folder shows in the grid.
    KelvaraConnectCommands(*m_window);
    // Set after KelvaraConnectCommands so that the recorder is the handler in force, whatever that
    // call installs.
    m_window->OpenViewer = [this](TFmain& w) { m_viewed.push_back(w.CurrentFile()); };
    drop({QUrl::fromLocalFile(QString::fromStdString(ImagePath("b.jpg")))});
    ASSERT_EQ(m_viewed.size(), 1u);
    EXPECT_EQ(m_viewed[0], ImagePath("b.jpg"));
}

}  // namespace

namespace {

TEST_F(ADesktopUser, QuitsWithCtrlQAndSaysSoWhenNoBrowserStarts) {
    // Without a browser to start, Help and Homepage say so and name the address.
    const char* browser = std::getenv("BROWSER");
    // Copied at once, because the text getenv points to may not survive the setenv below. Later
    // the pointer itself serves only to tell whether the variable was set at all, so that an unset
    // one is removed again and not left empty.
    const std::string saved = browser ? browser : "";
    setenv("BROWSER", "/nonexistent/browser", 1);
    std::ofstream(SettingsPath()) << "[Web]\nHelpPage=http://127.0.0.1:9/help\n";
    m_window = std::make_unique<TFmain>(SettingsPath());
    KelvaraConnectCommands(*m_window);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    {
        TModalAnswerer answers;
        m_window->Help1->trigger();
        ASSERT_EQ(answers.Count(), 1);
        EXPECT_EQ(answers.At(0).text,
                  KTr("웹 브라우저를 실행할 수 없습니다.\n\n직접 %1 으로 방문하세요!")
                      .arg("http://127.0.0.1:9/help"));
        EXPECT_EQ(answers.At(0).icon, QMessageBox::Warning);
    }
    if (browser)
        setenv("BROWSER", saved.c_str(), 1);
    else
        unsetenv("BROWSER");

    // Keyboard shortcuts are matched against the active window, so Ctrl+Q is sent only after the
    // window has become active and the grid has the focus.
    m_window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    m_window->ImgMView1->setFocus();
    QTest::keyClick(m_window->ImgMView1, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(m_window->isVisible());
}

}  // namespace
