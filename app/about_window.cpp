/*
 * Builds the About dialog, draws its picture in code and shows it modally. KelvaraShowAbout makes
 * one dialog on the stack, centres it and waits in exec() until the OK button ends it through
 * accept(). The home page is a plain label turned into a link by eventFilter, which recolours it
 * under the pointer and opens the stored address on a left click.
 */
#include "app/about_window.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QVBoxLayout>

#include "app/update_check.h"
#include "widgets/app_icons.h"
#include "widgets/message_boxes.h"
#include "widgets/translate.h"

namespace {

// The size inside the frame. Margins of 10 above and below leave 204 pixels of height for the
// framed 200-pixel picture, so a taller picture needs a taller window.
constexpr int kClientWidth = 459;
constexpr int kClientHeight = 224;

const QColor kLinkColor(0, 0, 0);
const QColor kLinkHoverColor(0, 0, 255);

// Works on a copy of the label's palette and changes WindowText alone, the role a QLabel draws its
// text with, so its other colours stay as they were.
void setTextColor(QLabel* label, const QColor& c) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
}

}  // namespace

// CustomizeWindowHint drops the default caption buttons and WindowTitleHint brings back the title
// alone. Every widget gets a parent, so Qt deletes them with the dialog.
TFAbout::TFAbout(std::string homePage, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_homePage(std::move(homePage)) {
    setObjectName("FAbout");
    setWindowTitle(KTr("정보"));
    setWindowIcon(KelvaraIcon(TKelvaraIcon::Application));
    setFixedSize(kClientWidth, kClientHeight);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Sunken);
    Panel1->setLineWidth(1);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    Image1 = new QLabel(Panel1);
    Image1->setObjectName("Image1");
    Image1->setFixedSize(150, 200);
    Image1->setPixmap(Picture());
    panelLayout->addWidget(Image1);

    Label1 = new QLabel(KelvaraTitle(), this);
    Label1->setObjectName("Label1");
    QFont big = Label1->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    Label1->setFont(big);
    Label2 = new QLabel(
        KTr("EXIF 정보, 보정 기능과 뷰어를 갖춘\n카메라 RAW를 JPEG와 TIFF로 바꾸는 변환기."), this);
    Label2->setObjectName("Label2");
    Label2->setWordWrap(true);

    spSkinLinkLabel1 = new QLabel(QString::fromStdString(m_homePage), this);
    spSkinLinkLabel1->setObjectName("spSkinLinkLabel1");
    QFont underlined = spSkinLinkLabel1->font();
    underlined.setUnderline(true);
    spSkinLinkLabel1->setFont(underlined);
    spSkinLinkLabel1->setCursor(Qt::PointingHandCursor);
    spSkinLinkLabel1->setAttribute(Qt::WA_Hover, true);
    // The filter runs for the label's events before the label sees them. The pointer is set by
    // now, as eventFilter compares against it.
    spSkinLinkLabel1->installEventFilter(this);
    setTextColor(spSkinLinkLabel1, kLinkColor);

    spSkinButton1 = new QPushButton(KTr("확인"), this);
    spSkinButton1->setObjectName("spSkinButton1");
    spSkinButton1->setDefault(true);
    spSkinButton1->setFixedWidth(90);
    connect(spSkinButton1, &QPushButton::clicked, this, &TFAbout::spSkinButton1Click);

    auto* text = new QVBoxLayout();
    text->setSpacing(6);
    text->addWidget(Label1);
    text->addWidget(Label2);
    // The stretch takes the spare height, which keeps the link and the button at the bottom
    // however many lines Label2 wraps to.
    text->addStretch(1);
    text->addWidget(spSkinLinkLabel1);
    text->addSpacing(10);
    text->addWidget(spSkinButton1, 0, Qt::AlignRight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 12, 10);
    layout->setSpacing(14);
    layout->addWidget(Panel1, 0, Qt::AlignTop);
    layout->addLayout(text, 1);
}

// Paints back to front: sky, barrel, ring, blades, highlight, captions. A new QPixmap has
// undefined contents, so the first fill has to cover all of it.
QPixmap TFAbout::Picture() {
    QPixmap pm(150, 200);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient sky(0, 0, 0, 200);
    sky.setColorAt(0.0, QColor(28, 44, 72));
    sky.setColorAt(1.0, QColor(70, 100, 150));
    p.fillRect(pm.rect(), sky);

    // A lens seen from the front: a dark barrel, a bright ring and the six
    // blades of the program's aperture mark.
    const QPointF centre(75, 82);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(16, 20, 28));
    p.drawEllipse(centre, 58, 58);
    p.setPen(QPen(QColor(150, 170, 200), 2.0));
    p.setBrush(QColor(40, 48, 60));
    p.drawEllipse(centre, 50, 50);
    p.setPen(Qt::NoPen);
    const QColor blades[] = {QColor(230, 90, 60),  QColor(240, 170, 50), QColor(120, 190, 80),
                             QColor(60, 160, 200), QColor(90, 110, 210), QColor(170, 90, 190)};
    // Each blade is the same polygon turned by a further 60 degrees about the lens centre. Its
    // farthest corner lies 9.5 units out, 9.5 x 4.6 = 43.7 pixels, inside the ring of radius 50.
    // save() and restore() keep the transforms from adding up.
    for (int i = 0; i < 6; ++i) {
        p.save();
        p.translate(centre);
        p.rotate(i * 60);
        p.scale(4.6, 4.6);
        p.setBrush(blades[i]);
        QPolygonF blade;
        blade << QPointF(0, -9.5) << QPointF(8, -4.5) << QPointF(2.5, -1.5) << QPointF(-1.5, -3.5);
        p.drawPolygon(blade);
        p.restore();
    }
    // A highlight on the glass.
    QRadialGradient shine(centre + QPointF(-18, -20), 30);
    shine.setColorAt(0.0, QColor(255, 255, 255, 90));
    shine.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.setBrush(shine);
    p.drawEllipse(centre, 50, 50);

    // Pixel sizes, not points, so the captions fit their rectangles at any screen resolution. The
    // barrel ends at 82 + 58 = 140, six pixels above the first one.
    QFont f = p.font();
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(240, 244, 250));
    p.drawText(QRect(0, 146, 150, 28), Qt::AlignCenter, QStringLiteral("Kelvara"));
    f.setPixelSize(12);
    f.setBold(false);
    p.setFont(f);
    p.setPen(QColor(200, 214, 236));
    p.drawText(QRect(0, 172, 150, 18), Qt::AlignCenter, KTr("RAW 변환기"));
    return pm;
}

bool TFAbout::eventFilter(QObject* watched, QEvent* event) {
    if (watched == spSkinLinkLabel1) {
        switch (event->type()) {
            case QEvent::Enter:
                setLinkHover(true);
                break;
            case QEvent::Leave:
                setLinkHover(false);
                break;
            case QEvent::MouseButtonRelease:
                // The release goes to the label that was pressed even if the pointer has left it,
                // so the position is tested too: dragging off the link before letting go cancels
                // the click.
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                    spSkinLinkLabel1->rect().contains(
                        static_cast<QMouseEvent*>(event)->position().toPoint())) {
                    KelvaraOpenAddress(this, m_homePage);
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFAbout::setLinkHover(bool over) {
    setTextColor(spSkinLinkLabel1, over ? kLinkHoverColor : kLinkColor);
}

void TFAbout::spSkinButton1Click() {
    accept();
}

// The dialog has no parent, so exec() blocks the whole application. Its fixed size is already in
// force before it shows, which lets the centring use width() and height(): 229 left and 112 up
// from the screen's centre. Without a primary screen the placing is left to the system.
void KelvaraShowAbout(const std::string& homePage) {
    TFAbout about(homePage);
    about.setWindowTitle(KelvaraTitle());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        about.move(area.center() - QPoint(about.width() / 2, about.height() / 2));
    }
    about.exec();
}
