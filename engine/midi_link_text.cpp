/*
 * Writes MIDI links as nested sections and link lines, and reads them back. The writer keeps a
 * stack of open section names and closes only those that the next path no longer shares. The
 * reader keeps the current path as a stack that the section marks push and pop, and hands each
 * completed link to the callback.
 */
#include "engine/midi_link_text.h"

#include <charconv>
#include <cmath>

#include "engine/text_stream.h"

namespace {

// Six significant digits in the shortest general form, as the default stream formatting
// writes them: 0 is "0", 1 is "1", 0.5 is "0.5".
void append_float(std::string& out, float v) {
    // to_chars ignores the locale, so the decimal point stays a dot; 32 characters hold any
    // six-digit general float.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    out.append(buf, r.ptr);
}

// Closes open sections until keep remain, writing one line and removing two spaces of indent for
// each.
void close_sections(std::string& out, std::vector<std::string>& open, std::string& indent, std::size_t keep) {
    while (open.size() > keep) {
        indent.resize(indent.size() - 2);
        out += indent;
        out += "}\n";
        open.pop_back();
    }
}

bool whole_int(std::string_view word, int32_t& out) {
    std::size_t used = 0;
    int v = 0;
    // used must reach the end of the word, so "12x" is rejected rather than read as 12.
    if (word.empty() || !parse_int(word, v, &used) || used != word.size()) return false;
    out = v;
    return true;
}

bool whole_float(std::string_view word, float& out) {
    std::size_t used = 0;
    float v = 0;
    // Infinity and NaN are rejected.
    if (word.empty() || !parse_float(word, v, &used) || used != word.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

} // namespace

void midi_link_export_add(midi_link_export& out, const midi_link_text_link& link, std::string type_name) {
    // Every list gets one entry, so index i names the same link in all seven lists.
    out.type_names.push_back(std::move(type_name));
    out.paths.push_back(link.path);
    out.param_ids.push_back(link.param_id);
    out.channels.push_back(link.channel);
    out.controllers.push_back(link.controller);
    out.mins.push_back(link.min);
    out.maxs.push_back(link.max);
}

std::string midi_link_text_write(const midi_link_export& links) {
    std::string out;
    std::vector<std::string> open;
    std::string indent;
    for (std::size_t i = 0; i < links.paths.size(); ++i) {
        const std::vector<std::string>& path = links.paths[i];
        // A link with no path has no name to write and is skipped.
        if (path.empty()) continue;
        const std::size_t sections = path.size() - 1;
        // The open sections that still lead to this link stay open; the rest close.
        std::size_t shared = 0;
        // With sections mo and Filters open and the path mo, Osc, Volume, 1 section is shared, so
        // Filters closes and Osc opens.
        while (shared < open.size() && shared < sections && open[shared] == path[shared])
            ++shared;
        close_sections(out, open, indent, shared);
        for (std::size_t k = shared; k < sections; ++k) {
            out += indent;
            out += "{ ";
            out += path[k];
            out += '\n';
            indent += "  ";
            open.push_back(path[k]);
        }
        out += indent;
        out += path.back();
        // The parameter, channel and controller follow the link's name, then the min and max.
        for (int32_t n : {links.param_ids[i], links.channels[i], links.controllers[i]}) {
            out += ' ';
            out += std::to_string(n);
        }
        out += ' ';
        append_float(out, links.mins[i]);
        out += ' ';
        append_float(out, links.maxs[i]);
        out += '\n';
    }
    // Every section still open is closed, so the text ends with no indent.
    close_sections(out, open, indent, 0);
    return out;
}

bool midi_link_text_read(std::string_view text, const std::function<bool(const midi_link_text_link&)>& add) {
    KelTextReader in(text);
    // path works as a stack: "{" pushes a section, "}" pops it, and a link line pushes its own
    // name only while add runs.
    midi_link_text_link link;
    for (;;) {
        const char c = in.peek_char();
        if (c == '\0' && in.at_end()) return true;
        if (c == '{') {
            in.get_char();
            std::string_view name = in.next_token();
            if (name.empty()) return false;
            link.path.emplace_back(name);
        } else if (c == '}') {
            in.get_char();
            if (link.path.empty()) return false;
            link.path.pop_back();
        } else {
            link.path.emplace_back(in.next_token());
            const bool ok = whole_int(in.next_token(), link.param_id) &&
                            whole_int(in.next_token(), link.channel) &&
                            whole_int(in.next_token(), link.controller) &&
                            whole_float(in.next_token(), link.min) && whole_float(in.next_token(), link.max);
            if (!ok || !add(link)) return false;
            link.path.pop_back();
        }
    }
}
