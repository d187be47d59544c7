#pragma once

#include <string>
#include <string_view>
#include <vector>

class TIniFile;

// The options of a batch conversion. The default member values are the
// conversion window's defaults; DefaultConversionOptions() adds the one that
// depends on the user (the chosen folder starts at the home folder).
enum class TConversionFormat : int { Jpeg = 0, Tiff = 1 };
enum class TConversionRotation : int { None = 0, Left = 1, Right = 2 };
enum class TConversionFolderRule : int { SameFolder = 0, SubFolder = 1, ChosenFolder = 2 };
// Which files of a RAW+JPEG pair (one name, a RAW and a JPEG extension, in one
// folder) a run converts.
enum class TConversionPairs : int { Both = 0, RawOnly = 1, JpegOnly = 2 };

// How RAW files are developed. Classic is the program's long-standing look (a
// pure power curve, quick interpolation, daylight white balance, automatic
// brightening, untagged sRGB); accurate reproduces the scene's colours in a
// colour space with its ICC profile. The other settings change one thing of the
// development chosen; their choice 0, "default", keeps what it says.
enum class TRawDevelop : int { Classic = 0, Accurate = 1 };
enum class TRawWhiteBalance : int { Default = 0, Camera = 1, Auto = 2, Daylight = 3 };
enum class TRawDemosaic : int { Default = 0, Fast = 1, Ahd = 2, Dht = 3, Aahd = 4 };
enum class TRawHighlights : int { Default = 0, Clip = 1, Unclip = 2, Blend = 3, Rebuild = 4 };
// Default, then the TIEColorSpace values plus one.
enum class TRawColorSpace : int { Default = 0, Srgb = 1, Adobe = 2, ProPhoto = 3, Linear = 4 };

struct TConversionOptions {
    TConversionFormat format = TConversionFormat::Jpeg;
    int jpegQuality = 100;
    bool optimizeHuffman = true;
    // Index into the compression list ("UNCOMPRESSED" .. "DEFLATE "); -1 when
    // nothing is chosen, which writes uncompressed.
    int tiffCompression = 0;
    TConversionRotation rotation = TConversionRotation::None;
    bool autoWhite = false;
    bool grayscale = false;
    int sharpen = 1;   // 1 sharpens nothing
    int contrast = 0;  // 0 changes nothing
    bool deleteExif = false;
    // UTF-8 texts stamped into every output: EXIF_Copyright and the five
    // Windows XP fields.
    std::string copyright, author, title, subject, keywords, comment;
    TConversionFolderRule folderRule = TConversionFolderRule::SameFolder;
    std::string userFolder;
    TConversionPairs pairs = TConversionPairs::Both;
    // RAW development.
    TRawDevelop rawDevelop = TRawDevelop::Classic;
    TRawWhiteBalance rawWhiteBalance = TRawWhiteBalance::Default;
    TRawDemosaic rawDemosaic = TRawDemosaic::Default;
    int rawExposureTenths = 0;  // in tenths of an EV, -30..30
    TRawHighlights rawHighlights = TRawHighlights::Default;
    TRawColorSpace rawColorSpace = TRawColorSpace::Default;
    bool depth16 = false;  // 16 bits per sample (TIFF output only)
    // A RAW file the decoder cannot develop (a camera or a compression newer
    // than it) is converted from the largest full-size JPEG the camera stored
    // in it, and the log says so; off, such a file fails.
    bool previewFallback = true;

    friend bool operator==(const TConversionOptions&, const TConversionOptions&) = default;
};

TConversionOptions DefaultConversionOptions();

// The item texts of the TIFF compression list, index 0..10. The last one ends
// in a blank, as the list has always shown it.
const std::vector<std::string>& TIFFCompressionNames();

// ---------------------------------------------------------------------------
// The option table: every option once, with what the window, the settings file
// and `kelvara convert` need to know about it. Its texts (captions, hints,
// help, the captions of choices) are the program's own, marked for the
// catalogue (IETrMark): where one is shown, IETr gives it in the user's
// language. The words, flags, sections and keys stay as they are.

enum class TConversionOptionKind {
    Integer,  // a number in minValue..maxValue
    Flag,     // on / off
    Choice,   // one of `choices`, by index
    Text,     // free UTF-8 text
};

// The save buttons each write one group of settings.
enum class TSettingsGroup {
    None,      // not stored: starts at its default every time
    JpegTiff,  // "JPGSet" and "TIFFSet"
    Folder,    // "FolderSet"
    Exif,      // "EXIFInfo"
    Raw,       // "RAWSet"
};

struct TConversionOptionInfo {
    // The window's control name ("JpgQuality"); a radio group is named for the
    // group and lists its buttons in `choiceControls`.
    const char* name;
    const char* caption;  // what the window shows for it
    TConversionOptionKind kind;
    int minValue = 0, maxValue = 0;  // Integer range; Choice: 0..choices-1
    // Integer: how many decimal places the user sees; the value counts units of
    // the last place (exposure in tenths of an EV is 1).
    int decimals = 0;
    // Choice: the words that name each choice on the command line, in index order
    // (compared without regard to case and surrounding blanks), and for radio
    // groups the buttons and their captions.
    std::vector<std::string> choices = {};
    std::vector<std::string> choiceControls = {};
    std::vector<std::string> choiceCaptions = {};
    // The windows' hints: for the control, and for each radio button.
    const char* toolTip = "";
    std::vector<std::string> choiceToolTips = {};

    // Settings file: section and key (empty when not stored). A Choice with
    // `settingsWords` is stored as those words, any other Choice and every
    // Integer as a decimal number, a Flag as "yes" / "no".
    TSettingsGroup group = TSettingsGroup::None;
    const char* section = "";
    const char* key = "";
    std::vector<std::string> settingsWords = {};

    // Command line. `flag VALUE` (Integer, Choice by word or index, Text); a bare
    // `flag` and `offFlag` (Flag); or one bare flag per choice (`choiceFlags`,
    // empty strings where a choice has none).
    const char* flag = "";
    const char* offFlag = "";
    std::vector<std::string> choiceFlags = {};
    std::vector<std::string> choiceHelp = {};  // beside each choice flag
    const char* valueName = "";
    const char* help = "";
    // A Text option whose flag also selects a choice of another option
    // (--output-dir picks the chosen-folder rule).
    const char* selectsOption = "";
    int selectsChoice = 0;
    bool needsText = false;  // an empty text is refused

    // The option's value in an options record: numbers for Integer, Flag (0/1)
    // and Choice (index); text for Text.
    int (*getInt)(const TConversionOptions&) = nullptr;
    void (*setInt)(TConversionOptions&, int) = nullptr;
    std::string TConversionOptions::*text = nullptr;
};

// Every option, in the order the command line's help lists them.
const std::vector<TConversionOptionInfo>& ConversionOptionTable();
// The option of that control name; null when there is none.
const TConversionOptionInfo* FindConversionOption(std::string_view name);

// The index of a choice named by a word or by its index as a decimal number;
// -1 when the text names none. Case and surrounding blanks do not matter.
int ParseConversionChoice(const TConversionOptionInfo& option, std::string_view text);

// An Integer option's value as the user reads and types it: "0.5" for 5 tenths.
std::string FormatConversionNumber(const TConversionOptionInfo& option, int value);
// The value of such a text, within the option's range; false when the text is
// no such number or lies outside the range.
bool ParseConversionNumber(const TConversionOptionInfo& option, std::string_view text, int& value);

// Reads the stored options from a settings file; what is missing or unreadable
// keeps its value in `options`. Numbers are taken as sliders take them, clamped
// to their range; a stored compression index outside the list means no choice;
// a flag is on only for the exact text "yes"; an unknown folder rule word keeps
// the default rule.
void LoadConversionOptions(const TIniFile& ini, TConversionOptions& options);

// Writes the keys of one group in table order, as its save button does. Raises
// "Unable to write to <file>" when a write fails; the keys before it stay
// written.
void SaveConversionOptions(TIniFile& ini, const TConversionOptions& options, TSettingsGroup group);
