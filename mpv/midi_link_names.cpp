/*
 * Builds the combo-box lists once, on first use, and maps between list indexes and stored
 * controller and channel numbers. The controller list puts pitch bend and channel pressure first,
 * so control change k sits at index k + 2; the channel list puts the default channel first, so
 * channels 1 to 16 sit at their own index. Each index function and its matching *_at function are
 * inverses over the valid ranges, and anything outside them falls back to entry 0. The column and
 * display-name functions format stored values for the list view.
 */
#include "mpv/midi_link_names.h"

#include <utility>

namespace {

// The control changes that MIDI names, as the list shows them; every other number shows
// bare. The texts are the program's own, "35 - " and the stray ";" included.
constexpr std::pair<int, const char*> kNamedControllers[] = {
    {0, "0 - Bank Select (Coarse)"},
    {1, "1 - Modulation Wheel (Coarse)"},
    {2, "2 - Breath Controller (Coarse)"},
    {4, "4 - Foot Pedal (Coarse)"},
    {5, "5 - Portamento Time (Coarse)"},
    {6, "6 - Data Entry (Coarse)"},
    {7, "7 - Volume (Coarse)"},
    {8, "8 - Balance (Coarse)"},
    {10, "10 - Pan Position (Coarse)"},
    {11, "11 - Expression (Coarse)"},
    {12, "12 - Effect Control 1 (Coarse)"},
    {13, "13 - Effect Control 2 (Coarse)"},
    {16, "16 - General Purpose Slider 1"},
    {17, "17 - General Purpose Slider 2"},
    {18, "18 - General Purpose Slider 3"},
    {19, "19 - General Purpose Slider 4"},
    {32, "32 - Bank Select (Fine)"},
    {33, "33 - Modulation Wheel (Fine)"},
    {34, "34 - Breath Controller (Fine)"},
    {35, "35 - "},
    {36, "36 - Foot Pedal (Fine)"},
    {37, "37 - Portamento Time (Fine)"},
    {38, "38 - Data Entry (Fine)"},
    {39, "39 - Volume (Fine)"},
    {40, "40 - Balance (Fine)"},
    {42, "42 - Pan Position (Fine)"},
    {43, "43 - Expression (Fine)"},
    {44, "44 - Effect Control 1 (Fine);"},
    {45, "45 - Effect Control 2 (Fine)"},
    {64, "64 - Hold Pedal (on/off)"},
    {65, "65 - Portamento (on/off)"},
    {66, "66 - Sustento Pedal (on/off)"},
    {67, "67 - Soft Pedal (on/off)"},
    {68, "68 - Legato Pedal (on/off)"},
    {69, "69 - Hold 2 Pedal (on/off)"},
    {70, "70 - Sound Variation"},
    {71, "71 - Sound Timbre"},
    {72, "72 - Sound Release Time"},
    {73, "73 - Sound Attack Time"},
    {74, "74 - Sound Brightness"},
    {75, "75 - Sound Control 6"},
    {76, "76 - Sound Control 7"},
    {77, "77 - Sound Control 8"},
    {78, "78 - Sound Control 9"},
    {79, "79 - Sound Control 10"},
    {80, "80 - General Purpose Button 1"},
    {81, "81 - General Purpose Button 2"},
    {82, "82 - General Purpose Button 3"},
    {83, "83 - General Purpose Button 4"},
    {91, "91 - Effects Level"},
    {92, "92 - Tremolo Level"},
    {93, "93 - Chorus Level"},
    {94, "94 - Celeste Level"},
    {95, "95 - Phaser Level"},
    {96, "96 - Data Button Increment"},
    {97, "97 - Data Button Decrement"},
    {98, "98 - Non-Registered Parameter (Fine)"},
    {99, "99 - Non-Registered Parameter (Coarse)"},
    {100, "100 - Registered Parameter (Fine)"},
    {101, "101 - Registered Parameter (Coarse)"},
    {120, "120 - All Sound Off"},
    {121, "121 - All Controllers Off"},
    {122, "122 - Local Keyboard (on/off)"},
    {123, "123 - All Notes Off"},
    {124, "124 - Omni Mode Off"},
    {125, "125 - Omni Mode On"},
    {126, "126 - Mono Operation"},
    {127, "127 - Poly Operation"},
};

// Every number starts as bare text and the named ones then overwrite their slot at k + 2; for
// example controller 7 lands at index 9 as "7 - Volume (Coarse)".
std::vector<std::string> make_controller_entries() {
    std::vector<std::string> out{"Pitch Wheel", "Aftertouch"};
    // The 128 control-change numbers plus the two leading entries give 130, which matches the
    // index ranges used below.
    for (int k = 0; k < 128; ++k)
        out.push_back(std::to_string(k));
    for (const auto& [k, text] : kNamedControllers)
        out[static_cast<std::size_t>(k) + 2] = text;
    return out;
}

std::vector<std::string> make_channel_entries() {
    // Index 0 is the default channel, and 1 to 16 follow so that each channel's index equals its
    // number.
    std::vector<std::string> out{"Default"};
    for (int k = 1; k <= 16; ++k)
        out.push_back(std::to_string(k));
    return out;
}

} // namespace

const std::vector<std::string>& midi_link_controller_entries() {
    // A function-local static, initialised once on the first call by the language's rules and
    // returned by reference afterwards.
    static const std::vector<std::string> entries = make_controller_entries();
    return entries;
}

int midi_link_controller_index(int32_t controller) {
    if (controller == kMidiLinkPitchBend) return 0;
    if (controller == kMidiLinkPressure) return 1;
    // Any other number, negative or above 129, selects pitch bend's entry 0; for example 64 gives
    // 66.
    return controller >= 0 && controller < 128 ? controller + 2 : 0;
}

int32_t midi_link_controller_at(int index) {
    if (index == 0) return kMidiLinkPitchBend;
    if (index == 1) return kMidiLinkPressure;
    // This is the inverse of midi_link_controller_index: 66 gives 64, and an index outside 0 to
    // 129 reads as pitch bend.
    return index >= 2 && index < 130 ? index - 2 : kMidiLinkPitchBend;
}

const std::vector<std::string>& midi_link_channel_entries() {
    static const std::vector<std::string> entries = make_channel_entries();
    return entries;
}

int midi_link_channel_index(int32_t channel) {
    // Channel 17, and any other number outside 1 to 16, maps to the "Default" entry at 0.
    return channel >= 1 && channel <= 16 ? channel : 0;
}

int32_t midi_link_channel_at(int index) {
    return index >= 1 && index <= 16 ? index : kMidiLinkDefaultChannel;
}

std::string midi_link_controller_column(int32_t controller) {
    // Unlike the combo box, the column shows any other number as bare text, including numbers
    // outside 0 to 127.
    if (controller == kMidiLinkPressure) return "Aftertouch";
    if (controller == kMidiLinkPitchBend) return "Pitch Wheel";
    return std::to_string(controller);
}

std::string midi_link_channel_column(int32_t channel) {
    return channel == kMidiLinkDefaultChannel ? "Default" : std::to_string(channel);
}

std::string midi_link_display_name(std::string_view name) {
    // The length check comes first, so name[24] and substr(37) stay in bounds; a 37-character name
    // of this form shows as an empty string.
    const bool identifier = name.size() > 36 && name[0] == '_' && name[9] == '_' && name[14] == '_' &&
                            name[19] == '_' && name[24] == '_';
    return std::string(identifier ? name.substr(37) : name);
}
