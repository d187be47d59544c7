// The viewer: opening on the grid's current image, zoom and fit, the image
// operations with their one-step undo, and save-as.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <filesystem>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_errors.h"
#include "imaging/img_io.h"
#include "imaging/reader_util.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/gui/window_commands_fixture.h"
#include "tests/support/chart_score.h"
#include "viewer/view_window.h"
#include "widgets/img_view.h"
#include "widgets/translate.h"

using kelvara::test::RunCommand;
using kelvara::test::TWhenModal;
namespace fs = std::filesystem;

namespace {

// What the save dialog showed, and the name it was answered with (empty:
// cancelled).
struct TDialogSeen {
    // `proposed` is the bare file name; the folder is kept apart in `directory`.
    QString title, directory, suffix, proposed;
    QStringList filters;
    // Starts as true, so a dialog that never ran cannot pass the test that expects false.
    bool confirmsOverwrite = true;
};

class AViewer : public kelvara::test::TMainWindowFixture {
protected:
    // The order matters: the base class sets up the window and folder, the file must exist before
    // Browse() fills the grid, and only a listed entry can be clicked. Each test therefore starts
    // with camera.jpg, 96 x 64, as the current image.
    void SetUp() override {
        TMainWindowFixture::SetUp();
        kelvara::test::CameraJpegOptions camera;
        kelvara::test::WriteCameraJpeg(ImagePath("camera.jpg"), camera);
        Browse();
        ClickEntry("camera.jpg");
    }
    // A viewer on the grid's current image, shown but not modal.
    std::unique_ptr<TFView> openViewer() {
        // The viewer takes the main window by reference and must not outlive it. Tests that depend
        // on the main window's settings make them before calling this.
        auto v = std::make_unique<TFView>(*m_window);
        v->Open(m_grid->ImageFileName(m_grid->SelectedImage()));
        v->show();
        // Waits until the window is really on screen, so that the view has its final size before a
        // test reads the fitted zoom.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(v.get()));
        return v;
    }
    // Presses "Save as..." and answers the dialog with `name` (cancels when empty).
    TDialogSeen save(TFView& v, const std::string& name) {
        TDialogSeen seen;
        // Has to be set up before the click: the dialog is modal, so the click does not return
        // until this callback has closed it.
        TWhenModal<QFileDialog> answer([&](QFileDialog& d) {
            seen.title = d.windowTitle();
            seen.filters = d.nameFilters();
            seen.suffix = d.defaultSuffix();
            seen.directory = d.directory().absolutePath();
            // value(0) gives an empty string if the dialog proposes no file, where an index would
            // be out of range.
            seen.proposed = QFileInfo(d.selectedFiles().value(0)).fileName();
            seen.confirmsOverwrite = !d.testOption(QFileDialog::DontConfirmOverwrite);
            if (name.empty()) {
                d.reject();
                return;
            }
            // Typed into the name field, as the user does.
            kelvara::test::TypeSaveName(d, QString::fromStdString(name));
            // QFileDialog declares accept() protected while QDialog has it public. The cast only
            // gets past the access check; the call is virtual and still runs QFileDialog's
            // version.
            static_cast<QDialog&>(d).accept();
        });
        QTest::mouseClick(v.BtSave, Qt::LeftButton);
        // Fails if no dialog came up, so save() suits only the cases in which the dialog is
        // expected, cancelled ones included.
        EXPECT_TRUE(answer.Ran());
        return seen;
    }
    // With -s3 exiftool prints the bare value, so a tag the file lacks gives an empty string.
    // Tests use that to show that metadata is gone.
    static std::string exif(const std::string& file, const std::string& tag) {
        const auto r = RunCommand({"exiftool", "-s3", "-" + tag, file});
        EXPECT_EQ(r.exitCode, 0) << "exiftool on PATH (libimage-exiftool-perl)";
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }
    // Coordinates are those of the image, whatever the zoom or scroll position of the view.
    static TRGB pixel(TImgView& view, int x, int y) { return view.Bitmap().GetPixelRGB(x, y); }
    // Loose limits, because JPEG compression shifts the pure colours a little.
    static bool isRed(TRGB c) { return c.r > 200 && c.b < 60; }
    static bool isBlue(TRGB c) { return c.b > 200 && c.r < 60; }
    static bool samePixels(TIEBitmap& a, TIEBitmap& b) {
        // Sizes are compared first, so the loops below never read outside the smaller image.
        if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                if (!(a.GetPixelRGB(x, y) == b.GetPixelRGB(x, y))) return false;
        return true;
    }
};

}  // namespace

TEST_F(AViewer, OpensOnTheCurrentImageWithItsPathAsCaptionAndItsExifList) {
    kelvara::test::WritePlainJpeg(ImagePath("plain1.jpg"), 40, 30);
    kelvara::test::WritePlainJpeg(ImagePath("plain2.jpg"), 40, 30);
    Browse();
    SelectInOrder({"plain1.jpg", "camera.jpg", "plain2.jpg"});
    // A Ctrl-click toggles an entry. Taking camera.jpg out and putting it back makes it current
    // while three files are selected, so the viewer must follow the current image and not simply
    // the first or last in the list.
    ClickEntry("camera.jpg", Qt::ControlModifier);  // out of the selection again
    ClickEntry("camera.jpg", Qt::ControlModifier);  // and back, current once more

    // An ASSERT inside the callback leaves only the callback. This flag proves that the checks ran
    // to their end.
    bool checked = false;
    TWhenModal<TFView> inViewer([&](TFView& v) {
        EXPECT_EQ(v.windowTitle().toStdString(), ImagePath("camera.jpg"));
        EXPECT_EQ(v.ImgView1->Bitmap().Width(), 96);
        EXPECT_EQ(v.ImgView1->Bitmap().Height(), 64);
        // The image must be loaded in full, not as the small picture a grid can do with.
        EXPECT_FALSE(v.ImgView1->Params().GetThumbnail);
        EXPECT_TRUE(v.ckAutofit->isChecked());
        EXPECT_FALSE(v.ImageZoom->isEnabled());
        EXPECT_EQ(v.Label3->text(), KTr("Zoom ( %1% )").arg(v.ImageZoom->value()));
        // The fitted zoom may have a fraction, while the slider holds whole percents, so the value
        // is cut to an integer before comparing.
        EXPECT_EQ(v.ImageZoom->value(), int(v.ImgView1->Zoom()));
        EXPECT_EQ(v.ImgView1->Background(), QColor(Qt::black));
        ASSERT_EQ(v.ListView1->topLevelItemCount(), 21);
        EXPECT_EQ(v.ListView1->topLevelItem(0)->text(0), KTr("Make"));
        EXPECT_EQ(v.ListView1->topLevelItem(0)->text(1), "Kelvara Camera");
        EXPECT_EQ(v.ListView1->topLevelItem(20)->text(0), KTr("EXIF Version"));
        checked = true;
    });
    // Blocks for as long as the viewer is open; the callback above runs during this call.
    QTest::mouseClick(m_window->spSkinSpeedButton4, Qt::LeftButton);
    ASSERT_TRUE(inViewer.Ran());
    EXPECT_TRUE(checked);
}

// A RAW file newer than the decoder shows its camera's preview, and says so.
TEST_F(AViewer, ShowsARawFileNewerThanTheDecoderByItsPreviewAndSaysSo) {
    kelvara::test::WriteDngFixture(ImagePath("phone.dng"),
                                   kelvara::test::JpegXlDngOptions(320, 240));
    Browse();
    ClickEntry("phone.dng");
    const auto v = openViewer();
    // The caption is the path with a note appended, so the user can tell a preview from a
    // developed picture.
    EXPECT_EQ(v->windowTitle(),
              QString::fromStdString(ImagePath("phone.dng")) + KTr(" — 카메라 내장 미리보기"));
    EXPECT_EQ(v->ImgView1->Bitmap().Width(), 320);
    EXPECT_TRUE(v->ImgView1->Params().RAW_FromPreview);
}

TEST_F(AViewer, OpensEmptyWithoutACurrentImage) {
    kelvara::test::WritePlainJpeg(ImagePath("other.jpg"), 40, 30);
    Browse();
    SelectInOrder({"other.jpg", "camera.jpg"});
    ClickEntry("camera.jpg", Qt::ControlModifier);  // the current image leaves the selection
    // Checks the starting point: one file is still selected, yet there is no current image, which
    // is reported as -1.
    ASSERT_EQ(m_grid->MultiSelectedImagesCount(), 1);
    ASSERT_EQ(m_grid->SelectedImage(), -1);

    // Would answer and count an error box; the count of zero at the end shows that opening empty
    // is not treated as a failure.
    TModalAnswerer errors;
    bool checked = false;
    TWhenModal<TFView> inViewer([&](TFView& v) {
        EXPECT_TRUE(v.windowTitle().isEmpty());
        EXPECT_TRUE(v.ImgView1->Bitmap().IsEmpty());
        // The value set at opening. A JPEG would replace it with its own state on loading, but
        // here nothing is loaded.
        EXPECT_TRUE(v.ImgView1->Params().JPEG_Progressive);
        EXPECT_EQ(v.Label3->text(), KTr("Zoom ( Fit )"));
        // The list keeps its 21 named rows and leaves the values blank.
        ASSERT_EQ(v.ListView1->topLevelItemCount(), 21);
        EXPECT_EQ(v.ListView1->topLevelItem(0)->text(1), "");
        checked = true;
    });
    m_window->N6->trigger();
    ASSERT_TRUE(inViewer.Ran());
    EXPECT_TRUE(checked);
    EXPECT_EQ(errors.Count(), 0);
}

TEST_F(AViewer, RotatesAndUndoesOneStepOnly) {
    auto v = openViewer();
    TImgView& view = *v->ImgView1;
    // Left half red, right half blue: a left turn puts the blue half on top.
    QTest::mouseClick(v->bt_RotateLeft, Qt::LeftButton);
    // A quarter turn swaps the sides, so 96 x 64 becomes 64 x 96. Row 10 lies in the upper half of
    // the 96 rows and row 85 in the lower.
    ASSERT_EQ(view.Bitmap().Width(), 64);
    EXPECT_TRUE(isBlue(pixel(view, 32, 10)));
    EXPECT_TRUE(isRed(pixel(view, 32, 85)));
    QTest::mouseClick(v->bt_Undo, Qt::LeftButton);
    ASSERT_EQ(view.Bitmap().Width(), 96);
    EXPECT_TRUE(isRed(pixel(view, 10, 32)));
    // The snapshot stays: a second undo shows the same image again.
    QTest::mouseClick(v->bt_Undo, Qt::LeftButton);
    ASSERT_EQ(view.Bitmap().Width(), 96);
    EXPECT_TRUE(isRed(pixel(view, 10, 32)));

    // Each turn takes a new snapshot over the last one, so after two turns the undo reaches the
    // state after the first, not the original.
    QTest::mouseClick(v->bt_RotateLeft, Qt::LeftButton);
    QTest::mouseClick(v->bt_RotateLeft, Qt::LeftButton);
    ASSERT_EQ(view.Bitmap().Width(), 96);
    EXPECT_TRUE(isBlue(pixel(view, 10, 32))) << "a half turn";
    QTest::mouseClick(v->bt_Undo, Qt::LeftButton);
    ASSERT_EQ(view.Bitmap().Width(), 64) << "back to one turn, no further";
    EXPECT_TRUE(isBlue(pixel(view, 32, 10)));
    // Turns the other way: from the state with blue on top, a right turn brings blue back to the
    // right and red to the left.
    QTest::mouseClick(v->spSkinSpeedButton8, Qt::LeftButton);
    ASSERT_EQ(view.Bitmap().Width(), 96);
    EXPECT_TRUE(isRed(pixel(view, 10, 32)));
    // The gauge has moved off zero, so the operations do report their progress.
    EXPECT_GT(v->spSkinGauge1->value(), 0);
}

TEST_F(AViewer, AppliesSharpenAtOneAndContrastAtZeroOnlyThroughTheirButtons) {
    auto v = openViewer();
    TImgView& view = *v->ImgView1;
    TIEBitmap original;
    // A copy, since the view's own bitmap is changed by the operations that follow.
    original.Assign(view.Bitmap());

    v->bar_sharpen->setValue(40);
    v->bar_Contrast->setValue(-35);
    EXPECT_EQ(v->Label1->text(), KTr("Sharpen ( %1 )").arg(40));
    EXPECT_EQ(v->Label2->text(), KTr("Contrast ( %1 )").arg(-35));
    // The sliders set only labels and amounts; the picture waits for the buttons.
    EXPECT_TRUE(samePixels(view.Bitmap(), original)) << "a slider alone changes nothing";

    v->bar_sharpen->setValue(1);
    QTest::mouseClick(v->spSkinButton1, Qt::LeftButton);
    EXPECT_FALSE(samePixels(view.Bitmap(), original)) << "sharpen 1 still sharpens";
    TIEBitmap sharpened;
    sharpened.Assign(view.Bitmap());
    v->bar_Contrast->setValue(0);
    QTest::mouseClick(v->spSkinButton2, Qt::LeftButton);
    EXPECT_TRUE(samePixels(view.Bitmap(), sharpened)) << "contrast 0 changes nothing";
    // ... but it took the undo snapshot: undo no longer reaches the original.
    QTest::mouseClick(v->bt_Undo, Qt::LeftButton);
    // If contrast 0 had been skipped altogether, this undo would have brought back the unsharpened
    // original.
    EXPECT_TRUE(samePixels(view.Bitmap(), sharpened));

    QTest::mouseClick(v->bt_Gray, Qt::LeftButton);
    // Equal channels are the sign of a gray pixel; this spot was red before.
    const TRGB g = pixel(view, 10, 10);
    EXPECT_TRUE(g.r == g.g && g.g == g.b);
    v->ColorCombo->setCurrentText(KTr("흰색"));
    EXPECT_EQ(view.Background(), QColor(Qt::white));
}

TEST_F(AViewer, ZoomsBySliderAndSize100AndFitsAgainWhenAskedTo) {
    auto v = openViewer();
    TImgView& view = *v->ImgView1;
    EXPECT_FALSE(v->ImageZoom->isEnabled());
    // The fit fills the view: far above 100 % for a 96 x 64 image.
    EXPECT_GT(view.Zoom(), 300);

    v->ckAutofit->setChecked(false);
    EXPECT_TRUE(v->ImageZoom->isEnabled());
    // At 250 % the image measures 96 x 2.5 = 240 by 64 x 2.5 = 160 pixels.
    v->ImageZoom->setValue(250);
    EXPECT_EQ(v->Label3->text(), KTr("Zoom ( %1% )").arg(250));
    EXPECT_DOUBLE_EQ(view.Zoom(), 250);
    EXPECT_EQ(view.ImageRect().size(), QSize(240, 160));

    QTest::mouseClick(v->bt_Size, Qt::LeftButton);
    EXPECT_EQ(v->Label3->text(), KTr("Zoom ( %1% )").arg(100));
    EXPECT_EQ(v->ImageZoom->value(), 100);
    EXPECT_EQ(view.ImageRect().size(), QSize(96, 64));
    // Pixel for pixel: the view shows the image's own colours at its own size.
    const QImage shown = view.grab().toImage();
    const QRect r = view.ImageRect();
    // Columns 47 and 48 lie on either side of the border between red and blue, so a shift by one
    // pixel shows. (95, 63) is the last pixel of the image.
    for (const QPoint at : {QPoint(5, 5), QPoint(47, 30), QPoint(48, 30), QPoint(95, 63)}) {
        const TRGB c = pixel(view, at.x(), at.y());
        // The image's corner within the widget is added, because the image does not fill the view
        // at this zoom.
        EXPECT_EQ(shown.pixel(r.topLeft() + at), qRgb(c.r, c.g, c.b)) << at.x() << "," << at.y();
    }

    // The largest zoom scrolls, by dragging the image.
    v->ImageZoom->setValue(1000);
    // At 1000 % the image is 960 pixels wide. Unless it exceeds the view there is nothing to
    // scroll, and the drag below would prove nothing.
    ASSERT_GT(view.ImageRect().width(), view.width());
    view.SetViewOrigin(QPoint(0, 0));
    const QPoint before = view.ViewOrigin();
    const QPoint start(view.width() / 2, view.height() / 2);
    QTest::mousePress(&view, Qt::LeftButton, {}, start);
    // Built by hand so that the event says the left button is held during the move, which is what
    // makes it a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(-40, 0)), QPointF(), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, start + QPoint(-40, 0));
    // Dragging the image 40 pixels to the left moves the visible part 40 pixels to the right, so
    // the origin grows.
    EXPECT_EQ(view.ViewOrigin().x(), before.x() + 40);
    EXPECT_EQ(v->Label3->text(), KTr("Zoom ( %1% )").arg(1000));

    // Size 100% while fitting turns the fit off; checking it turns it back on.
    v->ckAutofit->setChecked(true);
    EXPECT_FALSE(v->ImageZoom->isEnabled());
    EXPECT_GT(view.Zoom(), 300);
    EXPECT_EQ(v->Label3->text(), KTr("Zoom ( %1% )").arg(int(view.Zoom())));
    // The button must also clear the checkbox; with the fit still on, the zoom could not stay at
    // 100 %.
    QTest::mouseClick(v->bt_Size, Qt::LeftButton);
    EXPECT_FALSE(v->ckAutofit->isChecked());
    EXPECT_TRUE(v->ImageZoom->isEnabled());
    EXPECT_DOUBLE_EQ(view.Zoom(), 100);
}

TEST_F(AViewer, SavesTheShownImageWithTheMainWindowsOptions) {
    m_window->JpgQuality->setValue(80);
    m_window->EXIF_01->setText("(c) Ann");
    m_window->EXIF_02->setText("작가");
    m_window->TIFF_UNCOMPRESSED->setCurrentIndex(5);  // LZW
    auto v = openViewer();
    QTest::mouseClick(v->bt_RotateLeft, Qt::LeftButton);

    // Typed without an extension; the dialog's default suffix makes it saved.jpg.
    const TDialogSeen jpg = save(*v, ImagePath("saved"));
    EXPECT_EQ(jpg.title, KTr("Save as JPG file"));
    EXPECT_EQ(jpg.filters, QStringList{KTr("JPG files (*.jpg)")});
    EXPECT_EQ(jpg.suffix, "jpg");
    // The source's folder and the conversion's name for it, never the source's
    // own; the viewer asks before replacing (below).
    EXPECT_FALSE(jpg.confirmsOverwrite);
    EXPECT_EQ(jpg.directory.toStdString(), m_dir.Path().string());
    EXPECT_EQ(jpg.proposed, "camera_Kv.jpg");
    const std::string jpgFile = ImagePath("saved.jpg");
    ASSERT_TRUE(fs::exists(jpgFile));
    // The turned size, so what is saved is the picture as shown and not the file on disk.
    EXPECT_EQ(exif(jpgFile, "ImageSize"), "64x96");
    // A JPEG source brings its own progressive state into the record when it
    // loads, replacing the flag set at opening: this baseline source saves baseline.
    EXPECT_EQ(exif(jpgFile, "EncodingProcess"), "Baseline DCT, Huffman coding");
    EXPECT_EQ(exif(jpgFile, "Make"), "Kelvara Camera");
    EXPECT_EQ(exif(jpgFile, "Software"), "Kelvara v1.0");
    EXPECT_EQ(exif(jpgFile, "Copyright"), "(c) Ann");
    EXPECT_EQ(exif(jpgFile, "XPAuthor"), "작가");
    // The grid was filled again and shows the new file.
    ASSERT_TRUE(kelvara::test::WaitForThumbnails(*m_grid));
    EXPECT_GE(IndexOf("saved.jpg"), 0);

    // Switches the save to TIFF, and with it the filter, the suffix and the proposed name.
    v->spSkinCheckRadioBox2->setChecked(true);
    const TDialogSeen tif = save(*v, ImagePath("saved.tif"));
    EXPECT_EQ(tif.title, KTr("Save as JPG file"));
    EXPECT_EQ(tif.filters, QStringList{KTr("TIFF files (*.tif)")});
    EXPECT_EQ(tif.suffix, "tif");
    EXPECT_EQ(tif.directory.toStdString(), m_dir.Path().string());
    EXPECT_EQ(tif.proposed, "camera_Kv.tif");
    const std::string tifFile = ImagePath("saved.tif");
    // With -D tiffinfo also reads and decompresses the image data, so damaged strips would show
    // and not only bad tags.
    const auto info = RunCommand({"tiffinfo", "-D", tifFile});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Compression Scheme: LZW"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Image Width: 64 Image Length: 96"), std::string::npos) << info.out;
    EXPECT_EQ(exif(tifFile, "Software"), "Kelvara v1.0");
    EXPECT_EQ(exif(tifFile, "Make"), "Kelvara Camera");
}

// A RAW file shows and saves as a conversion with the main window's RAW
// settings would make it: developed accurately into ProPhoto RGB, 16 bits kept
// through a turn and every adjustment, the profile shown and saved with it.
TEST_F(AViewer, DevelopsARawFileWithTheMainWindowsRawSettings) {
    kelvara::test::DngFixtureOptions chart;
    chart.width = 768;
    chart.height = 512;
    // Without an embedded preview the picture can come only from developing the RAW data.
    chart.withPreview = false;
    chart.colorChart = true;
    kelvara::test::WriteDngFixture(ImagePath("chart.dng"), chart);
    Browse();
    ClickEntry("chart.dng");
    m_window->RawDevelop->setCurrentIndex(1);     // accurate
    m_window->RawColorSpace->setCurrentIndex(3);  // ProPhoto RGB
    m_window->RawDepth->setCurrentIndex(1);       // 16 bits
    auto v = openViewer();
    // 48 bits a pixel are 16 for each of the three channels, the depth chosen in the main window.
    EXPECT_EQ(v->ImgView1->IO().Bitmap().PixelFormat(), ie48RGB);
    EXPECT_FALSE(v->ImgView1->Params().InputICC.empty());
    // Four quarter turns end where they began, so the chart stands upright again for the scoring
    // at the end.
    QTest::mouseClick(v->bt_RotateLeft, Qt::LeftButton);
    QTest::mouseClick(v->bt_RotateLeft, Qt::LeftButton);
    QTest::mouseClick(v->bt_RotateLeft, Qt::LeftButton);
    QTest::mouseClick(v->bt_RotateLeft, Qt::LeftButton);  // a whole turn: the picture stays
    EXPECT_EQ(v->ImgView1->IO().Bitmap().PixelFormat(), ie48RGB);
    // Each adjustment works on the 16 bits: it changes them, keeps them 16-bit,
    // and its undo gives back exactly the picture before it.
    const auto pixels = [&] {
        // Compares raw bytes, so a change in the low half of a 16-bit value counts too. A pixel
        // takes 6 bytes, so a row of 768 gives 4608; padding behind it is left out.
        const TIEBitmap& b = v->ImgView1->IO().Bitmap();
        std::vector<uint8_t> all;
        for (int y = 0; y < b.Height(); ++y)
            all.insert(all.end(), b.Scanline(y), b.Scanline(y) + size_t(b.Width()) * 6);
        return all;
    };
    // Neither amount may be zero here, or its button would leave the pixels as they are and the
    // check for a change would fail.
    v->bar_Contrast->setValue(30);
    v->bar_sharpen->setValue(20);
    // Taken after the turns and before the first adjustment. Each round undoes its own step, so
    // the next starts from this same picture.
    const std::vector<uint8_t> before = pixels();
    for (QPushButton* step :
         {v->spSkinButton2, v->spSkinButton1, v->spSkinSpeedButton1, v->bt_Gray}) {
        // Adds the button's name to a failure, which the shared line numbers in the loop would not
        // tell.
        SCOPED_TRACE(step->objectName().toStdString());
        QTest::mouseClick(step, Qt::LeftButton);
        EXPECT_EQ(v->ImgView1->IO().Bitmap().PixelFormat(), ie48RGB);
        EXPECT_NE(pixels(), before);
        QTest::mouseClick(v->bt_Undo, Qt::LeftButton);
        EXPECT_EQ(pixels(), before);
    }

    v->spSkinCheckRadioBox2->setChecked(true);
    save(*v, ImagePath("chart_saved.tif"));
    // With the adjustments undone and the turns cancelled out, the score measures the development
    // and the saved profile alone.
    const kelvara::test::ChartScore s = kelvara::test::ScoreChartFile(ImagePath("chart_saved.tif"));
    EXPECT_TRUE(s.tagged);
    EXPECT_LE(s.mean, 0.05);
    EXPECT_EQ(kelvara::test::ReadTiffForScore(ImagePath("chart_saved.tif")).bits, 16);
}

TEST_F(AViewer, ReplacesAnExistingFileOnlyAfterAYes) {
    auto v = openViewer();
    const std::string target = ImagePath("taken.jpg");
    // Three bytes that are no image, so any write to the file is certain to show.
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    kelvara::test::WriteBytes(target, old);
    {
        TModalAnswerer no(QMessageBox::No);
        // The dialog does not ask about overwriting, so it closes with the name accepted and the
        // viewer's own question follows; save() still sees its dialog run.
        save(*v, target);
        ASSERT_EQ(no.Count(), 1);
        EXPECT_EQ(
            no.At(0).text,
            KTr("%1 파일이 이미 있습니다.\n바꾸시겠습니까?").arg(QString::fromStdString(target)));
        EXPECT_EQ(no.At(0).defaultButton, QMessageBox::No) << "Enter keeps the file";
    }
    EXPECT_EQ(kelvara::test::ReadBytes(target), old);
    {
        TModalAnswerer yes(QMessageBox::Yes);
        save(*v, target);
        EXPECT_EQ(yes.Count(), 1);
    }
    EXPECT_NE(kelvara::test::ReadBytes(target), old);
    // A changed file is not enough: the tag shows that the new content is a finished save.
    EXPECT_EQ(exif(target, "Software"), "Kelvara v1.0");
}

TEST_F(AViewer, KeepsTheExifDeletionOfACancelledSave) {
    m_window->EXIF_01->setText("(c) Ann");
    auto v = openViewer();
    // Asks for the metadata to be left out. The removal acts on the viewer's own record before the
    // dialog opens, so cancelling does not bring it back.
    v->RbExif->setChecked(true);
    save(*v, "");
    EXPECT_FALSE(fs::exists(ImagePath("kept.jpg")));

    // Cleared before the second save, so the missing Make can only stem from the cancelled one.
    v->RbExif->setChecked(false);
    save(*v, ImagePath("kept.jpg"));
    const std::string file = ImagePath("kept.jpg");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(exif(file, "Make"), "") << "the camera's metadata went with the cancelled save";
    EXPECT_EQ(exif(file, "Software"), "Kelvara v1.0");
    EXPECT_EQ(exif(file, "Copyright"), "(c) Ann");
}

TEST_F(AViewer, ReportsAFileItCannotCreateAndStaysOpen) {
    auto v = openViewer();
    TModalAnswerer errors;
    // The folder "missing" is never created, so the write must fail and the message must give that
    // as the reason.
    const std::string target = ImagePath("missing/x.jpg");
    save(*v, target);
    ASSERT_EQ(errors.Count(), 1);
    EXPECT_EQ(errors.At(0).icon, QMessageBox::Critical);
    EXPECT_EQ(errors.At(0).text.toStdString(),
              IECannotCreate(target, IETr("폴더가 없습니다")).what());
    // The error leaves the viewer open, so the user can try another name without losing the
    // picture.
    EXPECT_TRUE(v->isVisible());
}

TEST_F(AViewer, ReportsAFileGoneSinceTheGridWasFilledAndOpensNothing) {
    // Removed after the grid was filled, so the entry is still listed and current though its file
    // is gone.
    fs::remove(ImagePath("camera.jpg"));
    TModalAnswerer errors;
    // Watches for a viewer for 500 ms. The 600 ms wait further down outlasts it, so a viewer that
    // opened late would be noticed too.
    TWhenModal<TFView> never([](TFView&) {}, 500);
    QTest::mouseClick(m_window->spSkinSpeedButton4, Qt::LeftButton);
    ASSERT_EQ(errors.Count(), 1);
    EXPECT_EQ(errors.At(0).icon, QMessageBox::Critical);
    EXPECT_EQ(errors.At(0).text.toStdString(), IECannotOpen(ImagePath("camera.jpg")).what());
    QTest::qWait(600);
    EXPECT_FALSE(never.Ran());
}

// A file whose image cannot be decoded opens no viewer; its reason shows. A cut
// JPEG opens (filled in as far as it goes) and says so before it is saved.
TEST_F(AViewer, OpensNoViewerOnAnImageItCannotDecodeAndSaysACutOneIsCut) {
    // Written whole first, so that the grid can list and select it; the cut comes afterwards and
    // only the viewer meets the damaged file.
    kelvara::test::WriteDngFixture(ImagePath("half.dng"));
    Browse();
    ClickEntry("half.dng");
    std::vector<uint8_t> bytes = kelvara::test::ReadBytes(ImagePath("half.dng"));
    // Half the length keeps the headers readable in front and loses image data, hence the reason
    // "ends early".
    bytes.resize(bytes.size() / 2);
    kelvara::test::WriteBytes(ImagePath("half.dng"), bytes);
    {
        TModalAnswerer errors;
        TWhenModal<TFView> viewer([](TFView&) {}, 1500);
        QTest::mouseClick(m_window->spSkinSpeedButton4, Qt::LeftButton);
        QTest::qWait(300);
        EXPECT_FALSE(viewer.Ran()) << "no black viewer";
        ASSERT_EQ(errors.Count(), 1);
        EXPECT_EQ(errors.At(0).icon, QMessageBox::Critical);
        const std::string text = errors.At(0).text.toStdString();
        EXPECT_EQ(text, IETrCF("window", "%1 파일을 디코딩할 수 없습니다: %2",
                               ImagePath("half.dng"), IETr(kIEEndsEarly)));
    }

    // Noise, so that the scan data is most of the file and a cut lands in it.
    TImgIO noise;
    noise.Bitmap().Allocate(160, 120, ie24RGB);
    // The casts keep the low 8 bits, so neighbouring pixels differ sharply and compress badly. At
    // x = 10, y = 10 red is 70 ^ 130 = 196, green is 320 - 256 = 64 and blue is 50 ^ 10 = 56.
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x)
            noise.Bitmap().SetPixelRGB(
                x, y, TRGB{uint8_t(x * 7 ^ y * 13), uint8_t(x * 31 + y), uint8_t(y * 5 ^ x)});
    noise.SaveToFileJpeg(ImagePath("cut.jpg"));
    bytes = kelvara::test::ReadBytes(ImagePath("cut.jpg"));
    // Keeps 60 %, so the cut falls in the scan data and the decoder still has an image to fill in.
    bytes.resize(bytes.size() * 6 / 10);
    kelvara::test::WriteBytes(ImagePath("cut.jpg"), bytes);
    // Opened directly, without the grid and without being shown.
    TFView v(*m_window);
    v.Open(ImagePath("cut.jpg"));
    // The warning below depends on this mark, so the test stops here if the cut went unnoticed.
    ASSERT_TRUE(v.ImgView1->IO().Truncated);
    TModalAnswerer no(QMessageBox::No);
    // This question comes before the save dialog, unlike the one about replacing a file. Should a
    // dialog appear anyway it is rejected, so the test cannot hang, and Ran() reports it.
    TWhenModal<QFileDialog> dialog([](QFileDialog& d) { d.reject(); }, 1500);
    QTest::mouseClick(v.BtSave, Qt::LeftButton);
    ASSERT_EQ(no.Count(), 1);
    EXPECT_NE(no.At(0).text.toStdString().find(ImagePath("cut.jpg")), std::string::npos);
    EXPECT_EQ(no.At(0).text,
              KTr("%1\n\n이 파일은 이미지 데이터가 끝나기 전에 잘려 있어, 빠진 부분이 채워져 "
                  "있습니다.\n그래도 저장하시겠습니까?")
                  .arg(QString::fromStdString(ImagePath("cut.jpg"))))
        << "says it is cut";
    EXPECT_EQ(no.At(0).defaultButton, QMessageBox::No);
    QTest::qWait(200);
    EXPECT_FALSE(dialog.Ran()) << "No saves nothing";
}
