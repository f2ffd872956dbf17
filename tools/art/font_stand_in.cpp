// TEMPORARY STAND-IN (see font_stand_in.h): deleted when the embedded fonts arrive.
#include "tools/art/font_stand_in.h"

namespace kel_gui {

// Picks a family by name through cairo's own font selection: MonoBold gets the mono family, Sans
// and SansBold the sans one. Only Sans is drawn at normal weight. It always returns true, so a
// caller's failure branch never runs from here.
bool kel_cairo_use_font(cairo_t* cr, KelFont font, double pixel_size) {
    const char* family = font == KelFont::MonoBold ? "Liberation Mono" : "DejaVu Sans";
    cairo_select_font_face(cr, family, CAIRO_FONT_SLANT_NORMAL,
                           font == KelFont::Sans ? CAIRO_FONT_WEIGHT_NORMAL : CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, pixel_size);
    // These fixed options keep rendering alike from call to call. cairo merges them into the
    // context's own options, so the local set can be destroyed right after.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    return true;
}

} // namespace kel_gui
