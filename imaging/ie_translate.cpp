/*
 * Looks up the program's texts in a GNU .mo catalogue and works out which language a locale asks
 * for. IEUseLanguage loads a catalogue under a mutex and publishes it through an atomic pointer;
 * IETr, IETrC and IETrN read that pointer without the mutex and fall back to the caller's own text
 * when there is no catalogue or no translation. The texts they return point into the catalogue's
 * bytes, so a catalogue that was put to use is kept after a switch. IELanguageOfLocale only names
 * a language; putting it to use takes a call to IEUseLanguage.
 */
#include "imaging/ie_translate.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// ---------------------------------------------------------------------------
// The plural rule of a catalogue: the C expression in n of its header's
// Plural-Forms ("nplurals=2; plural=(n != 1);"), parsed once into a tree.

class TPluralRule {
public:
    // False for a text that is no such expression.
    bool Parse(std::string_view text) {
        // The text is read only during parsing. The tree holds operators and numbers, so the rule
        // may outlive the text it came from.
        m_text = text;
        m_pos = 0;
        m_nodes.clear();
        m_depth = 0;
        m_root = ternary();
        skipBlanks();
        // Text left over after a whole expression, as in "n 1", is a failure too. The tree exists
        // even then, so the caller has to drop the rule when this returns false.
        return m_root >= 0 && m_pos == m_text.size();
    }

    unsigned long Evaluate(unsigned long n) const { return m_root < 0 ? 0 : eval(m_root, n); }

private:
    enum class Op { N, Number, Not, Mul, Div, Mod, Add, Sub, Lt, Gt, Le, Ge, Eq, Ne, And, Or, If };
    // Operands are indices into m_nodes, -1 for none, because the vector moves its nodes as it
    // grows. An operand is stored before the node that uses it.
    struct Node {
        Op op;
        unsigned long value = 0;
        int a = -1, b = -1, c = -1;
    };
    // Deeper than any real rule; keeps a hostile file from exhausting the stack.
    static constexpr int kMaxDepth = 64;

    void skipBlanks() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                         m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    bool take(std::string_view token) {
        // Blanks are skipped even when the token does not match; m_pos never passes the end, so
        // substr below cannot throw.
        skipBlanks();
        if (m_text.substr(m_pos, token.size()) != token) return false;
        // "<" is not "<=", "!" is not "!=".
        if ((token == "<" || token == ">" || token == "!") && m_pos + 1 < m_text.size() &&
            m_text[m_pos + 1] == '=')
            return false;
        m_pos += token.size();
        return true;
    }
    int node(Op op, int a = -1, int b = -1, int c = -1, unsigned long value = 0) {
        // A failed operand makes the whole node fail, which lets binary and unary hand over
        // results they have not checked.
        if (a == -2 || b == -2 || c == -2) return -2;
        m_nodes.push_back({op, value, a, b, c});
        return int(m_nodes.size()) - 1;
    }
    // -2 marks a failure, which every caller passes up.
    int ternary() {
        // Parentheses and the branches of a conditional come back here, so this counts nesting. A
        // return of -2 leaves the count raised, but the failure ends the parse and Parse starts
        // again from 0.
        if (++m_depth > kMaxDepth) return -2;
        int cond = binary(0);
        if (cond >= 0 && take("?")) {
            const int yes = ternary();
            if (yes < 0 || !take(":")) return -2;
            // Reading the last branch as a full conditional chains them to the right: "n==1 ? 0 :
            // n==2 ? 1 : 2" needs no parentheses.
            const int no = ternary();
            cond = no < 0 ? -2 : node(Op::If, cond, yes, no);
        }
        --m_depth;
        return cond;
    }
    // Binary operators by precedence, loosest first.
    int binary(int level) {
        using Level = std::vector<std::pair<std::string_view, Op>>;
        static const Level levels[] = {
            {{"||", Op::Or}},
            {{"&&", Op::And}},
            {{"==", Op::Eq}, {"!=", Op::Ne}},
            {{"<=", Op::Le}, {">=", Op::Ge}, {"<", Op::Lt}, {">", Op::Gt}},
            {{"+", Op::Add}, {"-", Op::Sub}},
            {{"*", Op::Mul}, {"/", Op::Div}, {"%", Op::Mod}},
        };
        if (level == int(std::size(levels))) return unary();
        int left = binary(level + 1);
        while (left >= 0) {
            bool matched = false;
            for (const auto& [token, op] : levels[level]) {
                if (!take(token)) continue;
                // The right operand is read one level tighter, so equal operators group from the
                // left: "n-2-1" is (n-2)-1. In "n%10==1" the remainder is complete before "==" is
                // seen, so n = 21 gives 1.
                left = node(op, left, binary(level + 1));
                matched = true;
                break;
            }
            if (!matched) break;
        }
        return left;
    }
    int unary() {
        if (take("!")) {
            if (++m_depth > kMaxDepth) return -2;
            const int operand = unary();
            --m_depth;
            return node(Op::Not, operand);
        }
        skipBlanks();
        if (take("(")) {
            const int inner = ternary();
            return inner >= 0 && take(")") ? inner : -2;
        }
        if (take("n")) return node(Op::N);
        if (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
            unsigned long v = 0;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
                // Checked before each further digit, so the largest value accepted is 1000000009,
                // which fits an unsigned long of 32 bits.
                if (v > 100000000) return -2;
                v = v * 10 + unsigned(m_text[m_pos++] - '0');
            }
            return node(Op::Number, -1, -1, -1, v);
        }
        return -2;
    }

    unsigned long eval(int i, unsigned long n) const {
        const Node& x = m_nodes[size_t(i)];
        // Operands are evaluated on demand: "&&" and "||" stop early as in C, and a conditional
        // evaluates only the branch it takes.
        const auto a = [&] { return eval(x.a, n); };
        const auto b = [&] { return eval(x.b, n); };
        switch (x.op) {
            case Op::N:
                return n;
            case Op::Number:
                return x.value;
            case Op::Not:
                return !a();
            case Op::Mul:
                return a() * b();
            case Op::Div: {
                const unsigned long d = b();
                // A zero divisor gives 0, where the C expression would be undefined and could end
                // the process.
                return d == 0 ? 0 : a() / d;
            }
            case Op::Mod: {
                const unsigned long d = b();
                return d == 0 ? 0 : a() % d;
            }
            case Op::Add:
                return a() + b();
            case Op::Sub:
                // Unsigned as in C's own rule: "n-1" for n = 0 wraps to the largest value.
                return a() - b();
            case Op::Lt:
                return a() < b();
            case Op::Gt:
                return a() > b();
            case Op::Le:
                return a() <= b();
            case Op::Ge:
                return a() >= b();
            case Op::Eq:
                return a() == b();
            case Op::Ne:
                return a() != b();
            case Op::And:
                return a() && b();
            case Op::Or:
                return a() || b();
            case Op::If:
                return a() ? b() : eval(x.c, n);
        }
        return 0;
    }

    std::string_view m_text;
    size_t m_pos = 0;
    int m_depth = 0;
    std::vector<Node> m_nodes;
    int m_root = -1;
};

// ---------------------------------------------------------------------------
// A compiled catalogue (GNU .mo): a header of 32-bit numbers in the file's byte
// order, then two tables of (length, offset) pairs, the original texts and their
// translations, each text followed by a zero byte. A text with plural forms
// holds its forms one after the other, each ended by a zero byte. Every number
// is checked against the file before it is used.

constexpr uint32_t kMoMagic = 0x950412de;
// A catalogue is a few hundred kilobytes; anything far larger is no catalogue.
constexpr std::streamoff kMaxCatalogueBytes = 64 << 20;

class TCatalogue {
public:
    // Meant for a fresh object, since the byte order is still unswapped when the magic number is
    // read. On failure problem holds the reason and the object is not fit for lookups.
    bool Load(const std::string& path, std::string& problem) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return fail(problem, IETrF("%1 파일을 읽을 수 없습니다", path));
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        // 28 bytes are the seven 32-bit numbers of the header, of which the first five are read
        // here.
        if (size < 28 || size > kMaxCatalogueBytes)
            return fail(problem, IETrF("%1 파일은 메시지 카탈로그가 아닙니다", path));
        // The buffer must not change once the texts are read: keys and translations are views into
        // it.
        m_data.resize(size_t(size));
        in.seekg(0);
        if (!in.read(m_data.data(), size))
            return fail(problem, IETrF("%1 파일을 읽을 수 없습니다", path));

        uint32_t magic = 0;
        if (!word(0, magic))
            return fail(problem, IETrF("%1 파일은 메시지 카탈로그가 아닙니다", path));
        if (magic == kMoMagic) {
            // The order has to be settled here, because each later number goes through word(),
            // which swaps by this flag.
            m_swap = false;
        } else if (magic == __builtin_bswap32(kMoMagic)) {
            m_swap = true;
        } else {
            return fail(problem, IETrF("%1 파일은 메시지 카탈로그가 아닙니다", path));
        }
        uint32_t revision = 0, count = 0, originals = 0, translations = 0;
        // The upper 16 bits of the revision are its major number; 0 and 1 are accepted, with any
        // minor number.
        if (!word(4, revision) || !word(8, count) || !word(12, originals) ||
            !word(16, translations) || (revision >> 16) > 1)
            return fail(problem, IETrF("%1 파일은 메시지 카탈로그가 아닙니다", path));
        // The count needs no check of its own: the first entry beyond the end of the file fails in
        // text().
        for (uint32_t i = 0; i < count; ++i) {
            std::string_view original, translation;
            if (!text(originals, i, original) || !text(translations, i, translation))
                return fail(problem, IETrF("%1 파일이 손상되었습니다", path));
            // A text with plural forms is looked up by its first form.
            m_texts.emplace(original.substr(0, original.find('\0')), translation);
        }
        // The header is the translation of the empty text. A catalogue without one has no charset
        // either and is refused below.
        const auto header = m_texts.find(std::string_view());
        const std::string_view info = header == m_texts.end() ? "" : header->second;
        if (info.find("charset=UTF-8") == std::string_view::npos)
            return fail(problem, IETrF("%1 파일이 UTF-8이 아닙니다", path));
        // A missing or unusable rule does not fail the load; the default rule then stays in force.
        readPluralForms(info);
        return true;
    }

    // The translation, or null when there is none.
    const char* Find(const char* original) const {
        const auto it = m_texts.find(original);
        // An empty translation marks a text not translated yet, so the caller shows the original.
        if (it == m_texts.end() || it->second.empty()) return nullptr;
        // Usable as a C string because text() has checked the zero byte behind it. For a text with
        // plural forms it ends after the first form.
        return it->second.data();
    }

    const char* FindPlural(const char* singular, unsigned long long n) const {
        const auto it = m_texts.find(singular);
        if (it == m_texts.end() || it->second.empty()) return nullptr;
        unsigned long form = m_plural.Evaluate((unsigned long)n);
        // A rule may yield a number beyond the forms announced; the first form is used then.
        if (form >= m_forms) form = 0;
        // The forms follow one another, each ended by a zero byte; one missing
        // means the first.
        std::string_view rest = it->second;
        // Three forms "a", "b" and "c" lie as a, 0, b, 0, c. For form 2 the loop passes the zeros
        // at 1 and 3 and leaves start at 4. The view leaves out the zero after the last form, so
        // running out of zeros means the form is missing.
        size_t start = 0;
        for (unsigned long f = 0; f < form; ++f) {
            const size_t end = rest.find('\0', start);
            if (end == std::string_view::npos || end + 1 >= rest.size()) return rest.data();
            start = end + 1;
        }
        return rest.data() + start;
    }

private:
    static bool fail(std::string& problem, const std::string& why) {
        problem = why;
        return false;
    }

    bool word(uint64_t at, uint32_t& out) const {
        if (at + 4 > m_data.size()) return false;
        uint32_t v;
        std::memcpy(&v, m_data.data() + at, 4);
        out = m_swap ? __builtin_bswap32(v) : v;
        return true;
    }

    // The i-th text of the table at `table`, which must lie in the file and end
    // in a zero byte.
    bool text(uint32_t table, uint32_t i, std::string_view& out) const {
        uint32_t length = 0, offset = 0;
        // Computed in 64 bits, since a table offset near 4 GB plus i * 8 would wrap in 32 and pass
        // the check in word().
        const uint64_t at = uint64_t(table) + uint64_t(i) * 8;
        if (!word(at, length) || !word(at + 4, offset)) return false;
        // The closing zero must be inside the file as well, hence >= and not >. In a file of 100
        // bytes a text at 90 may have 9 bytes, with its zero at 99, but not 10.
        if (uint64_t(offset) + length >= m_data.size() || m_data[size_t(offset) + length] != '\0')
            return false;
        out = std::string_view(m_data.data() + offset, length);
        return true;
    }

    void readPluralForms(std::string_view info) {
        const size_t at = info.find("Plural-Forms:");
        if (at == std::string_view::npos) return;
        std::string_view line = info.substr(at);
        line = line.substr(0, line.find('\n'));
        const size_t count = line.find("nplurals=");
        // The search starts behind "nplurals=", whose length is the 9. From "nplurals=2; plural=(n
        // != 1);" come the count 2 and the expression "(n != 1)".
        const size_t rule = line.find("plural=", count == std::string_view::npos ? 0 : count + 9);
        if (count == std::string_view::npos || rule == std::string_view::npos) return;
        const unsigned long forms =
            std::strtoul(std::string(line.substr(count + 9)).c_str(), nullptr, 10);
        std::string_view expression = line.substr(rule + 7);
        expression = expression.substr(0, expression.find(';'));
        TPluralRule parsed;
        // Count and rule are taken over together or not at all, so a rule is not paired with
        // another rule's number of forms.
        if (forms < 1 || forms > 6 || !parsed.Parse(expression)) return;
        m_forms = forms;
        m_plural = std::move(parsed);
    }

    std::string m_data;
    bool m_swap = false;
    // From the first form of each original to its whole translation, all plural forms included. If
    // an original occurs twice, emplace keeps the first.
    std::unordered_map<std::string_view, std::string_view> m_texts;
    // Without a usable rule, English's: one form for 1, another for the rest.
    unsigned long m_forms = 2;
    TPluralRule m_plural = [] {
        TPluralRule r;
        r.Parse("n != 1");
        return r;
    }();
};

// The mutex guards language and loaded and lets one switch run at a time. Lookups touch only the
// atomic pointer, so they do not wait while a file is loaded.
struct TLanguageState {
    std::atomic<const TCatalogue*> catalogue{nullptr};
    std::mutex change;
    std::string language = kIESourceLanguage;
    // Every catalogue loaded stays: texts handed out point into it.
    std::vector<std::unique_ptr<TCatalogue>> loaded;
};

// The object is never destroyed, so texts already handed out stay valid while static objects are
// torn down at exit.
TLanguageState& state() {
    static TLanguageState* const s = new TLanguageState;  // lives as long as its texts
    return *s;
}

std::string cataloguePath(const std::string& language, const std::string& localeFolder) {
    std::string folder = localeFolder;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + language + "/LC_MESSAGES/kelvara.mo";
}

// A language code as a folder name: letters, digits, "_" and "-", no path.
bool plainCode(const std::string& language) {
    // "@" is accepted besides the characters named above. With "/" and "." refused, the code
    // cannot lead out of the locale folder.
    if (language.empty() || language.size() > 32) return false;
    for (char c : language)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '@'))
            return false;
    return true;
}

}  // namespace

const char* IETr(const char* text) {
    // The acquire pairs with the release in IEUseLanguage, so a thread that sees the pointer also
    // sees the catalogue filled.
    const TCatalogue* c = state().catalogue.load(std::memory_order_acquire);
    // An empty text is returned as it is; looked up, it would give the catalogue's header.
    if (!c || !text || !*text) return text;
    const char* t = c->Find(text);
    return t ? t : text;
}

const char* IETrC(const char* context, const char* text) {
    const TCatalogue* c = state().catalogue.load(std::memory_order_acquire);
    if (!c || !text || !*text) return text;
    // A catalogue keeps such a text under its context, a byte 4 and the text.
    const std::string key = std::string(context) + '\004' + text;
    // The key dies with this call, but the result points into the catalogue or is the caller's
    // text.
    const char* t = c->Find(key.c_str());
    return t ? t : text;
}

const char* IETrN(const char* singular, const char* plural, unsigned long long n) {
    const TCatalogue* c = state().catalogue.load(std::memory_order_acquire);
    if (c && singular && *singular)
        if (const char* t = c->FindPlural(singular, n)) return t;
    // The original texts have two forms, chosen by the English rule.
    return n == 1 ? singular : plural;
}

std::string IEFormat(std::string_view text, const std::string_view* args, size_t count) {
    std::string out;
    out.reserve(text.size() + 32);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            size_t number = size_t(text[i + 1] - '0');
            size_t digits = 1;
            // A second digit always belongs to the number: "%12" means argument 12, and with two
            // arguments it stays in the output as written.
            if (i + 2 < text.size() && text[i + 2] >= '0' && text[i + 2] <= '9') {
                number = number * 10 + size_t(text[i + 2] - '0');
                digits = 2;
            }
            if (number <= count) {
                // The argument goes straight to the output and is not scanned, so a "%2" inside it
                // is left alone.
                out.append(args[number - 1]);
                i += digits;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// Looks only for a regular file at the catalogue's place. Its content is first checked by
// IEUseLanguage, which may still refuse it.
bool IEHasLanguage(const std::string& language, const std::string& localeFolder) {
    if (language == kIESourceLanguage) return true;
    struct stat st {};
    return plainCode(language) && stat(cataloguePath(language, localeFolder).c_str(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// On failure the language in use stays as it was, and the reason goes to problem unless that is
// null.
bool IEUseLanguage(const std::string& language, const std::string& localeFolder,
                   std::string* problem) {
    TLanguageState& s = state();
    std::lock_guard lock(s.change);
    if (language == kIESourceLanguage) {
        // Lookups now return the texts of the code itself; catalogues used before stay in memory
        // for the texts already handed out.
        s.catalogue.store(nullptr, std::memory_order_release);
        s.language = language;
        return true;
    }
    std::string why;
    auto catalogue = std::make_unique<TCatalogue>();
    if (!plainCode(language)) {
        why = IETrF("%1 언어는 없습니다", language);
    } else if (catalogue->Load(cataloguePath(language, localeFolder), why)) {
        s.catalogue.store(catalogue.get(), std::memory_order_release);
        s.loaded.push_back(std::move(catalogue));
        s.language = language;
        return true;
    }
    if (problem) *problem = why;
    return false;
}

std::string IELanguage() {
    TLanguageState& s = state();
    std::lock_guard lock(s.change);
    return s.language;
}

TIELocaleVariables IELocaleVariablesOfProcess() {
    const auto get = [](const char* name) {
        const char* v = std::getenv(name);
        // An unset variable and an empty one look the same from here on.
        return std::string(v ? v : "");
    };
    return {get("LANGUAGE"), get("LC_ALL"), get("LC_MESSAGES"), get("LANG")};
}

namespace {

// "en_US.UTF-8@euro" is "en_US"; "C.UTF-8" is "C".
std::string localeName(const std::string& locale) {
    return locale.substr(0, locale.find_first_of(".@"));
}

// The language a locale name stands for, if the program speaks it: the whole
// name ("pt_BR"), then its language ("pt").
std::string spoken(const std::string& name,
                   const std::function<bool(const std::string&)>& available) {
    if (name.empty()) return {};
    if (available(name)) return name;
    const std::string language = name.substr(0, name.find('_'));
    // A name without "_" is its own language and has been asked for already, so it is not tried
    // twice.
    return language != name && available(language) ? language : std::string();
}

}  // namespace

std::string IELanguageOfLocale(const TIELocaleVariables& v,
                               const std::function<bool(const std::string&)>& available) {
    size_t from = 0;
    // With <= an empty list gives one empty entry, which spoken() turns down, and then the loop
    // ends. For "de_AT:fr" with only "fr" available, de_AT and de fail and fr is returned.
    while (from <= v.language.size()) {
        size_t to = v.language.find(':', from);
        if (to == std::string::npos) to = v.language.size();
        const std::string entry = localeName(v.language.substr(from, to - from));
        // These two name no language and are passed over, so later entries still get their turn.
        if (entry != "C" && entry != "POSIX")
            if (const std::string s = spoken(entry, available); !s.empty()) return s;
        from = to + 1;
    }
    const std::string& locale = !v.lcAll.empty()        ? v.lcAll
                                : !v.lcMessages.empty() ? v.lcMessages
                                                        : v.lang;
    const std::string name = localeName(locale);
    // An unset locale, "C" and "POSIX" ask for no translation, which differs from a language the
    // program lacks: that one gets English below if there is a catalogue for it.
    if (name.empty() || name == "C" || name == "POSIX") return kIESourceLanguage;
    if (const std::string s = spoken(name, available); !s.empty()) return s;
    return available("en") ? "en" : kIESourceLanguage;
}
