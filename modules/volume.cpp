/*
 * Master volume for one channel: input 1 is scaled by a gain and written to output 1, with
 * denormal noise added. The gain glides toward the amplitude parameter over kGainRamp steps.
 * Messages, parameter changes and reset only move the gain's target or snap it there; process and
 * tick apply it. process steps the glide one sample at a time until it settles, then runs four
 * samples at a time with SSE, then finishes any leftover samples singly.
 */
#include "modules/volume.h"

#include <emmintrin.h>

#include "engine/modular.h"
#include "modules/denormal_noise.h"
#include "modules/parameter.h"
#include "modules/smooth.h"

namespace {

constexpr int kGainRamp = 4000; // samples, about 90 ms at 44.1 kHz: no zipper noise

struct t_volume : t_module {
    float rate = 44100;
    // Linear gain 0..2 on a square curve: 0.5 sits at controller 64.
    Parameter_T<SquareDriver, ParameterFloatValue> amplitude{kVolumeAmplitude, 0.0f, 2.0f, 0.5f,
                                                             "amplitude",      10};
    t_smooth_var gain;
    denormal_noise::BlockRun::KeptWindow noise_window;
};

void volume_process(t_module* m, int n) {
    auto* v = static_cast<t_volume*>(m);
    const float* in = module_input(m, 1);
    float* out = module_output(m, 1);
    // Works on a local copy that is stored back once at the end of the block.
    t_smooth_var gain = v->gain;
    denormal_noise::BlockRun noise;
    int i = 0;
    for (; i < n && gain.remaining > 0; ++i) {
        smooth_step(gain);
        out[i] = noise.next() + gain.current * in[i];
    }
    // Settled: the same with the gain in a register, four samples at a time from the
    // kept noise window.
    const float g = gain.current;
    // The SIMD path runs only when at least four samples remain after the glide.
    if (n - i >= 4) {
        const float* window = v->noise_window.at(0);
        const __m128 vg = _mm_set1_ps(g);
        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps(
                out + i, _mm_add_ps(_mm_loadu_ps(noise.next4(window)), _mm_mul_ps(vg, _mm_loadu_ps(in + i))));
    }
    // Leftover samples: with n = 10 and the glide ending at i = 3, samples 3..6 go through SSE and
    // 7..9 come here.
    for (; i < n; ++i)
        out[i] = noise.next() + g * in[i];
    v->gain = gain;
}

void volume_tick(t_module* m) {
    auto* v = static_cast<t_volume*>(m);
    smooth_step(v->gain);
    module_output(m, 1)[0] = denormal_noise::next() + v->gain.current * module_input(m, 1)[0];
}

int volume_receive(t_module* m, t_message* msg) {
    auto* v = static_cast<t_volume*>(m);
    if (msg->kind != kMessageInt && msg->kind != kMessageFloat) return 0;
    switch (msg->param_id) {
    case kVolumeAmplitude:
        v->amplitude.set_controller_float(message_position(*msg));
        smooth_set_target(v->gain, v->amplitude.value());
        break;
    case kVolumeUnity:
        // Unity gain whatever the amplitude holds.
        smooth_set_target(v->gain, 1.0f);
        module_tell(m, kVolumeAmplitude);
        break;
    default:
        return 0;
    }
    // For kVolumeUnity, volume_changed ignores the id, so the target stays at 1. For the
    // amplitude, the gain glides, because the origin is not a text load.
    m->parameter_changed(m, msg->param_id, kChangedByMessage);
    return 0;
}

void volume_changed(t_module* m, int id, int origin) {
    auto* v = static_cast<t_volume*>(m);
    if (id != kVolumeAmplitude) return;
    smooth_set_target(v->gain, v->amplitude.value());
    // A preset load jumps; anything else glides.
    if (origin == kChangedFromText) smooth_jump(v->gain);
}

void volume_reset(t_module* m) {
    smooth_jump(static_cast<t_volume*>(m)->gain);
}

} // namespace

t_module* volume_create(std::string_view line) {
    float rate = 0, amplitude = 0;
    std::string name;
    bool ok;
    {
        KelDescriptor d(line);
        // First tries the five-field descriptor. The reader sits in its own scope so the fallback
        // can start over from the beginning of the line.
        ok = d.f(rate) && d.skip_d() && d.f(amplitude) && d.skip_d() && d.s(name);
    }
    if (!ok) {
        KelDescriptor d(line);
        // Fallback four-field form, with no unused integer after the amplitude.
        if (!(d.f(rate) && d.skip_d() && d.f(amplitude) && d.s(name))) return nullptr;
    }
    auto* v = module_alloc<t_volume>(1, 1);
    if (!v) return nullptr;
    v->type_name = "volume";
    v->name = name;
    v->rate = rate;
    v->gain.ramp_steps = kGainRamp;
    v->amplitude.set_value(amplitude);
    v->process = volume_process;
    v->tick = volume_tick;
    v->receive_message = volume_receive;
    v->parameter_changed = volume_changed;
    v->reset = volume_reset;
    module_register_parameter(v, &v->amplitude, 0);
    return v;
}
