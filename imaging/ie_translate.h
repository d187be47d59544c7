#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

// The program's texts in the user's language.
//
// Every text the program shows or prints is written in Korean, the program's
// own language, where it is used, as the argument of one of these calls. They
// look the text up in the catalogue of the language chosen at start (compiled
// from po/<language>.po) and are the keywords through which xgettext finds every
// text (po/CMakeLists.txt). Without a catalogue, that is in Korean, each gives
// the text as written; so does a text the catalogue lacks.
//
//   IETr("텍스트")                  the text
//   IETrF("%1 파일", path)          the text with %1, %2, ... filled in
//   IETrN("%1개", "%1개", n)        the form for the number n: Korean has one,
//                                   so both arguments are the same text, which
//                                   English translates with its two forms
//   IETrNF("%1개", "%1개", n, n)    both
//   IETrMark("텍스트")              marks a text kept in a table or a constant;
//                                   where it is shown, IETr(entry) translates it
//   IETrCF("window", "텍스트 %1", a) a text whose translation depends on where it
//                                   stands: the same Korean in a message box and
//                                   in a log line may read differently in English
//
// The placeholders are Qt's: %1 to %99, in any order in a translation.

const char* IETr(const char* text);
const char* IETrN(const char* singular, const char* plural, unsigned long long n);
const char* IETrC(const char* context, const char* text);
constexpr const char* IETrMark(const char* text) {
    return text;
}

// `text` with each %1..%99 replaced by that argument, in one pass, so that an
// argument's own "%2" stays as it is; a placeholder without an argument stays.
std::string IEFormat(std::string_view text, const std::string_view* args, size_t count);
inline std::string IEFormat(std::string_view text, std::initializer_list<std::string_view> args) {
    return IEFormat(text, args.begin(), args.size());
}

// An argument of IETrF: a text as it is, a whole number in decimal.
inline std::string_view IEFormatArg(std::string_view text) {
    return text;
}
inline std::string_view IEFormatArg(const char* text) {
    return text;
}
inline std::string_view IEFormatArg(const std::string& text) {
    return text;
}
template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
std::string IEFormatArg(T number) {
    return std::to_string(number);
}

template <class... A>
std::string IETrF(const char* text, const A&... args) {
    return IEFormat(IETr(text), {IEFormatArg(args)...});
}

template <class... A>
std::string IETrCF(const char* context, const char* text, const A&... args) {
    return IEFormat(IETrC(context, text), {IEFormatArg(args)...});
}

template <class... A>
std::string IETrNF(const char* singular, const char* plural, unsigned long long n,
                   const A&... args) {
    return IEFormat(IETrN(singular, plural, n), {IEFormatArg(args)...});
}

// ---------------------------------------------------------------------------
// The language of the process.

// The program's own language, which needs no catalogue.
inline constexpr char kIESourceLanguage[] = "ko";

// Speaks `language` from now on: "ko", or a language whose catalogue
// <localeFolder>/<language>/LC_MESSAGES/kelvara.mo can be read. False, with
// the language unchanged and `problem` saying why, otherwise. Chosen once at
// start, before any other thread runs; the texts of an earlier language stay
// valid.
bool IEUseLanguage(const std::string& language, const std::string& localeFolder,
                   std::string* problem = nullptr);
// The language in use: "ko" until IEUseLanguage chose another.
std::string IELanguage();

// Whether the program speaks `language`: Korean, or a catalogue is there.
bool IEHasLanguage(const std::string& language, const std::string& localeFolder);

// The locale variables, as the environment has them (empty when unset).
struct TIELocaleVariables {
    std::string language;  // LANGUAGE: a list such as "de:en"
    std::string lcAll, lcMessages, lang;
};
TIELocaleVariables IELocaleVariablesOfProcess();

// The language the locale variables ask for, among those `available` says the
// program speaks: the first entry of LANGUAGE it speaks; else the language of
// the locale (LC_ALL, else LC_MESSAGES, else LANG): Korean when that is C,
// POSIX or unset, the program's own behaviour on a bare system; that language
// when the program speaks it ("pt_BR" also as "pt"); English for any other,
// which more of the world reads than Korean.
std::string IELanguageOfLocale(const TIELocaleVariables& variables,
                               const std::function<bool(const std::string&)>& available);
