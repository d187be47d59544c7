#include "convert/conversion_options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include "convert/ini_file.h"
#include "convert/settings_location.h"
#include "imaging/ie_text.h"
#include "imaging/io_params.h"

TConversionOptions DefaultConversionOptions() {
    TConversionOptions o;
    o.userFolder = KelvaraHomeFolder();
    return o;
}

const std::vector<std::string>& TIFFCompressionNames() {
    static const std::vector<std::string> names = {"UNCOMPRESSED", "CCITT1D", "G3FAX1D", "G3FAX2D",
                                                   "G4FAX",        "LZW",     "OLDJPEG", "JPEG",
                                                   "PACKBITS",     "ZIP",     "DEFLATE "};
    return names;
}

namespace {

using O = TConversionOptions;
using K = TConversionOptionKind;

// A Choice of the RAW panel: a combo box whose items are the captions, stored
// in [RAWSet] as the command line's words.
TConversionOptionInfo rawChoice(const char* name, const char* caption, const char* key,
                                const char* flag, std::vector<std::string> words,
                                std::vector<std::string> captions, const char* help,
                                const char* toolTip, int (*getInt)(const O&),
                                void (*setInt)(O&, int)) {
    std::string valueName;
    for (const std::string& w : words) valueName += (valueName.empty() ? "" : "|") + w;
    static std::deque<std::string> names;  // stays put: the table points into it
    names.push_back(valueName);
    return {
        .name = name,
        .caption = caption,
        .kind = K::Choice,
        .minValue = 0,
        .maxValue = int(words.size()) - 1,
        .choices = words,
        .choiceCaptions = std::move(captions),
        .toolTip = toolTip,
        .group = TSettingsGroup::Raw,
        .section = "RAWSet",
        .key = key,
        .settingsWords = words,
        .flag = flag,
        .valueName = names.back().c_str(),
        .help = help,
        .getInt = getInt,
        .setInt = setInt,
    };
}

void addRawOptions(std::vector<TConversionOptionInfo>& t) {
    t.push_back(rawChoice(
        "RawDevelop", "현상", "Develop", "--develop", {"classic", "accurate"},
        {"기본 (classic)", "정확한 색 (accurate)"},
        "how RAW files are developed: classic (the long-standing look) or accurate (the scene's "
        "colours, with an ICC profile)",
        "기본: 지금까지의 현상 방식입니다.\n정확한 색: 카메라 화이트 밸런스, AHD 보간, 색 공간의 "
        "톤 곡선과 ICC 프로파일로 장면의 색을 그대로 재현합니다.",
        [](const O& o) { return int(o.rawDevelop); },
        [](O& o, int v) { o.rawDevelop = TRawDevelop(v); }));
    t.push_back(rawChoice(
        "RawWhiteBalance", "화이트 밸런스", "WhiteBalance", "--white-balance",
        {"default", "camera", "auto", "daylight"}, {"현상 방식에 따름", "카메라", "자동", "주광"},
        "RAW white balance: as the camera recorded it, measured from the image, or daylight "
        "(default: daylight for classic, camera for accurate)",
        "", [](const O& o) { return int(o.rawWhiteBalance); },
        [](O& o, int v) { o.rawWhiteBalance = TRawWhiteBalance(v); }));
    t.push_back(rawChoice(
        "RawDemosaic", "보간", "Demosaic", "--demosaic", {"default", "fast", "ahd", "dht", "aahd"},
        {"현상 방식에 따름", "빠름 (bilinear)", "AHD", "DHT", "AAHD"},
        "RAW interpolation (default: fast for classic, ahd for accurate)", "",
        [](const O& o) { return int(o.rawDemosaic); },
        [](O& o, int v) { o.rawDemosaic = TRawDemosaic(v); }));
    t.push_back({
        .name = "RawExposure",
        .caption = "노출 보정",
        .kind = K::Integer,
        .minValue = -30,
        .maxValue = 30,
        .decimals = 1,
        .group = TSettingsGroup::Raw,
        .section = "RAWSet",
        .key = "Exposure",
        .flag = "--exposure",
        .valueName = "EV",
        .help = "RAW exposure correction in EV, applied in linear light",
        .getInt = [](const O& o) { return o.rawExposureTenths; },
        .setInt = [](O& o, int v) { o.rawExposureTenths = v; },
    });
    t.push_back(rawChoice(
        "RawHighlights", "하이라이트", "Highlights", "--highlights",
        {"default", "clip", "unclip", "blend", "rebuild"},
        {"현상 방식에 따름", "자르기", "자르지 않음", "섞기", "복원"},
        "RAW highlights beyond white: clipped, left unclipped, blended or rebuilt (default: clip)",
        "", [](const O& o) { return int(o.rawHighlights); },
        [](O& o, int v) { o.rawHighlights = TRawHighlights(v); }));
    t.push_back(rawChoice(
        "RawColorSpace", "색 공간", "ColorSpace", "--color-space",
        {"default", "srgb", "adobe", "prophoto", "linear"},
        {"현상 방식에 따름", "sRGB", "Adobe RGB (1998) 호환", "ProPhoto RGB", "선형 sRGB"},
        "RAW output colour space, with its curve and ICC profile (default: the classic "
        "untagged look, or srgb for accurate)",
        "", [](const O& o) { return int(o.rawColorSpace); },
        [](O& o, int v) { o.rawColorSpace = TRawColorSpace(v); }));
    t.push_back(rawChoice(
        "RawDepth", "비트 심도", "Depth", "--depth", {"8", "16"}, {"8 비트", "16 비트 (TIFF)"},
        "bits per sample of a developed RAW file; 16 for TIFF only (JPEG stays 8-bit)",
        "16 비트는 TIFF 파일에만 적용됩니다. JPEG 파일은 항상 8 비트입니다.",
        [](const O& o) { return o.depth16 ? 1 : 0; }, [](O& o, int v) { o.depth16 = v == 1; }));
    t.push_back({
        .name = "RawPreviewFallback",
        // Convert from the embedded preview when the RAW decoder cannot.
        .caption = "현상 불가 시 내장 미리보기로 변환",
        .kind = K::Flag,
        .minValue = 0,
        .maxValue = 1,
        .toolTip = "이 프로그램의 RAW 디코더보다 새로운 카메라나 압축 방식의 RAW 파일은 카메라가 "
                   "파일에 저장한 가장 큰 JPEG 미리보기(센서 크기의 절반 이상)로 변환하고, 로그에 "
                   "그렇게 적습니다. 끄면 그런 파일은 변환하지 않습니다.",
        .group = TSettingsGroup::Raw,
        .section = "RAWSet",
        .key = "PreviewFallback",
        .flag = "--preview-fallback",
        .offFlag = "--no-preview-fallback",
        .help = "convert a RAW file that the RAW decoder cannot develop (a camera or compression "
                "newer than it) from the largest JPEG preview the camera stored in it, when each "
                "side is at least half the sensor's; the log and the report say so (default). "
                "--no-preview-fallback fails such files instead",
        .getInt = [](const O& o) { return int(o.previewFallback); },
        .setInt = [](O& o, int v) { o.previewFallback = v != 0; },
    });
}

std::vector<TConversionOptionInfo> buildTable() {
    std::vector<TConversionOptionInfo> t;
    t.push_back({
        .name = "SaveFormat",
        .caption = "Save as...",
        .kind = K::Choice,
        .minValue = 0,
        .maxValue = 1,
        .choices = {"jpg", "tif"},
        .choiceControls = {"ckRadioBox", "spSkinCheckRadioBox2"},
        .choiceCaptions = {"JPG Save", "TIFF Save"},
        .flag = "--format",
        .valueName = "jpg|tif",
        .help = "output format",
        .getInt = [](const O& o) { return int(o.format); },
        .setInt = [](O& o, int v) { o.format = TConversionFormat(v); },
    });
    t.push_back({
        .name = "JpgQuality",
        .caption = "JPG Quality",
        .kind = K::Integer,
        .minValue = 10,
        .maxValue = 100,
        .group = TSettingsGroup::JpegTiff,
        .section = "JPGSet",
        .key = "Quality",
        .flag = "--quality",
        .valueName = "N",
        .help = "JPEG quality",
        .getInt = [](const O& o) { return o.jpegQuality; },
        .setInt = [](O& o, int v) { o.jpegQuality = v; },
    });
    t.push_back({
        .name = "OHCodes",
        .caption = "Optimize Huffman Codes",
        .kind = K::Flag,
        .minValue = 0,
        .maxValue = 1,
        .group = TSettingsGroup::JpegTiff,
        .section = "JPGSet",
        .key = "OHCodes",
        .flag = "--optimize-huffman",
        .offFlag = "--no-optimize-huffman",
        .help = "compute optimal Huffman tables",
        .getInt = [](const O& o) { return int(o.optimizeHuffman); },
        .setInt = [](O& o, int v) { o.optimizeHuffman = v != 0; },
    });
    t.push_back({
        .name = "TIFF_UNCOMPRESSED",
        .caption = "TIFF Compression",
        .kind = K::Choice,
        .minValue = 0,
        .maxValue = int(TIFFCompressionNames().size()) - 1,
        .choices = TIFFCompressionNames(),
        .toolTip = "TIFF 파일 저장시 TIFF 압축 형식을 선택합니다.\n"
                   "일반적으로 무압축을 사용하며 'UNCOMPRESSED'로 선택하여 사용하시면  됩니다.",
        .group = TSettingsGroup::JpegTiff,
        .section = "TIFFSet",
        .key = "COMPRESSED",
        .flag = "--compression",
        .valueName = "NAME",
        .help = "TIFF compression, by name or index",
        .getInt = [](const O& o) { return o.tiffCompression; },
        .setInt = [](O& o, int v) { o.tiffCompression = v; },
    });
    t.push_back({
        .name = "Rotate",
        .caption = "Rotate",
        .kind = K::Choice,
        .minValue = 0,
        .maxValue = 2,
        .choices = {"none", "left", "right"},
        .choiceControls = {"ck_Default", "ck_RotateLeft", "ck_RotateRight"},
        .choiceCaptions = {"Default", "Left", "Right"},
        .flag = "--rotate",
        .valueName = "none|left|right",
        .help = "turn a quarter turn left (counter-clockwise) or right",
        .getInt = [](const O& o) { return int(o.rotation); },
        .setInt = [](O& o, int v) { o.rotation = TConversionRotation(v); },
    });
    t.push_back({
        .name = "ck_Autowhite",
        .caption = "Auto White Balance",
        .kind = K::Flag,
        .minValue = 0,
        .maxValue = 1,
        .flag = "--auto-white",
        .help = "automatic white balance",
        .getInt = [](const O& o) { return int(o.autoWhite); },
        .setInt = [](O& o, int v) { o.autoWhite = v != 0; },
    });
    t.push_back({
        .name = "ck_Grayscale",
        .caption = "Gray scale",
        .kind = K::Flag,
        .minValue = 0,
        .maxValue = 1,
        .flag = "--gray",
        .help = "gray scale (the file stays RGB)",
        .getInt = [](const O& o) { return int(o.grayscale); },
        .setInt = [](O& o, int v) { o.grayscale = v != 0; },
    });
    t.push_back({
        .name = "bar_sharpen",
        .caption = "Sharpen",
        .kind = K::Integer,
        .minValue = 1,
        .maxValue = 100,
        .flag = "--sharpen",
        .valueName = "N",
        .help = "sharpen intensity (1 leaves the image alone)",
        .getInt = [](const O& o) { return o.sharpen; },
        .setInt = [](O& o, int v) { o.sharpen = v; },
    });
    t.push_back({
        .name = "bar_Contrast",
        .caption = "Contrast",
        .kind = K::Integer,
        .minValue = -100,
        .maxValue = 100,
        .flag = "--contrast",
        .valueName = "N",
        .help = "contrast (0 leaves the image alone)",
        .getInt = [](const O& o) { return o.contrast; },
        .setInt = [](O& o, int v) { o.contrast = v; },
    });
    t.push_back({
        .name = "RbExif",
        .caption = "EXIF 삭제",
        .kind = K::Flag,
        .minValue = 0,
        .maxValue = 1,
        .flag = "--strip-exif",
        .help = "drop the source's metadata (the texts below are still written)",
        .getInt = [](const O& o) { return int(o.deleteExif); },
        .setInt = [](O& o, int v) { o.deleteExif = v != 0; },
    });
    struct ExifText {
        const char* name;
        const char* caption;
        const char* flag;
        const char* help;
        std::string O::*member;
    };
    const ExifText texts[] = {
        {"EXIF_01", "Copyright", "--copyright", "EXIF copyright", &O::copyright},
        {"EXIF_02", "Author", "--author", "author (Windows XP field)", &O::author},
        {"EXIF_03", "Title", "--title", "title (Windows XP field)", &O::title},
        {"EXIF_04", "Subject", "--subject", "subject (Windows XP field)", &O::subject},
        {"EXIF_05", "Keywords", "--keywords", "keywords (Windows XP field)", &O::keywords},
        {"EXIF_06", "Comment", "--comment", "comment (Windows XP field)", &O::comment},
    };
    for (const ExifText& e : texts) {
        t.push_back({
            .name = e.name,
            .caption = e.caption,
            .kind = K::Text,
            .group = TSettingsGroup::Exif,
            .section = "EXIFInfo",
            .key = e.name,
            .flag = e.flag,
            .valueName = "TEXT",
            .help = e.help,
            .text = e.member,
        });
    }
    t.push_back({
        .name = "FolderRule",
        .caption = "Folder",
        .kind = K::Choice,
        .minValue = 0,
        .maxValue = 2,
        .choices = {"same", "subfolder", "chosen"},
        .choiceControls = {"Folder01", "Folder02", "Folder03"},
        .choiceCaptions = {"원본 파일과 동일한 폴더에 저장 (*_Kv.*)",
                           // Paths use "/" here.
                           "원본 파일의 하위 폴더에 저장 (./output)", "지정한 폴더에 저장"},
        .choiceToolTips = {"변환된 파일은 파일명 뒤에 '_Kv' 가 추가됩니다.",
                           "원본 파일이 있는 폴더 하위에 output 폴더를 생성하여 변환된 파일을 "
                           "저장합니다.",
                           ""},
        .group = TSettingsGroup::Folder,
        .section = "FolderSet",
        .key = "UserFolder",
        .settingsWords = {"type01", "type02", "type03"},
        .choiceFlags = {"--same-folder", "--subfolder", ""},
        .choiceHelp = {"write beside the source",
                       "write into the subfolder output/ of the source's folder", ""},
        .help = "where the output goes",
        .getInt = [](const O& o) { return int(o.folderRule); },
        .setInt = [](O& o, int v) { o.folderRule = TConversionFolderRule(v); },
    });
    t.push_back({
        .name = "UserFolderDir",
        .caption = "Output folder",
        .kind = K::Text,
        .toolTip = "변환된 파일을 저장 할 폴더를 선택하여 주세요!",
        .group = TSettingsGroup::Folder,
        .section = "FolderSet",
        .key = "UFolder",
        .flag = "--output-dir",
        .valueName = "DIR",
        .help = "write into DIR, made when missing",
        .selectsOption = "FolderRule",
        .selectsChoice = int(TConversionFolderRule::ChosenFolder),
        .needsText = true,
        .text = &O::userFolder,
    });
    t.push_back({
        .name = "Pairs",
        .caption = "RAW+JPEG",
        .kind = K::Choice,
        .minValue = 0,
        .maxValue = 2,
        .choices = {"both", "raw", "jpeg"},
        .choiceControls = {"ck_PairBoth", "ck_PairRaw", "ck_PairJpeg"},
        .choiceCaptions = {"Both", "RAW only", "JPEG only"},
        .choiceToolTips = {"RAW 파일과 같은 이름의 JPEG 파일을 모두 변환합니다.",
                           "RAW 파일과 같은 이름의 JPEG 파일은 변환하지 않습니다.",
                           "JPEG 파일과 같은 이름의 RAW 파일은 변환하지 않습니다."},
        .group = TSettingsGroup::Folder,
        .section = "FolderSet",
        .key = "Pairs",
        .settingsWords = {"both", "raw", "jpeg"},
        .flag = "--pairs",
        .valueName = "both|raw|jpeg",
        .help = "of a RAW file and a JPEG file of one name in one folder (as cameras write "
                "them), convert both, only the RAW file or only the JPEG file",
        .getInt = [](const O& o) { return int(o.pairs); },
        .setInt = [](O& o, int v) { o.pairs = TConversionPairs(v); },
    });
    addRawOptions(t);
    return t;
}

bool sameWord(std::string_view a, std::string_view b) {
    return IEUpperAscii(IETrimBlanks(a)) == IEUpperAscii(IETrimBlanks(b));
}

}  // namespace

const std::vector<TConversionOptionInfo>& ConversionOptionTable() {
    static const std::vector<TConversionOptionInfo> table = buildTable();
    return table;
}

const TConversionOptionInfo* FindConversionOption(std::string_view name) {
    for (const TConversionOptionInfo& o : ConversionOptionTable())
        if (name == o.name) return &o;
    return nullptr;
}

int ParseConversionChoice(const TConversionOptionInfo& option, std::string_view text) {
    for (size_t i = 0; i < option.choices.size(); ++i)
        if (sameWord(option.choices[i], text)) return int(i);
    int32_t index = 0;
    const std::string_view trimmed = IETrimBlanks(text);
    const bool digits = !trimmed.empty() && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (digits && IEParseInt(trimmed, index) && index >= option.minValue &&
        index <= option.maxValue)
        return index;
    return -1;
}

std::string FormatConversionNumber(const TConversionOptionInfo& option, int value) {
    if (option.decimals <= 0) return std::to_string(value);
    int scale = 1;
    for (int i = 0; i < option.decimals; ++i) scale *= 10;
    const int whole = std::abs(value) / scale, part = std::abs(value) % scale;
    std::string digits = std::to_string(part);
    digits.insert(0, size_t(option.decimals) - digits.size(), '0');
    return (value < 0 ? "-" : "") + std::to_string(whole) + "." + digits;
}

bool ParseConversionNumber(const TConversionOptionInfo& option, std::string_view text, int& value) {
    const std::string_view t = IETrimBlanks(text);
    double v = 0;
    if (t.empty() || !IEParseDouble(t, v) || !std::isfinite(v)) return false;
    double scale = 1;
    for (int i = 0; i < option.decimals; ++i) scale *= 10;
    const double units = v * scale;
    // A whole number of the last place only: "0.25" is no number of tenths.
    if (std::abs(units - std::round(units)) > 1e-6) return false;
    if (units < option.minValue || units > option.maxValue) return false;
    value = int(std::lround(units));
    return true;
}

void LoadConversionOptions(const TIniFile& ini, TConversionOptions& options) {
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        if (o.group == TSettingsGroup::None) continue;
        switch (o.kind) {
            case K::Integer:
                if (o.decimals > 0) {
                    int v = 0;
                    if (ParseConversionNumber(o, ini.ReadString(o.section, o.key, ""), v))
                        o.setInt(options, v);
                    break;
                }
                o.setInt(options, std::clamp(ini.ReadInteger(o.section, o.key, o.getInt(options)),
                                             o.minValue, o.maxValue));
                break;
            case K::Flag:
                o.setInt(options, ini.ReadString(o.section, o.key,
                                                 o.getInt(options) ? "yes" : "no") == "yes");
                break;
            case K::Choice:
                if (!o.settingsWords.empty()) {
                    const std::string word = ini.ReadString(o.section, o.key, "");
                    for (size_t i = 0; i < o.settingsWords.size(); ++i)
                        if (word == o.settingsWords[i]) o.setInt(options, int(i));
                } else {
                    const int v = ini.ReadInteger(o.section, o.key, o.getInt(options));
                    o.setInt(options, v >= o.minValue && v <= o.maxValue ? v : -1);
                }
                break;
            case K::Text:
                options.*o.text = ini.ReadString(o.section, o.key, options.*o.text);
                break;
        }
    }
}

void SaveConversionOptions(TIniFile& ini, const TConversionOptions& options, TSettingsGroup group) {
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        if (o.group != group || group == TSettingsGroup::None) continue;
        switch (o.kind) {
            case K::Integer:
                if (o.decimals > 0)
                    ini.WriteString(o.section, o.key, FormatConversionNumber(o, o.getInt(options)));
                else
                    ini.WriteInteger(o.section, o.key, o.getInt(options));
                break;
            case K::Flag:
                ini.WriteString(o.section, o.key, o.getInt(options) ? "yes" : "no");
                break;
            case K::Choice: {
                const int v = o.getInt(options);
                if (!o.settingsWords.empty() && v >= 0 && v < int(o.settingsWords.size()))
                    ini.WriteString(o.section, o.key, o.settingsWords[size_t(v)]);
                else
                    ini.WriteInteger(o.section, o.key, v);
                break;
            }
            case K::Text:
                ini.WriteString(o.section, o.key, options.*o.text);
                break;
        }
    }
}
