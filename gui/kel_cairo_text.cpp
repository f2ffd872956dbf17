#include "gui/kel_cairo_text.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace kel_gui {

namespace {

// FreeType's library object is not safe to share between threads while faces are made or
// dropped on it: those steps take this lock.
std::mutex& freetype_lock() {
    static std::mutex lock;
    return lock;
}

// One FreeType library for the process, never freed: the faces made on it live as long.
FT_Library freetype() {
    static FT_Library library = [] {
        FT_Library made = nullptr;
        return FT_Init_FreeType(&made) == 0 ? made : nullptr;
    }();
    return library;
}

// Drops the FreeType face when cairo drops the last reference to its face.
cairo_user_data_key_t ft_face_key;
void drop_ft_face(void* face) {
    const std::lock_guard hold(freetype_lock());
    FT_Done_Face(static_cast<FT_Face>(face));
}

std::atomic<bool> refuse_fonts{false};

struct ProcessFace {
    std::once_flag once;
    cairo_font_face_t* face = nullptr;
};

} // namespace

cairo_font_face_t* kel_cairo_face_from_memory(std::span<const uint8_t> file) {
    if (file.empty()) return nullptr;
    FT_Face ft = nullptr;
    {
        const std::lock_guard hold(freetype_lock());
        FT_Library library = freetype();
        if (library == nullptr ||
            FT_New_Memory_Face(library, file.data(), static_cast<FT_Long>(file.size()), 0, &ft) != 0)
            return nullptr;
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, 0);
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(face, &ft_face_key, ft, drop_ft_face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        drop_ft_face(ft);
        return nullptr;
    }
    return face;
}

cairo_font_face_t* kel_cairo_font_face(KelFont font) {
    static ProcessFace faces[3];
    const auto index = static_cast<std::size_t>(font);
    if (index >= std::size(faces)) return nullptr;
    ProcessFace& slot = faces[index];
    // The face keeps our reference for the process: cairo may use it from any context at any time.
    std::call_once(slot.once, [&] { slot.face = kel_cairo_face_from_memory(kel_font_file(font)); });
    return slot.face;
}

bool kel_cairo_use_font(cairo_t* cr, KelFont font, double pixel_size) {
    if (cr == nullptr || !std::isfinite(pixel_size) || pixel_size <= 0.0 || refuse_fonts.load()) return false;
    cairo_font_face_t* face = kel_cairo_font_face(font);
    if (face == nullptr) return false;
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    const bool made = cairo_font_options_status(options) == CAIRO_STATUS_SUCCESS;
    if (made) {
        cairo_set_font_face(cr, face);
        cairo_set_font_size(cr, pixel_size);
        cairo_set_font_options(cr, options);
    }
    cairo_font_options_destroy(options);
    return made;
}

void kel_cairo_refuse_fonts_for_tests(bool refuse) {
    refuse_fonts.store(refuse);
}

} // namespace kel_gui
