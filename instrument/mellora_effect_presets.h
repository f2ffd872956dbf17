#pragma once
// The presets of the instrument's effect slots, as data: the graph build gives them to
// the slots, and the factory library is generated from them. A slot numbers its presets
// in the order they stand here (its "preset" setting); choosing one loads the text into
// the effect of the preset's entry and makes that effect the slot's active one.
#include <span>
#include <string_view>
#include <vector>

struct MelloraSlotPreset {
    // The slot's effect entry: for Effect_A and Effect_B 0 chorus, 1 ping-pong delay,
    // 2 phaser, 3 auto-wah, 4 wah, 5 distortion; for Reverb 0, the reverberator.
    int entry;
    // A settings block with its header line, e.g. "wah WahWah version 1 { ... }".
    const char* text;
};

// Effect_A and Effect_B offer the same thirteen presets; Reverb offers nine.
extern const std::span<const MelloraSlotPreset> kMelloraEffectSlotPresets;
extern const std::span<const MelloraSlotPreset> kMelloraReverbPresets;
// The reverb presets' names, in slot order: the panel's list and the host's labels.
inline constexpr const char* kMelloraReverbNames[] = {"Club",       "Club (Bright)",     "Drum Studio",
                                                      "Hall",       "Hall (Bright)",     "Hall (Echo)",
                                                      "Large Hall", "Large Hall (Echo)", "Small Room"};

// The preset texts for one effect type (the first word of a text, e.g. "wah"), in slot order.
std::vector<const char*> mellora_effect_presets(std::string_view type);
