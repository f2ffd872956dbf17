/*
 * Turns the document's MIDI-link requests into work on its Synth. Each edit fills a t_link_command
 * and goes through edit, which posts it to the synth's queue and retries a bounded number of
 * times. The list and the text go through export_settled, which settles the queue and then reads
 * the link tables under the settings latch. Only load_text writes the table at once. Parameter
 * names come from the MpvParameterSet by (module id, parameter number), and module paths turn into
 * modules through the synth's resolve_path.
 */
#include "mpv/mpv_midi_links.h"

#include <algorithm>

#include "engine/midi_input_state.h"
#include "engine/midi_link_text.h"
#include "engine/report.h"
#include "engine/synth.h"
#include "mpv/mpv_parameter_set.h"

MpvMidiLinks::MpvMidiLinks(Synth* synth, MidiInputState* midi, const MpvParameterSet* parameters,
                           std::function<void()> settle, std::function<void()> changed)
    : synth_(synth), midi_(midi), parameters_(parameters), settle_(std::move(settle)),
      changed_(std::move(changed)) {}

bool MpvMidiLinks::has_instrument() const {
    // An instrument needs the synth, its root module and the MIDI input state; every edit, read
    // and load checks this first, so a document without one does nothing.
    return synth_ && synth_->root() && midi_;
}

// ---- learn target ----

void MpvMidiLinks::set_learn_target(int32_t module_id, int32_t param_id) {
    if (synth_) synth_->set_learn_target(module_id, param_id);
}

t_module* MpvMidiLinks::target_module() const {
    return synth_ ? synth_->module_by_id(synth_->learn_module_id()) : nullptr;
}

int32_t MpvMidiLinks::target_param_id() const {
    return synth_ ? synth_->learn_param_id() : -1;
}

bool MpvMidiLinks::target_has_link() const {
    if (!has_instrument()) return false;
    // The latch is taken for reading, as export_settled also does, before the synth looks at its
    // link table.
    SettingsReadScope reading(synth_->settings_latch());
    return synth_->target_has_link();
}

std::string MpvMidiLinks::target_name() const {
    return parameter_name(target_module(), target_param_id());
}

// ---- edits ----

void MpvMidiLinks::edit(t_link_command c) const {
    if (!has_instrument()) return;
    // Set here for every command, so the public edits never have to name the MIDI input state.
    c.midi = midi_;
    // A full queue drains within a block or two (or at once inside the gate); a queue
    // that still refuses after that has no consumer, and the edit is dropped.
    bool posted = false;
    // At most three posts, with a settle after each refused one. changed_ below runs whether the
    // edit was posted or dropped.
    for (int attempt = 0; attempt < 3 && !posted; ++attempt) {
        posted = synth_->post_link_command(c);
        if (!posted && settle_) settle_();
    }
    if (!posted) KEL_LOG("A MIDI-link edit could not reach the instrument.");
    if (changed_) changed_();
}

void MpvMidiLinks::learn() {
    edit({.op = t_link_command::kLearn});
}

void MpvMidiLinks::forget() {
    edit({.op = t_link_command::kForget});
}

void MpvMidiLinks::set_minimum() {
    edit({.op = t_link_command::kSetMin});
}

void MpvMidiLinks::set_maximum() {
    edit({.op = t_link_command::kSetMax});
}

void MpvMidiLinks::add(const std::vector<std::string>& path, int32_t param_id, int32_t controller,
                       int32_t channel, float min, float max) {
    // The path becomes a module pointer here on the control side, before the command is posted.
    edit({.op = t_link_command::kAdd,
          .module = resolve(path),
          .param_id = param_id,
          .channel = channel,
          .controller = controller,
          .min = min,
          .max = max});
}

void MpvMidiLinks::remove(const std::vector<std::string>& path, int32_t param_id, int32_t channel,
                          int32_t controller) {
    edit({.op = t_link_command::kRemove,
          .module = resolve(path),
          .param_id = param_id,
          .channel = channel,
          .controller = controller});
}

void MpvMidiLinks::replace(const std::vector<std::string>& path, int32_t listed_channel,
                           int32_t listed_controller, int32_t listed_param_id, int32_t param_id,
                           int32_t controller, int32_t channel, float min, float max) {
    // The listed_ values name the link as the list shows it, and the others name what it becomes.
    // The signature takes the new controller before the new channel, unlike the listed pair.
    edit({.op = t_link_command::kReplace,
          .module = resolve(path),
          .param_id = param_id,
          .channel = channel,
          .controller = controller,
          .old_param_id = listed_param_id,
          .old_channel = listed_channel,
          .old_controller = listed_controller,
          .min = min,
          .max = max});
}

// ---- the links ----

midi_link_export MpvMidiLinks::export_settled() const {
    midi_link_export e;
    if (!has_instrument()) return e;
    // Without a settle function, the export may lack edits still waiting in the queue.
    if (settle_) settle_();
    SettingsReadScope reading(synth_->settings_latch());
    indirection_tables_export(synth_->tables(), e);
    return e;
}

std::vector<MpvMidiLink> MpvMidiLinks::links() const {
    const midi_link_export e = export_settled();
    std::vector<MpvMidiLink> out;
    out.reserve(e.paths.size());
    // The export holds parallel arrays, one entry per path, and index i across them forms one
    // link.
    for (std::size_t i = 0; i < e.paths.size(); ++i)
        out.push_back(MpvMidiLink{e.type_names[i], e.paths[i], e.param_ids[i], e.controllers[i],
                                  e.channels[i], e.mins[i], e.maxs[i]});
    return out;
}

std::string MpvMidiLinks::write_text() const {
    return midi_link_text_write(export_settled());
}

bool MpvMidiLinks::load_text(std::string_view text) {
    if (!has_instrument()) return false;
    // Clearing first makes the text replace the links instead of adding to them.
    synth_->clear_links(*midi_);
    indirection_tables* table = synth_->tables();
    // The callback answers true to read on and false to stop. Only a full table stops the reading,
    // so out-of-range links and links of other instruments are skipped one by one.
    return midi_link_text_read(text, [this, table](const midi_link_text_link& l) {
        if (l.channel < 1 || l.channel > indirection_tables::kLinkChannels || l.controller < 0 ||
            l.controller >= indirection_tables::kLinkControllers) {
            KEL_LOG("A MIDI link on channel %d, controller %d was left out.", l.channel, l.controller);
            return true;
        }
        if (!synth_->resolve_path(l.path)) return true; // another instrument's module
        // A free_links count of zero means there is no slot for this link or any later one.
        if (!table->free_links) {
            KEL_LOG("The MIDI-link table is full; the remaining links were left out.");
            return false;
        }
        synth_->add_link_by_path(*midi_, l.path, l.param_id, l.channel, l.controller, l.min, l.max);
        return true;
    });
}

// ---- names ----

std::string MpvMidiLinks::parameter_name(const t_module* m, int32_t param_id) const {
    if (!m || !parameters_) return kNoName;
    const MpvParameterDescription* d = parameters_->find({m->id, param_id});
    if (!d || d->name_text.empty()) return kNoName;
    // Only the first variant is kept, which is the longest per the description's layout: "Cutoff
    // frequency\nCutoff" gives "Cutoff frequency".
    std::string name = d->name_text.substr(0, d->name_text.find('\n'));
    if (name.size() > kNameLength) name.resize(kNameLength);
    return name;
}

std::string MpvMidiLinks::parameter_name(const std::vector<std::string>& path, int32_t param_id) const {
    return parameter_name(resolve(path), param_id);
}

t_module* MpvMidiLinks::resolve(const std::vector<std::string>& path) const {
    return synth_ ? synth_->resolve_path(path) : nullptr;
}

std::vector<std::string> MpvMidiLinks::path_of(const t_module* m) {
    std::vector<std::string> path;
    // Walks the parent links up to a module without a parent, then reverses them: a root "Synth"
    // with a child "Filter" gives {"Synth", "Filter"}.
    for (; m; m = m->parent)
        path.push_back(m->name);
    std::reverse(path.begin(), path.end());
    return path;
}
