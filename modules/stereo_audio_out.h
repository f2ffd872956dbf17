#pragma once
// "stereo_audio_out": the last stage. Writes inputs 1 (left) and 2 (right) through the
// soft clipper into the host's two output channels. Descriptor "%f %d %63s".
// Control kind 3 hands over the two output pointers (float*), which advance with every
// written sample and so must be given again before every block.
#include <cmath>
#include <string_view>

struct t_module;
t_module* stereo_audio_out_create(std::string_view line);

// The soft clipper: unity below 0.7 in magnitude, then a curve that approaches 1
// with slope 1 at the joint. Inline: it runs on every sample the host receives.
inline float stereo_soft_clip(float x) {
    float y;
    if (x > 0.7f) {
        float d = (x - 0.7f) * 1.1111112f + 1;
        y = 1 - 0.3f / (d * d * d);
    } else if (x < -0.7f) {
        float d = (x + 0.7f) * 1.1111112f - 1;
        y = -1 - 0.3f / (d * d * d);
    } else if (x == x) {
        y = x;
    } else {
        y = 0; // nothing that is not a number reaches the host
    }
    return std::fabs(y) <= 1e-9f ? 0.0f : y;
}

enum { kControlAudioOutputs = 3 };
