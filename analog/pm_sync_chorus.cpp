// Chorus. The LFO phase ramps from 0 to 1 over n clock pulses; at every pulse the ramp
// re-aims so that it reaches 1 at the end of the cycle, which keeps it locked to a clock
// whose tempo drifts. The swept offset m = sine(phase) * D moves a four-point Lagrange
// read between the samples of the line.
//
// The line is sized from the sample rate: the longest read lies the longest delay plus
// the deepest sweep (0.2 s) behind the write position, which at 44.1 kHz is already more
// than 8192 samples.
#include "analog/pm_sync_chorus.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "analog/sync_effect.h"
#include "engine/modular.h"
#include "engine/report.h"
#include "modules/denormal_noise.h"
#include "modules/lfo_shaper.h"
#include "modules/parameter.h"
#include "modules/tempo_division.h"

namespace {

constexpr const char* kUnit = "pm_sync_chorus";
constexpr const char* kNoLine = "can't allocate memory for chorus line\n";
constexpr float kMaxDelay = 0.15f;   // s, the top of "delay"
constexpr float kMaxDepth = 0.05f;   // s, the top of "depth"
constexpr float kSecondTap = 0.42f;  // mode 1: the second read leads the first by this share of the delay
constexpr float kDepthLimit = 0.95f; // modes 0 and 2: the sweep stays within this share of the delay
constexpr float kDepthLimitTwoTaps = 0.399f; // mode 1
constexpr int kFreeCycle = 144;              // pulses per cycle on the own generator: 0.6 beat
constexpr int kCounterLimit = 1 << 30;

struct t_chorus : t_module {
    float sample_rate = 44100;
    std::unique_ptr<float[]> line_l, line_r;
    int size = 0;
    unsigned mask = 0;
    unsigned write = 0, read1 = 0, read2 = 0;

    int clock_source = 0;
    int coarse = 60, fine = 0; // tempo of the own generator: coarse + fine / 10 BPM
    float half_period = 0;     // samples between two level changes of the generator
    float generator_phase = 0, generator_level = 0;
    int steps = 0;

    int cycle = kFreeCycle; // clock pulses per LFO cycle
    int pulses = 0;         // pulses counted in this cycle
    int since_pulse = 0;    // samples since the last pulse
    float phase = 0, increment = 0;
    float clock_value = 0; // the last clock sample
    bool edge_high = false;

    float tap_l = 0, tap_r = 0; // last taps, fed back in modes 0 and 2
    int mode = 1;

    // clang-format off
    Parameter_T<ExponentialDriver, ParameterFloatValue> alt_tempo{kChorusAltTempo, 2, 240, 60, "alt_tempo", 13};  // BPM
    Parameter_T<ExponentialDriver, ParameterFloatValue> delay{kChorusDelay, 0.001f, kMaxDelay, 0.04f, "delay", 0};  // s
    Parameter_T<LinearDriver, ParameterFloatValue> mix{kChorusMix, 0, 1, 0, "mix", 2};
    Parameter_T<LinearDriver, ParameterFloatValue> spread{kChorusSpread, 0.5f, 1, 0.5f, "spread", 0};
    Parameter_T<ExponentialDriver, ParameterFloatValue> depth{kChorusDepth, 0.0001f, kMaxDepth, 0.0005f, "depth", 0};  // s
    Parameter_T<ExponentialDriver, ParameterFloatValue> feedback{kChorusFeedback, 0.01f, 0.999f, 0.01f, "feedback", 0};
    // clang-format on
};

t_chorus* self(t_module* m) {
    return static_cast<t_chorus*>(m);
}

// Room for the deepest sweep behind the longest delay, the four interpolation points and
// a margin, as a power of two.
int line_size(float rate) {
    const double needed = static_cast<double>(kMaxDelay + kMaxDepth) * static_cast<double>(rate) + 8;
    int size = 8192;
    while (size < needed)
        size *= 2;
    return size;
}

bool allocate_line(t_chorus* c, float rate) {
    const int size = line_size(rate);
    std::unique_ptr<float[]> l(new (std::nothrow) float[static_cast<std::size_t>(size)]());
    std::unique_ptr<float[]> r(new (std::nothrow) float[static_cast<std::size_t>(size)]());
    if (!l || !r) return false;
    c->line_l = std::move(l);
    c->line_r = std::move(r);
    c->size = size;
    c->mask = static_cast<unsigned>(size - 1);
    return true;
}

unsigned delay_samples(const t_chorus* c) {
    return static_cast<unsigned>(c->delay.value() * c->sample_rate);
}

unsigned second_tap_offset(const t_chorus* c) {
    return static_cast<unsigned>(c->delay.value() * c->sample_rate * kSecondTap);
}

// A new delay moves the writer; the readers keep their places.
void place_pointers(t_chorus* c) {
    c->write = (delay_samples(c) + c->read1) & c->mask;
    c->read2 = (c->read1 + second_tap_offset(c)) & c->mask;
}

// ---- tempo and cycle ----

void update_tempo(t_chorus* c) {
    const float tempo = static_cast<float>(c->coarse) + static_cast<float>(c->fine) * 0.1f;
    c->half_period = c->sample_rate * 30.0f / (tempo * kClockPulsesPerQuarter); // 240 pulses per beat
    c->alt_tempo.set_value(tempo);
    if (!sync_step_locks(c->steps)) {
        c->clock_source = 0;
        c->cycle = kFreeCycle;
        return;
    }
    c->clock_source = 1;
    // Rounded: 5.333333 x 60 is 320 pulses, not 319.
    c->cycle = static_cast<int>(std::lround(tempo_division_pulses(c->steps)));
}

// ---- block loop ----

// Four-point Lagrange weights for a position x in [1, 2).
// Four consecutive samples of a line ending at `top`, the oldest first: one load unless
// they wrap around the end of the line.
inline __m128 four_ending_at(const float* line, unsigned mask, unsigned top) {
    const unsigned base = (top - 3) & mask;
    if (base + 3 <= mask) return _mm_loadu_ps(line + base);
    return _mm_setr_ps(line[base], line[(base + 1) & mask], line[(base + 2) & mask], line[(base + 3) & mask]);
}

inline float sum4(__m128 v) {
    const __m128 s = _mm_add_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
}

// The left tap lies m samples further behind `p`, its weights w0..w3 from the newest
// sample back; the right tap (mirrored) m nearer, its weights from the oldest forward.
inline float tap_behind(const float* line, unsigned mask, unsigned p, __m128 w) {
    return sum4(_mm_mul_ps(four_ending_at(line, mask, p), _mm_shuffle_ps(w, w, _MM_SHUFFLE(0, 1, 2, 3))));
}
inline float tap_mirrored(const float* line, unsigned mask, unsigned q, __m128 w) {
    return sum4(_mm_mul_ps(four_ending_at(line, mask, q), w));
}

// The sweep of a run of samples: the whole offset and the weights of the fraction at
// each, from the LFO phases. No sample depends on another here: four samples at a time in
// the baseline's vector registers, with the scalar operations in the same order (the
// sine as lfo_sine() has it), so the values are those a sample-by-sample loop gives. The
// loop always runs the whole chunk; a short run leaves the phases of its end at rest.
constexpr int kChunk = 64;
struct Sweep {
    alignas(16) float phase[kChunk] = {};
    alignas(16) int whole[kChunk];
    alignas(16) float weights[kChunk][4]; // w0..w3 of each sample
    void compute(float D) {
        const __m128 d = _mm_set1_ps(D), one = _mm_set1_ps(1), two = _mm_set1_ps(2), three = _mm_set1_ps(3);
        const __m128 sixth = _mm_set1_ps(1.0f / 6), half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.0f);
        for (int k = 0; k < kChunk; k += 4) {
            const __m128 a0 = _mm_load_ps(phase + k);
            __m128 p = _mm_sub_ps(_mm_set1_ps(121.88526f), _mm_mul_ps(_mm_set1_ps(48.754105f), a0));
            p = _mm_add_ps(_mm_set1_ps(-85.31969f), _mm_mul_ps(a0, p));
            p = _mm_add_ps(_mm_set1_ps(6.094263f), _mm_mul_ps(a0, p));
            p = _mm_add_ps(_mm_set1_ps(6.094263f), _mm_mul_ps(a0, p));
            const __m128 m = _mm_mul_ps(_mm_mul_ps(a0, p), d);
            // floor(m): truncation, one less where that lies above m.
            const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(m));
            const __m128 s = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, m), one));
            const __m128 x = _mm_add_ps(_mm_sub_ps(m, s), one);
            const __m128 a = _mm_sub_ps(x, one), b = _mm_sub_ps(x, two), c = _mm_sub_ps(x, three);
            _mm_store_si128(reinterpret_cast<__m128i*>(whole + k), _mm_cvttps_epi32(s));
            // -a * b * c / 6, x * b * c / 2, -x * a * c / 2, x * a * b / 6, left to right;
            // then the four samples' weights turned sample by sample.
            __m128 w0 = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_xor_ps(a, sign), b), c), sixth);
            __m128 w1 = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(x, b), c), half);
            __m128 w2 = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_xor_ps(x, sign), a), c), half);
            __m128 w3 = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(x, a), b), sixth);
            _MM_TRANSPOSE4_PS(w0, w1, w2, w3);
            _mm_store_ps(weights[k], w0);
            _mm_store_ps(weights[k + 1], w1);
            _mm_store_ps(weights[k + 2], w2);
            _mm_store_ps(weights[k + 3], w3);
        }
    }
    __m128 at(int k) const { return _mm_load_ps(weights[k]); }
};

template <int Mode> void chorus_process(t_module* m, int frames) {
    t_chorus* c = self(m);
    const float* clock_in = module_input(m, 1);
    const float* in_l = module_input(m, 2);
    const float* in_r = module_input(m, 3);
    float* out_l = module_output(m, 1);
    float* out_r = module_output(m, 2);
    if (!clock_in || !in_l || !in_r || !out_l || !out_r || !c->line_l) return;

    // Per block: the sweep depth in samples, limited to a share of the delay so a read
    // never overtakes the writer.
    const float limit = Mode == 1 ? kDepthLimitTwoTaps : kDepthLimit;
    const float depth =
        c->depth.value() > limit * c->delay.value() ? limit * c->delay.value() : c->depth.value();
    const float D = depth * c->sample_rate;
    const float mix = c->mix.value(), dry = 1.0f - mix;
    const float spread = c->spread.value(), own = 1.0f - spread;
    const float fb = c->feedback.value();
    const int source = c->clock_source;
    const int cycle = c->cycle;
    const float half_period = c->half_period;
    float* const buf_l = c->line_l.get();
    float* const buf_r = c->line_r.get();
    const unsigned mask = c->mask;

    unsigned w = c->write, r1 = c->read1, r2 = c->read2;
    float phase = c->phase, increment = c->increment;
    int pulses = c->pulses, since = c->since_pulse;
    float gen_phase = c->generator_phase, gen_level = c->generator_level;
    float clock = c->clock_value;
    bool edge_high = c->edge_high;
    float tap_l = c->tap_l, tap_r = c->tap_r;
    denormal_noise::BlockRun noise;

    Sweep sweep1, sweep2;
    for (int base = 0; base < frames; base += kChunk) {
        const int n = frames - base < kChunk ? frames - base : kChunk;

        // Per sample: the clock and the LFO phase.
        for (int k = 0; k < n; ++k) {
            if (source == 0) {
                gen_phase += 1;
                if (gen_phase > half_period) {
                    gen_phase -= half_period;
                    gen_level = 1 - gen_level;
                }
                clock = gen_level;
            } else if (source == 1) {
                clock = clock_in[base + k];
            }
            if (since < kCounterLimit) ++since;
            if (sync_clock_rising(edge_high, clock)) {
                if (pulses >= cycle) {
                    phase = 0;
                    pulses = 0;
                }
                ++pulses;
                // Aim to reach 1 at the end of the cycle, the pulses to come as long as the last one.
                const int left = cycle - pulses;
                const float aim =
                    left > 0 ? (1 - phase) / (static_cast<float>(left) * static_cast<float>(since)) : -1.0f;
                if (aim >= 0) {
                    increment = aim;
                } else {
                    // The last pulse of the cycle (or an overshoot): rest at the top until the next.
                    phase = 1;
                    increment = 0;
                }
                since = 0;
            }
            if (phase < 1) phase = std::min(phase + increment, 1.0f);
            // The phase lies in 0..1; its fraction wraps 1 to 0.
            sweep1.phase[k] = phase < 1 ? phase : 0.0f;
            if (Mode == 1) {
                float b = 0.25f - phase;
                if (b < 0) b += 1;
                sweep2.phase[k] = b;
            }
        }

        // The sweep of the run.
        sweep1.compute(D);
        if (Mode == 1) sweep2.compute(D);

        // Per sample: the line.
        for (int k = 0; k < n; ++k) {
            const int i = base + k;
            const float x_l = in_l[i], x_r = in_r[i];
            if (Mode == 1) {
                buf_l[w] = x_l;
                buf_r[w] = x_r;
            } else {
                buf_l[w] = fb * tap_l + noise.next() + x_l;
                buf_r[w] = fb * tap_r + noise.next() + x_r;
            }
            const int s1 = sweep1.whole[k];
            const __m128 w1 = sweep1.at(k);
            if (Mode == 1) {
                const int s2 = sweep2.whole[k];
                const __m128 w2 = sweep2.at(k);
                tap_l = tap_behind(buf_l, mask, r1 - s1, w1) + tap_behind(buf_l, mask, r2 - s2, w2);
                tap_r = tap_mirrored(buf_r, mask, r1 + s1, w1) + tap_mirrored(buf_r, mask, r2 + s2, w2);
            } else if (Mode == 2) {
                tap_l = tap_behind(buf_l, mask, r1 - s1, w1);
                tap_r = tap_behind(buf_r, mask, r1 - s1, w1);
            } else {
                tap_l = tap_behind(buf_l, mask, r1 - s1, w1);
                tap_r = tap_mirrored(buf_r, mask, r1 + s1, w1);
            }

            out_l[i] = mix * (own * tap_l + spread * tap_r) + dry * x_l;
            out_r[i] = mix * (own * tap_r + spread * tap_l) + dry * x_r;
            w = (w + 1) & mask;
            r1 = (r1 + 1) & mask;
            r2 = (r2 + 1) & mask;
        }
    }

    c->write = w, c->read1 = r1, c->read2 = r2;
    c->phase = phase, c->increment = increment;
    c->pulses = pulses, c->since_pulse = since;
    c->generator_phase = gen_phase, c->generator_level = gen_level;
    c->clock_value = clock;
    c->edge_high = edge_high;
    c->tap_l = tap_l, c->tap_r = tap_r;
}

void set_mode(t_chorus* c, int mode) {
    c->mode = mode;
    c->process = mode == 0 ? chorus_process<0> : (mode == 2 ? chorus_process<2> : chorus_process<1>);
}

void chorus_reset(t_module* m) {
    t_chorus* c = self(m);
    c->read1 = 0;
    place_pointers(c);
    c->tap_l = c->tap_r = 0;
    if (c->line_l) {
        std::memset(c->line_l.get(), 0, sizeof(float) * static_cast<std::size_t>(c->size));
        std::memset(c->line_r.get(), 0, sizeof(float) * static_cast<std::size_t>(c->size));
    }
}

// ---- events and queries ----

int chorus_receive_message(t_module* m, t_message* msg) {
    t_sync_effect_move move;
    if (!sync_effect_move(*msg, move)) return 0;
    t_chorus* c = self(m);
    const int i = move.step;
    const auto set = [&move](Parameter& p) { move.set(p); };
    switch (msg->param_id) {
    case kChorusClockSource:
        c->clock_source = i;
        update_tempo(c);
        break;
    case kChorusCoarse:
        c->coarse = i + 1;
        update_tempo(c);
        break;
    case kChorusFine:
        c->fine = i;
        update_tempo(c);
        break;
    case kChorusSteps:
        c->steps = i;
        update_tempo(c);
        break;
    case kChorusAltTempo: {
        set(c->alt_tempo);
        const float tempo = c->alt_tempo.value();
        c->coarse = static_cast<int>(tempo);
        c->fine = static_cast<int>((tempo - static_cast<float>(c->coarse)) * 10.0f);
        update_tempo(c);
        break;
    }
    case kChorusDelay:
        set(c->delay);
        place_pointers(c);
        break;
    case kChorusMix:
        set(c->mix);
        break;
    case kChorusSpread:
        set(c->spread);
        break;
    case kChorusMode:
        set_mode(c, i);
        break;
    case kChorusDepth:
        set(c->depth);
        break;
    case kChorusFeedback:
        set(c->feedback);
        break;
    default:
        break;
    }
    return 0;
}

int chorus_get_message(t_module* m, int id, t_message* out) {
    t_chorus* c = self(m);
    int v = 0;
    switch (id) {
    case kChorusClockSource:
        v = c->clock_source;
        break;
    case kChorusCoarse:
        v = c->coarse - 1;
        break;
    case kChorusFine:
        v = c->fine;
        break;
    case kChorusSteps:
        v = c->steps;
        break;
    case kChorusAltTempo:
        v = c->alt_tempo.controller();
        break;
    case kChorusDelay:
        v = c->delay.controller();
        break;
    case kChorusMix:
        v = c->mix.controller();
        break;
    case kChorusSpread:
        v = c->spread.controller();
        break;
    case kChorusMode:
        v = c->mode;
        break;
    case kChorusDepth:
        v = c->depth.controller();
        break;
    case kChorusFeedback:
        v = c->feedback.controller();
        break;
    default:
        return 1;
    }
    *out = make_int_message(m->id, id, std::clamp(v, 0, 127));
    return 0;
}

// ---- settings text ----

void chorus_write_parameters(t_module* m, KelTextWriter& out, const std::string& indent) {
    t_chorus* c = self(m);
    sync_effect_write_line(out, indent, "clock_source_param   ", std::to_string(c->clock_source));
    sync_effect_write_line(out, indent, "tempo_coarse_param   ", std::to_string(c->coarse));
    sync_effect_write_line(out, indent, "tempo_fine_param     ", std::to_string(c->fine));
    sync_effect_write_line(out, indent, "steps_param          ", std::to_string(c->steps));
    sync_effect_write_line(out, indent, "delay                ", c->delay.value_text());
    sync_effect_write_line(out, indent, "mix                  ", c->mix.value_text());
    sync_effect_write_line(out, indent, "spread               ", c->spread.value_text());
    sync_effect_write_line(out, indent, "depth                ", c->depth.value_text());
    sync_effect_write_line(out, indent, "feedback             ", c->feedback.value_text());
    sync_effect_write_line(out, indent, "mode                 ", std::to_string(c->mode));
}

void chorus_read_parameters(t_module* m, KelTextReader& in) {
    t_chorus* c = self(m);
    const bool read = sync_effect_read_settings(m, in, [c](std::string_view key, float v) {
        // Whole numbers within what the events can set; a tempo of at least 1 BPM.
        const int as_int = static_cast<int>(std::clamp(v, -1.0f, 999.0f));
        if (key == "clock_source_param")
            c->clock_source = std::clamp(as_int, 0, 127);
        else if (key == "tempo_coarse_param")
            c->coarse = std::clamp(as_int, 1, 240);
        else if (key == "tempo_fine_param")
            c->fine = std::clamp(as_int, 0, 127);
        else if (key == "steps_param")
            c->steps = as_int;
        else if (key == "mode")
            set_mode(c, as_int);
        else if (key == "delay") {
            c->delay.set_value(v);
            place_pointers(c);
        } else if (key == "mix")
            c->mix.set_value(v);
        else if (key == "spread")
            c->spread.set_value(v);
        else if (key == "depth")
            c->depth.set_value(v);
        else if (key == "feedback")
            c->feedback.set_value(v);
    });
    if (!read) return;
    update_tempo(c);
    for (int id : {kChorusClockSource, kChorusAltTempo, kChorusCoarse, kChorusFine, kChorusSteps,
                   kChorusDelay, kChorusMix, kChorusSpread, kChorusDepth, kChorusFeedback, kChorusMode})
        module_tell(c, id);
}

// ---- sample rate ----

void chorus_set_sample_rate(t_module* m, float rate) {
    t_chorus* c = self(m);
    // Without a new line the old one stays: the longest delays wrap around it.
    if (!sync_effect_resize(c, rate, line_size, allocate_line, kUnit, kNoLine)) return;
    c->sample_rate = rate;
    update_tempo(c);
    chorus_reset(c);
}

} // namespace

t_module* pm_sync_chorus_create(std::string_view line) {
    t_chorus* c = sync_effect_create(line, kUnit, allocate_line, kNoLine);
    if (!c) return nullptr;
    update_tempo(c);
    set_mode(c, c->mode);
    chorus_reset(c);

    c->receive_message = chorus_receive_message;
    c->get_message = chorus_get_message;
    c->write_parameters = chorus_write_parameters;
    c->read_parameters = chorus_read_parameters;
    c->set_sample_rate = chorus_set_sample_rate;
    c->reset = chorus_reset;

    module_register_parameter(c, &c->alt_tempo, 0);
    module_register_parameter(c, &c->mix, 0);
    return c;
}
