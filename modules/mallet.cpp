// The felt mallet: a delayed strike into four cascaded one-pole low-pass stages.
#include "modules/mallet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/report.h"
#include "modules/denormal_noise.h"
#include "modules/fast_math.h"
#include "modules/parameter.h"
#include "modules/voice_lanes.h"
#include "modules/voice_settings.h"

namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr float kGateThreshold = kMalletGateThreshold;
constexpr int kStrikeDelay = 111;    // samples from the key going down to the strike at pitch 0 ...
constexpr float kDelayRate = 44100;  // ... at this rate, and as long in time at every other
constexpr float kFeltCoeff = 0.34f;  // kept for the settings text only
constexpr float kLn800 = 6.6846117f; // the cutoff spans 10 Hz * 800^(c/128)

struct t_mallet : t_mallet_head {
    float sample_rate = 44100;
    float log2_rate = 0;
    float delay_scale = 1; // sample rate / 44.1 kHz
    float strength = 1;
    float mod1 = 0, mod2 = 0, mod3 = 0;
    float gain12 = 0, feedback12 = 0; // the two slow stages
    float gain34 = 0, feedback34 = 0; // the two fast stages
    float felt_coeff = kFeltCoeff;
    int delay_base = kStrikeDelay;
    int countdown = kStrikeDelay;
    float cutoff = 100;
    float s[4] = {0, 0, 0, 0};
    int counted = 0;          // the sample whose countdown is taken next, within the block
    bool asleep = true;       // every stage inaudibly small: nothing computed until the next strike
    uint32_t noise_clock = 0; // samples rendered alone, for the anti-denormal noise
};

t_mallet* self(t_module* m) {
    return static_cast<t_mallet*>(m);
}

// Settings from text and events stay where the pulse cannot blow up: a negative
// cutoff would make the stages unstable, huge depths overflow 2^x.
float clamp_cutoff(float hz) {
    return std::clamp(hz, 0.0f, 1e6f);
}
float clamp_mod(float v) {
    return std::clamp(v, -8.0f, 8.0f);
}
float clamp_strength(float v) {
    return std::clamp(v, -16.0f, 16.0f);
}
// Exponents of 2^x from the inputs; a NaN input goes to the bottom of the range.
float clamp_exponent(float x, float lo, float hi) {
    return std::fmin(std::fmax(x, lo), hi);
}

void slow_stages_from(t_mallet* m, float h) {
    m->gain12 = h / (h + 1);
    m->feedback12 = -1 / (h + 1);
}

void mallet_reset(t_module* mod) {
    t_mallet* m = self(mod);
    m->strike_request = m->gate_state = m->waiting = 0;
    m->delay_base = m->countdown = kStrikeDelay;
    m->log2_rate = std::log2(m->sample_rate);
    m->delay_scale = m->sample_rate / kDelayRate;
    const float h = kTwoPi * m->cutoff / m->sample_rate;
    slow_stages_from(m, h);
    m->gain34 = 7 * h / (7 * h + 1);
    m->feedback34 = -1 / (7 * h + 1);
    std::fill(std::begin(m->s), std::end(m->s), 0.0f);
    m->asleep = voice_lanes::sleep_allowed(); // stages at rest
}

void mallet_set_sample_rate(t_module* mod, float rate) {
    if (!(rate > 0) || !std::isfinite(rate)) return;
    t_mallet* m = self(mod);
    m->sample_rate = rate;
    m->log2_rate = std::log2(rate);
    m->delay_scale = rate / kDelayRate;
    slow_stages_from(m, kTwoPi * m->cutoff / rate);
}

// ---- control: gate edges, the strike countdown and the strike itself ----

// Samples before this one whose countdown is already taken count down now.
void catch_up(t_mallet* m, int sample) {
    if (m->waiting) m->countdown -= sample - m->counted;
    m->counted = sample;
}

// The gate as this block's first sample sees it under a strike request.
float gate_at(const t_mallet* m, const float* gate, int i, bool forced) {
    return (forced && i == 0) ? 1.0f : gate[i];
}

// The first sample from `a` on where this mallet's control does something: a gate edge
// or the pending strike.
int next_event(const t_mallet* m, const float* gate, int a, int to, bool forced, bool steady) {
    // While waiting, sample `counted` takes the countdown as it stands: the strike lands
    // when it takes 0.
    int limit = to;
    if (m->waiting && m->counted + m->countdown < limit) limit = std::max(a, m->counted + m->countdown);
    const int scan_end = steady && !(forced && a == 0) ? std::min(limit, a + 1) : limit;
    auto edge = [&](float g) {
        return (m->gate_state == 1 && g < kGateThreshold) || (m->gate_state == 0 && g > kGateThreshold);
    };
    int i = a;
    if (forced && i == 0 && i < scan_end) {
        if (edge(gate_at(m, gate, 0, forced))) return 0;
        i = 1;
    }
    if (m->gate_state == 1)
        i = voice_lanes::first_below(gate, i, scan_end, kGateThreshold);
    else if (m->gate_state == 0)
        i = voice_lanes::first_above(gate, i, scan_end, kGateThreshold);
    else
        i = scan_end;
    return i < scan_end ? i : limit;
}

// Sample i's control; the first stage's input on that sample: a strike or the noise.
float control_sample(t_mallet* m, int i, bool forced, float noise) {
    const float* gate = module_input(m, 1);
    const float p = module_input(m, 2)[i];
    catch_up(m, i);
    const float g = gate_at(m, gate, i, forced);
    bool count = m->waiting != 0;
    if (m->gate_state == 1 && g < kGateThreshold) {
        m->gate_state = 0;
    } else if (m->gate_state == 0 && g > kGateThreshold) {
        // A higher key strikes sooner: its tine is shorter. The delay is a time, so it is
        // scaled from 44.1 kHz samples; clamped for absurd pitches.
        const float delay =
            static_cast<float>(m->delay_base) * m->delay_scale / fast_exp2(clamp_exponent(p, -16.0f, 16.0f));
        m->countdown = static_cast<int>(std::fmin(delay, 1e7f));
        m->gate_state = 1;
        count = true;
    }
    m->counted = i + 1;
    if (!count) return noise;
    const int taken = m->countdown--;
    if (taken > 0) {
        m->waiting = 1;
        return noise;
    }
    m->waiting = 0;
    // Per strike: the corner follows pitch (mod1) and velocity (mod2), normalised by the rate.
    const float velocity = module_input(m, 3)[i], modulation = module_input(m, 4)[i];
    const float expo = clamp_exponent(m->mod1 * p - m->mod2 * velocity - m->log2_rate, -126.0f, 20.0f);
    const float h = fast_exp2(expo) * m->cutoff * kTwoPi;
    m->gain12 = std::sqrt(h) / (h + 1);
    m->feedback12 = -1 / (h + 1);
    m->gain34 = 27 * h / (27 * h + 1);
    m->feedback34 = -1 / (27 * h + 1);
    const float amplitude = fast_exp2(clamp_exponent(m->mod3 * modulation, -126.0f, 20.0f)) * m->strength;
    m->asleep = false; // a strike wakes the stages
    return amplitude * m->gain12;
}

void gather(const t_mallet* m, voice_lanes::t_mallet_lanes& L, int l) {
    for (int k = 0; k < 4; ++k)
        L.s[k][l] = m->s[k];
    L.g12[l] = m->gain12, L.k12[l] = m->feedback12, L.g34[l] = m->gain34, L.k34[l] = m->feedback34;
    L.asleep[l] = m->asleep ? -1 : 0;
}

void scatter(t_mallet* m, const voice_lanes::t_mallet_lanes& L, int l) {
    for (int k = 0; k < 4; ++k)
        m->s[k] = L.s[k][l];
}

// Below this every stage is far under anything the fork could make audible; the stages
// stop computing until the next strike.
constexpr float kAsleep = 1e-12f;

void fall_asleep_when_quiet(t_mallet* m) {
    if (m->asleep || !voice_lanes::sleep_allowed()) return;
    for (float s : m->s)
        if (!(std::fabs(s) < kAsleep)) return;
    m->asleep = true;
}

void mallet_process(t_module* mod, int frames) {
    t_mallet* m = self(mod);
    float* out = module_output(m, 1);
    if (!module_input(m, 1) || !module_input(m, 2) || !module_input(m, 3) || !module_input(m, 4) || !out)
        return;
    t_module* lanes[1] = {mod};
    voice_lanes::render_alone(
        m->noise_clock, frames, out,
        [&](int from, int to, const float* noise, float* x, const voice_lanes::t_kernels& k) {
            mallet_render_lanes(lanes, 1, from, to, frames, noise, x, k, nullptr);
        });
}

float mod_from_controller(float c) {
    return (std::exp(c * 0.02166084939f) - 1) * 0.3333333333f;
}

int mallet_receive_message(t_module* mod, t_message* msg) {
    if (msg->kind != kMessageInt && msg->kind != kMessageFloat) return 0;
    t_mallet* m = self(mod);
    const float c = message_position(*msg);
    if (!std::isfinite(c)) return 0;
    switch (msg->param_id) {
    case kMalletCutoff:
        m->cutoff = clamp_cutoff(10 * fast_exp2(c / 128 * kLn800 * 1.442695f));
        break;
    case kMalletStrength:
        m->strength = clamp_strength(c / 128 + 1.0f / 64);
        break;
    case kMalletStrike:
        if (c != 0) m->strike_request = 1;
        break;
    case kMalletMod1:
        m->mod1 = clamp_mod(mod_from_controller(c));
        break;
    case kMalletMod2:
        m->mod2 = clamp_mod(mod_from_controller(c));
        break;
    case kMalletMod3:
        m->mod3 = clamp_mod(mod_from_controller(c));
        break;
    default:
        break;
    }
    return 0;
}

int mod_to_controller(float mod) {
    return voice_controller_clamp(std::trunc(std::log(mod * 3.0000000003 + 1) * 46.16624131377149));
}

int mallet_get_message(t_module* mod, int id, t_message* out) {
    t_mallet* m = self(mod);
    int c = 0;
    switch (id) {
    case kMalletCutoff:
        c = voice_controller_clamp(std::trunc(std::log(m->cutoff * 0.1) * 128 / kLn800 + 0.5));
        break;
    case kMalletStrength:
        c = voice_controller_clamp(std::floor((m->strength - 1.0 / 64) * 128 + 0.5));
        break;
    case kMalletMod1:
        c = mod_to_controller(m->mod1);
        break;
    case kMalletMod2:
        c = mod_to_controller(m->mod2);
        break;
    case kMalletMod3:
        c = mod_to_controller(m->mod3);
        break;
    default:
        return 1;
    }
    *out = make_int_message(m->id, id, c);
    return 0;
}

void mallet_write(t_module* mod, KelTextWriter& out, const std::string& indent) {
    t_mallet* m = self(mod);
    const std::pair<const char*, float> lines[] = {
        {" cutoff       ", m->cutoff}, {" strength     ", m->strength}, {" felt_coeff   ", m->felt_coeff},
        {" mod1         ", m->mod1},   {" mod2         ", m->mod2},     {" mod3         ", m->mod3},
    };
    for (const auto& [name, value] : lines) {
        out << indent << name << format_float(value) << '\n';
        out.flush();
    }
}

void mallet_apply_setting(t_module* mod, std::string_view name, float v) {
    t_mallet* m = self(mod);
    if (name == "cutoff")
        m->cutoff = clamp_cutoff(v);
    else if (name == "strength")
        m->strength = clamp_strength(v);
    else if (name == "mod1")
        m->mod1 = clamp_mod(v);
    else if (name == "mod2")
        m->mod2 = clamp_mod(v);
    else if (name == "mod3")
        m->mod3 = clamp_mod(v);
    // "felt_coeff" and unknown names are ignored: the felt coefficient is not a setting.
}

void mallet_read(t_module* mod, KelTextReader& in) {
    voice_read_setting_pairs(mod, in, mallet_apply_setting);
    for (int id : {kMalletCutoff, kMalletStrength, kMalletMod1, kMalletMod2, kMalletMod3})
        module_tell(mod, id);
}

// Whether every mallet of a lane group sleeps through [from, to): asleep, no strike
// requested or counting down, and a gate that holds still on the side it last saw. Such
// a group's block is only bookkeeping, done here: its stages are neither read nor
// written.
bool asleep_and_still(t_module* const* mallets, int count, int from, int to, int frames,
                      const voice_lanes::t_hint* hints) {
    for (int l = 0; l < count; ++l) {
        const t_mallet* m = self(mallets[l]);
        if (!m->asleep || m->waiting || (from == 0 && m->strike_request) ||
            !(hints[l].steady & voice_lanes::kGateSteady))
            return false;
        const float g = hints[l].gate;
        if ((m->gate_state == 1 && g < kGateThreshold) || (m->gate_state == 0 && g > kGateThreshold))
            return false;
    }
    for (int l = 0; l < count; ++l) {
        t_mallet* m = self(mallets[l]);
        m->counted = to;
        if (to == frames) m->strike_request = 0;
    }
    return true;
}

} // namespace

t_module* mallet_create(std::string_view line) {
    KelDescriptor d(line);
    float rate = 0, cutoff = 0, strength = 0;
    std::string name;
    if (!d.f(rate) || !d.skip_d() || !d.f(cutoff) || !d.f(strength) || !d.s(name) || !(rate > 0) ||
        !std::isfinite(rate) || !std::isfinite(cutoff) || !std::isfinite(strength)) {
        KEL_ERROR("can't create mallet from \"%.*s\"\n", static_cast<int>(line.size()), line.data());
        return nullptr;
    }
    t_mallet* m = module_alloc<t_mallet>(4, 1);
    if (!m) {
        KEL_ERROR("can't alloacate memory for module %s\n", name.c_str());
        return nullptr;
    }
    m->type_name = "mallet";
    m->name = name;
    m->sample_rate = rate;
    m->cutoff = clamp_cutoff(cutoff);
    m->strength = clamp_strength(strength);
    m->process = mallet_process;
    m->receive_message = mallet_receive_message;
    m->get_message = mallet_get_message;
    m->write_parameters = mallet_write;
    m->read_parameters = mallet_read;
    m->set_sample_rate = mallet_set_sample_rate;
    m->reset = mallet_reset;
    mallet_reset(m);
    return m;
}

void mallet_render_lanes(t_module* const* mallets, int count, int from, int to, int frames,
                         const float* noise, float* x, const voice_lanes::t_kernels& k,
                         const voice_lanes::t_hint* hints, bool onto_noise, bool* noise_rows,
                         bool* parkable) {
    const int W = k.lanes;
    const bool still = hints && asleep_and_still(mallets, count, from, to, frames, hints);
    if (parkable) *parkable = still;
    if (still) {
        mallet_render_parked(to - from, noise, x, k, onto_noise, noise_rows);
        return;
    }
    voice_lanes::t_mallet_lanes L;
    t_mallet* m[voice_lanes::kMaxLanes];
    bool forced[voice_lanes::kMaxLanes], steady[voice_lanes::kMaxLanes];
    int next[voice_lanes::kMaxLanes];
    for (int l = 0; l < W; ++l) {
        if (l < count) {
            m[l] = self(mallets[l]);
            if (from == 0) {
                // A strike request acts as a key going down on the first sample. The input
                // buffer may be shared (the zero buffer), so the forced gate lives here.
                forced[l] = m[l]->strike_request != 0;
                if (forced[l]) m[l]->gate_state = 0;
            } else {
                forced[l] = false;
            }
            m[l]->counted = from;
            steady[l] = hints ? (hints[l].steady & voice_lanes::kGateSteady) != 0
                              : voice_lanes::steady(module_input(m[l], 1) + from, to - from);
            gather(m[l], L, l);
            next[l] = from;
        } else {
            // Lanes beyond the group's voices rest, asleep, and are never read.
            m[l] = nullptr;
            for (int s = 0; s < 4; ++s)
                L.s[s][l] = 0;
            L.g12[l] = L.k12[l] = L.g34[l] = L.k34[l] = 0;
            L.asleep[l] = -1;
            next[l] = to;
        }
    }
    for (int l = 0; l < W; ++l)
        L.u0[l] = noise[0];
    const bool rows_were_noise = onto_noise && noise_rows && *noise_rows;
    bool rows_are_noise = onto_noise;
    // A gate that holds still over the block on the side the mallet last saw, with no
    // strike counting down, has nothing for the control to do.
    const auto no_edge = [&](int l) {
        const float g = module_input(m[l], 1)[from];
        return steady[l] && !forced[l] && !m[l]->waiting &&
               !((m[l]->gate_state == 1 && g < kGateThreshold) ||
                 (m[l]->gate_state == 0 && g > kGateThreshold));
    };
    const auto event = [&](int l, int i) {
        if (i == from && no_edge(l)) return to;
        const float* gate = module_input(m[l], 1);
        if (next_event(m[l], gate, i, i + 1, forced[l], false) == i) {
            scatter(m[l], L, l);
            L.u0[l] = control_sample(m[l], i, forced[l], noise[i - from]);
            gather(m[l], L, l);
        }
        return next_event(m[l], gate, i + 1, to, forced[l], steady[l]);
    };
    const auto run = [&](int i, int end) {
        bool any_awake = false;
        for (int l = 0; l < count; ++l)
            any_awake = any_awake || !m[l]->asleep;
        float* xi = x + (i - from) * W;
        if (any_awake) {
            k.mallet[onto_noise](L, noise + (i - from), end - i, xi);
            rows_are_noise = false;
        } else if (!rows_were_noise) {
            k.add_spread[onto_noise](noise + (i - from), end - i, xi);
        }
        // The next run starts on its own sample's noise, unless a strike takes its place.
        if (end < to)
            for (int l = 0; l < W; ++l)
                L.u0[l] = noise[end - from];
    };
    voice_lanes::drive_or_run(count, from, to, next, no_edge, event, run, [&](int, int) {
        for (int l = 0; l < count; ++l) {
            if (m[l]->asleep) continue;
            scatter(m[l], L, l);
            fall_asleep_when_quiet(m[l]);
            L.asleep[l] = m[l]->asleep ? -1 : 0;
        }
    });
    for (int l = 0; l < count; ++l) {
        scatter(m[l], L, l);
        catch_up(m[l], to);
        fall_asleep_when_quiet(m[l]);
        if (to == frames) m[l]->strike_request = 0;
    }
    if (noise_rows) *noise_rows = rows_are_noise;
}

void mallet_render_parked(int n, const float* noise, float* x, const voice_lanes::t_kernels& k,
                          bool onto_noise, bool* noise_rows) {
    // Nothing but the noise in the rows.
    if (!(onto_noise && noise_rows && *noise_rows)) k.add_spread[onto_noise](noise, n, x);
    if (noise_rows) *noise_rows = onto_noise;
}
