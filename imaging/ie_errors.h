#pragma once

#include <stdexcept>
#include <string>

#include "imaging/ie_translate.h"

// Errors of the image library. The message is the text the user sees, with the
// path filled in; callers let it pass rather than wrapping it again.
class EIEException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file that could not be opened for reading.
inline EIEException IECannotOpen(const std::string& path) {
    return EIEException(IETrF("Cannot open file %1", path));
}

// A file that could not be created or written.
inline EIEException IECannotCreate(const std::string& path) {
    return EIEException(IETrF("Cannot create file %1", path));
}

// The same, with why in plain words ("the disk is full").
inline EIEException IECannotCreate(const std::string& path, const std::string& reason) {
    if (reason.empty()) return IECannotCreate(path);
    return EIEException(IETrF("Cannot create file %1: %2", path, reason));
}
