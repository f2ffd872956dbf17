#pragma once
// The sample rates a sound module accepts from its creation line or a rate change:
// 1 kHz to 1 MHz. Below that, filter designs run out of room under Nyquist; above it,
// the lines and tables sized from the rate would grow without use.
#include <cmath>

inline bool usable_rate(float rate) {
    return std::isfinite(rate) && rate >= 1000.0f && rate <= 1.0e6f;
}
