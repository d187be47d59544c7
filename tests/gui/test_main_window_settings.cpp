// The main window's option controls and the settings file behind them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/main_window.h"
#include "convert/ini_file.h"
#include "convert/settings_location.h"
#include "tests/gui/gui_test_util.h"
#include "tests/support/test_util.h"
#include "widgets/folder_edit.h"
#include "widgets/img_m_view.h"
#include "widgets/translate.h"

using kelvara::test::TempDir;

namespace {

// Looks a control up by object name and type anywhere below the window. A missing one is reported
// with EXPECT, because ASSERT cannot be used in a function that returns a value.
template <typename T>
T* control(QWidget& window, const char* name) {
    T* c = window.findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Binary mode keeps the bytes as given, and the temporary stream closes before the function
// returns, so a window can read the file straight away.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The windows of one test share one settings file, so a second call of open() shows what the first
// window saved. The file does not exist until a test writes it or a window saves.
class AMainWindowSettings : public ::testing::Test {
protected:
    std::unique_ptr<TFmain> open() {
        auto w = std::make_unique<TFmain>(m_ini);
        w->show();
        return w;
    }
    TempDir m_dir;
    // The path is built from m_dir, so m_dir has to stay declared before it.
    std::string m_ini = m_dir.File("kelvara.ini");
};

}  // namespace

TEST_F(AMainWindowSettings, StartsWithTheDefaultsWhenThereIsNoFile) {
    auto w = open();
    EXPECT_EQ(w->windowTitle(), "Kelvara v1.0");
    EXPECT_EQ(w->ImgMView1->ThumbWidth(), 150);
    EXPECT_EQ(w->ImgMView1->ThumbHeight(), 150);
    EXPECT_EQ(control<QSlider>(*w, "HeightBar")->value(), 50);
    EXPECT_EQ(control<QSlider>(*w, "WidhtBar")->value(), 50);
    EXPECT_EQ(control<QLabel>(*w, "Label1")->text(), KTr("Height ( %1 )").arg(150));
    EXPECT_EQ(control<QLabel>(*w, "Label2")->text(), KTr("Width ( %1 )").arg(150));
    EXPECT_EQ(control<QSlider>(*w, "JpgQuality")->value(), 100);
    EXPECT_EQ(control<QLabel>(*w, "Label4")->text(), KTr("JPG Quality ( Best )"));
    EXPECT_TRUE(control<QCheckBox>(*w, "OHCodes")->isChecked());
    auto* compression = control<QComboBox>(*w, "TIFF_UNCOMPRESSED");
    EXPECT_EQ(compression->currentIndex(), 0);
    EXPECT_EQ(compression->currentText(), "UNCOMPRESSED");
    ASSERT_EQ(compression->count(), 11);
    EXPECT_EQ(compression->itemText(10), "DEFLATE ");
    EXPECT_TRUE(control<QRadioButton>(*w, "Folder01")->isChecked());
    const QString home = QString::fromStdString(KelvaraHomeFolder());
    EXPECT_EQ(control<TFolderEdit>(*w, "StartFolderDir")->Text(), home);
    EXPECT_EQ(control<TFolderEdit>(*w, "UserFolderDir")->Text(), home);
    EXPECT_FALSE(control<QCheckBox>(*w, "StartFolder")->isChecked());
    for (const char* name : {"EXIF_01", "EXIF_02", "EXIF_03", "EXIF_04", "EXIF_05", "EXIF_06"})
        EXPECT_TRUE(control<QLineEdit>(*w, name)->text().isEmpty()) << name;
    EXPECT_EQ(w->ImgMView1->ImageCount(), 0);
    EXPECT_FALSE(w->ImgMView1->SoftShadow());
    EXPECT_FALSE(std::filesystem::exists(m_ini)) << "nothing is written without a save";
}

TEST_F(AMainWindowSettings, KeepsEveryGroupThroughItsSaveButtonAndANewWindow) {
    TempDir start;
    {
        auto w = open();
        control<QSlider>(*w, "HeightBar")->setValue(80);
        control<QSlider>(*w, "WidhtBar")->setValue(20);
        // Moving the sliders changes only the labels.
        EXPECT_EQ(w->ImgMView1->ThumbHeight(), 150);
        EXPECT_EQ(control<QLabel>(*w, "Label1")->text(), KTr("Height ( %1 )").arg(180));
        EXPECT_EQ(control<QLabel>(*w, "Label2")->text(), KTr("Width ( %1 )").arg(120));
        QTest::mouseClick(control<QPushButton>(*w, "spSkinButton1"), Qt::LeftButton);
        EXPECT_EQ(w->ImgMView1->ThumbHeight(), 180);
        EXPECT_EQ(w->ImgMView1->ThumbWidth(), 120);

        control<QCheckBox>(*w, "StartFolder")->setChecked(true);
        control<TFolderEdit>(*w, "StartFolderDir")
            ->SetText(QString::fromStdString(start.Path().string()));
        control<QRadioButton>(*w, "Folder02")->setChecked(true);
        control<TFolderEdit>(*w, "UserFolderDir")->SetText("/srv/photos/");
        QTest::mouseClick(control<QPushButton>(*w, "folderSetup"), Qt::LeftButton);

        control<QSlider>(*w, "JpgQuality")->setValue(75);
        control<QCheckBox>(*w, "OHCodes")->setChecked(false);
        control<QComboBox>(*w, "TIFF_UNCOMPRESSED")->setCurrentIndex(5);
        QTest::mouseClick(control<QPushButton>(*w, "JPG_save"), Qt::LeftButton);

        control<QLineEdit>(*w, "EXIF_01")->setText("  (c) 2026 Ann  ");
        control<QLineEdit>(*w, "EXIF_03")->setText("한글 제목");
        QTest::mouseClick(control<QPushButton>(*w, "EXIF_OP_SAVE"), Qt::LeftButton);

        control<QComboBox>(*w, "RawDevelop")->setCurrentIndex(1);
        control<QComboBox>(*w, "RawColorSpace")->setCurrentIndex(3);
        control<QComboBox>(*w, "RawDepth")->setCurrentIndex(1);
        control<QSlider>(*w, "RawExposure")->setValue(-15);
        EXPECT_EQ(control<QLabel>(*w, "lb_RawExposure")->text(),
                  KTr("%1 ( %2%3 EV )").arg(KTr("노출 보정"), "", "-1.5"));
        EXPECT_TRUE(control<QCheckBox>(*w, "RawPreviewFallback")->isChecked());
        control<QCheckBox>(*w, "RawPreviewFallback")->setChecked(false);
        QTest::mouseClick(control<QPushButton>(*w, "RAW_save"), Qt::LeftButton);
    }
    const std::string text = readText(m_ini);
    // Each button writes its own keys, in its order.
    const auto at = [&](const char* s) { return text.find(s); };
    EXPECT_LT(at("HeightBar=180"), at("WidhtBar=120"));
    EXPECT_LT(at("StartFolder=yes"), at("SFolder="));
    EXPECT_LT(at("SFolder="), at("UserFolder=type02"));
    EXPECT_LT(at("UserFolder=type02"), at("UFolder=/srv/photos/"));
    EXPECT_LT(at("Quality=75"), at("OHCodes=no"));
    EXPECT_NE(at("COMPRESSED=5"), std::string::npos);
    EXPECT_NE(at("[EXIFInfo]"), std::string::npos);
    EXPECT_LT(at("[RAWSet]\nDevelop=accurate"), at("ColorSpace=prophoto"));
    EXPECT_NE(at("Exposure=-1.5"), std::string::npos);
    EXPECT_NE(at("Depth=16"), std::string::npos);
    EXPECT_LT(at("Depth=16"), at("PreviewFallback=no"));

    auto w = open();
    EXPECT_EQ(w->ImgMView1->ThumbHeight(), 180);
    EXPECT_EQ(w->ImgMView1->ThumbWidth(), 120);
    EXPECT_EQ(control<QSlider>(*w, "HeightBar")->value(), 80);
    EXPECT_EQ(control<QLabel>(*w, "Label1")->text(), KTr("Height ( %1 )").arg(180));
    EXPECT_TRUE(control<QCheckBox>(*w, "StartFolder")->isChecked());
    EXPECT_EQ(w->DirTreeViewSelectedPath(), QString::fromStdString(start.Path().string()));
    EXPECT_TRUE(control<QRadioButton>(*w, "Folder02")->isChecked());
    EXPECT_FALSE(control<QRadioButton>(*w, "Folder01")->isChecked());
    EXPECT_EQ(control<TFolderEdit>(*w, "UserFolderDir")->Text(), "/srv/photos/");
    EXPECT_EQ(control<QSlider>(*w, "JpgQuality")->value(), 75);
    EXPECT_EQ(control<QLabel>(*w, "Label4")->text(), KTr("Quality ( %1 )").arg(75));
    EXPECT_FALSE(control<QCheckBox>(*w, "OHCodes")->isChecked());
    EXPECT_EQ(control<QComboBox>(*w, "TIFF_UNCOMPRESSED")->currentText(), "LZW");
    // Blanks around a saved text do not come back.
    EXPECT_EQ(control<QLineEdit>(*w, "EXIF_01")->text(), "(c) 2026 Ann");
    EXPECT_EQ(control<QLineEdit>(*w, "EXIF_03")->text(), "한글 제목");

    const TConversionOptions o = w->CurrentOptions();
    EXPECT_EQ(o.jpegQuality, 75);
    EXPECT_EQ(o.tiffCompression, 5);
    EXPECT_EQ(o.folderRule, TConversionFolderRule::SubFolder);
    EXPECT_EQ(o.userFolder, "/srv/photos/");
    EXPECT_EQ(o.title, "한글 제목");
    EXPECT_EQ(o.rawDevelop, TRawDevelop::Accurate);
    EXPECT_EQ(o.rawColorSpace, TRawColorSpace::ProPhoto);
    EXPECT_EQ(o.rawExposureTenths, -15);
    EXPECT_TRUE(o.depth16);
    EXPECT_FALSE(o.previewFallback);
    EXPECT_EQ(control<QComboBox>(*w, "RawColorSpace")->currentText(), KTr("ProPhoto RGB"));
}

TEST_F(AMainWindowSettings, ReadsFlagsExactlyAndNumbersAsTheProfileRulesSay) {
    TempDir start;
    writeText(m_ini, "[FolderSet]\nStartFolder=Yes\nSFolder=" + start.Path().string() +
                         "\nUserFolder=type03\n[JPGSet]\nQuality=0x50\nOHCodes=YES\n"
                         "[Thumbnail]\nHeightBar=300\nWidhtBar= \"160\" \n");
    auto w = open();
    EXPECT_FALSE(control<QCheckBox>(*w, "StartFolder")->isChecked());
    EXPECT_EQ(w->ImgMView1->ImageCount(), 0);
    EXPECT_TRUE(w->DirTreeViewSelectedPath().isEmpty());
    EXPECT_TRUE(control<QRadioButton>(*w, "Folder03")->isChecked());
    EXPECT_EQ(control<QSlider>(*w, "JpgQuality")->value(), 80);
    EXPECT_EQ(control<QLabel>(*w, "Label4")->text(), KTr("Quality ( %1 )").arg(80));
    EXPECT_FALSE(control<QCheckBox>(*w, "OHCodes")->isChecked());

    // A stored size above 200: the grid takes it, the slider stops at its end.
    EXPECT_EQ(w->ImgMView1->ThumbHeight(), 300);
    EXPECT_EQ(w->ImgMView1->ThumbWidth(), 160);
    EXPECT_EQ(control<QSlider>(*w, "HeightBar")->value(), 100);
    EXPECT_EQ(control<QLabel>(*w, "Label1")->text(), KTr("Height ( %1 )").arg(200));
    EXPECT_EQ(control<QLabel>(*w, "Label2")->text(), KTr("Width ( %1 )").arg(160));
    QTest::mouseClick(control<QPushButton>(*w, "spSkinButton1"), Qt::LeftButton);
    EXPECT_EQ(w->ImgMView1->ThumbHeight(), 200);
    const TIniFile ini(m_ini);
    EXPECT_EQ(ini.ReadInteger("Thumbnail", "HeightBar", 0), 200);
    // Keys of other groups are left as they were.
    EXPECT_EQ(ini.ReadString("JPGSet", "Quality", ""), "0x50");
}

TEST_F(AMainWindowSettings, ClampsTheQualityAndShowsBestAgainAfterAChange) {
    writeText(m_ini, "[JPGSet]\nQuality=5\n");
    auto w = open();
    auto* quality = control<QSlider>(*w, "JpgQuality");
    auto* label = control<QLabel>(*w, "Label4");
    EXPECT_EQ(quality->value(), 10);
    EXPECT_EQ(label->text(), KTr("Quality ( %1 )").arg(10));
    quality->setValue(99);
    EXPECT_EQ(label->text(), KTr("Quality ( %1 )").arg(99));
    quality->setValue(100);
    EXPECT_EQ(label->text(), KTr("Quality ( Best )"));
    quality->setValue(1000);
    EXPECT_EQ(quality->value(), 100);
}

TEST_F(AMainWindowSettings, ReportsAFileItCannotWriteAndGoesOn) {
    TempDir dir;
    // A folder that cannot exist, since a file of that name is in the way (the
    // tests may run as root, whom permissions do not stop).
    writeText(dir.File("plain-file"), "x");
    const std::string blocked = dir.File("plain-file/kelvara.ini");
    TFmain w(blocked);
    w.show();
    // Created after the window, so the count covers the save attempts and nothing from
    // construction.
    TModalAnswerer answers;
    QTest::mouseClick(w.JPG_save, Qt::LeftButton);
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_EQ(answers.At(0).text, QString::fromStdString("Unable to write to " + blocked));
    EXPECT_EQ(answers.At(0).title, "Kelvara v1.0");
    EXPECT_EQ(answers.At(0).icon, QMessageBox::Critical);
    // The window still answers.
    QTest::mouseClick(w.spSkinButton1, Qt::LeftButton);
    // The count runs on from the first failure, so the second failed save makes it 2.
    EXPECT_EQ(answers.Count(), 2);
}
