#pragma once

#include <QColor>
#include <QDialog>
#include <QFuture>
#include <QImage>
#include <QString>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/conversion_options.h"
#include "imaging/img_io.h"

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

// The viewer's size and state as it was last closed: it opens so again. A
// width or height of 0 means none was kept.
struct TViewerPlace {
    int width = 0, height = 0;
    bool maximized = false;
};

// The viewer: one image of the main grid at full size, with zoom, fit,
// background colour, rotation, white balance, gray, sharpen and contrast, a
// one-step undo, the image's EXIF list and save-as. The image operations act on
// the shown image at once; moving a slider only changes its label, "적용"
// applies it. Save-as takes the quality, Huffman flag, compression and six
// texts from the main window's current options and only the format and
// "EXIF 삭제" from this window.
//
// Right, Space and Page Down show the next image of the main grid's order,
// Left, Backspace and Page Up the one before, and the grid's current image
// follows. The image the next step will show is loaded in the background
// while the shown one is looked at, so that the step itself only swaps it in;
// the one left behind is kept, unless it was changed, for a step back. Fit
// (or the zoom set) stays from image to image. F11 shows the image alone on
// the whole screen; Escape or F11 again comes back.
class TFView : public QDialog {
    Q_OBJECT
public:
    explicit TFView(TFileBrowser& browser, QWidget* parent = nullptr);
    ~TFView() override;

    // The opening: caption, progressive output for a later JPEG save, fit on,
    // the full image loaded (nothing for an empty path) and the EXIF list filled
    // once. Raises "Cannot open file <path>" when the file cannot be opened and
    // "Cannot decode file <path>: <reason>" when it opens but its image cannot
    // be decoded; the viewer is then not to be shown.
    void Open(const std::string& path);
    // Shows the image `delta` places after the shown one in the grid's order
    // (before it for a negative delta) and makes it the grid's current image.
    // False at either end, or when the shown file is no longer in the grid.
    bool Step(int delta);
    // The file shown.
    const std::string& ShownFile() const { return m_sourcePath; }
    // The file loading or loaded in the background for the next step; empty
    // when none.
    std::string PreloadedFile() const;
    // Whether that load has finished.
    bool PreloadReady() const;
    void SetFullScreen(bool on);

    // The sixteen colours of the background list, in list order.
    // Marked names (IETrMark), shown through the catalogue.
    static const std::vector<std::pair<const char*, QColor>>& BackgroundColors();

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

    // An image loaded for a step: the IO object with its record and flags, and
    // the upright image the view draws.
    struct TLoaded {
        TImgIO io;
        QImage display;
        QImage reduced;         // display reduced to its fitted size, when fit is on
        std::string openError;  // "Cannot open file ..." when it did not open
    };
    // Loads a file; with a view size (device pixels), the reduction for a fit
    // into it is made too.
    // Loads on any thread; a RAW file is developed with the options given.
    static std::shared_ptr<TLoaded> load(const std::string& path, QSize fitInto,
                                         const TConversionOptions& options);
    // Starts loading the neighbour `delta` places from the shown image.
    void preload(int delta);
    // After a load: the state of a freshly loaded image, the EXIF list, and
    // m_loadProblem.
    void imageShown();

    void reject() override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    TFileBrowser& m_browser;
    bool m_syncingZoom = false;
    std::string m_sourcePath;   // the file shown, for the save dialog's folder and name
    bool m_changed = false;     // the shown image was changed since it was loaded
    std::string m_loadProblem;  // why the shown file gave no image; empty when it gave one
    struct {
        std::string path;
        QFuture<std::shared_ptr<TLoaded>> future;
    } m_ahead;
    struct {
        std::string path;
        std::shared_ptr<TLoaded> image;
    } m_behind;
    QWidget* m_rightColumn = nullptr;
};

// The view command of the main window, once it has checked the selection: a
// new viewer on the grid's current image, shown modally and freed when closed.
// With a place, it opens at that size and state and gives back the ones it
// closed with.
void KelvaraOpenViewer(TFileBrowser& browser, TViewerPlace* place = nullptr);
