#include "modules/level.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "engine/modular.h"
#include "modules/sample_rate.h"

namespace {

constexpr int kLights = 15;
constexpr int kCountdown = 1057; // the display updates every 1059th sample

// Where the meter's scale steps up to v: 10^((v - 127) / 80).
const std::array<float, 128> kStepEdge = [] {
    std::array<float, 128> e{};
    for (int v = 0; v < 128; ++v)
        e[v] = static_cast<float>(std::pow(10.0, (v - 127) / 80.0));
    return e;
}();

// a >= b ? a : fallen, without a branch: a level that decays, or ripples with a low note,
// meets its peak now on one side, now on the other, and a branch on it would guess wrong
// group after group. (The same values: a NaN takes `fallen`, as the comparison fails.)
inline float risen_or_fallen(float a, float b, float fallen) {
    const __m128 va = _mm_set_ss(a), rose = _mm_cmpge_ss(va, _mm_set_ss(b));
    return _mm_cvtss_f32(_mm_or_ps(_mm_and_ps(rose, va), _mm_andnot_ps(rose, _mm_set_ss(fallen))));
}

// The last step to_scale() found and the range of x that surely stays in it (empty at
// first: NaN bounds).
struct t_scale_memo {
    float low = std::numeric_limits<float>::quiet_NaN(), high = low;
    int value = 0;
};

struct t_level : t_module {
    float rate = 44100;
    float k = 0;                // 2 pi / rate: the smoothing coefficient
    float keep8 = 1, fall8 = 1; // (1 - k)^8 and (1 - k/7)^8: eight samples' steps at once
    float a = 0;                // smoothed level of twice the rectified signal
    float b = 0;                // peak, falling seven times slower than a moves
    bool lights[kLights] = {};
    bool reported_lights[kLights] = {};
    int reported_level = 0, reported_peak = 0, reported_clip = 0;
    int countdown = kCountdown;
    t_scale_memo level_memo, peak_memo;
};

int to_scale(float x) { // 0..127, four steps per dB
    return std::clamp(position_to_int(127 + 80 * std::log10(x + 1e-10f)), 0, 127);
}

// to_scale(x) once x has left the memo's guarded range (below). A level that ripples
// about a step's edge, as a low note's does block by block, moves into the step next to
// it and back: that step's guarded range answers without the logarithm too.
[[gnu::noinline]] int to_scale_moved(float x, t_scale_memo& memo) {
    const auto low = [](int v) {
        return v == 0 ? -std::numeric_limits<float>::infinity() : kStepEdge[v] * 1.0001f;
    };
    const auto high = [](int v) {
        return v == 127 ? std::numeric_limits<float>::infinity() : kStepEdge[v + 1] * 0.9999f;
    };
    int v = memo.value + (x > memo.high ? 1 : -1); // out of range while the memo is empty
    if (!(v >= 0 && v <= 127 && x >= low(v) && x <= high(v))) v = to_scale(x);
    memo.value = v;
    memo.low = low(v);
    memo.high = high(v);
    return v;
}
// to_scale(x) without its logarithm while x stays well inside the step it was last in:
// the level moves a fraction of a step per block. The step's edges lie at
// 10^((v - 127) / 80); 1e-4 of x is 0.0035 of a step, hundreds of times the rounding of
// the float logarithm, so inside the guarded range the result cannot differ.
inline int to_scale(float x, t_scale_memo& memo) {
    return x >= memo.low && x <= memo.high ? memo.value : to_scale_moved(x, memo);
}

void update_display(t_level* l) {
    // Lights 3 dB apart; the 15th lights only through the peak.
    int n = std::clamp(position_to_int(14 + (20.0f / 3) * std::log10(l->a + 1e-10f)), 0, 14);
    for (int j = 0; j < n; ++j)
        l->lights[j] = true;
    if (l->b > l->a) {
        int m = position_to_int(14 + (20.0f / 3) * std::log10(l->b + 1e-10f));
        if (m > 14)
            l->lights[14] = true;
        else if (m >= 1)
            l->lights[m] = true; // the peak light sits above the bar
    }
    for (int j = 0; j < kLights; ++j) {
        if (l->lights[j] != l->reported_lights[j]) {
            l->reported_lights[j] = l->lights[j];
            module_report(l, j + 1, l->lights[j] ? 1.0f : 0.0f);
        }
        l->lights[j] = false;
    }
    int clip = l->b > 1 ? 1 : 0;
    if (clip != l->reported_clip) {
        l->reported_clip = clip;
        module_report(l, kLevelReportClip, static_cast<float>(clip));
    }
}

void level_process(t_module* m, int n) {
    if (m->persistence <= 0) return;
    auto* l = static_cast<t_level*>(m);
    const float* in = module_input(m, 1);
    // a += k (|2x| - a) per sample. The smoothing (k = 2 pi / rate) lies far below the
    // audio band, so groups of eight samples take one step on their mean with the pole
    // of eight steps, and the peak follows a group by group; a short block's last
    // samples step one by one.
    const float k = l->k, keep = 1 - k, fall = 1 - k / 7;
    const float keep8 = l->keep8, fall8 = l->fall8, gain8 = (1 - keep8) * 0.25f; // 2 |x| / 8
    const float k2 = 2 * k;
    float a = l->a, b = l->b;
    const float b_at_start = b;
    int countdown = l->countdown;
    int i = 0;
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (; i + 8 <= n; i += 8) {
        // The group's sum as a tree, four lanes wide (a meter: no output depends on it).
        __m128 s4 = _mm_add_ps(_mm_and_ps(_mm_loadu_ps(in + i), magnitude),
                               _mm_and_ps(_mm_loadu_ps(in + i + 4), magnitude));
        s4 = _mm_add_ps(s4, _mm_movehl_ps(s4, s4));
        const float sum = _mm_cvtss_f32(_mm_add_ss(s4, _mm_shuffle_ps(s4, s4, _MM_SHUFFLE(1, 1, 1, 1))));
        a = keep8 * a + gain8 * sum;
        b = risen_or_fallen(a, b, b * fall8);
        countdown -= 8;
        if (countdown < 0) {
            // The display every 1059 samples, give or take the group.
            l->a = a, l->b = b;
            update_display(l);
            countdown += kCountdown + 2;
        }
    }
    for (; i < n; ++i) {
        a = keep * a + k2 * std::fabs(in[i]);
        b = risen_or_fallen(a, b, b * fall);
        if (--countdown < 0) {
            l->a = a, l->b = b;
            update_display(l);
            countdown += kCountdown + 2;
        }
    }
    l->countdown = countdown;
    // A silent output decays both towards zero: stop before they turn denormal.
    if (a < 1e-20f) a = 0;
    if (b < 1e-20f) b = 0;
    l->a = a;
    int level = to_scale(a, l->level_memo);
    if (level != l->reported_level) {
        l->reported_level = level;
        module_report(m, kLevelReportLevel, static_cast<float>(level));
    }
    if (b != b_at_start) {
        b = std::min(b, 1.0f);
        int peak = to_scale(b, l->peak_memo);
        if (peak != l->reported_peak) {
            l->reported_peak = peak;
            module_report(m, kLevelReportPeak, static_cast<float>(peak));
        }
    }
    l->b = b;
}

void level_read(t_module* m, KelTextReader& in) {
    auto* l = static_cast<t_level*>(m);
    module_skip_block(in);
    // A fresh sound starts with a dark meter on the panel.
    l->reported_clip = l->reported_level = l->reported_peak = 0;
    module_report(m, kLevelReportClip, 0);
    module_report(m, kLevelReportLevel, 0);
    module_report(m, kLevelReportPeak, 0);
}

void level_set_rate(t_module* m, float rate) {
    auto* l = static_cast<t_level*>(m);
    // The smoothing step k = 2 pi / rate must stay well below 1, or the level overshoots,
    // grows without bound and turns into NaN.
    if (usable_rate(rate)) {
        l->rate = rate;
        l->k = 6.2831855f / rate;
        l->keep8 = static_cast<float>(std::pow(1.0 - l->k, 8));
        l->fall8 = static_cast<float>(std::pow(1.0 - l->k / 7, 8));
    }
}

} // namespace

t_module* level_create(std::string_view line) {
    KelDescriptor d(line);
    float rate = 0;
    std::string name;
    if (!d.f(rate) || !d.skip_d() || !d.s(name)) return nullptr;
    auto* l = module_alloc<t_level>(1, 0);
    if (!l) return nullptr;
    l->type_name = "level";
    l->name = name;
    level_set_rate(l, 44100); // until the line's rate, if it is one
    level_set_rate(l, rate);
    l->process = level_process;
    l->receive_message = module_ignore_message;
    l->write_parameters = module_write_nothing;
    l->read_parameters = level_read;
    l->set_sample_rate = level_set_rate;
    return l;
}
