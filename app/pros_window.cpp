/*
 * Puts up a modal conversion dialog and converts the browser's selected files from it.
 * KelvaraOpenConversionWindow builds the window, Prepare() loads the main window's options into
 * its controls and exec() shows it; the start button then enters run(). For every file the run
 * asks WindowSource for the selection and for Options(), which lays the controls over the options
 * copied into m_copied, and has the file converted with m_engine. Events are let through between
 * files, so m_running and m_closeRequested turn away a second start and put off a close until the
 * current file is done.
 */
#include "app/pros_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>
#include <exception>
#include <memory>

#include "app/option_controls.h"
#include "convert/conversion_run.h"
#include "convert/run_log.h"
#include "convert/settings_location.h"
#include "imaging/ie_errors.h"
#include "imaging/ie_formats.h"
#include "widgets/app_icons.h"
#include "widgets/control_names.h"
#include "widgets/file_browser.h"
#include "widgets/folder_edit.h"
#include "widgets/img_m_view.h"
#include "widgets/message_boxes.h"
#include "widgets/rollup_panel.h"
#include "widgets/translate.h"

namespace {

constexpr int kClientWidth = 764;
constexpr int kClientHeight = 430;

QProgressBar* gauge(QWidget* parent, const char* name) {
    QProgressBar* g = named(new QProgressBar(parent), name);
    g->setRange(0, 100);
    g->setValue(0);
    g->setFixedHeight(16);
    g->setAlignment(Qt::AlignCenter);
    return g;
}

TRollUpPanel* panel(QWidget* parent, const char* name, const QString& caption) {
    TRollUpPanel* p = named(new TRollUpPanel(caption, parent), name);
    p->SetShowRollButton(false);
    return p;
}

// The roll-up panel shows its caption in the label of its caption bar.
void setPanelCaption(TRollUpPanel* panel, const QString& caption) {
    if (QWidget* bar = panel->findChild<QWidget*>("captionBar"))
        if (auto* label = bar->findChild<QLabel*>()) label->setText(caption);
}

// "Sharpen ( 5 )": a marked text with the value for its %1.
QString sliderLabel(const char* text, int value) {
    return KTr(text).arg(value);
}

// The run's files: the main grid's selection in selection order; its options:
// the window's controls. Both are read again before every file.
class WindowSource final : public TConversionSource {
public:
    // Only references are kept, and the Tpros passed in is still under construction at that
    // moment, so nothing may be read from it here.
    WindowSource(const TFileBrowser& browser, const Tpros& window)
        : m_browser(browser), m_window(window) {}
    std::vector<TRunFile> Files() const override {
        std::vector<TRunFile> files;
        for (std::string& path : m_browser.SelectedFiles()) files.push_back({std::move(path), {}});
        return files;
    }
    TConversionOptions Options() const override { return m_window.Options(); }

private:
    const TFileBrowser& m_browser;
    const Tpros& m_window;
};

}  // namespace

Tpros::Tpros(TFileBrowser& browser, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      m_browser(browser),
      m_source(std::make_unique<WindowSource>(browser, *this)) {
    setObjectName("pros");
    setWindowIcon(KelvaraIcon(TKelvaraIcon::Convert));

    spSkinExPanel1 = panel(this, "spSkinExPanel1", KTr("Log Info"));
    auto* logLayout = new QVBoxLayout(spSkinExPanel1->Content());
    logLayout->setContentsMargins(2, 2, 2, 2);
    Memo1 = named(new QPlainTextEdit(spSkinExPanel1->Content()), "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    logLayout->addWidget(Memo1);

    QWidget* jpg = buildJpgPanel();
    QWidget* save = buildSavePanel();
    QWidget* exif = buildExifPanel();

    spSkinButton1 = named(new QPushButton(KTr("변환 시작"), this), "spSkinButton1");
    spSkinButton1->setDefault(true);
    spSkinButton1->setAutoDefault(true);
    spSkinButton2 = named(new QPushButton(KTr("창 닫기"), this), "spSkinButton2");
    spSkinButton2->setAutoDefault(false);
    for (QPushButton* b : {spSkinButton1, spSkinButton2}) b->setMinimumWidth(110);

    auto* right = new QVBoxLayout();
    right->setSpacing(4);
    right->addWidget(save);
    right->addWidget(exif, 1);
    auto* columns = new QHBoxLayout();
    columns->setSpacing(4);
    columns->addWidget(spSkinExPanel1, 10);
    columns->addWidget(jpg, 9);
    columns->addLayout(right, 11);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(spSkinButton1);
    buttons->addWidget(spSkinButton2);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 6);
    layout->setSpacing(6);
    layout->addLayout(columns, 1);
    layout->addLayout(buttons);

    // Connected only after all panels exist: setting a slider's default while building would
    // otherwise call a handler whose label is not made yet, Label12 for one.
    connect(JpgQuality, &QSlider::valueChanged, this, &Tpros::JpgQualityChange);
    connect(bar_sharpen, &QSlider::valueChanged, this, &Tpros::bar_sharpenChange);
    connect(bar_Contrast, &QSlider::valueChanged, this, &Tpros::bar_ContrastChange);
    connect(spSkinButton1, &QPushButton::clicked, this, &Tpros::spSkinButton1Click);
    connect(spSkinButton2, &QPushButton::clicked, this, &Tpros::spSkinButton2Click);

    m_engine.OnProgress = [this](int percent) { ImgView1Progress(percent); };

    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The available area leaves out space the system reserves, such as a task bar. For one of
        // 1920 by 1040 at the origin, center() is (959, 519), so a 764 by 430 window goes to (577,
        // 304).
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

Tpros::~Tpros() = default;

QWidget* Tpros::buildJpgPanel() {
    spSkinExPanel4 = panel(this, "spSkinExPanel4", KTr("JPG & TIFF Option"));
    QWidget* c = spSkinExPanel4->Content();
    auto* l = new QVBoxLayout(c);
    l->setContentsMargins(8, 4, 8, 4);
    l->setSpacing(2);
    Label4 = named(new QLabel(KTr("JPG Quality ( Best )"), c), "Label4");
    JpgQuality = OptionSlider(c, "JpgQuality");
    OHCodes = OptionCheckBox(c, "OHCodes");
    Label10 = named(new QLabel(KTr(ConversionOption("TIFF_UNCOMPRESSED").caption), c), "Label10");
    TIFF_UNCOMPRESSED = OptionComboBox(c, "TIFF_UNCOMPRESSED");
    Label11 = named(new QLabel(KTr(ConversionOption("Rotate").caption), c), "Label11");
    RotateGroup =
        OptionRadioGroup(c, this, "Rotate", {&ck_Default, &ck_RotateLeft, &ck_RotateRight});
    ck_Autowhite = OptionCheckBox(c, "ck_Autowhite");
    ck_Grayscale = OptionCheckBox(c, "ck_Grayscale");
    bar_sharpen = OptionSlider(c, "bar_sharpen");
    Label12 = named(new QLabel(sliderLabel(IETrMark("Sharpen ( %1 )"), bar_sharpen->value()), c),
                    "Label12");
    bar_Contrast = OptionSlider(c, "bar_Contrast");
    Label13 = named(new QLabel(sliderLabel(IETrMark("Contrast ( %1 )"), bar_Contrast->value()), c),
                    "Label13");

    l->addWidget(Label4);
    l->addWidget(JpgQuality);
    l->addWidget(OHCodes);
    l->addSpacing(4);
    l->addWidget(Label10);
    l->addWidget(TIFF_UNCOMPRESSED);
    l->addSpacing(4);
    l->addWidget(Label11);
    auto* rotate = new QHBoxLayout();
    for (QRadioButton* b : {ck_Default, ck_RotateLeft, ck_RotateRight}) rotate->addWidget(b);
    rotate->addStretch(1);
    l->addLayout(rotate);
    l->addWidget(ck_Autowhite);
    l->addWidget(ck_Grayscale);
    l->addSpacing(4);
    l->addWidget(Label12);
    l->addWidget(bar_sharpen);
    l->addWidget(Label13);
    l->addWidget(bar_Contrast);
    l->addStretch(1);
    return spSkinExPanel4;
}

QWidget* Tpros::buildSavePanel() {
    const TConversionOptions d = DefaultConversionOptions();
    spSkinExPanel2 = panel(this, "spSkinExPanel2", KTr("Save as... Option"));
    QWidget* c = spSkinExPanel2->Content();
    auto* l = new QGridLayout(c);
    l->setContentsMargins(8, 4, 8, 4);
    l->setHorizontalSpacing(6);
    l->setVerticalSpacing(2);
    FormatGroup = OptionRadioGroup(c, this, "SaveFormat", {&ckRadioBox, &spSkinCheckRadioBox2});
    ckRadioBox->setToolTip(KTr("Jpg 상세 옵션은 메인 화면 오른쪽의 'JPG Option' 에서 설정 하세요"));
    spSkinCheckRadioBox2->setToolTip(
        KTr("TIFF 상세 옵션은 메인 화면 오른쪽의 'JPG Option' 에서 설정 하세요"));
    RbExif = OptionCheckBox(c, "RbExif");
    Label1 = named(new QLabel(KTr("Load and Save"), c), "Label1");
    spSkinGauge1 = gauge(c, "spSkinGauge1");
    Label2 = named(new QLabel(KTr("All Make..."), c), "Label2");
    spSkinGauge2 = gauge(c, "spSkinGauge2");
    lb_Count = named(new QLabel(c), "lb_Count");
    lb_Count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Three radio groups share the parent `c`. Each has its own QButtonGroup, without which
    // choosing a folder rule would uncheck the format.
    FolderGroup = OptionRadioGroup(c, this, "FolderRule", {&Folder01, &Folder02, &Folder03});
    // Made by hand, so its object name has to equal the option's name: ReadConversionOptions()
    // finds the edit by it.
    UserFolderDir = named(new TFolderEdit(c), "UserFolderDir");
    UserFolderDir->SetText(qs(d.userFolder));
    UserFolderDir->setToolTip(KTr(ConversionOption("UserFolderDir").toolTip));
    // Evaluated when the edit calls it, so it gives the folder shown at that time rather than the
    // one shown when the window was built.
    UserFolderDir->BrowseStart = [this] { return qs(m_browser.ShownFolder()); };
    Label14 = named(new QLabel(KTr(ConversionOption("Pairs").caption), c), "Label14");
    PairsGroup = OptionRadioGroup(c, this, "Pairs", {&ck_PairBoth, &ck_PairRaw, &ck_PairJpeg});

    auto* formats = new QHBoxLayout();
    formats->addWidget(ckRadioBox);
    formats->addWidget(spSkinCheckRadioBox2);
    formats->addStretch(1);
    formats->addWidget(RbExif);
    // `row` moves on only with the last widget of a line: the formats take row 0, the gauges rows
    // 1 and 2, the folder rules 3 to 5, the folder edit 6 and the pair choice 7.
    int row = 0;
    l->addLayout(formats, row++, 0, 1, 2);
    l->addWidget(Label1, row, 0);
    l->addWidget(spSkinGauge1, row++, 1);
    l->addWidget(Label2, row, 0);
    l->addWidget(spSkinGauge2, row, 1);
    l->addWidget(lb_Count, row++, 2);
    for (QRadioButton* b : {Folder01, Folder02, Folder03}) l->addWidget(b, row++, 0, 1, 2);
    l->addWidget(UserFolderDir, row++, 0, 1, 2);
    auto* pairs = new QHBoxLayout();
    pairs->addWidget(Label14);
    pairs->addSpacing(6);
    for (QRadioButton* b : {ck_PairBoth, ck_PairRaw, ck_PairJpeg}) pairs->addWidget(b);
    pairs->addStretch(1);
    l->addLayout(pairs, row++, 0, 1, 3);
    l->setColumnStretch(1, 1);
    return spSkinExPanel2;
}

QWidget* Tpros::buildExifPanel() {
    spSkinExPanel3 = panel(this, "spSkinExPanel3", KTr("EXIF"));
    QWidget* c = spSkinExPanel3->Content();
    auto* l = new QGridLayout(c);
    l->setContentsMargins(8, 4, 8, 4);
    l->setVerticalSpacing(2);
    OptionExifEdits(c, l, {&EXIF_01, &EXIF_02, &EXIF_03, &EXIF_04, &EXIF_05, &EXIF_06});
    l->setRowStretch(6, 1);
    return spSkinExPanel3;
}

// ---------------------------------------------------------------------------
// Opening

void Tpros::Prepare() {
    const int count = int(m_browser.SelectedFiles().size());
    setWindowTitle(KTr("모든 선택 파일을 JPG 또는 TIFF 파일로 변환"));
    // At least 1, since a QProgressBar with a range of 0 to 0 shows a busy indicator instead of an
    // empty bar.
    spSkinGauge2->setMaximum(std::max(count, 1));
    lb_Count->setText(QString("0 / %1").arg(count));
    m_engine.IO().Params.JPEG_Progressive = true;
    setPanelCaption(spSkinExPanel1,
                    KTrN("총 %1개의 이미지 선택", "총 %1개의 이미지 선택", count).arg(count));
    CopyMainOptions();
}

void Tpros::CopyMainOptions() {
    // Needed for the case where the main window's quality equals the slider's value: no change
    // signal comes then, and this caption is what stays.
    Label4->setText(QString::fromStdString(m_browser.QualityCaption()));
    // The stored options this window has no control for (the RAW development)
    // travel with the copy.
    m_copied = DefaultConversionOptions();
    const TConversionOptions main = m_browser.CurrentOptions();
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        // Options the settings file does not store stay at their defaults in m_copied; where this
        // window has a control for one, Options() takes the value from there.
        if (o.group == TSettingsGroup::None) continue;
        if (o.kind == TConversionOptionKind::Text)
            m_copied.*o.text = main.*o.text;
        else
            o.setInt(m_copied, o.getInt(main));
    }
    // A value that differs fires the change handler, which rewrites the label.
    ShowConversionOptions(*this, main, TOptionScope::Stored);
}

TConversionOptions Tpros::Options() const {
    // The copy is the base, so options without a control here keep the main window's value as of
    // Prepare(), while those with a control follow the control.
    TConversionOptions o = m_copied;
    ReadConversionOptions(*this, o);
    return o;
}

// ---------------------------------------------------------------------------
// Handlers

void Tpros::JpgQualityChange() {
    const int q = JpgQuality->value();
    Label4->setText(q == 100 ? KTr("Quality ( Best )")
                             : sliderLabel(IETrMark("Quality ( %1 )"), q));
}

void Tpros::bar_sharpenChange() {
    Label12->setText(sliderLabel(IETrMark("Sharpen ( %1 )"), bar_sharpen->value()));
}

void Tpros::bar_ContrastChange() {
    Label13->setText(sliderLabel(IETrMark("Contrast ( %1 )"), bar_Contrast->value()));
}

void Tpros::ImgView1Progress(int percent) {
    // QProgressBar ignores a value outside its range, so an unclamped 101 would leave the gauge
    // where it was rather than full.
    spSkinGauge1->setValue(std::clamp(percent, 0, 100));
}

void Tpros::spSkinButton1Click() {
    // Errors end the run at the failing file; the window stays open with the log
    // as far as it got.
    try {
        // By the time the box opens, run() has unwound and m_running is false again. An exception
        // from the folder check arrives here too, before any file was converted.
        run();
    } catch (const std::exception& e) {
        KelvaraErrorBox(QString::fromUtf8(e.what()));
    }
}

void Tpros::run() {
    // The buttons stay enabled during a run: a second press while one runs (from
    // the events let through between files) is ignored.
    if (m_running || m_browser.SelectedFiles().empty()) return;
    // A typed folder is checked before the first file: a mistyped one stops
    // nothing half-way.
    if (Options().folderRule == TConversionFolderRule::ChosenFolder)
        CheckedFolder(UserFolderDir->Text());
    // Clears m_running on every way out of run(), the throw included; a flag left set would refuse
    // each later start and close.
    struct Running {
        Tpros& w;
        explicit Running(Tpros& window) : w(window) { w.m_running = true; }
        ~Running() {
            // The flag goes down first because closeEvent() refuses while it is set. The close is
            // queued, so it is handled after run() has returned.
            w.m_running = false;
            // A close asked for during the run takes effect now.
            if (w.m_closeRequested)
                QMetaObject::invokeMethod(&w, &QWidget::close, Qt::QueuedConnection);
        }
    } running(*this);

    TConversionRun conversion(*m_source, TRunPolicy{});
    // `total` is the count at the start; the loop asks Refresh() again, so files added to the
    // selection or removed from it change how far it goes.
    const size_t total = conversion.Refresh();
    spSkinGauge2->setMaximum(int(total));
    lb_Count->setText(QString("0 / %1").arg(total));
    m_engine.BeginRun();
    const auto log = [this](const std::string& line) { Memo1->appendPlainText(qs(line)); };
    // The selection and the options are read again for every file. A close asked
    // for while a file converts stops the run once that file is done: its output
    // is complete, and no other file is started.
    for (size_t i = 0; i < conversion.Refresh(); ++i) {
        const TFileRecord r = conversion.ConvertFile(m_engine, i, log);
        // Counted before the stop test, so that the closing lines of the log take in a file that
        // failed.
        conversion.Count(r);
        if (r.stopsWindowRun) {
            // The log keeps the reason beside the file; the error box says it too.
            log(RunLogError(IEExtractFileName(r.source), r.error));
            // The throw skips the endRun() calls below, so the log is closed here first;
            // spSkinButton1Click() then shows the message.
            endRun(conversion, true);
            throw EIEException(r.error);
        }
        // Repaints the window and delivers clicks; a close pressed while the file converted sets
        // m_closeRequested here, ahead of the test below.
        QApplication::processEvents();
        // Only converted files move the gauge and the count.
        const size_t converted = conversion.Counts(0).converted;
        // The selection may have grown since the maximum was set. With a total of 3 and a fourth
        // file converted, the gauge stays at 3, as a value above the maximum would be ignored,
        // while the label reads "4 / 4".
        spSkinGauge2->setValue(std::min(int(converted), spSkinGauge2->maximum()));
        lb_Count->setText(
            QString("%1 / %2").arg(converted).arg(std::max(total, conversion.FileCount())));
        // After the last file a close request does not count as a stop: the loop ends by itself
        // and endRun() is told the run was not stopped.
        if (m_closeRequested && i + 1 < conversion.Refresh()) {
            endRun(conversion, true);
            m_browser.RepaintFiles();
            return;
        }
    }
    endRun(conversion, false);
    m_browser.RepaintFiles();
}

// Closes the log for a finished run and for a stopped one; `stopped` is true after a failing file
// and after a close that left files undone.
void Tpros::endRun(const TConversionRun& conversion, bool stopped) {
    for (const std::string& line :
         RunLogEnd(conversion.Counts(conversion.FileCount()), stopped, conversion.Folders()))
        Memo1->appendPlainText(qs(line));
}

void Tpros::spSkinButton2Click() {
    // Goes through closeEvent(), so during a run the button asks for a stop instead of closing.
    close();
}

void Tpros::closeEvent(QCloseEvent* event) {
    if (m_running) {
        m_closeRequested = true;
        event->ignore();
        return;
    }
    // This close meets the request, so the request is cleared with it.
    m_closeRequested = false;
    QDialog::closeEvent(event);
}

// Escape calls reject() without a close event first. Without the same guard it would hide the
// dialog while files are still being converted.
void Tpros::reject() {
    // Escape and the window's close command end here as well.
    if (m_running) {
        m_closeRequested = true;
        return;
    }
    QDialog::reject();
}

// The dialog lives for one opening: it is made afresh and takes the main window's options each
// time. The inner block destroys it before the refresh, which runs even when nothing was converted
// and lets files written to the shown folder appear.
void KelvaraOpenConversionWindow(TFileBrowser& browser) {
    {
        Tpros window(browser);
        window.Prepare();
        window.exec();
    }
    browser.RefreshFolder();
}
