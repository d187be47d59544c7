#pragma once

#include <functional>

// What a writer reports to and checks with its caller while it works: the abort
// flag it stops at (and sets on a short write), and the progress handler it
// reports percentages to.
struct TIEProgressRec {
    bool* Aborting = nullptr;
    std::function<void(int percent)> OnProgress;

    bool IsAborting() const { return Aborting && *Aborting; }
    void SetAborting() const {
        if (Aborting) *Aborting = true;
    }
    void Report(int percent) const {
        if (OnProgress) OnProgress(percent);
    }
};
