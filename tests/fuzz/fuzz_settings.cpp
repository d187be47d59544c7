// libFuzzer entry for the settings file: the input is written as the file, read
// back, every stored option is loaded as the conversion window loads them, and
// every group is saved again and reloaded (a save must rewrite any file into one
// that reads back the same options, up to what the file format cannot hold: a
// NUL byte or a carriage return inside a line is written as a blank, and
// surrounding blanks and one pair of enclosing quotation marks are not part of
// a value).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "convert/conversion_options.h"
#include "convert/ini_file.h"

namespace {

std::string settingsPath() {
    static const std::string path = [] {
        char folder[] = "/tmp/kelvara-fuzz-settings-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        static std::string made = folder;
        std::atexit([] { std::filesystem::remove_all(made); });
        return made + "/settings.ini";
    }();
    return path;
}

// A text value as far as the settings file can keep it.
std::string storable(std::string value) {
    for (char& c : value)
        if (c == '\0' || c == '\r') c = ' ';
    for (;;) {
        const size_t first = value.find_first_not_of(" \t");
        const size_t last = value.find_last_not_of(" \t");
        std::string trimmed =
            first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        if (trimmed.size() >= 2 && (trimmed.front() == '"' || trimmed.front() == '\'') &&
            trimmed.back() == trimmed.front())
            trimmed = trimmed.substr(1, trimmed.size() - 2);
        if (trimmed == value) return value;
        value = std::move(trimmed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = settingsPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    TConversionOptions loaded;
    {
        TIniFile ini(path);
        LoadConversionOptions(ini, loaded);
        for (const TSettingsGroup group :
             {TSettingsGroup::JpegTiff, TSettingsGroup::Folder, TSettingsGroup::Exif})
            SaveConversionOptions(ini, loaded, group);
    }
    TIniFile again(path);
    TConversionOptions reloaded;
    LoadConversionOptions(again, reloaded);
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        if (o.group == TSettingsGroup::None) continue;
        const bool same = o.text ? storable(loaded.*o.text) == storable(reloaded.*o.text)
                                 : o.getInt(loaded) == o.getInt(reloaded);
        if (!same) {
            std::fprintf(stderr, "option %s/%s reads back differently after a save\n",
                         std::string(o.section).c_str(), std::string(o.key).c_str());
            std::abort();
        }
    }
    std::remove(path.c_str());
    return 0;
}
