/*
 * Reads an mpv-state XML text through expat's push interface, with a StateReader receiving expat's
 * start, end and character callbacks through the user-data pointer. The reader keeps a stack of
 * element codes. A start records the attributes of the state, a document, the MIDI bank and its
 * programs, or the performance. An end commits a finished document or program and closes an open
 * path or section. Character data is appended to whichever string the innermost element maps to.
 * Any refusal goes through stop, which keeps the first reason and halts expat, so mpv_parse_state
 * fails with that reason and only a complete read reaches the caller.
 */
#include "mpv/mpv_xml_state_parser.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "library/kel_xml_push.h"

namespace {

// The deepest legitimate element is a separator inside a document's path (depth 4); a
// text nested far deeper was not written by a plug-in and is refused before it can
// cost more than a little memory.
constexpr int kMaxDepth = 32;
// A state holds one document, a few at most; each parsed document costs some hundred
// bytes for the dozen bytes of an empty element, so their number is bounded too.
constexpr std::size_t kMaxDocuments = 64;

// Each name appears once, so the linear scan in element_code finds at most one match.
struct ElementName {
    const char* name;
    int code;
};
constexpr ElementName kElements[] = {
    {"mpv-state", kMpvElementState},
    {"document", kMpvElementDocument},
    {"patch", kMpvElementPatch},
    {"preset", kMpvElementPreset},
    {"midilink", kMpvElementMidiLink},
    {"patch_source", kMpvElementPatchSource},
    {"preset_source", kMpvElementPresetSource},
    {"midilink_source", kMpvElementMidiLinkSource},
    {"locked_data", kMpvElementLockedData},
    {"preset_name", kMpvElementPresetName},
    {"midilink_name", kMpvElementMidiLinkName},
    {"separator", kMpvElementSeparator},
    {"mpv-midi-bank", kMpvElementMidiBank},
    {"mpv-midi-program", kMpvElementMidiProgram},
    {"performance", kMpvElementPerformance},
    {"performance-path", kMpvElementPerformancePath},
    {"performance-name", kMpvElementPerformanceName},
    {"performance-preset-name", kMpvElementPerformancePresetName},
    {"performance-preset-data", kMpvElementPerformancePresetData},
    {"performance-midilink-data", kMpvElementPerformanceMidiLinkData},
};

// Comparison is exact and case-sensitive; an unknown name becomes kMpvElementOther, which start
// ignores except at the root, where it fails the root check.
int element_code(const char* name) {
    for (const ElementName& e : kElements)
        if (std::strcmp(e.name, name) == 0) return e.code;
    return kMpvElementOther;
}

// expat passes attributes as name/value pairs ending with a null name, hence the step of two; the
// first pair with a matching name wins.
const char* attribute(const char** atts, const char* name) {
    for (; atts[0] != nullptr; atts += 2)
        if (std::strcmp(atts[0], name) == 0) return atts[1];
    return nullptr;
}

// The usual decimal conversion: leading blanks and a sign, digits up to the first other
// character, 0 when there are none; values beyond int are held at its bounds.
int int_attribute(const char** atts, const char* name, int fallback) {
    const char* value = attribute(atts, name);
    if (value == nullptr) return fallback;
    // Base 10 with no end pointer checked: "12x" gives 12, "abc" gives 0, and "5000000000" is
    // clamped to INT_MAX (2147483647).
    const long long n = std::strtoll(value, nullptr, 10);
    return static_cast<int>(std::clamp<long long>(n, INT_MIN, INT_MAX));
}

bool bool_attribute(const char** atts, const char* name, bool fallback) {
    const char* value = attribute(atts, name);
    if (value == nullptr) return fallback;
    // Only the exact lowercase words count: "TRUE", "1" or "yes" fall back like a missing
    // attribute.
    if (std::strcmp(value, "true") == 0) return true;
    if (std::strcmp(value, "false") == 0) return false;
    return fallback;
}

std::string text_attribute(const char** atts, const char* name, const char* fallback) {
    const char* value = attribute(atts, name);
    return value != nullptr ? value : fallback;
}

// False both when the attribute is missing and when it holds any word other than "builder".
bool builder_attribute(const char** atts) {
    const char* value = attribute(atts, "state");
    return value != nullptr && std::strcmp(value, "builder") == 0;
}

int document_type(const std::string& word) {
    if (word == "varnex") return kMpvDocumentVarnex;
    if (word == "mellora") return kMpvDocumentMellora;
    return kMpvDocumentUnknown;
}

// Up to `width` decimal digits (at least one) at text[pos].
bool read_field(std::string_view text, std::size_t& pos, int width, int& value) {
    // Reset first, so a field with no digits reports false with value 0.
    value = 0;
    int digits = 0;
    // Greedy up to the width, stopping at the first non-digit: "2024-" at width 4 gives 2024 and
    // leaves pos on '-', and "7:" at width 2 gives 7.
    while (digits < width && pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos, ++digits;
    }
    return digits > 0;
}

// Builds an MpvParsedState from expat events; documents and programs are assembled in members and
// moved into the output only when their end tag arrives.
class StateReader {
  public:
    StateReader(XML_Parser parser, MpvParsedState& out) : parser_(parser), out_(out) {}

    void start(const char* name, const char** atts) {
        // The depth check comes before the push, so the stack never grows beyond kMaxDepth; the
        // 33rd nested element stops the parse.
        if (static_cast<int>(stack_.size()) >= kMaxDepth) return stop("elements nested too deeply");
        const int code = element_code(name);
        // Only the first element is checked; an mpv-state met deeper is pushed but its attributes
        // are skipped by the size test below.
        if (stack_.empty() && code != kMpvElementState) return stop("not an mpv-state text");
        // Every accepted start is pushed, known or not, so each end pops the code of its own
        // element.
        stack_.push_back(code);
        switch (code) {
        case kMpvElementState:
            if (stack_.size() == 1) {
                out_.version = int_attribute(atts, "version", 1);
                out_.midi_channel = int_attribute(atts, "midi-channel", 1);
                out_.omni = bool_attribute(atts, "omni-mode", true);
                out_.polyphony = int_attribute(atts, "polyphony", 8);
            }
            break;
        case kMpvElementDocument:
            // Only committed documents are counted: with 64 already read, the 65th document start
            // stops the parse.
            if (out_.documents.size() >= kMaxDocuments) return stop("too many documents");
            document_.emplace();
            document_->type = document_type(text_attribute(atts, "type", "unknown"));
            document_->version = int_attribute(atts, "version", 1);
            document_->builder = builder_attribute(atts);
            break;
        case kMpvElementPatch:
        case kMpvElementPreset:
        case kMpvElementMidiLink:
            // A path element outside an open document leaves path_ null, so its text and
            // separators are dropped.
            if (document_) {
                // path_ points into the optional document, which stays in place until the
                // document's end resets it and clears path_.
                path_ = code == kMpvElementPatch    ? &document_->patch_path
                        : code == kMpvElementPreset ? &document_->preset_path
                                                    : &document_->midilink_path;
                start_path();
            }
            break;
        case kMpvElementPerformancePath:
            // A performance-path outside a performance is ignored like a path outside a document.
            if (performance_open_) {
                path_ = &out_.performance->path;
                start_path();
            }
            break;
        case kMpvElementMidiBank:
            // A second bank element replaces the first along with all its programs.
            out_.bank.emplace();
            out_.bank->current_program = int_attribute(atts, "current-program", 1);
            bank_open_ = true;
            break;
        case kMpvElementMidiProgram:
            start_program(atts);
            break;
        case kMpvElementPerformance:
            // As with the bank, a second performance element replaces the first.
            out_.performance.emplace();
            out_.performance->polyphony = int_attribute(atts, "polyphony", 4);
            out_.performance->builder = builder_attribute(atts);
            performance_open_ = true;
            break;
        default:
            break;
        }
    }

    void end() {
        // An end with nothing on the stack is ignored instead of popping an empty vector.
        if (stack_.empty()) return;
        const int code = stack_.back();
        stack_.pop_back();
        switch (code) {
        case kMpvElementDocument:
            // A document is committed only at its end tag, so one cut off by a stop never reaches
            // the output; path_ is cleared because it pointed into the reset document.
            if (document_) out_.documents.push_back(std::move(*document_));
            document_.reset();
            path_ = nullptr;
            break;
        case kMpvElementSeparator:
            // Path names are the text gathered before each separator, not inside it:
            // "<patch>Root<separator/>Bank<separator/></patch>" yields {"Root", "Bank"}, and text
            // inside a separator element is never collected.
            if (path_ != nullptr) path_->push_back(std::move(path_element_));
            path_element_.clear();
            break;
        case kMpvElementPatch:
        case kMpvElementPreset:
        case kMpvElementMidiLink:
        case kMpvElementPerformancePath:
            path_ = nullptr;
            // Text after the last separator is dropped rather than becoming a name.
            path_element_.clear();
            break;
        case kMpvElementMidiProgram:
            // program_index_ is set only while a bank is open, so the bank exists here; a later
            // program with the same number overwrites the earlier one.
            if (program_index_ >= 0) out_.bank->programs[program_index_] = std::move(program_);
            program_index_ = -1;
            break;
        case kMpvElementMidiBank:
            bank_open_ = false;
            program_index_ = -1;
            break;
        case kMpvElementPerformance:
            performance_open_ = false;
            path_ = nullptr;
            break;
        default:
            break;
        }
    }

    // Expat hands over whole characters, already checked as UTF-8, which is this
    // system's own code page: the text needs no conversion.
    void characters(std::string_view piece) {
        // Text is gathered only for the innermost element, and expat may deliver it in several
        // pieces, hence the append.
        if (stack_.empty()) return;
        if (std::string* target = text_of(stack_.back())) target->append(piece);
    }

    void stop(const char* reason) {
        // The first reason is kept, so a later stop cannot replace the cause that ended the parse.
        if (reason_.empty()) reason_ = reason;
        // Not resumable: the push then reports an aborted parse, and mpv_parse_state fails.
        XML_StopParser(parser_, XML_FALSE);
    }

    const std::string& reason() const { return reason_; }

  private:
    void start_path() {
        // A patch, preset or midilink element met again in the same document starts its path
        // afresh instead of extending it.
        path_->clear();
        path_element_.clear();
    }

    void start_program(const char** atts) {
        program_index_ = -1;
        if (!bank_open_) return;
        // Numbers are 1-based as written; one outside the bank is read and dropped.
        const int number = int_attribute(atts, "number", 1);
        if (number < 1 || number > MpvParsedBank::kPrograms) return;
        program_index_ = number - 1;
        // Reset so that no field carries over from the previous program.
        program_ = MpvParsedProgram{};
        program_.present = true;
        program_.name = text_attribute(atts, "name", "Empty");
        program_.database_key = int_attribute(atts, "database-key", 0);
        // The date is left all zero when missing or unreadable, since mpv_read_state_date leaves
        // its output untouched on failure.
        if (const char* date = attribute(atts, "database-date")) mpv_read_state_date(date, program_.date);
        program_.dirty = bool_attribute(atts, "dirty", false);
        program_.session_id = text_attribute(atts, "session-id", "none");
        program_.initialized = bool_attribute(atts, "initialized", false);
    }

    // Maps the innermost element to the string that collects its text: path and program elements
    // first, then document fields while a document is open, then performance fields while a
    // performance is open; null drops the text.
    std::string* text_of(int code) {
        switch (code) {
        case kMpvElementPatch:
        case kMpvElementPreset:
        case kMpvElementMidiLink:
        case kMpvElementPerformancePath:
            return path_ != nullptr ? &path_element_ : nullptr;
        case kMpvElementMidiProgram:
            return program_index_ >= 0 ? &program_.text : nullptr;
        default:
            break;
        }
        if (document_) {
            switch (code) {
            case kMpvElementPatchSource:
                return &document_->patch_source;
            case kMpvElementPresetSource:
                return &document_->preset_source;
            case kMpvElementMidiLinkSource:
                return &document_->midilink_source;
            case kMpvElementLockedData:
                return &document_->locked_data;
            case kMpvElementPresetName:
                return &document_->preset_name;
            case kMpvElementMidiLinkName:
                return &document_->midilink_name;
            default:
                break;
            }
        }
        if (performance_open_) {
            switch (code) {
            case kMpvElementPerformanceName:
                return &out_.performance->name;
            case kMpvElementPerformancePresetName:
                return &out_.performance->preset_name;
            case kMpvElementPerformancePresetData:
                return &out_.performance->preset_data;
            case kMpvElementPerformanceMidiLinkData:
                return &out_.performance->midilink_data;
            default:
                break;
            }
        }
        return nullptr;
    }

    XML_Parser parser_;
    MpvParsedState& out_;
    std::vector<int> stack_;
    std::string reason_;
    std::optional<MpvParsedDocument> document_;
    MpvLibraryPath* path_ = nullptr;
    std::string path_element_;
    bool bank_open_ = false;
    int program_index_ = -1;
    MpvParsedProgram program_;
    bool performance_open_ = false;
};

// These trampolines cast the user data back to the StateReader registered in mpv_parse_state.
void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** atts) {
    static_cast<StateReader*>(user)->start(name, atts);
}

void XMLCALL on_end(void* user, const XML_Char*) {
    static_cast<StateReader*>(user)->end();
}

void XMLCALL on_characters(void* user, const XML_Char* s, int len) {
    // expat's text is not null-terminated, so the length is carried in the view.
    static_cast<StateReader*>(user)->characters(std::string_view(s, static_cast<std::size_t>(len)));
}

// A state never declares entities: a text that does is refused outright, so nothing can
// expand itself.
void XMLCALL on_entity_declaration(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<StateReader*>(user)->stop("entity declarations are not allowed");
}

// A reference to an entity that nobody declared: expat would drop it silently from the
// text (the document names an external DTD it does not read); refused instead.
void XMLCALL on_skipped_entity(void* user, const XML_Char*, int) {
    static_cast<StateReader*>(user)->stop("undeclared entity");
}

} // namespace

bool mpv_read_state_date(std::string_view text, std::tm& local) {
    // "%4u-%2u-%2uT%2u:%2u:%2uZ": the six fields decide; what follows them does not.
    int f[6];
    // Year up to 4 digits, others up to 2, each followed by its separator from kAfter:
    // "2024-03-05T07:08:09Z" gives {2024, 3, 5, 7, 8, 9}, and "24-3-5T7:8:9" reads year 24.
    constexpr int kWidths[6] = {4, 2, 2, 2, 2, 2};
    constexpr char kAfter[5] = {'-', '-', 'T', ':', ':'};
    std::size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        if (!read_field(text, pos, kWidths[i], f[i])) return false;
        if (i < 5) {
            if (pos >= text.size() || text[pos] != kAfter[i]) return false;
            ++pos;
        }
    }
    // Fields out of their ranges are damage, not a date to roll over.
    if (f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] > 23 || f[4] > 59 || f[5] > 60) return false;
    std::tm utc{};
    // std::tm counts years from 1900 and months from 0.
    utc.tm_year = f[0] - 1900;
    utc.tm_mon = f[1] - 1;
    utc.tm_mday = f[2];
    utc.tm_hour = f[3];
    utc.tm_min = f[4];
    utc.tm_sec = f[5];
    // timegm reads the fields as UTC and normalises utc in place, which is why the year is checked
    // afterwards: 9999-12-31T23:59:60Z comes back as year 10000.
    const std::time_t t = timegm(&utc);
    // The last second of year 9999 plus a leap second rolls into a year no writer can
    // give back in four digits.
    if (utc.tm_year + 1900 > 9999) return false;
    std::tm result{};
    // localtime_r converts into a local buffer, so `local` changes only after a successful
    // conversion.
    if (localtime_r(&t, &result) == nullptr) return false;
    local = result;
    return true;
}

bool mpv_parse_state(std::string_view text, MpvParsedState& out, std::string* error) {
    KelXmlParser parser = kel_xml_parser_create("UTF-8");
    if (!parser) {
        if (error) *error = "XML error : out of memory at line 0.";
        return false;
    }
    XML_Parser p = parser.get();
    // The parse fills a local state, so `out` stays as it was on any failure.
    MpvParsedState state;
    StateReader reader(p, state);
    // The reader lives on this stack frame for the whole push, which is as long as expat uses the
    // pointer.
    XML_SetUserData(p, &reader);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_characters);
    // These two handlers make any entity declaration or skipped entity stop the parse.
    XML_SetEntityDeclHandler(p, on_entity_declaration);
    XML_SetSkippedEntityHandler(p, on_skipped_entity);
    if (!kel_xml_push(p, text)) {
        if (error) {
            const std::string reason = !reader.reason().empty() ? reader.reason() : kel_xml_error(p);
            char line[64];
            std::snprintf(line, sizeof line, " at line %lu.",
                          static_cast<unsigned long>(XML_GetCurrentLineNumber(p)));
            *error = "XML error : " + reason + line;
        }
        return false;
    }
    out = std::move(state);
    return true;
}
