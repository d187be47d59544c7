#pragma once

#include <string>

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
