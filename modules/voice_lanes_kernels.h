#pragma once
// The per-sample arithmetic of the voice modules for W lanes at once, written once and
// compiled by each path's source (voice_lanes_<path>.cpp) with that path's instruction
// set. The operations and their order are those of the modules' own per-sample formulas,
// lane by lane: the kernels must give the same bits for every W.
//
// Everything here has internal linkage: each path's object file keeps its own copy, so
// the linker can never hand a wider path's code to a narrower processor. No function of
// the standard library is used for the same reason (its index sequences are types only).
#include <cstdint>
#include <utility>

#include <emmintrin.h>
#if defined(__AVX__)
#include <immintrin.h>
#endif

#include "modules/voice_lanes.h"

// Wide vectors pass between these internal functions by value, inlined; no calling
// convention of ours depends on how they would be passed otherwise. (Only the path
// sources include this header, so the setting stays with them.)
#pragma GCC diagnostic ignored "-Wpsabi"

namespace voice_lanes {
namespace {

template <int W> struct V {
    typedef float f __attribute__((vector_size(4 * W)));
    typedef double d __attribute__((vector_size(8 * W)));
    typedef int32_t i __attribute__((vector_size(4 * W)));
    typedef int64_t l __attribute__((vector_size(8 * W)));
    typedef uint32_t u __attribute__((vector_size(4 * W)));
};

template <class T> [[gnu::always_inline]] inline T load(const void* p) {
    T v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class T> [[gnu::always_inline]] inline void store(void* p, T v) {
    __builtin_memcpy(p, &v, sizeof v);
}
// m ? a : b, lane by lane (m is 0 or -1 per lane).
template <int W>
[[gnu::always_inline]] inline typename V<W>::f pick(typename V<W>::i m, typename V<W>::f a,
                                                    typename V<W>::f b) {
    using I = typename V<W>::i;
    return (typename V<W>::f)(((I)a & m) | ((I)b & ~m));
}
template <int W>
[[gnu::always_inline]] inline typename V<W>::d pick(typename V<W>::l m, typename V<W>::d a,
                                                    typename V<W>::d b) {
    using L = typename V<W>::l;
    return (typename V<W>::d)(((L)a & m) | ((L)b & ~m));
}
template <int W>
[[gnu::always_inline]] inline typename V<W>::f awake_only(typename V<W>::i asleep, typename V<W>::f a) {
    return (typename V<W>::f)((typename V<W>::i)a & ~asleep);
}

// ---- mallet: four one-pole stages, s = g * input - k * s ----

template <int W, bool onto_noise> void mallet_kernel(t_mallet_lanes& L, const float* noise, int n, float* x) {
    using F = typename V<W>::f;
    using I = typename V<W>::i;
    F s1 = load<F>(L.s[0]), s2 = load<F>(L.s[1]), s3 = load<F>(L.s[2]), s4 = load<F>(L.s[3]);
    const F g12 = load<F>(L.g12), k12 = load<F>(L.k12), g34 = load<F>(L.g34), k34 = load<F>(L.k34);
    const I asleep = load<I>(L.asleep);
    F u = load<F>(L.u0);
    for (int k = 0; k < n; ++k) {
        if (k > 0) u = F{} + noise[k];
        s1 = u - k12 * s1;
        s2 = g12 * s1 - k12 * s2;
        s3 = g34 * s2 - k34 * s3;
        s4 = g34 * s3 - k34 * s4;
        // Asleep, the mallet hands on just the anti-denormal noise its first stage takes.
        float* xk = x + k * W;
        store(xk, (onto_noise ? F{} + noise[k] : load<F>(xk)) + pick<W>(asleep, u, s4));
    }
    store(L.s[0], pick<W>(asleep, load<F>(L.s[0]), s1));
    store(L.s[1], pick<W>(asleep, load<F>(L.s[1]), s2));
    store(L.s[2], pick<W>(asleep, load<F>(L.s[2]), s3));
    store(L.s[3], pick<W>(asleep, load<F>(L.s[3]), s4));
}

// ---- damper: two envelope stages times two stages of coloured noise ----

// One voice awake in lane 0 of a group of two, the other lane asleep: the voice's two
// envelope stages in one register beside its two noise stages, {e1, z1} and {e2, z2}, and
// its generator in an integer register, so that one voice's four recursions are two
// vector steps. The operations of damper_kernel, lane 0's, in their order; the asleep
// lane adds nothing and keeps its state, as there.
inline void damper_lane0(t_damper_lanes& L, const float* noise, int n, float* x) {
    using F4 = typename V<4>::f;
    F4 first = {L.e1[0], L.z1[0], 0.0f, 0.0f}, second = {L.e2[0], L.z2[0], 0.0f, 0.0f};
    const F4 feedback = {L.ef[0], L.nf[0], 0.0f, 0.0f}, gain = {L.eg[0], L.ng[0], 0.0f, 0.0f};
    const float ng = L.ng[0];
    uint32_t rs = L.random[0];
    float u = L.u0[0];
    for (int k = 0; k < n; ++k) {
        if (k > 0) u = 0.0f + noise[k];
        rs = rs * 214013u + 2531011u;
        const float r = static_cast<float>(static_cast<int32_t>((rs >> 16) & 0x7fffu)) * (1.0f / 32768);
        first = F4{u, ng * r, 0.0f, 0.0f} - feedback * first; // e1 = u - ef e1, z1 = ng r - nf z1
        second = gain * first - feedback * second;            // e2 = eg e1 - ef e2, z2 = ng z1 - nf z2
        float* xk = x + k * 2;
        xk[0] = xk[0] + second[1] * second[0];
        xk[1] = xk[1] + 0.0f;
    }
    L.e1[0] = first[0], L.z1[0] = first[1], L.e2[0] = second[0], L.z2[0] = second[1];
    L.random[0] = rs;
}

template <int W> void damper_kernel(t_damper_lanes& L, const float* noise, int n, float* x) {
    if constexpr (W == 2)
        if (L.asleep[1] != 0 && L.asleep[0] == 0) return damper_lane0(L, noise, n, x);
    using F = typename V<W>::f;
    using I = typename V<W>::i;
    using U = typename V<W>::u;
    F e1 = load<F>(L.e1), e2 = load<F>(L.e2), z1 = load<F>(L.z1), z2 = load<F>(L.z2);
    const F eg = load<F>(L.eg), ef = load<F>(L.ef), ng = load<F>(L.ng), nf = load<F>(L.nf);
    // The generator's states, in a register of four lanes for a group of two (the compiler
    // would multiply a register of two lane by lane, through the integer unit).
    using R = typename V<W == 2 ? 4 : W>::u;
    R rs;
    if constexpr (W == 2)
        rs = R{L.random[0], L.random[1], 0u, 0u};
    else
        rs = load<R>(L.random);
    const I asleep = load<I>(L.asleep);
    F u = load<F>(L.u0);
    // Sample k from the generator's state after it.
    const auto step = [&](int k, R state) __attribute__((always_inline)) {
        if (k > 0) u = F{} + noise[k];
        e1 = u - ef * e1;
        e2 = eg * e1 - ef * e2;
        U lanes;
        if constexpr (W == 2)
            lanes = __builtin_shufflevector(state, state, 0, 1);
        else
            lanes = state;
        const F r = __builtin_convertvector((I)((lanes >> 16) & 0x7fffu), F) * (1.0f / 32768);
        z1 = ng * r - nf * z1;
        z2 = ng * z1 - nf * z2;
        float* xk = x + k * W;
        store(xk, load<F>(xk) + awake_only<W>(asleep, z2 * e2));
    };
    // The generator steps by s -> s * 214013 + 2531011 (mod 2^32). Two samples per turn,
    // the second's state straight from the turn's first by the two steps in one (exact in
    // integers): the chain through the slow integer multiply is then one per two samples.
    constexpr uint32_t kA = 214013u, kC = 2531011u, kA2 = kA * kA, kC2 = kC * kA + kC;
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        const R first = rs * kA + kC;
        rs = rs * kA2 + kC2;
        step(k, first);
        step(k + 1, rs);
    }
    if (k < n) {
        rs = rs * kA + kC;
        step(k, rs);
    }
    store(L.e1, pick<W>(asleep, load<F>(L.e1), e1));
    store(L.e2, pick<W>(asleep, load<F>(L.e2), e2));
    store(L.z1, pick<W>(asleep, load<F>(L.z1), z1));
    store(L.z2, pick<W>(asleep, load<F>(L.z2), z2));
    U last;
    if constexpr (W == 2)
        last = __builtin_shufflevector(rs, rs, 0, 1);
    else
        last = rs;
    store(L.random, (U)pick<W>(asleep, (F)load<U>(L.random), (F)last));
}

// ---- fork: y = dx * gain - a2 * y2 - a1 * y1 per resonator, in double ----

// Floats to doubles, lane by lane. Eight lanes into one AVX-512 register take one
// instruction; left to itself, the compiler converts them in two halves and joins them.
template <int H> [[gnu::always_inline]] inline typename V<H>::d widen(typename V<H>::f v) {
#if defined(__AVX512F__)
    if constexpr (H == 8) return (typename V<H>::d)_mm512_maskz_cvtps_pd(0xff, (__m256)v);
#endif
    return __builtin_convertvector(v, typename V<H>::d);
}

// One resonator's next value from the excitation's difference dx and its two last
// values. The term of the sample before last comes first: the chain from one sample to
// the next is then one multiplication and one subtraction long.
template <class D> [[gnu::always_inline]] inline D resonate(D dx, D gain, D a2, D a1, D before_last, D last) {
    return (dx * gain - a2 * before_last) - a1 * last;
}

// A half lane group's resonator coefficients: per resonator r, y = dx * g_r - c_r * y2 - b_r * y1.
template <int H> struct ForkLoad {
    using D = typename V<H>::d;
    D g0, g1, g2, g3, b0, b1, b2, b3, c0, c1, c2, c3;
    ForkLoad(const t_fork_lanes& L, int o)
        : g0(load<D>(L.gain[0] + o)), g1(load<D>(L.gain[1] + o)), g2(load<D>(L.gain[2] + o)),
          g3(load<D>(L.gain[3] + o)), b0(load<D>(L.a1[0] + o)), b1(load<D>(L.a1[1] + o)),
          b2(load<D>(L.a1[2] + o)), b3(load<D>(L.a1[3] + o)), c0(load<D>(L.a2[0] + o)),
          c1(load<D>(L.a2[1] + o)), c2(load<D>(L.a2[2] + o)), c3(load<D>(L.a2[3] + o)) {}
};

// Doubles per half of a lane group: W/2 doubles fill one register of the path; a group
// of two lanes fits whole into one baseline register.
template <int W> constexpr int kForkHalf = W <= 2 ? W : W / 2;

// One half of the lane group at a time, and the resonators' states stay in registers
// through the run.
template <int W, bool tail> void fork_half(t_fork_lanes& L, int h, const float* x, int n, float* f) {
    constexpr int H = kForkHalf<W>;
    using F = typename V<H>::f;
    using D = typename V<H>::d;
    using I = typename V<H>::i;
    using Lm = typename V<H>::l;
    const int o = h * H;
    D y1[4], y2[4];
    for (int r = 0; r < 4; ++r)
        y1[r] = load<D>(L.y1[r] + o), y2[r] = load<D>(L.y2[r] + o);
    const ForkLoad<H> c(L, o);
    F x1 = load<F>(L.x1 + o), x2 = load<F>(L.x2 + o);
    D t1[3], t2[3], ta1[3], ta2[3];
    Lm ringing{};
    if (tail) {
        ringing = __builtin_convertvector(load<I>(L.tail + o), Lm);
        for (int r = 0; r < 3; ++r) {
            t1[r] = load<D>(L.ty1[r] + o), t2[r] = load<D>(L.ty2[r] + o);
            ta1[r] = load<D>(L.ta1[r] + o), ta2[r] = load<D>(L.ta2[r] + o);
        }
    }
    for (int k = 0; k < n; ++k) {
        const F xv = load<F>(x + k * W + o);
        const D dx = widen<H>(xv - x2);
        const D v0 = resonate(dx, c.g0, c.c0, c.b0, y2[0], y1[0]);
        const D v1 = resonate(dx, c.g1, c.c1, c.b1, y2[1], y1[1]);
        const D v2 = resonate(dx, c.g2, c.c2, c.b2, y2[2], y1[2]);
        const D v3 = resonate(dx, c.g3, c.c3, c.b3, y2[3], y1[3]);
        y2[0] = y1[0], y1[0] = v0, y2[1] = y1[1], y1[1] = v1;
        y2[2] = y1[2], y1[2] = v2, y2[3] = y1[3], y1[3] = v3;
        D y = v0 + v1 + v2 + v3;
        if constexpr (tail) {
            // What a taken-over voice still rang dies beside the new note, unexcited.
            D with_tail = y;
            for (int r = 0; r < 3; ++r) {
                const D t = (D{} - ta2[r] * t2[r]) - ta1[r] * t1[r];
                t2[r] = t1[r];
                t1[r] = t;
                with_tail = with_tail + t;
            }
            y = pick<H>(ringing, with_tail, y);
        }
        store(f + k * W + o, __builtin_convertvector(y, F));
        x2 = x1;
        x1 = xv;
    }
    for (int r = 0; r < 4; ++r)
        store(L.y1[r] + o, y1[r]), store(L.y2[r] + o, y2[r]);
    if (tail)
        for (int r = 0; r < 3; ++r)
            store(L.ty1[r] + o, t1[r]), store(L.ty2[r] + o, t2[r]);
    store(L.x1 + o, x1);
    store(L.x2 + o, x2);
}

// Without a tail, two samples per turn: a step writes its new values over the states
// of the sample before last, so the second step of the turn finds the roles swapped and
// no state is copied from one register into another. The same operations, in the same
// order, as fork_half.
template <int W> void fork_half_in_pairs(t_fork_lanes& L, int h, const float* x, int n, float* f) {
    constexpr int H = kForkHalf<W>;
    using F = typename V<H>::f;
    using D = typename V<H>::d;
    const int o = h * H;
    D p0 = load<D>(L.y1[0] + o), p1 = load<D>(L.y1[1] + o), p2 = load<D>(L.y1[2] + o),
      p3 = load<D>(L.y1[3] + o);
    D q0 = load<D>(L.y2[0] + o), q1 = load<D>(L.y2[1] + o), q2 = load<D>(L.y2[2] + o),
      q3 = load<D>(L.y2[3] + o);
    const ForkLoad<H> c(L, o);
    F x1 = load<F>(L.x1 + o), x2 = load<F>(L.x2 + o);
    // Sample k: `last` holds the states of the sample before, `older` those of the one
    // before that, and receives sample k's.
    const auto step = [&](int k, const D& last0, const D& last1, const D& last2, const D& last3, D& older0,
                          D& older1, D& older2, D& older3) __attribute__((always_inline)) {
        const F xv = load<F>(x + k * W + o);
        const D dx = widen<H>(xv - x2);
        older0 = resonate(dx, c.g0, c.c0, c.b0, older0, last0);
        older1 = resonate(dx, c.g1, c.c1, c.b1, older1, last1);
        older2 = resonate(dx, c.g2, c.c2, c.b2, older2, last2);
        older3 = resonate(dx, c.g3, c.c3, c.b3, older3, last3);
        store(f + k * W + o, __builtin_convertvector(older0 + older1 + older2 + older3, F));
        x2 = x1;
        x1 = xv;
    };
    int k = 0;
    for (; k + 2 <= n; k += 2) {
        step(k, p0, p1, p2, p3, q0, q1, q2, q3);     // q: sample k
        step(k + 1, q0, q1, q2, q3, p0, p1, p2, p3); // p: sample k + 1
    }
    const bool odd = k < n;
    if (odd) step(k, p0, p1, p2, p3, q0, q1, q2, q3); // q: the last sample
    double* const last[4] = {L.y1[0] + o, L.y1[1] + o, L.y1[2] + o, L.y1[3] + o};
    double* const older[4] = {L.y2[0] + o, L.y2[1] + o, L.y2[2] + o, L.y2[3] + o};
    store(odd ? older[0] : last[0], p0), store(odd ? older[1] : last[1], p1);
    store(odd ? older[2] : last[2], p2), store(odd ? older[3] : last[3], p3);
    store(odd ? last[0] : older[0], q0), store(odd ? last[1] : older[1], q1);
    store(odd ? last[2] : older[2], q2), store(odd ? last[3] : older[3], q3);
    store(L.x1 + o, x1);
    store(L.x2 + o, x2);
}

// A half whose lanes have no tail ringing runs without the tail: its lanes' tail slots
// hold zeros, and a lane that does not ring takes none of them.
template <int W> void fork_kernel(t_fork_lanes& L, bool tail, const float* x, int n, float* f) {
    constexpr int H = kForkHalf<W>;
    for (int h = 0; h < W / H; ++h) {
        bool rings = false;
        if (tail)
            for (int l = h * H; l < (h + 1) * H; ++l)
                rings = rings || L.tail[l] != 0;
        if (rings)
            fork_half<W, true>(L, h, x, n, f);
        else
            fork_half_in_pairs<W>(L, h, x, n, f);
    }
}

// ---- pickup: the three coil models ----

template <int W> struct PickUpLoad {
    using F = typename V<W>::f;
    F gain_in, symmetry, inv_distance, distance2, gain_out, filter_b, filter_a, rate, weight;
    explicit PickUpLoad(const t_pick_up_lanes& L)
        : gain_in(load<F>(L.gain_in)), symmetry(load<F>(L.symmetry)), inv_distance(load<F>(L.inv_distance)),
          distance2(load<F>(L.distance2)), gain_out(load<F>(L.gain_out)), filter_b(load<F>(L.filter_b)),
          filter_a(load<F>(L.filter_a)), rate(load<F>(L.rate)), weight(load<F>(L.weight)) {}
};

// The flux model, step by step: the scaled input, its leaky integral (the tip's
// position), the flux through the coil, and the coil's voltage from the flux's change.
template <class T> [[gnu::always_inline]] inline T flux_input(T gain_in, T x) {
    return gain_in * x * 5000.0f;
}
template <class T> [[gnu::always_inline]] inline T flux_integrate(T s, T s_prev, T u_prev, T b, T a) {
    return b * (s + s_prev) + a * u_prev;
}
template <class T> [[gnu::always_inline]] inline T flux_of(T s, T u, T symmetry, T inv_distance) {
    const T q = (symmetry + u) * inv_distance;
    const T q2 = q * q;
    return s * q * (0.0119986f * q2 + 0.82085538f) / (0.1894016f * q2 + 1.0f) * 7.142857e-05f;
}
template <class T> [[gnu::always_inline]] inline T flux_output(T flux, T flux_prev, T weight, T gain_out) {
    return (flux - flux_prev) * weight * gain_out;
}

template <int W>
void pick_up_flux(t_pick_up_lanes& L, const float* in, int n, const float* weights, float* p) {
    using F = typename V<W>::f;
    const PickUpLoad<W> c(L);
    F sp = load<F>(L.s_prev), up = load<F>(L.u_prev), np = load<F>(L.n_prev);
    for (int k = 0; k < n; ++k) {
        const F x = load<F>(in + k * W);
        const F v = weights ? load<F>(weights + k * W) : c.weight;
        const F s = flux_input(c.gain_in, x);
        const F u = flux_integrate(s, sp, up, c.filter_b, c.filter_a);
        const F nv = flux_of(s, u, c.symmetry, c.inv_distance);
        store(p + k * W, flux_output(nv, np, v, c.gain_out));
        sp = s, up = u, np = nv;
    }
    store(L.s_prev, sp);
    store(L.u_prev, up);
    store(L.n_prev, np);
}

// Models 1 and 1001 read the tip's position directly, with one history: the input of
// the sample before.
template <int W, class Model>
[[gnu::always_inline]] inline void pick_up_direct(t_pick_up_lanes& L, const float* in, int n,
                                                  const float* weights, float* p, Model model) {
    using F = typename V<W>::f;
    const PickUpLoad<W> c(L);
    F sp = load<F>(L.s_prev);
    for (int k = 0; k < n; ++k) {
        const F x = load<F>(in + k * W);
        const F v = weights ? load<F>(weights + k * W) : c.weight;
        const F s = c.gain_in * x;
        store(p + k * W, model(c, s, sp, v));
        sp = s;
    }
    store(L.s_prev, sp);
}

template <int W>
void pick_up_position(t_pick_up_lanes& L, const float* in, int n, const float* weights, float* p) {
    using F = typename V<W>::f;
    pick_up_direct<W>(L, in, n, weights, p, [](const PickUpLoad<W>& c, F s, F sp, F v) {
        const F q = (c.symmetry + s) * c.inv_distance;
        const F q2 = q * q;
        const F shape = q * (0.032329477f * q2 + 1.0590756f) / ((0.31450027f * q2 + 1.8034482f) * q2 + 1.0f);
        return shape * (s - sp) * c.rate * c.gain_out * 0.00013888889f * v;
    });
}

template <int W>
void pick_up_dipole(t_pick_up_lanes& L, const float* in, int n, const float* weights, float* p) {
    using F = typename V<W>::f;
    pick_up_direct<W>(L, in, n, weights, p, [](const PickUpLoad<W>& c, F s, F sp, F v) {
        const F q = c.symmetry + s;
        const F r = c.distance2 + q * q; // >= 0.01: the gap never closes
        F root;
        for (int l = 0; l < W; ++l)
            root[l] = __builtin_sqrtf(r[l]);
        return q / (r * root) * (s - sp) * c.rate * c.gain_out * c.distance2 * 0.00013888889f * v;
    });
}

// ---- one voice alone: the fork and the flux pickup in one pass ----

// Lane 0 of a group of W, whose fork has no tail and whose pickup's weight holds still.
// The fork's four resonators sit side by side, and the pickup's integrator runs in the
// same loop: the two recursions overlap instead of following one another, and one voice
// pays for no empty lanes. What follows the integrator (the flux and its change) runs
// afterwards, eight samples at a time, and the signal goes where deinterleave would take
// it: into `out` and onto `mix`, either of them null. Every value comes from the
// operations of fork_kernel, pick_up_flux and deinterleave in their order, so the bits
// are theirs.
template <int W>
void solo_fork_flux_run(t_fork_lanes& F, t_pick_up_lanes& P, const float* x, const float* noise, int n,
                        float* out, float* mix) {
    using F2 = typename V<2>::f;
    using F4 = typename V<4>::f;
    using F8 = typename V<8>::f;
    // Sample j's excitation: lane 0 of its row, or its noise twice.
    const auto excitation = [&](int j) __attribute__((always_inline)) {
        return x ? x[j * W] : noise[j] + noise[j];
    };
    const auto four = [](float v) { return F4{v, v, v, v}; };
    const auto eight = [](float v) { return F8{v, v, v, v, v, v, v, v}; };
    const float gain_in = P.gain_in[0], filter_b = P.filter_b[0], filter_a = P.filter_a[0];
    // (Vectors of one value are made once, outside the loops: the baseline builds them
    // through memory.)
    const F4 gain_in4 = four(gain_in), filter_b4 = four(filter_b);
    // The integrator's history: its input (in lane 3, and in every lane after a turn of
    // two) and output of the sample before.
    F4 s_before = four(P.s_prev[0]);
    float up = P.u_prev[0];
    // The integrator's input and output per sample, for the second pass. (The input takes
    // four lanes at a time, at most three past the run's end.)
    alignas(64) float s_run[kChunk + 4], u_run[kChunk];
    // The integrator over the vibrations of samples k to k + m - 1 (in lanes 0 to m - 1):
    // b * (s + s_prev) for all of them at once, then a * u_prev, one sample after the other.
    const auto integrate = [&](int k, F4 vibration, int m) __attribute__((always_inline)) {
        const F4 s = flux_input(gain_in4, vibration);
        if (m == 2) {
            const F4 fed = filter_b4 * (s + __builtin_shufflevector(s_before, s, 0, 4, 1, 5));
            const float u0 = fed[0] + filter_a * up, u1 = fed[1] + filter_a * u0;
            store(s_run + k, __builtin_shufflevector(s, s, 0, 1));
            store(u_run + k, F2{u0, u1});
            s_before = __builtin_shufflevector(s, s, 1, 1, 1, 1);
            up = u1;
            return;
        }
        const F4 fed = filter_b4 * (s + __builtin_shufflevector(s_before, s, 3, 4, 5, 6));
        store(s_run + k, s); // lanes past m are written over by the next turn, or never read
        for (int j = 0; j < m; ++j)
            u_run[k + j] = up = fed[j] + filter_a * up;
        if (m == 4)
            s_before = s;
        else
            s_before[3] = s[m - 1];
    };
    // The fork's resonators: `last` holds their states of the sample before, `older` those
    // of the one before that, and receives the new ones, so that a step copies no state
    // (as in fork_half_in_pairs). A sample's vibration is the sum of its four resonators,
    // in the order of the fork's kernel.
    int k = 0;
#if defined(__AVX__)
    // The four resonators in one register, four samples per turn.
    using D4 = typename V<4>::d;
    const auto lane0 = [&](const double(*a)[kMaxLanes]) { return D4{a[0][0], a[1][0], a[2][0], a[3][0]}; };
    D4 last = lane0(F.y1), older = lane0(F.y2);
    const D4 g = lane0(F.gain), a1 = lane0(F.a1), a2 = lane0(F.a2);
    // Each sample's excitation difference, in double, read straight into a register of four.
    alignas(64) double dx_run[kChunk];
    {
        // The first four after the last two of the run before; then four at a time, and
        // the rest one by one.
        int j = 0;
        if (n >= 4) {
            F4 now;
            if (!x) {
                const F4 v = load<F4>(noise);
                now = v + v;
            } else {
                now = F4{x[0], x[W], x[2 * W], x[3 * W]};
            }
            store(dx_run, __builtin_convertvector(now - F4{F.x2[0], F.x1[0], now[0], now[1]}, D4));
            j = 4;
        }
        if (!x)
            for (; j + 4 <= n; j += 4) {
                const F4 now = load<F4>(noise + j), before = load<F4>(noise + j - 2);
                store(dx_run + j, __builtin_convertvector((now + now) - (before + before), D4));
            }
        else if constexpr (W == 2)
            for (; j + 4 <= n; j += 4) {
                const F8 now = load<F8>(x + j * W), before = load<F8>(x + (j - 2) * W);
                store(dx_run + j,
                      __builtin_convertvector(__builtin_shufflevector(now - before, now, 0, 2, 4, 6), D4));
            }
        for (; j < n; ++j) {
            const float before = j >= 2 ? excitation(j - 2) : j == 0 ? F.x2[0] : F.x1[0];
            dx_run[j] = static_cast<double>(excitation(j) - before);
        }
    }
    const auto dx = [&](int j) __attribute__((always_inline)) {
        return (D4)_mm256_broadcast_sd(dx_run + j);
    };
    for (; k + 4 <= n; k += 4) {
        const D4 v0 = older = resonate(dx(k), g, a2, a1, older, last);
        const D4 v1 = last = resonate(dx(k + 1), g, a2, a1, last, older);
        const D4 v2 = older = resonate(dx(k + 2), g, a2, a1, older, last);
        const D4 v3 = last = resonate(dx(k + 3), g, a2, a1, last, older);
        // The four sums at once: resonators 0 and 1 of each sample, then 2, then 3.
        const D4 t0 = __builtin_shufflevector(v0, v1, 0, 4, 2, 6),
                 t1 = __builtin_shufflevector(v0, v1, 1, 5, 3, 7),
                 t2 = __builtin_shufflevector(v2, v3, 0, 4, 2, 6),
                 t3 = __builtin_shufflevector(v2, v3, 1, 5, 3, 7);
        const D4 first_two = __builtin_shufflevector(t0 + t1, t2 + t3, 0, 1, 4, 5);
        const D4 sum = (first_two + __builtin_shufflevector(t0, t2, 2, 3, 6, 7)) +
                       __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
        integrate(k, __builtin_convertvector(sum, F4), 4);
    }
    for (; k < n; ++k) {
        const D4 v = older = resonate(dx(k), g, a2, a1, older, last);
        older = last, last = v;
        integrate(k, F4{static_cast<float>(((v[0] + v[1]) + v[2]) + v[3])}, 1);
    }
    for (int r = 0; r < 4; ++r)
        F.y1[r][0] = last[r], F.y2[r][0] = older[r];
#else
    // Resonators 0 and 1 in one register, 2 and 3 in the other (a register of four
    // doubles would not stay in registers on the baseline), two samples per turn.
    using D2 = typename V<2>::d;
    const auto pair = [&](const double(*a)[kMaxLanes], int r) { return D2{a[r][0], a[r + 1][0]}; };
    D2 last_a = pair(F.y1, 0), last_b = pair(F.y1, 2), older_a = pair(F.y2, 0), older_b = pair(F.y2, 2);
    const D2 ga = pair(F.gain, 0), gb = pair(F.gain, 2), a1a = pair(F.a1, 0), a1b = pair(F.a1, 2),
             a2a = pair(F.a2, 0), a2b = pair(F.a2, 2);
    // The excitation of samples j and j + 1 in lanes 0 and 2: of two rows, or of the noise.
    const auto rows_at = [&](int j) __attribute__((always_inline)) {
        if constexpr (W == 2)
            return load<F4>(x + j * W);
        else
            return F4{x[j * W], 0.0f, x[(j + 1) * W], 0.0f};
    };
    const auto noise_at = [&](int j) __attribute__((always_inline)) {
        const F2 v = load<F2>(noise + j), twice = v + v;
        return __builtin_shufflevector(twice, twice, 0, 0, 1, 1);
    };
    F4 before = {F.x2[0], 0.0f, F.x1[0], 0.0f};
    const auto turn = [&](int k, F4 rows) __attribute__((always_inline)) {
        const F4 d = rows - before;
        before = rows;
        const __m128 dd = (__m128)__builtin_shufflevector(d, d, 0, 0, 2, 2);
        const D2 dx0 = (D2)_mm_cvtps_pd(dd), dx1 = (D2)_mm_cvtps_pd(_mm_movehl_ps(dd, dd));
        older_a = resonate(dx0, ga, a2a, a1a, older_a, last_a); // sample k
        older_b = resonate(dx0, gb, a2b, a1b, older_b, last_b);
        last_a = resonate(dx1, ga, a2a, a1a, last_a, older_a); // sample k + 1
        last_b = resonate(dx1, gb, a2b, a1b, last_b, older_b);
        const D2 sum = ((__builtin_shufflevector(older_a, last_a, 0, 2) +
                         __builtin_shufflevector(older_a, last_a, 1, 3)) +
                        __builtin_shufflevector(older_b, last_b, 0, 2)) +
                       __builtin_shufflevector(older_b, last_b, 1, 3);
        integrate(k, (F4)_mm_cvtpd_ps((__m128d)sum), 2);
    };
    if (x)
        for (; k + 2 <= n; k += 2)
            turn(k, rows_at(k));
    else
        for (; k + 2 <= n; k += 2)
            turn(k, noise_at(k));
    if (k < n) {
        const double d = static_cast<double>(excitation(k) - before[0]);
        const D2 dx = {d, d};
        const D2 va = older_a = resonate(dx, ga, a2a, a1a, older_a, last_a);
        const D2 vb = older_b = resonate(dx, gb, a2b, a1b, older_b, last_b);
        older_a = last_a, older_b = last_b, last_a = va, last_b = vb;
        integrate(k, F4{static_cast<float>(((va[0] + va[1]) + vb[0]) + vb[1])}, 1);
    }
    for (int h = 0; h < 2; ++h) {
        F.y1[h][0] = last_a[h], F.y2[h][0] = older_a[h];
        F.y1[h + 2][0] = last_b[h], F.y2[h + 2][0] = older_b[h];
    }
#endif
    if (n >= 2) F.x2[0] = excitation(n - 2), F.x1[0] = excitation(n - 1);
    if (n == 1) F.x2[0] = F.x1[0], F.x1[0] = excitation(0);
    P.s_prev[0] = s_before[3], P.u_prev[0] = up;
    if (n <= 0) return;

    const float symmetry = P.symmetry[0], inv_distance = P.inv_distance[0], weight = P.weight[0],
                gain_out = P.gain_out[0];
    const F8 symmetry8 = eight(symmetry), inv_distance8 = eight(inv_distance), weight8 = eight(weight),
             gain_out8 = eight(gain_out);
    // Input that overflowed the model leaves the run silent, and the mix takes nothing of
    // it, as the pickup's kernel leaves it to its caller. The last sample's flux tells,
    // with the integrator's histories, before the signal goes anywhere.
    const float flux_before_run = P.n_prev[0];
    P.n_prev[0] = flux_of(s_run[n - 1], u_run[n - 1], symmetry, inv_distance);
    const bool overflowed = !(__builtin_isfinite(P.s_prev[0]) && __builtin_isfinite(P.u_prev[0]) &&
                              __builtin_isfinite(P.n_prev[0]));
    // Where the lane goes: as deinterleave takes one lane out and into the mix.
    if (overflowed) {
        for (k = 0; k < n; ++k) {
            if (out) out[k] = 0;
            if (mix) mix[k] = mix[k] + 0.0f;
        }
        return;
    }
    // Each sample's flux, and the signal from its change since the sample before: eight
    // samples at a time, the flux of the sample before each eight's first carried over in
    // a register.
    F8 flux_before = eight(flux_before_run);
    for (k = 0; k + 8 <= n; k += 8) {
        const F8 flux = flux_of(load<F8>(s_run + k), load<F8>(u_run + k), symmetry8, inv_distance8);
        const F8 signal =
            flux_output(flux, __builtin_shufflevector(flux_before, flux, 7, 8, 9, 10, 11, 12, 13, 14),
                        weight8, gain_out8);
        flux_before = flux;
        if (out) store(out + k, signal);
        if (mix) store(mix + k, load<F8>(mix + k) + signal);
    }
    float flux_last = flux_before[7];
    for (; k < n; ++k) {
        const float flux = flux_of(s_run[k], u_run[k], symmetry, inv_distance);
        const float signal = flux_output(flux, flux_last, weight, gain_out);
        flux_last = flux;
        if (out) out[k] = signal;
        if (mix) mix[k] = mix[k] + signal;
    }
}
// Runs of at most kChunk samples, which the second pass keeps on the stack.
template <int W>
[[gnu::noinline]] void solo_fork_flux_runs(t_fork_lanes& F, t_pick_up_lanes& P, const float* x,
                                           const float* noise, int n, float* out, float* mix) {
    for (int a = 0; a < n; a += kChunk)
        solo_fork_flux_run<W>(F, P, x ? x + a * W : nullptr, x ? nullptr : noise + a,
                              n - a < kChunk ? n - a : kChunk, out ? out + a : nullptr,
                              mix ? mix + a : nullptr);
}
// A block is one run.
template <int W>
void solo_fork_flux(t_fork_lanes& F, t_pick_up_lanes& P, const float* x, const float* noise, int n,
                    float* out, float* mix) {
    if (n <= kChunk)
        solo_fork_flux_run<W>(F, P, x, noise, n, out, mix);
    else
        solo_fork_flux_runs<W>(F, P, x, noise, n, out, mix);
}

// Rows of W samples by W lanes, transposed in registers: log2(W) rounds of zipping row i
// with row i + W/2 give each lane's W samples in one register.
template <int W, int... K>
[[gnu::always_inline]] inline typename V<W>::f zip_low(typename V<W>::f a, typename V<W>::f b,
                                                       std::integer_sequence<int, K...>) {
    return __builtin_shufflevector(a, b, (K % 2 ? W + K / 2 : K / 2)...);
}
template <int W, int... K>
[[gnu::always_inline]] inline typename V<W>::f zip_high(typename V<W>::f a, typename V<W>::f b,
                                                        std::integer_sequence<int, K...>) {
    return __builtin_shufflevector(a, b, (K % 2 ? W + W / 2 + K / 2 : W / 2 + K / 2)...);
}

// W rows from soa on turned into W lanes' runs of W samples, in registers: fully
// unrolled, so that the rows never go through memory.
template <int W> [[gnu::always_inline]] inline void transpose(const float* soa, typename V<W>::f* r) {
    using F = typename V<W>::f;
    if constexpr (W == 8) {
        // Shuffles across the two halves of a register are the slow ones: rows t and
        // t + 4 come into one register, a half of each, straight from memory, and 4 x 4
        // transposes within the halves do the rest.
        using Q = typename V<4>::f;
        for (int q = 0; q < 2; ++q) {
            F p[4];
            for (int t = 0; t < 4; ++t)
                p[t] = __builtin_shufflevector(load<Q>(soa + t * 8 + 4 * q),
                                               load<Q>(soa + (t + 4) * 8 + 4 * q), 0, 1, 2, 3, 4, 5, 6, 7);
            const F u0 = __builtin_shufflevector(p[0], p[1], 0, 8, 1, 9, 4, 12, 5, 13);
            const F u1 = __builtin_shufflevector(p[0], p[1], 2, 10, 3, 11, 6, 14, 7, 15);
            const F u2 = __builtin_shufflevector(p[2], p[3], 0, 8, 1, 9, 4, 12, 5, 13);
            const F u3 = __builtin_shufflevector(p[2], p[3], 2, 10, 3, 11, 6, 14, 7, 15);
            r[4 * q] = __builtin_shufflevector(u0, u2, 0, 1, 8, 9, 4, 5, 12, 13);
            r[4 * q + 1] = __builtin_shufflevector(u0, u2, 2, 3, 10, 11, 6, 7, 14, 15);
            r[4 * q + 2] = __builtin_shufflevector(u1, u3, 0, 1, 8, 9, 4, 5, 12, 13);
            r[4 * q + 3] = __builtin_shufflevector(u1, u3, 2, 3, 10, 11, 6, 7, 14, 15);
        }
        return;
    }
    const auto lanes = std::make_integer_sequence<int, W>();
#pragma GCC unroll 16
    for (int i = 0; i < W; ++i)
        r[i] = load<F>(soa + i * W);
#pragma GCC unroll 4
    for (int round = 1; round < W; round *= 2) {
        F z[W];
#pragma GCC unroll 8
        for (int i = 0; i < W / 2; ++i) {
            z[2 * i] = zip_low<W>(r[i], r[i + W / 2], lanes);
            z[2 * i + 1] = zip_high<W>(r[i], r[i + W / 2], lanes);
        }
#pragma GCC unroll 16
        for (int i = 0; i < W; ++i)
            r[i] = z[i];
    }
}

template <int W>
void deinterleave(const float* soa, int n, float* const* out, int count, int at, float* mix) {
    using F = typename V<W>::f;
    int k = 0;
    if (count == 1) {
        // One voice (a solo line): its lane alone, row by row, with no transposes of lanes
        // that hold nothing. The mix takes the same one addition per sample.
        const float* s = soa;
        float* o = out[0] ? out[0] + at : nullptr;
        float* mx = mix ? mix + at : nullptr;
        int j = 0;
        if constexpr (W == 2) {
            // Two lanes: four rows at a time, lane 0 picked out of two loads.
            using F4 = typename V<4>::f;
            for (; j + 4 <= n; j += 4) {
                const F4 a = load<F4>(s + 2 * j), b = load<F4>(s + 2 * j + 4);
                const F4 v = __builtin_shufflevector(a, b, 0, 2, 4, 6);
                if (mx) store(mx + j, load<F4>(mx + j) + v);
                if (o) store(o + j, v);
            }
        }
        if (mx && o)
            for (; j < n; ++j)
                o[j] = s[j * W], mx[j] = mx[j] + s[j * W];
        else if (mx)
            for (; j < n; ++j)
                mx[j] = mx[j] + s[j * W];
        else if (o)
            for (; j < n; ++j)
                o[j] = s[j * W];
        return;
    }
    bool any_out = false;
    for (int l = 0; l < count; ++l)
        any_out = any_out || out[l];
    if (mix && !any_out && count == W) {
        // A whole group into the mix alone, the common case: a fixed chain of additions
        // in registers, so that the chains of successive rows overlap.
        for (; k + W <= n; k += W) {
            F r[W];
            transpose<W>(soa + k * W, r);
            F m = load<F>(mix + at + k);
#pragma GCC unroll 16
            for (int l = 0; l < W; ++l)
                m = m + r[l];
            store(mix + at + k, m);
        }
    } else {
        for (; k + W <= n; k += W) {
            F r[W];
            transpose<W>(soa + k * W, r);
            for (int l = 0; l < count; ++l)
                if (out[l]) store(out[l] + at + k, r[l]);
            // The mix takes the lanes in order while they are in registers: voice after
            // voice, as adding whole buffers one after another would.
            if (mix) {
                F m = load<F>(mix + at + k);
                for (int l = 0; l < count; ++l)
                    m = m + r[l];
                store(mix + at + k, m);
            }
        }
    }
    if (k == n) return; // a block of whole turns, the common case
    for (int l = 0; l < count; ++l)
        if (out[l])
            for (int j = k; j < n; ++j)
                out[l][at + j] = soa[j * W + l];
    if (mix)
        for (int j = k; j < n; ++j)
            for (int l = 0; l < count; ++l)
                mix[at + j] = mix[at + j] + soa[j * W + l];
}

// Every lane of every row: the noise of its sample; or that noise added on.
// Two lanes take two samples per register: each noise value twice, side by side.
template <int W> [[gnu::always_inline]] inline typename V<4>::f two_rows(const float* noise) {
    const typename V<2>::f pair = load<typename V<2>::f>(noise);
    return __builtin_shufflevector(pair, pair, 0, 0, 1, 1);
}
template <int W> void spread(const float* noise, int n, float* x) {
    using F = typename V<W>::f;
    int k = 0;
    if constexpr (W == 2)
        for (; k + 2 <= n; k += 2)
            store(x + k * W, two_rows<W>(noise + k));
    for (; k < n; ++k)
        store(x + k * W, F{} + noise[k]);
}
template <int W, bool onto_noise> void add_spread(const float* noise, int n, float* x) {
    using F = typename V<W>::f;
    int k = 0;
    if constexpr (W == 2)
        for (; k + 2 <= n; k += 2) {
            const typename V<4>::f r = two_rows<W>(noise + k);
            store(x + k * W, (onto_noise ? r : load<typename V<4>::f>(x + k * W)) + r);
        }
    for (; k < n; ++k)
        store(x + k * W, (onto_noise ? F{} + noise[k] : load<F>(x + k * W)) + noise[k]);
}

// dst += src; out = a * b + c * d: sample by sample.
template <int W> void add(float* dst, const float* src, int n) {
    using F = typename V<W>::f;
    int k = 0;
    for (; k + W <= n; k += W)
        store(dst + k, load<F>(dst + k) + load<F>(src + k));
    for (; k < n; ++k)
        dst[k] = dst[k] + src[k];
}
template <int W>
void sum_of_products(float* out, const float* a, const float* b, const float* c, const float* d, int n) {
    using F = typename V<W>::f;
    int k = 0;
    for (; k + W <= n; k += W)
        store(out + k, load<F>(a + k) * load<F>(b + k) + load<F>(c + k) * load<F>(d + k));
    for (; k < n; ++k)
        out[k] = a[k] * b[k] + c[k] * d[k];
}

template <int W> constexpr t_kernels make_kernels(Path path, const char* name) {
    return t_kernels{path,
                     W,
                     name,
                     {mallet_kernel<W, false>, mallet_kernel<W, true>},
                     damper_kernel<W>,
                     fork_kernel<W>,
                     {pick_up_flux<W>, pick_up_position<W>, pick_up_dipole<W>},
                     solo_fork_flux<W>,
                     deinterleave<W>,
                     spread<W>,
                     {add_spread<W, false>, add_spread<W, true>},
                     add<W>,
                     sum_of_products<W>};
}

} // namespace
} // namespace voice_lanes
