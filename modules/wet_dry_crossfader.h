#pragma once
// Switches an effect in and out without a click: the output glides between the dry
// input and the effect's (wet) output. At rest the crossfader either leaves the wet
// signal alone (on) or replaces it by the dry input (off), which is an exact bypass.
//
// Audio thread only; allocation-free.
#include <cstddef>
#include <cstring>

struct t_wet_dry_crossfader {
    float mix = 1; // share of the wet signal
    float target = 1;
    float increment = 0;
    int steps_left = 0;
    int ramp_steps = 1;
    bool on = true;
    bool active = false; // a glide is under way
};

// Glides to all wet (on) or all dry (off) from wherever the mix is now.
void crossfader_turn_on(t_wet_dry_crossfader& f);
void crossfader_turn_off(t_wet_dry_crossfader& f);
// At rest at once: on with mix 1, or off with mix 0 (a preset load, a reset).
void crossfader_set_rest(t_wet_dry_crossfader& f, bool on);
// Sets the glide length; a running glide keeps its increment.
void crossfader_set_ramp_steps(t_wet_dry_crossfader& f, int steps);

// Sets the glide length from a time: `seconds` at the sample rate `rate`.
inline void crossfader_set_fade_time(t_wet_dry_crossfader& f, float rate, float seconds) {
    crossfader_set_ramp_steps(f, static_cast<int>(rate * seconds));
}

// The effect's on/off switch moved to `on`: a preset load (from text) switches at once,
// anything else glides.
inline void crossfader_switch(t_wet_dry_crossfader& f, bool on, bool from_text) {
    if (from_text)
        crossfader_set_rest(f, on);
    else if (on)
        crossfader_turn_on(f);
    else
        crossfader_turn_off(f);
}
// The same for an effect with state (filters) that `clear` empties before it comes on:
// from a clean state its wet path then fades in from silence.
template <class Clear> void crossfader_switch(t_wet_dry_crossfader& f, bool on, bool from_text, Clear clear) {
    if (on) {
        clear();
        if (!from_text) crossfader_set_rest(f, false);
    }
    crossfader_switch(f, on, from_text);
}

// A new effect's fader: at rest and on, gliding over `seconds` at the rate `rate`.
inline void crossfader_init(t_wet_dry_crossfader& f, float rate, float seconds) {
    crossfader_set_fade_time(f, rate, seconds);
    crossfader_set_rest(f, true);
}

// Whether the effect can be skipped: off, at rest, the output is the input.
inline bool crossfader_bypassed(const t_wet_dry_crossfader& f) {
    return !f.on && !f.active;
}

// Off and at rest: the effect's output is its input (copied unless in place), and it
// skips its block. True then.
inline bool crossfader_pass_through(const t_wet_dry_crossfader& f, const float* in, float* out, int frames) {
    if (!crossfader_bypassed(f)) return false;
    if (out != in) std::memcpy(out, in, sizeof(float) * static_cast<std::size_t>(frames));
    return true;
}

// After the effect has written its block to `wet`: mixes in the dry input `dry`.
// `wet` and `dry` must not be the same buffer unless the crossfader is on and at rest.
void crossfader_apply(t_wet_dry_crossfader& f, const float* dry, float* wet, int frames);
