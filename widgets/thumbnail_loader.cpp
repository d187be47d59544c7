#include "widgets/thumbnail_loader.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <vector>

#include "imaging/ie_formats.h"
#include "imaging/ie_readers.h"
#include "imaging/ie_translate.h"
#include "imaging/img_io.h"
#include "widgets/ie_qimage.h"

// The hand-offs to the pool and back through the event queue synchronise
// inside Qt, which ThreadSanitizer builds cannot see (the system's Qt is not
// instrumented); these marks tell it about them. They cost nothing otherwise.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
static void handOff(void* token) {
    __tsan_release(token);
}
static void takeOver(void* token) {
    __tsan_acquire(token);
}
#else
static void handOff(void*) {}
static void takeOver(void*) {}
#endif
static char gHandOffToken;

namespace {

// The part of a thumbnail that shows a picture of `width` x `height`: the
// picture's shape, in the thumbnail's own orientation (a thumbnail may be kept
// unturned), as large as fits and centred.
QRect pictureArea(const QSize& thumb, int width, int height) {
    const double aspect = double(std::max(width, height)) / std::min(width, height);
    const double tw = thumb.width(), th = thumb.height();
    double w = tw, h = th;
    if (tw >= th) {
        h = tw / aspect;
        if (h > th) w = th * aspect, h = th;
    } else {
        w = th / aspect;
        if (w > tw) h = tw * aspect, w = tw;
    }
    const int iw = std::max(1, int(std::lround(w))), ih = std::max(1, int(std::lround(h)));
    return QRect((thumb.width() - iw) / 2, (thumb.height() - ih) / 2, iw, ih);
}

// Whether the thumbnail's shape differs from the picture's by more than its
// rounding: 160 x 120 for a 16:9 photograph does, 160 x 107 for a 3:2 one not.
bool shapeDiffers(const QSize& thumb, const QRect& area) {
    const double slack = std::max(1.5, 0.015 * std::max(thumb.width(), thumb.height()));
    return thumb.width() - area.width() > slack || thumb.height() - area.height() > slack;
}

// Whether what lies outside `area` is one flat colour: the bands a camera puts
// around a picture of another shape. JPEG ringing along the picture's edge
// leaves a few pixels off that colour, which are let pass.
bool flatBands(const QImage& thumb, const QRect& area) {
    const QImage rgb = thumb.convertToFormat(QImage::Format_RGB32);
    std::vector<QRgb> band;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            if (!area.contains(x, y)) band.push_back(row[x]);
    }
    if (band.empty()) return false;
    long long sum[3] = {0, 0, 0};
    for (QRgb c : band) {
        sum[0] += qRed(c);
        sum[1] += qGreen(c);
        sum[2] += qBlue(c);
    }
    const double n = double(band.size());
    const double mean[3] = {sum[0] / n, sum[1] / n, sum[2] / n};
    constexpr double kNear = 32;
    const auto off = std::count_if(band.begin(), band.end(), [&](QRgb c) {
        return std::abs(qRed(c) - mean[0]) > kNear || std::abs(qGreen(c) - mean[1]) > kNear ||
               std::abs(qBlue(c) - mean[2]) > kNear;
    });
    return off * 10 <= long(band.size());
}

TIOJPEGScale jpegScaleFor(int denominator) {
    switch (denominator) {
        case 8:
            return ioJPEG_EIGHTH;
        case 4:
            return ioJPEG_QUARTER;
        case 2:
            return ioJPEG_HALF;
        default:
            return ioJPEG_FULLSIZE;
    }
}

}  // namespace

TThumbnailResult LoadThumbnail(const TThumbnailRequest& request) {
    TThumbnailResult result;
    try {
        TImgIO io;
        io.Params.SetGetThumbnail(request.embedded);
        // Previews are decoded at the scale the box needs, not larger.
        io.Params.ThumbnailBoxWidth = std::max(1, request.boxWidth);
        io.Params.ThumbnailBoxHeight = std::max(1, request.boxHeight);
        io.LoadFromFile(request.fileName);
        if (io.Aborting || io.Bitmap().IsEmpty()) {
            result.error = io.AbortReason.empty() ? IETr("이미지가 없습니다") : io.AbortReason;
            return result;
        }
        const TIOParamsVals& p = io.Params;
        // The original size is that of the image a full load delivers: RAW
        // decoders deliver it upright, the other readers as stored. A JPEG
        // thumbnail load reports the thumbnail's own size in Width and Height;
        // the size of the photograph is kept apart.
        const bool jpeg = p.FileType == ioJPEG && p.JPEG_OriginalWidth > 0;
        int w = jpeg ? p.JPEG_OriginalWidth : p.Width;
        int h = jpeg ? p.JPEG_OriginalHeight : p.Height;
        if (w <= 0 || h <= 0) {
            w = io.Bitmap().Width();
            h = io.Bitmap().Height();
        }
        result.originalWidth = w;
        result.originalHeight = h;
        result.bitCount = std::max(0, p.BitsPerSample) * std::max(0, p.SamplesPerPixel);

        QImage image = IEBitmapToQImage(io.Bitmap(), request.alpha);
        if (image.isNull()) {
            result.error = IETr("이미지가 없습니다");
            return result;
        }
        // An embedded thumbnail of another shape than the photograph (a camera's
        // 4:3 thumbnail of a 16:9 or 3:2 picture) has bands around the picture:
        // they are cut away. One of another shape without bands shows something
        // else than the picture (an editor cropped it and kept the old
        // thumbnail): a JPEG is then decoded itself, at the box's scale.
        if (request.embedded) {
            const QRect area = pictureArea(image.size(), w, h);
            if (shapeDiffers(image.size(), area)) {
                if (flatBands(image, area)) {
                    image = image.copy(area);
                } else if (p.FileType == ioJPEG) {
                    TImgIO whole;
                    whole.Params.GetThumbnail = true;
                    whole.Params.JPEG_GetExifThumbnail = false;
                    whole.Params.JPEG_Scale = jpegScaleFor(IEJpegFitDenominator(
                        w, h, std::max(1, request.boxWidth), std::max(1, request.boxHeight)));
                    whole.LoadFromFile(request.fileName);
                    QImage decoded =
                        whole.Aborting ? QImage() : IEBitmapToQImage(whole.Bitmap(), request.alpha);
                    if (!decoded.isNull()) image = std::move(decoded);
                }
            }
        }
        image = IEOrientImage(image, IEDisplayOrientation(p));
        const int bw = std::max(1, request.boxWidth), bh = std::max(1, request.boxHeight);
        if (image.width() > bw || image.height() > bh)
            image = image.scaled(bw, bh, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        result.image = std::move(image);
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = e.what();
    } catch (...) {
        result.error = IETr("알 수 없는 오류입니다");
    }
    return result;
}

TThumbnailLoader::TThumbnailLoader(QObject* parent) : QObject(parent) {
    static const int registered = qRegisterMetaType<TThumbnailResult>("TThumbnailResult");
    (void)registered;
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

TThumbnailLoader::~TThumbnailLoader() {
    m_pool.clear();
    m_pool.waitForDone();
}

namespace {

// One task of the pool. A class of its own (not a wrapped lambda), so that
// run() takes the hand-off before it touches any of its members.
class TThumbnailTask : public QRunnable {
public:
    TThumbnailTask(quint64 generation, quint64 id, const TThumbnailRequest& request,
                   std::function<void(quint64, quint64, TThumbnailResult)> post)
        : m_generation(generation), m_id(id), m_request(request), m_post(std::move(post)) {}
    void run() override {
        takeOver(&gHandOffToken);
        m_post(m_generation, m_id, LoadThumbnail(m_request));
    }

private:
    quint64 m_generation, m_id;
    TThumbnailRequest m_request;
    std::function<void(quint64, quint64, TThumbnailResult)> m_post;
};

}  // namespace

namespace {

// A finished load on its way back to the loader's thread. The event is built
// whole on the pool's thread before it is posted, so that the hand-off mark
// covers every byte the loader's thread reads.
class TThumbnailDoneEvent : public QEvent {
public:
    TThumbnailDoneEvent(quint64 generation, quint64 id, TThumbnailResult result)
        : QEvent(Type()), generation(generation), id(id), result(std::move(result)) {}
    static QEvent::Type Type() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    quint64 generation, id;
    TThumbnailResult result;
};

}  // namespace

void TThumbnailLoader::Request(quint64 id, const TThumbnailRequest& request) {
    ++m_pending;
    // The destructor waits for running tasks, so `this` outlives every task; a
    // result posted just before destruction is dropped with the object's events.
    auto* task = new TThumbnailTask(
        m_generation, id, request,
        [this](quint64 generation, quint64 taskId, TThumbnailResult result) {
            auto* done = new TThumbnailDoneEvent(generation, taskId, std::move(result));
            handOff(&gHandOffToken);
            QCoreApplication::postEvent(this, done);
        });
    handOff(&gHandOffToken);
    m_pool.start(task);
}

void TThumbnailLoader::customEvent(QEvent* event) {
    if (event->type() != TThumbnailDoneEvent::Type()) return QObject::customEvent(event);
    takeOver(&gHandOffToken);
    const auto* done = static_cast<const TThumbnailDoneEvent*>(event);
    deliver(done->generation, done->id, done->result);
}

void TThumbnailLoader::Cancel() {
    m_pool.clear();
    ++m_generation;
    m_pending = 0;
}

void TThumbnailLoader::deliver(quint64 generation, quint64 id, const TThumbnailResult& result) {
    if (generation != m_generation) return;
    m_pending = std::max(0, m_pending - 1);
    if (result.ok)
        emit loaded(id, result);
    else
        emit failed(id, result);
}
