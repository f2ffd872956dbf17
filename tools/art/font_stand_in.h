#pragma once
// TEMPORARY STAND-IN, to be deleted when the embedded fonts (gui/kel_cairo_text.h) are in
// the tree: the same call over cairo's own font selection, so that the generator builds
// before them. It depends on the machine's fonts, so its bytes are not reproducible.
#include <cairo.h>
#include <cstdint>

namespace kel_gui {
enum class KelFont : uint8_t { Sans, SansBold, MonoBold };
bool kel_cairo_use_font(cairo_t* cr, KelFont font, double pixel_size);
} // namespace kel_gui
