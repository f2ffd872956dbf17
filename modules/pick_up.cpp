// The pickup of one voice. The tip of the fork moves in front of a magnet; the coil
// voltage is the rate of change of the flux through it, so both models answer changes
// of the input only, and a tip at rest gives silence.
#include "modules/pick_up.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/modular.h"
#include "engine/report.h"
#include "modules/fast_math.h"
#include "modules/parameter.h"
#include "modules/sample_rate.h"
#include "modules/voice_lanes.h"

namespace {

enum : int {
    kModelFlux = 0,     // leaky-integrated flux (first generation)
    kModelPosition = 1, // direct position (second generation)
    kModelSilent = 1000,
    kModelDipole = 1001, // reachable through settings text only
};

// The model-0 integrator: a bilinear one-pole low-pass at 4398.226 rad/s (700 Hz),
// that is an integrator above 700 Hz with a DC gain of 0.95 / 4398.226.
constexpr float kFluxCorner = 4398.226f;

// Raw gains from settings text stay within +-60 dB, far beyond what the knobs reach
// (+24 dB): a damaged preset must not overflow the models into infinities.
constexpr float kTextGainLimit = 1000.0f;

struct t_pick_up : t_module {
    float sample_rate = 44100;

    // Current settings and the copies latched at the last rising gate.
    float symmetry = 1, distance = 1, distance2 = 1;
    float latched_symmetry = 1, latched_distance = 1, latched_distance2 = 1, latched_gain_in = 0;
    float gain_in = 0;          // "amp_in", linear
    float gain_out = 0;         // "amp_out", linear
    float saturation = 0.11f;   // kept for the panel and presets; the models do not use it
    float latched_gain_out = 0; // J: silent until the first note-on

    int requested_model = kModelFlux;
    int active_model = kModelFlux;
    bool latch_request = false;
    bool gate_low = true;

    float filter_b = 0, filter_a = 0;
    float s_previous = 0, u_previous = 0, n_previous = 0;

    SmoothModelSwitcher weight{441};

    // The kept lane group and lane that hold this pickup: its settings there are what
    // gather() would write, and its histories there are newer than the ones above, which
    // lag until forget_lane() copies them back. Null when no lane holds it: then the
    // record is current. Whatever writes the record between two renders forgets the
    // lane first.
    t_pick_up_lane_group* kept_in = nullptr;
    int kept_lane = 0;

    // One parameter per line, read as a table.
    // clang-format off
    Parameter_T<LinearDriver, ParameterFloatValue> amp_out_kbd{kPickUpAmpOutKbd, -1.5f, 1.5f, 0.0f, "amp_out_kbd", 0};
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> symetry{kPickUpSymmetry, 0.02f, 2.0f, 1.0f, "symetry", 0};
    Parameter_T<ExponentialDriver, ParameterFloatValue> distance_param{kPickUpDistance, 0.1f, 1.8f, 1.0f, "distance", 0};
    // clang-format on
};

t_pick_up* self(t_module* m) {
    return static_cast<t_pick_up*>(m);
}

// The histories the lane that holds the pickup has moved on, back into the record; the
// lane no longer counts as holding it.
void forget_lane(t_pick_up* p) {
    if (!p->kept_in) return;
    const voice_lanes::t_pick_up_lanes& L = p->kept_in->lanes;
    const int l = p->kept_lane;
    p->s_previous = L.s_prev[l], p->u_previous = L.u_prev[l], p->n_previous = L.n_prev[l];
    p->kept_in = nullptr;
}

// A lane of `kept` about to be written for something else: its holder's histories go
// back to the holder's record first.
void release_lane(t_pick_up_lane_group& kept, int l) {
    t_pick_up* h = static_cast<t_pick_up*>(kept.holder[l]);
    if (h && h->kept_in == &kept && h->kept_lane == l) forget_lane(h);
}

// The integrator coefficients and the 10 ms fade follow the rate, so a voice sounds
// the same whatever rate the host runs at.
void apply_rate(t_pick_up* p, float rate) {
    forget_lane(p);
    p->sample_rate = rate;
    const float e = kFluxCorner / rate;
    p->filter_b = 0.95f / (2.0f * rate + kFluxCorner);
    p->filter_a = (2.0f - e) / (2.0f + e);
    p->weight.var().ramp_steps = std::max(static_cast<int>(std::trunc(rate)) / 100, 1);
}

void zero_history(t_pick_up* p) {
    forget_lane(p);
    p->s_previous = p->u_previous = p->n_previous = 0;
}

void latch(t_pick_up* p, float pitch) {
    forget_lane(p);
    float j = fast_exp2(p->amp_out_kbd.value() * pitch) * p->gain_out;
    // Model 0 integrates, so its level falls with the rate: sample rate / 4410 restores it.
    if (p->active_model == kModelFlux) j *= p->sample_rate * 0.00022675737f;
    p->latched_gain_out = std::isfinite(j) ? j : 0.0f;
    p->latched_symmetry = p->symmetry;
    p->latched_distance = p->distance;
    p->latched_distance2 = p->distance2;
    p->latched_gain_in = p->gain_in;
    p->latch_request = false;
}

// ---- control: gate hysteresis, latches, the model fade and switch ----

// The kernel of a model, or -1 for a model this pickup does not know (silence).
int kernel_of(int model) {
    switch (model) {
    case kModelFlux:
        return voice_lanes::kFlux;
    case kModelPosition:
        return voice_lanes::kPosition;
    case kModelDipole:
        return voice_lanes::kDipole;
    default:
        return -1;
    }
}

// After this many samples from `a` on, the outgoing model will have faded out and the
// switch is due; -1 when no switch waits.
int switch_after(t_pick_up* p) {
    if (p->requested_model == p->active_model) return -1;
    const t_smooth_var& w = p->weight.var();
    if (w.target != 0) return -1;
    if (w.remaining > 0) return w.remaining;
    return w.current == 0 ? 1 : -1;
}

// The switch happens only once the outgoing model has faded out completely.
void switch_when_faded(t_pick_up* p) {
    t_smooth_var& w = p->weight.var();
    if (p->requested_model != p->active_model && w.current == 0 && w.target == w.current) {
        forget_lane(p);
        p->active_model = p->requested_model;
        smooth_set_target(w, 1.0f);
        zero_history(p);
        p->latch_request = true;
    }
}

// The switch check after the previous sample, then sample i's gate and latch.
void control_sample(t_pick_up* p, int i, bool after_previous) {
    if (after_previous) switch_when_faded(p);
    const float g = module_input(p, 3)[i];
    if (g > 0.01f && p->gate_low) {
        p->gate_low = false;
        p->latch_request = true;
    } else if (g < 0.01f && !p->gate_low) {
        p->gate_low = true;
    }
    if (p->latch_request) latch(p, module_input(p, 2)[i]);
}

int next_event(t_pick_up* p, int a, int to, bool steady) {
    int limit = to;
    const int after = switch_after(p);
    if (after > 0 && a + after < limit) limit = a + after;
    if (!steady) {
        const float* gate = module_input(p, 3);
        return p->gate_low ? voice_lanes::first_above(gate, a + 1, limit, 0.01f)
                           : voice_lanes::first_below(gate, a + 1, limit, 0.01f);
    }
    return limit;
}

// A gate that holds still over the block on the side the pickup last saw, with no latch
// or model switch waiting: nothing for the control to do in the block from `from` on.
bool still(const t_pick_up* p, float g, bool steady) {
    if (!steady || p->latch_request || p->requested_model != p->active_model) return false;
    return !(g > 0.01f && p->gate_low) && !(g < 0.01f && !p->gate_low);
}

void gather(t_pick_up* p, voice_lanes::t_pick_up_lanes& L, int l) {
    L.gain_in[l] = p->latched_gain_in, L.symmetry[l] = p->latched_symmetry;
    L.inv_distance[l] = 1.0f / p->latched_distance, L.distance2[l] = p->latched_distance2;
    L.gain_out[l] = p->latched_gain_out, L.filter_b[l] = p->filter_b, L.filter_a[l] = p->filter_a;
    L.rate[l] = p->sample_rate, L.weight[l] = p->weight.var().current;
    L.s_prev[l] = p->s_previous, L.u_prev[l] = p->u_previous, L.n_prev[l] = p->n_previous;
}

void scatter(t_pick_up* p, const voice_lanes::t_pick_up_lanes& L, int l) {
    p->s_previous = L.s_prev[l], p->u_previous = L.u_prev[l], p->n_previous = L.n_prev[l];
}

void pick_up_process(t_module* m, int frames) {
    const float* in = module_input(m, 1);
    if (!in || !module_input(m, 2) || !module_input(m, 3) || !module_output(m, 1)) return;
    t_module* lanes[1] = {m};
    alignas(64) float y[voice_lanes::kAloneChunk * 4];
    voice_lanes::feed_alone(in, frames,
                            [&](int from, int to, const float* x, const voice_lanes::t_kernels& k) {
                                pick_up_render_lanes(lanes, 1, from, to, frames, x, y, k, nullptr);
                            });
}

void pick_up_reset(t_module* m) {
    t_pick_up* p = self(m);
    forget_lane(p);
    zero_history(p);
    p->gate_low = true;
    p->weight.set_now(1);
    p->active_model = p->requested_model;
}

void pick_up_set_sample_rate(t_module* m, float rate) {
    // The rate arrives as an integer number of Hz.
    rate = std::trunc(rate);
    t_pick_up* p = self(m);
    if (usable_rate(rate) && rate != p->sample_rate) apply_rate(p, rate);
}

// ---- events and queries ----

void set_distance(t_pick_up* p) {
    p->distance = p->distance_param.value();
    p->distance2 = p->distance * p->distance;
}

int pick_up_receive_message(t_module* m, t_message* msg) {
    if (msg->kind != kMessageInt && msg->kind != kMessageFloat) return 0;
    t_pick_up* p = self(m);
    float c = message_position(*msg);
    if (!std::isfinite(c)) return 0;
    forget_lane(p);
    c = std::clamp(c, 0.0f, 127.0f);
    auto move = [&](Parameter& param) {
        if (msg->kind == kMessageInt)
            param.set_controller(static_cast<int>(c));
        else
            param.set_controller_float(c);
    };
    switch (msg->param_id) {
    case kPickUpSymmetry:
        move(p->symetry);
        p->symmetry = p->symetry.value();
        break;
    case kPickUpDistance:
        move(p->distance_param);
        set_distance(p);
        break;
    case kPickUpAmpIn: // -30 dB to -6 dB
        p->gain_in = std::pow(10.0f, (c / 128.0f * 24.0f - 30.0f) * 0.05f);
        break;
    case kPickUpAmpOut: // off, then -6 dB to +24 dB
        p->gain_out = c == 0 ? 0.0f : std::pow(10.0f, (c / 128.0f * 30.0f - 6.0f) * 0.05f);
        break;
    case kPickUpAmpOutKbd:
        move(p->amp_out_kbd);
        break;
    case kPickUpSaturation:
        p->saturation = c * 0.007874016f;
        break;
    case kPickUpModel: {
        const int t = static_cast<int>(c);
        const int model = t < 2 ? t : kModelPosition;
        if (model == p->requested_model) break;
        p->requested_model = model;
        if (model == p->active_model)
            p->weight.set_now(1); // back before the fade ended: cancel it
        else
            p->weight.start_fade();
        break;
    }
    default:
        break;
    }
    return 0;
}

int clamp_position(float c) {
    if (!(c > 0)) return 0; // also NaN and -inf from the log of a zero gain
    return c >= 127 ? 127 : static_cast<int>(c);
}

int pick_up_get_message(t_module* m, int param_id, t_message* out) {
    t_pick_up* p = self(m);
    int c = 0;
    switch (param_id) {
    case kPickUpSymmetry:
        c = p->symetry.controller();
        break;
    case kPickUpDistance:
        c = p->distance_param.controller();
        break;
    case kPickUpAmpOutKbd:
        c = p->amp_out_kbd.controller();
        break;
    case kPickUpAmpIn:
        c = p->gain_in > 0
                ? clamp_position(std::trunc((20.0f * std::log10(p->gain_in) + 30.0f) * 5.3333335f + 0.5f))
                : 0;
        break;
    case kPickUpAmpOut:
        c = p->gain_out > 0
                ? clamp_position(std::trunc((20.0f * std::log10(p->gain_out) + 6.0f) * 4.266667f + 0.5f))
                : 0;
        break;
    case kPickUpSaturation:
        c = clamp_position(std::trunc(p->saturation * 127.0f + 0.5f));
        break;
    case kPickUpModel:
        c = p->requested_model;
        break;
    default:
        return 1;
    }
    *out = make_int_message(m->id, param_id, std::clamp(c, 0, 127));
    return 0;
}

// ---- settings text ----

void pick_up_write(t_module* m, KelTextWriter& out, const std::string& indent) {
    t_pick_up* p = self(m);
    out << indent << " a           " << format_float(p->symmetry) << '\n';
    out << indent << " b           " << format_float(p->distance) << '\n';
    out << indent << " saturation  " << format_float(p->saturation) << '\n';
    out << indent << " amp_in      " << format_float(p->gain_in) << '\n';
    out << indent << " amp_out     " << format_float(p->gain_out) << '\n';
    out << indent << " amp_out_kbd " << format_float(p->amp_out_kbd.value()) << '\n';
    out << indent << " model       " << p->requested_model << '\n';
    out.flush();
}

void apply_setting(t_pick_up* p, std::string_view key, std::string_view text) {
    forget_lane(p);
    float v = 0;
    if (key == "model") {
        int model = 0;
        if (!parse_int(text, model) || model == p->requested_model) return;
        zero_history(p);
        p->requested_model = p->active_model = model; // a load switches at once, no fade
        p->latch_request = true;
        return;
    }
    if (!parse_float(text, v) || !std::isfinite(v)) return;
    if (key == "srate") {
        if (usable_rate(v) && v != p->sample_rate) apply_rate(p, v);
    } else if (key == "a") {
        p->symetry.set_value(std::fabs(v));
        p->symmetry = p->symetry.value();
    } else if (key == "b") {
        p->distance_param.set_value(v);
        set_distance(p);
    } else if (key == "amp_in") {
        p->gain_in = std::clamp(v, -kTextGainLimit, kTextGainLimit);
    } else if (key == "amp_out") {
        p->gain_out = std::clamp(v, -kTextGainLimit, kTextGainLimit);
    } else if (key == "saturation") {
        p->saturation = v;
    } else if (key == "amp_out_kbd") {
        p->amp_out_kbd.set_value(v);
    }
}

void pick_up_read(t_module* m, KelTextReader& in) {
    t_pick_up* p = self(m);
    std::string_view key, value;
    while (module_next_setting(in, key, value))
        apply_setting(p, key, value);
    for (int id :
         {kPickUpSymmetry, kPickUpDistance, kPickUpAmpIn, kPickUpAmpOut, kPickUpAmpOutKbd, kPickUpModel})
        module_tell(m, id);
}

// Non-zero for an infinity or a NaN: every exponent bit set (and only then does adding
// one to the exponent carry into the sign bit).
uint32_t nonfinite_bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return ((b & 0x7f800000u) + 0x00800000u) >> 31;
}

// Non-zero when a history of lanes 0..W-1 holds an infinity or a NaN. With a fixed
// count of lanes, the compiler runs several lanes at a time.
[[gnu::always_inline]] inline uint32_t any_nonfinite(const voice_lanes::t_pick_up_lanes& L, int W) {
    uint32_t any = 0;
    for (int l = 0; l < W; ++l)
        any |= nonfinite_bits(L.s_prev[l]) | nonfinite_bits(L.u_prev[l]) | nonfinite_bits(L.n_prev[l]);
    return any;
}

[[gnu::always_inline]] inline uint32_t any_nonfinite_lanes(const voice_lanes::t_pick_up_lanes& L, int W) {
    switch (W) {
    case 2:
        return any_nonfinite(L, 2);
    case 4:
        return any_nonfinite(L, 4);
    case 8:
        return any_nonfinite(L, 8);
    case 16:
        return any_nonfinite(L, 16);
    default:
        return any_nonfinite(L, W);
    }
}

// Where lane l's pickup writes its own signal: its output, or nowhere when the mix takes
// it and the lane has no output of its own.
float* own_output_of(t_pick_up* p, int l, const float* mix, const bool* own_output) {
    return !mix || !own_output || own_output[l] ? module_output(p, 1) : nullptr;
}

// After the block's last sample, for a pickup whose lane has been looked at (its record is
// current): the switch to a model whose fade has ended, and input that overflowed the
// models, which must not stick in the histories or leave the module. The record holds the
// lane's histories now, unless a switch has just cleared them.
void end_of_block(t_pick_up* p, bool sounding, bool overflowed, float* out, int frames) {
    if (sounding && p->requested_model != p->active_model) switch_when_faded(p);
    if (overflowed &&
        (!std::isfinite(p->s_previous) || !std::isfinite(p->u_previous) || !std::isfinite(p->n_previous))) {
        zero_history(p);
        if (out) std::fill(out, out + frames, 0.0f);
    }
}

// The lanes past `count` hold nothing and no pickup.
void clear_spare_lanes(voice_lanes::t_pick_up_lanes& L, int count, int W, t_pick_up_lane_group* kept) {
    for (int l = count; l < W; ++l) {
        if (kept) {
            release_lane(*kept, l);
            kept->holder[l] = nullptr;
        }
        L.gain_in[l] = L.symmetry[l] = L.distance2[l] = L.gain_out[l] = L.filter_b[l] = L.filter_a[l] = 0;
        L.inv_distance[l] = L.rate[l] = L.weight[l] = 1;
        L.s_prev[l] = L.u_prev[l] = L.n_prev[l] = 0;
    }
}

// Most blocks of a held chord: every pickup of the group in the lane that holds it, in
// one model that does not fade, its gate holding still on the side it last saw, no latch
// or switch waiting. The control has nothing to do: the lanes run the block through in
// that model (the caller runs it), as the general path does in that case, without its
// bookkeeping. False, with nothing changed that the general path would not do alike,
// when a lane is otherwise. p, out and model are filled as the general path fills them.
bool render_held(t_module* const* pickups, int count, const voice_lanes::t_kernels& k,
                 const voice_lanes::t_hint* hints, const bool* own_output, float* mix,
                 t_pick_up_lane_group& kept, t_pick_up** p, float** out, int* model) {
    int first = -1;
    for (int l = 0; l < count; ++l) {
        t_pick_up* pl = self(pickups[l]);
        const int m = kernel_of(pl->active_model);
        if (!(hints[l].steady & voice_lanes::kGateSteady) || m < 0 || (first >= 0 && m != first) ||
            pl->kept_in != &kept || pl->kept_lane != l || pl->weight.var().remaining > 0 ||
            !still(pl, hints[l].gate, true))
            return false;
        first = m;
        p[l] = pl;
        model[l] = m;
        out[l] = own_output_of(pl, l, mix, own_output);
    }
    if (first < 0) return false;
    clear_spare_lanes(kept.lanes, count, k.lanes, &kept);
    return true;
}

} // namespace

t_module* pick_up_create(std::string_view line) {
    KelDescriptor d(line);
    float rate = 0, a = 0, b = 0, amp_in = 0, amp_out = 0;
    std::string name;
    if (!d.f(rate) || !d.skip_d() || !d.f(a) || !d.f(b) || !d.f(amp_in) || !d.f(amp_out) || !d.s(name))
        return nullptr;
    if (!usable_rate(rate) || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(amp_in) ||
        !std::isfinite(amp_out))
        return nullptr;

    t_pick_up* p = module_alloc<t_pick_up>(3, 1);
    if (!p) {
        KEL_ERROR("can't alloacate memory for module %s\n", name.c_str());
        return nullptr;
    }
    p->name = name;
    p->type_name = "pick_up";
    apply_rate(p, rate);

    p->symetry.set_value(a);
    p->distance_param.set_value(b);
    p->symmetry = p->symetry.value();
    set_distance(p);
    p->latched_symmetry = p->symmetry;
    p->latched_distance = p->distance;
    p->latched_distance2 = p->distance2;
    p->gain_in = p->latched_gain_in = amp_in;
    p->gain_out = amp_out;
    p->weight.set_now(1);

    p->process = pick_up_process;
    p->receive_message = pick_up_receive_message;
    p->get_message = pick_up_get_message;
    p->write_parameters = pick_up_write;
    p->read_parameters = pick_up_read;
    p->set_sample_rate = pick_up_set_sample_rate;
    p->reset = pick_up_reset;

    module_register_parameter(p, &p->amp_out_kbd, 0);
    module_register_parameter(p, &p->symetry, 0);
    module_register_parameter(p, &p->distance_param, 0);
    return p;
}

// Any lanes, in any state: the general way. (Its frame is large: the parked ways, in
// pick_up_render_lanes, do without it.)
[[gnu::noinline]] static void render_lanes(t_module* const* pickups, int count, int from, int to, int frames,
                                           const float* x, float* y, const voice_lanes::t_kernels& k,
                                           const voice_lanes::t_hint* hints, float* mix,
                                           const bool* own_output, t_pick_up_lane_group* kept,
                                           const t_fork_run* fork, t_pick_up_park park) {
    const int W = k.lanes;
    voice_lanes::t_pick_up_lanes local;
    voice_lanes::t_pick_up_lanes& L = kept ? kept->lanes : local;
    t_pick_up* p[voice_lanes::kMaxLanes];
    bool steady[voice_lanes::kMaxLanes];
    int next[voice_lanes::kMaxLanes], model[voice_lanes::kMaxLanes];
    float* out[voice_lanes::kMaxLanes];
    bool faded = false; // a weight moved, so the lanes' copies of it are behind
    if (park.parkable) *park.parkable = false;
    bool held = false;
    if (park.parked && kept) {
        // The block before held every pickup in its lane in one model, with nothing written
        // since: what render_held() would find again. Only where the lanes go is needed;
        // the records are looked at only if a history overflowed.
        model[0] = kept->model;
        for (int l = 0; l < count; ++l)
            out[l] = own_output_of(self(pickups[l]), l, mix, own_output);
        // The block before cleared the spare lanes; without coefficients, what the models
        // leave in them never reaches an output.
        held = true;
    } else {
        held = kept && hints && render_held(pickups, count, k, hints, own_output, mix, *kept, p, out, model);
    }
    bool with_fork = false;
    if (fork) {
        with_fork = held && count == 1 && model[0] == voice_lanes::kFlux;
        if (with_fork) {
            k.solo_fork_flux(*fork->lanes, kept->lanes, fork->noise_twice ? nullptr : fork->excitation,
                             fork->noise_twice, to - from, out[0] ? out[0] + from : nullptr,
                             mix ? mix + from : nullptr);
        } else {
            if (fork->noise_twice) k.add_spread[1](fork->noise_twice, to - from, fork->excitation);
            k.fork(*fork->lanes, false, fork->excitation, to - from, fork->vibration);
        }
    }
    if (held && !with_fork) k.pick_up[model[0]](kept->lanes, x, to - from, nullptr, y);
    if (!held) {
        for (int l = 0; l < W; ++l) {
            if (l < count) {
                p[l] = self(pickups[l]);
                out[l] = own_output_of(p[l], l, mix, own_output);
                steady[l] = hints ? (hints[l].steady & voice_lanes::kGateSteady) != 0
                                  : voice_lanes::steady(module_input(p[l], 3) + from, to - from);
                model[l] = kernel_of(p[l]->active_model);
                if (model[l] < 0 && from == 0) {
                    // A model this pickup does not know: the block's first sample has its
                    // control, then the block is silent.
                    control_sample(p[l], 0, false);
                    smooth_step(p[l]->weight.var());
                }
                const bool in_place = kept && p[l]->kept_in == kept && p[l]->kept_lane == l;
                if (!in_place) {
                    if (kept) release_lane(*kept, l);
                    forget_lane(p[l]);
                }
                if (model[l] < 0 || still(p[l], module_input(p[l], 3)[from], steady[l])) {
                    // Silent, or nothing for the control to do in this block: no event.
                    if (!(in_place && model[l] >= 0)) {
                        forget_lane(p[l]);
                        gather(p[l], L, l);
                    }
                    next[l] = to;
                } else {
                    forget_lane(p[l]); // the control may write the record
                    next[l] = from;    // the first event gathers the lane after its control
                }
            } else {
                p[l] = nullptr;
                out[l] = nullptr;
                model[l] = -1;
                next[l] = to;
            }
        }
        clear_spare_lanes(L, count, W, kept);
        // Voices of one group in different models (while a model change fades): each model
        // on its own copy, a short span at a time, and every lane keeps what its own model
        // made. A fade's weights come sample by sample, a span at a time.
        constexpr int kSpan = 32;
        auto run_models = [&](unsigned models, const float* xi, int n, const float* w, float* yi) {
            for (int m = 0; m < voice_lanes::kModelKernels; ++m) {
                if (!(models & (1u << m))) continue;
                if (models == (1u << m)) {
                    k.pick_up[m](L, xi, n, w, yi);
                    continue;
                }
                alignas(64) float part[kSpan * voice_lanes::kMaxLanes];
                for (int a = 0; a < n; a += kSpan) {
                    const int span = std::min(kSpan, n - a);
                    voice_lanes::t_pick_up_lanes own = L;
                    k.pick_up[m](own, xi + a * W, span, w ? w + a * W : nullptr, part);
                    for (int l = 0; l < count; ++l) {
                        if (model[l] != m) continue;
                        L.s_prev[l] = own.s_prev[l], L.u_prev[l] = own.u_prev[l], L.n_prev[l] = own.n_prev[l];
                        for (int j = 0; j < span; ++j)
                            yi[(a + j) * W + l] = part[j * W + l];
                    }
                }
            }
        };
        // Which models the lanes run, whether one fades and whether a lane is silent: looked
        // at again only after an event or a fading run.
        bool recount = true, fading = false, silent = false;
        unsigned models = 0;
        voice_lanes::drive(
            count, from, to, next,
            [&](int l, int i) {
                recount = true;
                if (model[l] < 0) return to;
                if (i != from) scatter(p[l], L, l); // on the first sample the record is up to date
                // The switch check follows each sample; a block's first sample has none before it.
                control_sample(p[l], i, i != 0);
                model[l] = kernel_of(p[l]->active_model);
                gather(p[l], L, l);
                return model[l] < 0 ? to : next_event(p[l], i, to, steady[l]);
            },
            [&](int i, int end) {
                if (recount) {
                    recount = fading = silent = false;
                    models = 0;
                    for (int l = 0; l < count; ++l) {
                        if (model[l] < 0) {
                            silent = true;
                            continue;
                        }
                        fading = fading || p[l]->weight.var().remaining > 0;
                        models |= 1u << model[l];
                    }
                }
                const int n = end - i;
                const float* xi = x + (i - from) * W;
                float* yi = y + (i - from) * W;
                if (!fading) {
                    run_models(models, xi, n, nullptr, yi);
                } else {
                    faded = recount = true;
                    // The weight of the sounding model, sample by sample, as the fade steps it.
                    alignas(64) float weights[kSpan * voice_lanes::kMaxLanes];
                    for (int a = 0; a < n; a += kSpan) {
                        const int span = std::min(kSpan, n - a);
                        for (int l = 0; l < W; ++l) {
                            t_smooth_var* v = l < count && model[l] >= 0 ? &p[l]->weight.var() : nullptr;
                            for (int j = 0; j < span; ++j) {
                                weights[j * W + l] = v ? v->current : 1.0f;
                                if (v) smooth_step(*v);
                            }
                        }
                        run_models(models, xi + a * W, span, weights, yi + a * W);
                    }
                }
                if (silent)
                    for (int l = 0; l < count; ++l)
                        if (model[l] < 0)
                            for (int j = 0; j < n; ++j)
                                yi[j * W + l] = 0;
            });
    }
    // Input that overflowed the models leaves the run silent: the mix must not take it.
    // One pass over every lane's histories (those past `count` hold zeros) tells whether
    // any lane needs a closer look.
    // (The pass of a voice alone has seen to its own lane and to where it goes.)
    bool overflowed[voice_lanes::kMaxLanes] = {};
    const bool probe = any_nonfinite_lanes(L, W) != 0;
    if (probe)
        for (int l = 0; l < count; ++l) {
            overflowed[l] =
                !std::isfinite(L.s_prev[l]) || !std::isfinite(L.u_prev[l]) || !std::isfinite(L.n_prev[l]);
            if (overflowed[l] && !with_fork)
                for (int j = 0; j < to - from; ++j)
                    y[j * W + l] = 0;
        }
    if (!with_fork) k.deinterleave(y, to - from, out, count, from, mix);
    // Held lanes stay where they are, with nothing waiting.
    if (park.parked && kept && probe) // the parked way did not look at them
        for (int l = 0; l < count; ++l)
            p[l] = self(pickups[l]), model[l] = kept->model;
    if (held && !probe) {
        if (park.parkable) {
            kept->model = model[0];
            *park.parkable = true;
        }
        return;
    }
    for (int l = 0; l < count; ++l) {
        // The lane keeps the histories for the next block; what follows and writes the
        // record forgets the lane again, copying them back first.
        if (kept && model[l] >= 0 && !faded) {
            p[l]->kept_in = kept;
            p[l]->kept_lane = l;
            kept->holder[l] = p[l];
            if (overflowed[l]) forget_lane(p[l]); // read below
        } else {
            if (model[l] >= 0) scatter(p[l], L, l);
            p[l]->kept_in = nullptr;
            if (kept) kept->holder[l] = nullptr;
        }
        if (to == frames) end_of_block(p[l], model[l] >= 0, overflowed[l], out[l], frames);
    }
}

// A voice alone whose pickup held in the flux model in the block before, with nothing
// written since, and whose fork leaves its run to it: the two in one pass, into the
// voice's output and the mix. What render_lanes() does then, without its bookkeeping.
[[gnu::always_inline]] static inline void render_alone_parked(t_pick_up* p, t_pick_up_lane_group& kept,
                                                              const t_fork_run& fork,
                                                              const voice_lanes::t_kernels& k, int from,
                                                              int to, int frames, float* out, float* mix,
                                                              bool* parkable) {
    k.solo_fork_flux(*fork.lanes, kept.lanes, fork.noise_twice ? nullptr : fork.excitation, fork.noise_twice,
                     to - from, out ? out + from : nullptr, mix ? mix + from : nullptr);
    // (The spare lanes hold zeros, which the pass leaves alone.)
    const voice_lanes::t_pick_up_lanes& L = kept.lanes;
    if ((nonfinite_bits(L.s_prev[0]) | nonfinite_bits(L.u_prev[0]) | nonfinite_bits(L.n_prev[0])) == 0) {
        if (parkable) *parkable = true;
        return;
    }
    // The pass has left the run silent; the record takes the histories to be looked at.
    if (parkable) *parkable = false;
    p->kept_in = &kept, p->kept_lane = 0, kept.holder[0] = p;
    forget_lane(p);
    if (to == frames) end_of_block(p, true, true, out, frames);
}

void pick_up_render_lanes(t_module* const* pickups, int count, int from, int to, int frames, const float* x,
                          float* y, const voice_lanes::t_kernels& k, const voice_lanes::t_hint* hints,
                          float* mix, const bool* own_output, t_pick_up_lane_group* kept,
                          const t_fork_run* fork, t_pick_up_park park) {
    if (park.parked && kept && fork && count == 1 && kept->model == voice_lanes::kFlux) {
        t_pick_up* p = self(pickups[0]);
        render_alone_parked(p, *kept, *fork, k, from, to, frames, own_output_of(p, 0, mix, own_output), mix,
                            park.parkable);
        return;
    }
    // A group parked as a whole, with no fork's run left to it: its lanes run the block
    // through in the model they held, and the signal goes where it belongs, as
    // render_lanes() takes them then. Should the input overflow the model, the block runs
    // again the general way from the same histories, which sees to it.
    if (park.parked && kept && !fork) {
        voice_lanes::t_pick_up_lanes& L = kept->lanes;
        const int W = k.lanes;
        float histories[3][voice_lanes::kMaxLanes];
        std::memcpy(histories[0], L.s_prev, sizeof L.s_prev);
        std::memcpy(histories[1], L.u_prev, sizeof L.u_prev);
        std::memcpy(histories[2], L.n_prev, sizeof L.n_prev);
        k.pick_up[kept->model](L, x, to - from, nullptr, y);
        if (any_nonfinite_lanes(L, W) == 0) {
            float* out[voice_lanes::kMaxLanes];
            for (int l = 0; l < count; ++l)
                out[l] = own_output_of(self(pickups[l]), l, mix, own_output);
            k.deinterleave(y, to - from, out, count, from, mix);
            if (park.parkable) *park.parkable = true;
            return;
        }
        std::memcpy(L.s_prev, histories[0], sizeof L.s_prev);
        std::memcpy(L.u_prev, histories[1], sizeof L.u_prev);
        std::memcpy(L.n_prev, histories[2], sizeof L.n_prev);
    }
    render_lanes(pickups, count, from, to, frames, x, y, k, hints, mix, own_output, kept, fork, park);
}

bool pick_up_render_alone_parked(t_module* pickup, t_pick_up_lane_group& kept, const t_fork_run& fork,
                                 const voice_lanes::t_kernels& k, int n, float* mix, bool own_output,
                                 bool* parkable) {
    if (kept.model != voice_lanes::kFlux) return false;
    t_pick_up* p = self(pickup);
    render_alone_parked(p, kept, fork, k, 0, n, n, own_output_of(p, 0, mix, &own_output), mix, parkable);
    return true;
}
