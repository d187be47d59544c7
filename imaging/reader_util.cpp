#include "imaging/reader_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "imaging/ie_bitmap.h"
#include "imaging/img_io.h"

bool TIERowProgress::Update(int64_t done) {
    const int percent =
        m_total > 0 ? int(std::clamp<int64_t>(done, 0, m_total) * 100 / m_total) : 100;
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        m_io.DoProgress(percent);
    }
    if (m_io.Aborting) {
        m_io.Abort("aborted");
        return false;
    }
    return true;
}

std::string IEImageSizeProblem(uint64_t width, uint64_t height) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0) return "the image has no pixels (" + size + ")";
    // Checking the sides first keeps the product from wrapping.
    if (width > uint64_t(INT32_MAX) || height > uint64_t(INT32_MAX) ||
        width * height > uint64_t(TIEBitmap::kMaxPixels))
        return "image too large (" + size + " pixels)";
    return {};
}

int IERoundDpi(double dotsPerInch) {
    if (!std::isfinite(dotsPerInch) || dotsPerInch <= 0.0 || dotsPerInch > 1e7) return 0;
    return int(std::lround(dotsPerInch));
}
