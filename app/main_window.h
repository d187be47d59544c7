#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QString>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "convert/conversion_options.h"
#include "widgets/elided_label.h"
#include "widgets/file_browser.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;
class QTreeView;
class QTreeWidget;
class TFolderEdit;
class TImgMView;
class TImgView;
class TIOParamsVals;
class TRollUpPanel;

// The main window: folder tree, thumbnail grid, option panels, information
// panel, tool bar, menus and status bar. Its option controls are the live
// option state; the settings file only persists them (read once when the window
// is created, written by the four save buttons). Controls carry their layout
// names as member and object names; handlers are the slots named after them.
class TFmain : public QMainWindow, public TFileBrowser {
    Q_OBJECT
public:
    // `settingsPath` is the settings file to read now and to write on saves.
    explicit TFmain(std::string settingsPath, QWidget* parent = nullptr);
    ~TFmain() override;

    const std::string& SettingsFileName() const { return m_settingsPath; }

    // A copy of the options the main window holds (quality, Huffman, compression,
    // folder rule and folder, the six EXIF texts); the rest keep their defaults.
    TConversionOptions CurrentOptions() const override;
    // The grid's selection and current image, and its refreshes.
    std::vector<std::string> SelectedFiles() const override;
    std::string QualityCaption() const override;
    std::string CurrentFile() const override;
    std::vector<std::string> ShownFiles() const override;
    void SetCurrentFile(const std::string& path) override;
    std::string ShownFolder() const override { return m_shownFolder.toStdString(); }
    void RepaintFiles() override;
    void RefreshFolder() override { DirTreeViewDblClick(); }

    // Selects the shown files among `paths` (full paths; the others are left
    // out), the first of them current. Returns how many were selected.
    int SelectFiles(const std::vector<std::string>& paths);
    // Shows the folder the program starts on when it is given none: the folder
    // shown when it last closed, else the pictures folder, else home. The start
    // folder of the folder options, when it is set, has shown already.
    void ShowStartFolder();

    // The viewer's size and state, kept with the workspace: it opens as it was.
    int ViewerWidth = 0, ViewerHeight = 0;
    bool ViewerMaximized = false;

    // The folder selected in the tree, empty when none is.
    QString DirTreeViewSelectedPath() const;
    // Selects a folder in the tree; raises "Cannot open folder <path>" when it is
    // not a folder.
    void SelectFolderInTree(const QString& path);

    // Commands whose windows are built elsewhere. The tool-bar button and the
    // menu item call the handler, which checks the selection first where the
    // command needs one and then calls the command when it is set.
    std::function<void(TFmain&)> OpenConversionWindow;  // JPG1Click
    std::function<void(TFmain&)> OpenViewer;            // N6Click
    std::function<void(TFmain&)> CheckForUpdate;        // bt_Update
    std::function<void(TFmain&)> ShowAbout;             // AboutKelvara1Click
    std::function<void(TFmain&)> OpenHelp;              // Help1Click
    std::function<void(TFmain&)> OpenHomePage;          // KelvaraHomepage1Click
    // Files and folders dropped on the window.
    std::function<void(TFmain&, const std::vector<std::string>&)> OpenPaths;

    // Tool bar.
    QToolBar* spSkinToolBar1;
    QToolButton* SBT_SelectAll;
    QToolButton* spSkinSpeedButton2;
    QToolButton* spSkinSpeedButton1;
    QFrame* spSkinBevel3;
    QToolButton* spSkinSpeedButton3;
    QToolButton* spSkinSpeedButton4;
    QFrame* spSkinBevel4;
    QToolButton* spSkinSpeedButton6;
    QFrame* spSkinBevel5;
    QToolButton* spSkinSpeedButton5;

    // Left column and centre.
    QSplitter* spSkinSplitter2;
    QSplitter* spSkinSplitter1;
    QGroupBox* spSkinGroupBox1;
    QListWidget* DirPlaces;  // Home and Pictures, above the tree
    QTreeView* DirTreeView;
    QFileSystemModel* DirTreeModel;
    QWidget* gb_MView;
    // The grid's order and filter, above it.
    QComboBox* GridSortBy;
    QToolButton* GridSortOrder;
    QComboBox* GridFilter;
    TImgMView* ImgMView1;

    // Right column.
    QScrollArea* spSkinPanel1Scroll;
    QWidget* spSkinPanel1;
    TRollUpPanel* spSkinExPanel3;  // Thumbnail Option
    QLabel* Label1;
    QLabel* Label2;
    QSlider* HeightBar;
    QSlider* WidhtBar;
    QPushButton* spSkinButton1;
    TRollUpPanel* spSkinExPanel1;  // EXIF Option
    QLineEdit* EXIF_01;
    QLineEdit* EXIF_02;
    QLineEdit* EXIF_03;
    QLineEdit* EXIF_04;
    QLineEdit* EXIF_05;
    QLineEdit* EXIF_06;
    QPushButton* EXIF_OP_SAVE;
    TRollUpPanel* spSkinExPanel4;  // JPG & TIFF Option
    QLabel* Label4;
    QSlider* JpgQuality;
    QCheckBox* OHCodes;
    QLabel* Label10;
    QComboBox* TIFF_UNCOMPRESSED;
    QPushButton* JPG_save;
    TRollUpPanel* spSkinExPanel6;  // RAW Option
    QComboBox* RawDevelop;
    QComboBox* RawWhiteBalance;
    QComboBox* RawDemosaic;
    QLabel* lb_RawExposure;
    QSlider* RawExposure;
    QComboBox* RawHighlights;
    QComboBox* RawColorSpace;
    QComboBox* RawDepth;
    QCheckBox* RawPreviewFallback;
    QPushButton* RAW_save;
    TRollUpPanel* spSkinExPanel2;  // Folder & Save Option
    QCheckBox* StartFolder;
    TFolderEdit* StartFolderDir;
    QButtonGroup* FolderGroup;
    QRadioButton* Folder01;
    QRadioButton* Folder02;
    QRadioButton* Folder03;
    TFolderEdit* UserFolderDir;
    QLabel* lb_Pairs;
    QComboBox* Pairs;  // which files of a RAW+JPEG pair are converted
    QPushButton* folderSetup;
    TRollUpPanel* spSkinExPanel5;  // EXIF info
    TImgView* ImgView1;
    TElidedLabel* Label_Pixel;
    TElidedLabel* Label_Bit;
    TElidedLabel* Label_File;
    QTreeWidget* ListView1;

    // Status bar.
    QStatusBar* StatusBar;
    QLabel* spSkinStatusPanel1;
    QLabel* StatusCount;  // images in the folder and selected

    // Grid popup menu.
    QMenu* MView_pop;
    QAction* JPG1;
    QAction* N6;
    QAction* line1;
    QAction* BT_SelectAll;
    QAction* N1;
    QAction* N3;
    QAction* N4;
    QAction* N2;
    QAction* N5;
    QAction* N8;

    // Window menu.
    QMenu* Main_pop;
    QAction* AboutKelvara1;
    QAction* Help1;
    QAction* KelvaraHomepage1;
    QAction* N7;
    QAction* Exit1;

public slots:
    void FormCreate();
    void DirTreeViewDblClick();
    void ImgMView1MouseMove(int x, int y);
    void ImgMView1Click();
    void N6Click();
    void JPG1Click();
    void BT_SelectAllClick();
    void N1Click();
    void N4Click();
    void HeightBarChange();
    void spSkinButton1Click();
    void JpgQualityChange();
    void JPG_OP_save();
    void RawExposureChange();
    void RAW_OP_save();
    void folderSetupClick();
    void EXIF_OP_SAVEClick();
    void bt_Update();
    void AboutKelvara1Click();
    void Help1Click();
    void KelvaraHomepage1Click();
    void Exit1Click();

protected:
    void showEvent(QShowEvent* event) override;
    // Closing keeps the window's place, size and layout in the settings file.
    void closeEvent(QCloseEvent* event) override;
    // A folder dropped on the window opens in the tree, an image in the viewer.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void scrollTreeToSelection();
    // The roll-up panels of the right column, top to bottom.
    std::vector<TRollUpPanel*> rightPanels() const;
    void restoreWorkspace();
    void buildToolBar();
    void buildMenus();
    void buildCentre();
    QWidget* buildRightColumn();
    void buildThumbnailPanel();
    void buildExifPanel();
    void buildJpgPanel();
    void buildRawPanel();
    void buildFolderPanel();
    void buildInfoPanel();
    void connectHandlers();
    void showInfoList(const TIOParamsVals& params);
    // Fills the grid with the tree's folder unless it shows that folder already.
    void showTreeFolder();
    void updateStatusCount();
    void buildPlaces();
    void sortChanged();

    std::string m_settingsPath;
    QString m_shownFolder;         // the folder the grid was last filled from
    QString m_scrollAfterLoading;  // the selected folder, until the user moves the tree
    QTimer m_treeScrollTimer;
    QString m_lastFolder;  // the folder shown when the window last closed
    // The widths of the window's frame, as last seen around the normal window.
    QMargins m_frame;
    bool m_infoStale = false;  // the current image moved while the viewer was open
};
