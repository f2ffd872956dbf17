#pragma once
// "pick_up": the magnetic pickup of one voice. It turns the fork's tip vibration into
// the coil voltage, whose non-linearity depends on the tip's static offset in front of
// the magnet ("a", symmetry) and on the gap ("b", distance). Two models are offered
// (0: leaky-integrated flux, 1: direct position); switching by event fades the voice
// out, swaps and fades it back in. Gains and geometry are latched at each rising gate,
// so a change reaches a voice at its next key press.
//
// Slots: inputs 1 fork vibration, 2 pitch (octaves from middle C), 3 gate; output 1.
// Threads: created on the building thread; everything else runs on the audio thread.
#include <string_view>

#include "modules/voice_lanes.h"

struct t_module;

// Parameter ids: messages, state text and the host's parameter table address the pickup by these.
enum : int {
    kPickUpSymmetry = 1,
    kPickUpDistance = 2,
    kPickUpAmpIn = 3,
    kPickUpAmpOut = 7,
    kPickUpAmpOutKbd = 8,
    kPickUpSaturation = 9,
    kPickUpModel = 11,
};

// Descriptor "%f %d %f %f %f %f %63s": sample rate, an unused integer, a (symmetry),
// b (distance), input gain, output gain, instance name. Null when the line is malformed.
t_module* pick_up_create(std::string_view line);

// Renders samples [from, to) of a block of `frames` for `count` pickups side by side, at
// most k.lanes: fork vibration from x (k.lanes floats per sample, from `from` on), pitch
// and gate from each pickup's inputs, the signals through y (laid out as x) into each
// pickup's output. Each pickup's process entry is this with one pickup on the baseline
// path. hints: per lane, what the caller already knows of its inputs
// (voice_lanes::t_hint: which hold still, and their values), or null. mix: when given, the lanes' signals
// are added to it in lane order (samples [from, to) of the block), and a pickup writes
// its own output only where `own_output` says so (every pickup when that is null).
// kept: lane storage that outlives the call, or null. A pickup rendered there stays in
// its lane until the lane is taken for another pickup, the pickup is rendered elsewhere
// or its record is written: its histories are not copied back at the block's end, and
// one that holds still in the same lane in its next render, with nothing written to it
// since, finds its settings and histories there and is not copied in again. The
// storage must outlive every render and write of the pickups it held (their records
// catch up from it).
// fork: a fork's run left to this call (fork_render_lanes' `deferred`): its lanes, its
// excitation, and the vibration it writes, which is x. It runs first; a single pickup
// holding still in the flux model runs with it in one pass. noise_twice, when given:
// the excitation is each sample's noise twice (noise + noise), left unwritten for that
// pass to read from the noise (written to the excitation's rows first otherwise).
// park (with kept): parkable, when given, tells whether every pickup of the group took
// the held way in its kept lane, in one model, with nothing that overflowed;
// parked: the block before did so, and the caller knows that nothing could have changed
// that since (the same pickups in the same lanes, the same steady gates, nothing written
// to any module: module_writes()). The lanes then run the block through in that model
// without the pickups being looked at again.
struct t_pick_up_lane_group;
struct t_fork_run {
    voice_lanes::t_fork_lanes* lanes;
    float* excitation;
    float* vibration;
    const float* noise_twice = nullptr;
};
struct t_pick_up_park {
    bool* parkable = nullptr;
    bool parked = false;
};
void pick_up_render_lanes(t_module* const* pickups, int count, int from, int to, int frames, const float* x,
                          float* y, const voice_lanes::t_kernels& k,
                          const voice_lanes::t_hint* hints = nullptr, float* mix = nullptr,
                          const bool* own_output = nullptr, t_pick_up_lane_group* kept = nullptr,
                          const t_fork_run* fork = nullptr, t_pick_up_park park = {});
// The block of a voice alone (count 1, from 0 to n = frames) whose pickup is parked as
// above, its fork's run left to it: what pick_up_render_lanes does then, in fewer steps.
// own_output: the pickup's output takes the signal too (it always does without a mix).
// False, with nothing done, when the pickup held in a model that does not run with its
// fork in one pass: pick_up_render_lanes renders it.
bool pick_up_render_alone_parked(t_module* pickup, t_pick_up_lane_group& kept, const t_fork_run& fork,
                                 const voice_lanes::t_kernels& k, int n, float* mix, bool own_output,
                                 bool* parkable);

// A lane group's pickup state kept from one block to the next, and which pickup each
// lane last held.
struct t_pick_up_lane_group {
    voice_lanes::t_pick_up_lanes lanes;
    t_module* holder[voice_lanes::kMaxLanes] = {};
    int model = 0; // the model the lanes held in, as last held
};
