#pragma once
// The six MIDI-link commands as the menus show them: their numbers, texts and enabled
// states (the plug-in menu's "&MIDI" items, whose learn and add texts name the learn
// target, and the panel's context menu), and the Add command's dialog.
//
// Threads: the interface thread.
#include <optional>
#include <string>
#include <vector>

#include "mpv/midi_link_edit_dialog.h"

class MpvMidiLinks;

enum MidiLinkCommand : int {
    kCmdLearnMidiLink = 50095,
    kCmdLearnMidiLinkContext = 50100,
    kCmdAddMidiLink = 50420,
    kCmdAddMidiLinkContext = 50425,
    kCmdForgetMidiLink = 50105,
    kCmdForgetMidiLinkContext = 50110,
    kCmdSetMidiLinkMinimum = 50320,
    kCmdSetMidiLinkMaximum = 50325,
    kCmdEditMidiLinks = 50115,
};

// What the enabled states and texts depend on.
struct MidiLinkMenuState {
    bool has_instrument = false;
    bool has_target = false; // the learn target names a module of the instrument
    bool target_has_link = false;
    bool comparing = false;
    bool player = true; // the performance's state is "player" (not "builder")
    std::string target_name;
};

struct MidiLinkMenuItem {
    int command = 0;
    std::string text;
    bool enabled = false;
};

MidiLinkMenuState midi_link_menu_state(const MpvMidiLinks& links, bool comparing, bool player = true);
bool midi_link_command_enabled(int command, const MidiLinkMenuState& state);
// The "&MIDI" items: learn, add, forget, minimum, maximum, edit. With a target, the learn
// and add texts name it ("Learn MIDI Link for " + name, "Add MIDI Link to " + name + "...").
std::vector<MidiLinkMenuItem> midi_link_plugin_menu(const MidiLinkMenuState& state);
// The panel's context menu over a value control, in its order.
std::vector<MidiLinkMenuItem> midi_link_context_menu(const MidiLinkMenuState& state);

// Add MIDI Link: the dialog in add mode for the learn target (controller 1, channel
// "Default", the full range), none when the target's module is missing; after OK,
// add_midi_link_finish adds the chosen link.
std::optional<MidiLinkEditDialog> add_midi_link_dialog(const MpvMidiLinks& links);
void add_midi_link_finish(MpvMidiLinks& links, const MidiLinkEditDialog& dialog);
