#pragma once

#include <chrono>
#include <cstddef>

// The progress bar of `kelvara convert` on stderr, when stderr is a terminal:
// "[#########.....] 12/40 files  0:07", redrawn in place.
class TProgressBar {
public:
    TProgressBar(bool enabled, size_t total);

    void Draw(size_t done);
    // Redraws only when a second has passed since the last drawing (the clock).
    void Tick(size_t done);
    // Clears the bar's line so that other output starts at the left margin.
    void Erase();
    // The last drawing, and a line break after it.
    void Finish(size_t done);

private:
    using Clock = std::chrono::steady_clock;
    bool m_enabled;
    size_t m_total;
    bool m_shown = false;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_lastDraw = Clock::now();
};
