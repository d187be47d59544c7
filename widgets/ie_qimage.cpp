#include "widgets/ie_qimage.h"

#include <QEvent>
#include <QTransform>
#include <cstring>

#include "imaging/ie_bitmap.h"
#include "imaging/io_params.h"

QImage IEBitmapToQImage(const TIEBitmap& bitmap, bool withAlpha) {
    if (bitmap.IsEmpty() || !bitmap.Bits()) return {};
    const TIEBitmap* src = &bitmap;
    TIEBitmap converted;
    if (bitmap.PixelFormat() != ie24RGB && bitmap.PixelFormat() != ie8g) {
        converted = bitmap;
        if (!converted.ConvertTo(ie24RGB)) return {};
        src = &converted;
    }
    const QImage::Format format =
        src->PixelFormat() == ie8g ? QImage::Format_Grayscale8 : QImage::Format_BGR888;
    QImage image(src->Width(), src->Height(), format);
    if (image.isNull()) return {};
    const size_t rowBytes = std::min(src->RowLen(), size_t(image.bytesPerLine()));
    for (int y = 0; y < src->Height(); ++y)
        std::memcpy(image.scanLine(y), src->Scanline(y), rowBytes);

    const TIEBitmap* alpha = bitmap.AlphaChannel();
    if (withAlpha && alpha && alpha->Width() == bitmap.Width() &&
        alpha->Height() == bitmap.Height() && alpha->PixelFormat() == ie8g) {
        image = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            const uint8_t* a = alpha->Scanline(y);
            for (int x = 0; x < image.width(); ++x)
                line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), a[x]);
        }
    }
    return image;
}

bool IEIsPixelRatioChange(const QEvent& event) {
    return event.type() == QEvent::ScreenChangeInternal
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
           || event.type() == QEvent::DevicePixelRatioChange
#endif
        ;
}

int IEDisplayOrientation(const TIOParamsVals& params) {
    // Both orientation members move together through their setters; the EXIF one
    // is reset with the rest of the metadata at every load, so a value left over
    // from an earlier image cannot turn this one.
    const int o = params.EXIF_Orientation;
    return o >= 1 && o <= 8 ? o : 1;
}

QImage IEOrientImage(const QImage& image, int orientation) {
    if (image.isNull() || orientation < 2 || orientation > 8) return image;
    // EXIF orientation: where row 0 and column 0 of the stored pixels belong.
    // 2 mirror, 3 half turn, 4 flip, 5 transpose, 6 quarter turn clockwise,
    // 7 transverse, 8 quarter turn counter-clockwise.
    switch (orientation) {
        case 2:
            return image.mirrored(true, false);
        case 3:
            return image.transformed(QTransform().rotate(180));
        case 4:
            return image.mirrored(false, true);
        case 5:
            return image.transformed(QTransform().rotate(90)).mirrored(true, false);
        case 6:
            return image.transformed(QTransform().rotate(90));
        case 7:
            return image.transformed(QTransform().rotate(-90)).mirrored(true, false);
        case 8:
            return image.transformed(QTransform().rotate(-90));
    }
    return image;
}
