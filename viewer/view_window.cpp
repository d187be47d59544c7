/*
 * Runs the viewer window: it shows one image of the browser's list, steps to its neighbours, and
 * offers zoom and simple corrections. Open loads the first file on the spot; Step takes the next
 * one from m_ahead, which a background thread fills, or from m_behind, which holds the image just
 * left, and loads it itself only if neither has it. Both end in imageShown, which clears m_changed
 * and judges the load in m_loadProblem. Corrections run through operate, which sets m_changed so
 * that an altered image is not kept for a step back. m_syncingZoom keeps the slider and the view
 * from answering each other.
 */
#include "viewer/view_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <exception>

#include "convert/info_list.h"
#include "convert/raw_development.h"
#include "imaging/ie_errors.h"
#include "widgets/app_icons.h"
#include "widgets/control_names.h"
#include "widgets/file_browser.h"
#include "widgets/img_view.h"
#include "widgets/info_list_view.h"
#include "widgets/message_boxes.h"
#include "widgets/rollup_panel.h"
#include "widgets/translate.h"

namespace {

// The first window size; the column width is also the least width of the panels on the right.
constexpr int kClientWidth = 1128;
constexpr int kClientHeight = 693;
constexpr int kColumnWidth = 262;

QSlider* slider(QWidget* parent, const char* name, int min, int max, int value) {
    QSlider* s = named(new QSlider(Qt::Horizontal, parent), name);
    // The range has to come before the value: a new slider runs from 0 to 99 and clamps what it is
    // given, so a start value of 100 would become 99.
    s->setRange(min, max);
    s->setValue(value);
    return s;
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
    QPushButton* b = named(new QPushButton(caption, parent), name);
    // Inside a dialog push buttons are auto-default, and Enter would press one of them, possibly
    // changing the image.
    b->setAutoDefault(false);
    return b;
}

// "Sharpen ( 5 )": a marked text with the value for its %1.
QString sliderLabel(const char* text, int value) {
    return KTr(text).arg(value);
}

QIcon swatch(const QColor& c) {
    QPixmap pm(16, 12);
    pm.fill(c);
    QPainter p(&pm);
    p.setPen(QColor(96, 96, 96));
    // An outline drawn with a one-pixel pen reaches one pixel further right and down than its
    // rectangle, so 15 x 11 just fills the 16 x 12 swatch.
    p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    return QIcon(pm);
}

// The hourglass for the length of a load.
struct WaitCursor {
    // Set and restored as a pair by scope, so the cursor also returns to normal when the load
    // throws.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// The position in this list is also the row in ColorCombo, so order matters: ColorComboChange
// looks the colour up by that index, and the first entry is the view's starting background. The
// names are only marked here and translated when the combo box is filled.
const std::vector<std::pair<const char*, QColor>>& TFView::BackgroundColors() {
    static const std::vector<std::pair<const char*, QColor>> colors = {
        {IETrMark("검정"), QColor(0, 0, 0)},       {IETrMark("밤색"), QColor(128, 0, 0)},
        {IETrMark("초록"), QColor(0, 128, 0)},     {IETrMark("올리브"), QColor(128, 128, 0)},
        {IETrMark("남색"), QColor(0, 0, 128)},     {IETrMark("보라"), QColor(128, 0, 128)},
        {IETrMark("청록"), QColor(0, 128, 128)},   {IETrMark("회색"), QColor(128, 128, 128)},
        {IETrMark("은색"), QColor(192, 192, 192)}, {IETrMark("빨강"), QColor(255, 0, 0)},
        {IETrMark("라임"), QColor(0, 255, 0)},     {IETrMark("노랑"), QColor(255, 255, 0)},
        {IETrMark("파랑"), QColor(0, 0, 255)},     {IETrMark("자홍"), QColor(255, 0, 255)},
        {IETrMark("하늘색"), QColor(0, 255, 255)}, {IETrMark("흰색"), QColor(255, 255, 255)},
    };
    return colors;
}

// The panels are built with their starting values before any signal is connected, so setting up
// sliders and boxes runs no slot. The connections in turn need all the widgets to exist, which
// fixes the order: panels, layout, save dialog, signals, keys, size.
TFView::TFView(TFileBrowser& browser, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      m_browser(browser) {
    setObjectName("FView");
    setWindowIcon(KelvaraIcon(TKelvaraIcon::View));
    setSizeGripEnabled(true);

    spSkinSplitter1 = named(new QSplitter(Qt::Horizontal, this), "spSkinSplitter1");
    spSkinSplitter1->setHandleWidth(3);
    spSkinSplitter1->setChildrenCollapsible(false);
    ImgView1 = named(new TImgView(spSkinSplitter1), "ImgView1");
    ImgView1->SetBackground(BackgroundColors().front().second);
    ImgView1->DragScroll = true;
    ImgView1->SmoothEnlarge = false;
    ImgView1->setMinimumSize(200, 200);

    auto* right = new QWidget(spSkinSplitter1);
    // Kept so that changeEvent can hide the whole column on a full screen.
    m_rightColumn = right;
    right->setObjectName("RightColumn");
    right->setMinimumWidth(kColumnWidth);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(buildSavePanel());
    column->addWidget(buildViewPanel());
    // Only the EXIF list takes up spare height; the two panels above keep their own.
    column->addWidget(buildExifPanel(), 1);

    spSkinSplitter1->addWidget(ImgView1);
    spSkinSplitter1->addWidget(right);
    // Extra window width goes to the image, not to the panels.
    spSkinSplitter1->setStretchFactor(0, 1);
    spSkinSplitter1->setStretchFactor(1, 0);
    // 1128 - 262 - 3 leaves 863 pixels for the image; the 3 are the splitter's handle.
    spSkinSplitter1->setSizes({kClientWidth - kColumnWidth - 3, kColumnWidth});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spSkinSplitter1);

    SaveDialog = named(new QFileDialog(this), "SaveDialog");
    SaveDialog->setOption(QFileDialog::DontUseNativeDialog, true);
    // The viewer asks itself before a file is replaced, once the name is final
    // (the dialog's own question would not see the suffix it adds).
    SaveDialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setFileMode(QFileDialog::AnyFile);

    connect(ImgView1, &TImgView::progress, this, &TFView::ImgView1Progress);
    connect(ImgView1, &TImgView::viewChanged, this, &TFView::ImgView1ViewChange);
    connect(ckAutofit, &QCheckBox::toggled, this, &TFView::ckAutofitClick);
    connect(ImageZoom, &QSlider::valueChanged, this, &TFView::ImageZoomChange);
    connect(ColorCombo, &QComboBox::currentIndexChanged, this, &TFView::ColorComboChange);
    connect(bt_Size, &QPushButton::clicked, this, &TFView::Size100);
    connect(bt_RotateLeft, &QPushButton::clicked, this, &TFView::bt_RotateLeftclick);
    connect(spSkinSpeedButton8, &QPushButton::clicked, this, &TFView::spSkinSpeedButton4Click);
    connect(bt_Undo, &QPushButton::clicked, this, &TFView::bt_UndoClick);
    connect(spSkinSpeedButton1, &QPushButton::clicked, this, &TFView::spSkinSpeedButton1Click);
    connect(bt_Gray, &QPushButton::clicked, this, &TFView::bt_GrayClick);
    connect(bar_sharpen, &QSlider::valueChanged, this, &TFView::bar_sharpenChange);
    connect(spSkinButton1, &QPushButton::clicked, this, &TFView::spSkinButton1Click);
    connect(bar_Contrast, &QSlider::valueChanged, this, &TFView::bar_ContrastChange);
    connect(spSkinButton2, &QPushButton::clicked, this, &TFView::spSkinButton2Click);
    connect(BtSave, &QPushButton::clicked, this, &TFView::BtSaveClick);

    // Keys: + and - zoom, 0 is 100 %, F fits, Ctrl+Z undoes, Ctrl+S saves as.
    const auto key = [this](QKeySequence sequence, auto slot) {
        // The shortcuts belong to the viewer and are destroyed with it, so the captured pointer
        // can't outlive it.
        auto* shortcut = new QShortcut(sequence, this);
        connect(shortcut, &QShortcut::activated, this, slot);
    };
    key(QKeySequence(Qt::Key_Plus), [this] { zoomBy(1.25); });
    // On many keyboards plus shares a key with the equals sign, so zooming in works with and
    // without Shift.
    key(QKeySequence(Qt::Key_Equal), [this] { zoomBy(1.25); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_Plus), [this] { zoomBy(1.25); });
    // The exact inverse of zooming in: 100 % goes to 125 % and back to 100 %.
    key(QKeySequence(Qt::Key_Minus), [this] { zoomBy(1 / 1.25); });
    key(QKeySequence(Qt::Key_0), [this] { Size100(); });
    key(QKeySequence(Qt::Key_F), [this] { ckAutofit->setChecked(true); });
    key(QKeySequence::Undo, [this] { bt_UndoClick(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_S), [this] { BtSaveClick(); });
    // Through the grid's images; F11 for the whole screen.
    for (Qt::Key k : {Qt::Key_Right, Qt::Key_Space, Qt::Key_PageDown})
        key(QKeySequence(k), [this] { Step(1); });
    for (Qt::Key k : {Qt::Key_Left, Qt::Key_Backspace, Qt::Key_PageUp})
        key(QKeySequence(k), [this] { Step(-1); });
    key(QKeySequence(Qt::Key_F11), [this] { SetFullScreen(!isFullScreen()); });

    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centred on the part of the screen that task bars leave free.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

TFView::~TFView() {
    // A load still running in the background ends by itself; its image is
    // dropped with the last reference to it.
}

QWidget* TFView::buildSavePanel() {
    spSkinExPanel1 = named(new TRollUpPanel(KTr("Save as... Option"), this), "spSkinExPanel1");
    spSkinExPanel1->SetShowRollButton(false);
    QWidget* c = spSkinExPanel1->Content();
    auto* l = new QGridLayout(c);
    l->setContentsMargins(8, 4, 8, 6);
    l->setVerticalSpacing(3);
    // Both radio buttons share one parent and so exclude each other; the save only has to ask
    // whether this one is checked.
    ckRadioBox = named(new QRadioButton(KTr("JPG Save"), c), "ckRadioBox");
    ckRadioBox->setToolTip(KTr("Jpg 상세 옵션은 메인 화면 오른쪽의 'JPG Option' 에서 설정 하세요"));
    ckRadioBox->setChecked(true);
    spSkinCheckRadioBox2 = named(new QRadioButton(KTr("TIFF Save"), c), "spSkinCheckRadioBox2");
    spSkinCheckRadioBox2->setToolTip(
        KTr("TIFF 상세 옵션은 메인 화면 오른쪽의 'JPG Option' 에서 설정 하세요"));
    RbExif = named(new QCheckBox(KTr("EXIF 삭제"), c), "RbExif");
    spSkinGauge1 = named(new QProgressBar(c), "spSkinGauge1");
    // Matches the percentages that ImgView1Progress passes on.
    spSkinGauge1->setRange(0, 100);
    spSkinGauge1->setValue(0);
    spSkinGauge1->setFixedHeight(16);
    spSkinGauge1->setAlignment(Qt::AlignCenter);
    BtSave = button(c, "BtSave", KTr("Save as..."));
    l->addWidget(ckRadioBox, 0, 0);
    l->addWidget(spSkinCheckRadioBox2, 0, 1);
    l->addWidget(RbExif, 1, 0, 1, 2);
    l->addWidget(spSkinGauge1, 2, 0, 1, 2);
    l->addWidget(BtSave, 3, 0, 1, 2);
    return spSkinExPanel1;
}

QWidget* TFView::buildViewPanel() {
    spSkinExPanel2 = named(new TRollUpPanel(KTr("View Option"), this), "spSkinExPanel2");
    QWidget* c = spSkinExPanel2->Content();
    auto* l = new QGridLayout(c);
    l->setContentsMargins(8, 4, 8, 6);
    l->setVerticalSpacing(3);
    ckAutofit = named(new QCheckBox(KTr("Auto Fit"), c), "ckAutofit");
    bt_Size = button(c, "bt_Size", KTr("Size 100%"));
    Label3 = named(new QLabel(KTr("Zoom ( Fit )"), c), "Label3");
    // In percent. The view itself may lie outside this range; ImgView1ViewChange then shows the
    // nearest end.
    ImageZoom = slider(c, "ImageZoom", 1, 1000, 100);
    Label4 = named(new QLabel(KTr("Background Color"), c), "Label4");
    ColorCombo = named(new QComboBox(c), "ColorCombo");
    // Filled in the list's own order, so a row number is also an index into BackgroundColors.
    for (const auto& [name, color] : BackgroundColors())
        ColorCombo->addItem(swatch(color), KTr(name));
    ColorCombo->setCurrentIndex(0);
    bt_RotateLeft = button(c, "bt_RotateLeft", KTr("Rotate Left"));
    spSkinSpeedButton8 = button(c, "spSkinSpeedButton8", KTr("Rotate Right"));
    bt_Undo = button(c, "bt_Undo", KTr("Undo"));
    spSkinSpeedButton1 = button(c, "spSkinSpeedButton1", KTr("Auto White Balance"));
    bt_Gray = button(c, "bt_Gray", KTr("Gray scale"));
    Label1 = named(new QLabel(sliderLabel(IETrMark("Sharpen ( %1 )"), 1), c), "Label1");
    bar_sharpen = slider(c, "bar_sharpen", 1, 100, 1);
    spSkinButton1 = button(c, "spSkinButton1", KTr("적용"));
    Label2 = named(new QLabel(sliderLabel(IETrMark("Contrast ( %1 )"), 0), c), "Label2");
    bar_Contrast = slider(c, "bar_Contrast", -100, 100, 0);
    spSkinButton2 = button(c, "spSkinButton2", KTr("적용"));
    for (QPushButton* b : {spSkinButton1, spSkinButton2}) b->setFixedWidth(52);

    // The last widget of each row steps the counter: ckAutofit goes to row 0 and bt_Size to row 0
    // as well, after which Label3 starts row 1. A widget added to a shared row must not step it
    // early.
    int row = 0;
    l->addWidget(ckAutofit, row, 0);
    l->addWidget(bt_Size, row++, 1, 1, 2);
    l->addWidget(Label3, row++, 0, 1, 3);
    l->addWidget(ImageZoom, row++, 0, 1, 3);
    l->addWidget(Label4, row, 0);
    l->addWidget(ColorCombo, row++, 1, 1, 2);
    l->addWidget(bt_RotateLeft, row, 0);
    l->addWidget(spSkinSpeedButton8, row++, 1, 1, 2);
    l->addWidget(bt_Undo, row++, 0, 1, 3);
    l->addWidget(spSkinSpeedButton1, row, 0);
    l->addWidget(bt_Gray, row++, 1, 1, 2);
    l->addWidget(Label1, row++, 0, 1, 3);
    l->addWidget(bar_sharpen, row, 0, 1, 2);
    l->addWidget(spSkinButton1, row++, 2);
    l->addWidget(Label2, row++, 0, 1, 3);
    l->addWidget(bar_Contrast, row, 0, 1, 2);
    l->addWidget(spSkinButton2, row++, 2);
    l->setColumnStretch(0, 1);
    l->setColumnStretch(1, 1);
    return spSkinExPanel2;
}

QWidget* TFView::buildExifPanel() {
    spSkinExPanel3 = named(new TRollUpPanel(KTr("EXIF info"), this), "spSkinExPanel3");
    spSkinExPanel3->SetShowRollButton(false);
    QWidget* c = spSkinExPanel3->Content();
    auto* l = new QVBoxLayout(c);
    l->setContentsMargins(2, 2, 2, 2);
    ListView1 = CreateInfoListView(c);
    l->addWidget(ListView1);
    return spSkinExPanel3;
}

// ---------------------------------------------------------------------------
// Opening

void TFView::Open(const std::string& path) {
    // Set before the load, since imageShown reads it both for the caption and to tell whether a
    // file was meant to be shown at all.
    m_sourcePath = path;
    setWindowTitle(qs(path));
    // Set before the load: a JPEG source brings its own state into the record.
    ImgView1->Params().JPEG_Progressive = true;
    ImgView1->SetAutoFit(true);
    ckAutofit->setChecked(true);
    Label3->setText(KTr("Zoom ( Fit )"));
    // Moving the slider raises its change signal, which would otherwise send the whole-number
    // slider value back to the view as a zoom chosen by the user.
    m_syncingZoom = true;
    ImageZoom->setValue(int(ImgView1->Zoom()));
    m_syncingZoom = false;
    if (!path.empty()) {
        // Ends with this block, so the normal cursor is back before an error is thrown below.
        const WaitCursor wait;
        // A RAW file is developed as a conversion would develop it, kept 16-bit
        // when a 16-bit TIFF could be saved from it.
        ApplyRawDevelopment(ImgView1->Params(), m_browser.CurrentOptions(),
                            TConversionFormat::Tiff);
        ImgView1->LoadFromFile(path);
    }
    // Also runs for an empty path: the list is then filled from the record as it is, and no
    // problem is recorded.
    imageShown();
    // A file that gives no image opens no viewer: the reason goes to the error box.
    if (!m_loadProblem.empty()) throw EIEException(m_loadProblem);
}

void TFView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The next image loads once the view has its size, for which it is reduced.
    QTimer::singleShot(0, this, [this] {
        // A window can be shown more than once; a read-ahead that already exists is left alone.
        if (m_ahead.path.empty() && !m_sourcePath.empty()) preload(1);
    });
}

void TFView::imageShown() {
    // Every newly shown image starts as unchanged, so this must run after the image has been put
    // into the view and before any operation on it.
    m_changed = false;
    // What the load gave, before a save's own failure can set the abort flag.
    const TImgIO& io = ImgView1->IO();
    // Emptied first, because the viewer may come from a file that failed to one that didn't.
    m_loadProblem.clear();
    if (!m_sourcePath.empty() && (io.Aborting || io.Bitmap().IsEmpty()))
        m_loadProblem =
            IETrCF("window", "%1 파일을 디코딩할 수 없습니다: %2", m_sourcePath,
                   io.AbortReason.empty() ? IETr("파일에 이미지가 없습니다") : io.AbortReason);
    // A RAW file its decoder cannot develop shows the JPEG its camera stored,
    // and the caption says so (the camera's embedded preview).
    if (!m_sourcePath.empty())
        setWindowTitle(qs(m_sourcePath) +
                       (io.Params.RAW_FromPreview ? KTr(" — 카메라 내장 미리보기") : QString()));
    fillExifList();
}

std::shared_ptr<TFView::TLoaded> TFView::load(const std::string& path, QSize fitInto,
                                              const TConversionOptions& options) {
    // This runs on a worker thread for a read-ahead and on the window's own thread for a direct
    // step. It works only on its arguments and on an object of its own and touches no widget, and
    // it has to stay that way.
    auto loaded = std::make_shared<TLoaded>();
    // As at the opening: progressive unless the source's own load says otherwise.
    loaded->io.Params.JPEG_Progressive = true;
    ApplyRawDevelopment(loaded->io.Params, options, TConversionFormat::Tiff);
    try {
        loaded->io.LoadFromFile(path);
        if (!loaded->io.Aborting && !loaded->io.Bitmap().IsEmpty()) {
            loaded->display = TImgView::MakeDisplayImage(loaded->io.Bitmap(), loaded->io.Params);
            // The smooth reduction of a large image for the screen takes as long
            // as the rest of a step: it is done here, ahead, as the view will draw it.
            const QSize fitted = TImgView::FitSize(loaded->display.size(), fitInto);
            // A smaller copy is made only where the fit really shrinks the image: 6000 pixels
            // fitted to 860 are scaled here, while an image that fits at its full width is not.
            // Without auto fit the size handed in is empty and the view gets no reduced copy.
            if (!fitted.isEmpty() && fitted.width() < loaded->display.width())
                loaded->reduced =
                    loaded->display.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    } catch (const std::exception& e) {
        // The error travels as text, so a failed read-ahead stays silent until the user steps to
        // that file, and taking the result in Step doesn't throw for it.
        loaded->openError = e.what();
    }
    return loaded;
}

void TFView::preload(int delta) {
    const std::vector<std::string> files = m_browser.ShownFiles();
    const auto at = std::find(files.begin(), files.end(), m_sourcePath);
    // Stays empty at either end of the list, and when the shown file is no longer among the
    // browser's files.
    std::string next;
    if (at != files.end()) {
        const long i = long(at - files.begin()) + delta;
        if (i >= 0 && i < long(files.size())) next = files[size_t(i)];
    }
    // The neighbour is already loading or loaded, or there is none and nothing was held; starting
    // again would only waste the work.
    if (next == m_ahead.path) return;
    // Letting go of the future neither waits for a running load nor stops it. Its result is simply
    // never fetched.
    m_ahead.path.clear();
    m_ahead.future = {};
    // The image behind is still in memory, and Step would find it there.
    if (next.empty() || next == m_behind.path) return;
    m_ahead.path = next;
    // The view's size and the options are read here, on the window's thread, and copied into the
    // job, so the worker needs neither the view nor the browser.
    const QSize fitInto = ImgView1->AutoFit() ? ImgView1->DeviceViewSize() : QSize();
    m_ahead.future = QtConcurrent::run([next, fitInto, options = m_browser.CurrentOptions()] {
        return load(next, fitInto, options);
    });
}

// Empty when there is no neighbour in that direction or when the neighbour is the image held
// behind.
std::string TFView::PreloadedFile() const {
    return m_ahead.path;
}

bool TFView::PreloadReady() const {
    // The path is asked first: after a read-ahead has been cleared, the future stands for no load
    // at all.
    return !m_ahead.path.empty() && m_ahead.future.isFinished();
}

bool TFView::Step(int delta) {
    const std::vector<std::string> files = m_browser.ShownFiles();
    const auto at = std::find(files.begin(), files.end(), m_sourcePath);
    // The shown file can drop out of the browser's list while the viewer is open; there is then no
    // place to step from.
    if (at == files.end() || delta == 0) return false;
    // Signed on purpose: a step back from the first file gives -1, which the range check catches,
    // where an unsigned index would wrap to a huge one.
    const long i = long(at - files.begin()) + delta;
    if (i < 0 || i >= long(files.size())) return false;
    const std::string target = files[size_t(i)];

    std::shared_ptr<TLoaded> loaded;
    if (target == m_ahead.path) {
        const WaitCursor wait;  // at once when it has finished
        // Waits for a load that is still running instead of starting a second one.
        loaded = m_ahead.future.result();
        m_ahead.path.clear();
        m_ahead.future = {};
    } else if (target == m_behind.path) {
        // The holder is taken over and its path cleared with it, so the slot is free for the image
        // left now.
        loaded = std::move(m_behind.image);
        m_behind.path.clear();
    } else {
        const WaitCursor wait;
        // Neither slot has the file, as when the direction has just been reversed after a change,
        // so it is loaded while the user waits.
        loaded = load(target, ImgView1->AutoFit() ? ImgView1->DeviceViewSize() : QSize(),
                      m_browser.CurrentOptions());
    }

    // The image left is kept for a step back, as it was loaded: a changed one
    // would have to be loaded again.
    const std::string left = m_sourcePath;
    // A file that gave no image isn't worth keeping either; stepping back to it tries the load
    // again.
    const bool keepLeft = !m_changed && m_loadProblem.empty();
    // Copied now, because the same object is reused for the image left behind and its error is
    // cleared there.
    const std::string openError = loaded->openError;
    // Both pictures have to be fetched before Adopt puts the new ones in their place. Copying a
    // QImage shares its pixels, so this costs next to nothing.
    QImage leftDisplay = ImgView1->DisplayImage();
    QImage leftReduced = ImgView1->ReducedImage();
    m_sourcePath = target;
    setWindowTitle(qs(target));
    // The code below stores loaded under the old path, so it counts on Adopt exchanging the
    // images: the view gets the new one and loaded->io is left with the old.
    ImgView1->Adopt(loaded->io, loaded->display, loaded->reduced);
    if (keepLeft) {
        loaded->display = std::move(leftDisplay);
        loaded->reduced = std::move(leftReduced);
        loaded->openError.clear();
        m_behind.path = left;
        m_behind.image = std::move(loaded);
    } else {
        m_behind.path.clear();
        m_behind.image.reset();
    }
    imageShown();
    // After imageShown, which clears and sets the problem itself. The text of the thrown error is
    // more exact than the general one and takes its place.
    if (!openError.empty()) m_loadProblem = openError;
    m_browser.SetCurrentFile(target);
    // Reads on in the direction of travel. After a step from the third file to the fourth, the
    // third is held behind and the fifth is loading; a step back to the third then keeps the
    // fourth and loads the second.
    preload(delta > 0 ? 1 : -1);

    const std::string problem = m_loadProblem;
    if (!problem.empty()) {
        // What went wrong shows; the viewer stays on that place, so that the next
        // step goes on from there.
        KelvaraErrorBox(QString::fromStdString(problem));
    }
    // True means that the viewer moved, even when the new file couldn't be shown.
    return true;
}

void TFView::SetFullScreen(bool on) {
    if (on == isFullScreen()) return;
    if (on)
        showFullScreen();
    else
        showNormal();
}

void TFView::changeEvent(QEvent* event) {
    // Done on the window's change of state and not in SetFullScreen, so the panels also come and
    // go when the state changes by another way.
    QDialog::changeEvent(event);
    // On the whole screen the image is shown alone.
    if (event->type() == QEvent::WindowStateChange && m_rightColumn)
        m_rightColumn->setVisible(!isFullScreen());
}

void TFView::reject() {
    // Escape leaves the whole screen first; the next one closes.
    if (isFullScreen()) {
        SetFullScreen(false);
        return;
    }
    QDialog::reject();
}

void TFView::fillExifList() {
    FillInfoListView(ListView1, ImgView1->Params());
}

// ---------------------------------------------------------------------------
// View

void TFView::ImgView1Progress(int percent) {
    spSkinGauge1->setValue(std::clamp(percent, 0, 100));
}

void TFView::setZoomLabel(int percent) {
    Label3->setText(KTr("Zoom ( %1% )").arg(percent));
}

void TFView::ckAutofitClick() {
    const bool fit = ckAutofit->isChecked();
    ImgView1->SetAutoFit(fit);
    // While the view fits the image it chooses the zoom itself, and the slider only displays it.
    ImageZoom->setEnabled(!fit);
    ImgView1->update();
}

void TFView::ImageZoomChange() {
    // The slider follows the view (ImgView1ViewChange); only a value the user
    // sets goes back to the view.
    if (!m_syncingZoom) ImgView1->SetZoom(ImageZoom->value());
    setZoomLabel(ImageZoom->value());
}

void TFView::zoomBy(double factor) {
    if (ImgView1->DisplayImage().isNull()) return;
    // Fit goes off first, as a zoom of one's own and fit exclude each other. The check box and the
    // slider are not set here; they follow through ImgView1ViewChange.
    ImgView1->SetAutoFit(false);
    // Multiplies the view's own zoom and not the slider's, which is a whole number held between 1
    // and 1000 and would add a rounding error at each step.
    ImgView1->SetZoom(ImgView1->Zoom() * factor);
}

void TFView::ImgView1ViewChange() {
    // A zoom by key or wheel leaves fit; the check box and the slider follow.
    if (ckAutofit->isChecked() != ImgView1->AutoFit()) {
        // Blocked, the check box doesn't run ckAutofitClick, which would set the view again while
        // it is reporting a change. That slot also enables the slider, so the next line but one
        // does it by hand.
        const QSignalBlocker block(ckAutofit);
        ckAutofit->setChecked(ImgView1->AutoFit());
        ImageZoom->setEnabled(!ImgView1->AutoFit());
    }
    m_syncingZoom = true;
    // The slider clamps to its range; the label shows what the slider shows.
    ImageZoom->setValue(int(std::clamp(std::trunc(ImgView1->Zoom()), -1e9, 1e9)));
    m_syncingZoom = false;
    // Needed besides the slider's own signal, which doesn't come when the value stays the same,
    // for instance when the label still reads "Fit".
    setZoomLabel(ImageZoom->value());
}

void TFView::ColorComboChange() {
    const int i = ColorCombo->currentIndex();
    // The index is -1 when the combo box has no selection.
    if (i >= 0 && i < int(BackgroundColors().size()))
        ImgView1->SetBackground(BackgroundColors()[size_t(i)].second);
}

void TFView::Size100() {
    // Runs ckAutofitClick only if the box was checked; the two calls after it cover the case where
    // it was off already.
    ckAutofit->setChecked(false);
    ImageZoom->setEnabled(true);
    ImgView1->SetAutoFit(false);
    ImageZoom->setValue(100);
    // The slider alone isn't enough: at a zoom of 100.7 it already stands at 100, sends no signal,
    // and the view would keep its fraction.
    ImgView1->SetZoom(100);
    ImgView1->update();
    Label3->setText(KTr("Zoom ( %1% )").arg(100));
}

// ---------------------------------------------------------------------------
// Image operations

template <typename F>
void TFView::operate(F&& operation) {
    // Set before the operation runs, so one that fails halfway counts as a change too. Step then
    // drops the image instead of keeping it, and a step back loads the file afresh.
    m_changed = true;
    try {
        operation(ImgView1->Proc());
        ImgView1->Update();
    } catch (const std::exception& e) {
        // The image may have been altered before the error, so the view is brought up to date
        // before the message box covers it.
        ImgView1->Update();
        KelvaraErrorBox(QString::fromUtf8(e.what()));
    }
}

void TFView::bt_RotateLeftclick() {
    // A positive angle turns to the left; the button for the right passes -90.
    operate([](TImgProc& p) { p.Rotate(90, true, ierBicubic, -1); });
}

void TFView::spSkinSpeedButton4Click() {
    operate([](TImgProc& p) { p.Rotate(-90, true, ierBicubic, -1); });
}

void TFView::bt_UndoClick() {
    // An undo also marks the image as changed, even when it brings back the loaded state. The only
    // cost is a new load on a step back.
    operate([](TImgProc& p) { p.Undo(); });
}

void TFView::spSkinSpeedButton1Click() {
    operate([](TImgProc& p) { p.WhiteBalance_AutoWhite(); });
}

void TFView::bt_GrayClick() {
    operate([](TImgProc& p) { p.ConvertToGray(); });
}

void TFView::bar_sharpenChange() {
    // Moving the slider changes nothing but the label; the image is sharpened when the button
    // beside it is pressed. Each further press works on the result of the last one.
    Label1->setText(sliderLabel(IETrMark("Sharpen ( %1 )"), bar_sharpen->value()));
}

void TFView::spSkinButton1Click() {
    const int intensity = bar_sharpen->value();
    operate([intensity](TImgProc& p) { p.Sharpen(intensity, 4); });
}

void TFView::bar_ContrastChange() {
    Label2->setText(sliderLabel(IETrMark("Contrast ( %1 )"), bar_Contrast->value()));
}

void TFView::spSkinButton2Click() {
    // The range is -100 to 100, and the value is read at the click, so later slider moves don't
    // reach an operation already started.
    const int amount = bar_Contrast->value();
    operate([amount](TImgProc& p) { p.Contrast(amount); });
}

// place carries the window's size from one viewer to the next: read before opening and written
// after closing. It may be null, and a size that isn't positive leaves the constructor's size and
// position in force.
void KelvaraOpenViewer(TFileBrowser& browser, TViewerPlace* place) {
    TFView viewer(browser);
    if (place && place->width > 0 && place->height > 0) {
        // As large as it was, on the screen it opens on.
        QSize size(place->width, place->height);
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            size = size.boundedTo(screen->availableGeometry().size());
        viewer.resize(size);
        // Centred again, as the constructor centred the window for its default size.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            viewer.move(screen->availableGeometry().center() -
                        QPoint(viewer.width() / 2, viewer.height() / 2));
    }
    // After the resize, so the size set above remains the one the window returns to when it is no
    // longer maximized.
    if (place && place->maximized) viewer.setWindowState(Qt::WindowMaximized);
    // Throws when the file gives no image. The viewer is then destroyed without having been shown,
    // place stays as it was, and the caller gets the error.
    viewer.Open(browser.CurrentFile());
    // Returns only when the viewer is closed, so the state read below is the last one the user
    // left.
    viewer.exec();
    if (place) {
        // A maximized or full-screen window would report the screen's size as its own. Its normal
        // geometry is stored instead, as long as it has a valid one.
        const bool normal = !(viewer.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
        const QSize size = normal || !viewer.normalGeometry().isValid()
                               ? viewer.size()
                               : viewer.normalGeometry().size();
        place->width = size.width();
        place->height = size.height();
        // Full screen itself is not recorded, only whether the window was maximized.
        place->maximized = viewer.windowState() & Qt::WindowMaximized;
    }
}
