#pragma once

#include <QDialog>
#include <memory>

#include "convert/conversion_engine.h"
#include "convert/conversion_options.h"

class QButtonGroup;
class TConversionRun;
class TConversionSource;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class TFileBrowser;
class TFolderEdit;
class TRollUpPanel;

// The conversion window: the options of one batch conversion, its start and
// close buttons, the log and two gauges. It takes a copy of the main window's
// stored options when it opens (CopyMainOptions) and never writes anything
// back; the rest start at their defaults on every opening. "변환 시작" runs the
// conversion over the main grid's multi-selection in selection order, one file
// at a time on this thread, reading the selection and the options from the
// controls afresh for every file.
class Tpros : public QDialog {
    Q_OBJECT
public:
    explicit Tpros(TFileBrowser& browser, QWidget* parent = nullptr);
    ~Tpros() override;

    // The opening's preparation: caption, gauge maximum, progressive output,
    // the log panel's caption and the main window's options.
    void Prepare();
    // Copies the main window's quality label and value, Huffman flag,
    // compression, folder rule, chosen folder and six texts, in that order
    // (the main window: the browser it was opened from).
    void CopyMainOptions();

    // The options as the controls hold them now.
    TConversionOptions Options() const;
    TConversionEngine& Engine() { return m_engine; }
    bool IsRunning() const { return m_running; }

    // Left: the log.
    TRollUpPanel* spSkinExPanel1;
    QPlainTextEdit* Memo1;
    // "JPG & TIFF Option".
    TRollUpPanel* spSkinExPanel4;
    QLabel* Label4;
    QSlider* JpgQuality;
    QCheckBox* OHCodes;
    QLabel* Label10;
    QComboBox* TIFF_UNCOMPRESSED;
    QLabel* Label11;
    QButtonGroup* RotateGroup;
    QRadioButton* ck_Default;
    QRadioButton* ck_RotateLeft;
    QRadioButton* ck_RotateRight;
    QCheckBox* ck_Autowhite;
    QCheckBox* ck_Grayscale;
    QLabel* Label12;
    QSlider* bar_sharpen;
    QLabel* Label13;
    QSlider* bar_Contrast;
    // "Save as... Option".
    TRollUpPanel* spSkinExPanel2;
    QButtonGroup* FormatGroup;
    QRadioButton* ckRadioBox;
    QRadioButton* spSkinCheckRadioBox2;
    QCheckBox* RbExif;
    QLabel* Label1;
    QProgressBar* spSkinGauge1;
    QLabel* Label2;
    QProgressBar* spSkinGauge2;
    QLabel* lb_Count;  // "N / M" beside the gauges: files converted of files selected
    QButtonGroup* FolderGroup;
    QRadioButton* Folder01;
    QRadioButton* Folder02;
    QRadioButton* Folder03;
    TFolderEdit* UserFolderDir;
    QLabel* Label14;  // "RAW+JPEG"
    QButtonGroup* PairsGroup;
    QRadioButton* ck_PairBoth;
    QRadioButton* ck_PairRaw;
    QRadioButton* ck_PairJpeg;
    // "EXIF".
    TRollUpPanel* spSkinExPanel3;
    QLineEdit* EXIF_01;
    QLineEdit* EXIF_02;
    QLineEdit* EXIF_03;
    QLineEdit* EXIF_04;
    QLineEdit* EXIF_05;
    QLineEdit* EXIF_06;
    // Bottom.
    QPushButton* spSkinButton1;
    QPushButton* spSkinButton2;

public slots:
    void spSkinButton1Click();
    void spSkinButton2Click();
    void JpgQualityChange();
    void bar_sharpenChange();
    void bar_ContrastChange();
    void ImgView1Progress(int percent);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QWidget* buildJpgPanel();
    QWidget* buildSavePanel();
    QWidget* buildExifPanel();
    void run();
    void endRun(const TConversionRun& run, bool stopped);

    TFileBrowser& m_browser;
    // The main window's stored options as this window opened; its controls
    // override those they show.
    TConversionOptions m_copied = DefaultConversionOptions();
    std::unique_ptr<TConversionSource> m_source;  // the selection and the controls
    TConversionEngine m_engine;
    bool m_running = false;
    bool m_closeRequested = false;
};

// The conversion command of the main window, once it has checked that files are
// selected: a new window, prepared, shown modally; after it closes the browser
// reads its folder again.
void KelvaraOpenConversionWindow(TFileBrowser& browser);
