/*
 * Ties the electric piano's document to its synth: make_synth builds a MelloraSynth with the
 * setup's values and the clamped pitch-wheel range, process hands each audio block to its render,
 * and the parameter table comes from the host-parameter rows. Both casts to MelloraSynth hold only
 * because make_synth is what builds the synth.
 */
#include "instrument/mellora_document.h"

#include <algorithm>

#include "engine/report.h"
#include "instrument/mellora_default_text.h"
#include "instrument/mellora_host_parameters.h"
#include "instrument/mellora_module_ids.h"
#include "instrument/mellora_synth.h"
#include "mpv/mpv.h"
#include "prepatched_common/prepatched_registry.h"

int MelloraDocument::pitch_wheel_range() {
    // A stored range outside the preferences' span is pinned to it: 24 gives 12, -3 gives 0.
    return std::clamp(PrepatchedRegistry::getPitchBendRange(), 0, 12);
}

void MelloraDocument::process(MidiInputState* midi, float* left, float* right, int frames) {
    // Only this document builds the synth, so it is a MelloraSynth.
    static_cast<MelloraSynth*>(synth())->render(midi, left, right, frames);
}

std::string_view MelloraDocument::default_state_text() const {
    return kMelloraDefaultInstrumentText;
}

MelloraSynth* MelloraDocument::mellora_synth() const {
    return static_cast<MelloraSynth*>(synth());
}

MelloraSynth* mellora_synth_of(Mpv& application) {
    // Null both when the application has no document and when it holds another kind of document.
    auto* document = dynamic_cast<MelloraDocument*>(application.document());
    return document ? document->mellora_synth() : nullptr;
}

bool MelloraDocument::any_section_locked() const {
    const Synth* s = synth();
    if (!s) return false;
    // Only these two modules carry the padlocks; a module the synth does not hold is passed over,
    // and a missing synth reports nothing locked.
    for (int32_t id : {kIdClock, kIdEffectA}) {
        const t_module* m = s->module_by_id(id);
        if (m && m->protected_module) return true;
    }
    return false;
}

std::unique_ptr<Synth> MelloraDocument::make_synth(const MpvInstrumentSetup& setup, KelSynthQueue& queue) {
    auto synth = std::make_unique<MelloraSynth>();
    // On a failed initialise the warning is logged and no synth is returned; the pitch range is
    // read here, so a changed preference only counts at the next build.
    if (!synth->initialise(0, 0, nullptr, &queue, setup.sample_rate, setup.midi, setup.host_clock,
                           setup.polyphony, pitch_wheel_range())) {
        KEL_WARNING("Object initialization error.\n");
        return nullptr;
    }
    return synth;
}

void MelloraDocument::build_parameter_table(MpvParameterSet& set) {
    mellora_fill_parameter_set(set);
}
