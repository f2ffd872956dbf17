/*
 * Describes, as two constant tables, where every sprite row and every lettering strip lies on the
 * instrument's two source surfaces, in scale-1 pixels, and hands both tables out as read-only
 * spans. MelloraSprites::setup passes the same tables, with the controls and backgrounds surfaces,
 * to the pre-patched sprite machinery, which cuts the set at the requested scale. A row's number
 * is its position in kRows, so removing an entry instead of blanking it would shift every later
 * row's number down by one.
 */
#include "instrument/ui/mellora_sprites.h"

#include <numbers>

namespace {

// The knob rows' end gap, 2 * kPi / 7, comes to about 0.898 radians (roughly 51.4 degrees) a side
// and is worked out at compile time in the constexpr table below. In that table each output
// meter's lit part, 110 by 8, drawn at (2, 2) on its 114 by 12 background, leaves a two-pixel
// margin on every side: 2 + 110 + 2 = 114 and 2 + 8 + 2 = 12.
constexpr double kPi = std::numbers::pi;

// What each row shows. Knob rows turn through all but 2 pi / 7 at each end; the spare
// rows (no use) are one pixel so that every row number still names a sprite.
constexpr SpriteRow kRows[kMelloraSpriteRows] = {
    {kBackgrounds, 0, 0, 587, 73, 1, 1, 0.0, "top strip"},               // 0
    {kBackgrounds, 0, 73, 587, 360, 1, 1, 0.0, "Panel A"},               // 1
    {kBackgrounds, 0, 434, 587, 360, 1, 1, 0.0, "Panel B"},              // 2
    {kControls, 0, 0, 84, 80, 32, 9, 2 * kPi / 7, "master volume knob"}, // 3
    {kControls, 0, 320, 31, 31, 31, 25, 2 * kPi / 7, "knob"},            // 4
    {kControls, 0, 382, 23, 22, 32, 32, 2 * kPi / 7, "small knob"},      // 5
    {kControls, 219, 353, 7, 6, 2, 2, 0.0, "centre LED of a knob"},      // 6
    {kControls, 0, 664, 110, 8, 16, 4, 0.0,
     "left output meter: the lit part, drawn at (2, 2) on row 38"}, // 7
    {kControls, 440, 664, 110, 8, 16, 4, 0.0,
     "right output meter: the lit part, drawn at (2, 2) on row 39"},                        // 8
    {kControls, 944, 424, 10, 10, 2, 2, 0.0, "MIDI activity LED"},                          // 9
    {kControls, 440, 404, 40, 18, 31, 8, 0.0, "polyphony drop-down: 2 to 32"},              // 10
    {kControls, 0, 590, 44, 18, 17, 8, 0.0, "MIDI channel drop-down: Omni, 1 to 16"},       // 11
    {kControls, 936, 448, 26, 24, 2, 2, 0.0, "page selector: Panel A item"},                // 12
    {kControls, 760, 476, 26, 24, 2, 2, 0.0, "page selector: Panel B item"},                // 13
    {kControls, 812, 476, 52, 22, 2, 2, 0.0, "compare toggle"},                             // 14
    {kControls, 926, 0, 48, 80, 3, 2, 0.0, "effect topology selector"},                     // 15
    {kControls, 0, 404, 44, 18, 25, 5, 0.0, "effect A sync drop-down"},                     // 16
    {kControls, 220, 404, 44, 18, 25, 5, 0.0, "effect B and tremolo sync drop-down"},       // 17
    {kControls, 0, 500, 78, 18, 13, 4, 0.0, "effect A type drop-down"},                     // 18
    {kControls, 312, 500, 78, 18, 13, 4, 0.0, "effect B type drop-down"},                   // 19
    {kControls, 352, 590, 110, 18, 9, 3, 0.0, "reverb type drop-down"},                     // 20
    {kControls, 760, 448, 22, 18, 2, 2, 0.0, "effect A on / off"},                          // 21
    {kControls, 804, 448, 22, 18, 2, 2, 0.0, "effect B on / off"},                          // 22
    {kControls, 848, 448, 22, 18, 2, 2, 0.0, "reverb on / off"},                            // 23
    {kControls, 840, 404, 36, 20, 2, 2, 0.0, "tremolo on / off"},                           // 24
    {kControls, 912, 404, 36, 20, 2, 2, 0.0, "tremolo mono / stereo"},                      // 25
    {kControls, 892, 448, 22, 18, 2, 2, 0.0, "equaliser on / off"},                         // 26
    {kControls, 964, 424, 14, 16, 2, 2, 0.0, "effects padlock"},                            // 27
    {kControls, 992, 424, 14, 16, 2, 2, 0.0, "clock padlock"},                              // 28
    {kControls, 820, 590, 96, 18, 2, 1, 0.0, "clock source drop-down: internal, external"}, // 29
    {kControls, 756, 0, 34, 34, 25, 5, 0.0, "tuning semitone selector: 25 steps"},          // 30
    {kControls, 756, 256, 34, 34, 7, 7, 0.0, "tuning octave selector: 7 steps"},            // 31
    {kControls, 840, 500, 108, 18, 2, 1, 0.0,
     "load Scala file push button: the Scala name shows on it"}, // 32
    {kControls, 682, 590, 138, 18, 2, 1, 0.0,
     "recorder select file push button: the file name shows on it"},                              // 33
    {kControls, 760, 424, 40, 20, 2, 2, 0.0, "pickup model selector"},                            // 34
    {kControls, 840, 424, 36, 20, 2, 2, 0.0, "tremolo wave form selector"},                       // 35
    {kControls, 912, 424, 16, 24, 2, 2, 0.0, "Scala / equal temperament selector"},               // 36
    {kControls, 760, 404, 40, 20, 2, 2, 0.0, "clock tap push button"},                            // 37
    {kControls, 0, 700, 114, 12, 1, 1, 0.0, "left output meter: background"},                     // 38
    {kControls, 114, 700, 114, 12, 1, 1, 0.0, "right output meter: background"},                  // 39
    {kControls, 624, 530, 16, 16, 12, 12, 0.0, "library tree icons"},                             // 40
    {kControls, 696, 500, 28, 22, 2, 2, 0.0, "toolbar program button"},                           // 41
    {kControls, 752, 500, 22, 22, 2, 2, 0.0, "toolbar previous program"},                         // 42
    {kControls, 796, 500, 22, 22, 2, 2, 0.0, "toolbar next program"},                             // 43
    {kControls, 916, 476, 36, 24, 2, 2, 0.0, "recorder record toggle"},                           // 44
    {kControls, 624, 500, 36, 24, 2, 2, 0.0, "recorder stop push button"},                        // 45
    {kControls, 756, 170, 112, 12, 13, 2, 0.0, "effect label LED: knob captions by effect type"}, // 46
    {kControls, 880, 664, 8, 29, 1, 1, 0.0, "toolbar band, tiled across"},                        // 47
    {kControls, 228, 700, 160, 22, 1, 1, 0.0, "toolbar preset and MIDI-links box"},               // 48
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},                                                  // 49
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},                                                  // 50
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},                                                  // 51
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},                                                  // 52
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},                                                  // 53
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},                                                  // 54
    {kControls, 0, 393, 63, 86, 32, 12, 0.0, nullptr}, // 55: kept for its number: it lies over row 5
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 56
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 57
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 58
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 59
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 60
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 61
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 62
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 63
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 64
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 65
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 66
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 67
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 68
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 69
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 70
    {kControls, 0, 0, 1, 1, 1, 1, 0.0, nullptr},       // 71
};

// Strips are addressed by index like the rows. Both lie near the foot of the controls surface, at
// y 780 and 796 of its 805-pixel height, below every sprite row: the lowest, row 48, ends at y 700
// + 22 = 722.
constexpr AlphabetStrip kAlphabets[kMelloraAlphabets] = {
    {kControls, 0, 780, 12, 4, 7, 8, 7, 4, "large lettering"}, // 0
    {kControls, 0, 796, 9, 5, 5, 6, 5, 3,
     "panel texts: tempo, note names, file and tuning names, frequency"}, // 1
};

} // namespace

// The span covers all kMelloraSpriteRows entries, spare rows included, because that constant is
// the array's bound, so any row number from 0 to 71 indexes it. The three background rows stack
// down the backgrounds surface at its full 587-pixel width: row 0 spans y 0 to 73, row 1 y 73 to
// 433 and row 2 y 434 to 794, the height given in kMelloraBackgroundsSize.
std::span<const SpriteRow> mellora_sprite_rows() {
    return kRows;
}

// Both tables have static storage, so the spans returned here stay valid for the life of the
// process.
std::span<const AlphabetStrip> mellora_alphabet_strips() {
    return kAlphabets;
}

// At scale 2 every table coordinate and size doubles, so row 1, for instance, is cut from (0, 146)
// at 1174 by 720 on the backgrounds surface.
bool MelloraSprites::setup(const kel_gui::KelSurface& controls, const kel_gui::KelSurface& backgrounds,
                           int32_t scale) {
    // Ordered to match MelloraSurface: index 0 is kControls and index 1 is kBackgrounds, so each
    // row's surface index picks its surface; swapping the two would cut every row from the wrong
    // picture.
    const kel_gui::KelSurface* surfaces[] = {&controls, &backgrounds};
    // Passes the base's result through unchanged and adds no checks of its own, so any failure
    // report comes from the base.
    return PrepatchedSprites::setup(surfaces, kRows, kAlphabets, scale);
}
