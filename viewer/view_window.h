#pragma once

#include <QColor>
#include <QDialog>
#include <QString>
#include <string>
#include <utility>
#include <vector>

#include "convert/conversion_options.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSplitter;
class QTreeWidget;
class TFileBrowser;
class TImgView;
class TRollUpPanel;

// The viewer: one image of the main grid at full size, with zoom, fit,
// background colour, rotation, white balance, gray, sharpen and contrast, a
// one-step undo, the image's EXIF list and save-as. The image operations act on
// the shown image at once; moving a slider only changes its label, "적용"
// applies it. Save-as takes the quality, Huffman flag, compression and six
// texts from the main window's current options and only the format and
// "EXIF 삭제" from this window.
class TFView : public QDialog {
    Q_OBJECT
public:
    explicit TFView(TFileBrowser& browser, QWidget* parent = nullptr);
    ~TFView() override;

    // The opening: caption, progressive output for a later JPEG save, fit on,
    // the full image loaded (nothing for an empty path) and the EXIF list filled
    // once. Raises "Cannot open file <path>" when the file cannot be opened.
    void Open(const std::string& path);

    // The sixteen colours of the background list, in list order.
    static const std::vector<std::pair<QString, QColor>>& BackgroundColors();

    TImgView* ImgView1;
    QSplitter* spSkinSplitter1;
    // "Save as... Option".
    TRollUpPanel* spSkinExPanel1;
    QRadioButton* ckRadioBox;
    QRadioButton* spSkinCheckRadioBox2;
    QCheckBox* RbExif;
    QProgressBar* spSkinGauge1;
    QPushButton* BtSave;
    // "View Option".
    TRollUpPanel* spSkinExPanel2;
    QCheckBox* ckAutofit;
    QPushButton* bt_Size;
    QLabel* Label3;
    QSlider* ImageZoom;
    QLabel* Label4;
    QComboBox* ColorCombo;
    QPushButton* bt_RotateLeft;
    QPushButton* spSkinSpeedButton8;
    QPushButton* bt_Undo;
    QPushButton* spSkinSpeedButton1;
    QPushButton* bt_Gray;
    QLabel* Label1;
    QSlider* bar_sharpen;
    QPushButton* spSkinButton1;
    QLabel* Label2;
    QSlider* bar_Contrast;
    QPushButton* spSkinButton2;
    // "EXIF info".
    TRollUpPanel* spSkinExPanel3;
    QTreeWidget* ListView1;
    // The save dialog, set up again before every save.
    QFileDialog* SaveDialog;

public slots:
    void ImgView1Progress(int percent);
    void ckAutofitClick();
    void ImageZoomChange();
    void ImgView1ViewChange();
    void ColorComboChange();
    void Size100();
    void bt_RotateLeftclick();
    void spSkinSpeedButton4Click();
    void bt_UndoClick();
    void spSkinSpeedButton1Click();
    void bt_GrayClick();
    void bar_sharpenChange();
    void spSkinButton1Click();
    void bar_ContrastChange();
    void spSkinButton2Click();
    void BtSaveClick();
    void SaveJpgFile();
    void SaveTiffFile();

private:
    QWidget* buildSavePanel();
    QWidget* buildViewPanel();
    QWidget* buildExifPanel();
    void fillExifList();
    void setZoomLabel(int percent);
    // Runs an operation on the image and shows the result; errors go to the
    // error box and leave the window open.
    template <typename F>
    void operate(F&& operation);
    // Save-as steps 1 to 4, common to both formats.
    void prepareSave(bool jpeg, const TConversionOptions& main);
    // The dialog, set up for one format; empty when cancelled.
    QString askSaveName(const QString& suffix, const QString& filter);

    // Zooms by `factor` about the view's centre, leaving fit.
    void zoomBy(double factor);

    TFileBrowser& m_browser;
    bool m_syncingZoom = false;
    std::string m_sourcePath;  // the file shown, for the save dialog's folder and name
};

// The view command of the main window, once it has checked the selection: a
// new viewer on the grid's current image, shown modally and freed when closed.
void KelvaraOpenViewer(TFileBrowser& browser);
