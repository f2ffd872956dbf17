/*
 * Keeps the dialog's state in two layers: the committed values (controller, channel, range
 * positions) that callers read after closing, and the combo selections and trackbar positions that
 * the window changes. The constructor fills both layers from the same opening values, the select
 * and move calls touch only the second, and ok copies the second over the first and marks the
 * dialog accepted. A dialog closed without ok therefore still reports its opening values.
 */
#include "mpv/midi_link_edit_dialog.h"

#include <algorithm>

#include "engine/module_parameter.h"
#include "mpv/midi_link_names.h"
#include "mpv/parameter_display.h"

namespace {
// Example: 140 becomes 127 and -3 becomes 0.
int on_track(int position) {
    return std::clamp(position, MidiLinkEditDialog::kTrackMinimum, MidiLinkEditDialog::kTrackMaximum);
}
} // namespace

// The committed positions keep the values passed in, unclamped, while the trackbars show them
// clamped; only ok replaces the former with the latter.
MidiLinkEditDialog::MidiLinkEditDialog(Mode mode, std::string parameter_name, int32_t controller,
                                       int32_t channel, int minimum_position, int maximum_position,
                                       const Parameter* linked)
    : mode_(mode), parameter_name_(std::move(parameter_name)), controller_(controller), channel_(channel),
      minimum_position_(minimum_position), maximum_position_(maximum_position),
      linked_(linked ? linked->clone() : nullptr),
      controller_selection_(midi_link_controller_index(controller)),
      channel_selection_(midi_link_channel_index(channel)), minimum_track_(on_track(minimum_position)),
      maximum_track_(on_track(maximum_position)) {}

MidiLinkEditDialog::~MidiLinkEditDialog() = default;
MidiLinkEditDialog::MidiLinkEditDialog(MidiLinkEditDialog&&) noexcept = default;
MidiLinkEditDialog& MidiLinkEditDialog::operator=(MidiLinkEditDialog&&) noexcept = default;

std::string MidiLinkEditDialog::title() const {
    return mode_ == Mode::kAdd ? "Add MIDI Link" : "Edit MIDI Link";
}

std::string MidiLinkEditDialog::value_text(int position) const {
    if (!linked_) return std::to_string(position);
    // The dialog owns the clone, so moving it to the position and reading its display text leaves
    // the module's parameter untouched; the const method can do this because it changes the object
    // through the pointer.
    linked_->set_controller(position);
    return parameter_display_text(*linked_);
}

void MidiLinkEditDialog::select_controller(int index) {
    // An index outside the list is ignored and the previous selection stays.
    if (index >= 0 && index < static_cast<int>(midi_link_controller_entries().size()))
        controller_selection_ = index;
}

void MidiLinkEditDialog::select_channel(int index) {
    if (index >= 0 && index < static_cast<int>(midi_link_channel_entries().size()))
        channel_selection_ = index;
}

void MidiLinkEditDialog::move_minimum(int position) {
    minimum_track_ = on_track(position);
}

void MidiLinkEditDialog::move_maximum(int position) {
    maximum_track_ = on_track(position);
}

void MidiLinkEditDialog::ok() {
    // Index 0 becomes pitch bend, 1 channel pressure and 2 to 129 the control changes 0 to 127;
    // channel index 0 becomes the default channel 17.
    controller_ = midi_link_controller_at(controller_selection_);
    channel_ = midi_link_channel_at(channel_selection_);
    minimum_position_ = minimum_track_;
    maximum_position_ = maximum_track_;
    accepted_ = true;
}
