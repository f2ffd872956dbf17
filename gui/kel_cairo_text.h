#pragma once
// The embedded fonts as cairo faces (internal to the toolkit and the artwork generator: only
// their .cpp files include this).
#include <cairo.h>
#include <cstdint>
#include <span>

#include "gui/kel_fonts.h"

namespace kel_gui {

// A cairo face for an embedded font, loaded through FreeType from memory, made once and kept for the
// process; nullptr when it cannot be made.
cairo_font_face_t* kel_cairo_font_face(KelFont font);

// Selects the face at a size in device pixels with the fixed options (grey antialiasing, slight
// hinting, hinted metrics) on a cairo context; false when the face cannot be made (nothing changed).
bool kel_cairo_use_font(cairo_t* cr, KelFont font, double pixel_size);

// A new face (the caller's reference) over a font file in memory, which must outlive it;
// nullptr when FreeType cannot read the bytes. The faces above are made with it.
cairo_font_face_t* kel_cairo_face_from_memory(std::span<const uint8_t> file);

// Tests only: while set, kel_cairo_use_font fails for every font, as it does when an embedded
// font is damaged, so that the toolkit's drawing without a font can be tried.
void kel_cairo_refuse_fonts_for_tests(bool refuse);

} // namespace kel_gui
