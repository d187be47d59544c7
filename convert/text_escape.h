#pragma once

#include <string>
#include <string_view>

// Texts made safe for one line of output: the values of `kelvara info --keys`,
// the strings of the JSON report and names that are not valid UTF-8. One loop
// serves all three; they differ only in what they escape and how.

// Line breaks and tabs as \n, \r and \t, other control characters (and DEL) as
// \xNN; everything else as it is, bytes of other scripts included.
std::string EscapeControls(std::string_view text);

// A JSON string, quotes included: the UTF-8 text as it is (malformed bytes
// become U+FFFD), the quote, the backslash and control characters escaped.
std::string JsonString(std::string_view text);

// Bytes as printable ASCII: every byte outside " " .. "~", and the backslash,
// as \xNN (lower-case hex), so that `printf '%b'` gives the bytes back exactly.
std::string EscapeBytes(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool IsValidUtf8(std::string_view bytes);
