#pragma once
// The voice keyboard's record, shared by its block processing (pm_polyvkey.cpp) and
// its settings (pm_polyvkey_settings.cpp). Private to the keyboard.
#include <cstdint>
#include <memory>
#include <vector>

#include "analog/arpeggiator.h"
#include "analog/keyboard_tuning.h"
#include "analog/sustain_pedal.h"
#include "analog/unison_rings.h"
#include "analog/voice_allocator.h"
#include "engine/midi_input_state.h"
#include "engine/modular.h"
#include "engine/voice_block.h"
#include "modules/parameter.h"

namespace pm_polyvkey_internal {

using IntParam = Parameter_T<LinearDriver, ParameterIntValue>;
using FloatParam = Parameter_T<LinearDriver, ParameterFloatValue>;
using SmoothParam = SmoothParameter_T<LinearDriver>;
using SmoothExpParam = SmoothParameter_T<ExponentialDriver>;

constexpr int kMaxVoices = t_voice_block::kCapacity;
constexpr int kNotes = 128;
constexpr int kMaxBlock = 1024;
// Gate-low gaps before a note's gate rises, in samples at 44.1 kHz and as long in time
// at every rate: a voice taken over while it sounds another key gets the long one, in
// which the fork damps it at its old pitch; any other note-on the short one.
constexpr int kRestrikeGap = 400;
constexpr int kNoteGap = 16;
// A change of transposition or fine tune glides the sounding voices to their new pitch
// over this many samples at 44.1 kHz (4 ms, as long at every rate): retuned in one step,
// the fork's ringing resonators click.
constexpr int kTransposeGlide = 176;
constexpr float kGapRate = 44100;
constexpr int kBendRamp = 800;   // samples over which a bend change glides
constexpr int kSmoothBlocks = 8; // blocks over which the smoothed settings glide
constexpr float kMiddleCHz = 261.6255653f;
constexpr int kMaxKeyEvents = MidiChannelState::kMaxNotes + kNotes; // a block's notes + pedal releases
constexpr int kMaxArpEvents = 4096;
constexpr int kMaxVoiceEvents = 2 * kMaxArpEvents; // a re-strike adds the old voice's note-off

struct t_mono_note {
    uint32_t sequence = 0; // order of the note-ons; 0: not held
    int velocity = 0;
};

constexpr int64_t kNotLetGo = INT64_MAX / 2; // far ahead of any sample count

struct t_voice_out {
    float gate_target = 0, pitch = 0, velocity = 0;
    int note = -1;
    int gap = 0;              // gate-low samples left before the gate follows its target
    int filled = 0;           // samples of the output buffers that already hold the steady values
    bool pitch_dirty = false; // only the pitch buffer was changed since (by the bend)
    // Transposition glide: offset from `pitch` of the next sample, its step per sample and
    // the samples left until it reaches 0.
    float glide = 0, glide_step = 0;
    int glide_left = 0;
    // Mono: the sample at which the voice was let go for another key since its note-on.
    int64_t let_go_at = kNotLetGo;
};

struct t_voice_event {
    int32_t frame;
    int16_t voice, note;
    int16_t velocity; // 0: note-off; kLetGo: note-off for a voice handed to another key
};
// Mono: the old note's voice is let go with the new key's pitch, so the fork treats it
// as a voice taken for another key and lets it die within 0.09 s at its own pitch.
constexpr int16_t kLetGo = -1;

struct t_polyvkey : t_module {
    float sample_rate = 44100;
    int polyphony = 4;

    std::vector<std::unique_ptr<Parameter>> owned;
    IntParam* arp_steps[16] = {};
    IntParam *arp_length, *arp_octave_range, *arp_octave_span, *arp_note_order, *arp_sync, *arp_latch;
    SmoothParam* arp_rate;
    IntParam* digits[5] = {};
    IntParam *tuning_int, *tuning_dec, *tuning_type, *note_ref, *octave_detune, *semitone_detune;
    FloatParam *tuning_fine, *stretch, *error, *velocity_curve, *bend_depth_param;
    IntParam *mono_poly, *voice_mode, *arp_active, *unison_mode, *hold_pedal, *scala_load, *usable_param;
    SmoothExpParam *unison_detune, *unison_delay;

    CKeyboardTuning tuning;
    std::unique_ptr<VoiceAllocator> allocators[3][3]; // voice mode x unison mode
    VoiceAllocator* allocator = nullptr;
    CArpeggiator arp;

    MidiInputState* midi = nullptr;
    int channel = MidiInputState::kAnyChannel;
    bool follow_input = true;
    t_voice_block* voice_block = nullptr;
    // Where this sub-block starts in the host block: the channel's note offsets count
    // from the host block's start, and a host block may span several sub-blocks.
    int block_position = 0;
    int note_cursor = 0; // channel note events already taken in this host block
    bool reset_taken = false;

    CSustainPedal sustain;
    t_mono_note mono[kNotes];
    uint32_t mono_sequence = 0;
    int mono_note = -1;
    int mono_voice = 0; // the voice that plays (or last played) the mono note
    int64_t now = 0;    // samples rendered, for the re-strike timers
    uint32_t random = 0x9e3779b9u;

    t_voice_out out[kMaxVoices];
    int usable = 2;  // voices the allocator may use (before unison)
    int primary = 2; // voices that play notes; the unison copies follow them
    float bend_depth = 0;
    float bend_offset = 0, bend_target = 0, bend_step = 0;
    int bend_remaining = 0;
    bool bend_moving = false; // the offset glided during the last block
    // The last block left every voice it writes steady (no gap, no bend over the pitch),
    // its buffers holding the values for `quiet_frames` samples: a block with no voice
    // event and no longer than that has none to write. What writes a voice's record
    // between the blocks clears it; so does anything written to a module since
    // (`quiet_writes`, module_writes() then), and another range of voices.
    bool quiet = false;
    int quiet_frames = 0, quiet_voices = 0, quiet_from = 0, quiet_to = 0;
    int passed_over = 0; // frames of the last block, when it wrote none of those voices
    uint32_t quiet_writes = 0;
    float last_base = 0;

    int last_voice_mode = -1, last_unison_mode = 0, last_mono_poly = 1, last_arp_active = 0;
    bool usable_changed = false;

    CUnisonRings rings; // for the primary voices that unison copies

    t_key_event key_events[kMaxKeyEvents];
    t_key_event arp_events[kMaxArpEvents];
    t_voice_event voice_events[kMaxVoiceEvents];
    int voice_event_order[kMaxVoiceEvents];
    int voice_event_start[kMaxVoices + 1];
    int restrike_gap = kRestrikeGap, note_gap = kNoteGap, transpose_glide = kTransposeGlide; // at this rate
};

inline t_polyvkey* self(t_module* m) {
    return static_cast<t_polyvkey*>(m);
}
inline int ival(const IntParam* p) {
    return static_cast<int>(p->value());
}
inline int unison_factor(int mode) {
    return mode == 2 ? 4 : mode == 1 ? 2 : 1;
}

// Settings (pm_polyvkey_settings.cpp).
void register_parameters(t_polyvkey* k, float bend_range);
// Reports one setting to the observer, as a string when its flags say so.
void report(t_module* m, int id);
// The reference frequency shown on the panel, split into five digits down to tenths of Hz.
void update_reference_digits(t_polyvkey* k);
void parameter_changed(t_module* mod, int id, int origin);
void read_parameters(t_module* mod, KelTextReader& in);

} // namespace pm_polyvkey_internal
