// The voice keyboard's settings: its parameter table, their changes, the state text
// with the conversion of version-1 tunings, and the Scala file load.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "analog/pm_polyvkey.h"
#include "analog/pm_polyvkey_record.h"
#include "analog/tuning.h"
#include "analog/tuning_scala.h"

namespace pm_polyvkey_internal {

namespace {

// Builds the parameter from the given constructor arguments, keeps ownership in `owned` so it
// lives as long as the keyboard, and registers the raw pointer under `flags`. The returned pointer
// stays valid when the vector grows, because only the unique_ptrs move, not the parameters.
template <class P, class... A> P* add_param(t_polyvkey* k, int32_t flags, A&&... args) {
    auto p = std::make_unique<P>(std::forward<A>(args)...);
    P* raw = p.get();
    k->owned.push_back(std::move(p));
    module_register_parameter(k, raw, flags);
    return raw;
}

} // namespace

// Does nothing for an unregistered id, a persistence of zero or below, or no observer. Parameters
// flagged for string reports send their text, and only to observers that hear strings; all others
// are told by id.
void report(t_module* m, int id) {
    t_param_entry* e = module_find_parameter(m, id);
    if (!e || m->persistence <= 0 || !m->observer) return;
    if (e->flags & kParamStringReport) {
        if (m->observer->hears_strings()) m->observer->received_string(m, id, e->param->value_text());
    } else
        m->observer->told(m, id);
}

// The frequency is middle C times two to the power of the tuning table's entry at the reference
// note plus the fine tune, both in octaves. Example: an entry of 0.75 and fine 0 give 440.0 Hz, so
// 4400 tenths and the digits 0, 4, 4, 0, 0.
void update_reference_digits(t_polyvkey* k) {
    const float* table = k->tuning.table();
    const double hz =
        kMiddleCHz * std::exp2(static_cast<double>(k->tuning_fine->value()) + table[ival(k->note_ref)]);
    double tenths = std::floor(hz * 10.0);
    // A remainder of exactly half a tenth rounds down.
    if (hz * 10.0 - tenths > 0.5) tenths += 1; // a remainder above 0.05 Hz rounds up
    // The clamp keeps the leading digit within its range 0..15, so the largest frequency shown is
    // 15999.9 Hz.
    long t = static_cast<long>(std::clamp(tenths, 0.0, 159999.0));
    const int values[5] = {static_cast<int>(t / 10000), static_cast<int>(t / 1000 % 10),
                           static_cast<int>(t / 100 % 10), static_cast<int>(t / 10 % 10),
                           static_cast<int>(t % 10)};
    for (int i = 0; i < 5; ++i) {
        k->digits[i]->set_value(static_cast<float>(values[i]));
        report(k, kKeyRefDigit0 + i);
    }
}

// Additions at registration are ignored. `by_message` separates changes that arrive as messages
// from those made by other origins.
void parameter_changed(t_module* mod, int id, int origin) {
    t_polyvkey* k = self(mod);
    if (origin == kChangedAdded) return;
    const bool by_message = origin == kChangedByMessage;
    switch (id) {
    case kKeyScalaLoad:
        // Only the value 1 acts, and it is set back to 0 afterwards, so every later 1 starts a new
        // load. A message forwards the request; any other origin reports the scale instead.
        if (ival(k->scala_load) != 1) break;
        // The document runs the file dialog and calls pm_polyvkey_load_scala_file.
        if (by_message)
            module_tell(k, kKeyScalaLoad);
        else
            report(k, kKeyScalaScale);
        k->scala_load->set_value(0);
        break;
    case kKeyTuningNoteRef:
        // The tuning's base follows the new reference note before the digits are recomputed, so
        // the panel shows the frequency of the new base.
        k->tuning.set_base_note(ival(k->note_ref));
        update_reference_digits(k);
        break;
    case kKeyTuningFine:
        update_reference_digits(k);
        break;
    case kKeyTuningType:
        k->tuning.select(ival(k->tuning_type));
        update_reference_digits(k);
        break;
    case kKeyBendDepth:
        // The bend depth and the usable-voice count follow their parameters only on a message. The
        // usable count just raises `usable_changed` here.
        if (by_message) k->bend_depth = k->bend_depth_param->value();
        break;
    case kKeyUsableVoices:
        if (by_message) k->usable_changed = true;
        break;
    case kKeyArpOctaveRange:
    case kKeyArpOctaveSpan:
    case kKeyArpNoteOrder:
        // A change of octave range, octave span or note order marks the arpeggiator for a reset
        // instead of resetting it at once.
        k->arp.mark_reset();
        break;
    case kKeyArpLatch:
        // Switching the latch off drops any latched notes.
        if (ival(k->arp_latch) == 0) k->arp.clear_latch();
        break;
    default:
        break;
    }
}

// The generic reader fills every parameter first; the tuning is rebuilt from them afterwards.
void read_parameters(t_module* mod, KelTextReader& in) {
    t_polyvkey* k = self(mod);
    module_generic_read_parameters(k, in);
    // Older texts are converted from the whole and decimal tuning values and the two detunes. The
    // result overwrites the type, the reference note, the fine tune and both detunes.
    if (k->loaded_version < 2) {
        // Version 1 kept an absolute reference frequency for A.
        KeyboardTuningV1 old;
        old.tuning_int = k->tuning_int->value();
        old.tuning_dec = k->tuning_dec->value();
        old.semitone_detune = ival(k->semitone_detune);
        old.octave_detune = ival(k->octave_detune);
        const KeyboardTuningV2 v2 = convert_version1_tuning(old);
        k->tuning_type->set_value(static_cast<float>(v2.tuning_type));
        k->note_ref->set_value(static_cast<float>(v2.tuning_note_ref));
        k->tuning_fine->set_value(v2.tuning_fine);
        k->semitone_detune->set_value(static_cast<float>(v2.semitone_detune));
        k->octave_detune->set_value(static_cast<float>(v2.octave_detune));
    }
    // The scale text, its base note and the tuning type may come in any order.
    k->tuning.scala().set_base_note(ival(k->note_ref));
    k->tuning.select(ival(k->tuning_type));
    update_reference_digits(k);
}

// Each pointer field is filled by one registration, and the registration order is the order of the
// module's table. The 16 arpeggiator steps are on/off switches that start on.
void register_parameters(t_polyvkey* k, float bend_range) {
    static const char* const step_names[16] = {"arp_step_0",  "arp_step_1",  "arp_step_2",  "arp_step_3",
                                               "arp_step_4",  "arp_step_5",  "arp_step_6",  "arp_step_7",
                                               "arp_step_8",  "arp_step_9",  "arp_step_10", "arp_step_11",
                                               "arp_step_12", "arp_step_13", "arp_step_14", "arp_step_15"};
    for (int i = 0; i < 16; ++i)
        k->arp_steps[i] = add_param<IntParam>(k, 0, kKeyArpStep0 + i, 0, 1, 1, step_names[i]);
    k->arp_length = add_param<IntParam>(k, 0, kKeyArpLength, 0, 15, 15, "arp_length");
    k->arp_octave_range = add_param<IntParam>(k, 0, kKeyArpOctaveRange, 0, 4, 0, "arp_octave_range");
    k->arp_octave_span = add_param<IntParam>(k, 0, kKeyArpOctaveSpan, 0, 2, 1, "arp_octave_span");
    k->arp_note_order = add_param<IntParam>(k, 0, kKeyArpNoteOrder, 0, 5, 0, "arp_note_order");
    k->arp_sync = add_param<IntParam>(k, 0, kKeyArpSync, 0, 24, 17, "arp_sync");
    k->arp_latch = add_param<IntParam>(k, 0, kKeyArpLatch, 0, 1, 0, "arp_latch");
    k->arp_rate = add_param<SmoothParam>(k, 0, kKeyArpRate, 1.0f, 50.0f, 5.0f, kSmoothBlocks, "arp_rate");
    // The digits are derived from the tuning, so they are kept out of the text and out of messages
    // and are only reported.
    const int32_t digit_flags = kParamNoTextRead | kParamNoTextWrite | kParamNoMessage;
    for (int i = 0; i < 5; ++i)
        k->digits[i] = add_param<IntParam>(k, digit_flags, kKeyRefDigit0 + i, 0, i == 0 ? 15 : 9, 0, "");
    // The whole and decimal tuning values are read but never written. Only the version-1
    // conversion in read_parameters uses them.
    k->tuning_int = add_param<IntParam>(k, kParamNoTextWrite, kKeyTuningInt, 377, 504, 440, "tuning_int");
    k->tuning_dec = add_param<IntParam>(k, kParamNoTextWrite, kKeyTuningDec, 0, 99, 0, "tuning_dec");
    // This entry carries the Scala scale text as a string report. No field keeps its pointer; the
    // scale itself lives in the tuning.
    add_param<TuningParameter>(k, kParamNoReport | kParamNoMessage | kParamStringReport, &k->tuning.scala());
    k->tuning_type = add_param<IntParam>(k, 0, kKeyTuningType, 0, 1, 0, "tuning_type");
    k->note_ref = add_param<IntParam>(k, 0, kKeyTuningNoteRef, 0, 127, 69, "tuning_note_ref");
    k->tuning_fine = add_param<FloatParam>(k, 0, kKeyTuningFine, -1.0f / 24, 1.0f / 24, 0.0f, "tuning_fine");
    k->octave_detune = add_param<IntParam>(k, 0, kKeyOctaveDetune, -3, 3, 0, "octave_detune");
    k->semitone_detune = add_param<IntParam>(k, 0, kKeySemitoneDetune, -12, 12, 0, "semitone_detune");
    k->stretch = add_param<FloatParam>(k, 0, kKeyStretch, 0.992f, 1.008f, 1.0f, "stretch");
    k->error = add_param<FloatParam>(k, 0, kKeyError, 0.0f, 0.02f, 0.0f, "error");
    k->velocity_curve = add_param<FloatParam>(k, 0, kKeyVelocityCurve, 0.0f, 2.0f, 1.0f, "velocity_curve");
    k->mono_poly = add_param<IntParam>(k, 0, kKeyMonoPoly, 0, 1, 1, "mono_poly");
    k->voice_mode = add_param<IntParam>(k, 0, kKeyVoiceMode, 0, 2, 2, "voice_mode");
    k->arp_active = add_param<IntParam>(k, 0, kKeyArpActive, 0, 1, 0, "arp_active");
    k->unison_mode = add_param<IntParam>(k, 0, kKeyUnisonMode, 0, 2, 0, "unisson_mode");
    k->unison_detune = add_param<SmoothExpParam>(k, 0, kKeyUnisonDetune, 0.001f, 1.0f, 0.005f, kSmoothBlocks,
                                                 "unisson_detune");
    k->unison_delay = add_param<SmoothExpParam>(k, 0, kKeyUnisonDelay, 0.002f, 0.1f, 0.005f, kSmoothBlocks,
                                                "unisson_delay");
    k->hold_pedal = add_param<IntParam>(k, 0, kKeyHoldPedal, 0, 1, 1, "do_hold_pedal");
    k->scala_load = add_param<IntParam>(k, 0, kKeyScalaLoad, 0, 1, 0, "");
    const int32_t hidden = kParamNoTextRead | kParamNoTextWrite;
    // The stored value is the usable voice count minus 2, so its range 0..30 stands for 2..32. It
    // starts at the full polyphony, and the bend depth starts at the creation line's range.
    k->usable_param =
        add_param<IntParam>(k, hidden, kKeyUsableVoices, 0, 30, static_cast<float>(k->polyphony - 2), "");
    k->bend_depth_param = add_param<FloatParam>(k, hidden, kKeyBendDepth, 0.0f, 1.0f, bend_range, "");
}

} // namespace pm_polyvkey_internal

using namespace pm_polyvkey_internal;

namespace {

// The tuning changed outside the parameters: "tuning_type" follows it, and the panel
// and the host hear of the type and the scale.
void tuning_loaded(t_polyvkey* k) {
    // The type is copied from whatever the tuning now holds, not from a message. The digits are
    // recomputed because the table may have changed.
    k->tuning_type->set_value(static_cast<float>(k->tuning.type()));
    report(k, kKeyTuningType);
    report(k, kKeyScalaScale);
    update_reference_digits(k);
}

} // namespace

// `tuning_loaded` runs on failure too, so the panel shows whichever tuning the load left selected.
bool pm_polyvkey_load_scala_file(t_module* m, const std::string& path) {
    t_polyvkey* k = self(m);
    const bool ok = k->tuning.load_scala_file(path, ival(k->note_ref));
    tuning_loaded(k);
    return ok;
}

// The reference note becomes the scale's base here, as it does for a file load.
void pm_polyvkey_use_scala(t_module* m, const CTuningScala& scale) {
    t_polyvkey* k = self(m);
    k->tuning.use_scala(scale, ival(k->note_ref));
    tuning_loaded(k);
}

// The table reflects the tuning selected at the moment of the call.
const float* pm_polyvkey_pitch_table(t_module* m) {
    return self(m)->tuning.table();
}
