#pragma once
// Settings text and reports of the voice modules that keep plain-float settings (the
// mallet, the damper and the fork).
//
// Threads: whoever reads the module's text (the user-interface thread while no render
// runs) and the audio thread for the reports; allocation-free.
#include <string_view>

#include "engine/modular.h"

// Reads "name value" pairs up to the block's closing brace and hands each pair whose
// value is a finite number to `apply`. Malformed text ends the block cleanly; nested blocks are skipped.
using VoiceSettingApply = void (*)(t_module* m, std::string_view name, float value);
void voice_read_setting_pairs(t_module* m, KelTextReader& in, VoiceSettingApply apply);

// A controller position from a query formula: truncated, clamped to 0..127, and 0 for
// a formula that gave no number (the log of a zero setting).
int voice_controller_clamp(double x);
