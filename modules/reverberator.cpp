#include "modules/reverberator.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "engine/modular.h"
#include "engine/report.h"
#include "modules/denormal_noise.h"
#include "modules/parameter.h"
#include "modules/smooth.h"

namespace {

// Base delay lengths in samples at 44.1 kHz: 0..3 the diffusers, 4..5 the early
// reflection taps, 6..9 the four lines. Mutually prime once rounded to primes, so
// the lines' echo patterns do not line up into a metallic ring.
constexpr int kBaseLength[10] = {257, 338, 631, 883, 1327, 1867, 2579, 3066, 3647, 4337};

// Room size ratios. The four "size" quarters give 0.65..2; settings text may carry any
// ratio, kept inside this range: below 0.5 the shortest line gets shorter than the
// longest diffuser; above 2 the diffuser gain sqrt(ratio) * 0.63 nears 1, and the
// diffusers' own ringing (which no loop gain damps) outlasts the set decay.
constexpr float kRatioQuarter[4] = {0.65f, 1.0f, 1.5f, 2.0f};
constexpr float kMinRatio = 0.5f;
constexpr float kMaxRatio = 2.0f;

// Sample rates we size rings for; anything else is a broken host value.
constexpr float kMinRate = 1000.0f;
constexpr double kReferenceRate = 44100.0; // the rate the filters were tuned at
constexpr float kMaxRate = 768000.0f;

// Inputs beyond +-10^4 (80 dB above full scale), infinities and NaN are taken as
// silence: one bad sample would otherwise live in the rings until the next reset.
constexpr float kMaxInput = 1e4f;

constexpr float kLeftWetTrim = 0.88f; // the left wet signal is a little quieter
constexpr float kCrossTap = 0.2f;     // weight of the other tap in each output
constexpr float kWetScale = 0.25f;    // wet gain is 0.25 sin(mix): four lines summed

bool is_prime(int n) {
    if (n < 4) return n >= 2;
    if (n % 2 == 0) return false;
    for (int d = 3; d * d <= n; d += 2)
        if (n % d == 0) return false;
    return true;
}

int next_power_of_two(int n) {
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

struct t_reverberator : t_module {
    float fs = 44100;
    float ratio = 1; // room size ratio r

    // Constructed in this order: size, diffusion, decay, cutoff, low_freq_cutoff, mix.
    Parameter_T<LinearDriver, ParameterFloatValue> size{1, 0.0f, 1.0f, 0.33f, "size", 0};
    Parameter_T<LinearDriver, ParameterFloatValue> diffusion{5, -0.01f, -0.63f, -0.4f, "diffusion", 0};
    Parameter_T<ExponentialDriver, ParameterFloatValue> decay{2, 0.4f, 4.2f, 1.0f, "decay", 0}; // s
    Parameter_T<ExponentialDriver, ParameterFloatValue> cutoff{4, 0.05f, 0.5f, 0.25f, "cutoff", 0};
    Parameter_T<ExponentialDriver, ParameterFloatValue> low_freq_cutoff{
        3, 20.0f, 500.0f, 50.0f, "low_freq_cutoff", 0};                                            // Hz
    Parameter_T<LinearDriver, ParameterFloatValue> mix{6, 0.0f, 1.5707964f, 0.7853982f, "mix", 2}; // rad

    bool bypassed = false;
    bool tail = false; // switched off, but the wet share is still fading out
    t_smooth_var dry, wet;

    // Rings: interleaved stereo pre-delay and the four lines. Their sizes are powers of
    // two sized for the largest rate seen so far at the largest ratio.
    std::unique_ptr<float[]> pre;
    std::unique_ptr<float[]> line[4];
    int pre_size = 0, line_size = 0;
    float capacity_rate = 0;

    // Current delays (samples) and ring positions.
    int T1 = 0, T2 = 0, A[4] = {}, L[4] = {};
    int w = 0, u1 = 0, u2 = 0;
    int q[4] = {}, a[4] = {}, e = 0;

    // Per-line coefficients and filter states.
    float g[4] = {}, b[4] = {}, P[4] = {};
    float h[4] = {}, o[4] = {}, y[4] = {};
    float K = 1; // high-pass coefficient
    denormal_noise::BlockRun::KeptWindow noise_window;
};

int ramp_steps(const t_reverberator* r) {
    return static_cast<int>(0.1f * r->fs);
} // 100 ms

bool allocate_rings(t_reverberator* r, float rate) {
    const int longest_line = reverberator_delay_length(9, kMaxRatio, rate);
    const int longest_tap = reverberator_delay_length(5, kMaxRatio, rate);
    const int line_size = next_power_of_two(std::max(longest_line + 1, 1024));
    const int pre_size = next_power_of_two(std::max(2 * longest_tap + 2, 1024));
    auto pre = std::unique_ptr<float[]>(new (std::nothrow) float[pre_size]());
    std::unique_ptr<float[]> lines[4];
    for (auto& l : lines)
        l.reset(new (std::nothrow) float[line_size]());
    if (!pre || !lines[0] || !lines[1] || !lines[2] || !lines[3]) return false;
    r->pre = std::move(pre);
    for (int k = 0; k < 4; ++k)
        r->line[k] = std::move(lines[k]);
    r->pre_size = pre_size;
    r->line_size = line_size;
    r->capacity_rate = rate;
    return true;
}

void clear_rings(t_reverberator* r) {
    std::memset(r->pre.get(), 0, sizeof(float) * r->pre_size);
    for (auto& l : r->line)
        std::memset(l.get(), 0, sizeof(float) * r->line_size);
}

void compute_lengths(t_reverberator* r) {
    r->T1 = reverberator_delay_length(4, r->ratio, r->fs);
    r->T2 = reverberator_delay_length(5, r->ratio, r->fs);
    for (int k = 0; k < 4; ++k) {
        r->A[k] = reverberator_delay_length(k, 1, r->fs); // the room size does not scale them
        r->L[k] = reverberator_delay_length(k + 6, r->ratio, r->fs);
    }
}

// Whether the lines in use are those the room and the rate give (a new rate takes effect
// at the next reset).
bool lengths_current(const t_reverberator* r) {
    bool same = r->T1 == reverberator_delay_length(4, r->ratio, r->fs) &&
                r->T2 == reverberator_delay_length(5, r->ratio, r->fs);
    for (int k = 0; k < 4; ++k)
        same = same && r->A[k] == reverberator_delay_length(k, 1, r->fs) &&
               r->L[k] == reverberator_delay_length(k + 6, r->ratio, r->fs);
    return same;
}

// The readers trail the writers by the delays: u1 by T1 frames, u2 by T2 frames, each
// allpass tap by A_k samples, the line output by L_k samples.
void place_positions(t_reverberator* r) {
    const int pm = r->pre_size - 1, lm = r->line_size - 1;
    r->w = (2 * r->T2) & pm;
    r->u1 = (2 * (r->T2 - r->T1)) & pm;
    r->u2 = 0;
    for (int k = 0; k < 4; ++k) {
        r->q[k] = r->L[k] & lm;
        r->a[k] = (r->L[k] - r->A[k]) & lm;
    }
    r->e = 0;
}

// Every pass through line k loses 60 dB over `seconds`.
void compute_loop_gains(t_reverberator* r, float seconds) {
    for (int k = 0; k < 4; ++k)
        r->g[k] = static_cast<float>(std::pow(10.0, -3.0 * r->L[k] / (double(seconds) * r->fs)));
}

// The damping low-pass keeps each line's DC loop gain g_k and lowers it above; a dark
// cutoff (small) raises the exponent and with it the pole. The pole formula was tuned at
// 44.1 kHz, where one sample is one step of the pole; at other rates the pole is moved
// so that it sits at the same frequency in Hz (p -> p^(44100/fs)), and the high
// frequencies die away as fast as they do at 44.1 kHz.
void compute_damping(t_reverberator* r) {
    const float c = r->cutoff.value();
    const double m = (1.0 - c) / c;
    const double per_sample = kReferenceRate / r->fs;
    for (int k = 0; k < 4; ++k) {
        const double G = std::pow(double(r->g[k]), m);
        r->P[k] = static_cast<float>(std::pow((1 - G) / (1 + G), per_sample));
        r->b[k] = (1 - r->P[k]) * r->g[k];
    }
}

void compute_high_pass(t_reverberator* r) {
    r->K = 1.0f / (6.2f * r->low_freq_cutoff.value() / r->fs + 1.0f);
}

void full_reset(t_reverberator* r) {
    clear_rings(r);
    compute_lengths(r);
    place_positions(r);
    compute_loop_gains(r, r->decay.value() * std::pow(r->ratio, 1.5f));
    compute_high_pass(r);
    compute_damping(r);
    for (int k = 0; k < 4; ++k)
        r->h[k] = r->o[k] = r->y[k] = 0;
}

void set_mix_targets(t_reverberator* r) {
    smooth_set_target(r->dry, std::cos(r->mix.value()));
    smooth_set_target(r->wet, kWetScale * std::sin(r->mix.value()));
}

void jump_mix(t_reverberator* r) {
    r->dry.ramp_steps = r->wet.ramp_steps = ramp_steps(r);
    r->dry.current = r->dry.target = std::cos(r->mix.value());
    r->wet.current = r->wet.target = kWetScale * std::sin(r->mix.value());
    r->dry.remaining = r->wet.remaining = 0;
}

// ---- block loop ----

void reverberator_process(t_module* m, int n) {
    auto* r = static_cast<t_reverberator*>(m);
    const float* in_l = module_input(m, 1);
    const float* in_r = module_input(m, 2);
    float* out_l = module_output(m, 1);
    float* out_r = module_output(m, 2);
    if (!in_l || !in_r || !out_l || !out_r) return;

    bool ramping = r->dry.target != r->dry.current || r->wet.target != r->wet.current;
    if (!ramping) r->tail = false;
    if (r->bypassed && !r->tail) {
        // Switched off: the rings keep what they hold until the reverb is switched on.
        std::memmove(out_l, in_l, sizeof(float) * n);
        std::memmove(out_r, in_r, sizeof(float) * n);
        return;
    }

    // Per block: coefficients and state into locals. The four lines sit side by side in
    // the lanes of one vector register (line k in lane k - 1): each lane does what a line
    // did on its own, operation for operation, so the values are those of four scalar
    // recursions; only the reads and writes of the rings and the outputs go lane by lane.
    const float c = std::sqrt(r->ratio) * r->diffusion.value(); // negative
    const __m128 cv = _mm_set1_ps(c), Kv = _mm_set1_ps(r->K);
    const __m128 bv = _mm_loadu_ps(r->b), Pv = _mm_loadu_ps(r->P);
    float* pre = r->pre.get();
    float* l1 = r->line[0].get();
    float* l2 = r->line[1].get();
    float* l3 = r->line[2].get();
    float* l4 = r->line[3].get();
    const int pm = r->pre_size - 1, lm = r->line_size - 1;
    int w = r->w, u1 = r->u1, u2 = r->u2, e = r->e;
    int q1 = r->q[0], q2 = r->q[1], q3 = r->q[2], q4 = r->q[3];
    int a1 = r->a[0], a2 = r->a[1], a3 = r->a[2], a4 = r->a[3];
    __m128 h = _mm_loadu_ps(r->h), o = _mm_loadu_ps(r->o), y = _mm_loadu_ps(r->y);
    alignas(16) float yl[4], nl[4], al[4];
    _mm_store_ps(yl, y);
    t_smooth_var dry = r->dry, wet = r->wet;
    bool tail = r->tail;

    // Per sample.
    denormal_noise::BlockRun noise;
    const float* window = r->noise_window.at(0);
    const __m128 sign = _mm_set1_ps(-0.0f), magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 max_input = _mm_set1_ps(kMaxInput), half = _mm_set1_ps(0.5f), cross = _mm_set1_ps(kCrossTap);

    // Sample i at place j of its stretch, as one step of the whole network.
    auto one_sample = [&](int i, int j) __attribute__((always_inline)) {
        const float xl = std::fabs(in_l[i]) <= kMaxInput ? in_l[i] : 0.0f;
        const float xr = std::fabs(in_r[i]) <= kMaxInput ? in_r[i] : 0.0f;
        if (ramping) {
            const bool stepped = dry.remaining != 0 || wet.remaining != 0;
            smooth_step(dry);
            smooth_step(wet);
            if (!stepped) {
                ramping = false;
                tail = false;
            }
        }

        float* const frame = pre + w + 2 * j;
        const float* const t1 = pre + u1 + 2 * j; // T1 frames ago
        const float* const t2 = pre + u2 + 2 * j; // T2 frames ago
        frame[0] = xl;
        frame[1] = xr;
        const float tl1 = t1[0], tr1 = t1[1];
        const float tl2 = t2[0], tr2 = t2[1];

        const float x = xl + xr;
        const float s = 0.5f * (yl[0] + yl[1] + yl[2] + yl[3]);
        const __m128 d = _mm_setr_ps(l1[a1 + j], l2[a2 + j], l3[a3 + j], l4[a4 + j]);

        // A Householder reflection of the filtered outputs, rotated by one line, plus
        // the taps: line k takes x + c d + noise + (y of line k + 1 - s) +- a tap.
        const __m128 rotated = _mm_shuffle_ps(y, y, _MM_SHUFFLE(0, 3, 2, 1));
        __m128 v = _mm_add_ps(_mm_set1_ps(x), _mm_mul_ps(cv, d));
        v = _mm_add_ps(v, _mm_loadu_ps(noise.next4(window)));
        v = _mm_add_ps(v, _mm_sub_ps(rotated, _mm_set1_ps(s)));
        v = _mm_add_ps(v, _mm_setr_ps(tl1, -tr1, tl2, -tr2));

        // Schroeder allpass at each line's head.
        _mm_store_ps(nl, v);
        _mm_store_ps(al, _mm_sub_ps(d, _mm_mul_ps(cv, v)));
        l1[q1 + j] = nl[0], l1[a1 + j] = al[0];
        l2[q2 + j] = nl[1], l2[a2 + j] = al[1];
        l3[q3 + j] = nl[2], l3[a3 + j] = al[2];
        l4[q4 + j] = nl[3], l4[a4 + j] = al[3];

        const int ej = e + j;
        const __m128 z = _mm_setr_ps(l1[ej], l2[ej], l3[ej], l4[ej]);

        // High-pass against low-frequency build-up, then the damping low-pass.
        h = _mm_mul_ps(Kv, _mm_sub_ps(_mm_add_ps(h, z), o));
        o = z;
        y = _mm_add_ps(_mm_mul_ps(bv, h), _mm_mul_ps(Pv, y));
        _mm_store_ps(yl, y);

        out_l[i] = wet.current * kLeftWetTrim * (yl[0] - yl[1] + yl[2] - yl[3] + tl1 + kCrossTap * tl2) +
                   dry.current * xl;
        out_r[i] = wet.current * (yl[0] + yl[1] - yl[2] - yl[3] + tr2 + kCrossTap * tr1) + dry.current * xr;
    };

    // Four samples at a time, each value computed by the operations one_sample does, in
    // its order, only lane by lane across the four samples rather than across the four
    // lines. What the four samples read from the rings was written before them when every
    // reader trails every writer by four or more: then the reads and writes of the four
    // may come in any order. Only the network's own recursion (h, o, y) runs sample by
    // sample, the lines in the lanes.
    auto trails = [](int writer, int reader, int mask, int step) {
        const int gap = (writer - reader) & mask;
        return gap >= 4 * step && gap <= mask + 1 - 4 * step;
    };
    bool grouped = trails(w, u1, pm, 2) && trails(w, u2, pm, 2) && trails(q1, e, lm, 1) &&
                   trails(q2, e, lm, 1) && trails(q3, e, lm, 1) && trails(q4, e, lm, 1);
    for (int k = 0; k < 4; ++k)
        grouped = grouped && trails(r->q[k], r->a[k], lm, 1) && trails(r->a[k], e, lm, 1);
    auto four_samples = [&](int i, int j) __attribute__((always_inline)) {
        __m128 xl = _mm_loadu_ps(in_l + i), xr = _mm_loadu_ps(in_r + i);
        xl = _mm_and_ps(xl, _mm_cmple_ps(_mm_and_ps(xl, magnitude), max_input));
        xr = _mm_and_ps(xr, _mm_cmple_ps(_mm_and_ps(xr, magnitude), max_input));
        float* const frame = pre + w + 2 * j;
        _mm_storeu_ps(frame, _mm_unpacklo_ps(xl, xr));
        _mm_storeu_ps(frame + 4, _mm_unpackhi_ps(xl, xr));
        const __m128 t1a = _mm_loadu_ps(pre + u1 + 2 * j), t1b = _mm_loadu_ps(pre + u1 + 2 * j + 4);
        const __m128 t2a = _mm_loadu_ps(pre + u2 + 2 * j), t2b = _mm_loadu_ps(pre + u2 + 2 * j + 4);
        const __m128 tl1 = _mm_shuffle_ps(t1a, t1b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 tr1 = _mm_shuffle_ps(t1a, t1b, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 tl2 = _mm_shuffle_ps(t2a, t2b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 tr2 = _mm_shuffle_ps(t2a, t2b, _MM_SHUFFLE(3, 1, 3, 1));

        // The recursion: the lines' outputs of each sample, a row per sample.
        __m128 z0 = _mm_loadu_ps(l1 + e + j), z1 = _mm_loadu_ps(l2 + e + j), z2 = _mm_loadu_ps(l3 + e + j),
               z3 = _mm_loadu_ps(l4 + e + j);
        _MM_TRANSPOSE4_PS(z0, z1, z2, z3);
        const __m128 before = y;
        __m128 rows[4];
        for (int k = 0; k < 4; ++k) {
            const __m128 z = k == 0 ? z0 : k == 1 ? z1 : k == 2 ? z2 : z3;
            h = _mm_mul_ps(Kv, _mm_sub_ps(_mm_add_ps(h, z), o));
            o = z;
            y = _mm_add_ps(_mm_mul_ps(bv, h), _mm_mul_ps(Pv, y));
            rows[k] = y;
        }
        // Each line across the four samples: y before each sample, and after it.
        __m128 p0 = before, p1 = rows[0], p2 = rows[1], p3 = rows[2];
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        __m128 y0 = rows[0], y1 = rows[1], y2 = rows[2], y3 = rows[3];
        _MM_TRANSPOSE4_PS(y0, y1, y2, y3);

        // The lines' heads: the noise of each line across the four samples.
        __m128 n0 = _mm_loadu_ps(noise.next4(window)), n1 = _mm_loadu_ps(noise.next4(window)),
               n2 = _mm_loadu_ps(noise.next4(window)), n3 = _mm_loadu_ps(noise.next4(window));
        _MM_TRANSPOSE4_PS(n0, n1, n2, n3);
        const __m128 x = _mm_add_ps(xl, xr);
        const __m128 s = _mm_mul_ps(half, _mm_add_ps(_mm_add_ps(_mm_add_ps(p0, p1), p2), p3));
        auto head = [&](float* line, int a, int q, __m128 noise_k, __m128 next_line, __m128 tap)
            __attribute__((always_inline)) {
            const __m128 d = _mm_loadu_ps(line + a + j);
            __m128 v = _mm_add_ps(x, _mm_mul_ps(cv, d));
            v = _mm_add_ps(v, noise_k);
            v = _mm_add_ps(v, _mm_sub_ps(next_line, s));
            v = _mm_add_ps(v, tap);
            _mm_storeu_ps(line + q + j, v);
            _mm_storeu_ps(line + a + j, _mm_sub_ps(d, _mm_mul_ps(cv, v)));
        };
        head(l1, a1, q1, n0, p1, tl1);
        head(l2, a2, q2, n1, p2, _mm_xor_ps(tr1, sign));
        head(l3, a3, q3, n2, p3, tl2);
        head(l4, a4, q4, n3, p0, _mm_xor_ps(tr2, sign));

        const __m128 wl = _mm_set1_ps(wet.current * kLeftWetTrim), wr = _mm_set1_ps(wet.current);
        const __m128 dv = _mm_set1_ps(dry.current);
        const __m128 sl = _mm_add_ps(_mm_add_ps(_mm_sub_ps(_mm_add_ps(_mm_sub_ps(y0, y1), y2), y3), tl1),
                                     _mm_mul_ps(cross, tl2));
        const __m128 sr = _mm_add_ps(_mm_add_ps(_mm_sub_ps(_mm_sub_ps(_mm_add_ps(y0, y1), y2), y3), tr2),
                                     _mm_mul_ps(cross, tr1));
        _mm_storeu_ps(out_l + i, _mm_add_ps(_mm_mul_ps(wl, sl), _mm_mul_ps(dv, xl)));
        _mm_storeu_ps(out_r + i, _mm_add_ps(_mm_mul_ps(wr, sr), _mm_mul_ps(dv, xr)));
    };

    // Stretches in which no ring index wraps: inside one, the indices are their value
    // at its start plus the sample's place in it, and wrap once at its end.
    for (int i = 0; i < n;) {
        int len = n - i;
        for (int x : {q1, q2, q3, q4, a1, a2, a3, a4, e})
            len = std::min(len, lm + 1 - x);
        for (int x : {w, u1, u2}) // even: a frame's two samples never straddle the end
            len = std::min(len, (pm + 1 - x) / 2);
        int j = 0;
        for (; j < len && ramping; ++j, ++i)
            one_sample(i, j);
        if (grouped)
            for (; j + 4 <= len; j += 4, i += 4)
                four_samples(i, j);
        if (j < len) _mm_store_ps(yl, y);
        for (; j < len; ++j, ++i)
            one_sample(i, j);
        w = (w + 2 * len) & pm, u1 = (u1 + 2 * len) & pm, u2 = (u2 + 2 * len) & pm;
        q1 = (q1 + len) & lm, q2 = (q2 + len) & lm, q3 = (q3 + len) & lm, q4 = (q4 + len) & lm;
        a1 = (a1 + len) & lm, a2 = (a2 + len) & lm, a3 = (a3 + len) & lm, a4 = (a4 + len) & lm;
        e = (e + len) & lm;
    }

    r->w = w, r->u1 = u1, r->u2 = u2, r->e = e;
    r->q[0] = q1, r->q[1] = q2, r->q[2] = q3, r->q[3] = q4;
    r->a[0] = a1, r->a[1] = a2, r->a[2] = a3, r->a[3] = a4;
    _mm_storeu_ps(r->h, h);
    _mm_storeu_ps(r->o, o);
    _mm_storeu_ps(r->y, y);
    r->dry = dry, r->wet = wet;
    r->tail = tail;
}

// ---- messages ----

void switch_bypass(t_reverberator* r, bool on) {
    if (r->bypassed) {
        if (!on) return;
        // Switching on starts from empty rings and fades the wet signal in.
        full_reset(r);
        r->dry.ramp_steps = r->wet.ramp_steps = ramp_steps(r);
        r->dry.current = r->dry.target = 1;
        r->wet.current = r->wet.target = 0;
        r->dry.remaining = r->wet.remaining = 0;
        set_mix_targets(r);
        r->bypassed = false;
    } else if (!on) {
        // Switching off lets the wet share fade out while the network keeps running.
        smooth_set_target(r->dry, 1);
        smooth_set_target(r->wet, 0);
        r->tail = true;
        r->bypassed = true;
    }
}

void receive_size(t_reverberator* r, float value) {
    const float old = r->size.value();
    // Values 0..3 name the quarters: controllers 16, 48, 80, 112.
    const float position = std::clamp(std::trunc(value * 32 + 16), 0.0f, 127.0f);
    r->size.set_controller(static_cast<int>(position));
    const float now = r->size.value();
    for (int k = 0; k < 4; ++k) {
        const float lo = 0.25f * k, hi = 0.25f * (k + 1);
        const bool holds_now = now >= lo && now <= hi;
        const bool held = old >= lo && old <= hi;
        if (holds_now && !held) {
            r->ratio = kRatioQuarter[k];
            full_reset(r);
            return;
        }
    }
}

int reverberator_receive(t_module* m, t_message* msg) {
    auto* r = static_cast<t_reverberator*>(m);
    if (msg->kind != kMessageInt && msg->kind != kMessageFloat) return 0;
    const float value = message_position(*msg);
    if (!std::isfinite(value)) return 0;
    // Writers send positions 0..127; anything beyond is held at the ends.
    const int c = static_cast<int>(std::clamp(std::trunc(value), 0.0f, 127.0f));
    switch (msg->param_id) {
    case 1:
        receive_size(r, value);
        break;
    case 2:
        r->decay.set_controller(c);
        // A decay move scales by the square of the ratio; a full reset by its 1.5th power.
        compute_loop_gains(r, r->decay.value() * r->ratio * r->ratio);
        compute_damping(r);
        break;
    case 3:
        r->low_freq_cutoff.set_controller(c);
        compute_high_pass(r);
        break;
    case 4:
        // The message scale is inverted: 0 is the brightest.
        r->cutoff.set_controller(127 - c);
        compute_damping(r);
        break;
    case 5:
        r->diffusion.set_controller(c);
        break;
    case 6:
        r->mix.set_controller(c);
        set_mix_targets(r);
        break;
    case 7:
        switch_bypass(r, c != 0);
        break;
    default:
        break;
    }
    return 0;
}

int reverberator_get_message(t_module* m, int id, t_message* out) {
    auto* r = static_cast<t_reverberator*>(m);
    int v = 0;
    switch (id) {
    case 1: {
        const float s = r->size.value();
        v = s < 0.25f ? 0 : s < 0.5f ? 1 : s < 0.75f ? 2 : 3;
        break;
    }
    case 2:
        v = r->decay.controller();
        break;
    case 3:
        v = r->low_freq_cutoff.controller();
        break;
    case 4:
        v = 127 - r->cutoff.controller();
        break;
    case 5:
        v = r->diffusion.controller();
        break;
    case 6:
        v = r->mix.controller();
        break;
    case 7:
        v = r->bypassed ? 0 : 1;
        break;
    default:
        return 1;
    }
    *out = make_int_message(m->id, id, std::clamp(v, 0, 127));
    return 0;
}

// ---- settings text ----

void reverberator_write(t_module* m, KelTextWriter& out, const std::string& indent) {
    auto* r = static_cast<t_reverberator*>(m);
    const struct {
        const char* key;
        std::string value;
    } lines[] = {
        {" decay            ", r->decay.value_text()},
        {" cutoff           ", r->cutoff.value_text()},
        {" diffusion        ", r->diffusion.value_text()},
        {" size             ", r->size.value_text()},
        {" size_ratio       ", format_float(r->ratio)},
        {" low_freq_cutoff  ", r->low_freq_cutoff.value_text()},
        {" mix              ", r->mix.value_text()},
        {" bypass           ", r->bypassed ? "1" : "0"},
    };
    for (const auto& l : lines) {
        out << indent << l.key << l.value << '\n';
        out.flush();
    }
}

void reverberator_read(t_module* m, KelTextReader& in) {
    auto* r = static_cast<t_reverberator*>(m);
    const bool was_running = !r->bypassed;
    const float old_ratio = r->ratio;
    bool recognised = false, bypass_read = false;
    std::string_view key, text;
    while (module_next_setting(in, key, text)) {
        Parameter* p = nullptr;
        if (key == "decay")
            p = &r->decay;
        else if (key == "cutoff")
            p = &r->cutoff;
        else if (key == "low_freq_cutoff")
            p = &r->low_freq_cutoff;
        else if (key == "diffusion")
            p = &r->diffusion;
        else if (key == "size")
            p = &r->size;
        else if (key == "mix")
            p = &r->mix;
        if (p) {
            float v = 0;
            if (!parse_float(text, v) || !std::isfinite(v)) continue;
            p->set_value(v);
            if (p == &r->mix) jump_mix(r);
            recognised = true;
        } else if (key == "size_ratio") {
            float v = 0;
            if (!parse_float(text, v) || !std::isfinite(v)) continue;
            r->ratio = std::clamp(v, kMinRatio, kMaxRatio);
            recognised = true;
        } else if (key == "bypass") {
            int v = 0;
            if (!parse_int(text, v)) continue;
            r->bypassed = v > 0;
            bypass_read = recognised = true;
        }
    }
    if (recognised) {
        if (!bypass_read) r->bypassed = false;
        // A text that leaves the reverb running also ends a switch-off fade that was
        // under way, so the wet signal is heard at the mix the module holds.
        r->tail = false;
        if (!r->bypassed) jump_mix(r);
        if (was_running && !r->bypassed && r->ratio == old_ratio && lengths_current(r)) {
            // The same room, still running (a program changed while keys sound): the
            // new settings take over the sound that is in it, as after a reset but
            // without emptying the lines, so that the tail rings on.
            compute_loop_gains(r, r->decay.value() * std::pow(r->ratio, 1.5f));
            compute_high_pass(r);
            compute_damping(r);
        } else {
            full_reset(r);
        }
    }
    for (int id : {2, 4, 5, 1, 3, 6, 7})
        module_tell(m, id);
}

// ---- sample rate and reset ----

// The new rate takes effect at the next reset. Rings only grow, so the delays in use
// keep fitting; grown rings start empty, with the delays in use.
void reverberator_set_sample_rate(t_module* m, float rate) {
    auto* r = static_cast<t_reverberator*>(m);
    if (!(rate >= kMinRate && rate <= kMaxRate)) {
        KEL_WARNING("reverberator %s: sample rate %g ignored\n", r->name.c_str(), double(rate));
        return;
    }
    if (std::trunc(rate) > r->capacity_rate) {
        if (!allocate_rings(r, std::trunc(rate))) {
            KEL_ERROR("can't allocate memory for module %s\n", r->name.c_str());
            return;
        }
        place_positions(r);
        for (int k = 0; k < 4; ++k)
            r->h[k] = r->o[k] = r->y[k] = 0;
    }
    r->fs = std::trunc(rate);
    // The mix glides over 100 ms at every rate: a glide under way starts again from where
    // it stands, as long as at the new rate.
    r->dry.ramp_steps = r->wet.ramp_steps = ramp_steps(r);
    if (r->dry.remaining > 0) smooth_set_target(r->dry, r->dry.target);
    if (r->wet.remaining > 0) smooth_set_target(r->wet, r->wet.target);
}

void reverberator_reset(t_module* m) {
    full_reset(static_cast<t_reverberator*>(m));
}

void reverberator_tick(t_module*) {}

} // namespace

int reverberator_delay_length(int index, float scale, float rate) {
    if (index < 0 || index > 9) return 0;
    // In single precision, as the lengths were tuned: 0.000022675737 is 1/44100.
    const float scaled = static_cast<float>(kBaseLength[index]) * scale * rate * 0.000022675737f;
    int n = scaled > 0 ? static_cast<int>(scaled) : 0;
    if (n < 4) return n;
    while (!is_prime(n))
        --n;
    return n;
}

t_module* reverberator_create(std::string_view line) {
    float rate = 0;
    std::string name;
    {
        KelDescriptor d(line);
        if (!(d.f(rate) && d.skip_d() && d.s(name))) return nullptr;
    }
    if (!(rate >= kMinRate && rate <= kMaxRate)) {
        KEL_WARNING("reverberator %s: sample rate %g out of range\n", name.c_str(), double(rate));
        return nullptr;
    }
    auto* r = module_alloc<t_reverberator>(2, 2);
    if (!r) {
        KEL_ERROR("can't alloacate memory for module %s\n", name.c_str());
        return nullptr;
    }
    r->type_name = "reverberator";
    r->name = name;
    r->fs = std::trunc(rate);
    if (!allocate_rings(r, r->fs)) {
        KEL_ERROR("can't allocate memory for module %s\n", name.c_str());
        module_free(r);
        return nullptr;
    }
    r->ratio = 1;
    compute_lengths(r);
    place_positions(r);
    compute_loop_gains(r, r->decay.value());
    compute_high_pass(r);
    compute_damping(r);
    jump_mix(r);

    r->process = reverberator_process;
    r->tick = reverberator_tick;
    r->receive_message = reverberator_receive;
    r->get_message = reverberator_get_message;
    r->write_parameters = reverberator_write;
    r->read_parameters = reverberator_read;
    r->set_sample_rate = reverberator_set_sample_rate;
    r->reset = reverberator_reset;

    // Through the first quarter and back: the module ends at controller 48, ratio 1,
    // with clean rings.
    for (int v : {0, 1}) {
        t_message msg = make_int_message(0, 1, v);
        reverberator_receive(r, &msg);
    }
    module_register_parameter(r, &r->mix, 0);
    return r;
}
