#include "convert/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "convert/settings_location.h"
#include "imaging/ie_errors.h"
#include "imaging/ie_text.h"
#include "imaging/ie_translate.h"
#include "imaging/safe_file.h"

namespace {

// The closing zero is not part of comparisons or of the text written, so this counts as three
// bytes.
constexpr char kBom[] = "\xEF\xBB\xBF";

// Folds only a to z, so names with accented or other non-ASCII letters must match byte for byte.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// The name of a "[Section]" line; false for any other line.
bool sectionName(std::string_view line, std::string_view& name) {
    line = IETrimBlanks(line);
    if (line.empty() || line.front() != '[') return false;
    line.remove_prefix(1);
    const size_t close = line.find(']');
    // Without a closing bracket the rest of the line is the name; text after the bracket is
    // ignored, so "[ Main ] x" gives "Main".
    name = IETrimBlanks(close == std::string_view::npos ? line : line.substr(0, close));
    return true;
}

// The key and raw value of a "Key=Value" line; false for any other line.
bool keyLine(std::string_view line, std::string_view& key, std::string_view& value) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = IETrimBlanks(line.substr(0, eq));
    // No special case for comment lines: "; Size=3" gives the key "; Size", which does not match
    // "Size".
    if (key.empty() || key.front() == '[') return false;
    value = line.substr(eq + 1);
    return true;
}

// At most `limit` bytes, never ending inside a UTF-8 sequence.
std::string_view cutUtf8(std::string_view s, size_t limit) {
    if (s.size() <= limit) return s;
    // Steps back over continuation bytes to the start of a character. With "abc€" and limit 4,
    // byte 4 is a continuation byte, byte 3 starts the euro sign, and "abc" remains.
    size_t n = limit;
    while (n > 0 && (uint8_t(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

TIniFile::TIniFile(std::string path) : m_path(std::move(path)) {
    load();
}

bool TIniFile::load() {
    m_lines.clear();
    m_bom = false;
    m_crlf = false;
    // Only a regular file of a settings file's size is read: a folder, a pipe
    // or a device given as the settings file reads as nothing (and is never
    // written), rather than hanging or filling the memory.
    const int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    std::string text;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxSettingsFileBytes;
    if (ok) {
        text.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = read(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n >= 0;
            if (n <= 0) break;  // a file that shrank meanwhile is taken as far as it went
            done += size_t(n);
        }
        text.resize(done);
    }
    close(fd);
    if (!ok) return false;

    std::string_view rest(text);
    if (rest.substr(0, 3) == kBom) {
        m_bom = true;
        rest.remove_prefix(3);
    }
    bool first = true;
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) line.remove_suffix(1);
        if (first && nl != std::string_view::npos) m_crlf = cr;
        first = false;
        m_lines.emplace_back(line);
    }
    return true;
}

// Scans once and stops at the header after the matching section. For the lines "[A]", "x=1", ""
// and "[B]", section A gets insertAt 2, so a new key lands before the blank line that separates
// the sections.
TIniFile::Located TIniFile::locate(std::string_view section, std::string_view key) const {
    Located at;
    long lastContent = -1;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        std::string_view name, k, v;
        if (sectionName(m_lines[i], name)) {
            if (at.sectionLine >= 0) break;  // the end of the first matching section
            if (sameName(name, section)) at.sectionLine = lastContent = long(i);
            continue;
        }
        if (at.sectionLine < 0) continue;
        if (!IETrimBlanks(m_lines[i]).empty()) lastContent = long(i);
        if (at.keyLine < 0 && keyLine(m_lines[i], k, v) && sameName(k, key)) at.keyLine = long(i);
    }
    if (at.sectionLine >= 0) at.insertAt = lastContent + 1;
    return at;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return locate(section, key).keyLine >= 0;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    const Located at = locate(section, key);
    if (at.keyLine < 0) return std::string(defaultValue);
    std::string_view k, value;
    keyLine(m_lines[size_t(at.keyLine)], k, value);
    value = IETrimBlanks(value);
    // The length test keeps a lone quotation mark from being taken as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(cutUtf8(value, kMaxValueLength));
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    if (!ValueExists(section, key)) return defaultValue;
    int32_t v = 0;
    return IEParseInt(ReadString(section, key, ""), v) ? int(v) : defaultValue;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Another writer may have changed the file since it was read: start from what
    // is on disk now, so that its keys survive this write.
    if (!load()) throw EIEException(IETrF("Unable to write to %1", m_path));
    std::string clean(value);
    for (char& c : clean)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    std::string line = std::string(key) + "=" + clean;

    const Located at = locate(section, key);
    if (at.keyLine >= 0) {
        m_lines[size_t(at.keyLine)] = std::move(line);
    } else if (at.sectionLine >= 0) {
        m_lines.insert(m_lines.begin() + at.insertAt, std::move(line));
    } else {
        std::string header;
        header.reserve(section.size() + 2);
        header.append("[").append(section).append("]");
        m_lines.push_back(std::move(header));
        m_lines.push_back(std::move(line));
    }
    save();
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::save() const {
    namespace fs = std::filesystem;
    const char* eol = m_crlf ? "\r\n" : "\n";
    std::string text = m_bom ? kBom : "";
    for (const std::string& line : m_lines) text += line + eol;

    try {
        // A settings file that is a link keeps being one: the file it points to
        // is the one replaced.
        std::error_code ec;
        std::string target = m_path;
        if (fs::is_symlink(m_path, ec)) target = fs::weakly_canonical(m_path).string();
        const fs::path folder = fs::path(target).parent_path();
        if (!folder.empty() && !fs::exists(folder, ec)) fs::create_directories(folder);

        TIESafeFileWriter file(target);
        if (!file.Stream().WriteExact(text.data(), text.size()))
            throw EIEException(IETrF("Unable to write to %1", m_path));
        file.Commit();
    } catch (const std::exception&) {
        throw EIEException(IETrF("Unable to write to %1", m_path));
    }
}
