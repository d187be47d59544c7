/*
 * Reads a command's words into options and file names, and lays out the help for the same options.
 * Both halves are driven by the conversion table and the command's own list, so what is parsed and
 * what is documented come from the same entries. Parsing applies values as it meets them and
 * throws TUsageError at the first error, so options that came before it have already taken effect.
 * Help text is measured in terminal columns, not bytes, since it can hold Korean.
 */
#include "cli/command_args.h"

#include <charconv>
#include <optional>

#include "imaging/ie_translate.h"

namespace {

using K = TConversionOptionKind;

std::string joined(const std::vector<std::string>& words, const char* sep) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += sep;
        out += w;
    }
    return out;
}

// The words of a choice, without the blank the compression list ends one with.
std::vector<std::string> choiceWords(const TConversionOptionInfo& o) {
    std::vector<std::string> words;
    // Taken by value, so that the trimming leaves the table's own strings alone.
    for (std::string w : o.choices) {
        while (!w.empty() && w.back() == ' ') w.pop_back();
        words.push_back(std::move(w));
    }
    return words;
}

// Keeps references to the caller's lists, so they must outlive it. The position, name and inline
// value are shared state: Parse sets them for one word, the matchers read them, and value() may
// move the position on.
class Parser {
public:
    Parser(const std::vector<std::string>& args, const std::vector<TCommandOption>& options,
           TConversionOptions* conversion)
        : m_args(args), m_options(options), m_conversion(conversion) {}

    std::vector<std::string> Parse() {
        std::vector<std::string> files;
        bool optionsDone = false;
        for (m_pos = 0; m_pos < m_args.size(); ++m_pos) {
            const std::string& a = m_args[m_pos];
            // A lone "-" and an empty word are files; testing for empty first keeps a[0] in range.
            if (optionsDone || a == "-" || a.empty() || a[0] != '-') {
                files.push_back(a);
                continue;
            }
            if (a == "--") {
                optionsDone = true;
                continue;
            }
            const size_t eq = a.find('=');
            // Only the first '=' splits: "--report=a=b" gives the name "--report" and the value
            // "a=b". "--report=" gives an empty value, which is not the same as having none.
            m_name = a.substr(0, eq);
            m_inline = eq == std::string::npos ? std::nullopt
                                               : std::optional<std::string>(a.substr(eq + 1));
            // The command's own options are tried first, so they win over a table option of the
            // same name.
            if (!commandOption() && !(m_conversion && tableOption(*m_conversion)))
                throw TUsageError{IETrF("%1: 알 수 없는 옵션입니다", m_name)};
        }
        return files;
    }

private:
    // Without "=", the next word is the value whatever it looks like: "--report --null" takes
    // "--null" as the value. Moving m_pos keeps Parse from reading that word again.
    std::string value() {
        if (m_inline) return *m_inline;
        if (m_pos + 1 >= m_args.size())
            throw TUsageError{IETrF("%1 다음에 값을 적어 주세요", m_name)};
        return m_args[++m_pos];
    }
    void noValue() const {
        if (m_inline) throw TUsageError{IETrF("%1에는 값을 적지 않습니다", m_name)};
    }

    bool commandOption() {
        for (const TCommandOption& o : m_options) {
            if (m_name != o.flag && (!*o.shortFlag || m_name != o.shortFlag)) continue;
            if (*o.valueName) {
                o.apply(value());
            } else {
                // Checked before applying, so "--help=1" fails without setting anything.
                noValue();
                o.apply({});
            }
            return true;
        }
        return false;
    }

    bool tableOption(TConversionOptions& options) {
        for (const TConversionOptionInfo& o : ConversionOptionTable())
            if (tableOption(o, options)) return true;
        return false;
    }

    // m_name starts with '-', so the empty strings that stand for a missing flag cannot match it.
    // Flags of single choices come first and store their index: the third one sets 2.
    bool tableOption(const TConversionOptionInfo& o, TConversionOptions& options) {
        for (size_t c = 0; c < o.choiceFlags.size(); ++c) {
            if (!o.choiceFlags[c].empty() && m_name == o.choiceFlags[c]) {
                noValue();
                o.setInt(options, int(c));
                return true;
            }
        }
        if (o.kind == K::Flag && (m_name == o.flag || m_name == o.offFlag)) {
            noValue();
            o.setInt(options, m_name == o.flag ? 1 : 0);
            return true;
        }
        // On/off flags are finished by now, and what remains takes a value. The name must match
        // before value() is called, since that can use up the next word.
        if (o.kind == K::Flag || m_name != o.flag) return false;

        const std::string v = value();
        switch (o.kind) {
            case K::Integer: {
                int n = 0;
                if (!ParseConversionNumber(o, v, n))
                    throw TUsageError{
                        IETrF("%1 값은 %2부터 %3까지의 숫자여야 합니다 (받은 값: '%4')", m_name,
                              FormatConversionNumber(o, o.minValue),
                              FormatConversionNumber(o, o.maxValue), v)};
                o.setInt(options, n);
                break;
            }
            case K::Choice: {
                const int index = ParseConversionChoice(o, v);
                if (index < 0)
                    throw TUsageError{IETrF(
                        "%1 값은 %2 중 하나 또는 0부터 %3까지의 번호여야 합니다 (받은 값: '%4')",
                        m_name, joined(choiceWords(o), ", "), o.maxValue, v)};
                o.setInt(options, index);
                break;
            }
            case K::Text:
                if (o.needsText && v.empty())
                    throw TUsageError{IETrF("%1 값이 비어 있으면 안 됩니다", m_name)};
                options.*o.text = v;
                // A text can also switch another option to a fixed choice. Options apply in order,
                // so a later flag can still change that choice.
                if (*o.selectsOption) {
                    const TConversionOptionInfo* target = FindConversionOption(o.selectsOption);
                    if (target) target->setInt(options, o.selectsChoice);
                }
                break;
            case K::Flag:
                break;
        }
        return true;
    }

    const std::vector<std::string>& m_args;
    const std::vector<TCommandOption>& m_options;
    TConversionOptions* m_conversion;
    size_t m_pos = 0;
    std::string m_name;
    std::optional<std::string> m_inline;
};

// The columns a text takes on a terminal: one a character, two for the wide
// letters of East Asian scripts (Hangul among them).
size_t columns(std::string_view text) {
    size_t n = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The UTF-8 lead byte gives the length, and the mask keeps its payload bits. For ED 95 9C
        // the length is 3 and the mask 0x0F, leaving 0x0D; the two following bytes make it 0x355,
        // then 0xD55C, a Hangul syllable that counts as 2.
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t code = length == 1 ? c : c & (0x3F >> (length - 1));
        // The second test stops a sequence cut off at the end of the text from being read past it.
        for (size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6);
        n += wide ? 2 : 1;
        i += length;
    }
    return n;
}

// Two columns, the right one wrapped at word boundaries to 79 columns.
void addHelpLine(std::string& out, std::string left, const std::string& right) {
    constexpr size_t kIndent = 28, kWidth = 79;
    left = "  " + left;
    // One blank must remain before the right column: 27 columns still fit beside it, while 28 get
    // a line of their own and the right text starts below.
    if (columns(left) + 1 > kIndent) {
        out += left + "\n";
        left.clear();
    }
    left.append(kIndent - std::min(kIndent, columns(left)), ' ');
    std::string current = left;
    size_t pos = 0;
    bool first = true;
    while (pos < right.size()) {
        size_t end = right.find(' ', pos);
        if (end == std::string::npos) end = right.size();
        const std::string word = right.substr(pos, end - pos);
        // A line of 70 columns takes a word of 8 (70 + 1 + 8 = 79) but not one of 9. The first
        // word of a line is placed even when too wide, which avoids a line with nothing but the
        // indent.
        if (!first && columns(current) + 1 + columns(word) > kWidth) {
            out += current + "\n";
            current = std::string(kIndent, ' ');
            first = true;
        }
        current += (first ? "" : " ") + word;
        first = false;
        pos = end + 1;
    }
    out += current + "\n";
}

// The defaults shown are the built-in ones, not values read from a settings file.
void addTableHelp(std::string& out) {
    const TConversionOptions defaults = DefaultConversionOptions();
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        // Where the settings file keeps it: "; [JPGSet] Quality".
        std::string stored;
        // Starts with "; " so that it can follow a default inside the brackets, and stays empty
        // for an option with no settings group. The text options below stand it alone and cut
        // those two characters.
        if (o.group != TSettingsGroup::None) stored = std::string("; [") + o.section + "] " + o.key;
        const std::string help = IETr(o.help);
        switch (o.kind) {
            case K::Integer:
                addHelpLine(
                    out, std::string(o.flag) + " " + o.valueName,
                    IETrF("%1, %2..%3 (기본값 %4%5)", help, FormatConversionNumber(o, o.minValue),
                          FormatConversionNumber(o, o.maxValue),
                          FormatConversionNumber(o, o.getInt(defaults)), stored));
                break;
            case K::Flag:
                addHelpLine(out,
                            std::string(o.flag) + (*o.offFlag ? std::string(", ") + o.offFlag : ""),
                            IETrF("%1 (기본값 %2%3)", help,
                                  o.getInt(defaults) ? IETr("켬") : IETr("끔"), stored));
                break;
            case K::Choice:
                // A choice can have a flag that takes a value, separate flags for its choices, or
                // both, so the two parts are printed independently.
                if (*o.flag) {
                    const std::vector<std::string> words = choiceWords(o);
                    // A negative default means that nothing is chosen; it is shown as such and
                    // must not index the words.
                    const int d = o.getInt(defaults);
                    addHelpLine(
                        out, std::string(o.flag) + " " + o.valueName,
                        IETrF("%1 (기본값 %2%3)", help,
                              d >= 0 ? words[size_t(d)] : std::string(IETr("없음")), stored));
                    if (words.size() > 3)
                        addHelpLine(out, "", IETrF("이름: %1", joined(words, ", ")));
                }
                for (size_t c = 0; c < o.choiceFlags.size(); ++c) {
                    if (o.choiceFlags[c].empty()) continue;
                    const bool isDefault = int(c) == o.getInt(defaults);
                    // The list of choice help may be shorter than the list of flags.
                    const std::string choiceHelp =
                        c < o.choiceHelp.size() ? IETr(o.choiceHelp[c].c_str()) : "";
                    addHelpLine(
                        out, o.choiceFlags[c],
                        isDefault ? IETrF("%1 (기본값%2)", choiceHelp, stored) : choiceHelp);
                }
                break;
            case K::Text:
                addHelpLine(
                    out, std::string(o.flag) + " " + o.valueName,
                    stored.empty() ? help : IETrF("%1 (기본값은 %2에서)", help, stored.substr(2)));
                break;
        }
    }
}

}  // namespace

// std::from_chars takes no leading '+', so one is skipped. Overflow fails through r.ec, and "12x"
// fails because parsing stops before the end, though out has then been set to 12: use it only on
// true. A minus sign is accepted, so range checks are the caller's.
bool ParseDecimal(const std::string& s, int& out) {
    const char* b = s.data();
    const char* e = s.data() + s.size();
    if (b != e && *b == '+') ++b;
    const auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

std::vector<std::string> ParseCommandArgs(const std::vector<std::string>& args,
                                          const std::vector<TCommandOption>& options,
                                          TConversionOptions* conversion) {
    return Parser(args, options, conversion).Parse();
}

std::string CommandOptionsHelp(const std::vector<TCommandOption>& options, bool withConversion) {
    std::string out;
    if (withConversion) addTableHelp(out);
    for (const TCommandOption& o : options) {
        std::string left = o.flag;
        if (*o.valueName) left += std::string(" ") + o.valueName;
        // The value name is repeated after the short form, as in "--jobs N, -j N".
        if (*o.shortFlag)
            left += std::string(", ") + o.shortFlag +
                    (*o.valueName ? std::string(" ") + o.valueName : "");
        addHelpLine(out, left, o.help);
    }
    return out;
}

TCommandOption SettingsOptionHelp() {
    // The empty apply lets the parser accept the option and its value among a command's words
    // without acting on them.
    return {"--settings", "", "FILE", IETr("FILE을 설정 파일로 씁니다"), [](const std::string&) {}};
}

TCommandOption LanguageOptionHelp() {
    return {"--lang", "", "LANG", IETr("LANG 언어로 말합니다: ko 또는 en"),
            [](const std::string&) {}};
}
