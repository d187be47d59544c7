/*
 * Turns text into a form fit for one line of output, in three variants that share the loop in
 * escaped(). The public functions pick a Style; JsonString also repairs malformed UTF-8 first,
 * with IsValidUtf8 deciding whether that detour is needed. Nothing is kept between calls.
 */
#include "convert/text_escape.h"

#include <cstdio>

#include "imaging/ie_text.h"

namespace {

// Controls and Json use the short names such as \n; Bytes writes hex for everything it escapes.
enum class Style { Controls, Json, Bytes };

std::string escaped(std::string_view text, Style style) {
    std::string out;
    out.reserve(text.size() + 2);
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and pass for a control
        // character below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        const char* named = nullptr;
        switch (c) {
            case '\n':
                named = "\\n";
                break;
            case '\r':
                named = "\\r";
                break;
            case '\t':
                named = "\\t";
                break;
            case '"':
                if (style == Style::Json) named = "\\\"";
                break;
            case '\\':
                if (style == Style::Json) named = "\\\\";
                break;
            default:
                break;
        }
        if (named && style != Style::Bytes) {
            out += named;
            continue;
        }
        const bool plain = style == Style::Controls ? c >= 0x20 && c != 0x7F
                           : style == Style::Json   ? c >= 0x20
                                                    : c >= 0x20 && c < 0x7F && c != '\\';
        if (plain) {
            out += ch;
            continue;
        }
        char buf[8];
        if (style == Style::Json)
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
        else
            std::snprintf(buf, sizeof buf, style == Style::Bytes ? "\\x%02x" : "\\x%02X",
                          unsigned(c));
        out += buf;
    }
    return out;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    return escaped(text, Style::Controls);
}

std::string JsonString(std::string_view text) {
    // The trip through UTF-16 is what replaces malformed bytes; valid text skips it.
    const std::string valid =
        IsValidUtf8(text) ? std::string(text) : IEUtf16ToUtf8(IEUtf8ToUtf16(text));
    std::string out = "\"";
    out.append(escaped(valid, Style::Json)).append("\"");
    return out;
}

std::string EscapeBytes(std::string_view bytes) {
    return escaped(bytes, Style::Bytes);
}

bool IsValidUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t length = 0;
        // least is the smallest code that needs this length: C0 80 decodes to 0, below 0x80, and
        // is refused as overlong.
        uint32_t code = 0, least = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2, code = c & 0x1F, least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, code = c & 0x0F, least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, code = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > s.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto n = static_cast<unsigned char>(s[i + k]);
            if ((n & 0xC0) != 0x80) return false;
            code = (code << 6) | (n & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}
