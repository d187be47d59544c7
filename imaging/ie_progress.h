#pragma once

#include <cstdint>
#include <functional>
#include <utility>

// What a long operation (a writer, a reader, an image operation) reports to and
// checks with its caller while it works: the abort flag it stops at, and the
// progress handler it reports percentages to. A percentage is passed on only
// when it differs from the last one, so reporting every row stays cheap.
struct TIEProgressRec {
    TIEProgressRec() = default;
    TIEProgressRec(bool* aborting, std::function<void(int percent)> onProgress)
        : Aborting(aborting), OnProgress(std::move(onProgress)) {}

    bool* Aborting = nullptr;
    std::function<void(int percent)> OnProgress;

    bool IsAborting() const { return Aborting && *Aborting; }
    // A writer sets the flag on a short write; readers and image operations
    // only read it.
    void SetAborting() const {
        if (Aborting) *Aborting = true;
    }
    void Report(int percent) const {
        if (OnProgress && percent != m_last) {
            m_last = percent;
            OnProgress(percent);
        }
    }
    // `done` of `total` rows of a pass that covers lo..hi percent.
    void Rows(int lo, int hi, int64_t done, int64_t total) const {
        if (total > 0) Report(lo + int(int64_t(hi - lo) * done / total));
    }

private:
    mutable int m_last = -1;
};
