/*
 * Settles which language the program's texts appear in and switches to it. A code from the option
 * or the settings file is lowercased and counts only when a catalogue for it is found; the locale
 * variables come last, with the same test passed along as a callback. Choosing changes nothing by
 * itself, so a caller chooses first and then calls KelvaraUseLanguage.
 */
#include "convert/program_language.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "convert/ini_file.h"
#include "convert/settings_location.h"
#include "imaging/ie_translate.h"
#include "rawinput/plugin_host.h"

namespace {

constexpr char kSystem[] = "system";
// The pseudo-language of the tests: every text of the catalogue, marked.
constexpr char kTestLanguage[] = "qps";

// Folds ASCII letters only: "FR" becomes "fr", and bytes of other characters pass unchanged.
std::string lowered(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool speaks(const std::string& language) {
    return IEHasLanguage(language, KelvaraLocaleFolder());
}

}  // namespace

std::string KelvaraLocaleFolder() {
    return IEExecutableFolder() + "../share/locale/";
}

std::vector<std::string> KelvaraLanguages() {
    std::vector<std::string> languages = {kIESourceLanguage};
    std::error_code ec;
    std::filesystem::directory_iterator it(KelvaraLocaleFolder(), ec), end;
    // An error ends the listing quietly, so a missing folder leaves just the source language.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string code = it->path().filename().string();
        if (code != kTestLanguage && code != kIESourceLanguage && speaks(code))
            languages.push_back(code);
    }
    // The source language keeps the first place; the rest are sorted because a directory is listed
    // in no fixed order.
    std::sort(languages.begin() + 1, languages.end());
    return languages;
}

TKelvaraLanguageChoice KelvaraChooseLanguage(const std::string& option,
                                             const std::string& settingsPath) {
    const std::string asked = lowered(option);
    if (!asked.empty() && asked != kSystem) {
        if (speaks(asked)) return {asked, {}};
        // This recurses once at most, since the empty option skips the branch. The unknown code is
        // returned as typed, not lowercased.
        return {KelvaraChooseLanguage("", settingsPath).language, option};
    }
    // A settings file that cannot be used (a pipe, a folder) is not read here
    // either: the message that says so comes in the language chosen without it.
    const std::string setting =
        KelvaraSettingsFileProblem(settingsPath).empty()
            ? lowered(TIniFile(settingsPath).ReadString("Main", "Language", ""))
            : std::string();
    if (!setting.empty() && setting != kSystem && speaks(setting)) return {setting, {}};
    return {IELanguageOfLocale(IELocaleVariablesOfProcess(), speaks), {}};
}

std::string KelvaraUnknownLanguageMessage(const std::string& language) {
    std::string known;
    for (const std::string& l : KelvaraLanguages()) known += (known.empty() ? "" : ", ") + l;
    return IETrF("%1 언어는 쓸 수 없습니다 (쓸 수 있는 언어: %2)", language, known);
}

bool KelvaraUseLanguage(const std::string& language, std::string* problem) {
    return IEUseLanguage(language, KelvaraLocaleFolder(), problem);
}
