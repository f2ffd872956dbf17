// One voice's excitation and body (mallet, damper noise, fork) rendering 1024-frame
// blocks, in nanoseconds per sample; and the same voice after ringing into silence,
// which must cost no more (no denormal slowdown).
// BM_OneVoiceForkAndPickUp: a held voice's fork and flux pickup on a table of two lanes
// (0 baseline, 1 AVX2), into the mix, in one pass (1) or one kernel after the other (0),
// per sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/fp_guard.h"
#include "modal/fork.h"
#include "modules/mallet.h"
#include "modules/noise_damper.h"
#include "modules/voice_lanes.h"

namespace {

// Frames per block for every benchmark here: the wire shop is sized to it, block() passes it to
// each module, and seconds() counts time in whole blocks of it.
constexpr int kBlock = 1024;
// Sample rate in frames per second; it matches the 44100 in the module create strings and turns
// seconds into blocks.
constexpr float kRate = 44100;

// Gate, pitch and velocity as the keyboard would send them, written by the benchmark.
struct t_keys : t_module {
    float gate = 0, pitch = 0, velocity = 0.6f;
};

// Writes the same gate, pitch and velocity into every frame of outputs 1 to 3, so a change made
// between blocks takes effect at the next block's first frame.
void keys_process(t_module* m, int frames) {
    auto* k = static_cast<t_keys*>(m);
    std::fill_n(module_output(m, 1), frames, k->gate);
    std::fill_n(module_output(m, 2), frames, k->pitch);
    std::fill_n(module_output(m, 3), frames, k->velocity);
}

// Sums inputs 1 and 2 frame by frame; in Voice it joins the damper noise and the mallet into the
// fork's input 2.
void adder_process(t_module* m, int frames) {
    const float *a = module_input(m, 1), *b = module_input(m, 2);
    float* out = module_output(m, 1);
    for (int i = 0; i < frames; ++i)
        out[i] = a[i] + b[i];
}

// Adds " }" to close the parameter list, then hands the text to the module's own read_parameters.
void read_settings(t_module* m, const std::string& settings) {
    const std::string text = settings + " }";
    KelTextReader in(text);
    m->read_parameters(m, in);
}

// Keys feed gate, pitch and velocity to the mallet's inputs 1 to 3, gate and pitch to inputs 1 and
// 3 of both the damper and the fork; the adder's sum of damper and mallet is the fork's input 2.
struct Voice {
    t_module* root = module_create_generic("0 0 bench");
    t_keys* keys = module_alloc<t_keys>(0, 3);
    t_module* adder = module_alloc<t_module>(2, 1);
    t_module* mallet = mallet_create("44100 512 100. 1 mallet0");
    t_module* damper = noise_damper_create("44100 512 100. 0 noise_damper0");
    t_module* fork = fork_create("44100 512 fork0");
    wire_shop* shop = nullptr;
    std::vector<t_module*> order;

    Voice() {
        keys->process = keys_process;
        adder->process = adder_process;
        for (t_module* m : {static_cast<t_module*>(keys), mallet, damper, adder, fork})
            module_add_child(root, m);
        read_settings(mallet, "cutoff 367.26 strength 0.257812 mod1 1 mod2 3.86928 mod3 2");
        read_settings(damper, "cutoff 54.5395 strength 0.115478 balance 0.795276");
        read_settings(
            fork, "release_time 0.750324 damping_tone 0.809462 amplitude_tone 0.463047 damping_tine 10.2198"
                  " damp_freq_tine 1.15625 amplitude_tine 0.253003 tine_balance 0.448819 noise_pitch 1.56299"
                  " damping_noise 81.106 damp_freq_noise 0.78125 amplitude_noise 0.0504807 old_new 0");
        for (int k = 1; k <= 3; ++k)
            module_connect(keys, k, mallet, k);
        module_connect(keys, 1, damper, 1);
        module_connect(keys, 2, damper, 3);
        module_connect(damper, 1, adder, 1);
        module_connect(mallet, 1, adder, 2);
        module_connect(keys, 1, fork, 1);
        module_connect(adder, 1, fork, 2);
        module_connect(keys, 2, fork, 3);
        // Buffers are assigned only after every connection is made, and the processing order is
        // taken last, so both see the finished graph.
        shop = wire_shop_create(kBlock);
        wire_shop_assign_buffers(shop, root);
        order = module_processing_order(root);
    }
    ~Voice() {
        module_free(root);
        wire_shop_free(shop);
    }
    // Runs each module once in the computed order; a module without a process function is passed
    // over.
    void block() {
        for (t_module* m : order)
            if (m->process) m->process(m, kBlock);
    }
    // Truncates to whole blocks: 0.1 s is 4410 frames, 4 blocks; 0.3 s gives 12; 60 s gives 2583;
    // 0 s renders nothing.
    void seconds(float s) {
        for (long n = static_cast<long>(s * kRate / kBlock); n > 0; --n)
            block();
    }
};

// A held note: the key goes down before timing starts and stays down.
void BM_VoiceHeldNote(benchmark::State& state) {
    Voice v;
    // Key down and 4 untimed blocks, so timing starts after the strike, on the sustained note.
    v.keys->gate = 1;
    v.seconds(0.1f);
    for (auto _ : state) {
        v.block();
        // Reading the fork's first output sample keeps the rendered block from being optimized
        // away.
        benchmark::DoNotOptimize(module_output(v.fork, 1)[0]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    // With kIsRate and kInvert the counter is elapsed time divided by samples rendered, which is
    // time per sample.
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceHeldNote);

// A note struck and released, then left ringing for range(0) seconds before timing:
// 0 s and 60 s must cost the same per block.
void BM_VoiceRingingIntoSilence(benchmark::State& state) {
    Voice v;
    // 12 blocks held, then the key is released and range(0) seconds are rendered untimed, so the
    // 60 s case measures the voice long after release.
    v.keys->gate = 1;
    v.seconds(0.3f);
    v.keys->gate = 0;
    v.seconds(static_cast<float>(state.range(0)));
    for (auto _ : state) {
        v.block();
        benchmark::DoNotOptimize(module_output(v.fork, 1)[0]);
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoiceRingingIntoSilence)->Arg(0)->Arg(60);

void BM_OneVoiceForkAndPickUp(benchmark::State& state) {
    // Table 0 is the baseline pair kernels; table 1 takes the AVX2 pair kernels only when
    // kernels(kAvx2) reports them usable, otherwise the run is skipped.
    const voice_lanes::t_kernels* k = state.range(0) == 0 ? &voice_lanes::kPairKernels
                                      : voice_lanes::kernels(voice_lanes::kAvx2)
                                          ? &voice_lanes::kAvx2PairKernels
                                          : nullptr;
    if (!k) {
        state.SkipWithError("this processor cannot run the path");
        return;
    }
    const bool one_pass = state.range(1) != 0;
    const int n = static_cast<int>(state.range(2));
    state.SetLabel(k->name);
    voice_lanes::t_fork_lanes fork{};
    voice_lanes::t_pick_up_lanes pick_up{};
    // Four resonators in lane 0: theta runs 0.02 to 0.08 for r = 0 to 3, a1 = -2 cos(theta)
    // 0.9999, a2 = 0.9998, gains 0.01 to 0.04, and nonzero y1 and y2 give lane 0 state before the
    // first sample.
    for (int r = 0; r < 4; ++r) {
        const double theta = 0.02 * (r + 1);
        fork.gain[r][0] = 0.01 * (r + 1), fork.a1[r][0] = -2 * std::cos(theta) * 0.9999;
        fork.a2[r][0] = 0.9998, fork.y1[r][0] = 0.1, fork.y2[r][0] = 0.09;
    }
    pick_up.gain_in[0] = 0.05f, pick_up.symmetry[0] = 0.9f, pick_up.inv_distance[0] = 1 / 1.2f;
    pick_up.distance2[0] = 1.44f, pick_up.gain_out[0] = 3, pick_up.filter_b[0] = 0.03f;
    pick_up.filter_a[0] = 0.94f, pick_up.rate[0] = kRate, pick_up.weight[0] = 1;
    // Lane 1 gets only inv_distance, rate and weight of 1; every other field of both tables stays
    // zero from the value-initialisation.
    pick_up.inv_distance[1] = pick_up.rate[1] = pick_up.weight[1] = 1;
    // x, f and p hold two values per frame and mix holds one; the input is 1e-18 everywhere, far
    // below the resonators' starting state.
    std::vector<float> x(static_cast<size_t>(2 * n), 1e-18f), f(x.size()), p(x.size());
    std::vector<float> mix(static_cast<size_t>(n));
    float* const no_output[] = {nullptr};
    FloatingPointGuard fp; // as in a host's audio callback
    for (auto _ : state) {
        // One pass runs fork, flux pickup and mix in solo_fork_flux; otherwise fork writes f, the
        // flux pickup turns f into p, and deinterleave writes p into mix with a single null output
        // pointer.
        if (one_pass) {
            k->solo_fork_flux(fork, pick_up, x.data(), nullptr, n, nullptr, mix.data());
        } else {
            k->fork(fork, false, x.data(), n, f.data());
            k->pick_up[voice_lanes::kFlux](pick_up, f.data(), n, nullptr, p.data());
            k->deinterleave(p.data(), n, no_output, 1, 0, mix.data());
        }
        benchmark::DoNotOptimize(mix.data());
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * n,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// Every combination of table, one_pass and n, 2 x 2 x 2 = 8 runs; the AVX2 runs are skipped on
// processors without it.
BENCHMARK(BM_OneVoiceForkAndPickUp)
    ->ArgNames({"table", "one_pass", "n"})
    ->ArgsProduct({{0, 1}, {0, 1}, {64, 1024}});

} // namespace
