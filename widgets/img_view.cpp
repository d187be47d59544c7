/*
 * Shows one image at a chosen zoom, with scrolling, dragging, wheel zoom and automatic fitting.
 * The pixels live in m_io's bitmap; LoadFromFile, Update and Adopt put a screen-ready upright copy
 * into m_display, and painting reads that copy or its cached reduction m_reduced. Zoom (in
 * percent) and m_origin (the scroll offset within the zoomed image) determine where the image
 * lands, both worked out in device pixels and converted only at the widget's edges. Changes to the
 * view pass through clampedOrigin, emit viewChanged and schedule a repaint. Edits made to the
 * bitmap appear only after Update rebuilds the copy.
 */
#include "widgets/img_view.h"

#include <QColorSpace>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "widgets/ie_qimage.h"

namespace {

constexpr double kMinZoom = 0.01;
constexpr double kMaxZoom = 100000.0;

}  // namespace

TImgView::TImgView(QWidget* parent) : QWidget(parent) {
    // Qt does not erase the widget before painting with this attribute, so paintEvent must cover
    // the whole rectangle itself; it fills the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_io.OnProgress = [this](int percent) { emit progress(percent); };
}

TImgView::~TImgView() = default;

// The processor is made on first use for the current bitmap and then kept. LoadFromFile and Adopt
// destroy it, so a reference obtained here must not be held across either call.
TImgProc& TImgView::Proc() {
    if (!m_proc) {
        m_proc = std::make_unique<TImgProc>(m_io.Bitmap());
        m_proc->AutoUndo = true;
        m_proc->UndoLimit = 1;
        // The initialiser takes blue first, then green and red; SetBackground uses the same order
        // and must stay in step with this.
        m_proc->Background = TRGB{uint8_t(m_background.blue()), uint8_t(m_background.green()),
                                  uint8_t(m_background.red())};
        m_proc->OnProgress = [this](int percent) { emit progress(percent); };
    }
    return *m_proc;
}

void TImgView::LoadFromFile(const std::string& path) {
    m_proc.reset();
    m_io.LoadFromFile(path);
    Update();
}

QImage TImgView::MakeDisplayImage(const TIEBitmap& bitmap, const TIOParamsVals& params) {
    QImage image = IEBitmapToQImage(bitmap);
    // The screen is taken as sRGB: values of another space (an Adobe RGB camera
    // JPEG, a RAW file developed into ProPhoto) are shown through their profile.
    if (!image.isNull() && !params.InputICC.empty()) {
        // A profile that cannot be parsed gives an invalid colour space, and the pixel values are
        // then shown unchanged, as for an image without a profile.
        const QColorSpace space = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(params.InputICC.data()),
                       qsizetype(params.InputICC.size())));
        if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
            // Setting the space only labels the pixels; the conversion after it changes their
            // values and needs that label as its starting point.
            image.setColorSpace(space);
            image.convertToColorSpace(QColorSpace::SRgb);
        }
    }
    return IEOrientImage(image, IEDisplayOrientation(params));
}

// Takes over an image loaded elsewhere by exchanging contents, so `loaded` leaves with the view's
// former bitmap, parameters and abort state. A null `display` is built here. `reduced` may be null
// or of any size, since paintEvent uses it only when it matches the drawn size exactly; FitSize
// tells a caller which size that is for a fitted view.
void TImgView::Adopt(TImgIO& loaded, QImage display, QImage reduced) {
    m_proc.reset();
    m_io.Bitmap().SwapWith(loaded.Bitmap());
    TIOParamsVals mine;
    mine.Assign(m_io.Params);
    m_io.Params.Assign(loaded.Params);
    loaded.Params.Assign(mine);
    std::swap(m_io.Aborting, loaded.Aborting);
    std::swap(m_io.AbortReason, loaded.AbortReason);
    std::swap(m_io.Truncated, loaded.Truncated);
    if (display.isNull()) display = MakeDisplayImage(m_io.Bitmap(), m_io.Params);
    m_display = std::move(display);
    m_reduced = std::move(reduced);
    // A new image may end up with the same zoom and origin as the last one, so the change is
    // forced to make viewChanged go out regardless.
    relayout(!m_display.isNull());
    update();
}

namespace {

// The smaller ratio wins so that both sides fit: 6000 x 4000 in a 1500 x 800 view gives min(25,
// 20) = 20 percent. Small images are enlarged by the same rule. Neither image side may be zero.
double fitZoomFor(QSize image, QSize view) {
    return std::min(100.0 * view.width() / image.width(), 100.0 * view.height() / image.height());
}

QSize zoomedSizeFor(QSize image, double zoom) {
    const double f = zoom / 100.0;
    // At least one pixel remains per side, so a very thin image at a low zoom never becomes an
    // empty size.
    return QSize(std::max(1, int(std::lround(image.width() * f))),
                 std::max(1, int(std::lround(image.height() * f))));
}

}  // namespace

QSize TImgView::FitSize(QSize image, QSize deviceView) {
    if (image.isEmpty() || deviceView.isEmpty()) return {};
    return zoomedSizeFor(image, std::clamp(fitZoomFor(image, deviceView), kMinZoom, kMaxZoom));
}

void TImgView::Clear() {
    m_io.Bitmap().Free();
    m_display = QImage();
    m_reduced = QImage();
    m_origin = QPoint();
    update();
}

void TImgView::Update() {
    m_display = MakeDisplayImage(m_io.Bitmap(), m_io.Params);
    m_reduced = QImage();
    relayout(!m_display.isNull());
    update();
}

void TImgView::SetBackground(const QColor& c) {
    m_background = c;
    if (m_proc) m_proc->Background = TRGB{uint8_t(c.blue()), uint8_t(c.green()), uint8_t(c.red())};
    update();
}

QSize TImgView::deviceViewSize() const {
    const double r = devicePixelRatioF();
    return QSize(int(std::lround(width() * r)), int(std::lround(height() * r)));
}

QSize TImgView::zoomedSize() const {
    if (m_display.isNull()) return {};
    return zoomedSizeFor(m_display.size(), m_zoom);
}

double TImgView::fitZoom() const {
    const QSize view = deviceViewSize();
    if (m_display.isNull() || view.isEmpty()) return m_zoom;
    return fitZoomFor(m_display.size(), view);
}

// Along an axis where the zoomed image fits the view, the origin is 0 and deviceImageRect does the
// centring; otherwise it stays between 0 and the overhang. A 2000 pixel wide image in a 400 pixel
// view allows 0 to 1600.
QPoint TImgView::clampedOrigin(QPoint o) const {
    const QSize z = zoomedSize(), view = deviceViewSize();
    o.setX(z.width() > view.width() ? std::clamp(o.x(), 0, z.width() - view.width()) : 0);
    o.setY(z.height() > view.height() ? std::clamp(o.y(), 0, z.height() - view.height()) : 0);
    return o;
}

void TImgView::relayout(bool forceChanged) {
    const double oldZoom = m_zoom;
    const QPoint oldOrigin = m_origin;
    if (m_autoFit && !m_display.isNull()) m_zoom = std::clamp(fitZoom(), kMinZoom, kMaxZoom);
    m_origin = clampedOrigin(m_origin);
    if (forceChanged || m_zoom != oldZoom || m_origin != oldOrigin) emit viewChanged();
}

void TImgView::SetZoom(double percent) {
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(percent > 0)) return;
    percent = std::clamp(percent, kMinZoom, kMaxZoom);
    if (percent == m_zoom) return;
    // Keep the image point under the view's centre where it is.
    const QSize before = zoomedSize(), view = deviceViewSize();
    // The centre is held as a fraction of the zoomed size, which survives the change of zoom. With
    // a width of 1000, a view of 400 and an origin of 300, cx is (300 + 200) / 1000 = 0.5;
    // doubling the zoom gives 0.5 * 2000 - 200 = 800 as the new origin.
    const double cx =
        before.isEmpty()
            ? 0
            : (m_origin.x() + std::min(view.width(), before.width()) / 2.0) / before.width();
    const double cy =
        before.isEmpty()
            ? 0
            : (m_origin.y() + std::min(view.height(), before.height()) / 2.0) / before.height();
    m_zoom = percent;
    const QSize after = zoomedSize();
    if (!after.isEmpty())
        m_origin = QPoint(int(std::lround(cx * after.width() - view.width() / 2.0)),
                          int(std::lround(cy * after.height() - view.height() / 2.0)));
    m_origin = clampedOrigin(m_origin);
    emit viewChanged();
    update();
}

void TImgView::SetAutoFit(bool on) {
    m_autoFit = on;
    relayout(false);
    update();
}

void TImgView::Fit() {
    if (m_display.isNull()) return;
    SetZoom(fitZoom());
}

QPoint TImgView::ViewOrigin() const {
    const double r = devicePixelRatioF();
    return QPoint(int(std::lround(m_origin.x() / r)), int(std::lround(m_origin.y() / r)));
}

// Rounding means a round trip through ViewOrigin can shift by a device pixel: at ratio 1.5, origin
// 100 reads as 67 and sets 101. Code in this class therefore uses setOrigin, which takes device
// pixels.
void TImgView::SetViewOrigin(const QPoint& origin) {
    const double r = devicePixelRatioF();
    setOrigin(QPoint(int(std::lround(origin.x() * r)), int(std::lround(origin.y() * r))));
}

void TImgView::setOrigin(QPoint origin) {
    const QPoint o = clampedOrigin(origin);
    if (o == m_origin) return;
    m_origin = o;
    emit viewChanged();
    update();
}

QRect TImgView::deviceImageRect() const {
    const QSize z = zoomedSize(), view = deviceViewSize();
    if (z.isEmpty()) return {};
    const int x = z.width() < view.width() ? (view.width() - z.width()) / 2 : -m_origin.x();
    const int y = z.height() < view.height() ? (view.height() - z.height()) / 2 : -m_origin.y();
    return QRect(QPoint(x, y), z);
}

QRect TImgView::ImageRect() const {
    const QRect d = deviceImageRect();
    if (d.isEmpty()) return {};
    const double r = devicePixelRatioF();
    return QRectF(d.x() / r, d.y() / r, d.width() / r, d.height() / r).toRect();
}

void TImgView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), m_background);
    const QSize view = deviceViewSize();
    if (m_display.isNull() || view.isEmpty()) return;
    // The image is placed in device pixels and handed to the painter in the
    // view's, so that the painter's scaling by the ratio lands each drawn pixel
    // on a whole device pixel: at 100 % one image pixel on one device pixel.
    const double r = devicePixelRatioF();
    const auto inView = [r](const QRectF& d) {
        return QRectF(d.x() / r, d.y() / r, d.width() / r, d.height() / r);
    };
    const QRect target = deviceImageRect();
    const bool reduced = m_zoom < 100.0;
    const qint64 viewArea = qint64(view.width()) * view.height();
    // The cached reduction is limited to four times the view's area, which bounds its memory;
    // larger targets are drawn from m_display directly. The products are 64-bit because a zoomed
    // area can exceed an int.
    if (reduced && qint64(target.width()) * target.height() <= 4 * viewArea) {
        // Reduced once per drawn size, smoothly, and painted one to one.
        if (m_reduced.size() != target.size())
            m_reduced =
                m_display.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        p.drawImage(inView(target), m_reduced);
        return;
    }
    // Only the part in view is drawn, so that a high zoom of a large image costs
    // no more than the view's own size.
    const QRect visible = target.intersected(QRect(QPoint(0, 0), view));
    if (visible.isEmpty()) return;
    const double f = m_zoom / 100.0;
    // Maps the visible part back to image pixels by undoing the zoom: at 200 percent, 300 device
    // pixels past the image's left edge is image column 150.
    const QRectF source((visible.left() - target.left()) / f, (visible.top() - target.top()) / f,
                        visible.width() / f, visible.height() / f);
    p.setRenderHint(QPainter::SmoothPixmapTransform, reduced || (SmoothEnlarge && m_zoom != 100.0));
    p.drawImage(inView(visible), m_display, source);
}

void TImgView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout(false);
}

void TImgView::mousePressEvent(QMouseEvent* event) {
    if (DragScroll && event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragStart = event->position().toPoint();
        m_dragOrigin = m_origin;
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void TImgView::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging) {
        const QPointF moved = event->position() - m_dragStart;
        const double r = devicePixelRatioF();
        // Measured from the press position and the origin at that moment, not from the last move,
        // so rounding does not build up during a drag. Moving right lowers the origin, and the
        // image follows the pointer.
        setOrigin(m_dragOrigin -
                  QPoint(int(std::lround(moved.x() * r)), int(std::lround(moved.y() * r))));
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TImgView::mouseReleaseEvent(QMouseEvent* event) {
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        unsetCursor();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Keeps the image point under `anchor`, given in widget pixels, in place. With a width of 1000, an
// origin of 300 and an anchor of 100 at ratio 1, the point is 400, or 0.4 of the width; at double
// zoom the origin becomes 800 - 100 = 700. Near the image's borders the clamp takes precedence.
void TImgView::SetZoomAt(double percent, QPointF anchor) {
    if (!(percent > 0) || m_display.isNull()) return;
    percent = std::clamp(percent, kMinZoom, kMaxZoom);
    const QSize before = zoomedSize(), view = deviceViewSize();
    // An image smaller than the view is centred: its offset in the view.
    const auto offset = [view](QSize z) {
        return QPointF(z.width() < view.width() ? (view.width() - z.width()) / 2.0 : 0,
                       z.height() < view.height() ? (view.height() - z.height()) / 2.0 : 0);
    };
    const QPointF a = anchor * devicePixelRatioF();
    const QPointF at = a - offset(before) + QPointF(m_origin);
    const double fx = at.x() / before.width(), fy = at.y() / before.height();
    // With automatic fitting left on, the next relayout, such as on a resize, would replace the
    // chosen zoom.
    m_autoFit = false;
    m_zoom = percent;
    const QSize after = zoomedSize();
    const QPointF o = offset(after);
    m_origin = clampedOrigin(QPoint(int(std::lround(fx * after.width() - a.x() + o.x())),
                                    int(std::lround(fy * after.height() - a.y() + o.y()))));
    emit viewChanged();
    update();
}

void TImgView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl+wheel zooms about the pointer, a notch at a time.
        const double notches = event->angleDelta().y() / 120.0;
        // The power makes steps symmetrical: one notch up from 100 gives 125, one down returns to
        // 100. Fine-grained wheels send fractions of a notch, which scale accordingly.
        if (notches != 0) SetZoomAt(m_zoom * std::pow(1.25, notches), event->position());
        event->accept();
        return;
    }
    if (!DragScroll) {
        QWidget::wheelEvent(event);
        return;
    }
    // A full notch of 120 scrolls 60 widget pixels, which is 90 device pixels at ratio 1.5. Shift
    // swaps the axes so that an ordinary wheel scrolls sideways.
    QPointF step = QPointF(event->angleDelta()) / 2 * devicePixelRatioF();
    if (event->modifiers() & Qt::ShiftModifier) step = QPointF(step.y(), step.x());
    setOrigin(m_origin - step.toPoint());
    event->accept();
}

bool TImgView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // On a screen of another device pixel ratio the fit and the scroll limits change.
    if (IEIsPixelRatioChange(*event)) {
        relayout(false);
        update();
    }
    return handled;
}
