#pragma once

#include <QImage>

class QEvent;
class TIEBitmap;
class TIOParamsVals;

// Bridges between the image library's bitmaps and Qt images, for drawing only.

// A deep copy of the bitmap as a QImage: ie24RGB as BGR888, ie8g as Grayscale8,
// other formats through their 24-bit form. With `withAlpha` and an alpha channel
// present the result is ARGB32 carrying it. An empty bitmap gives a null image.
QImage IEBitmapToQImage(const TIEBitmap& bitmap, bool withAlpha = false);

// The EXIF orientation (1..8) that turns the delivered pixels upright; 1 when the
// record holds none. Readers that turned the pixels themselves report 1.
int IEDisplayOrientation(const TIOParamsVals& params);

// The image turned and mirrored as EXIF orientation `orientation` asks (1 and
// values outside 2..8 return it unchanged).
QImage IEOrientImage(const QImage& image, int orientation);

// Whether the event tells a widget that its device pixel ratio may have changed:
// it moved to another screen (Qt 6.4), or the ratio itself changed (Qt 6.6 on).
bool IEIsPixelRatioChange(const QEvent& event);
