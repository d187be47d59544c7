/*
 * Builds the main window, with its folder tree, thumbnail grid and column of option panels, and
 * handles its commands. The constructor creates the widgets, connects them, restores the saved
 * layout and then loads the settings, an order that matters because each step uses what the one
 * before has made. A folder chosen in the tree reaches the grid through DirTreeViewDblClick, which
 * records it in m_shownFolder; file selection, the folder choosers and the saved workspace all
 * rely on that record. Other windows are reached through callbacks that are skipped while unset.
 * Options live in the controls until a save button writes its group to the settings file, while
 * the layout is written on closing.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/option_controls.h"
#include "app/window_settings.h"
#include "convert/formats_setup.h"
#include "convert/info_list.h"
#include "convert/ini_file.h"
#include "convert/settings_location.h"
#include "imaging/ie_errors.h"
#include "imaging/ie_formats.h"
#include "imaging/io_params.h"
#include "widgets/app_icons.h"
#include "widgets/control_names.h"
#include "widgets/folder_edit.h"
#include "widgets/img_m_view.h"
#include "widgets/img_view.h"
#include "widgets/info_list_view.h"
#include "widgets/message_boxes.h"
#include "widgets/rollup_panel.h"
#include "widgets/translate.h"

namespace {

// Every "설정 저장 및 적용" (save and apply) button.
const char* const kSaveCaption = IETrMark("설정 저장 및 적용");

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The line is 30 pixels high in a bar of 43, so it reads as a groove between groups of buttons
// rather than an edge across the bar.
QFrame* toolDivider(QWidget* parent, const char* name) {
    auto* bevel = new QFrame(parent);
    bevel->setObjectName(name);
    bevel->setFrameShape(QFrame::VLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setFixedHeight(30);
    return bevel;
}

// Folder icons from the desktop's icon theme, or the style's own where the
// desktop has none (a bare X server, a minimal install). The model may ask from
// its listing thread, so the icons are made once, here, on the window's thread.
class TFolderIconProvider : public QFileIconProvider {
public:
    TFolderIconProvider() {
        const bool themed = QIcon::hasThemeIcon("folder");
        m_folder = themed ? QIcon::fromTheme("folder")
                          : QApplication::style()->standardIcon(QStyle::SP_DirIcon);
        // The test for "folder" decides the source of both icons, so theme and style are not
        // mixed. A theme that lacks "drive-harddisk" gives the root its folder icon instead.
        m_root = themed ? QIcon::fromTheme("drive-harddisk", m_folder)
                        : QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    }
    // Anything but a root gets the folder icon, which is enough because the tree's filter lists
    // folders and drives only.
    QIcon icon(const QFileInfo& info) const override { return info.isRoot() ? m_root : m_folder; }
    QIcon icon(IconType type) const override {
        return type == Drive || type == Computer ? m_root : m_folder;
    }

private:
    QIcon m_folder, m_root;
};

// The user's pictures folder (XDG PICTURES) when it exists, else empty.
QString KelvaraPicturesFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // writableLocation names the place whether or not a folder exists there, hence the isDir test.
    // Callers need only check for an empty string.
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QString();
}

// Shared by every window and never destroyed: the model's listing thread may
// still hold it while a window closes.
QFileIconProvider* folderIconProvider() {
    // The icons are made on the first call, which comes from buildCentre, when the application
    // object and its style exist.
    static QFileIconProvider* const provider = new TFolderIconProvider;
    return provider;
}

}  // namespace

// buildMenus comes before buildCentre because the grid takes the pop-up menu and four of its
// actions. connectHandlers needs the widgets of all three builders.
TFmain::TFmain(std::string settingsPath, QWidget* parent)
    : QMainWindow(parent), m_settingsPath(std::move(settingsPath)) {
    setObjectName("Fmain");
    setWindowIcon(KelvaraIcon(TKelvaraIcon::Application));
    buildToolBar();
    buildMenus();
    buildCentre();
    connectHandlers();

    // The size and place of a first start: the middle of the available area, less 447 and 323
    // pixels. restoreWorkspace replaces both when a geometry was saved.
    resize(894, 647);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(894 / 2, 647 / 2));
    }
    setAcceptDrops(true);
    // Runs before FormCreate, so that the sort order and the file filter are already in the grid
    // when the start folder is listed.
    restoreWorkspace();
    // Creating the window runs its start-up; an error there is shown and the
    // window opens all the same.
    try {
        FormCreate();
    } catch (const std::exception& e) {
        KelvaraErrorBox(QString::fromUtf8(e.what()));
    }
}

TFmain::~TFmain() = default;

// The panels from top to bottom. buildRightColumn stacks them in this order, and the workspace
// stores which are open by position alone, so reordering this list changes what a saved workspace
// means.
std::vector<TRollUpPanel*> TFmain::rightPanels() const {
    return {spSkinExPanel3, spSkinExPanel1, spSkinExPanel4,
            spSkinExPanel6, spSkinExPanel2, spSkinExPanel5};
}

namespace {

// The words kept in the settings file. restoreWorkspace compares against the same ones and takes
// any other text as "name", so a word changed here has to change there too.
const char* sortKeyText(TGridSortKey key) {
    switch (key) {
        case TGridSortKey::DateTaken:
            return "date";
        case TGridSortKey::Type:
            return "type";
        default:
            return "name";
    }
}

// The stored words for the file filter, read back in restoreWorkspace, where any text but "raw"
// and "jpeg" selects all images.
const char* fileKindText(TGridFileKind kind) {
    switch (kind) {
        case TGridFileKind::Raw:
            return "raw";
        case TGridFileKind::Jpeg:
            return "jpeg";
        default:
            return "all";
    }
}

}  // namespace

// Applies the layout that closeEvent saved. Parts that no longer fit the window, such as a list of
// another length, are skipped one by one while the rest is still applied. If the file cannot be
// read, the window keeps the defaults from its constructor.
void TFmain::restoreWorkspace() {
    TWorkspace w;
    try {
        w = LoadWorkspace(TIniFile(m_settingsPath));
    } catch (const std::exception&) {
        return;  // the settings file's own errors show where its options are read
    }
    // Kept even when no geometry was saved: closeEvent falls back on these margins if the window
    // closes maximized, when the normal frame cannot be measured.
    m_frame = QMargins(w.frameLeft, w.frameTop, w.frameRight, w.frameBottom);
    if (w.hasGeometry) {
        // The kept place is the frame's: a window put back where it was does not
        // move down by its title bar at every start. It goes whole onto a screen
        // (a monitor gone, a screen of another scale), made smaller if need be.
        std::vector<TScreenRect> screens;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect a = screen->availableGeometry();
            screens.push_back({a.x(), a.y(), a.width(), a.height()});
        }
        // The screens are fitted to the outer size and the frame is taken off again afterwards.
        // With margins of 1, 30, 1 and 1, a client area of 894 x 647 is placed as 896 x 678 and,
        // if it fits, resized back to 894 x 647.
        const int extraW = m_frame.left() + m_frame.right();
        const int extraH = m_frame.top() + m_frame.bottom();
        const TScreenRect placed =
            PlaceOnScreens({w.x, w.y, w.width + extraW, w.height + extraH}, screens);
        // resize() takes the size inside the frame and move() the frame's corner, so only the size
        // is corrected. The lower limit of 1 covers a screen smaller than the frame's own margins.
        resize(std::max(1, placed.width - extraW), std::max(1, placed.height - extraH));
        move(placed.x, placed.y);
    }
    // Comes after the size and place, which remain the normal geometry that the window returns to
    // when it is no longer maximized.
    if (w.maximized) setWindowState(windowState() | Qt::WindowMaximized);
    // The same order as in closeEvent, since the sizes are stored by position.
    const QList<QSplitter*> splitters = {spSkinSplitter1, spSkinSplitter2};
    // Sizes are used only when there is one for each pane. The inner splitter has two panes, so a
    // saved entry with three sizes is ignored and the pane widths stay as built.
    for (size_t i = 0; i < w.splitters.size() && i < size_t(splitters.size()); ++i)
        if (int(w.splitters[i].size()) == splitters[int(i)]->count())
            splitters[int(i)]->setSizes(QList<int>(w.splitters[i].begin(), w.splitters[i].end()));
    const std::vector<TRollUpPanel*> panels = rightPanels();
    // The file says which panels are open, while SetRollState takes true for rolled up, hence the
    // negation here and the matching one in closeEvent.
    if (w.panelsOpen.size() == panels.size())
        for (size_t i = 0; i < panels.size(); ++i) panels[i]->SetRollState(!w.panelsOpen[i]);
    // Only remembered here. ShowStartFolder tries it first, and only if no folder is shown by
    // then.
    m_lastFolder = qs(w.folder);
    // The index is the item's position in GridSortBy as buildCentre fills it, and also the index
    // into the tables of sortChanged. The three have to stay in step.
    const int sortIndex = w.sortBy == "date" ? 1 : w.sortBy == "type" ? 2 : 0;
    GridSortBy->setCurrentIndex(sortIndex);
    GridSortOrder->setChecked(w.sortDescending);
    GridFilter->setCurrentIndex(w.filter == "raw" ? 1 : w.filter == "jpeg" ? 2 : 0);
    // The controls signal only when their value changes, so this call hands the final combination
    // to the grid in any case.
    sortChanged();
    // The window does not use these itself. They are handed to the viewer when it opens, may come
    // back changed, and are saved by closeEvent.
    ViewerWidth = w.viewerWidth;
    ViewerHeight = w.viewerHeight;
    ViewerMaximized = w.viewerMaximized;
}

// Saves the layout for restoreWorkspace before letting the window close. It only collects values
// and never refuses the event.
void TFmain::closeEvent(QCloseEvent* event) {
    TWorkspace w;
    const bool normal = !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
    // Frame margins are measured only in the normal state, because a maximized or full-screen
    // window may have a different frame. Otherwise the margins from the settings file or an
    // earlier measurement stay in use.
    if (normal) {
        const QRect frame = frameGeometry(), client = geometry();
        m_frame = QMargins(client.left() - frame.left(), client.top() - frame.top(),
                           frame.right() - client.right(), frame.bottom() - client.bottom());
    }
    // The frame's top-left corner, where move() puts it back, and the size
    // inside the frame, which resize() takes.
    const QRect g = normal || !normalGeometry().isValid() ? geometry() : normalGeometry();
    // For a maximized window the rectangle is the normal one, so that the next start can both
    // maximize it and know the size to go back to.
    w.hasGeometry = true;
    // Turns the client area's corner into the frame's. A client area at (101, 130) with margins of
    // 1 on the left and 30 on top is saved as (100, 100), the point that move() takes at the next
    // start.
    w.x = g.x() - m_frame.left();
    w.y = g.y() - m_frame.top();
    w.width = g.width();
    w.height = g.height();
    w.frameLeft = m_frame.left();
    w.frameTop = m_frame.top();
    w.frameRight = m_frame.right();
    w.frameBottom = m_frame.bottom();
    w.maximized = isMaximized();
    for (QSplitter* splitter : {spSkinSplitter1, spSkinSplitter2}) {
        const QList<int> sizes = splitter->sizes();
        w.splitters.emplace_back(sizes.begin(), sizes.end());
    }
    for (TRollUpPanel* panel : rightPanels()) w.panelsOpen.push_back(!panel->RollState());
    // The folder listed in the grid, which can differ from the one current in the tree: a right
    // click there selects a folder without listing it.
    w.folder = m_shownFolder.toStdString();
    w.sortBy = sortKeyText(ImgMView1->SortKey());
    w.sortDescending = ImgMView1->SortDescending();
    w.filter = fileKindText(ImgMView1->FileKind());
    w.viewerWidth = ViewerWidth;
    w.viewerHeight = ViewerHeight;
    w.viewerMaximized = ViewerMaximized;
    try {
        TIniFile ini(m_settingsPath);
        SaveWorkspace(ini, w);
    } catch (const std::exception&) {
        // The layout is a convenience: a settings file that cannot be written
        // does not hold up quitting (its save buttons report it).
    }
    QMainWindow::closeEvent(event);
}

namespace {

// Returns local files and folders only. A drop that mixes two files with a web address gives two
// paths, and one with nothing local gives an empty list, which both drag handlers take as "not for
// us".
std::vector<std::string> droppedPaths(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

}  // namespace

void TFmain::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers the drop only to a window that accepted the drag when it entered, so a drag
    // without local paths is turned down here already.
    if (!droppedPaths(event->mimeData()).empty()) event->acceptProposedAction();
}

void TFmain::dropEvent(QDropEvent* event) {
    const std::vector<std::string> paths = droppedPaths(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    // The paths go the same way as those the program was started with.
    if (OpenPaths) OpenPaths(*this, paths);
}

// ---------------------------------------------------------------------------
// Layout

void TFmain::buildToolBar() {
    spSkinToolBar1 = named(new QToolBar(this), "spSkinToolBar1");
    spSkinToolBar1->setMovable(false);
    spSkinToolBar1->setFloatable(false);
    spSkinToolBar1->setFixedHeight(43);
    spSkinToolBar1->setIconSize(QSize(24, 24));
    spSkinToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Keeps the main window's own context menu from opening over the bar, through which the user
    // could hide it.
    spSkinToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, spSkinToolBar1);

    // Makes a button, puts it at the end of the bar and returns it. The order of the calls below
    // is therefore the order on screen, bevels included.
    auto button = [this](const char* name, const QString& caption, TKelvaraIcon icon,
                         const QString& hint) {
        auto* b = named(new QToolButton(spSkinToolBar1), name);
        b->setText(caption);
        b->setIcon(KelvaraIcon(icon));
        b->setIconSize(QSize(24, 24));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setFixedHeight(43);
        // A click must not take the keyboard focus from the grid, where the short-cuts for
        // selecting, deleting and refreshing act.
        b->setFocusPolicy(Qt::NoFocus);
        if (!hint.isEmpty()) b->setToolTip(hint);
        spSkinToolBar1->addWidget(b);
        return b;
    };
    auto bevel = [this](const char* name) {
        QFrame* f = toolDivider(spSkinToolBar1, name);
        spSkinToolBar1->addWidget(f);
        return f;
    };
    SBT_SelectAll = button("SBT_SelectAll", KTr("모두 선택"), TKelvaraIcon::SelectAll, {});
    spSkinSpeedButton2 = button("spSkinSpeedButton2", KTr("선택 풀기"), TKelvaraIcon::Deselect, {});
    spSkinSpeedButton1 = button("spSkinSpeedButton1", KTr("선택 삭제"), TKelvaraIcon::Delete,
                                KTr("선택 한 이미지 파일 삭제"));
    spSkinBevel3 = bevel("spSkinBevel3");
    spSkinSpeedButton3 = button("spSkinSpeedButton3", KTr("파일 변환"), TKelvaraIcon::Convert,
                                KTr("모든 선택 파일 JPG 또는 TIFF 파일로 변환"));
    spSkinSpeedButton4 = button("spSkinSpeedButton4", KTr("이미지 보기"), TKelvaraIcon::View,
                                KTr("이미지 보기 및 JPG 또는 TIFF 파일 저장"));
    spSkinBevel4 = bevel("spSkinBevel4");
    spSkinSpeedButton6 = button("spSkinSpeedButton6", KTr("업데이트..."), TKelvaraIcon::Update, {});
    spSkinBevel5 = bevel("spSkinBevel5");
    spSkinSpeedButton5 = button("spSkinSpeedButton5", KTr("About Us..."), TKelvaraIcon::About, {});
}

// Creates the grid's pop-up menu and the program menu. The actions belong to the window, not to
// the menu they are listed in, so the grid can carry some of them as well.
void TFmain::buildMenus() {
    MView_pop = named(new QMenu(this), "MView_pop");
    auto item = [this](QMenu* menu, const char* name, const QString& caption) {
        auto* a = named(new QAction(caption, this), name);
        menu->addAction(a);
        return a;
    };
    auto separator = [](QMenu* menu, const char* name) {
        QAction* a = menu->addSeparator();
        a->setObjectName(name);
        return a;
    };
    JPG1 = item(MView_pop, "JPG1", KTr("모든 선택 파일 JPG 또는 TIFF 파일로 변환"));
    JPG1->setIcon(KelvaraIcon(TKelvaraIcon::Convert));
    N6 = item(MView_pop, "N6", KTr("이미지 보기 및 JPG 또는 TIFF 파일 저장"));
    N6->setIcon(KelvaraIcon(TKelvaraIcon::View));
    line1 = separator(MView_pop, "line1");
    BT_SelectAll = item(MView_pop, "BT_SelectAll", KTr("모든 이미지 선택"));
    BT_SelectAll->setIcon(KelvaraIcon(TKelvaraIcon::SelectAll));
    BT_SelectAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    N1 = item(MView_pop, "N1", KTr("모든 선택 풀기"));
    N1->setIcon(KelvaraIcon(TKelvaraIcon::Deselect));
    N1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    N3 = separator(MView_pop, "N3");
    N4 = item(MView_pop, "N4", KTr("선택 이미지 파일 삭제"));
    N4->setIcon(KelvaraIcon(TKelvaraIcon::Delete));
    N4->setShortcut(QKeySequence(Qt::Key_Delete));
    N2 = item(MView_pop, "N2", KTr("새로 고침"));
    N2->setIcon(KelvaraIcon(TKelvaraIcon::Refresh));
    N2->setShortcut(QKeySequence(Qt::Key_F5));
    N5 = separator(MView_pop, "N5");
    N8 = item(MView_pop, "N8", KTr("최신 업데이트 버전 확인"));
    N8->setIcon(KelvaraIcon(TKelvaraIcon::Update));
    // The short-cuts act while the grid has the keyboard focus.
    for (QAction* a : {BT_SelectAll, N1, N4, N2}) a->setShortcutContext(Qt::WidgetShortcut);

    // The window menu: on this desktop it sits in the menu bar under the
    // program's name.
    Main_pop = named(new QMenu("&Kelvara", this), "Main_pop");
    AboutKelvara1 = item(Main_pop, "AboutKelvara1", KTr("About Kelvara..."));
    AboutKelvara1->setIcon(KelvaraIcon(TKelvaraIcon::About));
    Help1 = item(Main_pop, "Help1", KTr("Kelvara Help"));
    Help1->setIcon(KelvaraIcon(TKelvaraIcon::Help));
    KelvaraHomepage1 = item(Main_pop, "KelvaraHomepage1", KTr("Kelvara Homepage"));
    KelvaraHomepage1->setIcon(KelvaraIcon(TKelvaraIcon::Home));
    N7 = separator(Main_pop, "N7");
    Exit1 = item(Main_pop, "Exit1", KTr("Exit"));
    Exit1->setIcon(KelvaraIcon(TKelvaraIcon::Exit));
    // Ctrl+Q quits from anywhere in the window, as on the rest of the desktop.
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    Exit1->setShortcutContext(Qt::WindowShortcut);
    // A short-cut works through the widgets that hold its action, so the window holds this one
    // itself in addition to the menu.
    addAction(Exit1);
    menuBar()->addMenu(Main_pop);
}

void TFmain::buildCentre() {
    // Two nested splitters make three columns: the inner one holds the tree and the grid, the
    // outer one holds the inner one and the option column.
    spSkinSplitter2 = named(new QSplitter(Qt::Horizontal, this), "spSkinSplitter2");
    spSkinSplitter2->setHandleWidth(3);
    // Without this a pane could be dragged down to nothing and vanish from sight.
    spSkinSplitter2->setChildrenCollapsible(false);
    spSkinSplitter1 = named(new QSplitter(Qt::Horizontal, spSkinSplitter2), "spSkinSplitter1");
    spSkinSplitter1->setHandleWidth(3);
    spSkinSplitter1->setChildrenCollapsible(false);

    // Left: the folder tree.
    spSkinGroupBox1 = named(new QGroupBox(KTr("Folders"), spSkinSplitter1), "spSkinGroupBox1");
    auto* treeLayout = new QVBoxLayout(spSkinGroupBox1);
    treeLayout->setContentsMargins(2, 2, 2, 2);
    DirTreeModel = named(new QFileSystemModel(this), "DirTreeModel");
    DirTreeModel->setFilter(QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot);
    // Folders made or removed while the program runs (the conversion's own
    // output folder too) show up in the tree as they happen.
    DirTreeModel->setIconProvider(folderIconProvider());
    // Starts the background listing from the root. The icon provider is set first, so that the
    // first folders to arrive already use it.
    DirTreeModel->setRootPath("/");
    DirTreeView = named(new QTreeView(spSkinGroupBox1), "DirTreeView");
    DirTreeView->setModel(DirTreeModel);
    // Only the name column is left; the model's further columns would just fill a narrow pane.
    for (int c = 1; c < DirTreeModel->columnCount(); ++c) DirTreeView->hideColumn(c);
    DirTreeView->setHeaderHidden(true);
    DirTreeView->setRootIsDecorated(false);
    DirTreeView->setIndentation(19);
    DirTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DirTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    DirTreeView->expand(DirTreeModel->index("/"));
    // Creates DirPlaces, which the next line adds, so it cannot be moved further down.
    buildPlaces();
    treeLayout->addWidget(DirPlaces);
    treeLayout->addWidget(DirTreeView, 1);
    spSkinGroupBox1->setMinimumWidth(80);

    // Centre: the grid.
    gb_MView = named(new QWidget(spSkinSplitter1), "gb_MView");
    auto* gridLayout = new QVBoxLayout(gb_MView);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(2);
    // The grid's order and which files it lists.
    auto* orderBar = new QHBoxLayout();
    orderBar->setContentsMargins(2, 0, 2, 0);
    orderBar->setSpacing(4);
    GridSortBy = named(new QComboBox(gb_MView), "GridSortBy");
    // The item order is the index order used by sortChanged and restoreWorkspace. A new entry
    // needs its counterpart in both, and the clamp in sortChanged needs a higher limit.
    GridSortBy->addItems({KTr("이름순"), KTr("촬영 날짜순"), KTr("종류순")});
    GridSortBy->setToolTip(KTr("썸네일 정렬 기준 (이름, 촬영 날짜, 파일 종류)"));
    GridSortOrder = named(new QToolButton(gb_MView), "GridSortOrder");
    GridSortOrder->setCheckable(true);
    GridSortOrder->setToolTip(KTr("오름차순 / 내림차순"));
    GridFilter = named(new QComboBox(gb_MView), "GridFilter");
    // As with the sort list, the positions 0, 1 and 2 are matched to the kinds in sortChanged and
    // in restoreWorkspace.
    GridFilter->addItems({KTr("모든 이미지"), KTr("RAW 파일만"), KTr("JPEG 파일만")});
    GridFilter->setToolTip(KTr("표시할 파일 종류"));
    orderBar->addWidget(new QLabel(KTr("정렬"), gb_MView));
    orderBar->addWidget(GridSortBy);
    orderBar->addWidget(GridSortOrder);
    orderBar->addSpacing(8);
    orderBar->addWidget(new QLabel(KTr("보기"), gb_MView));
    orderBar->addWidget(GridFilter);
    orderBar->addStretch(1);
    gridLayout->addLayout(orderBar);
    ImgMView1 = named(new TImgMView(gb_MView), "ImgMView1");
    ImgMView1->setFrameShape(QFrame::StyledPanel);
    ImgMView1->SetPopupMenu(MView_pop);
    // These four short-cuts are limited to the widget that holds their action, so listing them in
    // the pop-up menu would not be enough: the grid has to hold them too.
    for (QAction* a : {BT_SelectAll, N1, N4, N2}) ImgMView1->addAction(a);
    gridLayout->addWidget(ImgMView1, 1);
    // The signals are not connected yet, so this first call sets the arrow's text and the grid's
    // order. It has to follow the creation of the grid.
    sortChanged();
    spSkinSplitter1->addWidget(spSkinGroupBox1);
    spSkinSplitter1->addWidget(gb_MView);
    // When the window grows, the grid takes the extra width and the tree keeps its own. The outer
    // splitter does the same in favour of its left part.
    spSkinSplitter1->setStretchFactor(0, 0);
    spSkinSplitter1->setStretchFactor(1, 1);
    // 185 + 496 and the 3-pixel handle make 684, the width given to this splitter below. With the
    // option column's 210 that is 894, the window's first width.
    spSkinSplitter1->setSizes({185, 496});

    // Right: the option panels and the information panel.
    QWidget* right = buildRightColumn();
    spSkinSplitter2->addWidget(spSkinSplitter1);
    spSkinSplitter2->addWidget(right);
    spSkinSplitter2->setStretchFactor(0, 1);
    spSkinSplitter2->setStretchFactor(1, 0);
    spSkinSplitter2->setSizes({684, 210});
    setCentralWidget(spSkinSplitter2);

    StatusBar = named(new QStatusBar(this), "StatusBar");
    StatusBar->setSizeGripEnabled(true);
    StatusBar->setFixedHeight(23);
    spSkinStatusPanel1 = named(new QLabel(StatusBar), "spSkinStatusPanel1");
    // A fixed width keeps the image count beside it in one place, however long the folder's path
    // is.
    spSkinStatusPanel1->setFixedWidth(345);
    StatusBar->addWidget(spSkinStatusPanel1);
    StatusCount = named(new QLabel(StatusBar), "StatusCount");
    StatusBar->addWidget(StatusCount);
    setStatusBar(StatusBar);
}

// Fills the short list of places. Each item carries its path as user data, which the click handler
// in connectHandlers reads, so the caption can be translated freely.
void TFmain::buildPlaces() {
    // The folders a photographer starts from, above the tree of the whole disk.
    DirPlaces = named(new QListWidget(spSkinGroupBox1), "DirPlaces");
    DirPlaces->setFrameShape(QFrame::NoFrame);
    DirPlaces->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DirPlaces->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const QString home = QDir::homePath();
    const auto add = [this](const QString& caption, const QString& path, const char* icon,
                            QStyle::StandardPixmap fallback) {
        auto* item = new QListWidgetItem(
            QIcon::fromTheme(icon, QApplication::style()->standardIcon(fallback)), caption,
            DirPlaces);
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
    };
    add(KTr("홈 (Home)"), home, "user-home", QStyle::SP_DirHomeIcon);
    const QString pictures = KelvaraPicturesFolder();
    // The pictures folder is left out when there is none, or when it is the home folder itself,
    // which would otherwise be listed twice.
    if (!pictures.isEmpty() && QDir(pictures) != QDir(home))
        add(KTr("사진 (Pictures)"), pictures, "folder-pictures", QStyle::SP_DirIcon);
    const int rows = DirPlaces->count();
    // The scroll bars are off, so the list has to be tall enough for all its rows. The home entry
    // is always added, so row 0 exists to be measured; two rows of 20 pixels without a frame give
    // 42.
    DirPlaces->setFixedHeight(rows * DirPlaces->sizeHintForRow(0) + 2 * DirPlaces->frameWidth() +
                              2);
}

// Passes the three controls above the grid on to it. It runs for a change in any of them and
// always applies all three, so it can also be called by hand after several were set.
void TFmain::sortChanged() {
    const TGridSortKey keys[] = {TGridSortKey::Name, TGridSortKey::DateTaken, TGridSortKey::Type};
    const TGridFileKind kinds[] = {TGridFileKind::All, TGridFileKind::Raw, TGridFileKind::Jpeg};
    const bool descending = GridSortOrder->isChecked();
    GridSortOrder->setText(descending ? "▼" : "▲");
    // A combo box without a choice reports -1, and the clamp turns that into the first entry
    // rather than an index outside the table.
    ImgMView1->SetSortOrder(keys[std::clamp(GridSortBy->currentIndex(), 0, 2)], descending);
    ImgMView1->SetFileKind(kinds[std::clamp(GridFilter->currentIndex(), 0, 2)]);
}

QWidget* TFmain::buildRightColumn() {
    // The panels scroll when all of them are rolled down on a small screen.
    spSkinPanel1Scroll = named(new QScrollArea(this), "spSkinPanel1Scroll");
    spSkinPanel1Scroll->setWidgetResizable(true);
    spSkinPanel1Scroll->setFrameShape(QFrame::NoFrame);
    spSkinPanel1Scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    spSkinPanel1Scroll->setMinimumWidth(210);
    spSkinPanel1 = named(new QWidget(spSkinPanel1Scroll), "spSkinPanel1");
    auto* column = new QVBoxLayout(spSkinPanel1);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);

    // These calls fill the panel pointers that rightPanels returns, so all six come before the
    // loop that stacks the panels.
    buildThumbnailPanel();
    buildExifPanel();
    buildJpgPanel();
    buildRawPanel();
    buildFolderPanel();
    buildInfoPanel();
    // Only the information panel stretches, so it takes the height that the option panels leave
    // free.
    for (TRollUpPanel* p : rightPanels()) column->addWidget(p, p == spSkinExPanel5 ? 1 : 0);
    spSkinPanel1Scroll->setWidget(spSkinPanel1);
    // The column is never narrower than the widest panel's controls, rolled
    // down or not, beside the scroll bar: the captions of every language show
    // whole rather than being cut at the column's edge.
    int widest = 0;
    for (TRollUpPanel* p : rightPanels()) {
        // A panel's frame is a pixel either side of its controls.
        widest = std::max(
            {widest, p->minimumSizeHint().width(), p->Content()->minimumSizeHint().width() + 2});
    }
    // With the widest controls at 190 pixels and a scroll bar of 14 the sum is 204 and the column
    // stays at 210; with controls of 230 it becomes 244. The horizontal scroll bar is off, so
    // anything wider than the column could not be reached.
    spSkinPanel1Scroll->setMinimumWidth(
        std::max(210, widest + spSkinPanel1Scroll->verticalScrollBar()->sizeHint().width()));
    return spSkinPanel1Scroll;
}

void TFmain::buildThumbnailPanel() {
    spSkinExPanel3 =
        named(new TRollUpPanel(KTr("Thumbnail Option"), spSkinPanel1), "spSkinExPanel3");
    spSkinExPanel3->SetFullHeight(173);
    QWidget* c = spSkinExPanel3->Content();
    auto* l = new QVBoxLayout(c);
    l->setContentsMargins(8, 6, 8, 6);
    Label1 = named(new QLabel(KTr("Height ( %1 )").arg(150), c), "Label1");
    HeightBar = named(new QSlider(Qt::Horizontal, c), "HeightBar");
    Label2 = named(new QLabel(KTr("Width ( %1 )").arg(150), c), "Label2");
    WidhtBar = named(new QSlider(Qt::Horizontal, c), "WidhtBar");
    // Both sliders run from 0 to 100 and stand for sizes from 100 to 200. The 50 set here is the
    // 150 in the labels above, shown until FormCreate loads the saved sizes.
    for (QSlider* s : {HeightBar, WidhtBar}) {
        s->setRange(0, 100);
        s->setValue(50);
    }
    spSkinButton1 = named(new QPushButton(KTr(kSaveCaption), c), "spSkinButton1");
    l->addWidget(Label1);
    l->addWidget(HeightBar);
    l->addWidget(Label2);
    l->addWidget(WidhtBar);
    l->addStretch(1);
    l->addWidget(spSkinButton1);
    // Starts rolled up; a saved workspace may open it again, as restoreWorkspace runs after all
    // panels are built.
    spSkinExPanel3->SetRollState(true);
}

void TFmain::buildExifPanel() {
    spSkinExPanel1 = named(new TRollUpPanel(KTr("EXIF Option"), spSkinPanel1), "spSkinExPanel1");
    spSkinExPanel1->SetFullHeight(195);
    QWidget* c = spSkinExPanel1->Content();
    auto* l = new QGridLayout(c);
    l->setContentsMargins(6, 4, 6, 4);
    l->setVerticalSpacing(2);
    // The six pointers are passed by address to be filled in, so the edits can be given their
    // height only after this call.
    OptionExifEdits(c, l, {&EXIF_01, &EXIF_02, &EXIF_03, &EXIF_04, &EXIF_05, &EXIF_06});
    for (QLineEdit* e : {EXIF_01, EXIF_02, EXIF_03, EXIF_04, EXIF_05, EXIF_06})
        e->setFixedHeight(22);
    EXIF_OP_SAVE = named(new QPushButton(KTr(kSaveCaption), c), "EXIF_OP_SAVE");
    EXIF_OP_SAVE->setToolTip(KTr("입력하신 내용은 파일변환시 EXIF 정보에 저장됩니다."));
    l->addWidget(EXIF_OP_SAVE, 6, 0, 1, 2);
    spSkinExPanel1->SetRollState(true);
}

void TFmain::buildJpgPanel() {
    spSkinExPanel4 =
        named(new TRollUpPanel(KTr("JPG & TIFF Option"), spSkinPanel1), "spSkinExPanel4");
    spSkinExPanel4->SetFullHeight(217);
    QWidget* c = spSkinExPanel4->Content();
    auto* l = new QVBoxLayout(c);
    l->setContentsMargins(8, 6, 8, 6);
    Label4 = named(new QLabel(KTr("JPG Quality ( Best )"), c), "Label4");
    JpgQuality = OptionSlider(c, "JpgQuality");
    OHCodes = OptionCheckBox(c, "OHCodes");
    // The caption comes from the option's own description, looked up by the name that the combo
    // box is created with.
    Label10 = named(new QLabel(KTr(ConversionOption("TIFF_UNCOMPRESSED").caption), c), "Label10");
    TIFF_UNCOMPRESSED = OptionComboBox(c, "TIFF_UNCOMPRESSED");
    JPG_save = named(new QPushButton(KTr(kSaveCaption), c), "JPG_save");
    l->addWidget(Label4);
    l->addWidget(JpgQuality);
    l->addWidget(OHCodes);
    l->addWidget(divider(c));
    l->addWidget(Label10);
    l->addWidget(TIFF_UNCOMPRESSED);
    l->addStretch(1);
    l->addWidget(JPG_save);
    spSkinExPanel4->SetRollState(true);
}

void TFmain::buildRawPanel() {
    spSkinExPanel6 = named(new TRollUpPanel(KTr("RAW Option"), spSkinPanel1), "spSkinExPanel6");
    spSkinExPanel6->SetFullHeight(286);
    QWidget* c = spSkinExPanel6->Content();
    auto* l = new QGridLayout(c);
    l->setContentsMargins(6, 4, 6, 4);
    l->setVerticalSpacing(3);
    // The next free grid row. Items take the rows in the order of the calls: exposure has rows 3
    // and 4, the check box 8, the stretch 9 and the save button 10, so a control can be inserted
    // without renumbering.
    int row = 0;
    const auto addRow = [&](const char* name, QComboBox*& box) {
        box = OptionComboBox(c, name);
        // The label is named after its option, RawDevelop_Label for RawDevelop. The text behind
        // c_str() is a temporary that lasts until this whole statement ends, which is long enough
        // for the call but not for keeping the pointer.
        auto* caption = named(new QLabel(KTr(ConversionOption(name).caption), c),
                              QString("%1_Label").arg(name).toStdString().c_str());
        l->addWidget(caption, row, 0);
        l->addWidget(box, row++, 1);
    };
    addRow("RawDevelop", RawDevelop);
    addRow("RawWhiteBalance", RawWhiteBalance);
    addRow("RawDemosaic", RawDemosaic);
    lb_RawExposure = named(new QLabel(c), "lb_RawExposure");
    RawExposure = OptionSlider(c, "RawExposure");
    RawExposure->setToolTip(KTr("RAW 파일의 노출을 EV 단위로 보정합니다 (0.1 EV 단위)."));
    l->addWidget(lb_RawExposure, row++, 0, 1, 2);
    l->addWidget(RawExposure, row++, 0, 1, 2);
    addRow("RawHighlights", RawHighlights);
    addRow("RawColorSpace", RawColorSpace);
    addRow("RawDepth", RawDepth);
    RawPreviewFallback = OptionCheckBox(c, "RawPreviewFallback");
    RawPreviewFallback->setToolTip(KTr(ConversionOption("RawPreviewFallback").toolTip));
    l->addWidget(RawPreviewFallback, row++, 0, 1, 2);
    RAW_save = named(new QPushButton(KTr(kSaveCaption), c), "RAW_save");
    // An empty row that takes the spare height and so pushes the save button to the panel's foot.
    l->setRowStretch(row++, 1);
    l->addWidget(RAW_save, row, 0, 1, 2);
    l->setColumnStretch(1, 1);
    // The label was created without text and the slider is not connected yet, so its first caption
    // is set by hand. Both widgets have to exist by now.
    RawExposureChange();
    spSkinExPanel6->SetRollState(true);
}

void TFmain::buildFolderPanel() {
    spSkinExPanel2 =
        named(new TRollUpPanel(KTr("Folder & Save Option"), spSkinPanel1), "spSkinExPanel2");
    spSkinExPanel2->SetFullHeight(231);
    QWidget* c = spSkinExPanel2->Content();
    auto* l = new QVBoxLayout(c);
    l->setContentsMargins(6, 4, 6, 4);
    l->setSpacing(3);
    // Only a first value for both folder edits, replaced in FormCreate when the settings are
    // loaded.
    const QString home = qs(KelvaraHomeFolder());
    StartFolder = named(new QCheckBox(KTr("프로그램 시작 폴더 설정"), c), "StartFolder");
    StartFolderDir = named(new TFolderEdit(c), "StartFolderDir");
    StartFolderDir->SetText(home);
    // The main window words the folder rules shorter than the conversion window.
    FolderGroup = named(OptionRadioGroup(c, this, "FolderRule", {&Folder01, &Folder02, &Folder03},
                                         {IETrMark("원본 파일과 동일한 폴더에 저장"),
                                          IETrMark("원본 파일의 하위 폴더에 저장"),
                                          IETrMark("지정한 폴더에 저장")}),
                        "FolderGroup");
    UserFolderDir = named(new TFolderEdit(c), "UserFolderDir");
    UserFolderDir->SetText(home);
    UserFolderDir->setToolTip(KTr(ConversionOption("UserFolderDir").toolTip));
    // Both choosers start at the folder shown.
    for (TFolderEdit* edit : {StartFolderDir, UserFolderDir})
        edit->BrowseStart = [this] { return m_shownFolder; };
    // The panel is narrow: the pair rule is a list here, radio buttons in the
    // conversion window.
    lb_Pairs = named(new QLabel(KTr(ConversionOption("Pairs").caption), c), "lb_Pairs");
    Pairs = OptionComboBox(c, "Pairs");
    // Saves two things at once, the start folder and the folder group of the conversion options;
    // see folderSetupClick.
    folderSetup = named(new QPushButton(KTr(kSaveCaption), c), "folderSetup");
    l->addWidget(StartFolder);
    l->addWidget(StartFolderDir);
    l->addWidget(divider(c));
    l->addWidget(Folder01);
    l->addWidget(Folder02);
    l->addWidget(Folder03);
    l->addWidget(UserFolderDir);
    auto* pairRow = new QHBoxLayout();
    pairRow->addWidget(lb_Pairs);
    pairRow->addWidget(Pairs, 1);
    l->addLayout(pairRow);
    l->addStretch(1);
    l->addWidget(folderSetup);
}

void TFmain::buildInfoPanel() {
    spSkinExPanel5 = named(new TRollUpPanel(KTr("EXIF info"), spSkinPanel1), "spSkinExPanel5");
    spSkinExPanel5->SetShowRollButton(false);
    QWidget* c = spSkinExPanel5->Content();
    auto* l = new QVBoxLayout(c);
    l->setContentsMargins(2, 2, 2, 2);
    l->setSpacing(2);

    auto* strip = new QWidget(c);
    strip->setObjectName("InfoStrip");
    strip->setFixedHeight(60);
    auto* s = new QHBoxLayout(strip);
    s->setContentsMargins(2, 2, 2, 2);
    ImgView1 = named(new TImgView(strip), "ImgView1");
    ImgView1->setFixedSize(65, 44);
    auto* labels = new QVBoxLayout();
    labels->setSpacing(0);
    Label_Pixel = named(new TElidedLabel(KTr("Pixel :"), strip), "Label_Pixel");
    Label_Bit = named(new TElidedLabel(KTr("Bit-Depht : "), strip), "Label_Bit");
    // A file name keeps its extension when cut.
    Label_File = named(new TElidedLabel(KTr("File :"), strip, Qt::ElideMiddle), "Label_File");
    for (TElidedLabel* label : {Label_Pixel, Label_Bit, Label_File}) {
        // Long texts are cut at the panel's edge, with "…", rather than widening it.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        labels->addWidget(label);
    }
    s->addWidget(ImgView1, 0, Qt::AlignVCenter);
    s->addLayout(labels, 1);

    TInfoListView* list = CreateInfoListView(c);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Open option panels make the column scroll rather than squeeze the list.
    list->SetMinimumRows(8);
    ListView1 = list;
    l->addWidget(strip);
    l->addWidget(ListView1, 1);
}

// Runs once, after every widget exists and before any settings are loaded, so the values set in
// restoreWorkspace and FormCreate already pass through these handlers.
void TFmain::connectHandlers() {
    // Tool-bar buttons and their menu twins share one handler.
    connect(SBT_SelectAll, &QToolButton::clicked, this, &TFmain::BT_SelectAllClick);
    connect(BT_SelectAll, &QAction::triggered, this, &TFmain::BT_SelectAllClick);
    connect(spSkinSpeedButton2, &QToolButton::clicked, this, &TFmain::N1Click);
    connect(N1, &QAction::triggered, this, &TFmain::N1Click);
    connect(spSkinSpeedButton1, &QToolButton::clicked, this, &TFmain::N4Click);
    connect(N4, &QAction::triggered, this, &TFmain::N4Click);
    connect(spSkinSpeedButton3, &QToolButton::clicked, this, &TFmain::JPG1Click);
    connect(JPG1, &QAction::triggered, this, &TFmain::JPG1Click);
    connect(spSkinSpeedButton4, &QToolButton::clicked, this, &TFmain::N6Click);
    connect(N6, &QAction::triggered, this, &TFmain::N6Click);
    connect(spSkinSpeedButton6, &QToolButton::clicked, this, &TFmain::bt_Update);
    connect(N8, &QAction::triggered, this, &TFmain::bt_Update);
    connect(spSkinSpeedButton5, &QToolButton::clicked, this, &TFmain::AboutKelvara1Click);
    connect(AboutKelvara1, &QAction::triggered, this, &TFmain::AboutKelvara1Click);
    connect(Help1, &QAction::triggered, this, &TFmain::Help1Click);
    connect(KelvaraHomepage1, &QAction::triggered, this, &TFmain::KelvaraHomepage1Click);
    connect(Exit1, &QAction::triggered, this, &TFmain::Exit1Click);
    connect(N2, &QAction::triggered, this, &TFmain::DirTreeViewDblClick);

    // A double click arrives as a click first. If that click listed the folder, this reads it a
    // second time, while an activation that follows finds the folder already shown and does
    // nothing.
    connect(DirTreeView, &QTreeView::doubleClicked, this, &TFmain::DirTreeViewDblClick);
    // A click or Enter shows the folder; a double click or F5 reads it again.
    connect(DirTreeView, &QTreeView::clicked, this, &TFmain::showTreeFolder);
    connect(DirTreeView, &QTreeView::activated, this, &TFmain::showTreeFolder);
    // The grid's F5 acts only while the grid has the focus, so the tree needs its own, limited to
    // the tree in the same way so that the two keys do not compete.
    auto* treeRefresh =
        new QShortcut(QKeySequence(Qt::Key_F5), DirTreeView, nullptr, nullptr, Qt::WidgetShortcut);
    connect(treeRefresh, &QShortcut::activated, this, &TFmain::DirTreeViewDblClick);
    // Rows can arrive in many small batches. Each one restarts this single-shot timer, so a burst
    // ends in one scroll once the waiting events are handled.
    m_treeScrollTimer.setSingleShot(true);
    connect(&m_treeScrollTimer, &QTimer::timeout, this, &TFmain::scrollTreeToSelection);
    // Acts only while m_scrollAfterLoading holds a path, that is, from a selection made by the
    // program until the user touches the tree.
    const auto treeRowsMoved = [this] {
        if (!m_scrollAfterLoading.isEmpty()) m_treeScrollTimer.start(0);
    };
    connect(DirTreeModel, &QFileSystemModel::directoryLoaded, this, treeRowsMoved);
    connect(DirTreeModel, &QFileSystemModel::rowsInserted, this, treeRowsMoved);
    connect(DirTreeModel, &QFileSystemModel::layoutChanged, this, treeRowsMoved);
    const auto userMovedTree = [this] { m_scrollAfterLoading.clear(); };
    connect(DirTreeView, &QTreeView::expanded, this, userMovedTree);
    connect(DirTreeView, &QTreeView::collapsed, this, userMovedTree);
    connect(DirTreeView, &QTreeView::clicked, this, userMovedTree);
    // actionTriggered reports the user's moves of the scroll bar and not a value set by code, so
    // the program's own scrolling does not switch the following off.
    connect(DirTreeView->verticalScrollBar(), &QScrollBar::actionTriggered, this, userMovedTree);
    // A right click selects the folder under the mouse.
    connect(DirTreeView, &QTreeView::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = DirTreeView->indexAt(pos);
        // Makes the folder current without listing it, so m_shownFolder and the grid stay with the
        // folder shown before.
        if (index.isValid()) DirTreeView->setCurrentIndex(index);
    });

    connect(DirPlaces, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        // A place can disappear while the program runs. SelectFolderInTree then throws, and the
        // message appears here with the grid left as it was.
        try {
            SelectFolderInTree(item->data(Qt::UserRole).toString());
            m_scrollAfterLoading.clear();
            // Lists the folder only if it is not the one already shown, so a repeated click keeps
            // the grid's selection.
            showTreeFolder();
        } catch (const std::exception& e) {
            KelvaraErrorBox(QString::fromUtf8(e.what()));
        }
    });
    connect(GridSortBy, &QComboBox::currentIndexChanged, this, &TFmain::sortChanged);
    connect(GridSortOrder, &QToolButton::toggled, this, &TFmain::sortChanged);
    connect(GridFilter, &QComboBox::currentIndexChanged, this, &TFmain::sortChanged);
    connect(ImgMView1, &TImgMView::mouseMoved, this, &TFmain::ImgMView1MouseMove);
    connect(ImgMView1, &TImgMView::clicked, this, &TFmain::ImgMView1Click);
    // A double click and an activation both open the viewer, while a click or a move with the keys
    // only refreshes the information panel.
    connect(ImgMView1, &TImgMView::doubleClicked, this, &TFmain::N6Click);
    connect(ImgMView1, &TImgMView::activated, this, &TFmain::N6Click);
    connect(ImgMView1, &TImgMView::currentMoved, this, &TFmain::ImgMView1Click);
    connect(ImgMView1, &TImgMView::countChanged, this, &TFmain::updateStatusCount);
    connect(ImgMView1, &TImgMView::selectionChanged, this, &TFmain::updateStatusCount);

    // Both sliders share a handler that rewrites both labels, so it need not know which of them
    // moved.
    connect(HeightBar, &QSlider::valueChanged, this, &TFmain::HeightBarChange);
    connect(WidhtBar, &QSlider::valueChanged, this, &TFmain::HeightBarChange);
    connect(JpgQuality, &QSlider::valueChanged, this, &TFmain::JpgQualityChange);
    connect(spSkinButton1, &QPushButton::clicked, this, &TFmain::spSkinButton1Click);
    connect(JPG_save, &QPushButton::clicked, this, &TFmain::JPG_OP_save);
    connect(RawExposure, &QSlider::valueChanged, this, &TFmain::RawExposureChange);
    connect(RAW_save, &QPushButton::clicked, this, &TFmain::RAW_OP_save);
    connect(folderSetup, &QPushButton::clicked, this, &TFmain::folderSetupClick);
    connect(EXIF_OP_SAVE, &QPushButton::clicked, this, &TFmain::EXIF_OP_SAVEClick);
}

// ---------------------------------------------------------------------------
// Start-up

void TFmain::FormCreate() {
    setWindowTitle(KelvaraTitle());
    // The RAW decoder plug-in belongs to the process; a second window (as in the
    // tests) finds it installed.
    static const int rawFormats = KelvaraInstallFormats();
    (void)rawFormats;
    ImgMView1->EnableAlphaChannel = true;
    ImgMView1->EnableLoadEXIFThumbnails = true;

    const TIniFile ini(m_settingsPath);
    const TWindowSettings ws = LoadWindowSettings(ini);
    ImgMView1->SetThumbHeight(ws.thumbHeight);
    ImgMView1->SetThumbWidth(ws.thumbWidth);
    ImgMView1->Update();
    StartFolderDir->SetText(qs(ws.startFolderPath));
    StartFolder->setChecked(ws.startFolder);
    // If the saved folder cannot be selected, the exception comes before m_shownFolder is set. It
    // stays empty, and ShowStartFolder can still fall back on the last folder used.
    if (ws.startFolder) {
        // A saved folder that is gone is reported; the other settings are still read.
        try {
            SelectFolderInTree(StartFolderDir->Text());
            ImgMView1->Clear();
            ImgMView1->SetSoftShadow(true);
            // Marks a folder as shown, which makes a later ShowStartFolder return at once instead
            // of replacing it.
            m_shownFolder = DirTreeViewSelectedPath();
            ImgMView1->FillFromDirectory(m_shownFolder.toStdString(), -1);
        } catch (const std::exception& e) {
            KelvaraErrorBox(QString::fromUtf8(e.what()));
        }
    }

    // Starts from the defaults, so an option that the file does not mention still has a defined
    // value when the controls are filled.
    TConversionOptions o = DefaultConversionOptions();
    LoadConversionOptions(ini, o);
    ShowConversionOptions(*this, o, TOptionScope::Stored);

    Label1->setText(KTr("Height ( %1 )").arg(ws.thumbHeight));
    Label2->setText(KTr("Width ( %1 )").arg(ws.thumbWidth));
    // The sliders show the size less 100, clamped to their range; a value that
    // changes rewrites both labels from the sliders.
    auto sliderValue = [](int size) {
        // Subtracts in long long because a size near the lowest int would overflow. A size of 180
        // gives 80; one of 350 gives 101, which the slider's own range holds to 100.
        return int(std::clamp<long long>(static_cast<long long>(size) - 100, -1, 101));
    };
    // These come after the two setText calls: a slider that does not move sends no signal, and the
    // labels then keep the exact sizes from the file.
    HeightBar->setValue(sliderValue(ws.thumbHeight));
    WidhtBar->setValue(sliderValue(ws.thumbWidth));
}

// ---------------------------------------------------------------------------
// Folder tree and grid

QString TFmain::DirTreeViewSelectedPath() const {
    const QModelIndex index = DirTreeView->currentIndex();
    if (!index.isValid()) return {};
    return DirTreeModel->filePath(index);
}

// Moves the tree to a folder and throws when it does not exist or the model cannot find it. The
// grid is not touched, so a caller that wants the files listed has to do that next.
void TFmain::SelectFolderInTree(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        throw EIEException(IETrF("%1 폴더를 열 수 없습니다", path.toStdString()));
    // Brings the path into the one form used for it from here on: "/home/a/../b/" becomes
    // "/home/b".
    const QString clean = QDir::cleanPath(info.absoluteFilePath());
    const QModelIndex index = DirTreeModel->index(clean);
    if (!index.isValid()) throw EIEException(IETrF("%1 폴더를 열 수 없습니다", path.toStdString()));
    // Opening a parent emits expanded, whose handler clears m_scrollAfterLoading. The path is
    // therefore stored only at the end, after the expanding is done.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) DirTreeView->expand(p);
    DirTreeView->setCurrentIndex(index);
    DirTreeView->scrollTo(index, QAbstractItemView::PositionAtCenter);
    // The model lists folders in the background: rows that arrive later above
    // the selected folder push it out of view, so it is scrolled to again as
    // they come, until the user moves the tree himself.
    m_scrollAfterLoading = clean;
}

// Shows the first of three folders that still exists: the one from the last session, the pictures
// folder, the home folder. It does nothing when a folder is already shown, so a start folder from
// the settings wins.
void TFmain::ShowStartFolder() {
    if (!m_shownFolder.isEmpty()) return;
    for (const QString& folder : {m_lastFolder, KelvaraPicturesFolder(), QDir::homePath()}) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) continue;
        try {
            SelectFolderInTree(folder);
        } catch (const std::exception&) {
            continue;  // gone since: the next one
        }
        DirTreeViewDblClick();
        return;
    }
}

void TFmain::scrollTreeToSelection() {
    const QModelIndex current = DirTreeView->currentIndex();
    if (current.isValid()) DirTreeView->scrollTo(current, QAbstractItemView::PositionAtCenter);
}

// A scroll made before the window was visible worked with a layout that was not final. It is
// repeated through the timer, once the events of showing are handled.
void TFmain::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!m_scrollAfterLoading.isEmpty()) m_treeScrollTimer.start(0);
}

// Compares first because a listing empties the grid: clicking the folder already shown must not
// lose the selection or load its thumbnails again.
void TFmain::showTreeFolder() {
    if (DirTreeViewSelectedPath() != m_shownFolder) DirTreeViewDblClick();
}

// The count is passed twice, once to choose the plural form and once to fill the text. Twelve
// images with three selected give " 이미지 12개, 3개 선택"; without a selection the second part is left
// out.
void TFmain::updateStatusCount() {
    const int count = ImgMView1->ImageCount();
    const int selected = ImgMView1->MultiSelectedImagesCount();
    QString text = KTrN(" 이미지 %1개", " 이미지 %1개", (unsigned long long)count).arg(count);
    if (selected > 0) text += KTr(", %1개 선택").arg(selected);
    StatusCount->setText(text);
}

// Lists the tree's current folder again from nothing, even when it is already shown. Refreshing,
// the double click, deleting and ShowStartFolder all rely on that.
void TFmain::DirTreeViewDblClick() {
    ImgMView1->Clear();
    ImgMView1->SetSoftShadow(true);
    const QString folder = DirTreeViewSelectedPath();
    m_shownFolder = folder;
    spSkinStatusPanel1->setText(KTr(" Folders : %1").arg(folder));
    ImgMView1->FillFromDirectory(folder.toStdString(), -1);
}

void TFmain::ImgMView1MouseMove(int x, int y) {
    ImgMView1->SetHint(qs(ImgMView1->ImageFileName(ImgMView1->ImageAtPos(x, y))));
}

void TFmain::BT_SelectAllClick() {
    ImgMView1->SelectAll();
}

void TFmain::N1Click() {
    ImgMView1->Deselect();
}

// Deletes the selected files after a question. The grid is not changed until the final refresh, so
// the indices of the selection stay valid throughout the loop.
void TFmain::N4Click() {
    if (ImgMView1->MultiSelectedImagesCount() == 0) {
        KelvaraMessageBox(this, KTr("삭제하실 이미지를 먼저 서택하세요!"));
        return;
    }
    // The question names what goes: how many files and the first few of them.
    // Deleting is for good, so Enter answers No.
    const std::vector<std::string> files = SelectedFiles();
    constexpr size_t kNamesShown = 5;
    QString text = KTrN("선택하신 파일을 삭제합니다. (%1개)\n",
                        "선택하신 파일을 삭제합니다. (%1개)\n", files.size())
                       .arg(files.size());
    // At most five names are listed, to keep the box small. Eight files show five names and a line
    // for the other three; exactly five show no such line.
    for (size_t i = 0; i < std::min(files.size(), kNamesShown); ++i)
        text += "\n" + qs(IEExtractFileName(files[i]));
    if (files.size() > kNamesShown)
        text += KTrN("\n… 외 %1개", "\n… 외 %1개", files.size() - kNamesShown)
                    .arg(files.size() - kNamesShown);
    if (!KelvaraAskYesNo(this, text, KTr("파일삭제"), false)) return;
    for (int i = 0; i < ImgMView1->MultiSelectedImagesCount(); ++i) {
        const std::filesystem::path file =
            ImgMView1->ImageFileName(ImgMView1->MultiSelectedImages(i));
        // Deleted at once, not into a wastebasket; a file that cannot go stays and
        // shows again after the refresh.
        std::error_code ec;
        // Both calls report through the error code instead of throwing, so one file that fails
        // does not stop the rest. Folders are passed over.
        if (!file.empty() && !std::filesystem::is_directory(file, ec))
            std::filesystem::remove(file, ec);
    }
    DirTreeViewDblClick();
}

void TFmain::JPG1Click() {
    if (ImgMView1->MultiSelectedImagesCount() == 0) {
        KelvaraMessageBox(this, KTr("작업하실 이미지를 먼저 선택하세요!"));
        return;
    }
    if (OpenConversionWindow) OpenConversionWindow(*this);
}

void TFmain::N6Click() {
    if (ImgMView1->MultiSelectedImagesCount() == 0) {
        KelvaraMessageBox(this, KTr("이미지를 먼저 선택하세요!"));
        return;
    }
    if (!OpenViewer) return;
    // SetCurrentFile raises this flag when it moves the grid. It is lowered first so that only
    // moves made during this call count.
    m_infoStale = false;
    OpenViewer(*this);
    // The viewer moved the current image: the panel shows it now, once.
    if (m_infoStale) ImgMView1Click();
    m_infoStale = false;
}

// ---------------------------------------------------------------------------
// Information panel

void TFmain::ImgMView1Click() {
    ImgView1->Clear();
    ImgView1->Params().SetGetThumbnail(true);
    const int current = ImgMView1->SelectedImage();
    const std::string path = ImgMView1->ImageFileName(current);
    // Without a current image nothing is loaded and the list repeats what the
    // record holds from the last load.
    if (!path.empty()) ImgView1->LoadFromFile(path);

    TIEInfoLabels labels = IEInfoLabels(path, ImgMView1->GetImageOriginalWidth(current),
                                        ImgMView1->GetImageOriginalHeight(current),
                                        ImgMView1->GetImageBitCount(current));
    // The grid takes a RAW file's size from its metadata; the panel's own load
    // asks the decoder, which may deliver a few pixels more or less.
    const TIOParamsVals& loaded = ImgView1->Params();
    // The figures from the load are used only when the record names this very file, the load was
    // not aborted and both sizes are positive. Otherwise they could belong to an earlier image,
    // and the grid's figures stay.
    if (!path.empty() && loaded.FileName == path && !ImgView1->IO().Aborting && loaded.Width > 0 &&
        loaded.Height > 0)
        labels = IEInfoLabels(path, loaded);
    Label_Pixel->setText(qs(labels.Pixel));
    Label_Bit->setText(qs(labels.Bit));
    Label_File->setText(qs(labels.File));
    showInfoList(ImgView1->Params());
}

void TFmain::showInfoList(const TIOParamsVals& params) {
    FillInfoListView(ListView1, params);
}

// ---------------------------------------------------------------------------
// Option controls and the save buttons

void TFmain::HeightBarChange() {
    Label1->setText(KTr("Height ( %1 )").arg(HeightBar->value() + 100));
    Label2->setText(KTr("Width ( %1 )").arg(WidhtBar->value() + 100));
}

void TFmain::JpgQualityChange() {
    const int q = JpgQuality->value();
    Label4->setText(q == 100 ? KTr("Quality ( Best )") : KTr("Quality ( %1 )").arg(q));
}

// The plus sign is added for positive values only, as a negative number brings its own sign.
// Filling all three places in one arg() call keeps a "%" inside the caption from being taken for a
// place marker.
void TFmain::RawExposureChange() {
    const TConversionOptionInfo& o = ConversionOption("RawExposure");
    const int v = RawExposure->value();
    lb_RawExposure->setText(
        KTr("%1 ( %2%3 EV )")
            .arg(KTr(o.caption), v > 0 ? "+" : "", qs(FormatConversionNumber(o, v))));
}

// Applies the size first and saves what the grid then reports, so the file holds the size really
// in use. An exception from the settings file leaves this slot and is shown by the application's
// notify().
void TFmain::spSkinButton1Click() {
    ImgMView1->SetThumbHeight(HeightBar->value() + 100);
    ImgMView1->SetThumbWidth(WidhtBar->value() + 100);
    ImgMView1->Update();
    TIniFile ini(m_settingsPath);
    SaveThumbnailSize(ini, ImgMView1->ThumbHeight(), ImgMView1->ThumbWidth());
}

// The start folder is not one of the conversion options, so it is stored by a call of its own.
void TFmain::folderSetupClick() {
    TIniFile ini(m_settingsPath);
    SaveStartFolder(ini, StartFolder->isChecked(), StartFolderDir->Text().toStdString());
    SaveConversionOptions(ini, CurrentOptions(), TSettingsGroup::Folder);
}

void TFmain::JPG_OP_save() {
    // CurrentOptions reads every panel, but only the named group is saved: changes in another
    // panel wait for that panel's own button. The RAW and EXIF buttons work alike.
    TIniFile ini(m_settingsPath);
    SaveConversionOptions(ini, CurrentOptions(), TSettingsGroup::JpegTiff);
}

void TFmain::RAW_OP_save() {
    TIniFile ini(m_settingsPath);
    SaveConversionOptions(ini, CurrentOptions(), TSettingsGroup::Raw);
}

void TFmain::EXIF_OP_SAVEClick() {
    TIniFile ini(m_settingsPath);
    SaveConversionOptions(ini, CurrentOptions(), TSettingsGroup::Exif);
}

std::vector<std::string> TFmain::SelectedFiles() const {
    // In the grid's order, whatever order they were picked in: the run goes
    // through them as the user sees them.
    std::vector<int> indices;
    for (int i = 0; i < ImgMView1->MultiSelectedImagesCount(); ++i)
        indices.push_back(ImgMView1->MultiSelectedImages(i));
    // Files picked in the order 7, 2, 5 are returned as 2, 5, 7.
    std::sort(indices.begin(), indices.end());
    std::vector<std::string> files;
    for (int index : indices) files.push_back(ImgMView1->ImageFileName(index));
    return files;
}

std::vector<std::string> TFmain::ShownFiles() const {
    return ImgMView1->FileNames();
}

// Follows another window's move to a file. A file that is not in the grid, or is current already,
// changes nothing; otherwise it becomes the whole selection.
void TFmain::SetCurrentFile(const std::string& path) {
    const int index = ImgMView1->IndexOfFile(path);
    if (index < 0 || index == ImgMView1->SelectedImage()) return;
    ImgMView1->SetSelection({index}, index);
    // The panel is only marked as out of date. N6Click refreshes it once when the viewer returns,
    // instead of loading every image that was passed on the way.
    m_infoStale = true;
}

// Selects those of the paths that the grid lists and returns how many. The first match becomes the
// current image. If nothing matches, the old selection stays and the result is 0, which
// KelvaraOpenStartPaths reports as an error.
int TFmain::SelectFiles(const std::vector<std::string>& paths) {
    std::vector<int> chosen;
    for (const std::string& path : paths) {
        // The grid names its files by the tree's path of the folder.
        const QFileInfo info(qs(path));
        const std::string name = info.fileName().toStdString();
        // The folder is compared as text with the one shown, so a path that reaches the same
        // folder through a link does not match.
        if (info.absolutePath() != m_shownFolder || name.empty()) continue;
        // Looks for the name among the grid's captions. An index already taken is not added again,
        // so a path given twice counts once.
        for (int i = 0; i < ImgMView1->ImageCount(); ++i)
            if (ImgMView1->ImageCaption(i).toStdString() == name &&
                std::find(chosen.begin(), chosen.end(), i) == chosen.end())
                chosen.push_back(i);
    }
    if (!chosen.empty()) ImgMView1->SetSelection(chosen, chosen.front());
    return int(chosen.size());
}

std::string TFmain::QualityCaption() const {
    return Label4->text().toStdString();
}

std::string TFmain::CurrentFile() const {
    return ImgMView1->ImageFileName(ImgMView1->SelectedImage());
}

void TFmain::RepaintFiles() {
    // A scrolling view draws on its viewport, so that is the widget to repaint.
    ImgMView1->viewport()->update();
}

// The options as the controls show them now, saved or not. Reading on top of the defaults gives a
// value to any option that has no control here.
TConversionOptions TFmain::CurrentOptions() const {
    TConversionOptions o = DefaultConversionOptions();
    ReadConversionOptions(*this, o);
    return o;
}

// ---------------------------------------------------------------------------
// Commands of other windows

void TFmain::bt_Update() {
    if (CheckForUpdate) CheckForUpdate(*this);
}

void TFmain::AboutKelvara1Click() {
    if (ShowAbout) ShowAbout(*this);
}

void TFmain::Help1Click() {
    if (OpenHelp) OpenHelp(*this);
}

void TFmain::KelvaraHomepage1Click() {
    if (OpenHomePage) OpenHomePage(*this);
}

void TFmain::Exit1Click() {
    // Closing, rather than quitting the application directly, passes through closeEvent, which
    // saves the layout.
    close();
}
