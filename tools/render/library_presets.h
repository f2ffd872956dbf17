#pragma once
// The presets a render can name: those of a library's default program bank, in program
// order. The library is only read: the user's library is never written, and the
// factory library carried in the program is read from a temporary copy.
#include <string>
#include <vector>

namespace mellora::render {

struct LibraryPreset {
    int program = 0; // 1..128
    std::string name, folder, author, comment, text;
};

// The default bank's presets of the library file, and (`midi_links` not null) the
// text of the instrument's default MIDI link map, empty when the library names none.
// False with a reason when the file is no library or has no default bank.
bool read_library_presets(const std::string& path, std::vector<LibraryPreset>& out, std::string& error,
                          std::string* midi_links = nullptr);

// The user's library when it exists, else the factory library carried in the program.
// `source` names what was read (the library's path, or "the factory library").
bool read_available_presets(std::vector<LibraryPreset>& out, std::string& source, std::string& error,
                            std::string* midi_links = nullptr);

// The factory library carried in the program.
bool read_factory_presets(std::vector<LibraryPreset>& out, std::string& error,
                          std::string* midi_links = nullptr);

} // namespace mellora::render
