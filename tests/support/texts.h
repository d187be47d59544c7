#pragma once

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/ie_translate.h"

// The program's texts as the tests expect them: through the catalogue, in the
// language the test runs in, so that a test names the text it expects once,
// in the program's own words, and holds in every language.
namespace kelvara::test {

inline std::string RegexEscaped(const std::string& s) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

// A regular expression, as text, for a text already taken from the catalogue:
// its %1, %2, ... stand for the expressions `pieces` gives in order, ".*" for
// those it does not give.
inline std::string TranslatedRegex(const std::string& translated,
                                   const std::vector<std::string>& pieces = {}) {
    // Placeholders become marks no text holds, then the rest is escaped.
    std::vector<std::string> marks;
    for (int i = 1; i <= 9; ++i) {
        // Built by appending: g++ 12 warns falsely about a literal plus a temporary.
        std::string mark(1, '\x01');
        mark.append(std::to_string(i)).push_back('\x01');
        marks.push_back(mark);
    }
    const std::vector<std::string_view> views(marks.begin(), marks.end());
    std::string pattern = RegexEscaped(IEFormat(translated, views.data(), views.size()));
    for (size_t i = 0; i < marks.size(); ++i) {
        const std::string mark = RegexEscaped(marks[i]);
        const std::string with = i < pieces.size() ? pieces[i] : std::string(".*");
        for (size_t at = pattern.find(mark); at != std::string::npos; at = pattern.find(mark, at)) {
            pattern.replace(at, mark.size(), with);
            at += with.size();
        }
    }
    return pattern;
}

// The same for the program's marked text `text` in the language in use.
inline std::string TextRegex(const char* text, const std::vector<std::string>& pieces = {}) {
    return TranslatedRegex(IETr(text), pieces);
}

// A regular expression that matches `translated` with its placeholders filled
// in by `args` in order, an argument left empty (std::nullopt) standing for
// any text.
inline std::regex TranslatedPattern(const std::string& translated,
                                    const std::vector<std::optional<std::string>>& args) {
    std::vector<std::string> pieces;
    for (const std::optional<std::string>& a : args)
        pieces.push_back(a ? RegexEscaped(*a) : std::string(".*"));
    return std::regex(TranslatedRegex(translated, pieces));
}

// The same for the program's marked text `text` in the language in use.
inline std::regex TextPattern(const char* text,
                              const std::vector<std::optional<std::string>>& args = {}) {
    return TranslatedPattern(IETr(text), args);
}

// Whether `shown` is the text, or holds it somewhere (a line of a log, a
// message after "kelvara: ").
inline bool MatchesText(const std::string& shown, const char* text,
                        const std::vector<std::optional<std::string>>& args = {}) {
    return std::regex_match(shown, TextPattern(text, args));
}
inline bool HoldsText(const std::string& shown, const char* text,
                      const std::vector<std::optional<std::string>>& args = {}) {
    return std::regex_search(shown, TextPattern(text, args));
}

// The pseudo-language of the build folder (po/pseudo): every text of the
// catalogue, in Korean, between the marks below, so that a test can see which
// texts came through the catalogue.
inline constexpr char kPseudoLanguage[] = "qps";
inline constexpr std::string_view kMarkOpen = "\u27E6", kMarkClose = "\u27E7";

// What of `shown` did not come through the catalogue: the text without its
// marked spans (nested ones too); a mark without its partner is left in, so
// that it shows.
inline std::string OutsideMarks(const std::string& shown) {
    std::string out;
    int depth = 0;
    size_t spanStart = 0;
    for (size_t i = 0; i < shown.size();) {
        if (shown.compare(i, kMarkOpen.size(), kMarkOpen) == 0) {
            if (depth++ == 0) spanStart = out.size();
            out.append(kMarkOpen);
            i += kMarkOpen.size();
        } else if (shown.compare(i, kMarkClose.size(), kMarkClose) == 0) {
            out.append(kMarkClose);
            i += kMarkClose.size();
            if (depth > 0 && --depth == 0) out.resize(spanStart);
        } else {
            out.push_back(shown[i++]);
        }
    }
    return out;
}

// The words of a language in `rest` (OutsideMarks of a text): runs of Latin or
// Hangul letters, after the file names and paths in `data` and the words of
// `kept` were taken out. Names stay: words without a small letter (JPEG, EXIF,
// FILE, UNCOMPRESSED), and the units the program prints beside numbers.
inline std::vector<std::string> UnmarkedWords(std::string rest,
                                              const std::vector<std::string>& data,
                                              const std::vector<std::string>& kept = {}) {
    std::vector<std::string> strings = data;
    strings.insert(strings.end(), kept.begin(), kept.end());
    // Longest first, so that a path goes before a name inside it.
    std::sort(strings.begin(), strings.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& s : strings)
        for (size_t at = s.empty() ? std::string::npos : rest.find(s); at != std::string::npos;
             at = rest.find(s, at))
            rest.replace(at, s.size(), 1, ' ');
    static const std::set<std::string> units = {"mm", "eV", "s", "x", "Kelvara"};
    std::vector<std::string> words;
    std::string word;
    const auto flush = [&] {
        const bool name =
            std::none_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
            word.find_first_of("\xEA\xEB\xEC\xED") == std::string::npos;
        if (!word.empty() && !name && !units.count(word)) words.push_back(word);
        word.clear();
    };
    for (size_t i = 0; i < rest.size();) {
        const unsigned char c = static_cast<unsigned char>(rest[i]);
        const bool latin = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Hangul syllables U+AC00..U+D7A3 start with the bytes EA..ED.
        const bool hangul = c >= 0xEA && c <= 0xED && i + 2 < rest.size();
        if (latin) {
            word.push_back(rest[i++]);
        } else if (hangul) {
            word.append(rest, i, 3);
            i += 3;
        } else {
            flush();
            ++i;
        }
    }
    flush();
    return words;
}

// Speaks `language` while it lives, for a test of one language's texts; the
// language in use before comes back at its end.
class TInLanguage {
public:
    explicit TInLanguage(const std::string& language) : m_before(IELanguage()) {
        IEUseLanguage(language, CatalogueFolder());
    }
    ~TInLanguage() { IEUseLanguage(m_before, CatalogueFolder()); }
    TInLanguage(const TInLanguage&) = delete;
    TInLanguage& operator=(const TInLanguage&) = delete;

    // The build folder's compiled catalogues.
    static std::string CatalogueFolder() {
        return std::string(KELVARA_BIN_DIR) + "/../share/locale";
    }

private:
    std::string m_before;
};

}  // namespace kelvara::test
