#pragma once
// The reader of the plug-in's state text, mpv-state (versions 1, 2 and 3), an XML text
// that carries the MIDI channel and omni mode, the polyphony, the 128 host programs and
// the current document. It only reads: applying a parsed state is the application's
// (Mpv::apply_state), so a text that fails to read changes nothing.
//
// The text comes from host projects, which may be damaged or written by another
// version: it is read with expat through its push interface, 512 bytes at a time. A
// parse error (malformed XML, invalid UTF-8, an attribute given twice, an entity
// declaration) fails the whole read. No entity may be declared, so no text can expand
// itself (expat's amplification limits stand behind that as well). Unknown elements
// and attributes are ignored, missing attributes take their defaults.
//
// Threads: any thread; nothing shared.
#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Element codes of the reader; any other element is 0 and ignored.
enum MpvStateElement : int {
    kMpvElementOther = 0,
    kMpvElementState = 1,
    kMpvElementDocument = 2,
    kMpvElementPatch = 3,
    kMpvElementPreset = 4,
    kMpvElementMidiLink = 5,
    kMpvElementPatchSource = 6,
    kMpvElementPresetSource = 7,
    kMpvElementMidiLinkSource = 8,
    kMpvElementLockedData = 9,
    kMpvElementPresetName = 10,
    kMpvElementMidiLinkName = 11,
    kMpvElementSeparator = 12,
    kMpvElementMidiBank = 13,
    kMpvElementMidiProgram = 14,
    kMpvElementPerformance = 15,
    kMpvElementPerformancePath = 16,
    kMpvElementPerformanceName = 17,
    kMpvElementPerformancePresetName = 18,
    kMpvElementPerformancePresetData = 19,
    kMpvElementPerformanceMidiLinkData = 20,
};

// Document type words: "varnex" (1), "mellora" (2), anything else 0.
enum MpvDocumentType : int { kMpvDocumentUnknown = 0, kMpvDocumentVarnex = 1, kMpvDocumentMellora = 2 };

// A library path: tree-node names from the root, resolved when the state is applied.
using MpvLibraryPath = std::vector<std::string>;

struct MpvParsedDocument {
    int type = kMpvDocumentUnknown;
    int version = 1;
    bool builder = false; // the state attribute read exactly "builder"
    MpvLibraryPath patch_path, preset_path, midilink_path;
    std::string patch_source, preset_source, midilink_source, locked_data, preset_name, midilink_name;
};

struct MpvParsedProgram {
    bool present = false;
    std::string name = "Empty";
    std::string text;
    bool dirty = false;
    bool initialized = false;
    int database_key = 0;
    std::tm date{}; // local time; all zero when the attribute was missing or unreadable
    std::string session_id = "none";
};

struct MpvParsedBank {
    static constexpr int kPrograms = 128;
    int current_program = 1; // 1-based, as written
    std::array<MpvParsedProgram, kPrograms> programs;
};

struct MpvParsedPerformance {
    int polyphony = 4;
    bool builder = false;
    MpvLibraryPath path;
    std::string name, preset_name, preset_data, midilink_data;
};

struct MpvParsedState {
    int version = 1;
    int midi_channel = 1;
    bool omni = true;
    int polyphony = 8;
    std::vector<MpvParsedDocument> documents;
    std::optional<MpvParsedBank> bank;
    std::optional<MpvParsedPerformance> performance;
};

// Reads the text; false when it is not well-formed XML (the reason, with its line, in
// `error` when given). `out` is only meaningful on success. Besides XML errors, a text
// fails when its root element is not mpv-state, when it declares an entity or refers
// to one nobody declared, when its elements nest deeper than 32, and when it holds more
// than 64 documents.
bool mpv_parse_state(std::string_view text, MpvParsedState& out, std::string* error = nullptr);

// Reads a program date, "YYYY-MM-DDThh:mm:ssZ" in UTC (one to four digits of year, one
// or two of each other field; what follows the seconds is not looked at), into local
// time. False, with `local` untouched, when the text does not match or a field is out
// of its range.
bool mpv_read_state_date(std::string_view text, std::tm& local);
