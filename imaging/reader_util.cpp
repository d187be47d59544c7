/*
 * Turns decoded-row counts into progress and abort checks, and vets announced image sizes and
 * resolutions before readers use them. The memory budget and thread count are process-wide
 * atomics, so front ends can set them while decodes run on other threads. The size check reads the
 * budget afresh, so a change applies from the next check.
 */
#include "imaging/reader_util.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include "imaging/ie_bitmap.h"
#include "imaging/img_io.h"

// The progress record keeps the address of io's abort flag and a callback that refers to io, so io
// must outlive this object.
TIERowProgress::TIERowProgress(TImgIO& io, int64_t totalRows)
    : m_io(io),
      m_total(totalRows),
      m_rec(&io.Aborting, [&io](int percent) { io.DoProgress(percent); }) {}

bool TIERowProgress::Update(int64_t done) {
    // A total of zero or less reports 100 at once; otherwise 12 rows done of 10 count as 10.
    if (m_total > 0)
        m_rec.Rows(0, 100, std::clamp<int64_t>(done, 0, m_total), m_total);
    else
        m_rec.Report(100);
    // Polled after the report, so an abort requested inside the progress callback stops the reader
    // at this same row.
    if (m_rec.IsAborting()) {
        m_io.Abort("aborted");
        return false;
    }
    return true;
}

namespace {

// 0 means no budget has been set.
std::atomic<uint64_t> g_imageMemoryBudget{0};
std::atomic<int> g_decoderThreads{0};

uint64_t defaultImageMemoryBudget() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 on failure; the budget is then 1 GiB.
    if (pages <= 0 || pageSize <= 0) return uint64_t(1) << 30;
    return uint64_t(pages) * uint64_t(pageSize) / 4;
}

std::string megabytes(uint64_t bytes) {
    // Rounds up: 1048577 bytes show as 2 MB.
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

}  // namespace

uint64_t IEImageMemoryBudget() {
    const uint64_t set = g_imageMemoryBudget.load(std::memory_order_relaxed);
    if (set != 0) return set;
    // Computed once, on the first call that finds no budget set.
    static const uint64_t fallback = defaultImageMemoryBudget();
    return fallback;
}

void IESetImageMemoryBudget(uint64_t bytes) {
    g_imageMemoryBudget.store(bytes, std::memory_order_relaxed);
}

int IEDecoderThreads() {
    return g_decoderThreads.load(std::memory_order_relaxed);
}

void IESetDecoderThreads(int threads) {
    g_decoderThreads.store(std::max(threads, 0), std::memory_order_relaxed);
}

std::string IEImageSizeProblem(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0) return "the image has no pixels (" + size + ")";
    // Checking the sides first keeps the product from wrapping.
    if (width > uint64_t(INT32_MAX) || height > uint64_t(INT32_MAX) ||
        width * height > uint64_t(TIEBitmap::kMaxPixels))
        return "image too large (" + size + " pixels)";
    const uint64_t bytes = width * height * bytesPerPixel;
    if (bytes > IEImageMemoryBudget())
        return "the " + size + " image needs " + megabytes(bytes) + ", more than the " +
               megabytes(IEImageMemoryBudget()) + " one image may take";
    return {};
}

int IERoundDpi(double dotsPerInch) {
    // NaN would pass both comparisons, hence the isfinite test; the upper limit keeps the rounded
    // value within int.
    if (!std::isfinite(dotsPerInch) || dotsPerInch <= 0.0 || dotsPerInch > 1e7) return 0;
    // Halves round up, so 299.5 gives 300, while 0.4 gives 0, the same as an unusable value.
    return int(std::lround(dotsPerInch));
}
