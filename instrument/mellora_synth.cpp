// The instrument's graph, built line by line from its netlist, and its render.
#include "instrument/mellora_synth.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "analog/pm_polyvkey.h"
#include "engine/report.h"
#include "engine/sync_input_port.h"
#include "instrument/mellora_effect_presets.h"
#include "instrument/mellora_module_ids.h"
#include "instrument/mellora_module_types.h"
#include "modal/fork.h"
#include "modules/denormal_noise.h"
#include "modules/eq_3band.h"
#include "modules/fx_wrapper.h"
#include "modules/mallet.h"
#include "modules/midi_binding.h"
#include "modules/mo_topology.h"
#include "modules/noise_damper.h"
#include "modules/pick_up.h"
#include "modules/stereo_audio_out.h"
#include "modules/transport.h"

namespace {

constexpr int kForcedTail = 2048; // samples the effect chain keeps running after a change

std::string line(int rate, const char* rest) {
    return std::to_string(rate) + rest;
}

template <class... A> std::string format(const char* f, A... a) {
    char buf[256];
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
}

int control(t_module* m, int kind, std::initializer_list<intptr_t> args) {
    return m->control(m, kind, args.begin(), static_cast<int>(args.size()));
}

intptr_t ptr(const void* p) {
    return reinterpret_cast<intptr_t>(p);
}

t_module* create(std::string_view type, const std::string& text) {
    return mellora_create_module(type, text);
}

} // namespace

MelloraSynth::MelloraSynth() = default;
MelloraSynth::~MelloraSynth() {
    // The MIDI input outlives the synth: give back the channels the modules listened to.
    if (held_input_)
        for (int c : held_channels_)
            held_input_->release(c);
}

bool MelloraSynth::initialise(int owner_a, int owner_b, ModuleObserver* observer, KelSynthQueue* queue,
                              int sample_rate, MidiInputState* midi, CSyncInputPort* host_clock,
                              int polyphony, int pitch_wheel_range) {
    owner_a_ = owner_a;
    owner_b_ = owner_b;
    set_observer(observer);
    set_queue(queue);
    sample_rate_ = sample_rate > 0 ? sample_rate : 44100;
    polyphony_ = polyphony < 1 ? 1 : polyphony > kMaxVoices ? kMaxVoices : polyphony;
    pitch_wheel_range_ = pitch_wheel_range;
    for (t_voice_record& t : tail_) {
        t.block = nullptr;
        t.hold_length = 3 * sample_rate_; // three seconds of quiet reverb
    }
    denormal_noise::fill_default();
    const int errors = kel_error_count();
    if (!create_tables() || !build_graph(midi, host_clock) || !collect_services(midi, host_clock) ||
        kel_error_count() != errors) {
        module_free(root_);
        root_ = nullptr;
        processing_.clear();
        return false;
    }
    set_midi_input(midi);
    return true;
}

bool MelloraSynth::build_graph(MidiInputState* midi, CSyncInputPort*) {
    const int r = sample_rate_;
    const int P = polyphony_;
    bool ok = true;
    // Creates, files under the root, registers (fixed id or counted), and sets persistence.
    auto add = [&](t_module* m, int32_t id, int persistence, bool synth_pointer) -> t_module* {
        if (!m) {
            ok = false;
            return nullptr;
        }
        module_add_child(root_, m);
        register_module(m, id);
        module_set_persistence(m, persistence);
        if (synth_pointer) m->synth = this;
        return m;
    };
    auto wire = [&](t_module* a, int out, t_module* b, int in) {
        if (!a || !b || module_connect(a, out, b, in) != 1) ok = false;
    };

    t_module* root = module_create_composite(line(r, " 1024 0 0 main_synth mo"));
    if (!root) return false;
    set_root(root);
    register_module(root);
    module_set_persistence(root, 1);
    module_set_version(root, 2);

    clock = add(create("transport", line(r, " 1024 Clock")), kIdClock, 1, true);
    keyboard = add(create("pm_polyvkey", format("%d 512 %f 0 %d Keyboard", r, pitch_wheel_range_ / 12.0, P)),
                   kIdKeyboard, 1, true);
    if (!ok) return false;
    module_set_protected_module(keyboard, 1);
    wire(clock, 1, keyboard, 1);
    control(keyboard, kKeyboardControlVoiceBlock, {ptr(&voices_)});
    constant_1_pitch = add(create("constant", line(r, " 1024 1. constant_1_pitch")), kIdConstant, 0, false);
    key_follow0 = add(create("lin_gain", line(r, " 512 -0.5 0.9 key_follow0")), kIdKeyFollow, 1, false);
    vel_follow0 = add(create("lin_gain", line(r, " 512 0. 3.5 vel_follow0")), kIdVelFollow, 1, false);
    wire(constant_1_pitch, 1, key_follow0, 1);
    wire(constant_1_pitch, 1, vel_follow0, 1);

    for (int i = 0; i < P && ok; ++i) {
        const bool first = i == 0;
        const int sound = first ? 1 : 0;
        key_follow_vca[i] = add(create("vca", format("%d 512 key_follow_vca%1d", r, i)),
                                first ? kIdKeyFollowVca0 : 0, 0, false);
        vel_follow_vca[i] = add(create("vca", format("%d 512 vel_follow_vca%1d", r, i)),
                                first ? kIdVelFollowVca0 : 0, 0, false);
        adder[i] = add(create("plus", format("%d 512 2 adder%1d", r, i)), first ? kIdAdder0 : 0, 0, false);
        mallet[i] = add(create("mallet", format("%d 512 100. 1 mallet%1d", r, i)), first ? kIdMallet0 : 0,
                        sound, false);
        noise_damper[i] = add(create("noise_damper", format("%d 512 100. 0 noise_damper%1d", r, i)),
                              first ? kIdNoiseDamper0 : 0, sound, false);
        mallet_add[i] = add(create("plus", format("%d 1024 2 mallet_add%1d", r, i)), 0, 0, false);
        fork[i] = add(create("fork", format("%d 512 fork%1d", r, i)), first ? kIdFork0 : 0, sound, false);
        pick_up[i] = add(create("pick_up", format("%d 512 1. 1. 0. 0. pick_up%1d", r, i)),
                         first ? kIdPickUp0 : 0, sound, false);
        if (!ok) break;
        const int gate = 3 * i + 1, pitch = 3 * i + 2, velocity = 3 * i + 3;
        wire(keyboard, pitch, key_follow_vca[i], 1);
        wire(key_follow0, 1, key_follow_vca[i], 2);
        wire(keyboard, velocity, vel_follow_vca[i], 1);
        wire(vel_follow0, 1, vel_follow_vca[i], 2);
        wire(key_follow_vca[i], 1, adder[i], 1);
        wire(vel_follow_vca[i], 1, adder[i], 2);
        wire(keyboard, gate, mallet[i], 1);
        wire(keyboard, pitch, mallet[i], 2);
        wire(keyboard, velocity, mallet[i], 3);
        wire(adder[i], 1, mallet[i], 4);
        wire(keyboard, gate, noise_damper[i], 1);
        wire(keyboard, pitch, noise_damper[i], 3);
        wire(noise_damper[i], 1, mallet_add[i], 1);
        wire(mallet[i], 1, mallet_add[i], 2);
        wire(keyboard, gate, fork[i], 1);
        wire(mallet_add[i], 1, fork[i], 2);
        wire(keyboard, pitch, fork[i], 3);
        wire(fork[i], 1, pick_up[i], 1);
        wire(keyboard, pitch, pick_up[i], 2);
        wire(keyboard, gate, pick_up[i], 3);
        if (!first) {
            // One message or one state block sets every voice.
            module_add_clone(mallet[0], mallet[i]);
            module_add_clone(noise_damper[0], noise_damper[i]);
            module_add_clone(fork[0], fork[i]);
            module_add_clone(pick_up[0], pick_up[i]);
        }
    }
    if (!ok) return false;

    mix = add(create("plus", format("%d 512 %d mix", r, P)), kIdMix, 0, false);
    for (int i = 0; i < P; ++i)
        wire(pick_up[i], 1, mix, i + 1);
    eq = add(create("eq_3band", line(r, " 512 Eq")), kIdEq, 1, true);
    wire(mix, 1, eq, 1);
    tremolo = add(create("tremolo", line(r, " 1024 Tremolo")), kIdTremolo, 2, false);
    wire(clock, 1, tremolo, 1);
    wire(eq, 1, tremolo, 3);
    topology = add(create("mo_topology", line(r, " 512 Topology")), kIdTopology, 2, true);
    wire(tremolo, 1, topology, 1);
    wire(tremolo, 2, topology, 2);
    if (!ok) return false;

    // One effect slot with its ten effects; `s` is the instance suffix.
    auto build_slot = [&](const char* name, int32_t id, int topo_out, char s, t_module** fx) -> t_module* {
        t_module* w = add(create("fx_wrapper", format("%d 512 12 12 13 %s", r, name)), id, 2, true);
        if (!w) return nullptr;
        wire(w, 1, topology, topo_out);
        wire(w, 2, topology, topo_out + 1);
        wire(topology, topo_out, w, 1);
        wire(topology, topo_out + 1, w, 2);
        fx[0] = add(create("wah", format("%d 512 Wah_Wah_Left_%c", r, s)), 0, 1, true);
        fx[1] = add(create("wah", format("%d 512 Wah_Wah_Right_%c", r, s)), 0, 1, true);
        fx[2] = add(create("auto_wah", format("%d 512 Auto_Wah_Left_%c", r, s)), 0, 1, true);
        fx[3] = add(create("auto_wah", format("%d 512 Auto_Wah_Right_%c", r, s)), 0, 1, true);
        fx[4] = add(create("distortion", format("%d 1024 Distortion_Left_%c", r, s)), 0, 1, true);
        fx[5] = add(create("distortion", format("%d 1024 Distortion_Right_%c", r, s)), 0, 1, true);
        fx[6] = add(create("pm_sync_chorus", format("%d 1024 Chorus_%c", r, s)), 0, 1, true);
        fx[7] = add(create("sync_ping_pong_delay", format("%d 1024 Delay_%c", r, s)), 0, 1, true);
        fx[8] = add(create("phaser", format("%d 512 550. 0.5 0. 0. Phaser_Left_%c", r, s)), 0, 1, true);
        fx[9] = add(create("phaser", format("%d 512 550. 0.5 0. 0. Phaser_Right_%c", r, s)), 0, 1, true);
        if (!ok) return nullptr;
        for (int k : {0, 1}) {
            wire(clock, 1, fx[k], 1);
            wire(clock, 2, fx[k], 2);
            wire(w, 3 + k, fx[k], 3);
            wire(fx[k], 1, w, 3 + k);
            wire(w, 13 + k, fx[2 + k], 1);
            wire(fx[2 + k], 1, w, 13 + k);
            wire(w, 5 + k, fx[4 + k], 1);
            wire(fx[4 + k], 1, w, 5 + k);
            wire(clock, 1, fx[8 + k], 1);
            wire(clock, 2, fx[8 + k], 2);
            wire(w, 11 + k, fx[8 + k], 3);
            wire(fx[8 + k], 1, w, 11 + k);
        }
        for (int k : {0, 1}) { // chorus 7, 8 and delay 9, 10
            t_module* e = fx[6 + k];
            const int base = 7 + 2 * k;
            wire(clock, 1, e, 1);
            wire(w, base, e, 2);
            wire(w, base + 1, e, 3);
            wire(e, 1, w, base);
            wire(e, 2, w, base + 1);
        }
        return w;
    };
    t_module* fx_a[10] = {};
    t_module* fx_b[10] = {};
    effect_a = build_slot("Effect_A", kIdEffectA, 3, 'A', fx_a);
    if (!ok || !effect_a) return false;
    effect_b = build_slot("Effect_B", kIdEffectB, 5, 'B', fx_b);
    if (!ok || !effect_b) return false;

    reverb = add(create("fx_wrapper", format("%d 512 2 2 9 Reverb", r)), kIdReverb, 2, true);
    wire(topology, 1, reverb, 1);
    wire(topology, 2, reverb, 2);
    reverb_module = add(create("reverberator", line(r, " 512 Reverb_Module")), 0, 1, true);
    wire(reverb, 3, reverb_module, 1);
    wire(reverb, 4, reverb_module, 2);
    wire(reverb_module, 1, reverb, 3);
    wire(reverb_module, 2, reverb, 4);
    volume = add(create("volume", format("%d 512 0.5 Volume", r)), kIdVolume, 1, false);
    wire(reverb, 1, volume, 1);
    volume_right = add(create("volume", line(r, " 512 0.5 Volume_Right")), 0, 0, true);
    wire(reverb, 2, volume_right, 1);
    if (!ok) return false;
    module_add_clone(volume, volume_right);
    recorder = add(create("recorder", line(r, " 1024 Recorder")), kIdRecorder, 1, true);
    if (!ok) return false;
    module_set_protected_module(recorder, 1);
    wire(volume, 1, recorder, 1);
    wire(volume_right, 1, recorder, 2);
    level_left = add(create("level", line(r, " 1024 level_left")), kIdLevelLeft, 1, true);
    level_right = add(create("level", line(r, " 1024 level_right")), kIdLevelRight, 1, true);
    stereo = add(create("stereo_audio_out", format("%d 512 stereo", r)), kIdStereo, 2, false);
    wire(volume, 1, level_left, 1);
    wire(volume_right, 1, level_right, 1);
    wire(volume, 1, stereo, 1);
    wire(volume_right, 1, stereo, 2);
    if (!ok || !finish_graph()) return false;

    // The effect slots, their effects and their preset texts.
    auto configure_slot = [&](t_module* w, t_module** fx) {
        struct Entry {
            t_module *left, *right;
            int feed, numbers[6];
        } entries[] = {
            {fx[6], nullptr, 7, {17, 20, 10, 4, 0xffff, 0}}, {fx[7], nullptr, 9, {10, 6, 5, 1, 0xffff, 5}},
            {fx[8], fx[9], 11, {4, 2, 8, 7, 0xffff, 8}},     {fx[2], fx[3], 13, {1, 3, 4, 0, 0xffff, 9}},
            {fx[0], fx[1], 3, {1, 3, 5, 4, 0xffff, 9}},      {fx[4], fx[5], 5, {1, 2, 3, 0, 0xffff, 12}},
        };
        for (const Entry& e : entries)
            control(w, kControlFxAddEffect,
                    {ptr(e.left), ptr(e.right), e.feed, e.feed + 1, e.feed, e.feed + 1, e.numbers[0],
                     e.numbers[1], e.numbers[2], e.numbers[3], e.numbers[4], e.numbers[5]});
        for (const MelloraSlotPreset& p : kMelloraEffectSlotPresets)
            control(w, kControlFxAddPreset, {p.entry, ptr(p.text)});
    };
    configure_slot(effect_a, fx_a);
    configure_slot(effect_b, fx_b);
    control(reverb, kControlFxAddEffect, {ptr(reverb_module), 0, 3, 4, 3, 4, 6, 2, 4, -1, 0xffff, 0});
    for (const MelloraSlotPreset& p : kMelloraReverbPresets)
        control(reverb, kControlFxAddPreset, {p.entry, ptr(p.text)});
    control(topology, kControlTopologySlots, {2, ptr(effect_a), 0, 0, ptr(effect_b), 0, 0});

    // The equaliser's peak keeps its designed width: neither presets nor messages move it.
    KelTextReader eq_text("eq_3band Eq version 1\n{\n    peak_Q 5\n}\n");
    module_read_state(eq, eq_text);
    if (t_param_entry* q = module_find_parameter(eq, kEqPeakQ))
        q->flags |= kParamNoTextRead | kParamNoMessage;

    Synth::set_sample_rate(r);
    return ok;
}

// The keyboard reads the whole input (its events); the damper and the fork only ask
// it for their channel and the sustain pedal.
void MelloraSynth::hand_midi(t_module* m, MidiInputState* midi) {
    if (m == keyboard)
        control(m, kKeyboardControlMidi, {ptr(midi)});
    else
        control(m, kMidiBindControl, {ptr(static_cast<MidiChannelSource*>(midi)), 0});
}

bool MelloraSynth::collect_services(MidiInputState* midi, CSyncInputPort* host_clock) {
    held_input_ = midi;
    unconnected_ = shop()->zero->samples.get();
    standing_.valid = false;
    for (int i = 0; i < polyphony_; ++i)
        voice_inputs_[i] = {module_output(keyboard, 3 * i + 1), module_output(keyboard, 3 * i + 2),
                            module_output(keyboard, 3 * i + 3), module_input(noise_damper[i], 2)};
    for (t_module* m : processing_) {
        if (m->query(m, kControlAudioOutputs)) audio_modules_.push_back(m);
        if (m->query(m, 2)) second_input_modules_.push_back(m);
        int channel = m->query(m, kMidiChannelQuery);
        if (channel >= 1 && midi) {
            midi->hold(channel - 1);
            held_channels_.push_back(channel - 1);
            midi_modules_.push_back(m);
            if (m == keyboard) keyboard_reads_midi_ = true;
            hand_midi(m, midi);
        }
        if (host_clock && m->query(m, kControlHostClock)) control(m, kControlHostClock, {ptr(host_clock)});
    }
    return true;
}

void MelloraSynth::render(MidiInputState* midi, float* left, float* right, int frames) {
    drain_messages(frames);
    for (t_module* m : audio_modules_)
        control(m, kControlAudioOutputs, {ptr(left), ptr(right)});
    if (midi) {
        // The keyboard takes the input every block (its reading starts over there); the
        // dampers and forks only ask it for their channel, which changes only with the
        // input or its receive channel.
        const int channel = midi->is_omni() ? -1 : midi->receive_channel() - 1;
        const bool rebind = midi != bound_input_ || channel != bound_channel_;
        bound_input_ = midi;
        bound_channel_ = channel;
        if (rebind) {
            module_note_write();
            for (t_module* m : midi_modules_)
                hand_midi(m, midi);
        } else if (keyboard_reads_midi_) {
            hand_midi(keyboard, midi);
        }
    }
    int left_frames = frames > 0 ? frames : 0;
    while (left_frames > 0) {
        const int n = left_frames < kMaxBlock ? left_frames : kMaxBlock;
        render_sub_block(n);
        left_frames -= n;
    }
    if (midi) settle_midi_traffic(*midi);
}

// The two follow products of voice i and their sum in one loop, when its mallet may
// strike in the block: the vcas and the adder never run on their own, and the mallet
// reads them only when it strikes.
inline void MelloraSynth::follow_if_striking(int i, bool gate_steady, float first_gate, const float* key_gain,
                                             const float* vel_gain, int n) {
    if (mallet_may_strike(mallet[i], gate_steady, first_gate))
        voice_lanes::current().sum_of_products(module_output(adder[i], 1), key_gain, voice_inputs_[i].pitch,
                                               vel_gain, voice_inputs_[i].velocity, n);
}

// Which voices sound, what the voice modules may take for granted about each over the
// block and the values of its first sample, read from the keyboard's buffers. A mallet
// about to strike gets its follow products. Kept for the next block while they stand.
void MelloraSynth::read_voices(int n, uint32_t on, bool all_steady, const float* key_gain,
                               const float* vel_gain) {
    t_standing& st = standing_;
    int count = 0;
    for (uint32_t left = on; left != 0; left &= left - 1)
        st.sounding[count++] = std::countr_zero(left);
    bool keyboard_steady[kMaxVoices];
    if (!all_steady) pm_polyvkey_steady_voices(keyboard, n, st.sounding, count, keyboard_steady);
    // The voices share the unconnected hold input, as a rule.
    const float* hold = nullptr;
    bool hold_steady = false, hold_unconnected = true;
    uint32_t released = 0;
    for (int s = 0; s < count; ++s) {
        const int i = st.sounding[s];
        const t_voice_inputs& in = voice_inputs_[i];
        const float* gate = in.gate;
        const float* pitch = in.pitch;
        uint32_t steady = 0;
        if (all_steady || keyboard_steady[s])
            steady = voice_lanes::kGateSteady | voice_lanes::kPitchSteady;
        else
            steady = (voice_lanes::steady(gate, n) ? voice_lanes::kGateSteady : 0) |
                     (voice_lanes::steady(pitch, n) ? voice_lanes::kPitchSteady : 0);
        if (in.hold != hold)
            hold = in.hold, hold_steady = hold == unconnected_ || voice_lanes::steady(hold, n);
        hold_unconnected = hold_unconnected && hold == unconnected_;
        if (hold_steady) steady |= voice_lanes::kHoldSteady;
        st.hints[s] = {steady, gate[0], pitch[0], hold[0]};
        follow_if_striking(i, (steady & voice_lanes::kGateSteady) != 0, gate[0], key_gain, vel_gain, n);
        // The voices add themselves to the mix; a voice whose key is released also
        // writes its own output, to tell whether it has died away.
        const bool let_go = gate[0] < 0.1f;
        released |= static_cast<uint32_t>(let_go) << s;
        st.own_output[s] = let_go || keep_voice_outputs_;
    }
    st.count = count;
    st.released = released;
    st.voices = on;
    st.keep_outputs = keep_voice_outputs_;
    // A block whose keyboard wrote no voice read values that hold until it writes one
    // again (an input fed by anything but the zero buffer may move meanwhile).
    st.valid = all_steady && hold_unconnected;
}

void MelloraSynth::render_sub_block(int n) {
    clock->process(clock, n);
    keyboard->process(keyboard, n);
    float* mixed = module_output(mix, 1);
    std::memset(mixed, 0, sizeof(float) * n);
    constant_1_pitch->process(constant_1_pitch, n);
    key_follow0->process(key_follow0, n);
    vel_follow0->process(vel_follow0, n);
    const bool voices_were_on = voices_.active_count != 0;

    const float* key_gain = module_output(key_follow0, 1);
    const float* vel_gain = module_output(vel_follow0, 1);
    const uint32_t voices_on = polyphony_ >= 32 ? ~0u : (1u << polyphony_) - 1;
    const uint32_t on = voices_.active_mask & voices_on;
    // The keyboard's buffers hold one value most of the time, and the keyboard knows
    // when: the voice modules then look for edges on one sample only. Otherwise the
    // buffers tell. (The sounding voices are below the polyphony.)
    const bool all_steady = pm_polyvkey_all_steady(keyboard, n);
    t_standing& st = standing_;
    if (st.valid && all_steady && st.voices == on && st.keep_outputs == keep_voice_outputs_ &&
        allow_parking_) {
        // The keyboard wrote none of its voices in this block nor in the one that read
        // them, and the same voices sound: the buffers hold the values read then, and the
        // voices' hints and outputs stand. Only a mallet's own state may have moved.
        for (int s = 0; s < st.count; ++s)
            follow_if_striking(st.sounding[s], true, st.hints[s].gate, key_gain, vel_gain, n);
    } else {
        read_voices(n, on, all_steady, key_gain, vel_gain);
    }
    const int count = st.count;
    const int* const sounding = st.sounding;
    const voice_lanes::t_hint* const hints = st.hints;
    const bool* const own_output = st.own_output;
    uint32_t released = st.released; // bit s: sounding voice s
    const voice_lanes::t_kernels& voice_kernels = voice_lanes::for_voices(count);
    if (count > 0) {
        if (!(count == 1 && render_voice_at_rest(voice_kernels, sounding[0], hints[0], own_output[0], n)))
            render_voices(voice_kernels, sounding, hints, own_output, count, n);
    } else {
        for (int q = 0; q < park_groups_; ++q)
            parks_[q].valid = false;
        park_groups_ = 0;
    }
    for (; released != 0; released &= released - 1) {
        const int s = std::countr_zero(released);
        const int i = sounding[s];
        t_voice_record& v = voices_.voices[i];
        voice_record_watch(v, module_output(pick_up[i], 1), n);
        if (v.active) continue;
        for (t_module* m : {mallet[i], noise_damper[i], fork[i], pick_up[i]})
            m->reset(m);
        // The voice may sound again next block in the same lane with the same hints (a key
        // struck again waits out a gap first): its group must ask its modules again.
        if (s / voice_kernels.lanes < kForkGroups) parks_[s / voice_kernels.lanes].valid = false;
    }

    auto hold_tails = [&] {
        for (t_voice_record& t : tail_) {
            t.hold_counter = t.hold_length;
            t.active = 1;
        }
    };
    if (voices_were_on || voices_.active_count != 0) hold_tails();
    if (forced_tail_ > 0) {
        hold_tails();
        forced_tail_ = forced_tail_ > n ? forced_tail_ - n : 0;
    }
    if (tail_[0].active || tail_[1].active) {
        for (t_module* m : {eq, tremolo, topology, reverb, volume, volume_right, level_left, level_right})
            m->process(m, n);
        voice_record_watch_pair(tail_[0], module_output(reverb, 1), tail_[1], module_output(reverb, 2), n);
    } else {
        tremolo->process(tremolo, n); // its modulation keeps its phase
        float* in_l = module_input(stereo, 1);
        float* in_r = module_input(stereo, 2);
        std::memset(in_l, 0, sizeof(float) * n);
        std::memset(in_r, 0, sizeof(float) * n);
        float* rec_l = module_input(recorder, 1);
        float* rec_r = module_input(recorder, 2);
        if (rec_l != in_l) std::memset(rec_l, 0, sizeof(float) * n);
        if (rec_r != in_r) std::memset(rec_r, 0, sizeof(float) * n);
    }
    stereo->process(stereo, n);
    recorder->process(recorder, n);
}

// The park's last block had the same voices in the same lanes with the same hints, and
// nothing has been written to any module since: every module's question about them has
// the answer it had. (A module that held needed its inputs steady, so they hold the same
// values now. Each hint is compared bit for bit.)
inline bool MelloraSynth::park_holds(const t_park& p, const voice_lanes::t_kernels& k, const int* voices,
                                     const voice_lanes::t_hint* hints, int lanes, uint32_t writes) const {
    if (!p.valid || p.kernels != &k || p.count != lanes || p.writes != writes || keep_voice_outputs_)
        return false;
    // A few lanes in place; more at once, through memcmp's wide compares.
    if (lanes > 2)
        return std::memcmp(p.voice, voices, sizeof(int) * static_cast<size_t>(lanes)) == 0 &&
               std::memcmp(p.hint, hints, sizeof(voice_lanes::t_hint) * static_cast<size_t>(lanes)) == 0;
    for (int l = 0; l < lanes; ++l)
        if (p.voice[l] != voices[l] || std::memcmp(&p.hint[l], &hints[l], sizeof(voice_lanes::t_hint)) != 0)
            return false;
    return true;
}

// A voice alone whose damper, mallet, fork and pickup all held in the block before, with
// nothing changed since: their parked ways one after the other, as render_voices takes
// them for a lane group of one, without its walk over the groups. The damper adds
// nothing, the mallet sleeps (the excitation is the noise twice), and the fork leaves
// its run to the pickup's one pass.
bool MelloraSynth::render_voice_at_rest(const voice_lanes::t_kernels& k, int voice,
                                        const voice_lanes::t_hint& hint, bool own_output, int n) {
    t_park& park = parks_[0];
    if (!(allow_parking_ && park.damper && park.mallet && park.fork && park.pick_up &&
          park_holds(park, k, &voice, &hint, 1, module_writes())))
        return false;
    const float* noise = noise_.at(noise_clock_);
    noise_clock_ += static_cast<uint32_t>(n);
    noise_damper_render_parked(&noise_damper[voice], 1, n);
    const t_fork_run run{fork_render_alone_parked(fork[voice], n, fork_groups_[0]), excitation_, vibration_,
                         noise};
    float* mixed = module_output(mix, 1);
    if (!pick_up_render_alone_parked(pick_up[voice], pick_up_groups_[0], run, k, n, mixed, own_output,
                                     &park.pick_up))
        pick_up_render_lanes(&pick_up[voice], 1, 0, n, n, vibration_, signal_, k, &hint, mixed, &own_output,
                             &pick_up_groups_[0], &run, {&park.pick_up, true});
    // The park stays valid: its damper, mallet and fork held again. The other groups' are
    // not, as after a block of one group.
    for (int q = 1; q < park_groups_; ++q)
        parks_[q].valid = false;
    park_groups_ = 1;
    return true;
}

// Per lane group: the damper noise and then the mallet's force onto the anti-denormal
// noise (the voice's "plus" in the graph), the fork, the pickup. A block is one run of
// the kernels (a chunk holds the longest block).
static_assert(voice_lanes::kChunk >= Synth::kMaxBlock, "a block runs its voices in one pass");
void MelloraSynth::render_voices(const voice_lanes::t_kernels& k, const int* voices,
                                 const voice_lanes::t_hint* hints, const bool* own_output, int count, int n) {
    const int W = k.lanes;
    // The voices sound in order, and most often they are the first `count` of all: then
    // the lanes take the modules straight from the voice tables.
    t_module *const *mallets = mallet, *const *dampers = noise_damper, *const *forks = fork,
                    *const *pickups = pick_up;
    t_module *own_mallets[kMaxVoices], *own_dampers[kMaxVoices], *own_forks[kMaxVoices],
        *own_pickups[kMaxVoices];
    if (voices[count - 1] != count - 1) {
        for (int s = 0; s < count; ++s) {
            const int i = voices[s];
            own_mallets[s] = mallet[i], own_dampers[s] = noise_damper[i], own_forks[s] = fork[i],
            own_pickups[s] = pick_up[i];
        }
        mallets = own_mallets, dampers = own_dampers, forks = own_forks, pickups = own_pickups;
    }
    float* mixed = module_output(mix, 1);
    const float* noise = noise_.at(noise_clock_);
    noise_clock_ += static_cast<uint32_t>(n);
    const int from = 0, to = n;
    // A lane group whose mallets sleep and whose dampers are silent writes rows of the
    // noise twice; the next such group finds them in place.
    bool noise_rows = false;
    const uint32_t writes = module_writes();
    int g = 0, group = 0; // group: g / W
    for (; g < count; g += W, ++group) {
        const int lanes = std::min(W, count - g);
        const bool kept = group < kForkGroups;
        // A module whose voices of the group took the held way in the block before, with
        // nothing changed since that could make them do otherwise, is parked: it skips
        // looking at them again and does only what the held way does besides.
        t_park* park = kept && allow_parking_ ? &parks_[group] : nullptr;
        const bool same = park && park_holds(*park, k, voices + g, hints + g, lanes, writes);
        bool written = false;
        if (same && park->damper)
            noise_damper_render_parked(dampers + g, lanes, n); // they add nothing
        else
            written = noise_damper_render_lanes(dampers + g, lanes, from, to, noise, excitation_, k,
                                                hints + g, true, park ? &park->damper : nullptr);
        // A voice alone whose damper, mallet and fork hold as they did: its excitation is
        // the noise twice (what the parked mallet writes onto silent dampers), and its fork
        // leaves its run to the pickup, which takes the excitation straight from the noise
        // where it runs fork and pickup in one pass. The rows are not written here.
        const bool noise_twice = same && lanes == 1 && park->damper && park->mallet && park->fork;
        if (noise_twice)
            noise_rows = false;
        else if (same && park->mallet)
            mallet_render_parked(n, noise, excitation_, k, !written, &noise_rows);
        else
            mallet_render_lanes(mallets + g, lanes, from, to, n, noise, excitation_, k, hints + g, !written,
                                &noise_rows, park ? &park->mallet : nullptr);
        // A voice alone leaves its fork to run in one pass with its pickup.
        voice_lanes::t_fork_lanes* deferred = nullptr;
        if (same && park->fork)
            fork_render_parked(forks + g, lanes, n, excitation_, vibration_, k, fork_groups_[group],
                               &deferred);
        else
            fork_render_lanes(forks + g, lanes, from, to, excitation_, vibration_, k, hints + g,
                              keep_voice_outputs_, kept ? &fork_groups_[group] : nullptr,
                              kept ? &deferred : nullptr, park ? &park->fork : nullptr);
        const t_fork_run fork_run{deferred, excitation_, vibration_, noise_twice ? noise : nullptr};
        pick_up_render_lanes(pickups + g, lanes, from, to, n, vibration_, signal_, k, hints + g, mixed,
                             own_output + g, kept ? &pick_up_groups_[group] : nullptr,
                             deferred ? &fork_run : nullptr,
                             {park ? &park->pick_up : nullptr, same && park->pick_up});
        if (!park) {
            if (kept) parks_[group].valid = false;
            continue;
        }
        // What the next block must find again.
        park->valid = park->damper || park->mallet || park->fork || park->pick_up;
        if (!park->valid || same) continue;
        park->writes = writes;
        park->kernels = &k;
        park->count = lanes;
        std::memcpy(park->voice, voices + g, sizeof(int) * lanes);
        std::memcpy(park->hint, hints + g, sizeof(voice_lanes::t_hint) * lanes);
    }
    // Groups this block has not got hold voices that may run elsewhere meanwhile.
    for (int q = group; q < park_groups_; ++q)
        parks_[q].valid = false;
    park_groups_ = std::min(group, kForkGroups);
}

void MelloraSynth::reset() {
    Synth::reset();
    for (t_park& p : parks_)
        p.valid = false;
    park_groups_ = 0;
    standing_.valid = false;
    noise_clock_ = 0;
    voices_.reset();
    for (t_voice_record& t : tail_)
        t.active = 0, t.hold_counter = 0, t.follower = 0;
}

void MelloraSynth::set_sample_rate(int rate) {
    if (rate <= 0) return;
    for (t_voice_record& t : tail_)
        t.hold_length = 3 * rate;
    Synth::set_sample_rate(rate);
}

void MelloraSynth::after_set(int32_t module_id) {
    const int32_t id = module_id & 0x7fffffff;
    if (id == kIdVolume || id == kIdEffectA || id == kIdEffectB || id == kIdReverb) keep_tail(kForcedTail);
    if (id == kIdPickUp0)
        for (int i = 0; i < polyphony_; ++i)
            if (!voices_.voices[i].active) pick_up[i]->reset(pick_up[i]);
}

int MelloraSynth::set_parameter(int32_t module_id, int32_t param_id, float position) {
    int r = Synth::set_parameter(module_id, param_id, position);
    after_set(module_id);
    return r;
}

int MelloraSynth::set_parameter_int(int32_t module_id, int32_t param_id, int32_t position) {
    int r = Synth::set_parameter_int(module_id, param_id, position);
    after_set(module_id);
    return r;
}

void MelloraSynth::keep_tail(int n) {
    if (forced_tail_ < n) forced_tail_ = n;
}

bool MelloraSynth::write_state(int32_t module_id, KelTextWriter& out) {
    t_module* m = module_by_id(module_id);
    if (!m) return false;
    module_write_state(m, out);
    return true;
}

bool MelloraSynth::read_state(int32_t module_id, KelTextReader& in, bool reset_after) {
    t_module* m = module_by_id(module_id);
    if (!m) return false;
    bool ok = module_read_state(m, in);
    if (m == root_ && reset_after) reset();
    return ok;
}

void MelloraSynth::apply_keyboard_settings(std::string_view text) {
    const int mark = keyboard->protected_module;
    module_set_protected_module(keyboard, 0);
    KelTextReader in(text);
    module_read_state(keyboard, in);
    module_set_protected_module(keyboard, mark);
}
