#pragma once
// Buffers that hold one value over long stretches (a voice's gate and pitch, the master
// clock's levels): four samples per store, where the compiler writes a float fill one
// sample at a time.
#include <emmintrin.h>

inline void fill_run(float* p, float* end, float v) {
    const __m128 four = _mm_set1_ps(v);
    for (; p + 4 <= end; p += 4)
        _mm_storeu_ps(p, four);
    for (; p < end; ++p)
        *p = v;
}
