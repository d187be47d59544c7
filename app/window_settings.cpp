#include "app/window_settings.h"

#include "convert/ini_file.h"
#include "convert/settings_location.h"

namespace {

constexpr const char* kThumbnail = "Thumbnail";
constexpr const char* kFolderSet = "FolderSet";

}  // namespace

TWindowSettings LoadWindowSettings(const TIniFile& ini) {
    TWindowSettings s;
    s.thumbHeight = ini.ReadInteger(kThumbnail, "HeightBar", 150);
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
