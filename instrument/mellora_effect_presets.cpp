// The instrument's effect presets as data. Each text is a settings block with its header
// line, read into the effect that its slot entry names when the slot's "preset" selects
// it; the blocks hold what the effect writes, in its order.
#include "instrument/mellora_effect_presets.h"

namespace {

// clang-format off
const MelloraSlotPreset kEffectSlot[] = {
    // entry 0: chorus
    {0, R"text(pm_sync_chorus Chorus version 1
{
   clock_source_param   0
   tempo_coarse_param   35
   tempo_fine_param     0
   steps_param          0
   delay                0.00313981
   mix                  0.5
   spread               0.5
   depth                0.000554384
   feedback             0.0160206
   mode                 1
}
)text"},
    {0, R"text(pm_sync_chorus Chorus version 1
{
   clock_source_param   0
   tempo_coarse_param   35
   tempo_fine_param     0
   steps_param          0
   delay                0.00313981
   mix                  0.5
   spread               0.826772
   depth                0.000554384
   feedback             0.0160206
   mode                 1
}
)text"},
    {0, R"text(pm_sync_chorus Chorus version 1
{
   clock_source_param   0
   tempo_coarse_param   5
   tempo_fine_param     4
   steps_param          0
   delay                0.009477
   mix                  0.5
   spread               0.5
   depth                0.0140096
   feedback             0.646592
   mode                 2
}
)text"},
    {0, R"text(pm_sync_chorus Chorus version 1
{
   clock_source_param   0
   tempo_coarse_param   5
   tempo_fine_param     4
   steps_param          0
   delay                0.009477
   mix                  0.5
   spread               0.893701
   depth                0.0140096
   feedback             0.646592
   mode                 0
}
)text"},
    {0, R"text(pm_sync_chorus Chorus version 1
{
   clock_source_param   0
   tempo_coarse_param   160
   tempo_fine_param     0
   steps_param          0
   delay                0.0054549
   mix                  1
   spread               1
   depth                0.000241285
   feedback             0.0160206
   mode                 2
}
)text"},
    // entry 1: delay
    {1, R"text(sync_ping_pong_delay Delay version 1
{
   steps_param  0
   delay        22050
   feedback     0.390625
   cutoff       3309.29
   angle        0.85
   dry          1.0
   wet          0.5
   sync         0
   bypass       0
}
)text"},
    {1, R"text(sync_ping_pong_delay Delay version 1
{
   steps_param  0
   delay        22050
   feedback     0.33
   cutoff       13962.1
   angle        0.5
   dry          1.0
   wet          0.5
   sync         0
   bypass       0
}
)text"},
    {1, R"text(sync_ping_pong_delay Delay version 1
{
   steps_param  0
   delay        22050
   feedback     0.484375
   cutoff       500.0
   angle        0.5
   dry          1.0
   wet          0.5
   sync         0
   bypass       0
}
)text"},
    // entry 2: phaser
    {2, R"text(phaser Phaser version 2
{
    frequency 120
    feedback 0.5
    modulation 2
    inverter 1
    depth 0.503937
    on_off 1
    sync_index 0
    speed 43
    external_lfo 0
}
)text"},
    // entry 3: auto-wah
    {3, R"text(auto_wah AutoWah version 1
{
    on_off 1
    cutoff 400
    resonance 4.21163
    depth 4
    env_follow_freq 20
    filter_selector 0
}
)text"},
    // entry 4: wah
    {4, R"text(wah WahWah version 1
{
    on_off 1
    cutoff 600
    resonance 4.21163
    depth 0.6
    sync_index 0
    speed 120
    filter_selector 0
}
)text"},
    {4, R"text(wah WahWah version 1
{
    on_off 1
    cutoff 600
    resonance 0.5
    depth 0.6
    sync_index 0
    speed 60
    filter_selector 4
}
)text"},
    // entry 5: distortion
    {5, R"text(distortion Disto version 1
{
    on_off 1
    drive 2.79574
    tone 1
    level 0.431645
    distortion_type 6
    bank 0
}
)text"},
};

// Reverb's nine presets, all for entry 0, in the order of kMelloraReverbNames, so index 0 is
// "Club" and index 8 "Small Room". Every block keeps mix 0.346317 and bypass 0; they differ only
// in decay, cutoff, diffusion, size, size_ratio and low_freq_cutoff, and size_ratio moves with
// size (0.377953 with 1, 0.629921 with 1.5, 0.88189 with 2, 0.125984 with 0.65).
const MelloraSlotPreset kReverb[] = {
    {0, R"text(reverberator Reverb version 1
{
   decay            1.60371
   cutoff           0.187834
   diffusion        -0.390787
   size             0.377953
   size_ratio       1
   low_freq_cutoff  61.0036
   mix              0.346317
   bypass           0
}
)text"},
    {0, R"text(reverberator Reverb version 1
{
   decay            1.60371
   cutoff           0.5
   diffusion        -0.63
   size             0.377953
   size_ratio       1
   low_freq_cutoff  33.2031
   mix              0.346317
   bypass           0
}
)text"},
    {0, R"text(reverberator Reverb version 1
{
   decay            1.00949
   cutoff           0.198333
   diffusion        -0.503071
   size             0.377953
   size_ratio       1
   low_freq_cutoff  61.0036
   mix              0.346317
   bypass           0
}
)text"},
    {0, R"text(reverberator Reverb version 1
{
   decay            1.75926
   cutoff           0.17789
   diffusion        -0.512835
   size             0.629921
   size_ratio       1.5
   low_freq_cutoff  69.2457
   mix              0.346317
   bypass           0
}
)text"},
    {0, R"text(reverberator Reverb version 1
{
   decay            1.60371
   cutoff           0.5
   diffusion        -0.63
   size             0.629921
   size_ratio       1.5
   low_freq_cutoff  33.2031
   mix              0.346317
   bypass           0
}
)text"},
    {0, R"text(reverberator Reverb version 1
{
   decay            1.75926
   cutoff           0.354294
   diffusion        -0.127165
   size             0.629921
   size_ratio       1.5
   low_freq_cutoff  31.5619
   mix              0.346317
   bypass           0
}
)text"},
    {0, R"text(reverberator Reverb version 1
{
   decay            2.7948
   cutoff           0.135532
   diffusion        -0.493307
   size             0.88189
   size_ratio       2
   low_freq_cutoff  74.7162
   mix              0.346317
   bypass           0
}
)text"},
    {0, R"text(reverberator Reverb version 1
{
   decay            1.63367
   cutoff           0.380943
   diffusion        -0.117402
   size             0.88189
   size_ratio       2
   low_freq_cutoff  49.8077
   mix              0.346317
   bypass           0
}
)text"},
    {0, R"text(reverberator Reverb version 1
{
   decay            1.60371
   cutoff           0.187834
   diffusion        -0.263858
   size             0.125984
   size_ratio       0.65
   low_freq_cutoff  61.0036
   mix              0.346317
   bypass           0
}
)text"},
};
// clang-format on

} // namespace

// Thirteen entries (five chorus, three delay, one phaser, one auto-wah, two wah, one distortion),
// and a slot's preset n is element n. The default text bears this out: Effect_A's preset 4 is the
// fifth chorus block, whose tempo_coarse_param 160, delay 0.0054549 and mode 2 stand in Chorus_A,
// and Effect_B's preset 9 is the auto-wah block of entry 3.
const std::span<const MelloraSlotPreset> kMelloraEffectSlotPresets{kEffectSlot};
// Nine entries, the numbers the Reverb slot's "preset" setting selects; the reverb row in the host
// parameters adds a tenth value past them that selects none.
const std::span<const MelloraSlotPreset> kMelloraReverbPresets{kReverb};

// Matches on the header's first word, so the type is the module's type name as the text writes it:
// "wah" returns the two wah blocks, "reverberator" all nine reverb blocks, and "chorus" nothing,
// since the chorus blocks begin with "pm_sync_chorus". An empty type matches nothing, because
// every header holds a space and so yields a word of at least one character.
std::vector<const char*> mellora_effect_presets(std::string_view type) {
    // The pointers are the string literals of the tables, alive for the whole program, so the
    // caller may keep them without copying.
    std::vector<const char*> texts;
    // Effect-slot presets come before reverb presets and each table keeps its own order, so a
    // result's index is its place among the presets of that type, not the slot's preset number:
    // the one "phaser" text is slot preset 8 but index 0 here.
    for (const auto& presets : {kMelloraEffectSlotPresets, kMelloraReverbPresets})
        for (const MelloraSlotPreset& p : presets) {
            // A view over the literal, so the scan copies no text.
            const std::string_view text = p.text;
            // The word ends at the first space; the comparison is exact and case-sensitive, so
            // "Wah" finds nothing.
            if (text.substr(0, text.find(' ')) == type) texts.push_back(p.text);
        }
    // Empty when no preset has that type.
    return texts;
}
