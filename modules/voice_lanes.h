#pragma once
// Voices side by side: the per-sample arithmetic of mallet, damper, fork and pickup for
// a group of voices at once, one voice per lane of a vector register (structure of
// arrays). Each module keeps its record and its control logic (gate edges, strike
// countdowns, coefficient updates, latches) in its own source; between two such events
// a lane group runs one of the kernels here.
//
// Paths: the kernels are compiled three times, for the x86-64 baseline (SSE2, 4 lanes),
// for AVX2 (8 lanes) and for AVX-512 (16 lanes), and the fastest one the processor and
// the operating system support is chosen at run time. Every path gives the same bits:
// each lane runs the same operations in the same order whatever its neighbours (no
// fused multiply-adds, no reassociation), and a lane's control never looks at another
// lane, so a seeded render is the same file on every x86-64 machine.
//
// Threads: the path is process-wide. Choosing it is meant for start-up, tests and
// benchmarks; a render reads it once per block.
#include <cstdint>

#include "modules/denormal_noise.h"

namespace voice_lanes {

constexpr int kMaxLanes = 16;    // the widest path
constexpr int kChunk = 1024;     // samples per kernel run: a whole block, so a block's control runs once
constexpr int kAloneChunk = 256; // a module rendered on its own: its lane buffers stay small, on the stack

enum Path : int { kSse2 = 0, kAvx2 = 1, kAvx512 = 2, kPathCount = 3 };

// Mallet stages of a lane group. s: the four stage outputs; u0: the first stage's input
// on the first sample of the run (a strike, or the noise); asleep lanes keep their state
// and add only the noise.
struct t_mallet_lanes {
    alignas(64) float s[4][kMaxLanes];
    alignas(64) float g12[kMaxLanes], k12[kMaxLanes], g34[kMaxLanes], k34[kMaxLanes];
    alignas(64) float u0[kMaxLanes];
    alignas(64) int32_t asleep[kMaxLanes]; // -1 or 0
};

// Damper envelope and noise colouring of a lane group; u0 as for the mallet. Asleep
// lanes add nothing and keep their state.
struct t_damper_lanes {
    alignas(64) float e1[kMaxLanes], e2[kMaxLanes], z1[kMaxLanes], z2[kMaxLanes];
    alignas(64) float eg[kMaxLanes], ef[kMaxLanes], ng[kMaxLanes], nf[kMaxLanes];
    alignas(64) float u0[kMaxLanes];
    alignas(64) uint32_t random[kMaxLanes];
    alignas(64) int32_t asleep[kMaxLanes];
};

// The fork's four resonators, the three tail resonators of a taken-over voice, and the
// excitation history. A resonator that is off has zero coefficients and zero state here
// (its own state waits in the module record); a lane whose tail has ended adds nothing.
struct t_fork_lanes {
    alignas(64) double y1[4][kMaxLanes], y2[4][kMaxLanes];
    alignas(64) double gain[4][kMaxLanes], a1[4][kMaxLanes], a2[4][kMaxLanes];
    alignas(64) double ty1[3][kMaxLanes], ty2[3][kMaxLanes];
    alignas(64) double ta1[3][kMaxLanes], ta2[3][kMaxLanes];
    alignas(64) int32_t tail[kMaxLanes]; // -1 while the tail rings
    alignas(64) float x1[kMaxLanes], x2[kMaxLanes];
};

// The pickup's latched geometry and gains, and the histories of its models.
struct t_pick_up_lanes {
    alignas(64) float gain_in[kMaxLanes], symmetry[kMaxLanes], inv_distance[kMaxLanes], distance2[kMaxLanes];
    alignas(64) float gain_out[kMaxLanes], filter_b[kMaxLanes], filter_a[kMaxLanes], rate[kMaxLanes];
    alignas(64) float weight[kMaxLanes]; // the model weight when it does not move
    alignas(64) float s_prev[kMaxLanes], u_prev[kMaxLanes], n_prev[kMaxLanes];
};

enum PickUpModel : int { kFlux = 0, kPosition = 1, kDipole = 2, kModelKernels = 3 };

// One path's kernels. Buffers hold `lanes` floats per sample; `noise` one value per
// sample, shared by every lane. Mallet and damper add their output to `x` (mallet[1]:
// onto the sample's noise, x holding nothing yet); the fork reads `x` and writes `f`;
// the pickup reads `f` and writes `p`, taking the model weight per sample from `weights`
// (lanes per sample) when it is given.
struct t_kernels {
    Path path;
    int lanes;
    const char* name;
    void (*mallet[2])(t_mallet_lanes&, const float* noise, int n, float* x);
    void (*damper)(t_damper_lanes&, const float* noise, int n, float* x);
    void (*fork)(t_fork_lanes&, bool tail, const float* x, int n, float* f);
    void (*pick_up[kModelKernels])(t_pick_up_lanes&, const float* f, int n, const float* weights, float* p);
    // One voice in lane 0, its fork without a tail and its pickup in the flux model at a
    // weight that holds still: fork and pickup in one pass, the bits of fork, then
    // pick_up[kFlux], then deinterleave of lane 0 into out and mix (either may be null,
    // both start where the run does). Reads x in lane 0 only; without x, the excitation
    // is each sample's noise twice (noise + noise, as add_spread[1] writes it). A history
    // that overflowed leaves the run silent: zeros into out, and nothing into the mix but
    // zeros.
    void (*solo_fork_flux)(t_fork_lanes&, t_pick_up_lanes&, const float* x, const float* noise, int n,
                           float* out, float* mix);
    // Copies lane l of `soa` (n samples) to out[l] + at, for l < count where out[l] is
    // not null; with `mix`, adds lanes 0 to count - 1 in that order to mix + at.
    void (*deinterleave)(const float* soa, int n, float* const* out, int count, int at, float* mix);
    // x = the sample's noise in every lane; x += the sample's noise in every lane
    // (add_spread[1]: x = noise + noise, x holding nothing yet).
    void (*spread)(const float* noise, int n, float* x);
    void (*add_spread[2])(const float* noise, int n, float* x);
    // Plain buffers, sample by sample: dst += src; out = a * b + c * d.
    void (*add)(float* dst, const float* src, int n);
    void (*sum_of_products)(float* out, const float* a, const float* b, const float* c, const float* d,
                            int n);
};

// Per-ISA tables (voice_lanes_sse2.cpp, voice_lanes_avx2.cpp, voice_lanes_avx512.cpp).
extern const t_kernels kSse2Kernels;
extern const t_kernels kAvx2Kernels;
// Two lanes on the baseline (voice_lanes_sse2.cpp), for one or two voices: a solo line
// pays for no empty lanes. (One lane alone would not compile to single floats in
// registers, and two cost no more.)
extern const t_kernels kPairKernels;
// The same two lanes in the AVX2 source (voice_lanes_avx2.cpp), for a processor whose
// chosen path is AVX2 or AVX-512: the same operations in three-operand form, without the
// register copies the baseline's two-operand instructions need.
extern const t_kernels kAvx2PairKernels;
extern const t_kernels kAvx512Kernels;

// Mallet and damper stop computing while their states are inaudibly small, and wake
// exactly. Measurements of what that changes may keep every voice awake.
bool sleep_allowed();
void allow_sleep(bool allowed);

// The control of a lane group around its kernel runs: event(l, i) runs lane l's control
// at sample i, its next[l], and answers the lane's next event; run(i, end) runs the
// kernels over samples on which no lane has one.
template <class Event, class Run>
void drive(int count, int from, int to, int* next, Event&& event, Run&& run) {
    for (int i = from; i < to;) {
        int end = to;
        for (int l = 0; l < count; ++l) {
            if (next[l] == i) next[l] = event(l, i);
            if (next[l] < end) end = next[l];
        }
        run(i, end);
        i = end;
    }
}

// Mallet and damper look whether they may fall asleep every kSleepCheck samples of a
// block and at its end: drive() in stretches that end there, check(a, b) after each
// stretch [a, b) but the last, whose check is the caller's.
constexpr int kSleepCheck = 256;
template <class Event, class Run, class Check>
void drive_checked(int count, int from, int to, int* next, Event&& event, Run&& run, Check&& check) {
    for (int a = from; a < to;) {
        const int b = to < (a / kSleepCheck + 1) * kSleepCheck ? to : (a / kSleepCheck + 1) * kSleepCheck;
        drive(count, a, b, next, event, run);
        if (b < to) check(a, b);
        a = b;
    }
}

// drive_checked(), or, for a group whose lanes have no edge in [from, to) (quiet(l) for
// each: what event(l, from) finds before it answers `to`) and no sleep check inside it,
// the one run the walk would come to, without walking.
template <class Quiet, class Event, class Run, class Check>
void drive_or_run(int count, int from, int to, int* next, Quiet&& quiet, Event&& event, Run&& run,
                  Check&& check) {
    bool still = to <= (from / kSleepCheck + 1) * kSleepCheck;
    for (int l = 0; still && l < count; ++l)
        still = quiet(l);
    if (still)
        run(from, to);
    else
        drive_checked(count, from, to, next, event, run, check);
}

// An excitation module rendered on its own (its process entry): one lane of the
// baseline path, chunk by chunk, with noise by its own sample clock. render(from, to,
// noise, x) adds the chunk's output to x; out receives it.
template <class Render> void render_alone(uint32_t& clock, int frames, float* out, Render&& render) {
    const t_kernels& k = kSse2Kernels;
    alignas(64) float noise[kAloneChunk];
    alignas(64) float x[kAloneChunk * 4];
    for (int from = 0; from < frames; from += kAloneChunk) {
        const int to = frames < from + kAloneChunk ? frames : from + kAloneChunk, n = to - from;
        denormal_noise::run(noise, clock, n);
        clock += static_cast<uint32_t>(n);
        for (int i = 0; i < n * k.lanes; ++i)
            x[i] = 0;
        render(from, to, noise, x, k);
        for (int i = 0; i < n; ++i)
            out[from + i] = x[i * k.lanes];
    }
}

// A module fed by one audio input rendered on its own (its process entry): one lane of
// the baseline path, chunk by chunk. render(from, to, x, k) finds the chunk's input in
// the lane buffer x (kAloneChunk samples).
template <class Render> void feed_alone(const float* in, int frames, Render&& render) {
    const t_kernels& k = kSse2Kernels;
    alignas(64) float x[kAloneChunk * 4];
    for (int from = 0; from < frames; from += kAloneChunk) {
        const int to = frames < from + kAloneChunk ? frames : from + kAloneChunk, n = to - from;
        for (int i = 0; i < n * k.lanes; ++i)
            x[i] = 0;
        for (int i = 0; i < n; ++i)
            x[i * k.lanes] = in[from + i];
        render(from, to, x, k);
    }
}

// What a lane group's caller may already know of a voice's control inputs over a chunk:
// a buffer that holds one value throughout needs no scan for edges.
enum : uint8_t { kGateSteady = 1, kPitchSteady = 2, kHoldSteady = 4 };
// A voice's hint: which of its control inputs hold one value over the chunk, and those
// values, so that a lane holding still is judged without reaching for its module's
// input buffers (one more cache line per module and voice, in every short block).
// Plain data: an array of them for a block's voices is written, never cleared. No
// padding, so that two of them compare as bytes.
struct t_hint {
    uint32_t steady;
    float gate, pitch, hold; // each valid where `steady` says so
};
static_assert(sizeof(t_hint) == 4 * sizeof(uint32_t), "a hint has no padding");
// Whether n samples from p hold one value (bit for bit).
bool steady(const float* p, int n);

// The control's searches for a gate edge: the first sample in [a, to) above the
// threshold, not above it (NaN included) or below it; `to` when there is none. A steady
// gate is looked at on one sample, in place; a longer search runs eight samples at a
// time (an edge block is searched by each module of every voice). Internal linkage:
// every path's source keeps its own copy.
enum EdgeTest : int { kAbove, kNotAbove, kBelow };
int first_edge_far(const float* p, int a, int to, float threshold, EdgeTest test);
[[gnu::always_inline]] static inline int first_edge(const float* p, int a, int to, float threshold,
                                                    EdgeTest test) {
    if (to - a > 4) return first_edge_far(p, a, to, threshold, test);
    for (int i = a; i < to; ++i)
        if (test == kAbove ? p[i] > threshold : test == kNotAbove ? !(p[i] > threshold) : p[i] < threshold)
            return i;
    return to;
}
[[gnu::always_inline]] static inline int first_above(const float* p, int a, int to, float threshold) {
    return first_edge(p, a, to, threshold, kAbove);
}
[[gnu::always_inline]] static inline int first_not_above(const float* p, int a, int to, float threshold) {
    return first_edge(p, a, to, threshold, kNotAbove);
}
[[gnu::always_inline]] static inline int first_below(const float* p, int a, int to, float threshold) {
    return first_edge(p, a, to, threshold, kBelow);
}

// The path renders use now: the fastest supported, unless one was chosen.
const t_kernels& current();
// The kernels for `voices` sounding voices on the current path: AVX-512 pays only for
// more voices than one AVX2 register holds, so fewer run on AVX2, and one or two voices
// run in a group of two lanes (built for AVX2 unless the baseline was chosen). Paths give
// the same bits, so a render may change paths from one block to the next.
const t_kernels& for_voices(int voices);
// The kernels of a path, or null when this processor cannot run it.
const t_kernels* kernels(Path p);
// Chooses the path for every later block; false (nothing changes) when unsupported.
bool choose(Path p);
// Back to the fastest supported path.
void choose_fastest();

} // namespace voice_lanes
