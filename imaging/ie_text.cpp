/*
 * Converts text between UTF-8 and UTF-16, orders file names, and turns numbers into text and back.
 * The functions share no state, so each call depends on its arguments alone. The converters
 * replace malformed input with U+FFFD and go on, while the number parsers return false and leave
 * their output as it was. Both parsers trim blanks first and accept a text only when the number
 * uses up all that is left of it.
 */
#include "imaging/ie_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

std::u16string IEUtf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Both defaults stand when no branch below fits, so a stray or cut-off byte costs one byte
        // and decoding resumes at the next: E2 82 at the end of the text gives two U+FFFD.
        char32_t cp = 0xFFFD;
        size_t len = 1;
        auto cont = [&](size_t k) {
            return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        };
        auto bits = [&](size_t k) { return char32_t(static_cast<unsigned char>(s[i + k]) & 0x3F); };
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && cont(1)) {
            cp = (char32_t(c & 0x1F) << 6) | bits(1);
            len = 2;
            if (cp < 0x80) cp = 0xFFFD;
        } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            cp = (char32_t(c & 0x0F) << 12) | (bits(1) << 6) | bits(2);
            len = 3;
            // Overlong forms and encoded surrogates are refused (ED A0 80 would be D800), since a
            // lone surrogate would make the UTF-16 malformed. The three bytes give one U+FFFD
            // together.
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        } else if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = (char32_t(c & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves F600, which splits into 3D and 200 and gives the pair D83D DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

std::string IEUtf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form. Only this unit is consumed; the
            // next one is judged by itself.
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string IEUpperAscii(std::string_view s) {
    std::string out(s);
    // Bytes from 0x80 up stay as they are, so UTF-8 text remains valid, and the locale has no say.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

std::string_view IETrimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    // The result points into the caller's text and must not outlive it; a text of blanks gives an
    // empty view.
    return s;
}

static bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

static char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool IENaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            // Leading zeros are skipped but the last digit stays, so "000" compares as "0".
            // Without zeros the longer run is the larger number, and runs of equal length compare
            // as text, so no number is too long.
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            if (ie - is != je - js) return ie - is < je - js;
            const int c = a.compare(is, ie - is, b, js, je - js);
            if (c != 0) return c < 0;
            i = ie;
            j = je;
            continue;
        }
        const char x = lowerAscii(a[i]), y = lowerAscii(b[j]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
    // Names equal up to case and leading zeros, such as "a007" and "a7", are ordered by their
    // bytes, so only identical names compare as equal.
    return a < b;
}

// ---------------------------------------------------------------------------
// Number formats

std::string IEFormatDouble(double v) {
    if (v == 0.0) return "0";  // also folds -0.0
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s(buf, res.ptr);
    // to_chars keeps trailing zeros of the fixed form only when needed; the
    // general form with a precision may leave them, so drop them by hand.
    const size_t e = s.find_first_of("eE");
    // The exponent is set aside so that its own zeros survive: "1.5e+20" must not lose the last 0.
    std::string mant = s.substr(0, e), exp = e == std::string::npos ? "" : s.substr(e);
    if (mant.find('.') != std::string::npos) {
        while (!mant.empty() && mant.back() == '0') mant.pop_back();
        if (!mant.empty() && mant.back() == '.') mant.pop_back();
    }
    return mant + exp;
}

bool IEParseDouble(std::string_view s, double& out) {
    s = IETrimBlanks(s);
    if (s.empty()) return false;
    std::string t(s);
    for (char& c : t)
        if (c == ',') c = '.';
    const char* b = t.data();
    const char* e = t.data() + t.size();
    // from_chars takes no leading plus sign.
    if (*b == '+') ++b;
    double v = 0;
    auto res = std::from_chars(b, e, v, std::chars_format::general);
    // "1,234.5" has become "1.234.5" and stops at the second point, so it is refused; so are
    // "1e400", "inf" and "nan".
    if (res.ec != std::errc() || res.ptr != e || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool IEParseInt(std::string_view s, int32_t& out) {
    s = IETrimBlanks(s);
    if (s.empty()) return false;
    bool neg = false;
    if (s.front() == '-' || s.front() == '+') {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    // 64 bits hold 2147483648 before the sign is applied, so "-2147483648" can be read.
    int64_t v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return false;
    if (neg) v = -v;
    // Unsigned hexadecimal above INT32_MAX is taken as a 32-bit pattern: "0xFFFFFFFF" gives -1,
    // while decimal 4294967295 fails the range check below.
    if (base == 16 && !neg && v > INT32_MAX && v <= int64_t(UINT32_MAX)) v = int32_t(uint32_t(v));
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = int32_t(v);
    return true;
}
