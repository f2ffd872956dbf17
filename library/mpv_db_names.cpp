#include "library/mpv_db_names.h"

#include <algorithm>
#include <array>

namespace {

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_letter(char c) {
    return is_upper(c) || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return is_upper(c) ? static_cast<char>(c + 32) : c;
}

// The second bytes of the accented capitals in UTF-8 (all begin with 0xC3): each letter
// U+00xx is 0xC3, xx - 0x40, and its small letter is 0x20 further on.
constexpr std::array<unsigned char, 24> kAccentedCapitals = {
    0x81, 0x89, 0x8D, 0x93, 0x9A, // Á É Í Ó Ú
    0x80, 0x88, 0x8C, 0x92, 0x99, // À È Ì Ò Ù
    0x82, 0x8A, 0x8E, 0x94, 0x9B, // Â Ê Î Ô Û
    0x84, 0x8B, 0x8F, 0x96, 0x9C, // Ä Ë Ï Ö Ü
    0x87, 0x91, 0x83, 0x95,       // Ç Ñ Ã Õ
};

// Length of the UTF-8 sequence that begins with this byte (1 for anything else).
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xC0 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    return 1;
}

constexpr std::array<std::string_view, 16> kReservedWords = {
    "print",  "if",      "else", "while",  "return",    "int",       "float", "complex",
    "struct", "typedef", "main", "module", "proto_hom", "resonator", "power", "open",
};

// Splits a text into lines (without their line feed); a last line without one counts.
template <class F> void for_each_line(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            f(text.substr(start), false);
            return;
        }
        f(text.substr(start, end - start), true);
        start = end + 1;
    }
}

} // namespace

std::string MpvDbNameKey(std::string_view display) {
    std::string key(display);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = lower(key[i]);
        if (static_cast<unsigned char>(key[i]) == 0xC3 && i + 1 < key.size()) {
            const auto second = static_cast<unsigned char>(key[i + 1]);
            if (std::find(kAccentedCapitals.begin(), kAccentedCapitals.end(), second) !=
                kAccentedCapitals.end())
                key[i + 1] = static_cast<char>(second + 0x20);
            ++i;
        }
    }
    return key;
}

std::string MpvDbIdentifierForm(std::string_view display) {
    std::string id;
    for (std::size_t i = 0; i < display.size();) {
        const char c = display[i];
        // One underscore per character, however many bytes it takes.
        const std::size_t length =
            std::min(sequence_length(static_cast<unsigned char>(c)), display.size() - i);
        if (is_letter(c))
            id += lower(c);
        else if (is_digit(c) && !id.empty())
            id += c;
        else
            id += '_';
        i += length;
    }
    return id;
}

std::string MpvDbSubpatchIdentifier(std::string_view display) {
    std::string id(display);
    for (char& c : id)
        c = c == ' ' ? '_' : lower(c);
    return id;
}

bool MpvDbIsReservedWord(std::string_view display) {
    const std::string id = MpvDbSubpatchIdentifier(display);
    return std::find(kReservedWords.begin(), kReservedWords.end(), id) != kReservedWords.end();
}

std::vector<std::string> MpvDbIncludedNames(std::string_view text) {
    static constexpr std::string_view kInclude = "#include \"";
    std::vector<std::string> names;
    for_each_line(text, [&](std::string_view line, bool ended) {
        if (line.size() + (ended ? 1 : 0) <= 11 || !line.starts_with(kInclude)) return;
        std::string_view name = line.substr(kInclude.size());
        name = name.substr(0, std::min(name.find('"'), name.size()));
        if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
        std::string spaced(name);
        for (char& c : spaced)
            c = c == '_' ? ' ' : lower(c);
        names.push_back(std::move(spaced));
    });
    return names;
}

std::string MpvDbRewriteLines(std::string_view text, const std::vector<MpvDbLineRule>& rules) {
    std::string out;
    out.reserve(text.size() + 64);
    for_each_line(text, [&](std::string_view line, bool) {
        // A line read from a text written on Windows keeps its carriage return, but the
        // rules compare what comes before it.
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) line.remove_suffix(1);
        auto rule = std::find_if(rules.begin(), rules.end(), [&](const MpvDbLineRule& r) {
            return r.kind == MpvDbLineRule::kPrefix ? line.starts_with(r.from) : line == r.from;
        });
        if (rule == rules.end())
            out += line;
        else if (rule->kind == MpvDbLineRule::kPrefix)
            out.append(rule->to).append(line.substr(rule->from.size()));
        else
            out += rule->to;
        if (cr) out += '\r';
        out += '\n';
    });
    return out;
}
