#include "cli/command_args.h"

#include <charconv>
#include <optional>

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
    for (std::string w : o.choices) {
        while (!w.empty() && w.back() == ' ') w.pop_back();
        words.push_back(std::move(w));
    }
    return words;
}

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
            if (optionsDone || a == "-" || a.empty() || a[0] != '-') {
                files.push_back(a);
                continue;
            }
            if (a == "--") {
                optionsDone = true;
                continue;
            }
            const size_t eq = a.find('=');
            m_name = a.substr(0, eq);
            m_inline = eq == std::string::npos ? std::nullopt
                                               : std::optional<std::string>(a.substr(eq + 1));
            if (!commandOption() && !(m_conversion && tableOption(*m_conversion)))
                throw TUsageError{"unknown option " + m_name};
        }
        return files;
    }

private:
    std::string value() {
        if (m_inline) return *m_inline;
        if (m_pos + 1 >= m_args.size()) throw TUsageError{m_name + " needs a value"};
        return m_args[++m_pos];
    }
    void noValue() const {
        if (m_inline) throw TUsageError{m_name + " takes no value"};
    }

    bool commandOption() {
        for (const TCommandOption& o : m_options) {
            if (m_name != o.flag && (!*o.shortFlag || m_name != o.shortFlag)) continue;
            if (*o.valueName) {
                o.apply(value());
            } else {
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
        if (o.kind == K::Flag || m_name != o.flag) return false;

        const std::string v = value();
        switch (o.kind) {
            case K::Integer: {
                int n = 0;
                if (!ParseConversionNumber(o, v, n))
                    throw TUsageError{m_name + " must be a number from " +
                                      FormatConversionNumber(o, o.minValue) + " to " +
                                      FormatConversionNumber(o, o.maxValue) + ", not '" + v + "'"};
                o.setInt(options, n);
                break;
            }
            case K::Choice: {
                const int index = ParseConversionChoice(o, v);
                if (index < 0)
                    throw TUsageError{m_name + " must be one of " + joined(choiceWords(o), ", ") +
                                      " (or an index from 0 to " + std::to_string(o.maxValue) +
                                      "), not '" + v + "'"};
                o.setInt(options, index);
                break;
            }
            case K::Text:
                if (o.needsText && v.empty())
                    throw TUsageError{m_name + " needs a non-empty value"};
                options.*o.text = v;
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

// Two columns, the right one wrapped at word boundaries to 79 columns.
void addHelpLine(std::string& out, std::string left, const std::string& right) {
    constexpr size_t kIndent = 28, kWidth = 79;
    left = "  " + left;
    if (left.size() + 1 > kIndent) {
        out += left + "\n";
        left.clear();
    }
    left.resize(kIndent, ' ');
    std::string current = left;
    size_t pos = 0;
    bool first = true;
    while (pos < right.size()) {
        size_t end = right.find(' ', pos);
        if (end == std::string::npos) end = right.size();
        const std::string word = right.substr(pos, end - pos);
        if (!first && current.size() + 1 + word.size() > kWidth) {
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

void addTableHelp(std::string& out) {
    const TConversionOptions defaults = DefaultConversionOptions();
    for (const TConversionOptionInfo& o : ConversionOptionTable()) {
        std::string stored;
        if (o.group != TSettingsGroup::None) stored = std::string("; [") + o.section + "] " + o.key;
        switch (o.kind) {
            case K::Integer:
                addHelpLine(out, std::string(o.flag) + " " + o.valueName,
                            std::string(o.help) + ", " + FormatConversionNumber(o, o.minValue) +
                                ".." + FormatConversionNumber(o, o.maxValue) + " (default " +
                                FormatConversionNumber(o, o.getInt(defaults)) + stored + ")");
                break;
            case K::Flag:
                addHelpLine(out,
                            std::string(o.flag) + (*o.offFlag ? std::string(", ") + o.offFlag : ""),
                            std::string(o.help) + " (default " +
                                (o.getInt(defaults) ? "on" : "off") + stored + ")");
                break;
            case K::Choice:
                if (*o.flag) {
                    const std::vector<std::string> words = choiceWords(o);
                    const int d = o.getInt(defaults);
                    addHelpLine(out, std::string(o.flag) + " " + o.valueName,
                                std::string(o.help) + " (default " +
                                    (d >= 0 ? words[size_t(d)] : std::string("none")) + stored +
                                    ")");
                    if (words.size() > 3) addHelpLine(out, "", "names: " + joined(words, ", "));
                }
                for (size_t c = 0; c < o.choiceFlags.size(); ++c) {
                    if (o.choiceFlags[c].empty()) continue;
                    const bool isDefault = int(c) == o.getInt(defaults);
                    addHelpLine(out, o.choiceFlags[c],
                                (c < o.choiceHelp.size() ? o.choiceHelp[c] : std::string()) +
                                    (isDefault ? " (default" + stored + ")" : ""));
                }
                break;
            case K::Text:
                addHelpLine(out, std::string(o.flag) + " " + o.valueName,
                            std::string(o.help) +
                                (stored.empty() ? "" : " (default from" + stored.substr(1) + ")"));
                break;
        }
    }
}

}  // namespace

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
        if (*o.shortFlag)
            left += std::string(", ") + o.shortFlag +
                    (*o.valueName ? std::string(" ") + o.valueName : "");
        addHelpLine(out, left, o.help);
    }
    return out;
}

TCommandOption SettingsOptionHelp() {
    return {"--settings", "", "FILE", "use FILE as the settings file", [](const std::string&) {}};
}
