#pragma once
// "lin_gain": a controllable gain, a at controller 0 and b at controller 128.
// Descriptor "%f %d %f %f %63s". Used for the key-follow and velocity-follow amounts.
#include <string_view>

struct t_module;

// Parameter ids (controller positions 0..127).
enum : int {
    kLinGainGain = 1,
    kLinGainRatio = 2,
    kLinGainGranularity = 3,
};

t_module* lin_gain_create(std::string_view line);
