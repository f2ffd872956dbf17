/*
 * Builds the MIDI-link menus from a snapshot of the link store. midi_link_menu_state reads whether
 * there is an instrument, a learn target and a link on that target, midi_link_command_enabled
 * turns that snapshot into each command's enabled flag, and the two menu builders pair fixed or
 * target-naming texts with those flags. The Add command runs in two steps: add_midi_link_dialog
 * opens the dialog model for the target, and add_midi_link_finish stores the choice after the
 * window closes.
 */
#include "mpv/midi_link_commands.h"

#include "engine/modular.h"
#include "mpv/midi_link_names.h"
#include "mpv/mpv_midi_links.h"

MidiLinkMenuState midi_link_menu_state(const MpvMidiLinks& links, bool comparing, bool player) {
    MidiLinkMenuState s;
    s.has_instrument = links.has_instrument();
    // Each flag requires the one before it, so has_target is false without an instrument and
    // target_has_link is false without a target; target_name is read only when there is a target,
    // otherwise it stays empty.
    s.has_target = s.has_instrument && links.target_module() != nullptr;
    s.target_has_link = s.has_target && links.target_has_link();
    s.comparing = comparing;
    s.player = player;
    if (s.has_target) s.target_name = links.target_name();
    return s;
}

bool midi_link_command_enabled(int command, const MidiLinkMenuState& s) {
    switch (command) {
    case kCmdLearnMidiLink:
    case kCmdLearnMidiLinkContext:
    case kCmdAddMidiLink:
    case kCmdAddMidiLinkContext:
        // Learning and adding need only a target, and are off while comparing.
        return s.has_target && !s.comparing;
    case kCmdForgetMidiLink:
    case kCmdForgetMidiLinkContext:
    case kCmdSetMidiLinkMinimum:
    case kCmdSetMidiLinkMaximum:
        // Forgetting and setting the range need a link on the target and the player state, so in
        // the builder state they stay disabled.
        return s.player && !s.comparing && s.target_has_link;
    case kCmdEditMidiLinks:
        return s.has_instrument;
    default:
        // Unknown command numbers are disabled.
        return false;
    }
}

namespace {
MidiLinkMenuItem item(int command, std::string text, const MidiLinkMenuState& s) {
    return {command, std::move(text), midi_link_command_enabled(command, s)};
}
} // namespace

std::vector<MidiLinkMenuItem> midi_link_plugin_menu(const MidiLinkMenuState& s) {
    // Without a target the learn and add items fall back to fixed texts, and they are disabled
    // anyway because both need has_target.
    return {
        item(kCmdLearnMidiLink, s.has_target ? "Learn MIDI Link for " + s.target_name : "Learn &MIDI Link",
             s),
        item(kCmdAddMidiLink, s.has_target ? "Add MIDI Link to " + s.target_name + "..." : "Add MIDI Link...",
             s),
        item(kCmdForgetMidiLink, "For&get MIDI Link", s),
        item(kCmdSetMidiLinkMinimum, "Set MIDI Link Minimum Value", s),
        item(kCmdSetMidiLinkMaximum, "Set MIDI Link Maximum Value", s),
        item(kCmdEditMidiLinks, "&Edit MIDI Links...", s),
    };
}

std::vector<MidiLinkMenuItem> midi_link_context_menu(const MidiLinkMenuState& s) {
    return {
        item(kCmdLearnMidiLinkContext, "Learn MIDI Link", s),
        item(kCmdAddMidiLinkContext, "Add MIDI Link...", s),
        item(kCmdForgetMidiLinkContext, "Forget MIDI Link", s),
        item(kCmdSetMidiLinkMinimum, "Set MIDI Link Minimum Value", s),
        item(kCmdSetMidiLinkMaximum, "Set MIDI Link Maximum Value", s),
        item(kCmdEditMidiLinks, "&Edit MIDI Links...", s),
    };
}

std::optional<MidiLinkEditDialog> add_midi_link_dialog(const MpvMidiLinks& links) {
    t_module* m = links.target_module();
    if (!m) return std::nullopt;
    // A missing parameter entry gives the dialog a null parameter, so its value texts show bare
    // positions.
    const t_param_entry* entry = module_find_parameter(m, links.target_param_id());
    return MidiLinkEditDialog(MidiLinkEditDialog::Mode::kAdd, links.target_name(), 1, kMidiLinkDefaultChannel,
                              0, 127, entry ? entry->param : nullptr);
}

void add_midi_link_finish(MpvMidiLinks& links, const MidiLinkEditDialog& dialog) {
    t_module* m = links.target_module();
    // Nothing is added when the target's module is gone by the time the dialog closes, or when the
    // user cancelled.
    if (!m || !dialog.accepted()) return;
    // The positions as fractions of the range, in single precision (1/127 = 0.007874016).
    constexpr float kStep = 1.0f / 127.0f;
    // Example: positions 0 and 64 are stored as 0 and 64 * kStep, about 0.50394.
    links.add(MpvMidiLinks::path_of(m), links.target_param_id(), dialog.controller(), dialog.channel(),
              static_cast<float>(dialog.minimum_position()) * kStep,
              static_cast<float>(dialog.maximum_position()) * kStep);
}
