#pragma once
// The reader of exchange documents: expat, driven through its push interface, turns the
// XML text into records, one per object element, each attached to the folder, patch,
// module or document that encloses it.
//
// Exchange files come from strangers. The reader never recurses on the document's
// structure, refuses entity declarations (no entity can expand), stops at a nesting
// depth no library reaches, and keeps every record built before a parse error, so that
// a damaged document still yields what precedes the damage.
//
// Threads: one parser per thread; no shared state.
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct XmlPatch;
struct XmlFolder;
struct XmlPreset;
struct XmlMidiLink;
struct XmlModule;
struct XmlPerformance;

// The base of the records that hold child lists. In a patch, `patches` are its
// sub-patches.
class MpvXml {
  public:
    MpvXml();
    virtual ~MpvXml();
    MpvXml(const MpvXml&) = delete;
    MpvXml& operator=(const MpvXml&) = delete;

    std::vector<std::unique_ptr<XmlPatch>> patches;
    std::vector<std::unique_ptr<XmlFolder>> folders;
    std::vector<std::unique_ptr<XmlPreset>> presets;
    std::vector<std::unique_ptr<XmlMidiLink>> midilinks;
    std::vector<std::unique_ptr<XmlModule>> modules;
    std::vector<std::unique_ptr<XmlPerformance>> performances;
};

// What every object element carries. Texts are the stored (UTF-8) forms.
struct XmlObject {
    virtual ~XmlObject() = default;
    std::string name = "Unknown";
    std::string id = "Unknown";
    bool is_selected = false;
};

// A preset or a MIDI link map.
struct XmlSound : XmlObject {
    bool check_presence = false;
    std::string source, patch_ref, patch_name, author, comment, copyright;
    std::tm creation_date{}, modification_date{}; // local time; all zero when unset
};
struct XmlPreset : XmlSound {};
struct XmlMidiLink : XmlSound {};

struct XmlPerformance : XmlObject {
    int polyphony = 0;
    int pitch_wheel_range = 0;
    std::string fx_preset_name, fx_preset_source, fx_midi_name, fx_midi_source;
    std::string instrument_ref, preset_ref, midilink_ref;
};

struct XmlFolder : MpvXml, XmlObject {
    std::string type = "Unknown";
};

struct XmlPatch : MpvXml, XmlObject {
    bool check_presence = false;
    bool is_subpatch = false;
    std::string source, author, comment, copyright;
    std::tm creation_date{}, modification_date{};
    int num_inputs = 0;
    int num_outputs = 0;
    std::string default_preset_ref, default_midilink_ref;
    std::vector<std::string> subpatches_used; // identifiers of the sub-patches it includes
};

struct XmlModule : MpvXml, XmlObject {
    std::string category;
};

struct XmlDocument : MpvXml {
    int version = 0;
    int appversionmaj = 0;
    int appversionmin = 0;
    int appversionrev = 0;
};

class MpvXmlParser : public XmlDocument {
  public:
    // Deeper element nesting than this stops the parse as damage.
    static constexpr int kMaxDepth = 256;

    // Parses the whole text. False on a parse error; the records built before it stay.
    bool Parse(std::string_view text);

    // The version check: a file of a later major version cannot be imported.
    bool IsFromTheFuture() const;
    // Written by a version before 3.1.4.
    bool IsOldFile() const;

    // Why and where the parse stopped (empty when it did not).
    const std::string& GetErrorText() const { return error_; }
    int GetErrorLine() const { return error_line_; }

  private:
    std::string error_;
    int error_line_ = 0;
};
