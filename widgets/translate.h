#pragma once

#include <QString>

#include "imaging/ie_translate.h"

// The windows' texts in the user's language, as Qt strings: the same catalogue
// and the same marking as everywhere (imaging/ie_translate.h), so that
// xgettext finds these calls too. Fill placeholders with QString::arg, several
// at once (`.arg(a, b)`) where a filled-in text may itself hold a "%".
inline QString KTr(const char* text) {
    return QString::fromUtf8(IETr(text));
}
inline QString KTrN(const char* singular, const char* plural, unsigned long long n) {
    return QString::fromUtf8(IETrN(singular, plural, n));
}
