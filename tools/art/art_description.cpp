/*
 * Turns the artwork description text into statements and answers lookups on them.
 * parse_description splits each line into a verb, plain words, key=value options and quoted texts,
 * and appends one Statement per line that has a verb. read_description only loads a file's bytes
 * and passes them on. Afterwards option, number and all query the parsed statements, and
 * parse_colour converts a colour word.
 */
#include "tools/art/art_description.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mellora::art {

std::string Statement::option(const std::string& key, const std::string& fallback) const {
    const auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
}

std::optional<double> Statement::number(const std::string& key) const {
    const auto it = options.find(key);
    if (it == options.end() || it->second.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    // The whole value must be a number: "2.5" gives 2.5, but "2.5mm" gives nullopt because end
    // stops at the 'm'.
    if (end == nullptr || *end != '\0') return std::nullopt;
    return v;
}

std::vector<const Statement*> Description::all(const std::string& verb) const {
    // The pointers point into statements, so they stay valid only while that vector is unchanged.
    std::vector<const Statement*> out;
    for (const Statement& s : statements)
        if (s.verb == verb) out.push_back(&s);
    return out;
}

bool parse_description(const std::string& text, const std::string& name, Description& out,
                       std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        Statement s;
        // Lines count from 1, blank and comment lines included, so the numbers in messages match
        // the file.
        s.where = name + ":" + std::to_string(number);
        std::size_t i = 0;
        bool first = true;
        while (i < line.size()) {
            const char c = line[i];
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
                continue;
            }
            // "#" and a blank (or the line's end) start a comment; "#RRGGBB" is a colour
            if (c == '#' && (i + 1 == line.size() || line[i + 1] == ' ' || line[i + 1] == '\t')) break;
            if (c == '"') {
                std::string t;
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    // A backslash takes the next character as it is. A backslash that ends the
                    // line is kept as itself.
                    if (line[i] == '\\' && i + 1 < line.size()) {
                        t += line[i + 1];
                        i += 2;
                    } else if (line[i] == '"') {
                        closed = true;
                        ++i;
                        break;
                    } else {
                        t += line[i++];
                    }
                }
                if (!closed) {
                    error = s.where + ": a quoted text is not closed";
                    // Statements from earlier lines stay appended to out.
                    return false;
                }
                s.texts.push_back(t);
                // A quoted text leaves first set, so the verb is the first unquoted word even
                // after a quote.
                continue;
            }
            std::size_t j = i;
            // Only blanks end a word, so a quote inside a word stays part of that word.
            while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
                ++j;
            const std::string word = line.substr(i, j - i);
            i = j;
            const std::size_t eq = word.find('=');
            // The first word is the verb even if it contains "=". "=x" has eq at 0 and stays a
            // plain word, and a repeated key keeps its last value.
            if (first)
                s.verb = word;
            else if (eq != std::string::npos && eq > 0)
                s.options[word.substr(0, eq)] = word.substr(eq + 1);
            else
                s.words.push_back(word);
            first = false;
        }
        // Lines with no verb, such as blank or comment-only ones, add nothing.
        if (!s.verb.empty()) out.statements.push_back(std::move(s));
    }
    return true;
}

bool read_description(const std::string& path, Description& out, std::string& error) {
    // In binary mode a \r before each newline reaches the parser, which skips it as a blank.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse_description(text.str(), path, out, error);
}

std::optional<Rgba> parse_colour(const std::string& text) {
    if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
    unsigned v[4] = {0, 0, 0, 255};
    // Reads three or four pairs of hex digits, and alpha stays 255 for the seven-character form.
    // For example, "#FF8000" gives 1, about 0.502, 0 and 1.
    for (std::size_t k = 0; k * 2 + 1 < text.size(); ++k) {
        unsigned byte = 0;
        for (std::size_t d = 0; d < 2; ++d) {
            const char c = text[1 + k * 2 + d];
            byte <<= 4;
            if (c >= '0' && c <= '9')
                byte |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                byte |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                byte |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        v[k] = byte;
    }
    return Rgba{v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, v[3] / 255.0};
}

} // namespace mellora::art
