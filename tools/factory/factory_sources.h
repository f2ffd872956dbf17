#pragma once
// The factory library's text sources, read for the generator.
//
// A preset file (factory/presets/*.txt) files its presets in one folder:
//   # a comment line
//   folder Classic Tines
//   date 2026-12-13                      creation and modification date of what follows
//   preset Standard Tines                starts a preset from the instrument's default sound
//   base Standard Tines                  optional: start from an earlier preset instead
//   comment What the preset is for, in one line.
//   set fork0 release_time 0.9           a setting that differs: module, setting, value
// The MIDI link map file holds "name", "comment" and "date" lines, a line "---", then
// the map's text as the instrument reads it.
//
// Threads: the generator's one thread.
#include <string>
#include <vector>

namespace mellora::factory {

struct Setting {
    std::string module, name, value;
    std::string where; // "file:line", for the generator's messages
};

struct PresetSource {
    std::string name, folder, comment, date;
    std::vector<Setting> settings; // the base's first, then the preset's own
};

struct MidiLinkSource {
    std::string name, comment, date, text;
};

// Appends the presets of one file. False with "file:line: reason" for a malformed line,
// a preset without a comment, or a base that names no earlier preset.
bool read_preset_file(const std::string& path, std::vector<PresetSource>& presets, std::string& error);
bool read_midi_link_file(const std::string& path, MidiLinkSource& map, std::string& error);

// The instrument state text with each setting changed. False with the setting's place
// and reason when the text has no such module block or setting.
bool apply_settings(std::string& text, const std::vector<Setting>& settings, std::string& error);

} // namespace mellora::factory
