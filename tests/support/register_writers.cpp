// Linked into every test program: the writers are registered before any test
// saves a file, as the program's front ends register them at start-up, and the
// test speaks one language with the program it starts, whatever the locale of
// the machine: Korean, the program's own, or the one KELVARA_TEST_LANGUAGE
// names (the window tests run in English too, tests/CMakeLists.txt). The
// locale variables are set for the test and everything it starts, so that
// the program chooses that language as it would for a user.
#include <cstdlib>
#include <string>

#include "imaging/ie_translate.h"
#include "writers/writers.h"

namespace {

const bool g_writersRegistered = (IERegisterWriters(), true);

const bool g_languageChosen = [] {
    const char* asked = std::getenv("KELVARA_TEST_LANGUAGE");
    const std::string language = asked && *asked ? asked : kIESourceLanguage;
    setenv("LANGUAGE", language == kIESourceLanguage ? "" : language.c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("LC_MESSAGES");
    setenv("LANG", "C.UTF-8", 1);
    const std::string catalogues = std::string(KELVARA_BIN_DIR) + "/../share/locale";
    const auto speaks = [&](const std::string& l) { return IEHasLanguage(l, catalogues); };
    return IEUseLanguage(IELanguageOfLocale(IELocaleVariablesOfProcess(), speaks), catalogues);
}();

}  // namespace
