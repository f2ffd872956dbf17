/*
 * Keeps one ARGB32 cairo image surface at device size, with a cairo context scaled so that callers
 * draw in logical pixels. The constructor makes both and stops at the first failure; valid() then
 * reports whether each is present and healthy. Every other method checks valid() first and does
 * nothing, or returns an empty result, on a failed picture. pixels() hands the device buffer to
 * the presenter, and to_device() converts logical dirty rectangles into the device rectangles that
 * go with it.
 */
#include "gui/kel_picture.h"

#include <algorithm>

#include <cairo.h>

namespace kel_gui {

// Destroys the context before the surface it draws on, and each only if it was made.
struct KelPicture::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    ~Impl() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }
};

KelPicture::KelPicture(KelSize logical_size, int32_t scale)
    : impl_(std::make_unique<Impl>()), logical_(logical_size), scale_(scale == 2 ? 2 : 1) {
    // At least one device pixel each way, even for an empty logical size: 300 x 200 logical at
    // scale 2 gives 600 x 400.
    const int w = std::max(1, logical_.width * scale_);
    const int h = std::max(1, logical_.height * scale_);
    // Real alpha: popups and anything drawn over a transparent background keep it.
    impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(impl_->surface) != CAIRO_STATUS_SUCCESS) return;
    impl_->cr = cairo_create(impl_->surface);
    if (cairo_status(impl_->cr) != CAIRO_STATUS_SUCCESS) return;
    // From here on, drawing coordinates are logical; the context multiplies them by the scale.
    cairo_scale(impl_->cr, scale_, scale_);
}

KelPicture::~KelPicture() = default;

bool KelPicture::valid() const {
    return impl_->surface && cairo_surface_status(impl_->surface) == CAIRO_STATUS_SUCCESS && impl_->cr &&
           cairo_status(impl_->cr) == CAIRO_STATUS_SUCCESS;
}

KelPixels KelPicture::pixels() const {
    KelPixels p;
    if (!valid()) return p;
    // Writes pending cairo drawing into the buffer before the caller reads it.
    cairo_surface_flush(impl_->surface);
    p.data = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(impl_->surface));
    p.width = cairo_image_surface_get_width(impl_->surface);
    p.height = cairo_image_surface_get_height(impl_->surface);
    p.stride_bytes = cairo_image_surface_get_stride(impl_->surface);
    return p;
}

KelRect KelPicture::to_device(const KelRect& logical) const {
    // Scales, then clamps each edge to the device area: {-5, 10, 400, 50} in a 300 x 200 picture
    // at scale 2 gives {0, 20, 600, 100}.
    KelRect r{logical.left * scale_, logical.top * scale_, logical.right * scale_, logical.bottom * scale_};
    r.left = std::clamp(r.left, 0, logical_.width * scale_);
    r.right = std::clamp(r.right, 0, logical_.width * scale_);
    r.top = std::clamp(r.top, 0, logical_.height * scale_);
    r.bottom = std::clamp(r.bottom, 0, logical_.height * scale_);
    return r;
}

void KelPicture::fill(const KelRect& logical, KelColour colour) {
    if (!valid() || logical.empty()) return;
    cairo_t* cr = impl_->cr;
    cairo_save(cr);
    // SOURCE replaces the pixels, alpha included, instead of blending over them, so a translucent
    // fill leaves translucent pixels. save/restore keeps this operator and colour out of later
    // drawing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Splits 0xAARRGGBB into channels in 0..1: 0x80FF0000 gives red 1.0 and alpha 128/255.
    cairo_set_source_rgba(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                          (colour & 0xFF) / 255.0, ((colour >> 24) & 0xFF) / 255.0);
    cairo_rectangle(cr, logical.left, logical.top, logical.width(), logical.height());
    cairo_fill(cr);
    cairo_restore(cr);
}

std::size_t KelPicture::bytes() const {
    const KelPixels p = pixels();
    // Counts whole rows, row padding included.
    return static_cast<std::size_t>(p.stride_bytes) * static_cast<std::size_t>(p.height);
}

} // namespace kel_gui
