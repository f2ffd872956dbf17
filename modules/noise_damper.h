#pragma once
// "noise_damper": the thump of the damper felt leaving the tine when the key goes down
// and falling back onto it when the key comes up: low-passed positive noise under a
// two-stage envelope, (1 - balance) * strength at key-down and balance * strength at
// release, both held back while the sustain pedal keeps the dampers off.
//
// Inputs: 1 gate, 2 hold gate, 3 pitch (octaves), 4 not read. Output: 1 damper noise.
//
// Threads: created on the user-interface thread; everything else runs on the audio
// thread and allocates nothing (the settings text aside). Its control and query entries
// are the MIDI binding (modules/midi_binding.h).
#include <cstdint>
#include <string_view>

#include "engine/modular.h"
#include "modules/midi_binding.h"
#include "modules/voice_lanes.h"

// Descriptor "%f %d %f %f %63s": sample rate, unused integer, cutoff (Hz), strength, name.
// Null, with an error report, when the line does not hold those fields.
t_module* noise_damper_create(std::string_view line);

// Renders samples [from, to) of a block for `count` dampers side by side, at most
// k.lanes, each reading its own inputs, and adds their noise to x (k.lanes floats per
// sample, from `from` on). noise: the anti-denormal noise of those samples. The sustain
// pedal is read on the block's first samples. Each damper's process entry is this with
// one damper on the baseline path.
// hints: per lane, what the caller already knows of its inputs (voice_lanes::t_hint:
// which hold still, and their values), or null. onto_noise: x holds nothing yet; the first time a damper
// sounds, every row of x becomes the sample's noise, and the noise goes on there. The
// answer: whether x holds the samples now (always, without onto_noise).
// parkable: when given, whether every damper of the group slept through the block with its
// gate and hold holding still, adding nothing.
bool noise_damper_render_lanes(t_module* const* dampers, int count, int from, int to, const float* noise,
                               float* x, const voice_lanes::t_kernels& k,
                               const voice_lanes::t_hint* hints = nullptr, bool onto_noise = false,
                               bool* parkable = nullptr);

// A lane group's next block of n samples, when the block before was parkable and the
// caller knows that nothing could have changed that: the same dampers, the same steady
// gates and holds, nothing written to any module since (module_writes()). The dampers
// sleep on and add nothing; only the samples slept are counted.
void noise_damper_render_parked(t_module* const* dampers, int count, int n);

// Event ids (controller positions 0..127).
enum : int {
    kDamperCutoff = 1,
    kDamperStrength = 2,
    kDamperBalance = 3,
};
