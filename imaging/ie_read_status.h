#pragma once

#include <string>
#include <utility>

#include "imaging/ie_progress.h"

// What a reader is given beside the stream, the image it fills and the record it
// fills, and what it reports back: the caller's abort flag and progress
// handler, and how the read ended. A reader that cannot decode its file calls
// Fail with the reason in the program's own words and returns; the caller then
// discards the image. A reader raises only for errors that are not about the
// file's content (memory).
struct TIEReadStatus {
    TIEReadStatus() = default;
    explicit TIEReadStatus(TIEProgressRec progress) : Progress(std::move(progress)) {}

    // The caller's abort flag, which a reader only reads, and its progress
    // handler.
    TIEProgressRec Progress;
    // The file cannot be read, and why (the first reason given is kept).
    bool Failed = false;
    std::string Reason;
    // The file ended inside the image data: the image is whole in size, but its
    // missing part is filled in.
    bool Truncated = false;

    void Fail(const std::string& reason) {
        Failed = true;
        if (Reason.empty()) Reason = reason;
    }
    // A failure for this reason in place of the one given before.
    void FailInstead(const std::string& reason) {
        Failed = true;
        Reason = reason;
    }
    // Takes a failure back: the file has been read another way.
    void ClearFailure() {
        Failed = false;
        Reason.clear();
    }
    // Whether the reader is to stop: it has failed, or its caller asks it to.
    bool Stopped() const { return Failed || Progress.IsAborting(); }
};
