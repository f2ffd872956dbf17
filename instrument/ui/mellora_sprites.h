#pragma once
// The instrument's sprite set: 72 rows of sprites and two alphabets cut from two
// surfaces, the controls and the panel backgrounds. Rows 0-6 and 55 keep the places the
// panel's layout was drawn for; the others are our own artwork's.
//
// Threads: the interface thread only.
#include <span>

#include "prepatched_common/ui/prepatched_sprites.h"

// The surfaces of the set, as a row's surface index.
enum MelloraSurface : int { kControls = 0, kBackgrounds = 1 };

constexpr kel_gui::KelSize kMelloraControlsSize{1024, 805};
constexpr kel_gui::KelSize kMelloraBackgroundsSize{587, 794};
constexpr int kMelloraSpriteRows = 72;
constexpr int kMelloraAlphabets = 2;

std::span<const SpriteRow> mellora_sprite_rows();
std::span<const AlphabetStrip> mellora_alphabet_strips();

class MelloraSprites : public PrepatchedSprites {
  public:
    // Cuts the set from the two surfaces drawn at `scale` (1 or 2): the table taken `scale`
    // times. False (with the report) when they are too small or the scale is neither.
    bool setup(const kel_gui::KelSurface& controls, const kel_gui::KelSurface& backgrounds,
               int32_t scale = 1);
};
