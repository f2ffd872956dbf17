// The store's text form and the in-memory store.
#include "framework/settings_store.h"

#include <algorithm>
#include <cstdint>

#include "framework/product.h"

namespace {

// Escapes the bytes that would break the line form: control bytes and 127, the backslash itself,
// "=" (it would end the name early) and "#" (at a line's start it would turn the setting into a
// comment).
bool needs_escape(unsigned char c) {
    return c < 32 || c == 127 || c == '\\' || c == '=' || c == '#';
}

// Each escaped byte becomes "\x" and two uppercase hex digits. For example, "=" (61) becomes
// "\x3D": 61 >> 4 is 3 and 61 & 15 is 13, which is "D".
void append_escaped(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_escape(c)) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Undoes append_escaped. Any backslash must begin a full "\xHH", so "a\x3Db" gives "a=b", while a
// trailing "\x3" fails because i + 3 reaches the end. A raw tab is accepted even though the writer
// escapes it.
bool unescape(std::string_view text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 32 && c != '\t') return false; // raw control bytes mean a damaged file
        if (c != '\\') {
            out += text[i];
            continue;
        }
        if (i + 3 >= text.size() || text[i + 1] != 'x') return false;
        const int hi = hex_digit(text[i + 2]), lo = hex_digit(text[i + 3]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
    }
    return true;
}

// An existing name keeps its position and takes the new value; only an unseen name is appended.
// This is also how a later duplicate line wins in parse.
void merge(KelSettingsValues& into, const std::string& name, const std::string& value) {
    auto it = std::find_if(into.begin(), into.end(), [&](const auto& p) { return p.first == name; });
    if (it != into.end())
        it->second = value;
    else
        into.emplace_back(name, value);
}

// Calls f(line) for each line of the text, without its line end, until f answers false;
// answers whether every line was taken.
template <class F> bool each_line(std::string_view text, F f) {
    // A last line without "\n" is still passed to f, and a text that ends in "\n" yields no empty
    // last line. For example, "a\n\nb" gives "a", "" and "b".
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (!f(text.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

// A line without the carriage return a file edited on another system leaves.
std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::string setting_line(std::string_view name, std::string_view value) {
    std::string line;
    append_escaped(line, name);
    line += '=';
    append_escaped(line, value);
    return line;
}

const char* header() {
    return "# " MELLORA_PRODUCT_NAME " settings: name=value, special bytes written as \\xHH\n";
}

} // namespace

// Values are written in vector order, one line each; duplicate names are not merged here.
std::string kel_settings_format(const KelSettingsValues& values) {
    std::string out = header();
    for (const auto& [name, value] : values)
        out += setting_line(name, value) + '\n';
    return out;
}

std::string kel_settings_template_text(const KelSettingsTemplate& fresh) {
    std::string out = header();
    out += "# A line that starts with \"#\" is a comment; a setting left out takes its default.\n";
    for (const KelSettingDescription& d : fresh) {
        out += "\n# " + d.comment + '\n';
        // A setting without a default gets a "#name=" line, so parse skips it and
        // kel_settings_update can later swap in the real value there.
        if (d.default_text.empty()) out += '#';
        out += setting_line(d.name, d.default_text) + '\n';
    }
    return out;
}

// Runs in two passes. The first copies the lines and rewrites each active line of a known name,
// recording the first "#name=" line of each name. The second places each value not yet written on
// its placeholder or at the end. For example, with "#gain=\nmode=a\n" and the values mode=b,
// gain=3, x=1, the result is "gain=3\nmode=b\nx=1\n".
std::string kel_settings_update(std::string_view text, const KelSettingsValues& values) {
    std::vector<std::string> lines;
    std::vector<bool> written(values.size(), false);
    std::vector<std::size_t> placeholder(values.size(), SIZE_MAX);
    auto find = [&](std::string_view name) -> std::size_t {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i].first == name) return i;
        return SIZE_MAX;
    };
    std::string name;
    each_line(text, [&](std::string_view line) {
        const std::string_view bare = without_cr(line);
        const size_t eq = bare.find('=');
        if (bare.empty() || eq == std::string_view::npos) {
            // Lines that are kept retain their raw text, including any "\r"; rewritten lines lose
            // it.
            lines.emplace_back(line);
            return true;
        }
        // "#name=": where a setting without a default goes once it has a value.
        const bool commented = bare.front() == '#';
        const std::size_t i =
            unescape(bare.substr(commented ? 1 : 0, eq - (commented ? 1 : 0)), name) ? find(name) : SIZE_MAX;
        if (i == SIZE_MAX) {
            lines.emplace_back(line);
        } else if (commented) {
            if (placeholder[i] == SIZE_MAX) placeholder[i] = lines.size();
            lines.emplace_back(line);
        } else {
            // An active name that appears on two lines gets both rewritten.
            lines.push_back(setting_line(values[i].first, values[i].second));
            written[i] = true;
        }
        return true;
    });
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (written[i]) continue;
        std::string active = setting_line(values[i].first, values[i].second);
        if (placeholder[i] != SIZE_MAX)
            lines[placeholder[i]] = std::move(active);
        else
            lines.push_back(std::move(active));
    }
    std::string out;
    // Every line gets "\n", so a text without a final line end gains one.
    for (const std::string& line : lines)
        out += line + '\n';
    return out;
}

// Blank lines and "#" lines are skipped. A line with no "=", or with an empty name, fails the
// whole text. "a=" gives a the empty value.
bool kel_settings_parse(std::string_view text, KelSettingsValues& values) {
    values.clear();
    KelSettingsValues parsed;
    std::string name, value;
    const bool whole = each_line(text, [&](std::string_view raw) {
        const std::string_view line = without_cr(raw);
        if (line.empty() || line.front() == '#') return true;
        const size_t eq = line.find('=');
        if (eq == 0 || eq == std::string_view::npos) return false;
        if (!unescape(line.substr(0, eq), name) || !unescape(line.substr(eq + 1), value)) return false;
        merge(parsed, name, value);
        return true;
    });
    if (!whole) return false;
    // values is replaced only after every line has parsed, so a failure leaves it empty.
    values = std::move(parsed);
    return true;
}

KelSettingsKey KelMemorySettingsStore::create_key(int scope, const KelSettingsTemplate& fresh) {
    // Only the two scopes index exists_ and values_. An existing key answers Existed even when
    // creation is set to fail.
    if (scope != kKelSettingsUser && scope != kKelSettingsMachine) return KelSettingsKey::Failed;
    if (exists_[scope]) return KelSettingsKey::Existed;
    if (fail_create_) return KelSettingsKey::Failed;
    exists_[scope] = true;
    for (const KelSettingDescription& d : fresh)
        if (!d.default_text.empty()) merge(values_[scope], d.name, d.default_text);
    return KelSettingsKey::Created;
}

bool KelMemorySettingsStore::key_exists(int scope) {
    return (scope == kKelSettingsUser || scope == kKelSettingsMachine) && exists_[scope];
}

bool KelMemorySettingsStore::read(int scope, std::string_view name, std::string& out) {
    if (!key_exists(scope)) return false;
    for (const auto& [n, v] : values_[scope])
        if (n == name) {
            out = v;
            return true;
        }
    return false;
}

bool KelMemorySettingsStore::write(int scope, const KelSettingsValues& values) {
    // Every name is checked before any merge, so a batch that holds an empty name changes nothing.
    if (!key_exists(scope) || fail_writes_) return false;
    for (const auto& [n, v] : values)
        if (n.empty()) return false;
    for (const auto& [n, v] : values)
        merge(values_[scope], n, v);
    return true;
}
