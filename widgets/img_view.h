#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <memory>
#include <string>

#include "imaging/img_io.h"
#include "imaging/img_proc.h"

// A single-image view: one image IO object with its parameters record, drawn
// upright by the record's orientation on the background colour.
//
// Zoom is in percent of the upright image's size in the screen's device pixels:
// at 100 % one image pixel covers one device pixel, so on a screen of device
// pixel ratio 2 the image covers half as many of the view's (logical) pixels.
// With AutoFit on (the default) the view keeps the zoom that fits the whole image
// in it, shrinking or enlarging it with its aspect ratio kept, recomputed on
// every load, update, resize and move to a screen of another ratio. With AutoFit
// off the zoom stays where SetZoom put it. An image smaller than the view is
// centred; a larger one scrolls, by ViewOrigin or by dragging it with the mouse
// when DragScroll is on. The image is placed and drawn in device pixels.
class TImgView : public QWidget {
    Q_OBJECT
public:
    explicit TImgView(QWidget* parent = nullptr);
    ~TImgView() override;

    TImgIO& IO() { return m_io; }
    TIEBitmap& Bitmap() { return m_io.Bitmap(); }
    TIOParamsVals& Params() { return m_io.Params; }

    // The processing object on this view's image, created on first use with
    // AutoUndo on and UndoLimit 1; its background follows the view's.
    TImgProc& Proc();

    // Loads a file through the IO object (see TImgIO::LoadFromFile: raises when
    // the file cannot be opened; a file it cannot decode leaves the view blank)
    // and shows it. The undo snapshot of the image before goes.
    void LoadFromFile(const std::string& path);
    // Shows an image loaded elsewhere (on another thread, say) instead of this
    // view's: its bitmap, record and load flags are swapped in (`loaded` gets
    // this view's), and `display` is its upright image as Update would make it
    // (null: made here). The undo snapshot goes.
    // `reduced` may be the display image already reduced to the size it is
    // drawn at (see FitSize), which saves the reduction at the first paint.
    void Adopt(TImgIO& loaded, QImage display = QImage(), QImage reduced = QImage());
    // The image as Update shows it, for a bitmap and record.
    static QImage MakeDisplayImage(const TIEBitmap& bitmap, const TIOParamsVals& params);
    // The size a display image of `image` pixels is drawn at when fitted into a
    // view of `deviceView` device pixels.
    static QSize FitSize(QSize image, QSize deviceView);
    // The reduction of the display image last drawn; null when none.
    QImage ReducedImage() const { return m_reduced; }
    // The view's size in device pixels.
    QSize DeviceViewSize() const { return deviceViewSize(); }
    // Empties the image; the view shows its background.
    void Clear();
    // Redraws after the bitmap or the record changed.
    void Update();

    QColor Background() const { return m_background; }
    void SetBackground(const QColor& c);
    // The image as drawn (upright, before zooming); null when empty.
    QImage DisplayImage() const { return m_display; }

    double Zoom() const { return m_zoom; }
    // Sets the zoom (percent, above 0) keeping the point at the view's centre in
    // place. AutoFit is not changed: a fitted view fits again on its next update.
    void SetZoom(double percent);
    // Sets the zoom keeping the image point under `anchor` (view coordinates)
    // where it is, as Ctrl+wheel does about the pointer.
    void SetZoomAt(double percent, QPointF anchor);
    bool AutoFit() const { return m_autoFit; }
    void SetAutoFit(bool on);
    // Fits the image now (also with AutoFit off).
    void Fit();
    // The point of the zoomed image at the view's top-left corner, in the view's
    // pixels; (0, 0) along an axis on which the image fits.
    QPoint ViewOrigin() const;
    void SetViewOrigin(const QPoint& origin);
    // Where the image is drawn, in the view's coordinates (rounded to whole
    // pixels where the device pixel ratio is above 1); empty without image.
    QRect ImageRect() const;

    bool DragScroll = false;
    // Enlarged images are drawn smoothly; off, each image pixel shows as a
    // sharp square.
    bool SmoothEnlarge = true;

    QSize sizeHint() const override { return {65, 44}; }

signals:
    // The zoom or the scroll position changed, or a new image was laid out.
    void viewChanged();
    // Progress (0..100) of a load, a processing step or a save.
    void progress(int percent);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The geometry in device pixels: the view, the zoomed image and where the
    // image lies in the view.
    QSize deviceViewSize() const;
    QSize zoomedSize() const;
    QRect deviceImageRect() const;
    double fitZoom() const;
    // Applies the fit when on, clamps the origin and reports a change.
    void relayout(bool forceChanged);
    QPoint clampedOrigin(QPoint origin) const;
    // Moves the origin (device pixels) and redraws.
    void setOrigin(QPoint origin);

    TImgIO m_io;
    std::unique_ptr<TImgProc> m_proc;
    QImage m_display;
    QColor m_background = Qt::white;
    double m_zoom = 100.0;
    bool m_autoFit = true;
    QPoint m_origin;  // device pixels
    // The display image reduced to its drawn size in device pixels: reductions
    // are smoothed once, not on every paint.
    QImage m_reduced;
    bool m_dragging = false;
    QPoint m_dragStart, m_dragOrigin;  // the view's pixels, device pixels
};
