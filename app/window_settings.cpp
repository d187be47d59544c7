/*
 * Reads and writes the main window's layout in the settings file and fits a remembered window onto
 * the screens present now. Lists are stored as comma-separated text, and two helpers turn them
 * into integers and back. Loading starts from the struct's defaults and replaces a value only when
 * the stored text passes its check, so a damaged key costs just that setting. Placement works on
 * plain rectangles and touches no settings.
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
    // The bound includes text.size() so that a trailing comma is seen as an empty last word: "1,"
    // gives {} rather than {1}. After "1,2,3" pos is 6, past the size of 5, and the loop ends.
    while (pos <= text.size() && !text.empty()) {
        const size_t end = std::min(text.find(',', pos), text.size());
        const std::string word = text.substr(pos, end - pos);
        int n = 0;
        const auto r = std::from_chars(word.data(), word.data() + word.size(), n);
        // from_chars stops at the first character it can't use, so the end pointer must be checked
        // too: "12px" would otherwise pass as 12. It skips no blanks, so "1, 2" is refused as
        // well.
        if (word.empty() || r.ec != std::errc() || r.ptr != word.data() + word.size()) return {};
        out.push_back(n);
        pos = end + 1;
    }
    return out;
}

// The inverse of numbers(); an empty list becomes an empty text, which reads back as an empty
// list.
std::string joined(const std::vector<int>& values) {
    std::string out;
    for (int v : values) {
        if (!out.empty()) out += ',';
        out += std::to_string(v);
    }
    return out;
}

}  // namespace

TWindowSettings LoadWindowSettings(const TIniFile& ini) {
    TWindowSettings s;
    s.thumbHeight = ini.ReadInteger(kThumbnail, "HeightBar", 150);
    // SaveThumbnailSize writes the same key spelling; changing it in one place alone would make a
    // stored width read as missing.
    s.thumbWidth = ini.ReadInteger(kThumbnail, "WidhtBar", 150);
    s.startFolderPath = ini.ReadString(kFolderSet, "SFolder", KelvaraHomeFolder());
    s.startFolder = ini.ReadString(kFolderSet, "StartFolder", "no") == "yes";
    return s;
}

void SaveThumbnailSize(TIniFile& ini, int height, int width) {
    ini.WriteInteger(kThumbnail, "HeightBar", height);
    ini.WriteInteger(kThumbnail, "WidhtBar", width);
}

void SaveStartFolder(TIniFile& ini, bool on, const std::string& folder) {
    ini.WriteString(kFolderSet, "StartFolder", on ? "yes" : "no");
    ini.WriteString(kFolderSet, "SFolder", folder);
}

TWorkspace LoadWorkspace(const TIniFile& ini) {
    TWorkspace w;
    const std::vector<int> g = numbers(ini.ReadString(kWorkspace, "Geometry", ""));
    // Only the size must be positive. A negative x or y is valid, as for a screen left of the
    // primary one: "-1200,40,800,600" is accepted.
    if (g.size() == 4 && g[2] > 0 && g[3] > 0) {
        w.hasGeometry = true;
        w.x = g[0];
        w.y = g[1];
        w.width = g[2];
        w.height = g[3];
    }
    const std::vector<int> f = numbers(ini.ReadString(kWorkspace, "Frame", ""));
    // A frame is a few dozen pixels at most; anything else is not one.
    if (f.size() == 4 && std::all_of(f.begin(), f.end(), [](int v) { return v >= 0 && v < 500; })) {
        w.frameLeft = f[0];
        w.frameTop = f[1];
        w.frameRight = f[2];
        w.frameBottom = f[3];
    }
    w.maximized = ini.ReadString(kWorkspace, "Maximized", "no") == "yes";
    const std::string splitters = ini.ReadString(kWorkspace, "Splitters", "");
    for (size_t pos = 0; pos < splitters.size();) {
        const size_t end = std::min(splitters.find(';', pos), splitters.size());
        // A group that doesn't parse is kept as an empty list, so the groups after it keep their
        // positions. "300,500;x;900,250" gives three entries, the middle one empty.
        w.splitters.push_back(numbers(splitters.substr(pos, end - pos)));
        pos = end + 1;
    }
    for (int open : numbers(ini.ReadString(kWorkspace, "Panels", "")))
        w.panelsOpen.push_back(open != 0);
    w.folder = ini.ReadString(kWorkspace, "Folder", "");
    const std::string sortBy = ini.ReadString(kWorkspace, "SortBy", "name");
    // An unknown word leaves the default "name" standing.
    if (sortBy == "date" || sortBy == "type") w.sortBy = sortBy;
    w.sortDescending = ini.ReadString(kWorkspace, "SortDescending", "no") == "yes";
    const std::string filter = ini.ReadString(kWorkspace, "Filter", "all");
    if (filter == "raw" || filter == "jpeg") w.filter = filter;
    const std::vector<int> v = numbers(ini.ReadString(kWorkspace, "Viewer", ""));
    if (v.size() == 2 && v[0] > 0 && v[1] > 0) {
        w.viewerWidth = v[0];
        w.viewerHeight = v[1];
    }
    w.viewerMaximized = ini.ReadString(kWorkspace, "ViewerMaximized", "no") == "yes";
    return w;
}

void SaveWorkspace(TIniFile& ini, const TWorkspace& w) {
    // Written whatever hasGeometry says: a workspace never filled in gives "0,0,0,0", which
    // LoadWorkspace refuses for its zero size.
    ini.WriteString(kWorkspace, "Geometry", joined({w.x, w.y, w.width, w.height}));
    ini.WriteString(kWorkspace, "Frame",
                    joined({w.frameLeft, w.frameTop, w.frameRight, w.frameBottom}));
    ini.WriteString(kWorkspace, "Maximized", w.maximized ? "yes" : "no");
    std::string splitters;
    for (const std::vector<int>& s : w.splitters) {
        if (!splitters.empty()) splitters += ';';
        splitters += joined(s);
    }
    ini.WriteString(kWorkspace, "Splitters", splitters);
    std::vector<int> panels;
    for (bool open : w.panelsOpen) panels.push_back(open ? 1 : 0);
    ini.WriteString(kWorkspace, "Panels", joined(panels));
    ini.WriteString(kWorkspace, "Folder", w.folder);
    ini.WriteString(kWorkspace, "SortBy", w.sortBy);
    ini.WriteString(kWorkspace, "SortDescending", w.sortDescending ? "yes" : "no");
    ini.WriteString(kWorkspace, "Filter", w.filter);
    // A viewer without a size writes nothing, so a size already held under the key isn't replaced
    // by zeros.
    if (w.viewerWidth > 0 && w.viewerHeight > 0)
        ini.WriteString(kWorkspace, "Viewer", joined({w.viewerWidth, w.viewerHeight}));
    ini.WriteString(kWorkspace, "ViewerMaximized", w.viewerMaximized ? "yes" : "no");
}

namespace {

// The shared area in pixels, computed in 64 bits as the product may exceed an int. Rectangles that
// merely touch have a zero side and count as 0.
long long overlap(const TScreenRect& a, const TScreenRect& b) {
    const long long w = std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const long long h = std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

bool inside(const TScreenRect& r, const TScreenRect& area) {
    return r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width &&
           r.y + r.height <= area.y + area.height;
}

}  // namespace

TScreenRect PlaceOnScreens(const TScreenRect& frame, const std::vector<TScreenRect>& screens) {
    if (screens.empty()) return frame;
    // The first screen stands when nothing overlaps, and since only a larger overlap replaces the
    // best, the earlier screen wins a tie.
    const TScreenRect* best = &screens.front();
    long long bestOverlap = 0;
    for (const TScreenRect& s : screens) {
        if (inside(frame, s)) return frame;
        if (const long long o = overlap(frame, s); o > bestOverlap) {
            bestOverlap = o;
            best = &s;
        }
    }
    TScreenRect r = frame;
    // The size must shrink before the position is clamped: a frame wider than the screen would put
    // clamp's upper bound below its lower one, which std::clamp doesn't allow. On a 1920 wide
    // screen at 0, a frame 400 wide at x 1800 moves to 1520.
    r.width = std::min(r.width, best->width);
    r.height = std::min(r.height, best->height);
    r.x = std::clamp(r.x, best->x, best->x + best->width - r.width);
    r.y = std::clamp(r.y, best->y, best->y + best->height - r.height);
    return r;
}
