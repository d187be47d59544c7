#pragma once

#include <string>
#include <vector>

// Which language the program speaks, the same for the windows and every
// command: `--lang CODE`, else the settings file's [Main] Language, else the
// locale variables (IELanguageOfLocale: Korean for C, POSIX or none). "system"
// or an empty value leaves the choice to the next of them.

// The folder of the catalogues, share/locale beside the program's folder: in a
// build folder and in an installation alike.
std::string KelvaraLocaleFolder();

// The languages the program speaks: "ko" and every language with a catalogue,
// the test language "qps" of a build folder left out.
std::vector<std::string> KelvaraLanguages();

// The language `option` (the --lang value, "" when none) and the settings file
// at `settingsPath` choose. When `option` names a language the program does
// not speak, `unknown` holds it and `language` is the one the program speaks
// without it, for the message. A setting it does not speak is passed over,
// like "system".
struct TKelvaraLanguageChoice {
    std::string language;
    std::string unknown;
};
TKelvaraLanguageChoice KelvaraChooseLanguage(const std::string& option,
                                             const std::string& settingsPath);
// "fr 언어는 쓸 수 없습니다 (쓸 수 있는 언어: ko, en)", in the language in use.
std::string KelvaraUnknownLanguageMessage(const std::string& language);

// Speaks that language from now on (IEUseLanguage with the catalogues'
// folder). False, in Korean, when its catalogue cannot be read.
bool KelvaraUseLanguage(const std::string& language, std::string* problem = nullptr);
