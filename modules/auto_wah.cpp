// Auto-wah. Per sample the envelope stages run and the filter filters; every 401
// samples the filter is redesigned with the envelope times "depth" as its modulation.
// The samples between two designs run as one stretch, so that the filter divides once
// per design rather than once per sample.
#include "modules/auto_wah.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "engine/modular.h"
#include "engine/report.h"
#include "modules/parameter.h"
#include "modules/sample_rate.h"
#include "modules/wah.h"
#include "modules/wet_dry_crossfader.h"

namespace {

constexpr int kEnvelopeStages = 10;
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kEnvelopeFloor = 1e-23f; // keeps the stages out of the denormal range
constexpr float kRootScale = 14.125376f; // the squared detection's level: +23 dB

struct t_auto_wah : t_wah_common {
    float stages[kEnvelopeStages] = {}; // a wavefront in flight: see envelope_run
    int filled = 0;
    float g = 0; // one-pole coefficient of every stage
    int detection = 0;

    // One parameter per line, read as a table; the cutoff's range comes from creation.
    // clang-format off
    Parameter_T<ExponentialDriver, ParameterFloatValue> cutoff;                                                // Hz
    Parameter_T<CubeDriver, ParameterFloatValue> depth{kWahDepth, 0, 10, 3, "depth", 1};                          // octaves per unit
    Parameter_T<ExponentialDriver, ParameterFloatValue> env_follow_freq{kAutoWahEnvFollowFreq, 4, 40, 10, "env_follow_freq", 20}; // Hz
    Parameter_T<LinearDriver, ParameterIntValue> filter_selector{kAutoWahFilterSelector, 0, 6, 0, "filter_selector", 1};
    // clang-format on

    t_auto_wah(float cutoff_min, float cutoff_max, float cutoff_default)
        : cutoff{kWahCutoff, cutoff_min, cutoff_max, cutoff_default, "cutoff", 3} {}
};

t_auto_wah* self(t_module* m) {
    return static_cast<t_auto_wah*>(m);
}

void update_g(t_auto_wah* a) {
    a->g = kTwoPi * a->env_follow_freq.value() / a->filter.sample_rate;
}

void auto_wah_reset(t_module* m) {
    t_auto_wah* a = self(m);
    wah_common_reset(*a, static_cast<int>(a->filter_selector.value()));
    for (float& s : a->stages)
        s = 0;
    a->filled = 0;
    update_g(a);
}

void auto_wah_parameter_changed(t_module* m, int id, int origin) {
    if (origin == kChangedAdded) return;
    t_auto_wah* a = self(m);
    if (wah_filter_follow(a->filter, id, kAutoWahFilterSelector, a->cutoff.value(), a->resonance.value()))
        return;
    switch (id) {
    case kAutoWahEnvFollowFreq:
        update_g(a);
        break;
    case kWahOnOff:
        crossfader_switch(a->fader, a->on_off.value() != 0, origin == kChangedFromText,
                          [m] { auto_wah_reset(m); });
        break;
    default:
        break;
    }
}

// ---- block loop ----

// The envelope over n input samples; one stage, one sample: s += g * (input - s), taken
// as g * input - (g - 1) * s + floor. Stage k of sample t needs stage k - 1 of sample t
// and stage k of sample t - 1, so taken sample by sample the ten stages form one long
// chain. Taken as a wavefront (stage k works on a sample k steps behind stage 0's), the
// ten updates of one step are independent of each other and run side by side in three
// SSE2 registers: each lane reads its predecessor's value of the step before, shifted in
// by one lane. Every value is computed from the same operands in the same order as
// sample by sample (g * input - (g - 1) * stage + floor), so the envelope is the same to
// the bit.
//
// The wavefront stays in flight from one run to the next: `filled` says how far it
// reaches, stage k lagging min(k, filled) samples behind stage 0 (0: every stage at the
// same sample). While it fills, or drains (steps without input, until every stage has
// caught up: asked for with `drain`, before a design reads the last stage), a stage whose
// predecessor is not ahead of it keeps its value. So the filling and draining, which cost
// steps of their own, come once per design, not once per block.
//
// `beside(t)` runs once per step for t < n: work of the caller's that does not depend on
// the envelope (the filter of the same samples), so that its chain and the envelope's
// overlap.
template <class Beside>
void envelope_run(float (&s)[kEnvelopeStages], int& filled, const float* in, int n, float g, bool squared,
                  bool drain, Beside&& beside) {
    constexpr int K = kEnvelopeStages;
    static_assert(K > 8 && K <= 12, "the stages fill three registers of four");
    const auto input = [&](int t) __attribute__((always_inline)) {
        return squared ? in[t] * in[t] : std::fabs(in[t]);
    };
    const __m128 vg = _mm_set1_ps(g), vg1 = _mm_set1_ps(g - 1), floor = _mm_set1_ps(kEnvelopeFloor);
    __m128 a = _mm_loadu_ps(s), b = _mm_loadu_ps(s + 4), c = _mm_setr_ps(s[8], s[9], 0, 0);
    // One step: lane k becomes g * (lane k - 1) - (g - 1) * (lane k) + floor, where the
    // lane before stage 0 holds this step's input; products are taken before the shift.
    const auto advance = [&](float x, __m128& na, __m128& nb, __m128& nc) __attribute__((always_inline)) {
        const __m128 pa = _mm_mul_ps(vg, a), pb = _mm_mul_ps(vg, b), pc = _mm_mul_ps(vg, c);
        const __m128 px = _mm_mul_ss(vg, _mm_set_ss(x));
        // [x, a0, a1, a2], [a3, b0, b1, b2], [b3, c0, c1, c2]
        const __m128 sa =
            _mm_shuffle_ps(_mm_shuffle_ps(px, pa, _MM_SHUFFLE(0, 0, 0, 0)), pa, _MM_SHUFFLE(2, 1, 2, 0));
        const __m128 sb =
            _mm_shuffle_ps(_mm_shuffle_ps(pa, pb, _MM_SHUFFLE(0, 0, 3, 3)), pb, _MM_SHUFFLE(2, 1, 2, 0));
        const __m128 sc =
            _mm_shuffle_ps(_mm_shuffle_ps(pb, pc, _MM_SHUFFLE(0, 0, 3, 3)), pc, _MM_SHUFFLE(2, 1, 2, 0));
        const __m128 ra = _mm_add_ps(_mm_sub_ps(sa, _mm_mul_ps(vg1, a)), floor);
        const __m128 rb = _mm_add_ps(_mm_sub_ps(sb, _mm_mul_ps(vg1, b)), floor);
        const __m128 rc = _mm_add_ps(_mm_sub_ps(sc, _mm_mul_ps(vg1, c)), floor);
        na = ra, nb = rb, nc = rc;
    };
    const auto keep = [](__m128 active, __m128 fresh, __m128 old) {
        return _mm_or_ps(_mm_and_ps(active, fresh), _mm_andnot_ps(active, old));
    };
    // How many samples each stage lags behind stage 0.
    int lag[K];
    for (int k = 0; k < K; ++k)
        lag[k] = std::min(k, filled);
    // A step in which some stages wait: stage 0 moves when there is an input, stage k when
    // stage k - 1 is ahead of it (one sample at most, as the wavefront only ever fills or
    // drains).
    const auto partial = [&](bool has_input, float x) __attribute__((always_inline)) {
        alignas(16) int32_t moves[12] = {};
        moves[0] = has_input ? -1 : 0;
        for (int k = 1; k < K; ++k)
            moves[k] = lag[k - 1] < lag[k] ? -1 : 0;
        for (int k = 1; k < K; ++k)
            lag[k] += (has_input ? 1 : 0) + moves[k];
        __m128 na, nb, nc;
        advance(x, na, nb, nc);
        const auto mask = [&](int at) {
            return _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(moves + at)));
        };
        a = keep(mask(0), na, a);
        b = keep(mask(4), nb, b);
        c = keep(mask(8), nc, c);
    };
    int t = 0;
    for (; t < n && lag[K - 1] < K - 1; ++t) { // filling
        partial(true, input(t));
        beside(t);
    }
    for (; t < n; ++t) { // every stage has a sample
        advance(input(t), a, b, c);
        beside(t);
    }
    if (drain)
        while (lag[K - 1] > 0)
            partial(false, 0.0f);
    filled = lag[K - 1];
    _mm_storeu_ps(s, a);
    _mm_storeu_ps(s + 4, b);
    alignas(16) float last[4];
    _mm_store_ps(last, c);
    s[8] = last[0];
    s[9] = last[1];
}

void auto_wah_process(t_module* m, int frames) {
    t_auto_wah* a = self(m);
    const float* in = module_input(m, 1);
    float* out = module_output(m, 1);
    if (!in || !out) return;
    if (crossfader_pass_through(a->fader, in, out, frames)) return;

    // Per block: the settings the designs read.
    const int selector = static_cast<int>(a->filter_selector.value());
    const float depth = a->depth.value(), g = a->g;
    const bool squared = a->detection != 0;
    const float cutoff_scale = squared ? 0.5f : 1.0f;
    t_wah_filter& f = a->filter;
    float s[kEnvelopeStages];
    std::memcpy(s, a->stages, sizeof s);
    denormal_noise::BlockRun noise;
    for (int i = 0; i < frames;) {
        // Up to the next control tick: the envelope takes the samples, and beside it the
        // filter filters them (it reads the envelope only through the next design). The
        // tick's own sample is a run of one: the envelope, the new design, then the filter.
        // The filter divides per sample while its coefficients glide, then settles. Each
        // sample's input is read before its output is written, as the output may be the
        // input's buffer.
        const float* x = in + i;
        float* y = out + i;
        if (f.countdown <= 0) {
            // The design reads the last stage at this sample: the wavefront drains.
            envelope_run(s, a->filled, x, 1, g, squared, true, [](int) {});
            f.countdown = kWahUpdatePeriod;
            const float v = s[kEnvelopeStages - 1];
            const float e = squared ? kRootScale * std::sqrt(v) : v;
            wah_filter_design(f, selector, e * depth, cutoff_scale);
            filter_coeffs_run(f.coeffs, f.history, x, y, 1, noise);
            i += 1;
            continue;
        }
        const int n = std::min(frames - i, f.countdown);
        bool gliding = true;
        t_settled_biquad settled(f.coeffs, f.history);
        envelope_run(
            s, a->filled, x, n, g, squared, false, [&](int t) __attribute__((always_inline)) {
                if (gliding) {
                    if (f.coeffs.ramping()) {
                        y[t] = filter_coeffs_process(f.coeffs, f.history, x[t], noise.next());
                        return;
                    }
                    gliding = false;
                    settled = t_settled_biquad(f.coeffs, f.history);
                }
                y[t] = settled(x[t], noise.next());
            });
        if (!gliding) settled.store(f.history);
        f.countdown -= n;
        i += n;
    }
    bool finite = wah_filter_check(f);
    for (float& stage : s)
        if (!std::isfinite(stage)) stage = 0, finite = false;
    std::memcpy(a->stages, s, sizeof s);
    if (!finite) std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(frames));
    crossfader_apply(a->fader, in, out, frames);
}

void auto_wah_set_sample_rate(t_module* m, float rate) {
    t_auto_wah* a = self(m);
    if (wah_filter_set_rate(a->filter, a->fader, rate)) update_g(a);
}

} // namespace

t_module* auto_wah_create_with(std::string_view line, float cutoff_min, float cutoff_max,
                               float cutoff_default, int detection) {
    if (!(cutoff_min >= 1 && cutoff_max <= 20000 && cutoff_min < cutoff_max)) return nullptr;
    KelDescriptor d(line);
    float rate = 0;
    std::string name;
    if (!d.f(rate) || !d.skip_d() || !d.s(name)) return nullptr;
    if (!usable_rate(rate)) return nullptr;

    const int inputs = 1, outputs = 1;
    t_auto_wah* a = new (std::nothrow) t_auto_wah(cutoff_min, cutoff_max, cutoff_default);
    if (!a) {
        KEL_ERROR("can't alloacate memory for module %s\n", name.c_str());
        return nullptr;
    }
    module_create_common(a, inputs, outputs);
    a->name = name;
    a->type_name = "auto_wah";
    a->detection = detection != 0;
    wah_filter_init(a->filter, rate, a->cutoff.value(), a->resonance.value());
    a->filter.limit_pedal = a->filter.limit_centre = a->detection != 0;
    crossfader_init(a->fader, rate, 0.05f); // 50 ms
    update_g(a);

    a->process = auto_wah_process;
    a->reset = auto_wah_reset;
    a->set_sample_rate = auto_wah_set_sample_rate;
    a->parameter_changed = auto_wah_parameter_changed;

    module_register_parameters(
        a, {&a->on_off, &a->cutoff, &a->resonance, &a->depth, &a->env_follow_freq, &a->filter_selector});
    return a;
}

t_module* auto_wah_create(std::string_view line) {
    return auto_wah_create_with(line, 215, 2200, 976, 0);
}
