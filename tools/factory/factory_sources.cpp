/*
 * Reads the factory library's text sources and patches an instrument state text with a preset's
 * settings. read_preset_file carries folder and date forward onto each new preset and appends to
 * the caller's vector, so presets from earlier files can serve as bases and clash as duplicates.
 * read_midi_link_file reads header words until a "---" line and keeps every later line as it is.
 * apply_settings finds each setting's module block by its header and rewrites the one matching
 * line; settings apply in order, so a later one for the same name wins.
 */
#include "tools/factory/factory_sources.h"

#include <fstream>
#include <sstream>

namespace mellora::factory {

namespace {

// Strips spaces, tabs and carriage returns, so CRLF files read the same; " set a b c\r" becomes
// "set a b c", and an all-blank line becomes empty.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// The first word and the rest of the line.
void split_word(const std::string& line, std::string& word, std::string& rest) {
    // With no blank, the whole line is the word and rest is empty; rest is trimmed, so "comment
    // text" gives "text".
    const size_t blank = line.find_first_of(" \t");
    word = line.substr(0, blank);
    rest = blank == std::string::npos ? std::string() : trim(line.substr(blank));
}

// Checks the shape only: ten characters, dashes at positions 4 and 7, nothing but digits and
// dashes; the numbers' ranges are not checked.
bool is_valid_date(const std::string& d) {
    return d.size() == 10 && d[4] == '-' && d[7] == '-' &&
           d.find_first_not_of("0123456789-") == std::string::npos;
}

} // namespace

bool read_preset_file(const std::string& path, std::vector<PresetSource>& presets, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string folder, date, line;
    // Where this file's presets begin, so that the current preset and the final comment check only
    // see presets this file added, never an earlier file's.
    const size_t first = presets.size();
    int number = 0;
    auto fail = [&](const std::string& why) {
        error = path + ":" + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        std::string word, rest;
        split_word(line, word, rest);
        if (rest.empty()) return fail("\"" + word + "\" needs a value");
        // Taken afresh each line, because a push_back may move the vector and leave an older
        // pointer dangling.
        PresetSource* current = presets.size() > first ? &presets.back() : nullptr;
        if (word == "folder") {
            folder = rest;
        } else if (word == "date") {
            if (!is_valid_date(rest)) return fail("a date is written 2026-12-13");
            date = rest;
        } else if (word == "preset") {
            if (folder.empty() || date.empty()) return fail("a preset needs a folder and a date before it");
            // A preset's comment is checked when the next preset starts; the file's last preset is
            // checked after the loop.
            if (current && current->comment.empty()) return fail("the preset before has no comment");
            for (const PresetSource& p : presets)
                if (p.name == rest) return fail("a second preset named " + rest);
            presets.push_back({rest, folder, "", date, {}});
        } else if (!current) {
            return fail("\"" + word + "\" before the first preset");
        } else if (word == "comment") {
            current->comment = rest;
        } else if (word == "base") {
            // Searches all presets read so far, earlier files included; naming the current preset
            // itself is refused like an unknown name.
            const PresetSource* base = nullptr;
            for (const PresetSource& p : presets)
                if (p.name == rest) base = &p;
            if (!base || base == current) return fail("no earlier preset named " + rest);
            // Copying replaces the settings, so sets written before base would be lost; they must
            // follow it.
            if (!current->settings.empty()) return fail("base must come before the settings");
            current->settings = base->settings;
        } else if (word == "set") {
            std::istringstream fields(rest);
            Setting s;
            // Kept per setting, so apply_settings errors point at the set line, and for settings
            // copied from a base, at the base preset's line.
            s.where = path + ":" + std::to_string(number);
            // Whitespace splits the words: "set m gain 2" gives module m, setting gain, value 2; a
            // value cannot contain a blank.
            if (!(fields >> s.module >> s.name >> s.value))
                return fail("set needs a module, a setting and a value");
            std::string extra;
            if (fields >> extra) return fail("set takes three words");
            current->settings.push_back(s);
        } else {
            return fail("unknown word \"" + word + "\"");
        }
    }
    if (presets.size() > first && presets.back().comment.empty())
        return fail("the last preset has no comment");
    return true;
}

bool read_midi_link_file(const std::string& path, MidiLinkSource& map, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        // Once "---" is seen, every line, blank, '#' or another "---", is kept with its newline.
        if (body) {
            map.text += line + "\n";
            continue;
        }
        if (trim(line) == "---") {
            body = true;
            continue;
        }
        std::string word, rest;
        split_word(trim(line), word, rest);
        // A repeated header word overwrites the earlier value; the date is only checked at the
        // end.
        if (word == "name")
            map.name = rest;
        else if (word == "comment")
            map.comment = rest;
        else if (word == "date")
            map.date = rest;
        else if (!word.empty() && word[0] != '#') {
            error = path + ": unknown word \"" + word + "\"";
            return false;
        }
    }
    if (map.name.empty() || !is_valid_date(map.date) || !body) {
        error = path + ": needs a name, a date and the map after a line \"---\"";
        return false;
    }
    return true;
}

bool apply_settings(std::string& text, const std::vector<Setting>& settings, std::string& error) {
    for (const Setting& s : settings) {
        // A module block: "  <type> <name> version N", "  {", settings, "  }".
        const std::string header = " " + s.module + " version ";
        size_t at = 0;
        size_t block = std::string::npos;
        while ((at = text.find(header, at)) != std::string::npos) {
            // With no newline before the match, rfind gives npos and npos + 1 wraps to 0, the
            // text's first line.
            const size_t line_start = text.rfind('\n', at) + 1;
            // Only a line indented by exactly two spaces is a module header; deeper lines
            // containing the same text are skipped.
            if (text.compare(line_start, 2, "  ") == 0 && text[line_start + 2] != ' ') {
                block = at;
                break;
            }
            ++at;
        }
        if (block == std::string::npos) {
            error = s.where + ": the instrument has no module " + s.module;
            return false;
        }
        const size_t end = text.find("\n  }", block);
        // The "  {" line is scanned too; its word "{" matches no setting name.
        size_t line = text.find('\n', block) + 1;
        bool found = false;
        while (line < end) {
            const size_t next = text.find('\n', line);
            std::string word, rest;
            split_word(trim(text.substr(line, next - line)), word, rest);
            if (word == s.name) {
                // The whole line is rewritten with a five-space indent: "   gain 1  # x" with
                // value 2 becomes "     gain 2".
                text.replace(line, next - line, "     " + s.name + " " + s.value);
                found = true;
                break;
            }
            line = next + 1;
        }
        if (!found) {
            error = s.where + ": " + s.module + " has no setting " + s.name;
            return false;
        }
    }
    return true;
}

} // namespace mellora::factory
