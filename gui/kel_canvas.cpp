/*
 * Wraps a cairo context over a caller's ARGB32 pixel block as KelCanvas. The context is scaled
 * once by an integer factor, so drawing calls take logical pixels. push and pop nest a translation
 * and a clip. Each drawing call sets its colour and then fills or strokes. Surface blocks land on
 * whole device pixels. Text is drawn and measured only through the embedded sans face, after
 * kel_valid_utf8 cleans it. kel_measure_text measures without a canvas on a shared 1x1 picture,
 * and the rectangle helpers at the end treat right and bottom as exclusive.
 */
#include "gui/kel_canvas.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <string>

#include "gui/kel_cairo_text.h"
#include "gui/kel_surface.h"
#include "gui/kel_utf8.h"

namespace kel_gui {

namespace {

// KelColor holds alpha in bits 24-31, then red, green and blue, each scaled to 0..1; for example
// 0x80FF0000 gives full red at alpha 128/255, about 0.5.
void set_colour(cairo_t* cr, KelColor c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
}

// The interface font. Without it nothing is drawn or measured: cairo's own choice would ask
// the machine's font configuration for one.
bool select_font(cairo_t* cr, double size) {
    return kel_cairo_use_font(cr, KelFont::Sans, size);
}

// Width is the pen advance of the cleaned string, while ascent and descent come from the font, not
// the string; the result is an all-zero extent when the face cannot be selected.
KelTextExtent measure_with(cairo_t* cr, std::string_view utf8, double size) {
    if (!select_font(cr, size)) return {};
    const std::string s = kel_valid_utf8(utf8);
    cairo_text_extents_t te;
    cairo_text_extents(cr, s.c_str(), &te);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    return {te.x_advance, fe.ascent, fe.descent};
}

} // namespace

struct KelCanvas::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
};

// Cairo draws into the caller's pixels in place, so data must outlive the canvas; a scale below 1
// is kept as 1, and the context is scaled only above 1.
KelCanvas::KelCanvas(uint32_t* data, int32_t width, int32_t height, int32_t stride_bytes, int32_t scale)
    : impl_(std::make_unique<Impl>()), scale_(scale < 1 ? 1 : scale) {
    impl_->surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(data),
                                                         CAIRO_FORMAT_ARGB32, width, height, stride_bytes);
    impl_->cr = cairo_create(impl_->surface);
    if (scale > 1) cairo_scale(impl_->cr, scale, scale);
    cairo_set_line_cap(impl_->cr, CAIRO_LINE_CAP_SQUARE);
}

KelCanvas::~KelCanvas() {
    cairo_destroy(impl_->cr);
    cairo_surface_destroy(impl_->surface);
}

// Cairo errors stay on the context, so a failure at creation or in any later call shows up here.
bool KelCanvas::ok() const {
    return cairo_status(impl_->cr) == CAIRO_STATUS_SUCCESS;
}

// Each push needs a matching pop; translations and clips add up over nested pushes, the clip is
// read in the new translated coordinates, and a negative width or height clips everything away.
void KelCanvas::push(KelPoint offset, const KelRect& clip) {
    cairo_save(impl_->cr);
    cairo_translate(impl_->cr, offset.x, offset.y);
    cairo_rectangle(impl_->cr, clip.left, clip.top, std::max(0, clip.width()), std::max(0, clip.height()));
    cairo_clip(impl_->cr);
}

void KelCanvas::pop() {
    cairo_restore(impl_->cr);
}

void KelCanvas::fill_rect(const KelRect& r, KelColor color) {
    if (r.empty()) return;
    set_colour(impl_->cr, color);
    cairo_rectangle(impl_->cr, r.left, r.top, r.width(), r.height());
    cairo_fill(impl_->cr);
}

void KelCanvas::frame_rect(const KelRect& r, KelColor color) {
    if (r.empty()) return;
    set_colour(impl_->cr, color);
    cairo_set_line_width(impl_->cr, 1.0);
    // The half-pixel inset puts the one-pixel line on pixel centres: a 10x10 rectangle at (0, 0)
    // strokes pixels 0 through 9 at scale 1.
    cairo_rectangle(impl_->cr, r.left + 0.5, r.top + 0.5, r.width() - 1.0, r.height() - 1.0);
    cairo_stroke(impl_->cr);
}

void KelCanvas::line(double x0, double y0, double x1, double y1, KelColor color, double width) {
    set_colour(impl_->cr, color);
    cairo_set_line_width(impl_->cr, width);
    cairo_move_to(impl_->cr, x0, y0);
    cairo_line_to(impl_->cr, x1, y1);
    cairo_stroke(impl_->cr);
}

void KelCanvas::fill_polygon(const KelPoint* points, int count, KelColor color) {
    // Fewer than three points enclose no area, so nothing is drawn.
    if (count < 3) return;
    set_colour(impl_->cr, color);
    cairo_move_to(impl_->cr, points[0].x, points[0].y);
    for (int i = 1; i < count; ++i)
        cairo_line_to(impl_->cr, points[i].x, points[i].y);
    cairo_close_path(impl_->cr);
    cairo_fill(impl_->cr);
}

void KelCanvas::fill_circle(double cx, double cy, double radius, KelColor color) {
    set_colour(impl_->cr, color);
    // Without a new sub-path the arc would begin with a line from any current point.
    cairo_new_sub_path(impl_->cr);
    cairo_arc(impl_->cr, cx, cy, radius, 0.0, 6.283185307179586);
    cairo_fill(impl_->cr);
}

namespace {

// A cairo view of a block of a surface's pixels (clipped to the surface), or nullptr.
cairo_surface_t* block_of(const KelSurface& source, KelRect& from) {
    const KelPixels p = source.pixels();
    // from is narrowed in place, so the caller can see how much was cut at the surface's edges.
    from = kel_intersect(from, {0, 0, p.width, p.height});
    if (p.data == nullptr || from.empty()) return nullptr;
    // The view starts at the block's top-left corner (rows of stride_bytes, 4 bytes a pixel) and
    // keeps the source's stride, so it reads the surface's own pixels without a copy.
    auto* data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(p.data)) +
                 static_cast<std::ptrdiff_t>(from.top) * p.stride_bytes +
                 static_cast<std::ptrdiff_t>(from.left) * 4;
    cairo_surface_t* s = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, from.width(),
                                                             from.height(), p.stride_bytes);
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) return s;
    cairo_surface_destroy(s);
    return nullptr;
}

// Fills the device rectangle at (x, y) of w x h from the block placed at (x, y), in
// device pixels, so that the block's pixels land on whole pixels unscaled.
void fill_from(cairo_t* cr, cairo_surface_t* block, bool copy, double x, double y, double w, double h,
               bool repeat) {
    cairo_save(cr);
    // The corner is taken to device space and rounded so that nearest filtering maps each block
    // pixel onto one device pixel; at scale 2, user x 3.3 becomes device 6.6 and then 7.
    cairo_user_to_device(cr, &x, &y);
    cairo_user_to_device_distance(cr, &w, &h);
    x = std::round(x);
    y = std::round(y);
    // With the identity matrix the canvas scale no longer enlarges the block.
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, block, x, y);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    if (repeat) cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    // An opaque source replaces the destination pixels, alpha included; a see-through one blends
    // over them.
    if (copy) cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(cr, x, y, std::round(w), std::round(h));
    cairo_fill(cr);
    cairo_restore(cr);
}

} // namespace

void KelCanvas::draw_surface(const KelSurface& source, const KelRect& from, KelPoint to) {
    KelRect block = from;
    cairo_surface_t* s = block_of(source, block);
    if (s == nullptr) return;
    // A block cut at the surface's top or left edge moves its place by as much.
    const double x = to.x + static_cast<double>(block.left - from.left) / scale_;
    // For example, from.left of -4 cut to 0 at scale 2 moves the block 2 logical pixels right of
    // to.x.
    const double y = to.y + static_cast<double>(block.top - from.top) / scale_;
    fill_from(impl_->cr, s, !source.see_through(), x, y, static_cast<double>(block.width()) / scale_,
              static_cast<double>(block.height()) / scale_, false);
    cairo_surface_destroy(s);
}

void KelCanvas::tile_surface(const KelSurface& source, const KelRect& from, const KelRect& area) {
    if (area.empty()) return;
    KelRect block = from;
    cairo_surface_t* s = block_of(source, block);
    if (s == nullptr) return;
    // The area is given in logical pixels, and the repeating pattern starts at the area's rounded
    // top-left corner.
    fill_from(impl_->cr, s, !source.see_through(), area.left, area.top, area.width(), area.height(), true);
    cairo_surface_destroy(s);
}

void KelCanvas::text(double x, double y, std::string_view utf8, KelColor color, double size) {
    if (utf8.empty() || !select_font(impl_->cr, size)) return;
    set_colour(impl_->cr, color);
    cairo_move_to(impl_->cr, x, y);
    const std::string s = kel_valid_utf8(utf8); // a bad sequence would stop cairo for good
    cairo_show_text(impl_->cr, s.c_str());
}

void KelCanvas::text_up(double x, double y, std::string_view utf8, KelColor color, double size) {
    if (utf8.empty() || !select_font(impl_->cr, size)) return;
    cairo_save(impl_->cr);
    cairo_translate(impl_->cr, x, y);
    // A quarter turn back makes the text run from bottom to top, starting at (x, y).
    cairo_rotate(impl_->cr, -1.5707963267948966);
    set_colour(impl_->cr, color);
    cairo_move_to(impl_->cr, 0, 0);
    const std::string s = kel_valid_utf8(utf8);
    cairo_show_text(impl_->cr, s.c_str());
    cairo_restore(impl_->cr);
}

KelTextExtent KelCanvas::measure(std::string_view utf8, double size) {
    return measure_with(impl_->cr, utf8, size);
}

KelTextExtent kel_measure_text(std::string_view utf8, double size) {
    // One small picture for all measuring (the interface thread is the only caller),
    // given back when the code that holds it is unloaded: a host unloads plug-ins.
    struct Measuring {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(surface);
        ~Measuring() {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    };
    // A function-local static is made on the first call, and its destructor runs when the code is
    // unloaded.
    static Measuring measuring;
    return measure_with(measuring.cr, utf8, size);
}

KelRect kel_intersect(const KelRect& a, const KelRect& b) {
    KelRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
    // Any empty overlap comes back as the all-zero rectangle.
    if (r.empty()) return {};
    return r;
}

KelRect kel_unite(const KelRect& a, const KelRect& b) {
    // An empty side adds nothing, so uniting with an empty rectangle gives the other one
    // unchanged.
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

KelRect kel_offset(const KelRect& r, int32_t dx, int32_t dy) {
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

bool kel_contains(const KelRect& r, KelPoint p) {
    // Right and bottom are exclusive: {0, 0, 10, 10} holds x from 0 to 9.
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

} // namespace kel_gui
