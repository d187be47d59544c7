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
//   Geometry   x,y,width,height of the window when not maximised
//   Maximized  "yes" or "no"
//   Splitters  the widths of the tree and the grid, then of the centre and the
//              right column: "w1,w2;w3,w4"
//   Panels     per roll-up panel of the right column, top to bottom, 1 when
//              rolled down: "1,0,1,1,1"
struct TWorkspace {
    bool hasGeometry = false;
    int x = 0, y = 0, width = 0, height = 0;
    bool maximized = false;
    std::vector<std::vector<int>> splitters;  // empty when not stored
    std::vector<bool> panelsOpen;             // empty when not stored
};

TWorkspace LoadWorkspace(const TIniFile& ini);
void SaveWorkspace(TIniFile& ini, const TWorkspace& workspace);
