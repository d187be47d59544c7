#pragma once

#include <string>
#include <string_view>
#include <vector>

// A settings file in the INI format: "[Section]" header lines, then "Key=Value"
// lines. Section and key names are matched without regard to ASCII case; the
// first match wins. The file is UTF-8 (a leading byte-order mark is kept).
//
// Reading follows the profile rules: the value is the text after the first "=",
// with surrounding blanks and one pair of enclosing quotation marks (" or ')
// removed, at most 2047 bytes of it (cut at a character boundary). A missing
// file, section or key gives the caller's default.
//
// Every write takes the file as it is on disk at that moment, changes one value
// and writes the whole file to a temporary file in the same folder, which is
// then renamed over the settings file: every other section, key, comment and
// line stays as it was, and a failed write leaves the old file intact. A write
// that fails raises "Unable to write to <path>".
class TIniFile {
public:
    static constexpr size_t kMaxValueLength = 2047;

    // Reads the file when it exists and is readable; otherwise starts empty.
    explicit TIniFile(std::string path);

    const std::string& FileName() const { return m_path; }

    bool ValueExists(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // Decimal, or hexadecimal with a leading "0x" / "0X" (or "$"), optionally
    // signed; text that is not such a number gives the default.
    int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;

    // Line breaks in the value become blanks, so that a value can never turn
    // into further lines of the file.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, int value);

private:
    struct Located {
        long sectionLine = -1;  // index of the header line, -1 when absent
        long keyLine = -1;      // index of the key's line, -1 when absent
        long insertAt = -1;     // where a new key of that section goes
    };
    Located locate(std::string_view section, std::string_view key) const;
    bool load();
    void save() const;

    std::string m_path;
    std::vector<std::string> m_lines;
    bool m_bom = false;
    bool m_crlf = false;
};
