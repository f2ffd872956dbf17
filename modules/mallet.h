#pragma once
// "mallet": the force pulse of a felt hammer striking one voice's tine.
//
// Inputs: 1 gate, 2 pitch (octaves from middle C), 3 velocity (0..1), 4 modulation.
// Output: 1 force. A rising gate strikes after trunc(111 / 2^pitch) samples at 44.1 kHz
// (2.5 ms at middle C), as long at every rate. The pulse is the impulse response of two
// slow and two fast one-pole low-pass stages whose corner follows the cutoff, the pitch
// (mod1) and the velocity (mod2), and whose height follows the modulation input (mod3).
//
// Threads: created on the user-interface thread; everything else runs on the audio
// thread and allocates nothing (the settings text aside).
#include <string_view>

#include "engine/modular.h"
#include "modules/voice_lanes.h"

// Descriptor "%f %d %f %f %63s": sample rate, unused integer, cutoff (Hz), strength, name.
// Null, with an error report, when the line does not hold those fields.
t_module* mallet_create(std::string_view line);

// Renders samples [from, to) of a block of `frames` for `count` mallets side by side,
// at most k.lanes, each reading its own inputs, and adds their force to x (k.lanes
// floats per sample, from `from` on). noise: the anti-denormal noise of those samples.
// Each mallet's process entry is this with one mallet on the baseline path.
// hints: per lane, what the caller already knows of its inputs (voice_lanes::t_hint), or
// null. onto_noise: x holds nothing yet, and each of its rows becomes
// the sample's noise plus the force (the same sum as adding the force to a row of noise).
// noise_rows (onto noise only): in, whether x's rows already hold the sample's noise twice,
// what a lane group of sleeping mallets writes, so that sleeping mallets need not write
// them again; out, whether they hold it now.
// parkable: when given, whether every mallet of the group slept through the block with
// its gate holding still and no strike waiting.
void mallet_render_lanes(t_module* const* mallets, int count, int from, int to, int frames,
                         const float* noise, float* x, const voice_lanes::t_kernels& k,
                         const voice_lanes::t_hint* hints = nullptr, bool onto_noise = false,
                         bool* noise_rows = nullptr, bool* parkable = nullptr);

// A lane group's next block of n samples, when the block before was parkable and the
// caller knows that nothing could have changed that: the same mallets, the same steady
// gates, nothing written to any module since (module_writes()). The mallets sleep on
// and x takes the noise alone, as above; the mallets are not looked at again (what
// they keep of a block is set again before it is read).
void mallet_render_parked(int n, const float* noise, float* x, const voice_lanes::t_kernels& k,
                          bool onto_noise, bool* noise_rows);

// The gate level above which the key is down.
constexpr float kMalletGateThreshold = 0.1f;

// The part of a mallet's record that tells whether it may strike, where its owner asks it
// every block without a call.
struct t_mallet_head : t_module {
    int strike_request = 0; // a strike asked by event, due in the coming block
    int gate_state = 0;     // the gate as the mallet last saw it: 1 down, 0 up
    int waiting = 0;        // a strike counting down to its sample
};

// Whether the mallet may strike in the coming block of its gate: when it cannot, its
// modulation input goes unread. gate_steady: the gate holds one value over the block;
// first_gate: its first sample.
inline bool mallet_may_strike(t_module* mallet, bool gate_steady, float first_gate) {
    const t_mallet_head* m = static_cast<const t_mallet_head*>(mallet);
    return m->strike_request || m->waiting || !gate_steady ||
           (m->gate_state == 0 && first_gate > kMalletGateThreshold);
}

// Event ids (controller positions 0..127).
enum : int {
    kMalletCutoff = 1,
    kMalletStrength = 2,
    kMalletStrike = 3,
    kMalletMod1 = 4,
    kMalletMod2 = 5,
    kMalletMod3 = 6,
};
