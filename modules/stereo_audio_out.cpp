#include "modules/stereo_audio_out.h"

#include <emmintrin.h>

#include <cmath>

#include "engine/modular.h"
#include "modules/parameter.h"

namespace {

struct t_stereo_out : t_module {
    float rate = 44100;
    float* left = nullptr;
    float* right = nullptr;
    Parameter_T<LinearDriver, ParameterIntValue> on{1, 0, 1, 1, "on", 9};
};

// The whole curve, four samples at a time: both knees are computed in every lane and
// each lane keeps the one its sample takes, so every sample goes through the operations
// stereo_soft_clip does, in its order. Sound crossing the joints no longer costs a
// mispredicted branch per sample.
void clip_curve(const float* in, float* out, int n) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 joint = _mm_set1_ps(0.7f), slope = _mm_set1_ps(1.1111112f), one = _mm_set1_ps(1.0f);
    const __m128 rest = _mm_set1_ps(0.3f), tiny = _mm_set1_ps(1e-9f);
    const __m128 minus_joint = _mm_set1_ps(-0.7f), minus_one = _mm_set1_ps(-1.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        const __m128 dp = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(x, joint), slope), one);
        const __m128 yp = _mm_sub_ps(one, _mm_div_ps(rest, _mm_mul_ps(_mm_mul_ps(dp, dp), dp)));
        const __m128 dn = _mm_sub_ps(_mm_mul_ps(_mm_add_ps(x, joint), slope), one);
        const __m128 yn = _mm_sub_ps(minus_one, _mm_div_ps(rest, _mm_mul_ps(_mm_mul_ps(dn, dn), dn)));
        const __m128 above = _mm_cmpgt_ps(x, joint), below = _mm_cmplt_ps(x, minus_joint);
        // A NaN is in neither knee and fails the ordered test: it leaves as 0.
        const __m128 middle = _mm_and_ps(_mm_andnot_ps(_mm_or_ps(above, below), _mm_cmpord_ps(x, x)), x);
        __m128 y = _mm_or_ps(_mm_or_ps(_mm_and_ps(above, yp), _mm_and_ps(below, yn)), middle);
        y = _mm_and_ps(y, _mm_cmpgt_ps(_mm_and_ps(y, magnitude), tiny));
        _mm_storeu_ps(out + i, y);
    }
    for (; i < n; ++i)
        out[i] = stereo_soft_clip(in[i]);
}

// The clipper over a block. Most blocks stay within the clipper's unity part: then each
// sample is itself, or zero below 1e-9, four at a time. A NaN fails the test for the
// unity part, so the clipper takes it.
void clip(const float* in, float* out, int n) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 joint = _mm_set1_ps(0.7f), tiny = _mm_set1_ps(1e-9f);
    __m128 inside = _mm_castsi128_ps(_mm_set1_epi32(-1));
    int i = 0;
    for (; i + 4 <= n; i += 4)
        inside = _mm_and_ps(inside, _mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(in + i), magnitude), joint));
    bool unity = _mm_movemask_ps(inside) == 15;
    for (; i < n; ++i)
        unity = unity && std::fabs(in[i]) <= 0.7f;
    if (!unity) {
        clip_curve(in, out, n);
        return;
    }
    for (i = 0; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(in + i);
        _mm_storeu_ps(out + i, _mm_and_ps(x, _mm_cmpgt_ps(_mm_and_ps(x, magnitude), tiny)));
    }
    for (; i < n; ++i)
        out[i] = stereo_soft_clip(in[i]);
}

void stereo_process(t_module* m, int n) {
    auto* s = static_cast<t_stereo_out*>(m);
    if (!s->left || !s->right) return;
    float* l = s->left;
    float* r = s->right;
    if (s->on.controller() == 0) {
        for (int i = 0; i < n; ++i)
            l[i] = r[i] = 0;
    } else {
        const float* in_l = module_input(m, 1);
        const float* in_r = module_input(m, 2);
        clip(in_l, l, n);
        clip(in_r, r, n);
    }
    s->left = l + n;
    s->right = r + n;
}

int stereo_receive(t_module* m, t_message* msg) {
    auto* s = static_cast<t_stereo_out*>(m);
    if (msg->param_id != 1 || (msg->kind != kMessageInt && msg->kind != kMessageFloat)) return 0;
    float v = message_position(*msg);
    if (!std::isfinite(v)) return 0;
    s->on.set_controller(position_to_int(v));
    module_report(m, 2, static_cast<float>(s->on.controller()));
    return 0;
}

int stereo_get(t_module* m, int id, t_message* out) {
    auto* s = static_cast<t_stereo_out*>(m);
    out->kind = kMessageInt;
    if (id != 1 && id != 2) {
        out->value.i = 0;
        return 1;
    }
    *out = make_int_message(m->id, id, s->on.controller());
    return 0;
}

int stereo_control(t_module* m, int kind, const intptr_t* args, int nargs) {
    if (kind != kControlAudioOutputs || nargs < 2) return 0;
    auto* s = static_cast<t_stereo_out*>(m);
    s->left = reinterpret_cast<float*>(args[0]);
    s->right = reinterpret_cast<float*>(args[1]);
    return 1;
}

int stereo_query(t_module*, int kind) {
    return kind == kControlAudioOutputs ? 1 : 0;
}

void stereo_set_rate(t_module* m, float rate) {
    static_cast<t_stereo_out*>(m)->rate = rate;
}

} // namespace

t_module* stereo_audio_out_create(std::string_view line) {
    KelDescriptor d(line);
    float rate = 0;
    std::string name;
    if (!d.f(rate) || !d.skip_d() || !d.s(name)) return nullptr;
    auto* s = module_alloc<t_stereo_out>(2, 0);
    if (!s) return nullptr;
    s->type_name = "stereo_audio_out";
    s->name = name;
    s->rate = rate;
    s->process = stereo_process;
    s->receive_message = stereo_receive;
    s->get_message = stereo_get;
    s->control = stereo_control;
    s->query = stereo_query;
    s->set_sample_rate = stereo_set_rate;
    module_register_parameter(s, &s->on, 0);
    return s;
}
