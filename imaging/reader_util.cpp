/*
 * Helpers around a decode: they record failure and row progress in the caller's status, hold a
 * process-wide thread count and round resolutions.
 */
#include "imaging/reader_util.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include "imaging/ie_bitmap.h"
#include "imaging/ie_translate.h"

void IEReadFails(TIEBitmap& image, TIEReadStatus& status, const std::string& reason) {
    image.Free();
    status.Fail(reason);
}

// A record of its own, so that the first percentage of every pass is reported.
TIERowProgress::TIERowProgress(TIEReadStatus& status, int64_t totalRows)
    : m_status(status),
      m_total(totalRows),
      m_rec(status.Progress.Aborting, status.Progress.OnProgress) {}

bool TIERowProgress::Update(int64_t done) {
    // `done` is held within 0..m_total, so 130 of 120 rows counts as 120; a total of 0 or less
    // reports 100 at once.
    if (m_total > 0)
        m_rec.Rows(0, 100, std::clamp<int64_t>(done, 0, m_total), m_total);
    else
        m_rec.Report(100);
    if (m_status.Stopped()) {
        m_status.Fail(IETr("중단되었습니다"));
        return false;
    }
    return true;
}

namespace {

// Relaxed order is enough, as the number stands alone and publishes no other data.
std::atomic<int> g_decoderThreads{0};

}  // namespace

int IEDecoderThreads() {
    return g_decoderThreads.load(std::memory_order_relaxed);
}

void IESetDecoderThreads(int threads) {
    g_decoderThreads.store(std::max(threads, 0), std::memory_order_relaxed);
}

std::string IEDamagedAt(int64_t offset) {
    // Only a negative offset means unknown; 0 is a real position.
    if (offset < 0) return IETr("파일이 손상되었습니다");
    return IETrF("파일의 %1번째 바이트가 손상되었습니다", offset);
}

int IERoundDpi(double dotsPerInch) {
    // NaN would pass both comparisons, hence the finite test; the upper bound keeps the result
    // within int. 299.72 gives 300, 0.4 gives 0.
    if (!std::isfinite(dotsPerInch) || dotsPerInch <= 0.0 || dotsPerInch > 1e7) return 0;
    return int(std::lround(dotsPerInch));
}
