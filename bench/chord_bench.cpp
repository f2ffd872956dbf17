// The chord piece: 64 s of 32-note chords (keys 36 to 98, struck every 2 s and held
// 1.9 s) under a melody of 240 eighth notes, polyphony 32, the built-in sound.
//
// BM_VoiceChain: the voices alone, in nanoseconds per voice-sample ("ns_per_voice_sample"),
//   with 1 to 32 of the chord's keys struck, held and released as in the piece, on each
//   path of the voice lanes (0 baseline SSE2, 1 AVX2, 2 AVX-512) this processor runs. An
//   instrument without notes whose effect chain is kept running renders beside it, the
//   same blocks, and its time is subtracted: what remains is what the voices cost. Each
//   takes 1024 frames' worth of blocks in a row between two readings of the clock, so
//   that short blocks are not measured against the clock's own cost and noise.
// BM_VoiceChainShortBlocks: the same at 64 and at 1024 frames side by side, taking turns
//   every 1024 frames, and their "ratio": the machine's drift over a run (its clock,
//   other work) falls on both alike. The instruments move through eight places in memory:
//   "ratio" is the median of the places' ratios, "least_ratio" and "most_ratio" their
//   range, and the times and "pooled_ratio" pool all eight.
// BM_Piece: the whole piece as a host renders it, "x_realtime" on one core, with the
//   effects off (tremolo, both slots and the reverb), every one of them on, or as the
//   built-in sound has them (the reverb alone), in 1024-frame host blocks; the built-in
//   sound also in 64-frame blocks, Mellora alone, for profilers.
// BM_PieceAgainstPeer: the same piece through Debian's sampled electric piano (an LV2
//   plug-in, loaded with lilv) and through Mellora, at the host blocks musicians play
//   live (64, 128, 256 frames) and at 1024, nine rounds taking turns in the same run:
//   each side's fastest round as "peer_x_realtime" and "x_realtime", and their "ratio".
//   One row per host block, so a change that costs per block shows at once.
// BM_RestOfInstrument: what a block costs beside the voices (the effect chain with
//   every effect on, the mix, silence and tail detection), in an instrument without
//   notes whose effect chain is kept running: "ns_per_sample".
// BM_RestOfInstrumentShortBlocks: the same at 64 and at 1024 frames side by side, taking
//   turns every 1024 frames, and their "ratio": the median of eight stretches' ratios.
// BM_WorstBlock: the piece in 32-frame host blocks with every effect on, after a second
//   of silence, three times: each block's thread CPU time is the least of its three runs,
//   what the block itself costs; the slowest such block over its duration
//   ("worst_block_cpu"), and the one that one block in a thousand exceeds
//   ("p999_block_cpu"). "worst_single_run" is the slowest block of any one run: on a
//   machine other programs share, that block is one an interrupt or the scheduler hit,
//   at a different place in every run.
//
// Every render runs inside the plug-in's floating-point guard (denormals flushed), as a
// host's audio callback does.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "engine/kel_simple_synth_queue.h"
#include "engine/midi_input_state.h"
#include "framework/fp_guard.h"
#include "instrument/mellora_default_text.h"
#include "instrument/mellora_module_ids.h"
#include "instrument/mellora_synth.h"
#include "modules/denormal_noise.h"
#include "modules/voice_lanes.h"

#if defined(MELLORA_BENCH_LV2)
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <map>
#include <string>
#endif

namespace {

constexpr int kOnOff = 0xffff;
constexpr double kPieceSeconds = 64;

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Note {
    int64_t frame;
    uint8_t status, key, velocity;
};

// The chords every 2 s (held 1.9 s) on `chord_keys` keys from 36 upwards two semitones
// apart, and when asked the melody: 240 eighth notes over the 64 s, each held for 90 %
// of its length, climbing and falling over keys 60 to 84.
std::vector<Note> piece(int rate, int chord_keys, bool melody, double seconds = kPieceSeconds) {
    std::vector<Note> notes;
    for (double t = 0; t + 2 <= seconds + 1e-9; t += 2)
        for (int k = 0; k < chord_keys; ++k) {
            const uint8_t key = uint8_t(36 + 2 * k);
            notes.push_back({int64_t(t * rate), 0x90, key, uint8_t(70 + (k * 7) % 50)});
            notes.push_back({int64_t((t + 1.9) * rate), 0x80, key, 0});
        }
    if (melody) {
        const double eighth = seconds / 240;
        static const int kSteps[] = {0, 2, 4, 5, 7, 9, 11, 12, 14, 16, 17, 19, 21, 24};
        for (int i = 0; i < 240; ++i) {
            const int up = i % 26, step = up < 13 ? up : 26 - up;
            const uint8_t key = uint8_t(60 + kSteps[step]);
            notes.push_back({int64_t(i * eighth * rate), 0x90, key, uint8_t(60 + (i * 13) % 60)});
            notes.push_back({int64_t((i + 0.9) * eighth * rate), 0x80, key, 0});
        }
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note& a, const Note& b) { return a.frame < b.frame; });
    return notes;
}

// The built-in sound has its reverb on, the tremolo and both slots off.
enum Effects { kEffectsOff, kEveryEffect, kDefaultSound };
const char* const kEffectsLabel[] = {"effects off", "every effect on", "default sound"};

// One Mellora instrument as the renderer drives it.
struct Mellora {
    std::unique_ptr<MidiInputState> midi = std::make_unique<MidiInputState>();
    KelMidiEventQueue events{4096};
    KelSimpleSynthQueue messages;
    MelloraSynth synth;
    std::vector<float> left, right;
    int rate;

    Mellora(int rate_, int block, Effects effects) : left(size_t(block)), right(size_t(block)), rate(rate_) {
        denormal_noise::seed_reproducibly(1234);
        synth.initialise(0, 0, nullptr, &messages, rate, midi.get(), nullptr, MelloraSynth::kMaxVoices, 2);
        KelTextReader text(kMelloraDefaultInstrumentText);
        synth.read_state(1, text, true);
        if (effects != kDefaultSound)
            for (int id : {kIdTremolo, kIdEffectA, kIdEffectB, kIdReverb})
                synth.set_parameter_int(id, kOnOff, effects == kEveryEffect ? 1 : 0);
    }
    // Renders frames [from, from + n) with the notes that fall into them.
    void block(const std::vector<Note>& notes, size_t& next, int64_t from, int n) {
        for (; next < notes.size() && notes[next].frame < from + n; ++next) {
            const Note& e = notes[next];
            events.push(t_midi_event{uint32_t(e.frame - from), e.status, e.key, e.velocity});
        }
        midi->dispatch(events, uint32_t(n));
        synth.render(midi.get(), left.data(), right.data(), n);
        midi->endOfBlock();
    }
};

// CPU seconds for the whole piece in host blocks of `block` frames; the slowest block's
// CPU seconds into `worst`, and every block's into `each` (reserved by the caller).
template <class Instrument>
double render_piece(Instrument& in, const std::vector<Note>& notes, int rate, int block,
                    double* worst = nullptr, std::vector<double>* each = nullptr) {
    const int64_t end = int64_t(kPieceSeconds * rate);
    size_t next = 0;
    double slowest = 0;
    const double start = thread_cpu_seconds();
    for (int64_t t = 0; t < end; t += block) {
        const int n = int(std::min<int64_t>(block, end - t));
        if (worst) {
            const double c0 = thread_cpu_seconds();
            in.block(notes, next, t, n);
            const double took = thread_cpu_seconds() - c0;
            slowest = std::max(slowest, took);
            if (each) each->push_back(took);
        } else {
            in.block(notes, next, t, n);
        }
        benchmark::DoNotOptimize(in.left.data());
    }
    if (worst) *worst = slowest;
    return thread_cpu_seconds() - start;
}

// One block size of the voice chain: a playing instrument and an idle one whose effect
// chain is kept running, each rendering 1024 frames' worth of blocks between two
// readings of the clock (the same frames of the piece, cycle after cycle).
struct ChainSide {
    Mellora& playing;
    Mellora& idle;
    int block;
    int64_t t = 0;
    size_t next = 0, idle_next = 0;
    double voice_cpu = 0, idle_cpu = 0;
    long frames = 0;

    ChainSide(Mellora& playing_, Mellora& idle_, int block_)
        : playing(playing_), idle(idle_), block(block_) {}
    void render(const std::vector<Note>& notes, int64_t cycle) {
        static const std::vector<Note> none;
        const int group = std::max(1, 1024 / block);
        idle.synth.keep_tail(1 << 20); // its effect chain runs as the playing one's does
        const int64_t t0 = t;
        const double c0 = thread_cpu_seconds();
        for (int b = 0; b < group; ++b) {
            if (t >= cycle) t = 0, next = 0;
            playing.block(notes, next, t, block);
            t += block;
        }
        const double c1 = thread_cpu_seconds();
        t = t0;
        for (int b = 0; b < group; ++b) {
            if (t >= cycle) t = 0;
            idle.block(none, idle_next, t, block);
            t += block;
        }
        const double c2 = thread_cpu_seconds();
        voice_cpu += c1 - c0;
        idle_cpu += c2 - c1;
        frames += int64_t(group) * block;
    }
    double ns_per_voice_sample(int voices) const {
        return 1e9 * (voice_cpu - idle_cpu) / (double(frames) * voices);
    }
    // Renders a cycle of the piece without counting it: the instruments' memory is touched
    // and their first strike is over.
    void warm_up(const std::vector<Note>& notes, int64_t cycle) {
        for (int64_t f = 0; f < cycle; f += 1024)
            render(notes, cycle);
        voice_cpu = idle_cpu = 0;
        frames = 0;
    }
};

// Runs the voices on `path` from here on, labelled; false, with the run skipped, when this
// processor cannot.
bool choose_path(benchmark::State& state, voice_lanes::Path path) {
    if (!voice_lanes::choose(path)) {
        state.SkipWithError("this processor cannot run the path");
        return false;
    }
    state.SetLabel(voice_lanes::current().name);
    return true;
}

// The median of some figures (0 for none).
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size();
    return m % 2 ? v[m / 2] : 0.5 * (v[m / 2 - 1] + v[m / 2]);
}

constexpr int kChainRate = 44100;
constexpr int64_t kChainCycle = 2 * kChainRate; // one chord: struck, held 1.9 s, released

void BM_VoiceChain(benchmark::State& state) {
    const int voices = int(state.range(0)), block = int(state.range(1));
    if (!choose_path(state, voice_lanes::Path(state.range(2)))) return;
    FloatingPointGuard fp;
    Mellora playing(kChainRate, block, kEffectsOff), idle(kChainRate, block, kEffectsOff);
    ChainSide side(playing, idle, block);
    const std::vector<Note> notes = piece(kChainRate, voices, false, 2.0);
    for (auto _ : state)
        side.render(notes, kChainCycle);
    state.counters["ns_per_voice_sample"] = side.ns_per_voice_sample(voices);
    voice_lanes::choose_fastest();
}
BENCHMARK(BM_VoiceChain)
    ->ArgNames({"voices", "block", "path"})
    ->ArgsProduct({{1, 8, 16, 32},
                   {64, 1024},
                   {voice_lanes::kSse2, voice_lanes::kAvx2, voice_lanes::kAvx512}})
    ->Iterations(1 << 13);

// The four instruments of BM_VoiceChainShortBlocks (each block size's playing and idle
// one) in one arena, a quarter of a page apart, its first `shift` bytes into a page.
// Where the heap happens to put them moves a voice alone's short blocks by a tenth and
// more: four fresh instruments each at the start of its own pages (a process's first
// allocations) measured 1.4 times their long blocks, the same instruments placed again
// by the heap 1.15 to 1.3 times.
class ChainArena {
  public:
    static constexpr int kPage = 4096;
    ChainArena(int shift, int rate) {
        constexpr size_t stride = (sizeof(Mellora) + kPage - 1) / kPage * kPage + kPage / 4;
        memory_ = static_cast<char*>(std::aligned_alloc(kPage, 4 * stride + kPage));
        if (!memory_) throw std::bad_alloc();
        for (int i = 0; i < 4; ++i)
            at_[i] = new (memory_ + size_t(shift) + size_t(i) * stride)
                Mellora(rate, i < 2 ? 64 : 1024, kEffectsOff);
    }
    ~ChainArena() {
        for (Mellora* m : at_)
            m->~Mellora();
        std::free(memory_);
    }
    ChainArena(const ChainArena&) = delete;
    ChainArena& operator=(const ChainArena&) = delete;
    Mellora& operator[](int i) { return *at_[i]; }

  private:
    char* memory_ = nullptr;
    Mellora* at_[4] = {};
};

void BM_VoiceChainShortBlocks(benchmark::State& state) {
    const int voices = int(state.range(0));
    if (!choose_path(state, voice_lanes::Path(state.range(1)))) return;
    FloatingPointGuard fp;
    const std::vector<Note> notes = piece(kChainRate, voices, false, 2.0);
    // Eight places, an eighth of a page apart, a stretch of the iterations each.
    constexpr int kPlaces = 8;
    const int64_t stretch = std::max<int64_t>(1, state.max_iterations / kPlaces);
    double cpu[2] = {};
    std::vector<double> ratios; // one per place
    long frames[2] = {};
    std::unique_ptr<ChainArena> arena;
    std::unique_ptr<ChainSide> sides[2]; // 64, 1024
    int64_t done = 0;
    const auto pool = [&] {
        if (!sides[0] || sides[0]->frames == 0) return;
        double ns[2];
        for (int s = 0; s < 2; ++s) {
            ns[s] = sides[s]->ns_per_voice_sample(voices);
            cpu[s] += sides[s]->voice_cpu - sides[s]->idle_cpu;
            frames[s] += sides[s]->frames;
        }
        ratios.push_back(ns[0] / ns[1]);
    };
    for (auto _ : state) {
        if (done % stretch == 0) {
            pool();
            sides[0].reset(), sides[1].reset(), arena.reset();
            const int place = int(done / stretch) % kPlaces;
            arena = std::make_unique<ChainArena>(place * ChainArena::kPage / kPlaces, kChainRate);
            sides[0] = std::make_unique<ChainSide>((*arena)[0], (*arena)[1], 64);
            sides[1] = std::make_unique<ChainSide>((*arena)[2], (*arena)[3], 1024);
            for (auto& side : sides)
                side->warm_up(notes, kChainCycle);
        }
        // Taking turns, so that neither side always follows the other.
        const int first = done % 2;
        sides[first]->render(notes, kChainCycle);
        sides[1 - first]->render(notes, kChainCycle);
        ++done;
    }
    pool();
    const double at_64 = 1e9 * cpu[0] / (double(frames[0]) * voices),
                 at_1024 = 1e9 * cpu[1] / (double(frames[1]) * voices);
    state.counters["ns_at_64"] = at_64;
    state.counters["ns_at_1024"] = at_1024;
    // The places' median: a place that an interrupt or another program hit moves it least.
    state.counters["ratio"] = median(ratios);
    state.counters["pooled_ratio"] = at_64 / at_1024;
    state.counters["least_ratio"] = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    state.counters["most_ratio"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
    voice_lanes::choose_fastest();
}
BENCHMARK(BM_VoiceChainShortBlocks)
    ->ArgNames({"voices", "path"})
    ->ArgsProduct({{1, 8, 16, 32}, {voice_lanes::kSse2, voice_lanes::kAvx2, voice_lanes::kAvx512}})
    ->Iterations(1 << 15);

void BM_Piece(benchmark::State& state) {
    const int rate = int(state.range(0));
    const Effects effects = Effects(state.range(1));
    const int kBlock = int(state.range(2));
    FloatingPointGuard fp;
    const std::vector<Note> notes = piece(rate, 32, true);
    double cpu = 0;
    for (auto _ : state) {
        Mellora m(rate, kBlock, effects);
        cpu += render_piece(m, notes, rate, kBlock);
    }
    state.counters["x_realtime"] = kPieceSeconds * double(state.iterations()) / cpu;
    state.SetLabel(kEffectsLabel[effects]);
}
BENCHMARK(BM_Piece)
    ->ArgNames({"rate", "fx", "block"})
    ->ArgsProduct({{44100, 96000}, {kEffectsOff, kEveryEffect, kDefaultSound}, {1024}})
    ->Args({44100, kDefaultSound, 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_RestOfInstrument(benchmark::State& state) {
    const int block = int(state.range(0));
    constexpr int kRate = 44100;
    FloatingPointGuard fp;
    Mellora idle(kRate, block, kEveryEffect);
    const std::vector<Note> none;
    size_t next = 0;
    int64_t t = 0;
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        idle.synth.keep_tail(1 << 20);
        idle.block(none, next, t, block);
        t += block;
    }
    const double cpu = thread_cpu_seconds() - start;
    state.counters["ns_per_sample"] = 1e9 * cpu / (double(state.iterations()) * block);
}
BENCHMARK(BM_RestOfInstrument)->ArgName("block")->Arg(64)->Arg(1024)->Iterations(1 << 12);

void BM_RestOfInstrumentShortBlocks(benchmark::State& state) {
    constexpr int kRate = 44100, kStretches = 8;
    constexpr int kBlock[2] = {64, 1024};
    FloatingPointGuard fp;
    Mellora short_blocks(kRate, kBlock[0], kEveryEffect), long_blocks(kRate, kBlock[1], kEveryEffect);
    Mellora* const side[2] = {&short_blocks, &long_blocks};
    const std::vector<Note> none;
    size_t next[2] = {};
    int64_t t[2] = {};
    double cpu[2] = {}, stretch_cpu[2] = {};
    std::vector<double> ratios;
    const int64_t stretch = std::max<int64_t>(1, state.max_iterations / kStretches);
    int64_t done = 0;
    // 1024 frames of one side's blocks between two readings of the clock.
    const auto render = [&](int s) {
        side[s]->synth.keep_tail(1 << 20);
        const double c0 = thread_cpu_seconds();
        for (int f = 0; f < 1024; f += kBlock[s]) {
            side[s]->block(none, next[s], t[s], kBlock[s]);
            t[s] += kBlock[s];
        }
        stretch_cpu[s] += thread_cpu_seconds() - c0;
    };
    for (auto _ : state) {
        const int first = int(done % 2);
        render(first);
        render(1 - first);
        if (++done % stretch == 0 || done == state.max_iterations) {
            ratios.push_back(stretch_cpu[0] / stretch_cpu[1]);
            for (int s = 0; s < 2; ++s)
                cpu[s] += stretch_cpu[s], stretch_cpu[s] = 0;
        }
    }
    const double frames = 1024.0 * double(done);
    state.counters["ns_at_64"] = 1e9 * cpu[0] / frames;
    state.counters["ns_at_1024"] = 1e9 * cpu[1] / frames;
    state.counters["ratio"] = median(ratios); // of the stretches
    state.counters["pooled_ratio"] = cpu[0] / cpu[1];
}
BENCHMARK(BM_RestOfInstrumentShortBlocks)->Iterations(1 << 13);

void BM_WorstBlock(benchmark::State& state) {
    constexpr int kRate = 44100, kBlock = 32, kRuns = 3;
    FloatingPointGuard fp;
    const std::vector<Note> notes = piece(kRate, 32, true);
    double worst = 0, cpu = 0;
    const size_t blocks = size_t(kPieceSeconds * kRate / kBlock) + 1;
    std::vector<double> each, fastest(blocks, 1e9);
    each.reserve(blocks);
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            Mellora m(kRate, kBlock, kEveryEffect);
            each.clear();
            // A second of silence first, as a host plays before the song starts: the
            // buffers have been touched once, so the first chord is not charged for that.
            const std::vector<Note> none;
            size_t nothing = 0;
            for (int64_t t = 0; t < kRate; t += kBlock)
                m.block(none, nothing, t, kBlock);
            double w = 0;
            cpu += render_piece(m, notes, kRate, kBlock, &w, &each);
            worst = std::max(worst, w);
            for (size_t b = 0; b < each.size() && b < blocks; ++b)
                fastest[b] = std::min(fastest[b], each[b]);
        }
    }
    fastest.resize(each.size());
    const double slowest_own = *std::max_element(fastest.begin(), fastest.end());
    std::sort(fastest.begin(), fastest.end());
    const double duration = double(kBlock) / kRate;
    state.counters["worst_block_cpu"] = slowest_own / duration;
    state.counters["p999_block_cpu"] = fastest[fastest.size() * 999 / 1000] / duration;
    state.counters["worst_single_run"] = worst / duration;
    state.counters["x_realtime"] = kPieceSeconds * double(state.iterations()) * kRuns / cpu;
}
BENCHMARK(BM_WorstBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

#if defined(MELLORA_BENCH_LV2)

// A minimal LV2 host for one instrument plug-in: URIDs, control ports at their defaults,
// one MIDI atom sequence in, audio out.
class Lv2Instrument {
  public:
    Lv2Instrument(const char* uri, int rate, int block) : left(size_t(block)), right(size_t(block)) {
        map_.handle = this;
        map_.map = [](LV2_URID_Map_Handle h, const char* u) -> LV2_URID {
            auto* self = static_cast<Lv2Instrument*>(h);
            auto [it, fresh] = self->urids_.emplace(u, LV2_URID(self->urids_.size() + 1));
            return it->second;
        };
        world_ = lilv_world_new();
        lilv_world_load_all(world_);
        LilvNode* name = lilv_new_uri(world_, uri);
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), name);
        lilv_node_free(name);
        if (!plugin_) return;
        map_feature_ = {LV2_URID__map, &map_};
        const LV2_Feature* features[] = {&map_feature_, nullptr};
        instance_ = lilv_plugin_instantiate(plugin_, rate, features);
        if (!instance_) return;
        const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
        controls_.assign(ports, 0.0f);
        std::vector<float> defaults(ports);
        lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
        LilvNode* audio = lilv_new_uri(world_, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(world_, LV2_CORE__ControlPort);
        LilvNode* atom = lilv_new_uri(world_, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri(world_, LV2_CORE__InputPort);
        int outputs = 0;
        sequence_.resize(1 << 16);
        for (uint32_t i = 0; i < ports; ++i) {
            const LilvPort* p = lilv_plugin_get_port_by_index(plugin_, i);
            if (lilv_port_is_a(plugin_, p, control)) {
                controls_[i] = defaults[i];
                lilv_instance_connect_port(instance_, i, &controls_[i]);
            } else if (lilv_port_is_a(plugin_, p, audio) && !lilv_port_is_a(plugin_, p, input)) {
                lilv_instance_connect_port(instance_, i, outputs++ == 0 ? left.data() : right.data());
            } else if (lilv_port_is_a(plugin_, p, atom) && lilv_port_is_a(plugin_, p, input)) {
                lilv_instance_connect_port(instance_, i, sequence_.data());
            } else {
                lilv_instance_connect_port(instance_, i, nullptr);
            }
        }
        for (LilvNode* n : {audio, control, atom, input})
            lilv_node_free(n);
        midi_event_ = map_.map(this, LV2_MIDI__MidiEvent);
        sequence_type_ = map_.map(this, LV2_ATOM__Sequence);
        lilv_instance_activate(instance_);
    }
    ~Lv2Instrument() {
        if (instance_) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
        lilv_world_free(world_);
    }
    bool ok() const { return instance_ != nullptr; }

    void block(const std::vector<Note>& notes, size_t& next, int64_t from, int n) {
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(sequence_.data());
        seq->atom.type = sequence_type_;
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
        for (; next < notes.size() && notes[next].frame < from + n; ++next) {
            struct {
                LV2_Atom_Event event;
                uint8_t bytes[3];
            } e{};
            e.event.time.frames = notes[next].frame - from;
            e.event.body.type = midi_event_;
            e.event.body.size = 3;
            e.bytes[0] = notes[next].status;
            e.bytes[1] = notes[next].key;
            e.bytes[2] = notes[next].velocity;
            lv2_atom_sequence_append_event(seq, uint32_t(sequence_.size() - sizeof(LV2_Atom)), &e.event);
        }
        lilv_instance_run(instance_, uint32_t(n));
    }

    std::vector<float> left, right;

  private:
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    LV2_URID_Map map_{};
    LV2_Feature map_feature_{};
    std::map<std::string, LV2_URID> urids_;
    std::vector<float> controls_;
    std::vector<uint8_t> sequence_;
    LV2_URID midi_event_ = 0, sequence_type_ = 0;
};

void BM_PieceAgainstPeer(benchmark::State& state) {
    constexpr int kRate = 44100, kRounds = 9;
    const int block = int(state.range(0));
    FloatingPointGuard fp;
    const std::vector<Note> notes = piece(kRate, 32, true);
    double peer_cpu = 1e9, cpu = 1e9;
    for (auto _ : state) {
        // Turn about, so that what else the machine does falls on both alike; each side's
        // fastest round is the one least disturbed.
        for (int round = 0; round < kRounds; ++round) {
            Lv2Instrument peer("http://drobilla.net/plugins/mda/EPiano", kRate, block);
            if (!peer.ok()) {
                state.SkipWithError("the sampled electric piano (mda-lv2) is not installed");
                return;
            }
            peer_cpu = std::min(peer_cpu, render_piece(peer, notes, kRate, block));
            Mellora m(kRate, block, kDefaultSound);
            cpu = std::min(cpu, render_piece(m, notes, kRate, block));
        }
    }
    state.counters["peer_x_realtime"] = kPieceSeconds / peer_cpu;
    state.counters["x_realtime"] = kPieceSeconds / cpu;
    state.counters["ratio"] = peer_cpu / cpu;
    state.SetLabel("default sound against the peer's default, 44.1 kHz, fastest of 9 each");
}
BENCHMARK(BM_PieceAgainstPeer)
    ->ArgName("block")
    ->Arg(1024)
    ->Arg(256)
    ->Arg(128)
    ->Arg(64)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

#endif

} // namespace
