/*
 * Keeps one line of stderr up to date by drawing over it. Draw notes the time, which Tick uses to
 * redraw at most once a second, and m_shown tells Erase whether there is a line to clear.
 */
#include "cli/progress_bar.h"

#include <cstdio>
#include <string>

#include "imaging/ie_translate.h"

TProgressBar::TProgressBar(bool enabled, size_t total) : m_enabled(enabled), m_total(total) {}

void TProgressBar::Draw(size_t done) {
    m_lastDraw = Clock::now();
    if (!m_enabled) return;
    constexpr int kWidth = 30;
    // 12 of 40 gives 12 * 30 / 40 = 9 marks; a total of 0 shows a full bar instead of dividing by
    // it.
    const int filled = m_total ? int(done * kWidth / m_total) : kWidth;
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_start).count();
    std::string bar(size_t(filled), '#');
    bar.resize(kWidth, '.');
    char time[32];
    std::snprintf(time, sizeof time, "%lld:%02lld", static_cast<long long>(secs / 60),
                  static_cast<long long>(secs % 60));
    // "\x1b[K" clears what a longer earlier text left behind.
    std::fprintf(stderr, "\r[%s] %s  %s\x1b[K", bar.c_str(),
                 IETrNF("%1/%2 파일", "%1/%2 파일", m_total, done, m_total).c_str(), time);
    std::fflush(stderr);
    m_shown = true;
}

void TProgressBar::Tick(size_t done) {
    if (Clock::now() - m_lastDraw >= std::chrono::seconds(1)) Draw(done);
}

void TProgressBar::Erase() {
    if (!m_enabled || !m_shown) return;
    std::fputs("\r\x1b[K", stderr);
    m_shown = false;
}

void TProgressBar::Finish(size_t done) {
    if (!m_enabled) return;
    Draw(done);
    std::fputs("\n", stderr);
    m_shown = false;
}
