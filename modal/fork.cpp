// The fork: four two-pole resonators whose angles and decays are set at key changes
// and, while the pitch moves, at most once every 21 samples.
#include "modal/fork.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/report.h"
#include "modal/modal.h"
#include "modules/fast_math.h"
#include "modules/midi_binding.h"
#include "modules/parameter.h"
#include "modules/voice_lanes.h"
#include "modules/voice_settings.h"

namespace {

constexpr float kGateThreshold = 0.1f;
constexpr int kUpdatePeriod = 20;  // countdown 20..0: at most one periodic update per 21 samples
constexpr float kLn2 = 0.6931472f; // the key-down damping halves the amplitude every 1/damping s
constexpr float kQuarterTurn = 1.570795f;
constexpr float kUpperPartial = 2.8169f; // tine upper partial over its main partial
constexpr float kStealDecay = 52.80333f; // per second over 0.09 s: a stolen voice dies within ~0.09 s
constexpr float kStealTime = 0.09f;
constexpr float kLevel = 0.333f;
constexpr float kReferenceRate = 44100; // the level is the same at every rate
// A pitch step beyond a quarter tone (octaves, in one sample) is a new key: the bend
// glides at most 1/400 octave per sample, and a released tail may follow it.
constexpr float kNewKeyJump = 1.0f / 24;
// Below this displacement a key resonator counts as at rest (a struck one rings at 1 to 20).
constexpr double kAtRest = 1e-6;

// Release decay rates (1/s at pitch 0, over release_time) and angle limits (rad/sample):
// above 0.9 pi (tone bar, noise) or 0.95 pi (tine) a resonator would alias, so it is off.
constexpr float kReleaseRate[3] = {52.80333f, 38.33797f, 26.83658f};
constexpr float kAngleLimit[4] = {2.8274333f, 2.984513f, 2.984513f, 2.8274333f};
constexpr float kUpperDampingShare = 0.7f;

// One-mode string models: L = sqrt(T / rho) * k gives omega = pi / k (rad/s).
constexpr double kToneK = 0.0019111689; // 261.62 Hz
constexpr double kTineK = 0.000269266;  // 1856.9 Hz, replaced by "old_new" on reading
constexpr double kNoiseK = 0.001361248; // 367.31 Hz
constexpr double kTension = 100, kDensity = 0.01, kDampingCoeff = 10, kStiffness = 0;

// In double: at the bottom of the keyboard and high rates the angle is under 1e-3 rad,
// and a1 = -2 cos(theta) j in single precision keeps only a few bits of theta^2, which
// puts the lowest keys tens of cents out of tune. A double recurrence costs the same
// per sample as a float one.
struct t_resonator {
    int active = 1;
    double gain = 0, a1 = 0, a2 = 0;
    double y1 = 0, y2 = 0;
};

struct t_mode {
    float amplitude = 1;
    float damping = 40;     // 1/s
    float damping_rate = 0; // damping / sample rate
    double omega = 0;       // rad/s at pitch 0
    double base_angle = 0;  // omega / sample rate
    float damp_freq = 0;    // keyboard amplitude exponent (tine, noise)
};

struct t_fork : t_module {
    float sample_rate = 44100;
    int gate_state = 0;
    int countdown = 0;
    float release_time = 1.0f;
    float x1 = 0, x2 = 0;
    t_mode tone, tine, noise;
    float tine_share2 = 0, tine_share3 = 0;
    t_resonator res[4];
    float last_pitch = 0, last_noise_pitch = 0;
    bool pitch_changed = false, noise_pitch_changed = false;
    // A stolen voice rings down at the pitches it had when it was taken. When the gate
    // rises for the new note, the key resonators start from rest and what the old note
    // still rang goes on dying beside it, for the steal time, in the tail.
    bool stolen = false;
    float stolen_pitch = 0, stolen_noise_pitch = 0;
    t_resonator tail[3];
    int tail_left = 0; // samples
    int done = 0;      // the block's samples up to here have had their control
    // The kept lane group and lane that hold this fork: its coefficients there are what
    // gather() would write, and its resonator, tail and excitation histories there are
    // newer than the ones above, which lag until flush() copies them back. Null when no
    // lane holds it: then the record is current.
    t_fork_lane_group* kept_in = nullptr;
    int kept_lane = 0;
    uint8_t off = 0; // bit k: resonator k is off (as last gathered)
    t_midi_binding midi;
    Parameter_T<LinearDriver, ParameterIntValue> old_new{kForkOldNew, 0, 1, 0, "old_new", 0};
    Parameter_T<LinearDriver, ParameterFloatValue> tine_balance{kForkTineBalance, 0, 1, 0.5f,
                                                                "tine_balance",   0};
    Parameter_T<LinearDriver, ParameterFloatValue> noise_pitch{kForkNoisePitch, -4.5f, 5.5f, 0,
                                                               "noise_pitch",   0};
};

t_fork* self(t_module* m) {
    return static_cast<t_fork*>(m);
}

// The per-sample values always come from the physical ones, never from rescaling the
// previous per-sample values: a rate change then lands exactly where building at that
// rate would, and repeated changes do not drift.
void derive_rates(t_fork* f, t_mode& mode) {
    mode.base_angle = mode.omega / f->sample_rate;
    mode.damping_rate = mode.damping / f->sample_rate;
}

// Settings that would make a resonator grow (negative damping or release) or overflow
// 2^x are kept inside the range the controls can reach.
float clamp_damping(float v) {
    return std::clamp(v, 0.0f, 1e5f);
}
float clamp_release(float v) {
    return std::clamp(v, 1e-3f, 1e3f);
}
float clamp_amplitude(float v) {
    return std::clamp(v, -1e3f, 1e3f);
}
float clamp_damp_freq(float v) {
    return std::clamp(v, -4.0f, 4.0f);
}

void set_damping(t_fork* f, t_mode& mode, float damping) {
    mode.damping = clamp_damping(damping);
    derive_rates(f, mode);
}

void update_tine_shares(t_fork* f) {
    const float b = f->tine_balance.value();
    f->tine_share2 = std::cos(b * kQuarterTurn) * f->tine.amplitude;
    f->tine_share3 = std::sin(b * kQuarterTurn) * f->tine.amplitude;
}

void set_tine_omega(t_fork* f, float omega) {
    f->tine.omega = omega;
    derive_rates(f, f->tine);
}

// Builds the one-mode model of a tone bar, tine or noise body; false when the model
// cannot be built.
bool build_mode(t_fork* f, t_mode& mode, double k) {
    m_string* s =
        m_create_string(1, std::sqrt(kTension / kDensity) * k, kTension, kDensity, kDampingCoeff, kStiffness);
    if (!s) return false;
    const int index = m_string_mode_at(s, s->length * 0.5);
    mode.omega = m_string_omega(s, index);
    mode.damping = static_cast<float>(2 * m_string_damping_ratio(s, index));
    derive_rates(f, mode);
    mode.amplitude = 1;
    m_free_string(s);
    return true;
}

// Two-pole resonator at angle theta (rad/sample) with per-sample decay h: the angle is
// pre-warped by sin(theta)/theta, the decay split over the two poles.
void set_resonator(t_resonator& r, double theta, double h, double limit, double gain_without_s) {
    if (theta > limit) {
        r.active = 0;
        return;
    }
    r.active = 1;
    const double s = theta > 1e-9 ? std::sin(theta) / theta : 1.0;
    const double hs = h * s;
    const double j = 1 / (1 + hs);
    r.gain = gain_without_s * s * j;
    r.a1 = -2 * std::cos(theta) * j;
    r.a2 = (1 - hs) * j;
}

// Pitch inputs are kept within +-20 octaves (NaN goes to the bottom), so that 2^p is
// neither 0 nor infinite.
float sane_pitch(float p) {
    return std::fmin(std::fmax(p, -20.0f), 20.0f);
}

// Per key change and per control tick during pitch changes.
void update_coefficients(t_fork* f, float p, float noise_value) {
    p = sane_pitch(p);
    const bool steal = f->stolen;
    const double P = fast_exp2(sane_pitch(steal ? f->stolen_pitch : p));
    const double Q = fast_exp2(steal ? f->stolen_noise_pitch : noise_value);
    const double sr = f->sample_rate;
    const double level = kLevel * (kReferenceRate / (2 * sr));
    const double tine_key = fast_exp2((f->tine.damp_freq - 1) * p);
    const double angle[3] = {P * f->tone.base_angle, P * f->tine.base_angle,
                             P * f->tine.base_angle * kUpperPartial};
    const double delta[3] = {f->tone.damping_rate, f->tine.damping_rate,
                             f->tine.damping_rate * kUpperDampingShare};
    const double amp[3] = {f->tone.amplitude * level, f->tine_share2 * level * tine_key,
                           f->tine_share3 * level * tine_key};
    for (int i = 0; i < 3; ++i) {
        double theta = angle[i], h;
        if (f->gate_state == 1) {
            h = delta[i] * P * kLn2;
        } else {
            h = steal ? kStealDecay / (sr * kStealTime) : kReleaseRate[i] * P / (f->release_time * sr);
            // The release decay is folded into the angle so the pitch does not sag.
            theta = std::sqrt(h * h + theta * theta);
        }
        set_resonator(f->res[i], theta, h, kAngleLimit[i], amp[i]);
    }
    // The tone noise does not follow the key; only its own pitch moves it.
    const double noise_amp = f->noise.amplitude * level * std::pow(P, f->noise.damp_freq - 1.0);
    set_resonator(f->res[3], Q * f->noise.base_angle, f->noise.damping_rate * kLn2, kAngleLimit[3],
                  noise_amp);
    f->pitch_changed = f->noise_pitch_changed = false;
}

// The voice is taken for another note: it keeps the pitches of its last sample and
// dies within about 0.09 s, so nothing of it rings on at the new note's pitch.
void steal(t_fork* f) {
    f->stolen = true;
    f->stolen_pitch = f->last_pitch;
    f->stolen_noise_pitch = f->last_noise_pitch;
}

// ---- control: change detection, the gate, steals, the 21-sample tick ----

// Below this displacement a key resonator counts as at rest (a struck one rings at 1 to 20).
bool key_resonators_at_rest(const t_fork* f) {
    for (int k = 0; k < 3; ++k)
        if (std::fabs(f->res[k].y1) > kAtRest || std::fabs(f->res[k].y2) > kAtRest) return false;
    return true;
}

// The new note starts on resting key resonators; what the stolen note still rings dies
// on in the tail, at its old pitch. Retuned instead, that state would ring on at the new
// pitch (a low note's many times louder near half the rate); cleared, its step would
// click through the pickup.
void hand_over_to_tail(t_fork* f) {
    for (int k = 0; k < 3; ++k) {
        f->tail[k] = f->res[k];
        f->res[k].y1 = f->res[k].y2 = 0;
    }
    f->tail_left = static_cast<int>(kStealTime * f->sample_rate);
}

// The countdown runs 20..0 and round again.
constexpr int kPeriod = kUpdatePeriod + 1;
// The countdown `step` samples later, for 0 <= step < kPeriod: a caller turning many
// countdowns by one length works its step out once.
int turned_by(int countdown, int step) {
    const int c = countdown - step; // within (-period, 2 period) from a countdown in 0..20
    return c < 0 ? c + kPeriod : c >= kPeriod ? c - kPeriod : c;
}
// The countdown k samples later.
int turned(int countdown, int k) {
    return turned_by(countdown, k % kPeriod);
}

// The k samples from `done` up to `sample` passed without control (k > 0, step: k turned
// into the countdown's period): the countdown turned, the tail rang, and the pitches are
// the last ones they held.
[[gnu::always_inline]] inline void pass(t_fork* f, int sample, int k, int step, float last_pitch,
                                        float noise_value) {
    f->countdown = turned_by(f->countdown, step);
    f->tail_left = f->tail_left > k ? f->tail_left - k : 0;
    f->last_pitch = last_pitch;
    f->last_noise_pitch = noise_value;
    f->done = sample;
}
// The same up to `sample`, from wherever `done` stands.
[[gnu::always_inline]] inline void catch_up(t_fork* f, const float* pitch, int sample, float noise_value) {
    const int k = sample - f->done;
    if (k > 0) pass(f, sample, k, k % kPeriod, pitch[sample - 1], noise_value);
}

// Sample i's control, before its resonators run (today's order: change flags, gate,
// steal, tick).
void control_sample(t_fork* f, int i, float noise_value) {
    const float g = module_input(f, 1)[i], p = module_input(f, 3)[i];
    if (p != f->last_pitch) f->pitch_changed = true;
    if (noise_value != f->last_noise_pitch) f->noise_pitch_changed = true;
    if (g > kGateThreshold && f->gate_state == 0) {
        f->gate_state = 1;
        if (f->stolen) {
            hand_over_to_tail(f);
            f->stolen = false;
        }
        update_coefficients(f, p, noise_value);
    } else if (g <= kGateThreshold && f->gate_state == 1) {
        f->gate_state = 0;
        // A key released while its pitch moves is a stolen voice.
        if (f->pitch_changed) steal(f);
        update_coefficients(f, p, noise_value);
    } else if (f->gate_state == 0 && !f->stolen && std::fabs(p - f->last_pitch) > kNewKeyJump &&
               !key_resonators_at_rest(f)) {
        // A released voice, still ringing, given to another key.
        steal(f);
        update_coefficients(f, p, noise_value);
    } else if (f->countdown == 0 && (f->pitch_changed || f->noise_pitch_changed)) {
        update_coefficients(f, p, noise_value);
    }
}

// The first sample after `a` (whose control has run) where the control may act: a gate
// edge, the first pitch change, a pitch leap of a released voice, the tick while a
// change waits, or the end of the tail.
int next_event(const t_fork* f, const float* gate, const float* pitch, int a, int to, bool gate_steady,
               bool pitch_steady) {
    int limit = to;
    // Countdown at a's entry is f->countdown lowered by a - done; ticks where it is 0.
    const int c = turned(f->countdown, a - f->done);
    if (f->pitch_changed || f->noise_pitch_changed) limit = std::min(limit, a + (c == 0 ? kPeriod : c));
    const int tail = f->tail_left - (a - f->done);
    if (tail > 0) limit = std::min(limit, a + tail);
    if (!gate_steady)
        limit = f->gate_state == 1 ? voice_lanes::first_not_above(gate, a + 1, limit, kGateThreshold)
                                   : voice_lanes::first_above(gate, a + 1, limit, kGateThreshold);
    if (!pitch_steady) {
        const bool released = f->gate_state == 0 && !f->stolen;
        for (int i = a + 1; i < limit; ++i)
            if (pitch[i] != pitch[i - 1] &&
                (!f->pitch_changed || (released && std::fabs(pitch[i] - pitch[i - 1]) > kNewKeyJump))) {
                limit = i;
                break;
            }
    }
    return limit;
}

// Inputs that hold still over the block, on the side of the gate and at the pitches the
// control last saw (g and p: the block's first gate and pitch), with no update waiting.
bool still(const t_fork* f, float g, float p, float noise_value, bool gate_steady, bool pitch_steady) {
    return gate_steady && pitch_steady && (g > kGateThreshold) == (f->gate_state == 1) &&
           p == f->last_pitch && noise_value == f->last_noise_pitch && !f->pitch_changed &&
           !f->noise_pitch_changed;
}

void gather(t_fork* f, voice_lanes::t_fork_lanes& L, int l) {
    uint8_t off = 0;
    for (int k = 0; k < 4; ++k) {
        const t_resonator& r = f->res[k];
        const bool on = r.active != 0;
        off = static_cast<uint8_t>(off | (on ? 0 : 1 << k));
        L.y1[k][l] = on ? r.y1 : 0.0, L.y2[k][l] = on ? r.y2 : 0.0;
        L.gain[k][l] = on ? r.gain : 0.0, L.a1[k][l] = on ? r.a1 : 0.0, L.a2[k][l] = on ? r.a2 : 0.0;
    }
    const bool ringing = f->tail_left > 0;
    for (int k = 0; k < 3; ++k) {
        const t_resonator& r = f->tail[k];
        const bool on = ringing && r.active != 0;
        L.ty1[k][l] = on ? r.y1 : 0.0, L.ty2[k][l] = on ? r.y2 : 0.0;
        L.ta1[k][l] = on ? r.a1 : 0.0, L.ta2[k][l] = on ? r.a2 : 0.0;
    }
    L.tail[l] = ringing ? -1 : 0;
    L.x1[l] = f->x1, L.x2[l] = f->x2;
    f->off = off;
}

// An inactive resonator keeps its state in the record while it is off.
void scatter(t_fork* f, const voice_lanes::t_fork_lanes& L, int l) {
    for (int k = 0; k < 4; ++k)
        if (f->res[k].active) f->res[k].y1 = L.y1[k][l], f->res[k].y2 = L.y2[k][l];
    if (L.tail[l])
        for (int k = 0; k < 3; ++k)
            if (f->tail[k].active) f->tail[k].y1 = L.ty1[k][l], f->tail[k].y2 = L.ty2[k][l];
    f->x1 = L.x1[l], f->x2 = L.x2[l];
}

// Brings the record's histories up to date from the lane that holds the fork, if one
// does; the lane no longer counts as holding it. Whatever reads the histories outside a
// lane, or takes the lane for another fork, calls this first.
void flush(t_fork* f) {
    if (!f->kept_in) return;
    scatter(f, f->kept_in->lanes, f->kept_lane);
    f->kept_in = nullptr;
}

// A lane of `kept` about to be written for something else: its holder's histories go
// back to the holder's record first.
void release_lane(t_fork_lane_group& kept, int l) {
    t_fork* h = static_cast<t_fork*>(kept.holder[l]);
    if (h && h->kept_in == &kept && h->kept_lane == l) flush(h);
}

// A fork that holds still in the lane that holds it: the lane is as gather() would
// write it, but that a resonator that is off gets +0 back (its zero coefficients leave
// the sign of the excitation behind). An unexcited tail slot that is off stays +0 by
// itself.
void settle_off(uint8_t off, voice_lanes::t_fork_lanes& L, int l) {
    if (off)
        for (int k = 0; k < 4; ++k)
            if (off & (1 << k)) L.y1[k][l] = L.y2[k][l] = 0.0;
}

void fork_process(t_module* mod, int frames) {
    t_fork* f = self(mod);
    float* out = module_output(f, 1);
    if (!module_input(f, 1) || !module_input(f, 2) || !module_input(f, 3) || !out) return;
    alignas(64) float y[voice_lanes::kAloneChunk * 4];
    t_module* lanes[1] = {mod};
    voice_lanes::feed_alone(module_input(f, 2), frames,
                            [&](int from, int to, const float* x, const voice_lanes::t_kernels& k) {
                                fork_render_lanes(lanes, 1, from, to, x, y, k, nullptr);
                            });
}

void fork_reset(t_module* mod) {
    t_fork* f = self(mod);
    // Every history is cleared below: what the lane holds is forgotten, not copied back.
    f->gate_state = 0;
    f->countdown = 0;
    f->stolen = false;
    f->tail_left = 0;
    f->x1 = f->x2 = 0;
    for (t_resonator& r : f->res)
        r.y1 = r.y2 = 0;
    f->kept_in = nullptr;
}

void set_rate(t_fork* f, float rate) {
    if (!(rate > 0) || !std::isfinite(rate) || rate == f->sample_rate) return;
    f->sample_rate = rate;
    for (t_mode* mode : {&f->tone, &f->tine, &f->noise})
        derive_rates(f, *mode);
}

void fork_set_sample_rate(t_module* mod, float rate) {
    set_rate(self(mod), rate);
}

float db_amplitude(float db) {
    return std::pow(10.0f, db * 0.05f);
}

// Events change the settings; they reach the sound at the next coefficient update.
int fork_receive_message(t_module* mod, t_message* msg) {
    if (msg->kind != kMessageInt && msg->kind != kMessageFloat) return 0;
    t_fork* f = self(mod);
    const float c = message_position(*msg);
    if (!std::isfinite(c)) return 0;
    const int ci = static_cast<int>(std::trunc(std::clamp(c, -1e6f, 1e6f)));
    switch (msg->param_id) {
    case kForkSampleRate:
        set_rate(f, c);
        break;
    case kForkAmplitudeTone:
        f->tone.amplitude = db_amplitude((c / 2 + 64) / 128 * 56 - 50);
        break;
    case kForkDampingTone:
        set_damping(f, f->tone, 1024 * std::exp(-(c / 2 + 64) / 14));
        break;
    case kForkAmplitudeTine:
        f->tine.amplitude = db_amplitude(c / 128 * 56 - 50);
        update_tine_shares(f);
        break;
    case kForkDampingTine:
        set_damping(f, f->tine, 1024 * std::exp(-(c / 2 + 32) / 14));
        break;
    case kForkDampFreqTine:
        f->tine.damp_freq = clamp_damp_freq(c * 0.03125f - 1);
        break;
    case kForkTineBalance:
        f->tine_balance.set_controller(ci);
        update_tine_shares(f);
        break;
    case kForkNoisePitch:
        f->noise_pitch.set_controller(ci);
        break;
    case kForkAmplitudeNoise:
        f->noise.amplitude = db_amplitude(c / 128 * 56 - 50);
        break;
    case kForkDampingNoise:
        set_damping(f, f->noise, 1024 * std::exp(-(c / 2) / 14));
        break;
    case kForkDampFreqNoise:
        f->noise.damp_freq = clamp_damp_freq(c * 0.03125f - 1);
        break;
    case kForkReleaseTime:
        f->release_time = clamp_release(2 * db_amplitude(c / 128 * 30 - 20));
        break;
    case kForkOldNew:
        // The controller picks the same tine as the settings text does.
        f->old_new.set_controller(ci);
        set_tine_omega(f, f->old_new.value() != 0 ? kTineOmegaOld : kTineOmegaNew);
        break;
    default:
        break;
    }
    return 0;
}

double amp_db(float a) {
    return 20 * std::log10(static_cast<double>(a));
}
double log_damping(float d) {
    return std::log(static_cast<double>(d) / 1024);
}

// Every id answers; ids the fork does not know answer 0.
int fork_get_message(t_module* mod, int id, t_message* out) {
    t_fork* f = self(mod);
    double c = 0;
    switch (id) {
    case kForkAmplitudeTone:
        c = std::trunc((amp_db(f->tone.amplitude) + 50) * 2.2857144 + 0.5) * 2 - 128;
        break;
    case kForkDampingTone:
        c = std::trunc(log_damping(f->tone.damping) * 14 - 0.5) * -2 - 128;
        break;
    case kForkAmplitudeTine:
        c = std::trunc((amp_db(f->tine.amplitude) + 50) * 2.2857144 + 0.5);
        break;
    case kForkDampingTine:
        c = std::trunc(log_damping(f->tine.damping) * 14 - 0.5) * -2 - 64;
        break;
    case kForkDampFreqTine:
        c = std::trunc((f->tine.damp_freq + 1) * 32 + 0.5);
        break;
    case kForkTineBalance:
        c = f->tine_balance.controller();
        break;
    case kForkNoisePitch:
        c = f->noise_pitch.controller();
        break;
    case kForkOldNew:
        c = f->old_new.controller();
        break;
    case kForkAmplitudeNoise:
        c = std::trunc((amp_db(f->noise.amplitude) + 50) * 2.2857144 + 0.5);
        break;
    case kForkDampingNoise:
        c = std::trunc(0.5 - log_damping(f->noise.damping) * 14) * 2;
        break;
    case kForkDampFreqNoise:
        c = std::trunc((f->noise.damp_freq + 1) * 32 + 0.5);
        break;
    case kForkReleaseTime:
        c = std::trunc((std::log10(f->release_time * 0.5) + 1) * 20 * 4.266667 + 0.5);
        break;
    default:
        break;
    }
    *out = make_int_message(f->id, id, voice_controller_clamp(c));
    return 0;
}

void fork_write(t_module* mod, KelTextWriter& out, const std::string& indent) {
    t_fork* f = self(mod);
    const std::pair<const char*, std::string> lines[] = {
        {" release_time     ", format_float(f->release_time)},
        {" damping_tone     ", format_float(f->tone.damping)},
        {" amplitude_tone   ", format_float(f->tone.amplitude)},
        {" damping_tine     ", format_float(f->tine.damping)},
        {" damp_freq_tine   ", format_float(f->tine.damp_freq)},
        {" amplitude_tine   ", format_float(f->tine.amplitude)},
        {" tine_balance     ", f->tine_balance.value_text()},
        {" noise_pitch      ", f->noise_pitch.value_text()},
        {" damping_noise    ", format_float(f->noise.damping)},
        {" damp_freq_noise  ", format_float(f->noise.damp_freq)},
        {" amplitude_noise  ", format_float(f->noise.amplitude)},
        {" old_new      ", f->old_new.value_text()},
    };
    for (const auto& [name, value] : lines) {
        out << indent << name << value << '\n';
        out.flush();
    }
}

void fork_apply_setting(t_module* mod, std::string_view name, float v) {
    t_fork* f = self(mod);
    if (name == "release_time")
        f->release_time = clamp_release(v);
    else if (name == "amplitude_tone")
        f->tone.amplitude = clamp_amplitude(v);
    else if (name == "damp_freq_tine")
        f->tine.damp_freq = clamp_damp_freq(v);
    else if (name == "amplitude_tine")
        f->tine.amplitude = clamp_amplitude(v);
    else if (name == "damp_freq_noise")
        f->noise.damp_freq = clamp_damp_freq(v);
    else if (name == "amplitude_noise")
        f->noise.amplitude = clamp_amplitude(v);
    else if (name == "damping_tone")
        set_damping(f, f->tone, v);
    else if (name == "damping_tine")
        set_damping(f, f->tine, v);
    else if (name == "damping_noise")
        set_damping(f, f->noise, v);
    else if (name == "tine_balance")
        f->tine_balance.set_value(v);
    else if (name == "noise_pitch")
        f->noise_pitch.set_value(v);
    else if (name == "old_new") {
        f->old_new.set_value(v);
        set_tine_omega(f, f->old_new.value() != 0 ? kTineOmegaOld : kTineOmegaNew);
    }
}

void fork_read(t_module* mod, KelTextReader& in) {
    t_fork* f = self(mod);
    // Texts written before the tine choice existed carry no "old_new" line.
    f->old_new.set_value(0);
    set_tine_omega(f, kTineOmegaUnset);
    voice_read_setting_pairs(mod, in, fork_apply_setting);
    update_tine_shares(f);
    for (int id : {kForkReleaseTime, kForkDampingTone, kForkAmplitudeTone, kForkDampingTine,
                   kForkDampFreqTine, kForkAmplitudeTine, kForkTineBalance, kForkNoisePitch,
                   kForkDampingNoise, kForkDampFreqNoise, kForkAmplitudeNoise, kForkOldNew})
        module_tell(mod, id);
}

int fork_control(t_module* mod, int kind, const intptr_t* args, int nargs) {
    return midi_binding_control(self(mod)->midi, kind, args, nargs);
}

int fork_query(t_module* mod, int kind) {
    return midi_binding_query(self(mod)->midi, kind);
}

} // namespace

t_module* fork_create(std::string_view line) {
    KelDescriptor d(line);
    float rate = 0;
    std::string name;
    if (!d.f(rate) || !d.skip_d() || !d.s(name) || !(rate > 0) || !std::isfinite(rate)) {
        KEL_ERROR("can't create fork from \"%.*s\"\n", static_cast<int>(line.size()), line.data());
        return nullptr;
    }
    t_fork* f = module_alloc<t_fork>(3, 1);
    if (!f) {
        KEL_ERROR("can't alloacate memory for module %s\n", name.c_str());
        return nullptr;
    }
    f->sample_rate = rate;
    const char* failure = nullptr;
    if (!build_mode(f, f->tone, kToneK))
        failure = "error when creating tone in fork";
    else if (!build_mode(f, f->tine, kTineK))
        failure = "error when creating tine in fork";
    else if (!build_mode(f, f->noise, kNoiseK))
        failure = "error when creating tone noise in fork";
    if (failure) {
        KEL_ERROR("%s", failure);
        delete f;
        return nullptr;
    }
    f->type_name = "fork";
    f->name = name;
    update_tine_shares(f);
    f->process = fork_process;
    f->receive_message = fork_receive_message;
    f->get_message = fork_get_message;
    f->write_parameters = fork_write;
    f->read_parameters = fork_read;
    f->set_sample_rate = fork_set_sample_rate;
    f->reset = fork_reset;
    f->control = fork_control;
    f->query = fork_query;
    module_register_parameter(f, &f->old_new, 0);
    module_register_parameter(f, &f->tine_balance, 0);
    module_register_parameter(f, &f->noise_pitch, 0);
    fork_reset(f);
    return f;
}

namespace {

// The lanes past `count` hold nothing and no fork.
void clear_spare_lanes(voice_lanes::t_fork_lanes& L, int count, int W, t_fork_lane_group* kept) {
    for (int l = count; l < W; ++l) {
        if (kept) {
            release_lane(*kept, l);
            kept->holder[l] = nullptr;
        }
        for (int r = 0; r < 4; ++r)
            L.y1[r][l] = L.y2[r][l] = L.gain[r][l] = L.a1[r][l] = L.a2[r][l] = 0;
        for (int r = 0; r < 3; ++r)
            L.ty1[r][l] = L.ty2[r][l] = L.ta1[r][l] = L.ta2[r][l] = 0;
        L.tail[l] = 0;
        L.x1[l] = L.x2[l] = 0;
    }
}

// A held group's block in its lanes: the spare lanes cleared (unless the block before did,
// `spare_clear`), the resonators that are off settled (kept.off), and the kernel run, or
// left to the caller for a voice alone with no tail (see fork_render_lanes' `deferred`).
// A spare lane, once cleared, has no coefficients: what the kernel leaves in it from the
// noise it is given never reaches an output, and a voice that takes the lane over is
// gathered into it whole.
[[gnu::always_inline]] inline void run_held_lanes(t_fork_lane_group& kept, int count,
                                                  const voice_lanes::t_kernels& k, bool ringing,
                                                  const float* x, int n, float* y,
                                                  voice_lanes::t_fork_lanes** deferred, bool spare_clear) {
    voice_lanes::t_fork_lanes& L = kept.lanes;
    if (!spare_clear) clear_spare_lanes(L, count, k.lanes, &kept);
    // Most often no resonator is off: one look at every lane's bits.
    static_assert(sizeof kept.off % sizeof(uint64_t) == 0, "whole words of lanes");
    uint64_t off[sizeof kept.off / sizeof(uint64_t)];
    std::memcpy(off, kept.off, sizeof off);
    uint64_t any_off = 0;
    for (uint64_t o : off)
        any_off |= o;
    if (any_off)
        for (int l = 0; l < count; ++l)
            settle_off(kept.off[l], L, l);
    if (deferred && count == 1 && !ringing)
        *deferred = &L; // the caller runs the lane, with the pickup's
    else
        k.fork(L, ringing, x, n, y);
}

// Most blocks of a held chord: every fork of the group still in the lane that holds it,
// its inputs holding still, no tail that ends within the block and no output of its own.
// The control has nothing to do, so the lanes run the block through (with the tails that
// ring on) and each record's clock moves on: what the general path below does in that
// case, without its bookkeeping. False, with nothing changed that the general path would
// not do alike, when a lane is otherwise.
bool render_held(t_module* const* forks, int count, int from, int to, const float* x, float* y,
                 const voice_lanes::t_kernels& k, const voice_lanes::t_hint* hints, t_fork_lane_group& kept,
                 voice_lanes::t_fork_lanes** deferred, bool* parkable) {
    constexpr uint8_t kSteady = voice_lanes::kGateSteady | voice_lanes::kPitchSteady;
    voice_lanes::t_fork_lanes& L = kept.lanes;
    t_fork* f[voice_lanes::kMaxLanes];
    float pitch[voice_lanes::kMaxLanes], noise_value[voice_lanes::kMaxLanes];
    const int n = to - from;
    bool ringing = false;
    for (int l = 0; l < count; ++l) {
        t_fork* fl = self(forks[l]);
        // A tail rings on in its lane past the block's end, or there is none.
        const bool rings = fl->tail_left > 0;
        if ((hints[l].steady & kSteady) != kSteady || fl->kept_in != &kept || fl->kept_lane != l ||
            (rings ? fl->tail_left <= n || L.tail[l] != -1 : L.tail[l] != 0))
            return false;
        ringing = ringing || rings;
        // Steady buffers hold the same bits throughout: the first sample is the last.
        const float g = hints[l].gate, p = hints[l].pitch;
        noise_value[l] = fl->noise_pitch.value();
        if (!still(fl, g, p, noise_value[l], true, true)) return false;
        f[l] = fl;
        pitch[l] = p;
    }
    for (int l = 0; l < count; ++l) {
        f[l]->done = from;
        kept.off[l] = f[l]->off;
    }
    run_held_lanes(kept, count, k, ringing, x, n, y, deferred, false);
    if (parkable) *parkable = !ringing;
    // The block passes alike for every lane: its length turns the countdowns by one step.
    const int step = n % kPeriod;
    for (int l = 0; l < count; ++l)
        pass(f[l], to, n, step, pitch[l], noise_value[l]);
    return true;
}

} // namespace

void fork_render_lanes(t_module* const* forks, int count, int from, int to, const float* x, float* y,
                       const voice_lanes::t_kernels& k, const voice_lanes::t_hint* hints, bool own_outputs,
                       t_fork_lane_group* kept, voice_lanes::t_fork_lanes** deferred, bool* parkable) {
    const int W = k.lanes;
    if (deferred) *deferred = nullptr;
    if (parkable) *parkable = false;
    if (kept && hints && !own_outputs &&
        render_held(forks, count, from, to, x, y, k, hints, *kept, deferred, parkable))
        return;
    voice_lanes::t_fork_lanes local;
    voice_lanes::t_fork_lanes& L = kept ? kept->lanes : local;
    t_fork* f[voice_lanes::kMaxLanes];
    bool gate_steady[voice_lanes::kMaxLanes], pitch_steady[voice_lanes::kMaxLanes];
    int next[voice_lanes::kMaxLanes];
    float noise_value[voice_lanes::kMaxLanes];
    const float *gate_in[voice_lanes::kMaxLanes], *pitch_in[voice_lanes::kMaxLanes];
    for (int l = 0; l < W; ++l) {
        if (l < count) {
            f[l] = self(forks[l]);
            gate_in[l] = module_input(f[l], 1);
            pitch_in[l] = module_input(f[l], 3);
            f[l]->done = from;
            noise_value[l] = f[l]->noise_pitch.value(); // changes only between blocks
            gate_steady[l] = hints ? (hints[l].steady & voice_lanes::kGateSteady) != 0
                                   : voice_lanes::steady(module_input(f[l], 1) + from, to - from);
            pitch_steady[l] = hints ? (hints[l].steady & voice_lanes::kPitchSteady) != 0
                                    : voice_lanes::steady(module_input(f[l], 3) + from, to - from);
            const bool in_place = kept && f[l]->kept_in == kept && f[l]->kept_lane == l;
            if (!in_place) {
                if (kept) release_lane(*kept, l);
                flush(f[l]);
            }
            if (still(f[l], gate_in[l][from], pitch_in[l][from], noise_value[l], gate_steady[l],
                      pitch_steady[l])) {
                // Nothing for the control to do in this block but let the tail ring out.
                if (in_place)
                    settle_off(f[l]->off, L, l);
                else
                    gather(f[l], L, l);
                next[l] = f[l]->tail_left > 0 ? std::min(to, from + f[l]->tail_left) : to;
            } else {
                flush(f[l]);    // the control reads the histories
                next[l] = from; // the first sample's event gathers the lane, after its control
            }
        } else {
            f[l] = nullptr;
            next[l] = to;
        }
    }
    clear_spare_lanes(L, count, W, kept);
    voice_lanes::drive(
        count, from, to, next,
        [&](int l, int i) {
            t_fork* fl = f[l];
            const float* pitch = pitch_in[l];
            if (i != from) scatter(fl, L, l); // on the first sample the record is up to date
            catch_up(fl, pitch, i, noise_value[l]);
            control_sample(fl, i, noise_value[l]);
            gather(fl, L, l);
            return next_event(fl, gate_in[l], pitch, i, to, gate_steady[l], pitch_steady[l]);
        },
        [&](int i, int end) {
            bool tail = false;
            for (int l = 0; l < count; ++l)
                tail = tail || L.tail[l] != 0;
            k.fork(L, tail, x + (i - from) * W, end - i, y + (i - from) * W);
        });
    float* out[voice_lanes::kMaxLanes];
    for (int l = 0; l < count; ++l) {
        catch_up(f[l], pitch_in[l], to, noise_value[l]);
        out[l] = module_output(f[l], 1);
        // The lane keeps the fork's histories for the next block, unless the lanes are
        // the call's own or a tail that ended on the block's last sample still has its
        // lane's slots.
        if (kept && L.tail[l] == (f[l]->tail_left > 0 ? -1 : 0)) {
            f[l]->kept_in = kept;
            f[l]->kept_lane = l;
            kept->holder[l] = f[l];
        } else {
            scatter(f[l], L, l);
            f[l]->kept_in = nullptr;
            if (kept) kept->holder[l] = nullptr;
        }
    }
    if (own_outputs) k.deinterleave(y, to - from, out, count, from, nullptr);
}

void fork_render_parked(t_module* const* forks, int count, int n, const float* x, float* y,
                        const voice_lanes::t_kernels& k, t_fork_lane_group& kept,
                        voice_lanes::t_fork_lanes** deferred) {
    if (deferred && count == 1) {
        *deferred = fork_render_alone_parked(forks[0], n, kept);
        return;
    }
    // The block before, which parked the group, cleared its spare lanes.
    run_held_lanes(kept, count, k, false, x, n, y, deferred, true);
    // What pass() does to a fork held still with no tail: only the countdown moves. The
    // block's own `done` is set again before it is read.
    const int step = n % kPeriod;
    for (int l = 0; l < count; ++l) {
        t_fork* f = self(forks[l]);
        f->countdown = turned_by(f->countdown, step);
    }
}

voice_lanes::t_fork_lanes* fork_render_alone_parked(t_module* fork, int n, t_fork_lane_group& kept) {
    // The held way of one fork, whose run it leaves to the caller: its resonators that are
    // off settle, and the countdown moves.
    settle_off(kept.off[0], kept.lanes, 0);
    t_fork* f = self(fork);
    f->countdown = turned_by(f->countdown, n % kPeriod);
    return &kept.lanes;
}
