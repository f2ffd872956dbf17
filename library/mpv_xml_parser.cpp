/*
 * Reads an exchange document into the parser's records through expat's callbacks, which all
 * forward to a Reader. The Reader keeps a stack of frames, one per open element. At a start tag it
 * attaches a new record to the innermost enclosing document, folder, patch or module and fills it
 * from the attributes. At an end tag it hands the text gathered since the last tag to the
 * innermost object record, chosen by the element's name. Parse wires the callbacks, pushes the
 * text, and keeps the error text and line when the parse stops.
 */
#include "library/mpv_xml_parser.h"

#include <algorithm>
#include <cstring>

#include "engine/report.h"
#include "library/kel_db_column.h"
#include "library/kel_xml_push.h"

MpvXml::MpvXml() = default;
MpvXml::~MpvXml() = default;

namespace {

// Lets Innermost find an enclosing element by its role; reference and text elements are kOther.
enum class Kind { kDocument, kFolder, kPatch, kModule, kPreset, kMidiLink, kPerformance, kOther };

// One open element: its name and, for an object element, its record.
struct Frame {
    std::string name;
    Kind kind = Kind::kOther;
    // Null for presets, MIDI links, performances and non-object elements, so Container() skips
    // past them.
    MpvXml* container = nullptr; // document, folder, patch, module
    // Null for the document frame and for reference and text elements, so Object() skips past
    // them.
    XmlObject* object = nullptr; // every object record
};

// Expat passes name/value pairs in one null-terminated array, so the scan steps by two; null when
// the attribute is absent.
const char* attribute(const XML_Char** attributes, const char* name) {
    for (int i = 0; attributes[i]; i += 2)
        if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    return nullptr;
}

// A missing attribute reads as "Unknown", the same as the record defaults, so an absent value and
// one never set look alike.
std::string text_attribute(const XML_Char** attributes, const char* name) {
    const char* value = attribute(attributes, name);
    return value ? value : "Unknown";
}

// Only the exact text "true" counts; "1" or "TRUE" read as false.
bool bool_attribute(const XML_Char** attributes, const char* name) {
    const char* value = attribute(attributes, name);
    return value && std::strcmp(value, "true") == 0;
}

int int_attribute(const XML_Char** attributes, const char* name) {
    return KelDbParseInt(attribute(attributes, name));
}

// The date starts all zero, and an empty text is passed as null rather than as an empty string.
std::tm date_of(const std::string& text) {
    std::tm date{};
    KelDbReadValue(date, text.empty() ? nullptr : text.c_str());
    return date;
}

class Reader {
  public:
    Reader(MpvXmlParser& document, XML_Parser parser) : document_(document), parser_(parser) {}

    // Frames are checked before pushing: with kMaxDepth frames open, the next start tag stops the
    // parse and pushes nothing.
    void Start(const char* name, const XML_Char** attributes) {
        if (frames_.size() >= MpvXmlParser::kMaxDepth) {
            Stop("elements nested too deeply");
            return;
        }
        // Text written before a child's start tag is dropped, so only a leaf element's own text
        // reaches Text().
        text_.clear();
        Frame frame;
        frame.name = name;
        // The root element is the document whatever its name; its version attributes are read only
        // here.
        if (frames_.empty()) {
            frame.kind = Kind::kDocument;
            frame.container = &document_;
            document_.version = int_attribute(attributes, "version");
            document_.appversionmaj = int_attribute(attributes, "appversionmaj");
            document_.appversionmin = int_attribute(attributes, "appversionmin");
            document_.appversionrev = int_attribute(attributes, "appversionrev");
        } else if (frame.name == "preset" || frame.name == "midilink") {
            XmlSound* sound = nullptr;
            if (frame.name == "preset") {
                frame.kind = Kind::kPreset;
                // The new frame is not pushed yet, so Container() is the enclosing one: a preset
                // inside a folder lands in that folder's presets.
                sound = Attach(Container()->presets);
            } else {
                frame.kind = Kind::kMidiLink;
                sound = Attach(Container()->midilinks);
            }
            sound->check_presence = bool_attribute(attributes, "check-presence-on-import");
            frame.object = sound;
        } else if (frame.name == "patch") {
            frame.kind = Kind::kPatch;
            XmlPatch* patch = Attach(Container()->patches);
            patch->check_presence = bool_attribute(attributes, "check-presence-on-import");
            patch->is_subpatch = bool_attribute(attributes, "is-subpatch");
            frame.container = patch;
            frame.object = patch;
        } else if (frame.name == "module") {
            frame.kind = Kind::kModule;
            XmlModule* module = Attach(Container()->modules);
            frame.container = module;
            frame.object = module;
        } else if (frame.name == "folder") {
            frame.kind = Kind::kFolder;
            XmlFolder* folder = Attach(Container()->folders);
            folder->type = text_attribute(attributes, "type");
            frame.container = folder;
            frame.object = folder;
        } else if (frame.name == "performance") {
            frame.kind = Kind::kPerformance;
            XmlPerformance* performance = Attach(Container()->performances);
            performance->polyphony = int_attribute(attributes, "polyphony");
            performance->pitch_wheel_range = int_attribute(attributes, "pitch-wheel-range");
            frame.object = performance;
        } else {
            // Any other name is a reference or text element; its frame keeps kind kOther with no
            // container or object.
            Reference(frame.name, attributes);
        }
        if (frame.object) {
            frame.object->name = text_attribute(attributes, "name");
            frame.object->id = text_attribute(attributes, "id");
            frame.object->is_selected = bool_attribute(attributes, "is-selected");
        }
        frames_.push_back(std::move(frame));
    }

    // The frame is popped before Text(), so Object() sees the enclosing object, not the closing
    // element. Closing the root sends no text.
    void End() {
        if (frames_.empty()) return;
        const std::string name = std::move(frames_.back().name);
        frames_.pop_back();
        if (!frames_.empty()) Text(name);
        text_.clear();
    }

    // Expat can split one text over several calls, so the pieces are appended.
    void Characters(const XML_Char* text, int length) {
        text_.append(text, static_cast<std::size_t>(length));
    }

    // An entity could expand beyond any size; the writer never declares one.
    void EntityDeclaration() { Stop("entity declarations are not accepted"); }

    const std::string& StopReason() const { return stop_reason_; }

  private:
    // Only the first reason is kept; XML_FALSE makes the stop final rather than a suspension.
    void Stop(const char* reason) {
        if (stop_reason_.empty()) stop_reason_ = reason;
        XML_StopParser(parser_, XML_FALSE);
    }

    // Called from Start before the new frame is pushed, so this is the element that encloses the
    // one being opened.
    std::string Parent() const { return frames_.empty() ? std::string() : frames_.back().name; }

    // The innermost open document, folder, patch or module.
    MpvXml* Container() const {
        for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame)
            if (frame->container) return frame->container;
        return &document_;
    }
    // Null outside any object, for example a text element directly under the root.
    XmlObject* Object() const {
        for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame)
            if (frame->object) return frame->object;
        return nullptr;
    }
    const Frame* Innermost(Kind kind) const {
        for (auto frame = frames_.rbegin(); frame != frames_.rend(); ++frame)
            if (frame->kind == kind) return &*frame;
        return nullptr;
    }

    // Records live behind unique_ptr, so the returned pointer stays valid in the frames as the
    // list grows.
    template <class T> T* Attach(std::vector<std::unique_ptr<T>>& list) {
        list.push_back(std::make_unique<T>());
        return list.back().get();
    }

    // The reference elements whose identifier is an attribute.
    void Reference(const std::string& name, const XML_Char** attributes) {
        // A reference element without a "ref" attribute is ignored.
        const char* ref = attribute(attributes, "ref");
        if (!ref) return;
        XmlObject* object = Object();
        if (name == "patch-id") {
            // Inside subpatches-used, patch-id names a sub-patch of the innermost patch. Elsewhere
            // it is the patch that a preset or MIDI link belongs to.
            if (Parent() == "subpatches-used") {
                if (const Frame* patch = Innermost(Kind::kPatch))
                    static_cast<XmlPatch*>(patch->object)->subpatches_used.emplace_back(ref);
            } else if (auto* sound = dynamic_cast<XmlSound*>(object)) {
                sound->patch_ref = ref;
            }
        } else if (auto* patch = dynamic_cast<XmlPatch*>(object)) {
            if (name == "default-preset-id") patch->default_preset_ref = ref;
            if (name == "default-midilink-id") patch->default_midilink_ref = ref;
        }
    }

    // A text element closed: its text goes into the record of the enclosing object.
    void Text(const std::string& name) {
        // XmlSound covers both presets and MIDI links. A name that matches no field of the
        // record's type is ignored.
        XmlObject* object = Object();
        if (!object) return;
        if (auto* sound = dynamic_cast<XmlSound*>(object)) {
            if (Common(name, sound->source, sound->author, sound->comment, sound->copyright,
                       sound->creation_date, sound->modification_date))
                return;
            if (name == "patch-name") sound->patch_name = text_;
        } else if (auto* patch = dynamic_cast<XmlPatch*>(object)) {
            if (Common(name, patch->source, patch->author, patch->comment, patch->copyright,
                       patch->creation_date, patch->modification_date))
                return;
            if (name == "num-inputs") patch->num_inputs = KelDbParseInt(text_.c_str());
            if (name == "num-outputs") patch->num_outputs = KelDbParseInt(text_.c_str());
        } else if (auto* module = dynamic_cast<XmlModule*>(object)) {
            if (name == "category") module->category = text_;
        } else if (auto* performance = dynamic_cast<XmlPerformance*>(object)) {
            if (name == "fx-preset-name") performance->fx_preset_name = text_;
            if (name == "fx-preset-source") performance->fx_preset_source = text_;
            if (name == "fx-midi-name") performance->fx_midi_name = text_;
            if (name == "fx-midi-source") performance->fx_midi_source = text_;
            // Performance references come from element text, not from a "ref" attribute as in
            // Reference().
            if (name == "instrument-id") performance->instrument_ref = text_;
            if (name == "preset-id") performance->preset_ref = text_;
            if (name == "midi-link-id") performance->midilink_ref = text_;
        }
    }

    // True when the name was one of the fields that sounds and patches share, so the caller skips
    // its own names.
    bool Common(const std::string& name, std::string& source, std::string& author, std::string& comment,
                std::string& copyright, std::tm& created, std::tm& modified) {
        if (name == "source")
            source = text_;
        else if (name == "author")
            author = text_;
        else if (name == "comment")
            comment = text_;
        else if (name == "copyright")
            copyright = text_;
        else if (name == "creation-date")
            created = date_of(text_);
        else if (name == "modification-date")
            modified = date_of(text_);
        else
            return false;
        return true;
    }

    MpvXmlParser& document_;
    XML_Parser parser_;
    std::vector<Frame> frames_;
    // Characters since the last start or end tag; cleared at both.
    std::string text_;
    // Empty unless the Reader stopped the parse itself.
    std::string stop_reason_;
};

// The user data is the Reader that Parse registers for the length of the push.
void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
    static_cast<Reader*>(user)->Start(name, attributes);
}
void XMLCALL on_end(void* user, const XML_Char*) {
    static_cast<Reader*>(user)->End();
}
void XMLCALL on_characters(void* user, const XML_Char* text, int length) {
    static_cast<Reader*>(user)->Characters(text, length);
}
// Fires for any entity declaration, so a document that declares one stops at that declaration.
void XMLCALL on_entity(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Reader*>(user)->EntityDeclaration();
}

} // namespace

// Only the error state is reset: records from an earlier Parse on the same object stay, and new
// ones are appended to them.
bool MpvXmlParser::Parse(std::string_view text) {
    error_.clear();
    error_line_ = 0;
    KelXmlParser parser = kel_xml_parser_create(nullptr);
    if (!parser) {
        error_ = "out of memory";
        return false;
    }
    XML_Parser p = parser.get();
    Reader reader(*this, p);
    XML_SetUserData(p, &reader);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_characters);
    XML_SetEntityDeclHandler(p, on_entity);
    if (kel_xml_push(p, text)) return true;
    // After the Reader's own XML_StopParser, expat reports only that it was aborted, so the
    // Reader's reason is preferred. Otherwise the text comes from kel_xml_error.
    error_ = reader.StopReason().empty() ? kel_xml_error(p) : reader.StopReason();
    error_line_ = static_cast<int>(XML_GetCurrentLineNumber(p));
    KEL_LOG("exchange document: line %d: %s", error_line_, error_.c_str());
    return false;
}

bool MpvXmlParser::IsFromTheFuture() const {
    return appversionmaj > 3;
}

// Ordered by major, minor, then revision: 3.1.3 and 2.9.9 are old, while 3.1.4 and 3.2.0 are not.
bool MpvXmlParser::IsOldFile() const {
    return appversionmaj < 3 || (appversionmaj == 3 && appversionmin < 1) ||
           (appversionmaj == 3 && appversionmin == 1 && appversionrev < 4);
}
