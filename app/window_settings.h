#pragma once

#include <string>
#include <vector>

class TIniFile;

// The main window's own keys in the settings file; the conversion options are
// read and written through the option table (convert/conversion_options.h).
//
//   [Thumbnail] HeightBar, WidhtBar   thumbnail size in pixels, 150 when missing
//   [FolderSet] SFolder               start folder, the home folder when missing
//   [FolderSet] StartFolder           "yes" opens it at start-up; anything else
//                                     (also "Yes") does not
struct TWindowSettings {
    int thumbHeight = 150;
    int thumbWidth = 150;
    std::string startFolderPath;
    bool startFolder = false;
};

TWindowSettings LoadWindowSettings(const TIniFile& ini);

// Writes "HeightBar" then "WidhtBar".
void SaveThumbnailSize(TIniFile& ini, int height, int width);
// Writes "StartFolder" then "SFolder".
void SaveStartFolder(TIniFile& ini, bool on, const std::string& folder);

// [Workspace]: where the main window was and how it was laid out when it was
// last closed, written by the window itself.
//
//   Geometry    x,y,width,height of the window when not maximised: the place
//               of its frame's top-left corner and the size inside the frame
//   Frame       left,top,right,bottom: the frame's widths around that size
//   Maximized   "yes" or "no"
//   Splitters   the widths of the tree and the grid, then of the centre and the
//               right column: "w1,w2;w3,w4"
//   Panels      per roll-up panel of the right column, top to bottom, 1 when
//               rolled down: "1,0,1,1,1"
//   Folder      the folder the grid showed
//   SortBy      "name", "date" or "type"; SortDescending "yes" or "no"
//   Filter      "all", "raw" or "jpeg"
//   Viewer      width,height of the viewer; ViewerMaximized "yes" or "no"
struct TWorkspace {
    bool hasGeometry = false;
    int x = 0, y = 0, width = 0, height = 0;
    int frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
    bool maximized = false;
    std::vector<std::vector<int>> splitters;  // empty when not stored
    std::vector<bool> panelsOpen;             // empty when not stored
    std::string folder;
    std::string sortBy = "name";
    bool sortDescending = false;
    std::string filter = "all";
    int viewerWidth = 0, viewerHeight = 0;  // 0 when not stored
    bool viewerMaximized = false;
};

TWorkspace LoadWorkspace(const TIniFile& ini);
void SaveWorkspace(TIniFile& ini, const TWorkspace& workspace);

// A rectangle of the desktop, in its pixels.
struct TScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const TScreenRect&) const = default;
};

// Where a window whose frame takes `frame` goes on screens whose available
// areas are `screens`: exactly there when it lies whole on one of them;
// otherwise on the screen it overlaps most (the first when it overlaps none),
// made smaller where it is larger than that screen and moved the least to lie
// whole on it.
TScreenRect PlaceOnScreens(const TScreenRect& frame, const std::vector<TScreenRect>& screens);
