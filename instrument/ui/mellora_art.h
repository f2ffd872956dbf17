#pragma once
// The instrument's artwork as the build embedded it, decoded for one scale only.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gui/kel_surface.h"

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

// The decoding step on given bytes (the embedded ones, or a test's): the zlib stream of
// the controls' pixels followed by the backgrounds' at `scale`. False, with both surfaces
// left free, for a scale other than 1 or 2, a damaged stream or one of the wrong length.
bool mellora_art_decode_surfaces(std::span<const uint8_t> compressed, int scale,
                                 kel_gui::KelSurface& controls, kel_gui::KelSurface& backgrounds);
// The same for the cursor's pixels (32 x 32 times the scale); `out` is untouched on failure.
bool mellora_art_decode_cursor(std::span<const uint8_t> compressed, int scale, MelloraCursorImage& out);

// The embedded compressed bytes of the surfaces at a scale (empty for another scale), for
// tests and measurements.
std::span<const uint8_t> mellora_art_embedded_surfaces(int scale);
