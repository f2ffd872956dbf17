// The damper thump: two envelope stages shaping two noise-colouring stages.
#include "modules/noise_damper.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>

#include "engine/report.h"
#include "modules/denormal_noise.h"
#include "modules/fast_math.h"
#include "modules/parameter.h"
#include "modules/voice_lanes.h"
#include "modules/voice_settings.h"

namespace {

constexpr float kTwoPi = 6.2831853f;
constexpr float kGateThreshold = 0.1f;

// Each damper draws its own noise: a shared generator would need a lock or an atomic
// per sample on the audio thread. Seeded from the clock, stepped like the C runtime's.
std::atomic<uint32_t> g_seed_counter{0};

struct t_noise_damper : t_module {
    float sample_rate = 44100;
    float log2_rate = 0;
    float strength = 0;
    float env_gain = 0, env_feedback = 0;
    float noise_gain = 0, noise_feedback = 0;
    bool last_gate = false, last_hold = false, had_gate = false;
    float cutoff = 100;
    float e1 = 0, e2 = 0, z1 = 0, z2 = 0;
    t_midi_binding midi;
    uint32_t random_state = 1;
    bool pedal = false;       // the sustain pedal, read once per block
    bool asleep = true;       // envelope inaudibly small: nothing computed until the next edge
    uint64_t skipped = 0;     // samples slept through
    uint32_t noise_clock = 0; // samples rendered alone, for the anti-denormal noise
    Parameter_T<LinearDriver, ParameterFloatValue> balance{kDamperBalance, 0, 1, 0, "balance", 0};
};

t_noise_damper* self(t_module* m) {
    return static_cast<t_noise_damper*>(m);
}

float clamp_cutoff(float hz) {
    return std::clamp(hz, 0.0f, 1e6f);
}
float clamp_strength(float v) {
    return std::clamp(v, -16.0f, 16.0f);
}

void envelope_from(t_noise_damper* m, float h) {
    m->env_gain = h / (h + 1);
    m->env_feedback = -1 / (h + 1);
}

// The resting coefficients (until the next key-down sets its own): the same after a
// rate change as after building at that rate.
void rest_coefficients(t_noise_damper* m) {
    m->log2_rate = std::log2(m->sample_rate);
    const float h = kTwoPi * m->cutoff / m->sample_rate;
    envelope_from(m, h);
    m->noise_gain = 22 * h / (22 * h + 1);
    m->noise_feedback = -1 / (22 * h + 1);
}

void fall_asleep_when_quiet(t_noise_damper* m);
uint32_t random_jump(uint32_t x, uint64_t steps);

void damper_reset(t_module* mod) {
    t_noise_damper* m = self(mod);
    // The generator goes on through a reset as it does while awake: samples slept
    // through count.
    if (m->asleep) m->random_state = random_jump(m->random_state, m->skipped);
    m->last_gate = m->last_hold = m->had_gate = false;
    // The MIDI binding survives a reset: the synth binds once, but resets a voice every
    // time it falls silent, and the pedal must still hold the dampers off afterwards.
    rest_coefficients(m);
    m->e1 = m->e2 = m->z1 = m->z2 = 0;
    m->asleep = false;
    fall_asleep_when_quiet(m); // an envelope at rest
}

void damper_set_sample_rate(t_module* mod, float rate) {
    if (!(rate > 0) || !std::isfinite(rate)) return;
    t_noise_damper* m = self(mod);
    m->sample_rate = rate;
    rest_coefficients(m);
}

// ---- control: gate and hold edges, thumps, sleep and exact wake-up ----

// The runtime's generator, one step: x * 214013 + 2531011.
constexpr uint32_t kRandomA = 214013u, kRandomC = 2531011u;

// The generator `steps` steps ahead, in O(log steps): the step is an affine map, and
// maps compose.
uint32_t random_jump(uint32_t x, uint64_t steps) {
    uint32_t a = kRandomA, c = kRandomC, acc_a = 1, acc_c = 0;
    for (; steps; steps >>= 1) {
        if (steps & 1) acc_a *= a, acc_c = acc_c * a + c;
        c = c * a + c;
        a *= a;
    }
    return acc_a * x + acc_c;
}

// The envelope sleeps below this: the thump it shapes is then more than 200 dB down.
constexpr float kAsleep = 1e-12f;
// Samples of coloured noise recomputed on waking, at most: after that many the noise
// stages have forgotten where they started to 1e-12. A damper whose stages remember
// longer (very low cutoff and pitch at high rates) stays awake.
constexpr int kLongestWarmUp = 4096;

int warm_up_length(const t_noise_damper* m) {
    const double pole = -static_cast<double>(m->noise_feedback);
    if (!(pole > 0 && pole < 1)) return pole == 0 ? 1 : kLongestWarmUp + 1;
    const double n = std::ceil(std::log(1e-12) / std::log(pole));
    return n < kLongestWarmUp + 1 ? static_cast<int>(n) : kLongestWarmUp + 1;
}

void fall_asleep_when_quiet(t_noise_damper* m) {
    if (m->asleep || !voice_lanes::sleep_allowed() ||
        !(std::fabs(m->e1) < kAsleep && std::fabs(m->e2) < kAsleep))
        return;
    if (warm_up_length(m) > kLongestWarmUp) return;
    m->asleep = true;
    m->skipped = 0;
}

// Back to work after `skipped` samples asleep: the generator jumps to where it would
// be, and the noise stages run the last samples before now, which is all they remember.
void wake(t_noise_damper* m, uint64_t skipped) {
    const uint64_t warm = std::min<uint64_t>(skipped, static_cast<uint64_t>(warm_up_length(m)));
    uint32_t rs = random_jump(m->random_state, skipped - warm);
    float z1 = m->z1, z2 = m->z2;
    const float ng = m->noise_gain, nf = m->noise_feedback;
    for (uint64_t k = 0; k < warm; ++k) {
        rs = rs * kRandomA + kRandomC;
        const float r = static_cast<float>((rs >> 16) & 0x7fff) * (1.0f / 32768);
        z1 = ng * r - nf * z1;
        z2 = ng * z1 - nf * z2;
    }
    m->random_state = rs;
    m->z1 = z1, m->z2 = z2;
    m->asleep = false;
    m->skipped = 0;
}

bool gate_of(float v) {
    return v > kGateThreshold;
}
bool gate_of(const float* b, int i) {
    return gate_of(b[i]);
}

// The first sample from `a` on where the gate or the hold changes side. steady: which of
// them holds one value over the run (voice_lanes::kGateSteady, kHoldSteady), to be looked
// at on sample `a` only.
int next_event(const t_noise_damper* m, int a, int to, uint8_t steady) {
    auto edge = [&](const float* b, bool high, bool one) {
        const int end = one ? std::min(to, a + 1) : to;
        const int i = high ? voice_lanes::first_not_above(b, a, end, kGateThreshold)
                           : voice_lanes::first_above(b, a, end, kGateThreshold);
        return i < end ? i : to;
    };
    return std::min(edge(module_input(const_cast<t_noise_damper*>(m), 1), m->last_gate,
                         (steady & voice_lanes::kGateSteady) != 0),
                    edge(module_input(const_cast<t_noise_damper*>(m), 2), m->last_hold,
                         (steady & voice_lanes::kHoldSteady) != 0));
}

// Sample i's edges; the envelope's input on that sample: a thump or the noise.
float control_sample(t_noise_damper* m, int i, float noise) {
    const float g = module_input(m, 1)[i];
    const bool G = g > kGateThreshold, U = gate_of(module_input(m, 2), i);
    const bool had_before = m->had_gate;
    m->had_gate = m->had_gate || G;
    const float b = m->balance.value();
    float input = noise;
    if (G) {
        if (G != m->last_gate) {
            // Per key-down: a higher key damps a shorter tine, so the thump brightens.
            const float pitch = module_input(m, 3)[i];
            const float h =
                fast_exp2(std::fmin(std::fmax(pitch, -16.0f), 16.0f)) * m->cutoff / m->sample_rate * kTwoPi;
            m->env_gain = std::sqrt(h) / (h + 1);
            m->env_feedback = -1 / (h + 1);
            m->noise_gain = 19 * h / (19 * h + 1);
            m->noise_feedback = -1 / (19 * h + 1);
            if (!m->last_hold && !m->pedal) input = m->env_gain * ((1 - b) * m->strength);
        }
    } else if (!U && had_before && !m->pedal) {
        input = (b * m->strength) * m->env_gain;
        m->had_gate = false;
    }
    m->last_gate = G;
    m->last_hold = U;
    return input;
}

void gather(const t_noise_damper* m, voice_lanes::t_damper_lanes& L, int l) {
    L.e1[l] = m->e1, L.e2[l] = m->e2, L.z1[l] = m->z1, L.z2[l] = m->z2;
    L.eg[l] = m->env_gain, L.ef[l] = m->env_feedback, L.ng[l] = m->noise_gain, L.nf[l] = m->noise_feedback;
    L.random[l] = m->random_state;
    L.asleep[l] = m->asleep ? -1 : 0;
}

void scatter(t_noise_damper* m, const voice_lanes::t_damper_lanes& L, int l) {
    m->e1 = L.e1[l], m->e2 = L.e2[l], m->z1 = L.z1[l], m->z2 = L.z2[l];
    m->random_state = L.random[l];
}

// The pedal of a binding. The dampers of a group read the same input and channel, as a
// rule: the pedal is asked once for each run of them.
struct t_pedal_reader {
    const MidiChannelSource* source = nullptr;
    int channel = -1;
    bool pedal = false;
    bool operator()(const t_midi_binding& midi) {
        if (midi.source != source || midi.channel_index != channel) {
            source = midi.source;
            channel = midi.channel_index;
            pedal = source && source->sustain(channel);
        }
        return pedal;
    }
};

// Whether every damper of a lane group sleeps through [from, to): asleep, with gate and
// hold that hold still on the sides it last saw. Such a group's block is only
// bookkeeping, done here: the pedal read at the block's start and the samples slept.
bool asleep_and_still(t_module* const* dampers, int count, int from, int to,
                      const voice_lanes::t_hint* hints) {
    constexpr uint8_t kBothSteady = voice_lanes::kGateSteady | voice_lanes::kHoldSteady;
    for (int l = 0; l < count; ++l) {
        t_noise_damper* m = self(dampers[l]);
        if (!m->asleep || (hints[l].steady & kBothSteady) != kBothSteady ||
            gate_of(hints[l].gate) != m->last_gate || gate_of(hints[l].hold) != m->last_hold)
            return false;
    }
    t_pedal_reader pedal;
    for (int l = 0; l < count; ++l) {
        t_noise_damper* m = self(dampers[l]);
        if (from == 0) m->pedal = pedal(m->midi);
        m->skipped += static_cast<uint64_t>(to - from);
    }
    return true;
}

void damper_process(t_module* mod, int frames) {
    t_noise_damper* m = self(mod);
    float* out = module_output(m, 1);
    if (!module_input(m, 1) || !module_input(m, 2) || !module_input(m, 3) || !out) return;
    t_module* lanes[1] = {mod};
    voice_lanes::render_alone(
        m->noise_clock, frames, out,
        [&](int from, int to, const float* noise, float* x, const voice_lanes::t_kernels& k) {
            noise_damper_render_lanes(lanes, 1, from, to, noise, x, k, nullptr);
        });
}

int damper_receive_message(t_module* mod, t_message* msg) {
    if (msg->kind != kMessageInt && msg->kind != kMessageFloat) return 0;
    t_noise_damper* m = self(mod);
    const float c = message_position(*msg);
    if (!std::isfinite(c)) return 0;
    switch (msg->param_id) {
    case kDamperCutoff:
        // About 4 Hz * 2^(c/13).
        m->cutoff = clamp_cutoff(
            0.25f * std::exp2((c * 0.07692307692307693f + 4) * 0.6931472f * 1.4426950408889634f));
        break;
    case kDamperStrength:
        // -30 dB at c = 0 to +6 dB at c = 128.
        m->strength = clamp_strength(std::pow(10.0f, (c / 128 * 36 - 30) * 0.05f));
        break;
    case kDamperBalance: {
        const float before = m->balance.value();
        m->balance.set_controller(position_to_int(c));
        if (m->balance.value() != before) m->parameter_changed(m, kDamperBalance, kChangedByMessage);
        break;
    }
    default:
        break;
    }
    return 0;
}

int damper_get_message(t_module* mod, int id, t_message* out) {
    t_noise_damper* m = self(mod);
    int c = 0;
    switch (id) {
    case kDamperCutoff:
        c = voice_controller_clamp(std::trunc((std::log2(m->cutoff * 4.0) - 4) * 13));
        break;
    case kDamperStrength:
        c = voice_controller_clamp(
            std::trunc((20 * std::log10(static_cast<double>(m->strength)) + 30) * 3.5555556 + 0.5));
        break;
    case kDamperBalance:
        c = std::clamp(m->balance.controller(), 0, 127);
        break;
    default:
        return 1;
    }
    *out = make_int_message(m->id, id, c);
    return 0;
}

void damper_write(t_module* mod, KelTextWriter& out, const std::string& indent) {
    t_noise_damper* m = self(mod);
    out << indent << " cutoff       " << format_float(m->cutoff) << '\n';
    out << indent << " strength     " << format_float(m->strength) << '\n';
    out << indent << " balance      " << m->balance.value_text() << '\n';
    out.flush();
}

void damper_apply_setting(t_module* mod, std::string_view name, float v) {
    t_noise_damper* m = self(mod);
    if (name == "cutoff")
        m->cutoff = clamp_cutoff(v);
    else if (name == "strength")
        m->strength = clamp_strength(v);
    else if (name == "balance")
        m->balance.set_value(v);
}

void damper_read(t_module* mod, KelTextReader& in) {
    voice_read_setting_pairs(mod, in, damper_apply_setting);
    for (int id : {kDamperCutoff, kDamperBalance, kDamperStrength})
        module_tell(mod, id);
}

int damper_control(t_module* mod, int kind, const intptr_t* args, int nargs) {
    return midi_binding_control(self(mod)->midi, kind, args, nargs);
}

int damper_query(t_module* mod, int kind) {
    return midi_binding_query(self(mod)->midi, kind);
}

} // namespace

t_module* noise_damper_create(std::string_view line) {
    KelDescriptor d(line);
    float rate = 0, cutoff = 0, strength = 0;
    std::string name;
    if (!d.f(rate) || !d.skip_d() || !d.f(cutoff) || !d.f(strength) || !d.s(name) || !(rate > 0) ||
        !std::isfinite(rate) || !std::isfinite(cutoff) || !std::isfinite(strength)) {
        KEL_ERROR("can't create noise_damper from \"%.*s\"\n", static_cast<int>(line.size()), line.data());
        return nullptr;
    }
    t_noise_damper* m = module_alloc<t_noise_damper>(4, 1);
    if (!m) {
        KEL_ERROR("can't alloacate memory for module %s\n", name.c_str());
        return nullptr;
    }
    m->type_name = "noise_damper";
    m->name = name;
    m->sample_rate = rate;
    m->cutoff = clamp_cutoff(cutoff);
    m->strength = clamp_strength(strength);
    // Each damper its own sequence; a fixed seed (reproducible renders) makes it depend
    // only on the seed and the instance name.
    if (const uint32_t fixed = denormal_noise::fixed_seed()) {
        uint32_t h = fixed;
        for (char c : name)
            h = h * 16777619u ^ static_cast<uint8_t>(c);
        m->random_state = h ? h : 1;
    } else {
        m->random_state =
            static_cast<uint32_t>(std::time(nullptr)) ^ (g_seed_counter.fetch_add(1) * 2654435761u);
    }
    m->process = damper_process;
    m->receive_message = damper_receive_message;
    m->get_message = damper_get_message;
    m->write_parameters = damper_write;
    m->read_parameters = damper_read;
    m->set_sample_rate = damper_set_sample_rate;
    m->reset = damper_reset;
    m->control = damper_control;
    m->query = damper_query;
    module_register_parameter(m, &m->balance, 0);
    damper_reset(m);
    return m;
}

bool noise_damper_render_lanes(t_module* const* dampers, int count, int from, int to, const float* noise,
                               float* x, const voice_lanes::t_kernels& k, const voice_lanes::t_hint* hints,
                               bool onto_noise, bool* parkable) {
    const int W = k.lanes;
    // A group whose dampers all sleep through the block adds nothing.
    const bool still = hints && asleep_and_still(dampers, count, from, to, hints);
    if (parkable) *parkable = still;
    if (still) return !onto_noise;
    voice_lanes::t_damper_lanes L;
    t_noise_damper* m[voice_lanes::kMaxLanes];
    uint8_t steady[voice_lanes::kMaxLanes];
    int next[voice_lanes::kMaxLanes];
    t_pedal_reader pedal;
    for (int l = 0; l < W; ++l) {
        if (l < count) {
            m[l] = self(dampers[l]);
            if (from == 0) m[l]->pedal = pedal(m[l]->midi);
            steady[l] =
                hints ? hints[l].steady
                      : static_cast<uint8_t>((voice_lanes::steady(module_input(m[l], 1) + from, to - from)
                                                  ? voice_lanes::kGateSteady
                                                  : 0) |
                                             (voice_lanes::steady(module_input(m[l], 2) + from, to - from)
                                                  ? voice_lanes::kHoldSteady
                                                  : 0));
            gather(m[l], L, l);
            next[l] = from;
        } else {
            m[l] = nullptr;
            L.e1[l] = L.e2[l] = L.z1[l] = L.z2[l] = L.eg[l] = L.ef[l] = L.ng[l] = L.nf[l] = 0;
            L.random[l] = 0;
            L.asleep[l] = -1;
            next[l] = to;
        }
    }
    for (int l = 0; l < W; ++l)
        L.u0[l] = noise[0];
    bool written = !onto_noise;
    // Samples from here on are not yet counted in a sleeping damper's `skipped`.
    int stretch = from;
    auto sleep_check = [&](int l, int end) {
        if (m[l]->asleep) {
            m[l]->skipped += static_cast<uint64_t>(end - stretch);
            return;
        }
        scatter(m[l], L, l);
        fall_asleep_when_quiet(m[l]);
        L.asleep[l] = m[l]->asleep ? -1 : 0;
    };
    constexpr uint8_t kBothSteady = voice_lanes::kGateSteady | voice_lanes::kHoldSteady;
    // Gate and hold that hold still over the block on the sides the damper last saw have no
    // edge in it.
    const auto no_edge = [&](int l) {
        return (steady[l] & kBothSteady) == kBothSteady &&
               gate_of(module_input(m[l], 1), from) == m[l]->last_gate &&
               gate_of(module_input(m[l], 2), from) == m[l]->last_hold;
    };
    const auto event = [&](int l, int i) {
        if (i == from && no_edge(l)) return to;
        if (next_event(m[l], i, i + 1, 0) == i) {
            scatter(m[l], L, l);
            if (m[l]->asleep) wake(m[l], m[l]->skipped + static_cast<uint64_t>(i - stretch));
            L.u0[l] = control_sample(m[l], i, noise[i - from]);
            gather(m[l], L, l);
        }
        return next_event(m[l], i + 1, to, steady[l]);
    };
    const auto run = [&](int i, int end) {
        bool any_awake = false;
        for (int l = 0; l < count; ++l)
            any_awake = any_awake || !m[l]->asleep;
        // Asleep, the damper adds nothing.
        if (any_awake) {
            if (!written) k.spread(noise, to - from, x);
            written = true;
            k.damper(L, noise + (i - from), end - i, x + (i - from) * W);
        }
        if (end < to)
            for (int l = 0; l < W; ++l)
                L.u0[l] = noise[end - from];
    };
    voice_lanes::drive_or_run(count, from, to, next, no_edge, event, run, [&](int, int end) {
        for (int l = 0; l < count; ++l)
            sleep_check(l, end);
        stretch = end;
    });
    for (int l = 0; l < count; ++l) {
        sleep_check(l, to);
        scatter(m[l], L, l);
    }
    return written;
}

void noise_damper_render_parked(t_module* const* dampers, int count, int n) {
    // What asleep_and_still() does, but for the pedal: it is read again before a block
    // that wakes a damper reads it.
    for (int l = 0; l < count; ++l)
        self(dampers[l])->skipped += static_cast<uint64_t>(n);
}
