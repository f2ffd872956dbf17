#pragma once
// "wah": a resonant filter swept by the sync LFO through a sine, in one of six
// designs ("filter_selector"): a voiced band-pass, low-pass, band-pass, high-pass,
// notch, or the pedal. The auto-wah (auto_wah.h) sweeps the same filter with an
// envelope follower. Switching on and off cross-fades with the dry input over 50 ms.
//
// Slots: inputs 1 clock (the transport's square wave), 2 LFO reset, 3 audio;
// output 1 audio. The effect slots hold a left and a right instance.
// Threads: created on the building thread; everything else runs on the audio thread.
#include <string_view>

#include "engine/modular.h"
#include "modules/filter_coeffs.h"
#include "modules/parameter.h"
#include "modules/smooth.h"
#include "modules/wet_dry_crossfader.h"

struct t_module;

// Parameter ids. The auto-wah (auto_wah.h) has the first four as well.
enum : int {
    kWahOnOff = 0xffff,
    kWahCutoff = 1,    // Hz
    kWahResonance = 2, // quality
    kWahDepth = 3,
    kWahSyncIndex = 4,
    kWahSpeed = 5,
    kWahFilterSelector = 6,
};

// Descriptor "%f %d %63s": sample rate, an unused integer, instance name.
// Null when the line is malformed.
t_module* wah_create(std::string_view line);

// ---- the swept filter, shared with the auto-wah ----

inline constexpr int kWahUpdatePeriod = 400; // the countdown restarts here: a design every 401 samples

struct t_wah_filter {
    float sample_rate = 44100;
    t_filter_coeffs coeffs;
    t_biquad_history history;
    t_smooth_var cutoff, resonance; // Hz and quality; one glide step per design, 10 steps
    int countdown = 0;
    int last_selector = 0;
    // Selectors 5 and 6 (and 0 when `limit_centre`) keep the centre within the pedal's
    // 430..2200 Hz.
    bool limit_pedal = true;
    bool limit_centre = false;
};

void wah_filter_init(t_wah_filter& f, float sample_rate, float cutoff, float resonance);
// A new design for modulation `mod` in octaves (selectors 0 to 4, 6) or in units of
// half the pedal's travel (selector 5); `cutoff_scale` multiplies the cutoff.
void wah_filter_design(t_wah_filter& f, int selector, float mod, float cutoff_scale = 1);
// Clears the memories; the next sample makes a new design.
void wah_filter_reset(t_wah_filter& f, int selector);
// False (and the memories cleared) when a non-finite input reached the recursion.
bool wah_filter_check(t_wah_filter& f);

// The record the wah and the auto-wah start with: the swept filter, the switch's fader
// and the settings they have alike.
struct t_wah_common : t_module {
    t_wah_filter filter;
    t_wet_dry_crossfader fader;
    // clang-format off
    Parameter_T<LinearDriver, ParameterIntValue> on_off{kWahOnOff, 0, 1, 1, "on_off", 9};
    Parameter_T<ExponentialDriver, ParameterFloatValue> resonance{kWahResonance, 0.1f, 120, 5, "resonance", 2};
    // clang-format on
};
// Clears the filter for the type `selector`; the switch comes to rest where it stands.
void wah_common_reset(t_wah_common& w, int selector);

// One of the filter's own settings changed: the cutoff and the resonance glide to their
// new values over the next designs; a new filter type (the module's `selector_id`) is
// designed on the next sample. False when `id` is none of them.
bool wah_filter_follow(t_wah_filter& f, int id, int selector_id, float cutoff, float resonance);
// A new sample rate: the designs and the fade are fractions of it, so the filter is
// redesigned on the next sample. False, with nothing changed, when the rate is not
// usable or is the one the filter has.
bool wah_filter_set_rate(t_wah_filter& f, t_wet_dry_crossfader& fader, float rate);
