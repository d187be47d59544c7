// The conversion window: opening from the main window, the copied options and
// labels, a run over the grid's selection, errors and closing.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <set>

#include "app/option_controls.h"
#include "app/pros_window.h"
#include "convert/run_log.h"
#include "tests/fixtures/dng_fixture.h"
#include "tests/gui/window_commands_fixture.h"
#include "tests/support/convert_fixtures.h"
#include "widgets/folder_edit.h"
#include "widgets/rollup_panel.h"
#include "widgets/translate.h"

using kelvara::test::TWhenModal;
namespace fs = std::filesystem;

namespace {

// Adds helpers for filling the test folder and building expected log lines. The expected text goes
// through the same KTr, IETrF and RunLogEndLine calls as the strings it is compared with, so the
// tests hold no second copy of the end line's wording.
class AConversionWindow : public kelvara::test::TMainWindowFixture {
protected:
    // Each name is resolved by ImagePath inside the test folder. Call it before Browse(), so that
    // the grid finds the files when it lists the folder.
    void writeJpegs(const std::vector<std::string>& names) {
        for (const std::string& n : names) kelvara::test::WriteCameraJpeg(ImagePath(n));
    }
    // Empty parts are kept: a log ending in a newline yields a last "", which the expected lists
    // below include, and an empty log yields a list holding one empty string, not an empty list.
    static QStringList logLines(const Tpros& w) { return w.Memo1->toPlainText().split('\n'); }
    // The log's line naming where the files went.
    QString folderLine(const std::string& folder = {}) const {
        // With no argument the test folder itself is meant, which fits runs that put their output
        // beside the sources.
        return QString::fromStdString(
            IETrF("저장 폴더: %1", folder.empty() ? m_dir.Path().string() : folder));
    }
    // The end line of a run in which every file was converted.
    static QString done() { return KTr(kRunLogAllConverted); }
    // The end line of a run with these counts.
    static QString endLine(size_t files, size_t converted, size_t failed, bool stopped = false) {
        // The counts are positional: files, converted, a third one fixed at 0, then failed.
        // endLine(6, 4, 2) therefore means six files, four converted and two failed.
        return QString::fromStdString(RunLogEndLine({files, converted, 0, failed}, stopped));
    }
};

}  // namespace

TEST_F(AConversionWindow, OpensOnlyWithASelection) {
    TModalAnswerer answers;
    // The callback is empty because only whether it ran matters: it would run if the conversion
    // window opened in spite of the empty selection.
    TWhenModal<Tpros> never([](Tpros&) {}, 300);
    m_window->JPG1->trigger();
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_EQ(answers.At(0).text, KTr("작업하실 이미지를 먼저 선택하세요!"));
    EXPECT_EQ(answers.At(0).title, "Kelvara v1.0");
    // Waiting 400 ms outlasts the 300 ms given to the watcher, so a window that opens late still
    // counts before Ran() is read.
    QTest::qWait(400);
    EXPECT_FALSE(never.Ran());
}

TEST_F(AConversionWindow, CountsTheSelectionInItsCaptionsAndRunsTheGaugeToIt) {
    std::vector<std::string> names;
    // Numbering from 10 gives f10.jpg to f21.jpg, so every stem is exactly three characters. The
    // substr(0, 3) in the closing loop relies on that to turn f10.jpg into f10_Kv.jpg.
    for (int i = 0; i < 12; ++i) names.push_back("f" + std::to_string(i + 10) + ".jpg");
    for (const std::string& n : names) kelvara::test::WritePlainJpeg(ImagePath(n), 24, 16);
    Browse();
    m_grid->SelectAll();

    bool checked = false;
    // Set up before the click that opens the window, because the test gets to work inside the
    // modal window only through this callback.
    TWhenModal<Tpros> inWindow([&](Tpros& w) {
        EXPECT_EQ(w.windowTitle(), KTr("모든 선택 파일을 JPG 또는 TIFF 파일로 변환"));
        EXPECT_EQ(w.spSkinExPanel1->Caption(),
                  KTrN("총 %1개의 이미지 선택", "총 %1개의 이미지 선택", 12).arg(12));
        EXPECT_EQ(w.spSkinGauge2->maximum(), 12);
        EXPECT_EQ(w.spSkinGauge2->value(), 0);
        EXPECT_TRUE(w.spSkinButton1->isDefault());
        EXPECT_TRUE(w.Engine().IO().Params.JPEG_Progressive);
        // The click returns when the whole run is over, so both gauges can be read on the next
        // lines: 12 for the files and 100 for the other gauge.
        QTest::mouseClick(w.spSkinButton1, Qt::LeftButton);
        EXPECT_EQ(w.spSkinGauge2->value(), 12);
        EXPECT_EQ(w.spSkinGauge1->value(), 100);
        checked = true;
    });
    QTest::mouseClick(m_window->spSkinSpeedButton3, Qt::LeftButton);
    ASSERT_TRUE(inWindow.Ran());
    EXPECT_TRUE(checked);
    for (const std::string& n : names)
        EXPECT_TRUE(fs::exists(ImagePath(n.substr(0, 3) + "_Kv.jpg"))) << n;
}

TEST_F(AConversionWindow, TakesTheMainWindowsOptionsAndStartsTheRestAtTheirDefaults) {
    writeJpegs({"a.jpg"});
    Browse();
    m_grid->SelectAll();
    // The main window's quality label reads "JPG Quality ( Best )" until its
    // slider first moves; the window copies the label, then the value.
    struct Case {
        int quality;
        QString expected;
    };
    // The order of the cases matters, since they share one main window. A Qt slider signals only a
    // change of value, so the first 100 leaves the label's initial text alone; going to 80 and
    // back to 100 rewrites it, now without the "JPG" prefix.
    for (const Case& c :
         {Case{100, KTr("JPG Quality ( Best )")}, Case{80, KTr("Quality ( %1 )").arg(80)},
          Case{100, KTr("Quality ( Best )")}}) {
        m_window->JpgQuality->setValue(c.quality);
        // A new window for each case, because the main window's state is taken over as the window
        // is prepared.
        Tpros w(*m_window);
        w.Prepare();
        EXPECT_EQ(w.Label4->text(), c.expected) << c.quality;
        EXPECT_EQ(w.JpgQuality->value(), c.quality);
    }

    m_window->OHCodes->setChecked(false);
    // The text expected for this entry further down, "DEFLATE ", ends in a space that is part of
    // the item's text.
    m_window->TIFF_UNCOMPRESSED->setCurrentIndex(10);
    m_window->Folder03->setChecked(true);
    m_window->UserFolderDir->SetText("/somewhere/else");
    m_window->EXIF_01->setText("(c) Ann");
    m_window->EXIF_06->setText("주석");
    Tpros w(*m_window);
    w.Prepare();
    // Options() gives the values the window would run with. The first checks cover what was set in
    // the main window above, those from the format on cover what starts at its default.
    const TConversionOptions o = w.Options();
    EXPECT_FALSE(o.optimizeHuffman);
    EXPECT_EQ(w.TIFF_UNCOMPRESSED->currentText(), "DEFLATE ");
    EXPECT_EQ(o.folderRule, TConversionFolderRule::ChosenFolder);
    EXPECT_EQ(o.userFolder, "/somewhere/else");
    EXPECT_EQ(o.copyright, "(c) Ann");
    EXPECT_EQ(o.comment, "주석");
    EXPECT_EQ(o.format, TConversionFormat::Jpeg);
    EXPECT_EQ(o.rotation, TConversionRotation::None);
    EXPECT_FALSE(o.autoWhite || o.grayscale || o.deleteExif);
    EXPECT_EQ(o.sharpen, 1);
    EXPECT_EQ(o.contrast, 0);
    EXPECT_EQ(w.Label12->text(), KTr("Sharpen ( %1 )").arg(1));
    EXPECT_EQ(w.Label13->text(), KTr("Contrast ( %1 )").arg(0));

    // Moving a slider rewrites its label at once. The minimums are taken from the controls, and
    // the labels pin them down: -100 for contrast and 10 for quality.
    w.bar_Contrast->setValue(w.bar_Contrast->minimum());
    EXPECT_EQ(w.Label13->text(), KTr("Contrast ( %1 )").arg(-100));
    w.bar_sharpen->setValue(35);
    EXPECT_EQ(w.Label12->text(), KTr("Sharpen ( %1 )").arg(35));
    w.JpgQuality->setValue(w.JpgQuality->minimum());
    EXPECT_EQ(w.Label4->text(), KTr("Quality ( %1 )").arg(10));
}

// Every option of the table has its control in the conversion window, and the
// stored ones in the main window too: a value other than the default, shown in
// the window, reads back unchanged.
TEST_F(AConversionWindow, ShowsAndReadsBackEveryOptionOfTheTable) {
    // Becomes a set of options in which each one differs from its default, so that a control that
    // is missing or not connected shows up as a default read back.
    TConversionOptions changed = DefaultConversionOptions();
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        if (o.kind == TConversionOptionKind::Text) {
            // The option's name is part of its text, so two text fields wired to each other's
            // controls would fail the comparison.
            changed.*o.text = std::string("text of ") + o.name;
            continue;
        }
        // Takes the top of the range unless the default is already there, then the bottom. With a
        // range of 10 to 100, a default of 100 becomes 10 and a default of 80 becomes 100.
        const int d = o.getInt(TConversionOptions{});
        o.setInt(changed, d == o.maxValue ? o.minValue : o.maxValue);
    }
    writeJpegs({"a.jpg"});
    Browse();
    m_grid->SelectAll();
    // The stored options come from the main window as the conversion window
    // opens; it shows the others, and those it has controls for.
    ShowConversionOptions(*m_window, changed, TOptionScope::Stored);
    Tpros w(*m_window);
    w.Prepare();
    // Has to follow Prepare(), which brings in the main window's values. It adds the options that
    // are not stored, which the main window could not pass on.
    ShowConversionOptions(w, changed);
    const TConversionOptions inConversion = w.Options();
    const TConversionOptions inMain = m_window->CurrentOptions();
    const TConversionOptions defaults = DefaultConversionOptions();
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        // Options in the group None are not stored. The main window was never given their changed
        // values, so it must still report the defaults for them.
        const bool stored = o.group != TSettingsGroup::None;
        if (o.kind == TConversionOptionKind::Text) {
            EXPECT_EQ(inConversion.*o.text, changed.*o.text) << o.name;
            EXPECT_EQ(inMain.*o.text, stored ? changed.*o.text : defaults.*o.text) << o.name;
        } else {
            EXPECT_EQ(o.getInt(inConversion), o.getInt(changed)) << o.name;
            EXPECT_EQ(o.getInt(inMain), o.getInt(stored ? changed : defaults)) << o.name;
        }
    }
}

TEST_F(AConversionWindow, ConvertsInTheOrderShownAndTheGridShowsTheOutputsAfterClosing) {
    writeJpegs({"a.jpg", "b.jpg", "c.jpg"});
    Browse();
    // The picking order differs from the grid's order on purpose; with a, b, c the test could not
    // tell which of the two the run follows.
    SelectInOrder({"c.jpg", "a.jpg", "b.jpg"});

    QStringList log;
    TWhenModal<Tpros> inWindow([&](Tpros& w) {
        QTest::mouseClick(w.spSkinButton1, Qt::LeftButton);
        // Copied while the window is open, since w is only at hand inside the callback.
        log = logLines(w);
    });
    m_window->JPG1->trigger();
    ASSERT_TRUE(inWindow.Ran());
    // Picked c, a, b: converted as the grid shows them.
    EXPECT_EQ(log, QStringList({"a.jpg....Loading", "a_Kv.jpg....Make", "b.jpg....Loading",
                                "b_Kv.jpg....Make", "c.jpg....Loading", "c_Kv.jpg....Make", "",
                                done(), folderLine(), ""}));
    // The grid lists the folder again after the window closes, so the test waits for its
    // thumbnails before reading captions that include the new files.
    ASSERT_TRUE(kelvara::test::WaitForThumbnails(*m_grid));
    EXPECT_EQ(GridCaptions(), (std::vector<std::string>{"a.jpg", "a_Kv.jpg", "b.jpg", "b_Kv.jpg",
                                                        "c.jpg", "c_Kv.jpg"}));
    EXPECT_EQ(m_grid->MultiSelectedImagesCount(), 0) << "the refresh drops the selection";
}

TEST_F(AConversionWindow, KeepsAFolderRuleChangedInTheWindowToItself) {
    writeJpegs({"a.jpg"});
    Browse();
    SelectInOrder({"a.jpg"});
    ASSERT_TRUE(m_window->Folder01->isChecked());

    QStringList log;
    TWhenModal<Tpros> first([&](Tpros& w) {
        // Both changes are made in the conversion window only: output goes to the "output"
        // subfolder and the format becomes TIFF, which gives output/a_Kv.tif.
        w.Folder02->setChecked(true);
        w.spSkinCheckRadioBox2->setChecked(true);
        QTest::mouseClick(w.spSkinButton1, Qt::LeftButton);
        log = logLines(w);
    });
    m_window->JPG1->trigger();
    ASSERT_TRUE(first.Ran());
    // Guards the access to log[1], which would be out of range if the run had logged nothing.
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[1], "output/a_Kv.tif....Make");
    EXPECT_TRUE(fs::exists(ImagePath("output/a_Kv.tif")));
    EXPECT_TRUE(m_window->Folder01->isChecked());

    // The selection is made afresh, because the window does not open without one.
    Browse();
    SelectInOrder({"a.jpg"});
    // Both start as false, so they pass only if the second window's callback has really read the
    // controls.
    bool sameFolderAgain = false, jpegAgain = false;
    TWhenModal<Tpros> second([&](Tpros& w) {
        sameFolderAgain = w.Folder01->isChecked() && !w.Folder02->isChecked();
        jpegAgain = w.ckRadioBox->isChecked();
    });
    m_window->JPG1->trigger();
    ASSERT_TRUE(second.Ran());
    EXPECT_TRUE(sameFolderAgain);
    EXPECT_TRUE(jpegAgain);
}

TEST_F(AConversionWindow, StopsAtAFileItCannotWriteAndStaysOpen) {
    writeJpegs({"a.jpg", "b.jpg"});
    Browse();
    SelectInOrder({"a.jpg", "b.jpg"});
    // This folder is never created, which is what makes the run fail.
    const std::string missing = ImagePath("no such folder");

    // Answers the error box raised during the run; it also records the icon and text checked at
    // the end.
    TModalAnswerer answers;
    QStringList log;
    bool stillOpen = false;
    TWhenModal<Tpros> inWindow([&](Tpros& w) {
        w.Folder03->setChecked(true);
        w.UserFolderDir->SetText(QString::fromStdString(missing));
        QTest::mouseClick(w.spSkinButton1, Qt::LeftButton);
        log = logLines(w);
        stillOpen = w.isVisible();
    });
    m_window->JPG1->trigger();
    ASSERT_TRUE(inWindow.Ran());
    EXPECT_TRUE(stillOpen);
    // A chosen folder that is not there stops the run before its first file.
    EXPECT_EQ(log.join(""), "");
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_EQ(answers.At(0).icon, QMessageBox::Critical);
    EXPECT_EQ(answers.At(0).text.toStdString(), IETrF("%1 폴더를 열 수 없습니다", missing));
}

TEST_F(AConversionWindow, StopsAfterTheFileInFlightWhenClosedDuringARunAndSaysSo) {
    writeJpegs({"a.jpg", "b.jpg", "c.jpg"});
    Browse();
    m_grid->SelectAll();

    // Built and shown directly, not through the menu, so that the test itself can start the run
    // and look at the window after it returns.
    Tpros w(*m_window);
    w.Prepare();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.lb_Count->text(), "0 / 3");
    bool openAfterFirstFile = false;
    // The first file's events carry the close: that file is finished, no other
    // is started, and the window closes once the run has returned.
    QTimer::singleShot(0, &w, [&] {
        // Runs from the event loop while the first file is being converted. The click must only
        // ask for a stop: the window has to stay visible here, because the run is still using it.
        w.spSkinButton2->click();
        openAfterFirstFile = w.isVisible();
    });
    // Called after the timer is armed, and returns when the run has stopped. The timer can fire
    // inside this call only because the run handles events as it works.
    w.spSkinButton1Click();
    EXPECT_TRUE(openAfterFirstFile);
    EXPECT_EQ(logLines(w), (QStringList{"a.jpg....Loading", "a_Kv.jpg....Make", "",
                                        endLine(3, 1, 0, true), folderLine(), ""}));
    EXPECT_EQ(w.lb_Count->text(), "1 / 3");
    EXPECT_TRUE(fs::exists(ImagePath("a_Kv.jpg")));
    EXPECT_FALSE(fs::exists(ImagePath("b_Kv.jpg")));
    // Collected in a set because directory_iterator gives no fixed order.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(m_dir.Path()))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg", "a_Kv.jpg"}))
        << "no partial or temporary file";
    // Closing is not complete when the run returns, so events are processed for up to two seconds
    // until the window is hidden.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }, 2000));
}

// "All files have been converted" only when they were; the gauge and "N / M"
// count the files converted, and the log says where they went.
TEST_F(AConversionWindow, EndsWithTheCountsAndCountsOnlyConvertedFiles) {
    struct Case {
        const char* label;
        std::vector<std::string> good, bad;
        int converted;
        QString endLine;
    };
    // In the mixed case six files are selected and two fail, so the total gauge has a maximum of 6
    // but stops at 4, and the label reads "4 / 6".
    const Case cases[] = {
        {"all converted", {"a.jpg", "b.jpg"}, {}, 2, done()},
        {"two of six broken",
         {"a.jpg", "b.jpg", "c.jpg", "d.jpg"},
         {"x.jpg", "y.jpg"},
         4,
         endLine(6, 4, 2)},
        {"all broken", {}, {"x.jpg", "y.jpg"}, 0, endLine(2, 0, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Empties the folder first, or the sources and outputs of the case before would be listed
        // and counted too.
        for (const auto& e : fs::directory_iterator(m_dir.Path())) fs::remove_all(e.path());
        writeJpegs(c.good);
        writeJpegs(c.bad);
        Browse();
        // Cut short once listed: the grid keeps them, the run cannot convert them.
        for (const std::string& n : c.bad) {
            std::vector<uint8_t> b = kelvara::test::ReadBytes(ImagePath(n));
            // Keeping only the first half leaves the start of the JPEG in place but loses the rest
            // of its image data.
            b.resize(b.size() / 2);
            kelvara::test::WriteBytes(ImagePath(n), b);
        }
        m_grid->SelectAll();
        Tpros w(*m_window);
        w.Prepare();
        w.spSkinButton1Click();
        const int total = int(c.good.size() + c.bad.size());
        EXPECT_EQ(w.spSkinGauge2->maximum(), total);
        EXPECT_EQ(w.spSkinGauge2->value(), c.converted);
        EXPECT_EQ(w.lb_Count->text(), QString("%1 / %2").arg(c.converted).arg(total));
        QStringList end = {"", c.endLine};
        // The folder line is expected only if something was written; when all files fail the log
        // ends with the end line and the final empty string.
        if (c.converted > 0) end << folderLine();
        end << "";
        const QStringList log = logLines(w);
        // Only the tail is compared, four lines or three, since the lines before it depend on the
        // files and their errors.
        EXPECT_EQ(log.mid(log.size() - end.size()), end);
    }
}

// A RAW+JPEG pair: both, or only the half the user keeps; the choice is the
// main window's stored option, changeable in the window for its own runs.
TEST_F(AConversionWindow, ConvertsTheChosenHalvesOfRawJpegPairs) {
    kelvara::test::WriteDngFixture(ImagePath("IMG_1.dng"));
    kelvara::test::WriteCameraJpeg(ImagePath("IMG_1.JPG"));
    Browse();
    SelectInOrder({"IMG_1.dng", "IMG_1.JPG"});

    // The enum value serves as the combo box index, so the items must stay in the order of
    // TConversionPairs.
    m_window->Pairs->setCurrentIndex(int(TConversionPairs::RawOnly));
    // Writes the settings file, which is read back next to show that the choice is stored by name
    // and not by index.
    m_window->folderSetupClick();
    const std::string ini = kelvara::test::ReadText(SettingsPath());
    EXPECT_NE(ini.find("Pairs=raw"), std::string::npos) << ini;
    {
        Tpros w(*m_window);
        w.Prepare();
        EXPECT_TRUE(w.ck_PairRaw->isChecked());
        w.spSkinButton1Click();
        EXPECT_EQ(logLines(w).mid(0, 3),
                  (QStringList{"IMG_1.dng....Loading", "IMG_1_Kv.jpg....Make",
                               "IMG_1.JPG....Skipped: " +
                                   KTr("같은 쌍의 %1 파일을 변환합니다").arg("IMG_1.dng")}));
        // The skipped JPEG still belongs to the total of two, but does not count as converted.
        EXPECT_EQ(w.lb_Count->text(), "1 / 2");
    }
    {
        Tpros w(*m_window);
        w.Prepare();
        // Changes the choice for this window alone. Both halves would now produce IMG_1_Kv.jpg, so
        // each output carries its source's extension in its name, and the log's second line names
        // the other file that causes this.
        w.ck_PairBoth->setChecked(true);
        w.spSkinButton1Click();
        EXPECT_TRUE(fs::exists(ImagePath("IMG_1_dng_Kv.jpg")));
        EXPECT_TRUE(fs::exists(ImagePath("IMG_1_JPG_Kv.jpg")));
        EXPECT_EQ(logLines(w)[1],
                  "IMG_1.dng....Renamed: " +
                      KTr("%1 파일도 %2 파일을 만듭니다").arg("IMG_1.JPG", "IMG_1_Kv.jpg"));
    }
}

// A RAW file newer than the decoder: converted from its camera's preview, the
// log saying so, unless the main window's RAW panel turns that off.
TEST_F(AConversionWindow, ConvertsARawFileNewerThanTheDecoderFromItsPreviewUnlessTurnedOff) {
    kelvara::test::WriteDngFixture(ImagePath("IMG_2.dng"),
                                   kelvara::test::JpegXlDngOptions(320, 240));
    Browse();
    SelectInOrder({"IMG_2.dng"});
    // The camera name and the reason are translated separately and then joined. The reason brings
    // its own leading space, so none stands before %2.
    const QString newer = QString::fromStdString(
        IETrF("%1은(는) 이 프로그램의 RAW 디코더보다 새로운 카메라입니다%2",
              "Kelvara Synthetic DNG", IETr(" (RAW 이미지가 JPEG XL 압축(52546)을 씁니다)")));
    {
        Tpros w(*m_window);
        w.Prepare();
        w.spSkinButton1Click();
        EXPECT_EQ(logLines(w).mid(0, 3),
                  (QStringList{"IMG_2.dng....Loading",
                               "IMG_2.dng....Preview: " +
                                   KTr("%1; 그림은 카메라 내장 미리보기(%2)에서 가져왔습니다")
                                       .arg(newer, "320 × 240"),
                               "IMG_2_Kv.jpg....Make"}));
    }
    // Removes the first run's output, so that its absence at the end proves the second run wrote
    // nothing.
    fs::remove(ImagePath("IMG_2_Kv.jpg"));
    // Set before the next window is created, which takes the choice over from the main window.
    m_window->RawPreviewFallback->setChecked(false);
    {
        Tpros w(*m_window);
        w.Prepare();
        w.spSkinButton1Click();
        EXPECT_EQ(logLines(w).mid(0, 2),
                  (QStringList{"IMG_2.dng....Loading",
                               "IMG_2.dng....Skip: " + newer +
                                   KTr("; 카메라 내장 미리보기(%1)로 변환하는 기능이 꺼져 "
                                       "있습니다")
                                       .arg("320 × 240")}));
        EXPECT_FALSE(fs::exists(ImagePath("IMG_2_Kv.jpg")));
    }
}

// A DNG kept without an extension, or as ".bak", is listed and developed from
// its raw image.
TEST_F(AConversionWindow, ListsAndConvertsFilesByWhatTheyHold) {
    kelvara::test::DngFixtureOptions raw;
    // The size is chosen to be recognised again: an output 480 pixels wide has the width of the
    // raw image.
    raw.width = 480;
    raw.height = 320;
    kelvara::test::WriteDngFixture(ImagePath("IMG_2"), raw);
    kelvara::test::WriteDngFixture(ImagePath("IMG_3.bak"), raw);
    // Two bytes that are no image; the captions checked next must leave this file out.
    kelvara::test::WriteBytes(ImagePath("readme"), {'h', 'i'});
    Browse();
    EXPECT_EQ(GridCaptions(), (std::vector<std::string>{"IMG_2", "IMG_3.bak"}));
    m_grid->SelectAll();
    Tpros w(*m_window);
    w.Prepare();
    w.spSkinButton1Click();
    // The output name drops whatever extension there is: IMG_3.bak becomes IMG_3_Kv.jpg, and
    // IMG_2, which has none, becomes IMG_2_Kv.jpg.
    EXPECT_EQ(kelvara::test::LoadImage(ImagePath("IMG_2_Kv.jpg")).Width(), 480);
    EXPECT_EQ(kelvara::test::LoadImage(ImagePath("IMG_3_Kv.jpg")).Width(), 480);
}
