// Which voice lane path runs: the widest one this processor and its operating system
// support, unless a test or benchmark chose another.
#include "modules/voice_lanes.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace voice_lanes {

namespace {

bool supported(Path p) {
#if defined(__x86_64__) || defined(__i386__)
    // The runtime's feature test also asks the operating system whether it saves the
    // wide registers, so a supported path is one that can really run.
    switch (p) {
    case kSse2:
        return true;
    case kAvx2:
        return __builtin_cpu_supports("avx2");
    case kAvx512:
        return __builtin_cpu_supports("avx512f");
    default:
        return false;
    }
#else
    return p == kSse2;
#endif
}

const t_kernels* table(Path p) {
    switch (p) {
    case kSse2:
        return &kSse2Kernels;
    case kAvx2:
        return &kAvx2Kernels;
    case kAvx512:
        return &kAvx512Kernels;
    default:
        return nullptr;
    }
}

const t_kernels* fastest() {
    for (Path p : {kAvx512, kAvx2})
        if (supported(p)) return table(p);
    return &kSse2Kernels;
}

std::atomic<const t_kernels*> g_current{nullptr};
std::atomic<bool> g_sleep{true};

} // namespace

const t_kernels& current() {
    const t_kernels* k = g_current.load(std::memory_order_relaxed);
    if (!k) {
        k = fastest();
        g_current.store(k, std::memory_order_relaxed);
    }
    return *k;
}

const t_kernels& for_voices(int voices) {
    const t_kernels& k = current();
    if (voices <= kPairKernels.lanes)
        return k.path != kSse2 && supported(kAvx2) ? kAvx2PairKernels : kPairKernels;
    if (k.path == kAvx512 && voices <= kAvx2Kernels.lanes && supported(kAvx2)) return kAvx2Kernels;
    return k;
}

const t_kernels* kernels(Path p) {
    return supported(p) ? table(p) : nullptr;
}

bool choose(Path p) {
    const t_kernels* k = kernels(p);
    if (!k) return false;
    g_current.store(k, std::memory_order_relaxed);
    return true;
}

bool sleep_allowed() {
    return g_sleep.load(std::memory_order_relaxed);
}
void allow_sleep(bool allowed) {
    g_sleep.store(allowed, std::memory_order_relaxed);
}

bool steady(const float* p, int n) {
    return n <= 1 || std::memcmp(p, p + 1, sizeof(float) * static_cast<size_t>(n - 1)) == 0;
}

namespace {

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

// Whether any lane of a mask is set.
bool any(I4 m) {
#if defined(__SSE__)
    return __builtin_ia32_movmskps((F4)m) != 0;
#else
    return ((m[0] | m[1]) | (m[2] | m[3])) != 0;
#endif
}

// Eight samples at a time until one of them passes, then that one.
template <class Test> int first_where(const float* p, int a, int to, Test test) {
    int i = a;
    for (; i + 8 <= to; i += 8) {
        F4 v, w;
        std::memcpy(&v, p + i, sizeof v);
        std::memcpy(&w, p + i + 4, sizeof w);
        if (any(test(v) | test(w))) break;
    }
    for (; i < to; ++i) {
        const F4 v = F4{} + p[i];
        if (test(v)[0]) return i;
    }
    return to;
}

} // namespace

int first_edge_far(const float* p, int a, int to, float threshold, EdgeTest test) {
    switch (test) {
    case kAbove:
        return first_where(p, a, to, [&](F4 v) { return (I4)(v > threshold); });
    case kNotAbove:
        return first_where(p, a, to, [&](F4 v) { return ~(I4)(v > threshold); });
    default:
        return first_where(p, a, to, [&](F4 v) { return (I4)(v < threshold); });
    }
}

void choose_fastest() {
    g_current.store(fastest(), std::memory_order_relaxed);
}

} // namespace voice_lanes
