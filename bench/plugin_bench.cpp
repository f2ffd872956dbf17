// The built plug-in through its entry point, as a host drives it: 32 voices sounding,
// both effect slots and the reverb on, host blocks of 32, 64, 256 and 1024 frames.
// The same load straight into the instrument is BM_Instrument/voices:32/.../fx:1; beside
// it here, the floating-point guard with the reconfiguration gate alone: what the plug-in
// adds to a block must be lost in the noise at the smallest block a host asks for.
//
// Counters as bench/block_timing.h describes them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/block_timing.h"
#include "bench/plugin_host.h"
#include "framework/fp_guard.h"

namespace {

using bench::kRate;
using bench::PluginHost;

void BM_Plugin(benchmark::State& state) {
    const int block = int(state.range(0));
    PluginHost host(block);
    if (!host.ok()) {
        state.SkipWithError("the plug-in could not be loaded");
        return;
    }
    bench::time_blocks(state, block, kRate, [&] {
        host.render_block();
        benchmark::DoNotOptimize(host.output());
    });
    state.SetLabel("plug-in, 32 voices, slots+reverb on");
}

BENCHMARK(BM_Plugin)
    ->ArgName("block")
    ->Arg(32)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

// A flood of parameter writes queued at once (ten thousand switches of the reverb's
// preset, the dearest change there is), then the blocks that take them. Each iteration
// queues the flood untimed and renders until it has surely drained (each block takes at
// least 64 of it). "worst_block" and "worst_block_cpu" are the slowest of those blocks
// over its duration, as bench/block_timing.h counts them.
void BM_PluginBlocksAfterAFlood(benchmark::State& state) {
    constexpr int kBlock = 512, kFlood = 10000;
    PluginHost host(kBlock);
    const int preset = host.ok() ? host.parameter("Reverb Preset") : -1;
    if (preset < 0) {
        state.SkipWithError("the plug-in could not be loaded");
        return;
    }
    double worst = 0, worst_cpu = 0;
    const int blocks = kFlood / 64 + 8;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kFlood; ++i)
            host.set_parameter(preset, float(i % 10) / 9);
        state.ResumeTiming();
        for (int b = 0; b < blocks; ++b) {
            const double c0 = bench::thread_cpu_seconds();
            const auto t0 = std::chrono::steady_clock::now();
            host.render_block();
            worst =
                std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            worst_cpu = std::max(worst_cpu, bench::thread_cpu_seconds() - c0);
            benchmark::DoNotOptimize(host.output());
        }
    }
    state.counters["worst_block"] = worst / (double(kBlock) / kRate);
    state.counters["worst_block_cpu"] = worst_cpu / (double(kBlock) / kRate);
    state.SetLabel("10000 reverb preset writes queued at once, 32 voices");
}
BENCHMARK(BM_PluginBlocksAfterAFlood)->Unit(benchmark::kMillisecond)->Iterations(3);

// What every plug-in block adds around the instrument: the guard's two register writes
// and the gate's three atomic operations. "ppm_of_32" is that cost in millionths of the
// duration of a 32-frame block.
void BM_GuardAndGate(benchmark::State& state) {
    std::atomic<int> audio_count{0}, control_count{0};
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        FloatingPointGuard guard;
        audio_count.fetch_add(1);
        benchmark::DoNotOptimize(control_count.load() == 0);
        audio_count.fetch_sub(1);
    }
    const double each = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                        double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ppm_of_32"] = each / (32.0 / kRate) * 1e6;
}
BENCHMARK(BM_GuardAndGate);

} // namespace
