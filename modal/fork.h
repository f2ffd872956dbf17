#pragma once
// "fork": the resonating body of one voice, the tone bar, the tine (main and upper
// partial) and the key's mechanical tone noise, as four damped two-pole resonators
// driven by the sum of mallet and damper. Its output is the vibration the pickup hears.
// A voice taken for another key (released on a pitch change, or its pitch leaping while
// its release still rings) dies within about 0.09 s at its old pitch, beside the new
// note, which starts on resting resonators.
//
// Inputs: 1 gate, 2 excitation, 3 pitch (octaves; 0 puts the tone bar at 261.62 Hz).
// Output: 1 fork vibration.
//
// Threads: created on the user-interface thread (the mode builders allocate); block
// processing, events and queries run on the audio thread and allocate nothing.
#include <string_view>

#include "engine/modular.h"
#include "modules/voice_lanes.h"

// Descriptor "%f %d %63s": sample rate, unused integer, name. Null, with an error
// report, when the line is malformed or a mode builder fails.
t_module* fork_create(std::string_view line);

// Renders samples [from, to) of a block for `count` forks side by side, at most k.lanes,
// each reading its own gate and pitch: excitation from x, vibration into y (k.lanes
// floats per sample, from `from` on) and into each fork's output. Each fork's process
// entry is this with one fork on the baseline path.
// hints: per lane, what the caller already knows of its inputs (voice_lanes::t_hint:
// which hold still, and their values), or null. Without `own_outputs` the vibration goes into y only.
// kept: lane storage that outlives the call, or null. A fork rendered there stays in its
// lane until the lane is taken for another fork or the fork is rendered elsewhere: its
// resonators are not copied back at the block's end, and one that holds still in the
// same lane in its next render finds them there and is not copied in again. The storage
// must outlive every render of the forks it held (their records catch up from it).
// deferred: when given, a single fork holding still in its kept lane with no tail leaves
// the kernel's run to the caller, who runs it next (with no tail, x into y, to - from
// samples), with the pickup's: *deferred points to the lanes then, and is null when the
// call ran them.
// parkable: when given, whether every fork of the group took the held way in its kept
// lane with no tail: then the group's next block may run parked (fork_render_parked
// below).
struct t_fork_lane_group;
void fork_render_lanes(t_module* const* forks, int count, int from, int to, const float* x, float* y,
                       const voice_lanes::t_kernels& k, const voice_lanes::t_hint* hints = nullptr,
                       bool own_outputs = true, t_fork_lane_group* kept = nullptr,
                       voice_lanes::t_fork_lanes** deferred = nullptr, bool* parkable = nullptr);

// A lane group's fork state kept from one block to the next, and which fork each lane
// last held.
struct t_fork_lane_group {
    voice_lanes::t_fork_lanes lanes;
    t_module* holder[voice_lanes::kMaxLanes] = {};
    uint8_t off[voice_lanes::kMaxLanes] = {}; // each lane's resonators that are off, as last held
};

// A lane group's next block, when the block before took the held way for every fork
// (parkable) and the caller knows that nothing could have changed that: the same forks
// in the same lanes, the same steady inputs, and nothing written to any module since
// (module_writes()). The lanes run the block through and each fork's countdown turns,
// as the held way would do, without looking at the forks again. deferred: as above.
void fork_render_parked(t_module* const* forks, int count, int n, const float* x, float* y,
                        const voice_lanes::t_kernels& k, t_fork_lane_group& kept,
                        voice_lanes::t_fork_lanes** deferred = nullptr);
// The same for a fork alone in its group (count 1, with `deferred`): the lanes whose run
// it leaves to the caller, always.
voice_lanes::t_fork_lanes* fork_render_alone_parked(t_module* fork, int n, t_fork_lane_group& kept);

// Event ids (controller positions 0..127); 0 carries a new sample rate in Hz.
enum : int {
    kForkSampleRate = 0,
    kForkAmplitudeTone = 1,
    kForkDampingTone = 3,
    kForkAmplitudeTine = 11,
    kForkDampingTine = 13,
    kForkDampFreqTine = 14,
    kForkTineBalance = 17,
    kForkNoisePitch = 20,
    kForkAmplitudeNoise = 21,
    kForkDampingNoise = 23,
    kForkDampFreqNoise = 24,
    kForkReleaseTime = 37,
    kForkOldNew = 40,
};

// Tine base angles (rad/s) by "old_new": the newer tine, the older one, and the one a
// settings text without an "old_new" line gets.
inline constexpr float kTineOmegaNew = 12081.971f;
inline constexpr float kTineOmegaOld = 10257.347f;
inline constexpr float kTineOmegaUnset = 11671.02f;
