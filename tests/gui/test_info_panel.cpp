// The information panel: preview, the three labels and the 21-row list.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "app/main_window.h"
#include "convert/info_list.h"
#include "imaging/ie_errors.h"
#include "imaging/io_params.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/test_util.h"
#include "widgets/img_m_view.h"
#include "widgets/img_view.h"
#include "widgets/rollup_panel.h"
#include "widgets/translate.h"

using kelvara::test::TempDir;

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Shows the information panel of a main window for files that a test writes into m_dir. A test
// first writes its images, then calls browse, which fills the grid and waits for the thumbnails,
// and then clickEntry, which selects a file as a mouse would. After that it reads the labels, the
// list and the preview straight from the window's widgets. The settings file lives in a folder of
// its own, apart from the images being browsed.
class AnInformationPanel : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = std::make_unique<TFmain>(m_settings.File("kelvara.ini"));
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void browse() {
        m_window->SelectFolderInTree(QString::fromStdString(m_dir.Path().string()));
        m_window->DirTreeViewDblClick();
        ASSERT_TRUE(kelvara::test::WaitForThumbnails(*m_window->ImgMView1));
    }
    // Clicks the entry of that caption, as the user does.
    void clickEntry(const QString& caption) {
        // Looks for the entry by probing the viewport every 8 pixels and clicks 30 pixels right of
        // and below the first hit, which lies near the entry's corner. An entry outside the
        // visible part is not found and counts as a failure. ImageAtPos is negative between
        // entries, so the index is tested before the caption is asked for.
        TImgMView* grid = m_window->ImgMView1;
        QWidget* vp = grid->viewport();
        for (int y = 0; y < vp->height(); y += 8)
            for (int x = 0; x < vp->width(); x += 8) {
                const int i = grid->ImageAtPos(x, y);
                if (i >= 0 && grid->ImageCaption(i) == caption) {
                    QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(x + 30, y + 30));
                    return;
                }
            }
        ADD_FAILURE() << "no entry " << caption.toStdString();
    }
    Rows rows() const {
        Rows r;
        QTreeWidget* list = m_window->ListView1;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            r.emplace_back(list->topLevelItem(i)->text(0).toStdString(),
                           list->topLevelItem(i)->text(1).toStdString());
        return r;
    }
    std::string label(QLabel* l) const { return l->text().toStdString(); }
    std::vector<TElidedLabel*> labels() const {
        return {m_window->Label_Pixel, m_window->Label_Bit, m_window->Label_File};
    }
    // Each label shows its whole text without a tooltip, or a cut text ending in
    // "…" that fits the label, with the whole text as its tooltip.
    void expectWholeOrCutWithTooltip() const {
        // The text drawn is measured with the label's own font, so the check holds for whatever
        // font and panel width the window has. An empty tooltip is demanded for whole texts, so
        // one left over from an earlier, narrower layout is caught too.
        for (TElidedLabel* l : labels()) {
            SCOPED_TRACE(label(l));
            const QString shown = l->ShownText();
            EXPECT_LE(l->fontMetrics().horizontalAdvance(shown), l->contentsRect().width());
            if (shown == l->text()) {
                EXPECT_TRUE(l->toolTip().isEmpty());
            } else {
                EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
                EXPECT_EQ(l->toolTip(), l->text());
            }
        }
    }
    // Compares with the caption as displayed, so a translated caption has to be passed through
    // IETr. Returns null when no row has it.
    QTreeWidgetItem* row(const QString& caption) const {
        QTreeWidget* list = m_window->ListView1;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0) == caption) return list->topLevelItem(i);
        return nullptr;
    }

    // Members are destroyed in reverse order, so the window goes first and both folders still
    // exist while it shuts down.
    TempDir m_dir, m_settings;
    std::unique_ptr<TFmain> m_window;
};

}  // namespace

TEST_F(AnInformationPanel, ShowsTheCameraValuesOfAJpegAndItsPreviewUpright) {
    kelvara::test::CameraJpegOptions camera;
    camera.orientation = 6;
    kelvara::test::WriteCameraJpeg(m_dir.File("camera.jpg"), camera);
    browse();
    clickEntry("camera.jpg");

    // The label gives the size as stored, 96 x 64, although orientation 6 calls for a quarter
    // turn. The preview checked further down is the part that is turned, hence higher than wide.
    EXPECT_EQ(label(m_window->Label_Pixel), IETrF("Pixel : %1 x %2", 96, 64));
    EXPECT_EQ(label(m_window->Label_Bit), IETrF("Bit-Depht : %1-Bit color", 24));
    EXPECT_EQ(label(m_window->Label_File), IETrF("File : %1", "camera.jpg"));
    // The values the program words itself come from the catalogue too.
    const Rows expected = {
        {IETr("Make"), "Kelvara Camera"},
        {IETr("Model"), "KC-1"},
        {IETr("Software"), "Kelvara Test"},
        {IETr("Date/Time"), "2026:12:14 10:00:00"},
        {IETr("Date/Time Original"), "2026:12:14 09:59:58"},
        {IETr("Shutter Speed"), "1/125 s"},
        {IETr("F-Number"), "F8"},
        {IETr("White Balance"), IETr("Auto white balance")},
        {IETr("Focal Length"), "35 mm"},
        {IETr("Exposure Bias Value"), "-0.5 eV"},
        {IETr("Metering Mode"), IETr("multi-segment")},
        {IETr("ISO"), "400"},
        {IETr("Exposure Mode"), IETr("Manual exposure")},
        {IETr("Copyright"), "(c) Kelvara"},
        {IETr("Windows XP.........."), "....................."},
        {IETr("Author"), "Ann"},
        {IETr("Title"), "한글 title"},
        {IETr("Subject"), ""},
        {IETr("Keywords"), ""},
        {IETr("Comment"), ""},
        {IETr("EXIF Version"), "0220"},
    };
    // Compares captions, values and order of all 21 rows at once. Rows without a value stay in the
    // list with an empty text.
    EXPECT_EQ(rows(), expected);
    const QImage preview = m_window->ImgView1->DisplayImage();
    ASSERT_FALSE(preview.isNull());
    EXPECT_GT(preview.height(), preview.width()) << "orientation 6 shows the picture upright";

    // A second click on the same entry rebuilds the list rather than adding to it.
    clickEntry("camera.jpg");
    EXPECT_EQ(rows().size(), 21u);
}

// A camera newer than the RAW decoder: the panel shows the camera's preview,
// upright, and the size a conversion makes, or the photograph's when its
// preview is too small to convert.
TEST_F(AnInformationPanel, ShowsARawFileNewerThanTheDecoderByItsPreview) {
    kelvara::test::DngFixtureOptions phone = kelvara::test::JpegXlDngOptions(480, 320);
    phone.orientation = 6;
    kelvara::test::WriteDngFixture(m_dir.File("phone.dng"), phone);
    // The same options are reused, so small.dng differs from phone.dng only in its preview of 160
    // x 120. Both must report the same size: 480 x 320 turned by orientation 6 becomes 320 x 480,
    // and the small preview's own size must not appear.
    phone.previewWidth = 160;
    phone.previewHeight = 120;
    kelvara::test::WriteDngFixture(m_dir.File("small.dng"), phone);
    browse();
    for (const char* name : {"phone.dng", "small.dng"}) {
        SCOPED_TRACE(name);
        clickEntry(name);
        EXPECT_EQ(label(m_window->Label_Pixel), IETrF("Pixel : %1 x %2", 320, 480));
        EXPECT_EQ(row("Model")->text(1), "Synthetic DNG");
        const QImage preview = m_window->ImgView1->DisplayImage();
        ASSERT_FALSE(preview.isNull());
        EXPECT_GT(preview.height(), preview.width()) << "orientation 6 shows the picture upright";
    }
}

TEST_F(AnInformationPanel, ShowsTheResetRecordForAFileWithoutExif) {
    kelvara::test::WritePlainJpeg(m_dir.File("plain.jpg"), 50, 40);
    browse();
    clickEntry("plain.jpg");
    EXPECT_EQ(label(m_window->Label_Pixel), IETrF("Pixel : %1 x %2", 50, 40));
    // The rows of a record that read no EXIF, whose values the information
    // list's own test spells out.
    Rows expected;
    // A default constructed record stands for a file without EXIF. Running it through
    // IEExifInfoRows ties this test to the panel showing that record, not to the wording of its
    // rows.
    for (const TIEInfoRow& row : IEExifInfoRows(TIOParamsVals()))
        expected.emplace_back(row.Caption, row.Value);
    EXPECT_EQ(rows(), expected);
}

TEST_F(AnInformationPanel, ReportsAFileDeletedSinceTheFillAndKeepsWhatItShowed) {
    kelvara::test::WriteCameraJpeg(m_dir.File("a.jpg"));
    kelvara::test::WritePlainJpeg(m_dir.File("b.jpg"), 20, 20);
    browse();
    clickEntry("a.jpg");
    const Rows before = rows();
    const std::string pixel = label(m_window->Label_Pixel);
    // Removed after the grid was filled, so the entry is still there to be clicked while its file
    // is gone.
    std::filesystem::remove(m_dir.File("b.jpg"));

    TModalAnswerer answers;
    clickEntry("b.jpg");
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_EQ(answers.At(0).text.toStdString(), IECannotOpen(m_dir.File("b.jpg")).what());
    EXPECT_EQ(answers.At(0).icon, QMessageBox::Critical);
    // The rows, the size and the file name must all still be those of a.jpg, so a failed read may
    // not leave the panel half changed.
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(label(m_window->Label_Pixel), pixel);
    EXPECT_EQ(label(m_window->Label_File), IETrF("File : %1", "a.jpg"));
}

TEST_F(AnInformationPanel, CutsLongTextsWithAnEllipsisAndShowsThemWholeOnHover) {
    kelvara::test::CameraJpegOptions camera;
    camera.make = "Kelvara Camera Works of the Northern Hemisphere, Optical Division";
    const std::string name = "a_photograph_named_at_far_greater_length_than_the_panel_is_wide.jpg";
    kelvara::test::WriteCameraJpeg(m_dir.File(name), camera);
    browse();
    clickEntry(QString::fromStdString(name));

    // The texts stay whole; only their drawing is cut.
    EXPECT_EQ(label(m_window->Label_File), IETrF("File : %1", name));
    EXPECT_EQ(label(m_window->Label_Bit), IETrF("Bit-Depht : %1-Bit color", 24));
    EXPECT_TRUE(m_window->Label_File->IsElided());
    expectWholeOrCutWithTooltip();

    QTreeWidget* list = m_window->ListView1;
    QTreeWidgetItem* make = row(IETr("Make"));
    ASSERT_NE(make, nullptr);
    // Makes sure the value really is too wide for its column; if it fitted, the tooltip check
    // below would say nothing about cut texts.
    ASSERT_LT(list->columnWidth(1), list->fontMetrics().horizontalAdvance(make->text(1)))
        << "the value is wider than its column";
    // The column ends at the list's edge, where the view cuts the value with "…".
    EXPECT_LE(list->header()->sectionViewportPosition(1) + list->columnWidth(1),
              list->viewport()->width());
    EXPECT_EQ(make->toolTip(1), QString::fromStdString(camera.make));
    // The captions' column must hold each caption with room to spare, so narrowing falls on the
    // values and not on the captions.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QString caption = list->topLevelItem(i)->text(0);
        EXPECT_GT(list->columnWidth(0), list->fontMetrics().horizontalAdvance(caption))
            << caption.toStdString();
    }

    // With room enough the labels show whole again, without tooltips.
    m_window->resize(1800, m_window->height());
    // The labels are laid out and cut anew through the event loop, so the test waits for the file
    // label to become whole before it checks the three labels and their tooltips.
    m_window->spSkinSplitter2->setSizes({600, 1200});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_window->Label_File->IsElided(); }, 5000));
    expectWholeOrCutWithTooltip();
}

TEST_F(AnInformationPanel, KeepsEightRowsOfTheListInViewWithEveryOptionPanelOpen) {
    kelvara::test::WriteCameraJpeg(m_dir.File("camera.jpg"));
    browse();
    clickEntry("camera.jpg");
    const std::vector<TRollUpPanel*> options = {m_window->spSkinExPanel3, m_window->spSkinExPanel1,
                                                m_window->spSkinExPanel4, m_window->spSkinExPanel2};
    // False is the open state. With all four option panels open the column is at its most crowded,
    // which is when the list is in danger of being squeezed.
    for (TRollUpPanel* panel : options) panel->SetRollState(false);
    QTreeWidget* list = m_window->ListView1;
    // Laid out: the panels at their full height and the list at its smallest or more.
    const auto laidOut = [&] {
        for (TRollUpPanel* panel : options)
            if (panel->height() != panel->FullHeight()) return false;
        return list->height() >= list->minimumSizeHint().height();
    };
    ASSERT_TRUE(QTest::qWaitFor(laidOut, 5000));

    // Integer division counts whole rows, so one that is partly visible is left out: a viewport
    // 170 high with rows of 20 gives 8.
    const auto rowsInView = [list] {
        return list->viewport()->height() / list->visualItemRect(list->topLevelItem(0)).height();
    };
    EXPECT_GE(rowsInView(), 8);
    EXPECT_GT(m_window->spSkinPanel1Scroll->verticalScrollBar()->maximum(), 0)
        << "at the window's first size the column scrolls instead";

    // Rows of a larger font take more room, not fewer rows.
    QFont large = list->font();
    large.setPointSizeF(large.pointSizeF() * 2);
    // The larger font raises the row height and with it the minimum that laidOut compares against.
    // The second wait therefore ends when the list has grown to match, and eight rows must fit
    // again.
    list->setFont(large);
    ASSERT_TRUE(QTest::qWaitFor(laidOut, 5000));
    EXPECT_GE(rowsInView(), 8);
}
