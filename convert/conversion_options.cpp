/*
 * Describes the conversion options once, in a table, and reads, writes and parses their values by
 * walking that table, so the settings-file code names no single option. buildTable() makes the
 * entries in a fixed order and ConversionOptionTable() keeps them for the life of the program.
 * Each entry reaches its field of TConversionOptions through getInt and setInt or, for texts,
 * through a member pointer, and its kind decides which of these is set. LoadConversionOptions()
 * and SaveConversionOptions() must agree on the stored form of each kind, because what one writes
 * the other has to read back. The two number functions turn decimal text into whole units of the
 * last place and back.
 */
#include "convert/conversion_options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>

#include "convert/ini_file.h"
#include "convert/settings_location.h"
#include "imaging/ie_text.h"
#include "imaging/ie_translate.h"

// The other defaults are the member initialisers of TConversionOptions. The home folder is asked
// for on each call, so it can't be one of those constants.
TConversionOptions DefaultConversionOptions() {
    TConversionOptions o;
    o.userFolder = KelvaraHomeFolder();
    return o;
}

// The position in this list is the value kept in tiffCompression and written to the settings file
// as a number. Reordering or inserting names would change what existing settings files mean; 5,
// for example, is "LZW".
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
    // The words joined for the help text: {"8", "16"} gives "8|16".
    std::string valueName;
    for (const std::string& w : words) valueName += (valueName.empty() ? "" : "|") + w;
    // Adding to the end of a deque leaves its existing strings where they are. A vector would move
    // them as it grows, and the valueName pointers handed out for earlier entries would dangle.
    static std::deque<std::string> names;  // stays put: the table points into it
    names.push_back(valueName);
    // The same words serve as `choices` and `settingsWords`, so the command line and the settings
    // file can't drift apart for these options. Renaming a word therefore also makes stored
    // settings that use the old one unreadable.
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

// The setters cast the index straight to the enum, so the words, the captions and the enumerators
// must stay in the same order. "dht", for example, is word 3 of the interpolation list and
// TRawDemosaic::Dht is 3. A new choice belongs at the same position in all three.
void addRawOptions(std::vector<TConversionOptionInfo>& t) {
    t.push_back(rawChoice(
        "RawDevelop", IETrMark("현상"), "Develop", "--develop", {"classic", "accurate"},
        {IETrMark("기본 (classic)"), IETrMark("정확한 색 (accurate)")},
        IETrMark("RAW 파일의 현상 방식: classic(지금까지의 모습) 또는 accurate(ICC 프로파일과 "
                 "함께 장면의 색 그대로)"),
        IETrMark("기본: 지금까지의 현상 방식입니다.\n정확한 색: 카메라 화이트 밸런스, AHD 보간, 색 "
                 "공간의 톤 곡선과 ICC 프로파일로 장면의 색을 그대로 재현합니다."),
        [](const O& o) { return int(o.rawDevelop); },
        [](O& o, int v) { o.rawDevelop = TRawDevelop(v); }));
    t.push_back(rawChoice(
        "RawWhiteBalance", IETrMark("화이트 밸런스"), "WhiteBalance", "--white-balance",
        {"default", "camera", "auto", "daylight"},
        {IETrMark("현상 방식에 따름"), IETrMark("카메라"), IETrMark("자동"), IETrMark("주광")},
        IETrMark("RAW 화이트 밸런스: 카메라가 기록한 값, 이미지에서 잰 값 또는 주광 (기본값: "
                 "classic은 주광, accurate는 카메라)"),
        "", [](const O& o) { return int(o.rawWhiteBalance); },
        [](O& o, int v) { o.rawWhiteBalance = TRawWhiteBalance(v); }));
    t.push_back(rawChoice(
        "RawDemosaic", IETrMark("보간"), "Demosaic", "--demosaic",
        {"default", "fast", "ahd", "dht", "aahd"},
        {IETrMark("현상 방식에 따름"), IETrMark("빠름 (bilinear)"), IETrMark("AHD"),
         IETrMark("DHT"), IETrMark("AAHD")},
        IETrMark("RAW 보간 (기본값: classic은 fast, accurate는 ahd)"), "",
        [](const O& o) { return int(o.rawDemosaic); },
        [](O& o, int v) { o.rawDemosaic = TRawDemosaic(v); }));
    // The value counts tenths, so -30..30 is -3.0 to 3.0 EV. A non-zero `decimals` also sends the
    // option through the decimal text form when it is loaded and saved: 5 is stored as "0.5".
    t.push_back({
        .name = "RawExposure",
        .caption = IETrMark("노출 보정"),
        .kind = K::Integer,
        .minValue = -30,
        .maxValue = 30,
        .decimals = 1,
        .group = TSettingsGroup::Raw,
        .section = "RAWSet",
        .key = "Exposure",
        .flag = "--exposure",
        .valueName = "EV",
        .help = IETrMark("RAW 노출 보정 (EV 단위, 선형 빛에서 적용합니다)"),
        .getInt = [](const O& o) { return o.rawExposureTenths; },
        .setInt = [](O& o, int v) { o.rawExposureTenths = v; },
    });
    t.push_back(rawChoice(
        "RawHighlights", IETrMark("하이라이트"), "Highlights", "--highlights",
        {"default", "clip", "unclip", "blend", "rebuild"},
        {IETrMark("현상 방식에 따름"), IETrMark("자르기"), IETrMark("자르지 않음"),
         IETrMark("섞기"), IETrMark("복원")},
        IETrMark("흰색을 넘는 RAW 하이라이트: 자르기, 자르지 않음, 섞기 또는 복원 (기본값: clip)"),
        "", [](const O& o) { return int(o.rawHighlights); },
        [](O& o, int v) { o.rawHighlights = TRawHighlights(v); }));
    t.push_back(rawChoice(
        "RawColorSpace", IETrMark("색 공간"), "ColorSpace", "--color-space",
        {"default", "srgb", "adobe", "prophoto", "linear"},
        {IETrMark("현상 방식에 따름"), IETrMark("sRGB"), IETrMark("Adobe RGB (1998) 호환"),
         IETrMark("ProPhoto RGB"), IETrMark("선형 sRGB")},
        IETrMark("RAW 출력 색 공간과 그 톤 곡선, ICC 프로파일 (기본값: classic은 태그 없는 "
                 "기존 모습, accurate는 srgb)"),
        "", [](const O& o) { return int(o.rawColorSpace); },
        [](O& o, int v) { o.rawColorSpace = TRawColorSpace(v); }));
    // The words here look like numbers, which works because ParseConversionChoice() tries words
    // before indexes: "16" is found as word 1, while "1" matches no word and is then taken as
    // index 1, with the same result. The field is a bool, hence the mapping to 0 and 1 in place of
    // an enum cast.
    t.push_back(rawChoice(
        "RawDepth", IETrMark("비트 심도"), "Depth", "--depth", {"8", "16"},
        {IETrMark("8 비트"), IETrMark("16 비트 (TIFF)")},
        IETrMark("현상한 RAW 파일의 샘플당 비트 수, 16은 TIFF에만 (JPEG는 8비트로 남습니다)"),
        IETrMark("16 비트는 TIFF 파일에만 적용됩니다. JPEG 파일은 항상 8 비트입니다."),
        [](const O& o) { return o.depth16 ? 1 : 0; }, [](O& o, int v) { o.depth16 = v == 1; }));
    t.push_back({
        .name = "RawPreviewFallback",
        // Convert from the embedded preview when the RAW decoder cannot.
        .caption = IETrMark("현상 불가 시 내장 미리보기로 변환"),
        .kind = K::Flag,
        .minValue = 0,
        .maxValue = 1,
        .toolTip =
            IETrMark("이 프로그램의 RAW 디코더보다 새로운 카메라나 압축 방식의 RAW 파일은 "
                     "카메라가 파일에 저장한 가장 큰 JPEG 미리보기(센서 크기의 절반 이상)로 "
                     "변환하고, 로그에 그렇게 적습니다. 끄면 그런 파일은 변환하지 않습니다."),
        .group = TSettingsGroup::Raw,
        .section = "RAWSet",
        .key = "PreviewFallback",
        .flag = "--preview-fallback",
        .offFlag = "--no-preview-fallback",
        .help = IETrMark("RAW 디코더가 현상하지 못하는 RAW 파일(디코더보다 새로운 카메라나 압축 "
                         "방식)을 카메라가 저장한 가장 큰 JPEG 미리보기로 변환합니다. 미리보기의 "
                         "각 변이 센서의 절반 이상일 때만 쓰며, 로그와 보고서에 그렇게 적습니다. "
                         "--no-preview-fallback이면 그런 파일은 실패로 처리합니다"),
        .getInt = [](const O& o) { return int(o.previewFallback); },
        .setInt = [](O& o, int v) { o.previewFallback = v != 0; },
    });
}

// The order of the push_back calls is the order of the command line's help and of the keys within
// each saved group. Designated initialisers must follow the member order of TConversionOptionInfo,
// and a member left out keeps the default given there.
std::vector<TConversionOptionInfo> buildTable() {
    std::vector<TConversionOptionInfo> t;
    // An entry that sets no group stays at TSettingsGroup::None, so loading and saving both skip
    // it. That holds for the format, the rotation and the image adjustments. The setters check no
    // range; whoever calls them must pass a value the field can hold.
    t.push_back({
        .name = "SaveFormat",
        .caption = IETrMark("Save as..."),
        .kind = K::Choice,
        .minValue = 0,
        .maxValue = 1,
        .choices = {"jpg", "tif"},
        .choiceControls = {"ckRadioBox", "spSkinCheckRadioBox2"},
        .choiceCaptions = {IETrMark("JPG Save"), IETrMark("TIFF Save")},
        .flag = "--format",
        .valueName = "jpg|tif",
        .help = IETrMark("출력 형식"),
        .getInt = [](const O& o) { return int(o.format); },
        .setInt = [](O& o, int v) { o.format = TConversionFormat(v); },
    });
    t.push_back({
        .name = "JpgQuality",
        .caption = IETrMark("JPG Quality"),
        .kind = K::Integer,
        .minValue = 10,
        .maxValue = 100,
        .group = TSettingsGroup::JpegTiff,
        .section = "JPGSet",
        .key = "Quality",
        .flag = "--quality",
        .valueName = "N",
        .help = IETrMark("JPEG 품질"),
        .getInt = [](const O& o) { return o.jpegQuality; },
        .setInt = [](O& o, int v) { o.jpegQuality = v; },
    });
    // This flag starts out on, so it needs an offFlag to be switched off from the command line.
    // Flags that start out off, such as --gray, get by with the bare flag alone.
    t.push_back({
        .name = "OHCodes",
        .caption = IETrMark("Optimize Huffman Codes"),
        .kind = K::Flag,
        .minValue = 0,
        .maxValue = 1,
        .group = TSettingsGroup::JpegTiff,
        .section = "JPGSet",
        .key = "OHCodes",
        .flag = "--optimize-huffman",
        .offFlag = "--no-optimize-huffman",
        .help = IETrMark("최적의 허프만 테이블을 계산합니다"),
        .getInt = [](const O& o) { return int(o.optimizeHuffman); },
        .setInt = [](O& o, int v) { o.optimizeHuffman = v != 0; },
    });
    // The one stored choice without settingsWords, so it goes to the file as its index. Its field
    // is a plain int and not an enum because -1, nothing chosen, has to fit as well. The range
    // follows the name list, so a name added there is accepted here without further change.
    t.push_back({
        .name = "TIFF_UNCOMPRESSED",
        .caption = IETrMark("TIFF Compression"),
        .kind = K::Choice,
        .minValue = 0,
        .maxValue = int(TIFFCompressionNames().size()) - 1,
        .choices = TIFFCompressionNames(),
        .toolTip = IETrMark("TIFF 파일 저장시 TIFF 압축 형식을 선택합니다.\n"
                            "일반적으로 무압축을 사용하며 'UNCOMPRESSED'로 선택하여 사용하시면  "
                            "됩니다."),
        .group = TSettingsGroup::JpegTiff,
        .section = "TIFFSet",
        .key = "COMPRESSED",
        .flag = "--compression",
        .valueName = "NAME",
        .help = IETrMark("TIFF 압축 방식, 이름이나 번호로"),
        .getInt = [](const O& o) { return o.tiffCompression; },
        .setInt = [](O& o, int v) { o.tiffCompression = v; },
    });
    t.push_back({
        .name = "Rotate",
        .caption = IETrMark("Rotate"),
        .kind = K::Choice,
        .minValue = 0,
        .maxValue = 2,
        .choices = {"none", "left", "right"},
        .choiceControls = {"ck_Default", "ck_RotateLeft", "ck_RotateRight"},
        .choiceCaptions = {IETrMark("Default"), IETrMark("Left"), IETrMark("Right")},
        .flag = "--rotate",
        .valueName = "none|left|right",
        .help = IETrMark("왼쪽(시계 반대 방향)이나 오른쪽으로 90도 돌립니다"),
        .getInt = [](const O& o) { return int(o.rotation); },
        .setInt = [](O& o, int v) { o.rotation = TConversionRotation(v); },
    });
    t.push_back({
        .name = "ck_Autowhite",
        .caption = IETrMark("Auto White Balance"),
        .kind = K::Flag,
        .minValue = 0,
        .maxValue = 1,
        .flag = "--auto-white",
        .help = IETrMark("자동 화이트 밸런스"),
        .getInt = [](const O& o) { return int(o.autoWhite); },
        .setInt = [](O& o, int v) { o.autoWhite = v != 0; },
    });
    t.push_back({
        .name = "ck_Grayscale",
        .caption = IETrMark("Gray scale"),
        .kind = K::Flag,
        .minValue = 0,
        .maxValue = 1,
        .flag = "--gray",
        .help = IETrMark("흑백 (파일은 RGB로 남습니다)"),
        .getInt = [](const O& o) { return int(o.grayscale); },
        .setInt = [](O& o, int v) { o.grayscale = v != 0; },
    });
    t.push_back({
        .name = "bar_sharpen",
        .caption = IETrMark("Sharpen"),
        .kind = K::Integer,
        .minValue = 1,
        .maxValue = 100,
        .flag = "--sharpen",
        .valueName = "N",
        .help = IETrMark("선명하게 하는 정도 (1은 이미지를 그대로 둡니다)"),
        .getInt = [](const O& o) { return o.sharpen; },
        .setInt = [](O& o, int v) { o.sharpen = v; },
    });
    t.push_back({
        .name = "bar_Contrast",
        .caption = IETrMark("Contrast"),
        .kind = K::Integer,
        .minValue = -100,
        .maxValue = 100,
        .flag = "--contrast",
        .valueName = "N",
        .help = IETrMark("대비 (0은 이미지를 그대로 둡니다)"),
        .getInt = [](const O& o) { return o.contrast; },
        .setInt = [](O& o, int v) { o.contrast = v; },
    });
    t.push_back({
        .name = "RbExif",
        .caption = IETrMark("EXIF 삭제"),
        .kind = K::Flag,
        .minValue = 0,
        .maxValue = 1,
        .flag = "--strip-exif",
        .help = IETrMark("원본의 메타데이터를 버립니다 (아래의 텍스트는 그래도 기록됩니다)"),
        .getInt = [](const O& o) { return int(o.deleteExif); },
        .setInt = [](O& o, int v) { o.deleteExif = v != 0; },
    });
    // The six texts differ only in these five things, so one loop can make their entries. The
    // member pointer says which string of the options record an entry reads and writes.
    struct ExifText {
        const char* name;
        const char* caption;
        const char* flag;
        const char* help;
        std::string O::*member;
    };
    const ExifText texts[] = {
        {"EXIF_01", IETrMark("Copyright"), "--copyright", IETrMark("EXIF 저작권"), &O::copyright},
        {"EXIF_02", IETrMark("Author"), "--author", IETrMark("작성자 (Windows XP 항목)"),
         &O::author},
        {"EXIF_03", IETrMark("Title"), "--title", IETrMark("제목 (Windows XP 항목)"), &O::title},
        {"EXIF_04", IETrMark("Subject"), "--subject", IETrMark("주제 (Windows XP 항목)"),
         &O::subject},
        {"EXIF_05", IETrMark("Keywords"), "--keywords", IETrMark("키워드 (Windows XP 항목)"),
         &O::keywords},
        {"EXIF_06", IETrMark("Comment"), "--comment", IETrMark("설명 (Windows XP 항목)"),
         &O::comment},
    };
    // Text entries leave getInt and setInt null and set `text` instead, the reverse of the other
    // kinds. Code that walks the table has to look at `kind` before using either. The control name
    // doubles as the settings key, so renaming one renames the other.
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
    // This option has one bare flag per choice and no flag of its own. The third flag is empty
    // because the chosen folder needs a path, and --output-dir in the next entry selects the rule
    // along with it. The stored words differ from the command line's: index 2 is "chosen" there
    // and "type03" in the file.
    t.push_back({
        .name = "FolderRule",
        .caption = IETrMark("저장 위치"),
        .kind = K::Choice,
        .minValue = 0,
        .maxValue = 2,
        .choices = {"same", "subfolder", "chosen"},
        .choiceControls = {"Folder01", "Folder02", "Folder03"},
        .choiceCaptions = {IETrMark("원본 파일과 동일한 폴더에 저장 (*_Kv.*)"),
                           // Paths use "/" here.
                           IETrMark("원본 파일의 하위 폴더에 저장 (./output)"),
                           IETrMark("지정한 폴더에 저장")},
        .choiceToolTips = {IETrMark("변환된 파일은 파일명 뒤에 '_Kv' 가 추가됩니다."),
                           IETrMark("원본 파일이 있는 폴더 하위에 output 폴더를 생성하여 변환된 "
                                    "파일을 저장합니다."),
                           ""},
        .group = TSettingsGroup::Folder,
        .section = "FolderSet",
        .key = "UserFolder",
        .settingsWords = {"type01", "type02", "type03"},
        .choiceFlags = {"--same-folder", "--subfolder", ""},
        .choiceHelp = {IETrMark("원본 옆에 씁니다"),
                       IETrMark("원본 폴더의 하위 폴더 output/에 씁니다"), ""},
        .help = IETrMark("출력 파일을 쓸 곳"),
        .getInt = [](const O& o) { return int(o.folderRule); },
        .setInt = [](O& o, int v) { o.folderRule = TConversionFolderRule(v); },
    });
    // The keys are easily confused: "UFolder" holds the path, while "UserFolder" holds the rule of
    // the entry above. selectsOption has to match the `name` of that entry exactly, since options
    // are looked up by it.
    t.push_back({
        .name = "UserFolderDir",
        .caption = IETrMark("저장 폴더"),
        .kind = K::Text,
        .toolTip = IETrMark("변환된 파일을 저장 할 폴더를 선택하여 주세요!"),
        .group = TSettingsGroup::Folder,
        .section = "FolderSet",
        .key = "UFolder",
        .flag = "--output-dir",
        .valueName = "DIR",
        .help = IETrMark("DIR에 씁니다 (없으면 만듭니다)"),
        .selectsOption = "FolderRule",
        .selectsChoice = int(TConversionFolderRule::ChosenFolder),
        .needsText = true,
        .text = &O::userFolder,
    });
    t.push_back({
        .name = "Pairs",
        .caption = IETrMark("RAW+JPEG"),
        .kind = K::Choice,
        .minValue = 0,
        .maxValue = 2,
        .choices = {"both", "raw", "jpeg"},
        .choiceControls = {"ck_PairBoth", "ck_PairRaw", "ck_PairJpeg"},
        .choiceCaptions = {IETrMark("둘 다"), IETrMark("RAW만"), IETrMark("JPEG만")},
        .choiceToolTips = {IETrMark("RAW 파일과 같은 이름의 JPEG 파일을 모두 변환합니다."),
                           IETrMark("RAW 파일과 같은 이름의 JPEG 파일은 변환하지 않습니다."),
                           IETrMark("JPEG 파일과 같은 이름의 RAW 파일은 변환하지 않습니다.")},
        .group = TSettingsGroup::Folder,
        .section = "FolderSet",
        .key = "Pairs",
        .settingsWords = {"both", "raw", "jpeg"},
        .flag = "--pairs",
        .valueName = "both|raw|jpeg",
        .help = IETrMark("한 폴더에 이름이 같은 RAW 파일과 JPEG 파일이 있으면 (카메라가 그렇게 "
                         "씁니다) 둘 다, RAW 파일만 또는 JPEG 파일만 변환합니다"),
        .getInt = [](const O& o) { return int(o.pairs); },
        .setInt = [](O& o, int v) { o.pairs = TConversionPairs(v); },
    });
    // The RAW options are appended last and so come last in the help.
    addRawOptions(t);
    return t;
}

// Both sides are trimmed, not just the typed one, because the list's own "DEFLATE " ends in a
// blank and would otherwise not match "deflate".
bool sameWord(std::string_view a, std::string_view b) {
    return IEUpperAscii(IETrimBlanks(a)) == IEUpperAscii(IETrimBlanks(b));
}

}  // namespace

// Built on the first call and not changed afterwards, so pointers and references to its entries
// stay valid for as long as the program runs.
const std::vector<TConversionOptionInfo>& ConversionOptionTable() {
    static const std::vector<TConversionOptionInfo> table = buildTable();
    return table;
}

// Compares the text exactly, including case, unlike the words of a choice. The result points into
// the table; the caller doesn't own it.
const TConversionOptionInfo* FindConversionOption(std::string_view name) {
    for (const TConversionOptionInfo& o : ConversionOptionTable())
        if (name == o.name) return &o;
    return nullptr;
}

// Words are tried first and the index only after them, so a word made of digits wins over an
// index. With --pairs, "JPEG" and "2" both give 2, while "3" lies past the last choice and gives
// -1.
int ParseConversionChoice(const TConversionOptionInfo& option, std::string_view text) {
    for (size_t i = 0; i < option.choices.size(); ++i)
        if (sameWord(option.choices[i], text)) return int(i);
    int32_t index = 0;
    const std::string_view trimmed = IETrimBlanks(text);
    // Digits only, so a sign or a decimal point names no choice. The test for empty is needed
    // because all_of is true for an empty text.
    const bool digits = !trimmed.empty() && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (digits && IEParseInt(trimmed, index) && index >= option.minValue &&
        index <= option.maxValue)
        return index;
    return -1;
}

// For one decimal place, 5 becomes "0.5" and -5 becomes "-0.5". Without decimals it is the plain
// number.
std::string FormatConversionNumber(const TConversionOptionInfo& option, int value) {
    if (option.decimals <= 0) return std::to_string(value);
    int scale = 1;
    for (int i = 0; i < option.decimals; ++i) scale *= 10;
    // The sign is put back at the end because the division drops it for small values: -5 / 10 is
    // 0, which would print without its minus.
    const int whole = std::abs(value) / scale, part = std::abs(value) % scale;
    std::string digits = std::to_string(part);
    // Restores the zeros the remainder lost: with two places, 105 splits into 1 and 5, and 5 must
    // read "05" to give "1.05". The remainder is smaller than the scale, so it has no more digits
    // than `decimals` and the subtraction can't wrap round.
    digits.insert(0, size_t(option.decimals) - digits.size(), '0');
    return (value < 0 ? "-" : "") + std::to_string(whole) + "." + digits;
}

// The reverse of FormatConversionNumber(): with one decimal, "-1.5" gives -15. `value` is written
// only on success, so a caller's value survives a text that is refused.
bool ParseConversionNumber(const TConversionOptionInfo& option, std::string_view text, int& value) {
    const std::string_view t = IETrimBlanks(text);
    double v = 0;
    // Not-a-number has to be stopped here. It compares false with everything, so it would pass
    // both tests below and reach the rounding.
    if (t.empty() || !IEParseDouble(t, v) || !std::isfinite(v)) return false;
    double scale = 1;
    for (int i = 0; i < option.decimals; ++i) scale *= 10;
    // Scaling a decimal fraction can leave a tiny binary rounding error, which is why the next
    // test allows a small tolerance instead of asking for an exact whole number.
    const double units = v * scale;
    // A whole number of the last place only: "0.25" is no number of tenths.
    if (std::abs(units - std::round(units)) > 1e-6) return false;
    // The range is checked in units and before the conversion to int, so a huge number is refused
    // and not overflowed. For the exposure, "3.1" is 31 units and lies above 30.
    if (units < option.minValue || units > option.maxValue) return false;
    // Rounds where a plain cast would cut off: a product just below 23 must become 23, not 22.
    value = int(std::lround(units));
    return true;
}

// The record passed in supplies the fallbacks, so it should already hold the defaults, or whatever
// values are to survive missing keys.
void LoadConversionOptions(const TIniFile& ini, TConversionOptions& options) {
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        if (o.group == TSettingsGroup::None) continue;
        switch (o.kind) {
            case K::Integer:
                // A decimal outside the range is ignored, not clamped as whole numbers are: a
                // stored exposure of "5.0" leaves the current value alone. A missing key reads as
                // an empty text, which fails to parse and has the same effect.
                if (o.decimals > 0) {
                    int v = 0;
                    if (ParseConversionNumber(o, ini.ReadString(o.section, o.key, ""), v))
                        o.setInt(options, v);
                    break;
                }
                // A stored quality of 150 becomes 100 and one of 5 becomes 10.
                o.setInt(options, std::clamp(ini.ReadInteger(o.section, o.key, o.getInt(options)),
                                             o.minValue, o.maxValue));
                break;
            case K::Flag:
                // The current value is offered as "yes" or "no", so a missing key changes nothing.
                // A key that is present with other text, such as "1", turns the flag off even when
                // its default is on.
                o.setInt(options, ini.ReadString(o.section, o.key,
                                                 o.getInt(options) ? "yes" : "no") == "yes");
                break;
            case K::Choice:
                if (!o.settingsWords.empty()) {
                    // Matched exactly, unlike the command line's words. With no match setInt isn't
                    // called, and the current choice stands.
                    const std::string word = ini.ReadString(o.section, o.key, "");
                    for (size_t i = 0; i < o.settingsWords.size(); ++i)
                        if (word == o.settingsWords[i]) o.setInt(options, int(i));
                } else {
                    // An index off the list turns into -1 and isn't clamped, since clamping 99
                    // would silently pick the last compression. A -1 written by
                    // SaveConversionOptions() comes back as -1 by the same path.
                    const int v = ini.ReadInteger(o.section, o.key, o.getInt(options));
                    o.setInt(options, v >= o.minValue && v <= o.maxValue ? v : -1);
                }
                break;
            case K::Text:
                // `o.text` is a member pointer, and `.` binds tighter than `.*`, so this is the
                // string of `options` that the entry points to. Loading a folder path doesn't
                // touch the folder rule, which is read from its own key.
                options.*o.text = ini.ReadString(o.section, o.key, options.*o.text);
                break;
        }
    }
}

void SaveConversionOptions(TIniFile& ini, const TConversionOptions& options, TSettingsGroup group) {
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        // The second test matters when the caller passes None: entries without a group would match
        // it, and they have no section or key to be written under.
        if (o.group != group || group == TSettingsGroup::None) continue;
        switch (o.kind) {
            case K::Integer:
                // The decimal form must match what LoadConversionOptions() parses. Written as a
                // bare 5, an exposure of 0.5 EV would be read back as 5.0 EV, out of range, and
                // dropped.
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
                // The range test keeps -1 from being used as a position in the word list. Such a
                // value, and any choice without settingsWords, is written as a number instead.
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
