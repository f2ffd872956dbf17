// Wah. The LFO phase drives a polynomial sine; the filter is redesigned every 401
// samples with the sine times "depth" as its modulation and glides to each design
// over 30 samples, so the sweep is smooth while the per-sample work stays one biquad.
#include "modules/wah.h"

#include <cmath>
#include <cstring>

#include "engine/modular.h"
#include "engine/report.h"
#include "modules/fast_math.h"
#include "modules/lfo_shaper.h"
#include "modules/parameter.h"
#include "modules/sample_rate.h"
#include "modules/sync_lfo.h"
#include "modules/tempo_division.h"
#include "modules/wet_dry_crossfader.h"

namespace {

constexpr float kTwoPi = 6.28318530717959f;
constexpr float kPedalLow = 430, kPedalHigh = 2200; // Hz, the pedal's travel
constexpr float kPedalSpan = 1770;                  // Hz from heel to toe
constexpr int kCutoffSteps = 10;                    // designs for a cutoff or resonance change

} // namespace

// ---- the swept filter ----

void wah_filter_init(t_wah_filter& f, float sample_rate, float cutoff, float resonance) {
    f.sample_rate = sample_rate;
    f.cutoff.ramp_steps = f.resonance.ramp_steps = kCutoffSteps;
    f.cutoff.current = f.cutoff.target = cutoff;
    f.resonance.current = f.resonance.target = resonance;
}

void wah_filter_design(t_wah_filter& f, int selector, float mod, float cutoff_scale) {
    smooth_step(f.cutoff);
    smooth_step(f.resonance);
    const float c = f.cutoff.current * cutoff_scale, r = f.resonance.current;
    const float to_angle = kTwoPi / f.sample_rate;
    auto limit = [](float hz) { return hz < kPedalLow ? kPedalLow : (hz > kPedalHigh ? kPedalHigh : hz); };
    switch (selector) {
    case 0: {
        // A voiced band-pass: its quality and gain follow the centre, so the vowel
        // narrows and grows towards the top of the sweep (Q 5 and gain 1 at 976 Hz).
        float hz = fast_exp2(mod) * c;
        if (f.limit_centre) hz = limit(hz);
        const float k = hz * 0.0010245901f; // hz / 976
        filter_design(f.coeffs, kFilterBandPass, hz * to_angle, 0, 5 / k, 0);
        filter_set(f.coeffs.gain, std::pow(k, 1.173f));
        break;
    }
    case 1:
    case 2:
    case 3:
    case 4: {
        // The plain responses at the cutoff, moved by the modulation.
        static constexpr t_filter_design kPlain[] = {kFilterLowPass, kFilterBandPass, kFilterHighPass,
                                                     kFilterNotch};
        filter_design(f.coeffs, kPlain[selector - 1], c * to_angle, mod, r, 0);
        break;
    }
    default: {
        // The pedal: linear travel (selector 5) or octaves (6); the circuit's Q falls
        // from 15 at the heel to 3 at the toe, and the output gain makes up 17 dB.
        float hz = selector == 5 ? c + mod * 0.5f * kPedalSpan : fast_exp2(mod) * c;
        if (f.limit_pedal) hz = limit(hz);
        const float k = (hz - kPedalLow) * 0.00056497176f; // 0 at the heel, 1 at the toe
        filter_design(f.coeffs, kFilterPedal, hz * to_angle, 0, 15 - 12 * k, 0);
        filter_set(f.coeffs.gain, std::pow(10.0f, (17 - k) * 0.05f));
        break;
    }
    }
    if (selector != f.last_selector) {
        f.history = t_biquad_history{};
        f.last_selector = selector;
    }
}

void wah_filter_reset(t_wah_filter& f, int selector) {
    f.history = t_biquad_history{};
    f.countdown = 0;
    f.last_selector = selector;
}

bool wah_filter_check(t_wah_filter& f) {
    const t_biquad_history& h = f.history;
    if (std::isfinite(h.m1 + h.m2 + h.y1 + h.y2)) return true;
    f.history = t_biquad_history{};
    return false;
}

bool wah_filter_follow(t_wah_filter& f, int id, int selector_id, float cutoff, float resonance) {
    if (id == kWahCutoff)
        smooth_set_target(f.cutoff, cutoff);
    else if (id == kWahResonance)
        smooth_set_target(f.resonance, resonance);
    else if (id == selector_id)
        f.countdown = 0;
    else
        return false;
    return true;
}

bool wah_filter_set_rate(t_wah_filter& f, t_wet_dry_crossfader& fader, float rate) {
    if (!usable_rate(rate) || rate == f.sample_rate) return false;
    f.sample_rate = rate;
    f.countdown = 0;
    crossfader_set_fade_time(fader, rate, 0.05f); // 50 ms
    return true;
}

void wah_common_reset(t_wah_common& w, int selector) {
    wah_filter_reset(w.filter, selector);
    crossfader_set_rest(w.fader, w.on_off.value() != 0);
}

// ---- the wah module ----

namespace {

struct t_wah : t_wah_common {
    t_sync_lfo lfo;
    t_lfo_shaper shaper;

    // One parameter per line, read as a table.
    // clang-format off
    Parameter_T<ExponentialDriver, ParameterFloatValue> cutoff{kWahCutoff, 430, 2200, 976, "cutoff", 3};          // Hz
    Parameter_T<CubeDriver, ParameterFloatValue> depth{kWahDepth, 0, 1.17f, 1.17f, "depth", 1};                   // octaves
    Parameter_T<LinearDriver, ParameterIntValue> sync_index{kWahSyncIndex, 0, kTempoDivisionCount - 1, 0, "sync_index", 0};
    Parameter_T<ExponentialDriver, ParameterFloatValue> speed{kWahSpeed, 5, 500, 120, "speed", 13};               // cycles/minute
    Parameter_T<LinearDriver, ParameterIntValue> filter_selector{kWahFilterSelector, 0, 5, 0, "filter_selector", 1};
    // clang-format on
};

t_wah* self(t_module* m) {
    return static_cast<t_wah*>(m);
}

void apply_sync_index(t_wah* w) {
    sync_lfo_set_division(w->lfo, static_cast<int>(w->sync_index.value()), w->speed.value());
}

void wah_reset(t_module* m) {
    t_wah* w = self(m);
    wah_common_reset(*w, static_cast<int>(w->filter_selector.value()));
}

void wah_parameter_changed(t_module* m, int id, int origin) {
    if (origin == kChangedAdded) return;
    t_wah* w = self(m);
    if (wah_filter_follow(w->filter, id, kWahFilterSelector, w->cutoff.value(), w->resonance.value())) return;
    switch (id) {
    case kWahSpeed:
        if (w->speed.value() != w->lfo.speed) sync_lfo_set_speed(w->lfo, w->speed.value());
        break;
    case kWahSyncIndex:
        apply_sync_index(w);
        break;
    case kWahOnOff:
        crossfader_switch(w->fader, w->on_off.value() != 0, origin == kChangedFromText,
                          [m] { wah_reset(m); });
        break;
    default:
        break;
    }
}

// ---- block loop ----

void wah_process(t_module* m, int frames) {
    t_wah* w = self(m);
    const float* clock = module_input(m, 1);
    const float* reset = module_input(m, 2);
    const float* in = module_input(m, 3);
    float* out = module_output(m, 1);
    if (!clock || !reset || !in || !out) return;
    if (crossfader_pass_through(w->fader, in, out, frames)) return;

    // Per block: the settings the designs read.
    const int selector = static_cast<int>(w->filter_selector.value());
    const float depth = w->depth.value();
    t_wah_filter& f = w->filter;
    for (int i = 0; i < frames; ++i) {
        const float phase = sync_lfo_step(w->lfo, clock[i], reset[i]);
        // Per control tick: a new design from the shaped LFO.
        if (--f.countdown < 0) {
            f.countdown = kWahUpdatePeriod;
            wah_filter_design(f, selector, lfo_shaper_value(w->shaper, phase) * depth);
        }
        out[i] = filter_coeffs_process(f.coeffs, f.history, in[i]);
    }
    if (!wah_filter_check(f)) std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(frames));
    crossfader_apply(w->fader, in, out, frames);
}

void restart_lfo(t_wah* w) {
    sync_lfo_init(w->lfo, w->filter.sample_rate);
    sync_lfo_set_speed(w->lfo, w->speed.value());
    apply_sync_index(w);
}

void wah_set_sample_rate(t_module* m, float rate) {
    t_wah* w = self(m);
    if (wah_filter_set_rate(w->filter, w->fader, rate)) restart_lfo(w);
}

} // namespace

t_module* wah_create(std::string_view line) {
    KelDescriptor d(line);
    float rate = 0;
    std::string name;
    if (!d.f(rate) || !d.skip_d() || !d.s(name)) return nullptr;
    if (!usable_rate(rate)) return nullptr;

    t_wah* w = module_alloc<t_wah>(3, 1);
    if (!w) {
        KEL_ERROR("can't alloacate memory for module %s\n", name.c_str());
        return nullptr;
    }
    w->name = name;
    w->type_name = "wah";
    wah_filter_init(w->filter, rate, w->cutoff.value(), w->resonance.value());
    crossfader_init(w->fader, rate, 0.05f); // 50 ms
    lfo_shaper_init(w->shaper, kLfoSine, 0.5f);
    sync_lfo_init(w->lfo, rate);

    w->process = wah_process;
    w->reset = wah_reset;
    w->set_sample_rate = wah_set_sample_rate;
    w->parameter_changed = wah_parameter_changed;

    module_register_parameters(w, {&w->on_off, &w->cutoff, &w->resonance, &w->depth, &w->sync_index,
                                   &w->speed, &w->filter_selector});
    return w;
}
