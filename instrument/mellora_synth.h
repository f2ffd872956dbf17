#pragma once
// The instrument: the complete module graph of the electric piano, built from its
// netlist lines, with a hand-written render that runs only the voices that sound and
// switches the effect chain off once its tail has died away. The sounding voices'
// mallets, dampers, forks and pickups render side by side as one bank of vector lanes
// (modules/voice_lanes.h); their records, ids, clones, messages and state texts stay
// the graph's, and the bank reads their settings from them.
//
// Threads: initialise, reset, state text and destruction on the user-interface thread
// while no render runs (the document's reconfiguration gate keeps them apart); render
// and the messages it drains on the audio thread, which never allocates, locks or waits.
#include <cstdint>
#include <string_view>

#include "engine/synth.h"
#include "engine/voice_block.h"
#include "modal/fork.h"
#include "modules/denormal_noise.h"
#include "modules/pick_up.h"
#include "modules/voice_lanes.h"

class CSyncInputPort;

class MelloraSynth : public Synth {
  public:
    static constexpr int kMaxVoices = t_voice_block::kCapacity;

    MelloraSynth();
    ~MelloraSynth() override;

    // Builds the graph for `polyphony` voices (1..32) at the rate. False, with the
    // graph freed, when a module cannot be made.
    bool initialise(int owner_a, int owner_b, ModuleObserver* observer, KelSynthQueue* queue, int sample_rate,
                    MidiInputState* midi, CSyncInputPort* host_clock, int polyphony, int pitch_wheel_range);

    // One host block into the two channels.
    void render(MidiInputState* midi, float* left, float* right, int frames);
    void reset() override;
    void set_sample_rate(int rate) override;

    int set_parameter(int32_t module_id, int32_t param_id, float position) override;
    int set_parameter_int(int32_t module_id, int32_t param_id, int32_t position) override;
    // Keeps the effect chain running for at least n samples (a preset was modified).
    void keep_tail(int n);

    // State text of one module by id; reading into the root can reset afterwards.
    bool write_state(int32_t module_id, KelTextWriter& out);
    bool read_state(int32_t module_id, KelTextReader& in, bool reset_after);
    // Reads settings kept outside presets into the Keyboard, despite its protection.
    void apply_keyboard_settings(std::string_view text);

    int polyphony() const { return polyphony_; }
    int pitch_wheel_range() const { return pitch_wheel_range_; }
    const t_voice_block& voice_block() const { return voices_; }
    bool effect_chain_active() const { return tail_[0].active || tail_[1].active; }
    int forced_tail() const { return forced_tail_; }
    // The voices add themselves straight to the mix: a pickup's own output buffer holds
    // the block only while its key is released (to tell when the voice has died away),
    // a fork's not at all; both hold every voice's when asked (tests and measurements of
    // single voices). Set it while no render runs.
    void keep_voice_outputs(bool keep) { keep_voice_outputs_ = keep; }
    // Whether a lane group held still in every voice module runs its next blocks parked
    // (see render_voices), and a block whose keyboard wrote no voice takes the voices'
    // hints the block before read (see render_sub_block). On unless a test compares
    // renders with it off. Set it while no render runs.
    void allow_parking(bool allow) { allow_parking_ = allow; }

    // The named modules, for the documents and the tests.
    t_module *clock = nullptr, *keyboard = nullptr, *constant_1_pitch = nullptr, *key_follow0 = nullptr,
             *vel_follow0 = nullptr, *mix = nullptr, *volume = nullptr, *volume_right = nullptr,
             *tremolo = nullptr, *eq = nullptr, *recorder = nullptr, *topology = nullptr, *effect_a = nullptr,
             *effect_b = nullptr, *reverb_module = nullptr, *reverb = nullptr, *level_left = nullptr,
             *level_right = nullptr, *stereo = nullptr;
    t_module* mallet_add[kMaxVoices] = {};
    t_module* key_follow_vca[kMaxVoices] = {};
    t_module* vel_follow_vca[kMaxVoices] = {};
    t_module* adder[kMaxVoices] = {};
    t_module* mallet[kMaxVoices] = {};
    t_module* noise_damper[kMaxVoices] = {};
    t_module* fork[kMaxVoices] = {};
    t_module* pick_up[kMaxVoices] = {};

  private:
    bool build_graph(MidiInputState* midi, CSyncInputPort* host_clock);
    bool collect_services(MidiInputState* midi, CSyncInputPort* host_clock);
    void render_sub_block(int n);
    // The sounding voices' mallets, dampers, forks and pickups, side by side in lanes.
    // own_output[s]: voice s writes its own output as well as adding it to the mix.
    void render_voices(const voice_lanes::t_kernels& k, const int* voices, const voice_lanes::t_hint* hints,
                       const bool* own_output, int count, int n);
    // A voice alone at rest in every module: what render_voices does for it, in the fewest
    // steps. False, with nothing done, when it is not.
    bool render_voice_at_rest(const voice_lanes::t_kernels& k, int voice, const voice_lanes::t_hint& hint,
                              bool own_output, int n);
    void hand_midi(t_module* m, MidiInputState* midi);
    void after_set(int32_t module_id);

    int owner_a_ = 0, owner_b_ = 0;
    int polyphony_ = 4;
    int pitch_wheel_range_ = 2;
    t_voice_block voices_;
    // Each voice's gate, pitch and velocity from the keyboard, and its dampers' hold
    // input, as the graph's buffers hold them: a block reads them for every voice
    // without going through each module's table.
    struct t_voice_inputs {
        const float *gate = nullptr, *pitch = nullptr, *velocity = nullptr, *hold = nullptr;
    };
    t_voice_inputs voice_inputs_[kMaxVoices];
    // What an unconnected input reads: the wire shop's zero buffer, which nothing writes,
    // so that it holds still over any block (the dampers' hold input, as a rule).
    const float* unconnected_ = nullptr;
    t_voice_record tail_[2]; // the effect chain's left and right tail detectors
    int forced_tail_ = 0;
    bool keep_voice_outputs_ = false;
    std::vector<t_module*> audio_modules_, second_input_modules_, midi_modules_;
    MidiInputState* held_input_ = nullptr;
    // The input and receive channel the dampers and forks were last bound to (audio thread).
    MidiInputState* bound_input_ = nullptr;
    int bound_channel_ = 0;
    bool keyboard_reads_midi_ = false; // the keyboard is among midi_modules_
    std::vector<int> held_channels_;
    // The voices' anti-denormal noise follows this clock, not the order voices run in.
    uint32_t noise_clock_ = 0;
    // The voices' lane buffers, zeroed on building so that their pages are in memory
    // before the audio thread first writes them.
    denormal_noise::KeptRuns<kMaxBlock> noise_;
    alignas(64) float excitation_[voice_lanes::kChunk * voice_lanes::kMaxLanes] = {};
    alignas(64) float vibration_[voice_lanes::kChunk * voice_lanes::kMaxLanes] = {};
    alignas(64) float signal_[voice_lanes::kChunk * voice_lanes::kMaxLanes] = {};
    // The forks' lanes, group by group, kept from block to block: a fork that holds still
    // is found where it was left. One or two voices make one group; more run at least
    // four lanes wide.
    static constexpr int kForkGroups = kMaxVoices / 4;
    t_fork_lane_group fork_groups_[kForkGroups] = {};
    // The pickups' lanes likewise, by the same groups.
    t_pick_up_lane_group pick_up_groups_[kForkGroups] = {};
    // A lane group's last block: which voice modules took the held way for all its voices,
    // and what the next block must find again for them to take it without asking the
    // voices (see render_voices).
    struct t_park {
        bool valid = false; // what follows is the last block's, and one module at least held
        bool damper = false, mallet = false, fork = false, pick_up = false;
        uint32_t writes = 0; // module_writes() then
        const voice_lanes::t_kernels* kernels = nullptr;
        int count = 0;
        int voice[voice_lanes::kMaxLanes] = {};
        voice_lanes::t_hint hint[voice_lanes::kMaxLanes] = {};
    };
    t_park parks_[kForkGroups] = {};
    // The sounding voices of the last block and what it read from the keyboard for them
    // (read_voices), which the next block takes as they stand while the keyboard writes
    // none of its voices and the same voices sound.
    struct t_standing {
        bool valid = false;
        bool keep_outputs = false; // keep_voice_outputs_ then
        uint32_t voices = 0;       // the sounding voices' bits
        int count = 0;
        int sounding[kMaxVoices] = {};
        voice_lanes::t_hint hints[kMaxVoices] = {};
        bool own_output[kMaxVoices] = {};
        uint32_t released = 0; // bit s: sounding voice s was let go
    };
    t_standing standing_;
    void read_voices(int n, uint32_t on, bool all_steady, const float* key_gain, const float* vel_gain);
    void follow_if_striking(int i, bool gate_steady, float first_gate, const float* key_gain,
                            const float* vel_gain, int n);
    bool park_holds(const t_park& p, const voice_lanes::t_kernels& k, const int* voices,
                    const voice_lanes::t_hint* hints, int lanes, uint32_t writes) const;
    int park_groups_ = 0; // the parks past these are not valid
    bool allow_parking_ = true;
};
