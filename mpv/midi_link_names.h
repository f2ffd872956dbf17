#pragma once
// The texts of the MIDI-link dialogs: the controller list (130 entries: "Pitch Wheel",
// "Aftertouch", then the control changes 0 to 127, named where MIDI names them), the
// channel list ("Default", then "1" to "16"), the list view's column texts, and the
// shown form of a module's instance name.
//
// Threads: plain functions; they allocate, so they stay off the audio thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int32_t kMidiLinkPressure = 128;  // channel pressure, shown "Aftertouch"
inline constexpr int32_t kMidiLinkPitchBend = 129; // pitch bend, shown "Pitch Wheel"
inline constexpr int32_t kMidiLinkDefaultChannel = 17;

// The controller combo box's entries, in order.
const std::vector<std::string>& midi_link_controller_entries();
int midi_link_controller_index(int32_t controller);
int32_t midi_link_controller_at(int index);

// The channel combo box's entries, in order: index 0 is channel 17.
const std::vector<std::string>& midi_link_channel_entries();
int midi_link_channel_index(int32_t channel);
int32_t midi_link_channel_at(int index);

// The list view's "Controller" and "Channel" columns.
std::string midi_link_controller_column(int32_t controller);
std::string midi_link_channel_column(int32_t channel);

// An instance name as shown: a name of the session-identifier form (longer than 36
// characters, "_" at 0, 9, 14, 19 and 24) loses its first 37 characters.
std::string midi_link_display_name(std::string_view name);
