/*
 * Loads and saves the thumbnail size, the start folder and the workspace layout in the settings
 * file. Lists are stored as text, with commas between numbers and semicolons between splitters:
 * joined writes what numbers reads back. Missing or malformed entries lead to defaults or empty
 * lists, not to errors.
 */
#include "app/window_settings.h"

#include <algorithm>
#include <charconv>

#include "convert/ini_file.h"
#include "convert/settings_location.h"

namespace {

constexpr const char* kThumbnail = "Thumbnail";
constexpr const char* kFolderSet = "FolderSet";
constexpr const char* kWorkspace = "Workspace";

// "1,2,3" -> {1, 2, 3}; anything that is not a list of numbers gives {}.
std::vector<int> numbers(const std::string& text) {
    std::vector<int> out;
    size_t pos = 0;
    // The bound includes text.size() so that a trailing comma yields one more, empty word: "1," is
    // rejected, while "1,2" ends with pos at 4.
    while (pos <= text.size() && !text.empty()) {
        const size_t end = std::min(text.find(',', pos), text.size());
        const std::string word = text.substr(pos, end - pos);
        int n = 0;
        const auto r = std::from_chars(word.data(), word.data() + word.size(), n);
        // Parsing must use up the whole word, so "12x" and numbers too large for int also reject
        // the list.
        if (word.empty() || r.ec != std::errc() || r.ptr != word.data() + word.size()) return {};
        out.push_back(n);
        pos = end + 1;
    }
    return out;
}

std::string joined(const std::vector<int>& values) {
    std::string out;
    for (int v : values) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

}  // namespace

TWindowSettings LoadWindowSettings(const TIniFile& ini) {
    TWindowSettings s;
    s.thumbHeight = ini.ReadInteger(kThumbnail, "HeightBar", 150);
    // Load and save must spell the key alike, or stored widths are no longer found.
    s.thumbWidth = ini.ReadInteger(kThumbnail, "WidhtBar", 150);
    s.startFolderPath = ini.ReadString(kFolderSet, "SFolder", KelvaraHomeFolder());
    s.startFolder = ini.ReadString(kFolderSet, "StartFolder", "no") == "yes";
    return s;
}

void SaveThumbnailSize(TIniFile& ini, int height, int width) {
    ini.WriteInteger(kThumbnail, "HeightBar", height);
    ini.WriteInteger(kThumbnail, "WidhtBar", width);
}

// The folder is written even when the option is off, so it is still there when switched on again.
void SaveStartFolder(TIniFile& ini, bool on, const std::string& folder) {
    ini.WriteString(kFolderSet, "StartFolder", on ? "yes" : "no");
    ini.WriteString(kFolderSet, "SFolder", folder);
}

TWorkspace LoadWorkspace(const TIniFile& ini) {
    TWorkspace w;
    const std::vector<int> g = numbers(ini.ReadString(kWorkspace, "Geometry", ""));
    // Negative positions are accepted, as screens left of or above the primary one have them; only
    // the size must be positive.
    if (g.size() == 4 && g[2] > 0 && g[3] > 0) {
        w.hasGeometry = true;
        w.x = g[0];
        w.y = g[1];
        w.width = g[2];
        w.height = g[3];
    }
    w.maximized = ini.ReadString(kWorkspace, "Maximized", "no") == "yes";
    const std::string splitters = ini.ReadString(kWorkspace, "Splitters", "");
    // "200,564;300,130" gives {200, 564} and {300, 130}. A malformed piece becomes an empty list,
    // so the splitters after it keep their places.
    for (size_t pos = 0; pos < splitters.size();) {
        const size_t end = std::min(splitters.find(';', pos), splitters.size());
        w.splitters.push_back(numbers(splitters.substr(pos, end - pos)));
        pos = end + 1;
    }
    for (int open : numbers(ini.ReadString(kWorkspace, "Panels", "")))
        w.panelsOpen.push_back(open != 0);
    return w;
}

void SaveWorkspace(TIniFile& ini, const TWorkspace& w) {
    ini.WriteString(kWorkspace, "Geometry", joined({w.x, w.y, w.width, w.height}));
    ini.WriteString(kWorkspace, "Maximized", w.maximized ? "yes" : "no");
    std::string splitters;
    for (const std::vector<int>& s : w.splitters)
        splitters += (splitters.empty() ? "" : ";") + joined(s);
    ini.WriteString(kWorkspace, "Splitters", splitters);
    std::vector<int> panels;
    for (bool open : w.panelsOpen) panels.push_back(open ? 1 : 0);
    ini.WriteString(kWorkspace, "Panels", joined(panels));
}
