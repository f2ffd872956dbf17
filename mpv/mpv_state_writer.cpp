#include "mpv/mpv_state_writer.h"

#include <cstdio>

#include "framework/kel_utf8_converter.h"

namespace {

enum class Where { kContent, kAttribute };

void append_escaped(std::string& out, std::string_view text, Where where) {
    const std::string utf8 = KelUTF8Converter::ToUtf8(text);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\r':
            out += "&#13;";
            break;
        case '\t':
            out += where == Where::kAttribute ? "&#9;" : "\t";
            break;
        case '\n':
            out += where == Where::kAttribute ? "&#10;" : "\n";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += '?';
            } else if (c == '\xEF' && i + 2 < utf8.size() && utf8[i + 1] == '\xBF' &&
                       (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF')) {
                out += '?'; // U+FFFE and U+FFFF are not XML characters
                i += 2;
            } else {
                out += c;
            }
            break;
        }
    }
}

void append_attribute(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(out, value, Where::kAttribute);
    out += '"';
}

void append_attribute(std::string& out, const char* name, int value) {
    append_attribute(out, name, std::string_view(std::to_string(value)));
}

void append_flag(std::string& out, const char* name, bool value) {
    append_attribute(out, name, std::string_view(value ? "true" : "false"));
}

void append_text_element(std::string& out, const char* name, std::string_view text) {
    out += '<';
    out += name;
    out += '>';
    append_escaped(out, text, Where::kContent);
    out += "</";
    out += name;
    out += ">\n";
}

void append_path_element(std::string& out, const char* name, const MpvLibraryPath& path) {
    out += '<';
    out += name;
    out += '>';
    for (const std::string& node : path) {
        append_escaped(out, node, Where::kContent);
        out += "<separator/>";
    }
    out += "</";
    out += name;
    out += ">\n";
}

const char* document_type_word(int type) {
    switch (type) {
    case kMpvDocumentVarnex:
        return "varnex";
    case kMpvDocumentMellora:
        return "mellora";
    default:
        return "unknown";
    }
}

void append_program(std::string& out, int number, const MpvParsedProgram& program,
                    std::string_view default_program_text) {
    out += "<mpv-midi-program";
    append_attribute(out, "number", number);
    append_attribute(out, "name", program.name);
    append_attribute(out, "database-key", program.database_key);
    append_attribute(out, "database-date", mpv_write_state_date(program.date));
    append_flag(out, "dirty", program.dirty);
    append_attribute(out, "session-id", program.session_id);
    append_flag(out, "initialized", program.initialized);
    out += '>';
    // An untouched program is written empty: the reader's bank fills in the default.
    if (!(program.name == "Empty" && program.text == default_program_text))
        append_escaped(out, program.text, Where::kContent);
    out += "</mpv-midi-program>\n";
}

void append_document(std::string& out, const MpvParsedDocument& document) {
    out += "<document";
    append_attribute(out, "type", std::string_view(document_type_word(document.type)));
    append_attribute(out, "version", document.version);
    out += ">\n";
    append_path_element(out, "midilink", document.midilink_path);
    append_text_element(out, "midilink_source", document.midilink_source);
    append_text_element(out, "midilink_name", document.midilink_name);
    if (!document.locked_data.empty()) append_text_element(out, "locked_data", document.locked_data);
    out += "</document>\n";
}

} // namespace

std::string mpv_write_state_date(const std::tm& local) {
    if (local.tm_mday == 0) return {};
    std::tm copy = local;
    const std::time_t t = mktime(&copy);
    std::tm utc{};
    if (gmtime_r(&t, &utc) == nullptr || utc.tm_year + 1900 < 0 || utc.tm_year + 1900 > 9999) return {};
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string mpv_write_state(const MpvParsedState& state, std::string_view default_program_text) {
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<!DOCTYPE mpv-state SYSTEM \"mpv-state.dtd\">\n";
    out += "<mpv-state version=\"3\"";
    append_attribute(out, "midi-channel", state.midi_channel);
    append_flag(out, "omni-mode", state.omni);
    append_attribute(out, "polyphony", state.polyphony);
    out += ">\n";
    if (state.bank) {
        out += "<mpv-midi-bank";
        append_attribute(out, "current-program", state.bank->current_program);
        out += ">\n";
        for (int i = 0; i < MpvParsedBank::kPrograms; ++i)
            if (state.bank->programs[i].present)
                append_program(out, i + 1, state.bank->programs[i], default_program_text);
        out += "</mpv-midi-bank>\n";
    }
    for (const MpvParsedDocument& document : state.documents)
        append_document(out, document);
    out += "</mpv-state>\n";
    return out;
}
