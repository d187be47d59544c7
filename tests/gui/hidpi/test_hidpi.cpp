// The grid and the viewer on screens of device pixel ratio 2 and 3: thumbnails
// loaded for device pixels and drawn one to one, loaded again on a screen of
// another ratio; the viewer's 100 % as one image pixel on one device pixel.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>
#include <memory>

#include "tests/gui/gui_test_util.h"
#include "tests/gui/window_commands_fixture.h"
#include "tests/support/test_util.h"
#include "viewer/view_window.h"
#include "widgets/img_m_view.h"
#include "widgets/img_view.h"
#include "widgets/translate.h"

using kelvara::test::TempDir;

namespace {

// Neighbouring pixels differ: any scaling or smoothing shows.
QImage checkerboard(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgb(0, 0, 255) : qRgb(255, 0, 0));
    return image;
}

void savePng(const QImage& image, const std::string& path) {
    ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
}

// Whether `part` lies in `whole` pixel for pixel with its corner at `at`.
bool containsAt(const QImage& whole, const QImage& part, QPoint at) {
    if (!QRect(QPoint(0, 0), whole.size()).contains(QRect(at, part.size()))) return false;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x)
            if (whole.pixel(at.x() + x, at.y() + y) != part.pixel(x, y)) return false;
    return true;
}

// Where `part` lies in `whole` pixel for pixel, when nothing above or left of it
// has the colour of its first pixel; (-1, -1) when not there.
QPoint find(const QImage& whole, const QImage& part) {
    for (int y = 0; y < whole.height(); ++y)
        for (int x = 0; x < whole.width(); ++x)
            if (whole.pixel(x, y) == part.pixel(0, 0))
                return containsAt(whole, part, QPoint(x, y)) ? QPoint(x, y) : QPoint(-1, -1);
    return {-1, -1};
}

QScreen* screenOfRatio(double ratio) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->devicePixelRatio() == ratio) return screen;
    return nullptr;
}

// Puts the widget's window on the screen of that ratio.
void moveToScreenOfRatio(QWidget& widget, double ratio) {
    QScreen* screen = screenOfRatio(ratio);
    ASSERT_NE(screen, nullptr) << "a screen of ratio " << ratio;
    widget.windowHandle()->setScreen(screen);
    ASSERT_EQ(widget.devicePixelRatioF(), ratio);
}

class AGridOnAHighDensityScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(screenOfRatio(2), nullptr) << "QT_SCALE_FACTOR=2 taken by the platform";
        QImage wide(1000, 500, QImage::Format_RGB32);
        wide.fill(qRgb(128, 128, 128));
        savePng(wide, m_dir.File("wide.png"));
        // Exactly as large as the box inside the frame at ratio 2, so loaded as it is.
        m_checker = checkerboard(2 * innerBox(), 2 * innerBox());
        savePng(m_checker, m_dir.File("checker.png"));
        m_grid.resize(700, 500);
        m_grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_grid));
        moveToScreenOfRatio(m_grid, 2);
        m_grid.FillFromDirectory(m_dir.Path().string());
        ASSERT_EQ(m_grid.ImageCount(), 2);
        ASSERT_TRUE(kelvara::test::WaitForThumbnails(m_grid));
    }
    // The thumbnail's box in the view's pixels: the thumbnail size less 4 pixels
    // of white inside the frame on each side.
    int innerBox() const { return m_grid.ThumbWidth() - 8; }
    QImage thumbnail(const char* caption) const {
        for (int i = 0; i < m_grid.ImageCount(); ++i)
            if (m_grid.ImageCaption(i) == caption) return m_grid.ImageThumbnail(i);
        return {};
    }
    bool loadedAtRatio(double ratio) const {
        return m_grid.PendingThumbnailCount() == 0 &&
               thumbnail("wide.png").devicePixelRatio() == ratio &&
               thumbnail("checker.png").devicePixelRatio() == ratio;
    }

    TempDir m_dir;
    QImage m_checker;
    TImgMView m_grid;
};

class AViewOnAHighDensityScreen : public ::testing::Test {
protected:
    void SetUp() override {
        savePng(m_checker, m_dir.File("checker.png"));
        m_view.resize(200, 150);
        m_view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_view));
        moveToScreenOfRatio(m_view, 2);
        m_view.LoadFromFile(m_dir.File("checker.png"));
    }
    // The view as drawn, in device pixels.
    QImage shown() {
        const QImage image = m_view.grab().toImage();
        EXPECT_EQ(image.size(), m_view.size() * m_view.devicePixelRatioF());
        return image;
    }

    TempDir m_dir;
    QImage m_checker = checkerboard(80, 40);
    TImgView m_view;
};

}  // namespace

TEST_F(AGridOnAHighDensityScreen, AsksForTwiceTheBoxAndKeepsTheThumbnailAtRatioTwo) {
    const QImage wide = thumbnail("wide.png");
    EXPECT_EQ(wide.size(), QSize(2 * innerBox(), innerBox())) << "1000 x 500 fitted to the box";
    EXPECT_EQ(wide.devicePixelRatio(), 2);
}

TEST_F(AGridOnAHighDensityScreen, DrawsEachThumbnailPixelOnOneDevicePixel) {
    const QImage stored = thumbnail("checker.png");
    ASSERT_EQ(stored.size(), m_checker.size());
    const QImage shown = m_grid.viewport()->grab().toImage();
    ASSERT_EQ(shown.size(), m_grid.viewport()->size() * 2);
    const QPoint at = find(shown, m_checker);
    ASSERT_NE(at, QPoint(-1, -1)) << "the checkerboard drawn unscaled and unsmoothed";
    // In the view's pixels it covers the thumbnail's box.
    const int index = m_grid.ImageCaption(0) == "checker.png" ? 0 : 1;
    EXPECT_EQ(m_grid.ImageAtPos(at.x() / 2 + innerBox() / 2, at.y() / 2 + innerBox() / 2), index);
}

TEST_F(AGridOnAHighDensityScreen, LoadsTheThumbnailsAgainOnAScreenOfAnotherRatio) {
    moveToScreenOfRatio(m_grid, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loadedAtRatio(3); }, 20000));
    EXPECT_EQ(thumbnail("wide.png").size(), QSize(3 * innerBox(), 3 * innerBox() / 2));
    // The checkerboard is smaller than the box now: still one pixel on one device pixel.
    EXPECT_NE(find(m_grid.viewport()->grab().toImage(), m_checker), QPoint(-1, -1));

    moveToScreenOfRatio(m_grid, 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loadedAtRatio(2); }, 20000));
    EXPECT_EQ(thumbnail("wide.png").size(), QSize(2 * innerBox(), innerBox()));
}

TEST_F(AViewOnAHighDensityScreen, ShowsOneImagePixelOnOneDevicePixelAt100Percent) {
    m_view.SetAutoFit(false);
    m_view.SetZoom(100);
    EXPECT_EQ(m_view.ImageRect().size(), QSize(40, 20)) << "half as many of the view's pixels";
    EXPECT_TRUE(containsAt(shown(), m_checker, m_view.ImageRect().topLeft() * 2));
}

TEST_F(AViewOnAHighDensityScreen, FitsTheViewsOwnPixelsAndCountsTheZoomInDevicePixels) {
    // 80 x 40 in 200 x 150: the width fits, at 200 / 80 of the view's pixels,
    // which are two device pixels each, and three on the second screen.
    ASSERT_TRUE(m_view.AutoFit());
    EXPECT_NEAR(m_view.Zoom(), 100.0 * 2 * 200 / 80, 1e-9);
    EXPECT_EQ(m_view.ImageRect(), QRect(0, 25, 200, 100)) << "centred in the view's pixels";

    moveToScreenOfRatio(m_view, 3);
    EXPECT_NEAR(m_view.Zoom(), 100.0 * 3 * 200 / 80, 1e-9);
    EXPECT_EQ(m_view.ImageRect(), QRect(0, 25, 200, 100));
}

namespace {

class AViewerOnAHighDensityScreen : public kelvara::test::TMainWindowFixture {
protected:
    void SetUp() override {
        TMainWindowFixture::SetUp();
        ASSERT_EQ(m_window->devicePixelRatioF(), 2);
        savePng(m_checker, ImagePath("checker.png"));
        kelvara::test::WritePlainJpeg(ImagePath("big.jpg"), 1600, 1200);
    }
    std::unique_ptr<TFView> openViewer(const std::string& name) {
        auto viewer = std::make_unique<TFView>(*m_window);
        viewer->Open(ImagePath(name));
        viewer->resize(700, 450);
        viewer->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
        return viewer;
    }

    QImage m_checker = checkerboard(64, 48);
};

}  // namespace

TEST_F(AViewerOnAHighDensityScreen, SizesOneHundredPercentToDevicePixelsAndSaysSo) {
    auto viewer = openViewer("checker.png");
    TImgView& view = *viewer->ImgView1;
    QTest::mouseClick(viewer->bt_Size, Qt::LeftButton);
    EXPECT_EQ(viewer->Label3->text(), KTr("Zoom ( %1% )").arg(100));
    EXPECT_EQ(view.ImageRect().size(), QSize(32, 24));
    // Centred in device pixels, which may put it half a view pixel off ImageRect.
    const QPoint at = find(view.grab().toImage(), m_checker);
    ASSERT_NE(at, QPoint(-1, -1)) << "the checkerboard drawn unscaled and unsmoothed";
    EXPECT_LE((at - view.ImageRect().topLeft() * 2).manhattanLength(), 2);
}

TEST_F(AViewerOnAHighDensityScreen, ZoomsAboutThePointerWithCtrlAndTheWheel) {
    auto viewer = openViewer("big.jpg");
    TImgView& view = *viewer->ImgView1;
    QTest::keyClick(viewer.get(), Qt::Key_0);
    ASSERT_EQ(view.Zoom(), 100);
    // 1600 x 1200 image pixels are 800 x 600 of the view's: more than it shows.
    ASSERT_GT(view.ImageRect().width(), view.width());
    const auto imagePointAt = [&view](QPointF p) {
        const QRect r = view.ImageRect();
        const double perViewPixel = 2 * 100.0 / view.Zoom();
        return (p - QPointF(r.topLeft())) * perViewPixel;
    };
    const QPointF pointer(view.width() * 0.7, view.height() * 0.6);
    const QPointF before = imagePointAt(pointer);
    QWheelEvent wheel(pointer, view.mapToGlobal(pointer), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_NEAR(view.Zoom(), 100 * 1.25 * 1.25, 0.01);
    EXPECT_EQ(viewer->Label3->text(), KTr("Zoom ( %1% )").arg(int(view.Zoom())));
    const QPointF after = imagePointAt(pointer);
    EXPECT_NEAR(after.x(), before.x(), 2.5);
    EXPECT_NEAR(after.y(), before.y(), 2.5);
}
