// The plug-in's state as a host handles it: getChunk and setChunk of a full bank (128
// programs, each a sound of its own), a program change from the request (the host's or
// a MIDI one) to the first block of the new sound, and a block rendered while another
// thread saves the state in a loop (hosts save from a background thread): it must cost
// what an undisturbed block costs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bench/block_timing.h"
#include "bench/plugin_host.h"

namespace {

using bench::PluginHost;

// Every program holds a sound of its own: the volume differs from one to the next.
void fill_bank(PluginHost& host) {
    const int volume = host.parameter("Volume");
    for (int p = 0; p < 128; ++p) {
        host.dispatch(vst2::kEffSetProgram, 0, p);
        host.set_parameter(volume, float(p) / 127);
        host.render_block();
    }
    host.dispatch(vst2::kEffSetProgram, 0, 0);
}

std::string chunk_of(PluginHost& host) {
    void* data = nullptr;
    const intptr_t size = host.dispatch(vst2::kEffGetChunk, 0, 0, &data);
    return size > 0 && data ? std::string(static_cast<const char*>(data), size_t(size)) : std::string();
}

void BM_PluginGetChunk(benchmark::State& state) {
    PluginHost host(256);
    if (!host.ok()) return state.SkipWithError("the plug-in could not be loaded");
    fill_bank(host);
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = chunk_of(host).size();
    state.counters["chunk_bytes"] = double(bytes);
    state.SetLabel("128 programs");
}
BENCHMARK(BM_PluginGetChunk)->Unit(benchmark::kMillisecond);

void BM_PluginSetChunk(benchmark::State& state) {
    PluginHost host(256);
    if (!host.ok()) return state.SkipWithError("the plug-in could not be loaded");
    fill_bank(host);
    const std::string saved = chunk_of(host);
    for (auto _ : state) {
        std::string copy = saved;
        host.dispatch(vst2::kEffSetChunk, 0, intptr_t(copy.size()), copy.data());
    }
    state.counters["chunk_bytes"] = double(saved.size());
    state.SetLabel("128 programs");
}
BENCHMARK(BM_PluginSetChunk)->Unit(benchmark::kMillisecond);

// setProgram (store the sound, load the next) and the first block after it.
void BM_PluginProgramChange(benchmark::State& state) {
    PluginHost host(256);
    if (!host.ok()) return state.SkipWithError("the plug-in could not be loaded");
    fill_bank(host);
    int program = 0;
    for (auto _ : state) {
        program = (program + 1) % 128;
        host.dispatch(vst2::kEffSetProgram, 0, program);
        host.render_block();
        benchmark::DoNotOptimize(host.output());
    }
    state.SetLabel("request to the first block of 256 frames, 32 voices");
}
BENCHMARK(BM_PluginProgramChange)->Unit(benchmark::kMillisecond);

// A MIDI program change in the performance, the keys held sounding on. Offline (a file
// export): the block that carries the change at its middle, the change included. In real
// time: from the block that carries it to the first block that sounds the new program
// (the interface's next tick applies it), in wall time.
void BM_PluginMidiProgramChange(benchmark::State& state) {
    const bool offline = state.range(0) != 0;
    bench::g_offline = offline;
    PluginHost host(256);
    if (!host.ok()) return state.SkipWithError("the plug-in could not be loaded");
    fill_bank(host);
    int program = 0;
    long silent = 0;
    for (auto _ : state) {
        program = (program + 1) % 128;
        const auto started = std::chrono::steady_clock::now();
        host.queue_midi(0xC0, uint8_t(program), 128);
        host.render_block();
        // Blocks at the pace of a sound card until the interface has applied the change;
        // a block that found the change at work ramps down to an exact zero.
        for (auto due = started; !offline && host.dispatch(vst2::kEffGetProgram) != program;) {
            due += std::chrono::microseconds(256 * 1000000 / bench::kRate);
            std::this_thread::sleep_until(due);
            host.render_block();
            silent += host.output()[255] == 0.0f;
        }
        benchmark::DoNotOptimize(host.output());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    bench::g_offline = false;
    state.counters["silent_blocks"] = benchmark::Counter(double(silent), benchmark::Counter::kAvgIterations);
    state.SetLabel(offline ? "offline: the block of 256 frames that carries the change"
                           : "real time: request to the first block of the new program");
}
BENCHMARK(BM_PluginMidiProgramChange)
    ->ArgName("offline")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Blocks of 256 frames with 32 voices; with arg 1 another thread saves the whole state
// all the while.
void BM_PluginBlockWhileSaving(benchmark::State& state) {
    PluginHost host(256);
    if (!host.ok()) return state.SkipWithError("the plug-in could not be loaded");
    fill_bank(host);
    std::atomic<bool> stop{false};
    std::atomic<long> saves{0};
    std::thread saver;
    if (state.range(0))
        saver = std::thread([&] {
            while (!stop.load()) {
                benchmark::DoNotOptimize(chunk_of(host).size());
                ++saves;
            }
        });
    bench::time_blocks(state, 256, bench::kRate, [&] {
        host.render_block();
        benchmark::DoNotOptimize(host.output());
    });
    stop = true;
    if (saver.joinable()) saver.join();
    state.counters["saves"] = double(saves.load());
    state.SetLabel(state.range(0) ? "while another thread saves the state" : "undisturbed");
}
BENCHMARK(BM_PluginBlockWhileSaving)
    ->ArgName("saving")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

} // namespace
