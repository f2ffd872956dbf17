/*
 * Keeps parameter descriptions in a map keyed by (module id, parameter number) and converts
 * controller positions to and from the 0..1 values hosts use. It also bridges to the engine.
 * attach makes the set the synth's observer, so received forwards engine reports to engine_changed
 * and to the panel's queue. write sends integer positions through the document's queue, and
 * display reads the module to build a text.
 */
#include "mpv/mpv_parameter_set.h"

#include <cmath>

#include "engine/kel_simple_synth_queue.h"
#include "engine/message.h"
#include "engine/modular.h"
#include "engine/synth.h"
#include "modules/parameter.h"
#include "mpv/parameter_display.h"

namespace {

// Half away from zero, like the host's own step rounding.
float round_half_away(float v) {
    // 2.5 gives 3 and -2.5 gives -3, where a plain floor(v + 0.5) would give -2.
    return v < 0 ? -std::floor(-v + 0.5f) : std::floor(v + 0.5f);
}

} // namespace

float mpv_normalise(const MpvParameterDescription& d, float v) {
    switch (d.kind) {
    case kDescriptionList: {
        const float r = round_half_away(d.range);
        // A list counts whole steps: minimum 0, range 4 and value 2 give 0.5. A zero range gives 0
        // instead of a division by zero.
        return r != 0 ? round_half_away(v - d.minimum) / r : 0;
    }
    case kDescriptionSwitch:
        return v != d.minimum ? 1.0f : 0.0f;
    default:
        return d.range != 0 ? (v - d.minimum) / d.range : 0;
    }
}

int32_t mpv_denormalise(const MpvParameterDescription& d, float x) {
    // A NaN from the host would turn into any integer: it selects the minimum instead.
    if (std::isnan(x)) x = 0;
    switch (d.kind) {
    case kDescriptionList:
        return position_to_int(round_half_away(x * d.range + d.minimum));
    case kDescriptionSwitch:
        return position_to_int(x != 0 ? d.maximum : d.minimum);
    default: {
        const float w = x * d.range + d.minimum;
        const float t = std::trunc(w);
        // A product a hair below a whole number counts as that number, so a value that went
        // through mpv_normalise comes back: 63.99995 gives 64, while 63.5 stays 63.
        return position_to_int(w - t > 0.9999f ? t + 1 : t);
    }
    }
}

MpvParameterSet::MpvParameterSet() {
    // The map always holds the key {-1, -1}, which is the key's default value, so find on a
    // default key returns this hidden entry. Passing silent keeps description_added out of
    // construction.
    MpvParameterDescription unused;
    unused.host_visible = false;
    unused.maximum = 1;
    unused.range = 1;
    unused.name_text = "Unused";
    add({-1, -1}, std::move(unused), true);
}

void MpvParameterSet::add(const MpvParameterKey& key, MpvParameterDescription d, bool silent) {
    // A duplicate key replaces the description in place, and description_added sees the stored
    // copy.
    auto [it, inserted] = descriptions_.insert_or_assign(key, std::move(d));
    (void)inserted;
    if (!silent) description_added(key, it->second);
}

const MpvParameterDescription* MpvParameterSet::find(const MpvParameterKey& key) const {
    auto it = descriptions_.find(key);
    return it == descriptions_.end() ? nullptr : &it->second;
}

void MpvParameterSet::attach(Synth* synth, KelSimpleSynthQueue* queue) {
    synth_ = synth;
    queue_ = queue;
    if (synth_) synth_->set_observer(this);
}

void MpvParameterSet::received(t_module* m, int id, float value) {
    if (!m) return;
    engine_changed({m->id, id}, value);
    // The panel follows (a meter, a label LED, a value a MIDI link moved): a push only.
    gui_queue_.push_float(id, m->id, value);
}

float MpvParameterSet::control_value(const MpvParameterKey& key) const {
    return synth_ ? synth_->get_parameter(key.module_id, key.param_id) : 0.0f;
}

uint64_t MpvParameterSet::write(const MpvParameterKey& key, int32_t value) const {
    return queue_ ? queue_->push_counted(make_int_message(key.module_id, key.param_id, value)) : 0;
}

std::string MpvParameterSet::display(const MpvParameterKey& key) const {
    const MpvParameterDescription* d = find(key);
    if (!d || !synth_) return {};
    const float v = control_value(key);
    // A non-finite value becomes -1, which matches no list label.
    const float t = std::isfinite(v) ? std::trunc(v) : -1;
    // A list names its choices itself: "Hall" says more than the preset's number, which
    // is all the module's own parameter object knows.
    if (d->kind == kDescriptionList) {
        if (t >= 0 && t < static_cast<float>(d->labels.size())) return d->labels[static_cast<std::size_t>(t)];
        return {};
    }
    // Other kinds prefer the module's own parameter object. Without one, a switch reads as On for
    // any nonzero value, and anything else shows its whole position.
    t_module* m = synth_->module_by_id(key.module_id);
    t_param_entry* entry = m ? module_find_parameter(m, key.param_id) : nullptr;
    if (entry && entry->param) return parameter_display_text(*entry->param);
    if (d->kind == kDescriptionSwitch) return v != 0 ? "On" : "Off";
    return std::to_string(position_to_int(t));
}
