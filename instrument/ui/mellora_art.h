#pragma once
// The instrument's artwork as the build embedded it, decoded for one scale only.
#include "gui/kel_surface.h"
#include <cstdint>
#include <vector>

// Decodes the two surfaces at a scale (1 or 2): scale times kMelloraControlsSize and
// kMelloraBackgroundsSize (instrument/ui/mellora_sprites.h), premultiplied ARGB, see-through.
// False, with both surfaces left free, when the scale is neither or the embedded picture is damaged.
bool mellora_art_surfaces(int scale, kel_gui::KelSurface& controls, kel_gui::KelSurface& backgrounds);

// The program's own cursor (cursor 11) at a scale: 32 x 32 logical pixels, premultiplied ARGB.
struct MelloraCursorImage {
    int32_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    std::vector<uint32_t> pixels; // width * height, row by row
};
bool mellora_art_cursor(int scale, MelloraCursorImage& out);
