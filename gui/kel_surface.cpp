/*
 * Implements surfaces on cairo image surfaces: kel_make_surface_imp wraps an ARGB32 image surface
 * in CairoSurface, which hands out raw pixel views and CairoContext objects for lines, fills and
 * text. KelSurface owns that imp and records its one live KelGraphicContext. free() detaches that
 * context so it later draws nothing, and the context's destructor clears the record so the next
 * one can be handed out. Blits and tiles work on raw pixels: pending cairo drawing is flushed
 * first and the written area is marked dirty afterwards, so cairo and direct writes each see the
 * other's pixels.
 */
#include "gui/kel_surface.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "engine/report.h"
#include "gui/kel_cairo_text.h"
#include "gui/kel_sprite.h"

namespace kel_gui {

namespace {

// The panel's fixed-pitch bold face at 12 pixels, the face its texts were laid out for.
constexpr KelFont kFont = KelFont::MonoBold;
constexpr double kFontSize = 12.0;

void set_colour(cairo_t* cr, KelColor c) {
    // KelColor is 0xAARRGGBB; each byte is scaled to 0-1 for cairo, so 0xFF000000 gives opaque
    // black.
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
}

// One cairo_t per context, clipped once at creation. The pen and current point are kept here
// because each cairo stroke consumes its path.
class CairoContext final : public KelGraphicContextImp {
  public:
    CairoContext(cairo_surface_t* surface, const KelRect& clip)
        : surface_(surface), cr_(cairo_create(surface)) {
        // The clip is set before anything is drawn, so every later operation on cr_ is confined to
        // it.
        cairo_rectangle(cr_, clip.left, clip.top, clip.width(), clip.height());
        cairo_clip(cr_);
        // Without its font a context draws and measures no text: cairo's own choice would
        // ask the machine's font configuration for one.
        has_font_ = kel_cairo_use_font(cr_, kFont, kFontSize);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
    }
    ~CairoContext() override {
        cairo_destroy(cr_);
        // Flushing after the cairo_t is gone leaves the surface's pixels holding everything this
        // context drew.
        cairo_surface_flush(surface_);
    }
    CairoContext(const CairoContext&) = delete;
    CairoContext& operator=(const CairoContext&) = delete;

    void set_pen(const KelPen& pen) override { pen_ = pen; }
    void move_to(int32_t x, int32_t y) override { at_ = {x, y}; }

    void line_to(int32_t x, int32_t y) override {
        const KelPoint from = at_;
        at_ = {x, y};
        // A zero-length line returns here, which also keeps len below from being zero in the
        // division.
        if (pen_.style == KelPenStyle::None || (from.x == x && from.y == y)) return;
        // Widths below 1 are drawn as 1.
        const double w = std::max(1, pen_.width);
        // Pixel centres for odd widths, so a one-pixel line covers whole pixels.
        const double half = (static_cast<int32_t>(w) % 2 != 0) ? 0.5 : 0.0;
        double x0 = from.x + half, y0 = from.y + half, x1 = x + half, y1 = y + half;
        // Stop half a pixel before the end: the end pixel belongs to the next line.
        const double len = std::hypot(x1 - x0, y1 - y0);
        const double ux = (x1 - x0) / len, uy = (y1 - y0) / len;
        // Worked case, width 1 from (0,0) to (4,0): the centres give x 0.5 to 4.5, and shortening
        // gives 0.0 to 4.0, so butt caps cover pixels 0-3. For even widths half is 0, so there is
        // neither a shift nor a shortening.
        x0 -= ux * half;
        y0 -= uy * half;
        x1 -= ux * half;
        y1 -= uy * half;
        set_colour(cr_, pen_.color);
        cairo_set_line_width(cr_, w);
        // Dashes are 3w on and 3w off, dots w on and w off. The solid case clears the dash
        // explicitly because the dash setting persists on cr_ from earlier calls.
        if (pen_.style == KelPenStyle::Dash) {
            const double dash[] = {3.0 * w, 3.0 * w};
            cairo_set_dash(cr_, dash, 2, 0.0);
        } else if (pen_.style == KelPenStyle::Dot) {
            const double dash[] = {w, w};
            cairo_set_dash(cr_, dash, 2, 0.0);
        } else {
            cairo_set_dash(cr_, nullptr, 0, 0.0);
        }
        cairo_move_to(cr_, x0, y0);
        cairo_line_to(cr_, x1, y1);
        cairo_stroke(cr_);
    }

    void fill_rect(const KelRect& r, KelColor color) override {
        if (r.empty()) return;
        set_colour(cr_, color);
        cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
        cairo_fill(cr_);
    }

    void draw_text(std::string_view utf8, KelPoint pos, bool vertical) override {
        if (utf8.empty() || !has_font_) return;
        // cairo_show_text needs a NUL-terminated string, which a string_view need not be.
        const std::string s(utf8);
        cairo_font_extents_t fe;
        cairo_font_extents(cr_, &fe);
        cairo_save(cr_);
        cairo_translate(cr_, pos.x, pos.y);
        // Reading upwards: the text's own downwards points right.
        if (vertical) cairo_rotate(cr_, -std::numbers::pi / 2.0);
        set_colour(cr_, pen_.color);
        // The baseline is put ceil(descent) above the origin, so descenders end on pos.
        // save/restore keeps the translation and rotation from reaching later calls.
        cairo_move_to(cr_, 0.0, -std::ceil(fe.descent));
        cairo_show_text(cr_, s.c_str());
        cairo_restore(cr_);
    }

    KelSize text_extent(std::string_view utf8) override {
        if (!has_font_) return {};
        const std::string s(utf8);
        cairo_text_extents_t te;
        cairo_text_extents(cr_, s.c_str(), &te);
        // The width is the advance rounded up. The height is the font's full line height whatever
        // the text is.
        return {static_cast<int32_t>(std::ceil(te.x_advance)), text_height()};
    }

    int32_t text_height() override {
        if (!has_font_) return 0;
        cairo_font_extents_t fe;
        cairo_font_extents(cr_, &fe);
        // For example, ascent 9.2 and descent 2.4 give 10 + 3 = 13 pixels.
        return static_cast<int32_t>(std::ceil(fe.ascent) + std::ceil(fe.descent));
    }

    void flush() override { cairo_surface_flush(surface_); }

  private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
    KelPen pen_;
    KelPoint at_;
    bool has_font_ = false;
};

// Owns one reference to the cairo surface and releases it on destruction.
class CairoSurface final : public KelSurfaceImp {
  public:
    explicit CairoSurface(cairo_surface_t* surface) : surface_(surface) {}
    ~CairoSurface() override { cairo_surface_destroy(surface_); }
    CairoSurface(const CairoSurface&) = delete;
    CairoSurface& operator=(const CairoSurface&) = delete;

    KelPixelsMut pixels() override {
        // Flushing first puts pending cairo drawing into the memory handed out.
        cairo_surface_flush(surface_);
        return {reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface_)),
                cairo_image_surface_get_width(surface_), cairo_image_surface_get_height(surface_),
                cairo_image_surface_get_stride(surface_)};
    }
    void changed(const KelRect& area) override {
        // Tells cairo that the pixels of this area were written directly.
        cairo_surface_mark_dirty_rectangle(surface_, area.left, area.top, area.width(), area.height());
    }
    std::unique_ptr<KelGraphicContextImp> make_context(const KelRect& clip) override {
        // free() destroys the context's imp before this object, so the raw surface pointer the
        // context keeps does not outlive it.
        return std::make_unique<CairoContext>(surface_, clip);
    }

  private:
    cairo_surface_t* surface_;
};

// (x * a) / 255, rounded, for bytes.
inline uint32_t mul255(uint32_t x, uint32_t a) {
    // Worked case: x = a = 255 gives t = 65153, and (65153 + 254) >> 8 = 255; x = a = 128 gives
    // 64.
    const uint32_t t = x * a + 128;
    return (t + (t >> 8)) >> 8;
}

// Premultiplied source-over on all four bytes, alpha included: out = s + d * (255 - source alpha)
// / 255. An opaque source is returned as is, and a fully transparent one leaves d. For example,
// source alpha 0x80 with a target byte of 200 adds 100 to the source byte.
inline uint32_t over(uint32_t s, uint32_t d) {
    const uint32_t inv = 255 - (s >> 24);
    if (inv == 0) return s;
    if (inv == 255) return d;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t c = ((s >> shift) & 0xFF) + mul255((d >> shift) & 0xFF, inv);
        // The clamp holds a byte at 255 when a source byte exceeds its own alpha.
        out |= std::min<uint32_t>(c, 255) << shift;
    }
    return out;
}

// Rows are addressed in bytes by the stride, which may include padding. The multiplication is done
// at pointer width.
uint32_t* row(const KelPixelsMut& p, int32_t y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(p.data) +
                                       static_cast<std::ptrdiff_t>(y) * p.stride_bytes);
}

} // namespace

// On failure cairo gives an error surface rather than null, and that surface must still be
// destroyed.
std::unique_ptr<KelSurfaceImp> kel_make_surface_imp(int32_t width, int32_t height) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return std::make_unique<CairoSurface>(s);
}

// --- KelSurface ---

KelSurface::KelSurface() = default;

KelSurface::~KelSurface() {
    free();
}

bool KelSurface::create(int32_t width, int32_t height) {
    // free() comes first, so a refused size leaves the surface empty and any live context
    // detached.
    free();
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        KEL_ERROR("Surface creation error.\n");
        return false;
    }
    imp_ = kel_make_surface_imp(width, height);
    if (!imp_) {
        KEL_ERROR("Surface creation error.\n");
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

bool KelSurface::create_from(const KelPixels& from) {
    // The stride check ensures each source row holds width pixels. create() then sizes this
    // surface from the view, so the loop reads exactly height rows of width * 4 bytes.
    if (from.data == nullptr || from.stride_bytes < from.width * 4 || !create(from.width, from.height))
        return false;
    const KelPixelsMut to = imp_->pixels();
    for (int32_t y = 0; y < height_; ++y)
        std::memcpy(row(to, y),
                    reinterpret_cast<const unsigned char*>(from.data) +
                        static_cast<std::ptrdiff_t>(y) * from.stride_bytes,
                    static_cast<std::size_t>(width_) * 4);
    // The copy bypassed cairo, so the whole surface is marked changed.
    imp_->changed(bounds());
    return true;
}

void KelSurface::free() {
    // A live context stays usable by its holder but draws nothing. Its surface pointer is also
    // cleared, so its destructor does not touch this object.
    if (context_ != nullptr) context_->detach();
    context_ = nullptr;
    imp_.reset();
    width_ = height_ = 0;
}

KelPixels KelSurface::pixels() const {
    if (!imp_) return {};
    const KelPixelsMut p = imp_->pixels();
    return {p.data, p.width, p.height, p.stride_bytes};
}

KelPixelsMut KelSurface::writable_pixels() {
    if (!imp_) return {};
    flush_context();
    return imp_->pixels();
}

uint32_t KelSurface::pixel(int32_t x, int32_t y) const {
    // Out-of-range coordinates answer 0 rather than reading memory.
    if (!imp_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return row(imp_->pixels(), y)[x];
}

void KelSurface::flush_context() {
    if (context_ != nullptr && context_->imp_) context_->imp_->flush();
}

void KelSurface::blit(const KelSurface& source, KelPoint dst, KelPoint src, KelSize size) {
    if (!imp_ || !source.imp_) return;
    // Clip in 64 bits: positions and sizes come from tables and callers we do not trust.
    int64_t dx = dst.x, dy = dst.y, sx = src.x, sy = src.y, w = size.width, h = size.height;
    // A negative start shortens the block and moves both starts by as much.
    const auto clip_start = [&](int64_t& start, int64_t& other, int64_t& length) {
        if (start >= 0) return;
        length += start;
        other -= start;
        start = 0;
    };
    // Worked case: sx = -3, dx = 10, w = 20 becomes w = 17, dx = 13, sx = 0. Clipping one start
    // only moves the other start forwards, so neither can become negative again.
    clip_start(sx, dx, w);
    clip_start(sy, dy, h);
    clip_start(dx, sx, w);
    clip_start(dy, sy, h);
    // After the starts are clipped, the block is cut to what is left in both surfaces past them.
    w = std::min({w, int64_t{width_} - dx, int64_t{source.width_} - sx});
    h = std::min({h, int64_t{height_} - dy, int64_t{source.height_} - sy});
    if (w <= 0 || h <= 0) return;

    // Both surfaces are flushed so pending cairo drawing is in memory before raw reads and writes.
    // Flushing leaves the source's picture unchanged.
    flush_context();
    const_cast<KelSurface&>(source).flush_context();
    const KelPixelsMut to = imp_->pixels();
    const KelPixelsMut from = source.imp_->pixels();
    const auto n = static_cast<std::size_t>(w);
    // A block moved within one surface is taken whole first: source and target may overlap.
    std::vector<uint32_t> held;
    if (&source == this) {
        held.resize(n * static_cast<std::size_t>(h));
        for (int64_t y = 0; y < h; ++y)
            std::memcpy(held.data() + static_cast<std::size_t>(y) * n,
                        row(from, static_cast<int32_t>(sy + y)) + sx, n * 4);
    }
    for (int64_t y = 0; y < h; ++y) {
        const uint32_t* s = held.empty() ? row(from, static_cast<int32_t>(sy + y)) + sx
                                         : held.data() + static_cast<std::size_t>(y) * n;
        uint32_t* d = row(to, static_cast<int32_t>(dy + y)) + dx;
        // A see-through source is blended pixel by pixel; otherwise the target's pixels, alpha
        // included, are replaced.
        if (source.see_through_) {
            for (std::size_t i = 0; i < n; ++i)
                d[i] = over(s[i], d[i]);
        } else {
            std::memcpy(d, s, n * 4);
        }
    }
    // The rectangle is left, top, right, bottom, so the right and bottom edges are dx + w and dy +
    // h.
    imp_->changed({static_cast<int32_t>(dx), static_cast<int32_t>(dy), static_cast<int32_t>(dx + w),
                   static_cast<int32_t>(dy + h)});
}

void KelSurface::tile(const KelSurface& source, KelPoint dst, KelPoint src, KelSize block, int32_t length,
                      bool across) {
    // Worked case: length 25, block width 10, dst.x 0 gives copies at 0 (10 wide), 10 (10) and 20
    // (5). The 64-bit start + length cannot overflow.
    if (block.width <= 0 || block.height <= 0 || length <= 0) return;
    const int32_t step = across ? block.width : block.height;
    const int64_t start = across ? dst.x : dst.y;
    // Copies that start past the target's far edge draw nothing: stop there.
    const int64_t end = std::min<int64_t>(start + length, across ? width_ : height_);
    for (int64_t at = start; at < end; at += step) {
        // The last copy is cut to the length remaining.
        const auto part = static_cast<int32_t>(std::min<int64_t>(step, start + length - at));
        const auto here = static_cast<int32_t>(at);
        if (across)
            blit(source, {here, dst.y}, src, {part, block.height});
        else
            blit(source, {dst.x, here}, src, {block.width, part});
    }
}

std::unique_ptr<KelGraphicContext> KelSurface::context(const KelRect& clip) {
    if (!imp_) return nullptr;
    if (context_ != nullptr) {
        KEL_ERROR("Trying to get a second DC on the surface\n");
        return nullptr;
    }
    // The clip is intersected with the bounds, so a context never draws outside the surface.
    KelRect c = kel_intersect(clip, bounds());
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<KelGraphicContext> made(new KelGraphicContext(this, c, imp_->make_context(c)));
    context_ = made.get();
    return made;
}

// --- KelGraphicContext ---

KelGraphicContext::KelGraphicContext(KelSurface* surface, const KelRect& clip,
                                     std::unique_ptr<KelGraphicContextImp> imp)
    : surface_(surface), clip_(clip), imp_(std::move(imp)) {
    // The default pen (solid black, 1 pixel) reaches the drawing side before any select_pen call.
    if (imp_) imp_->set_pen(pen_);
}

KelGraphicContext::~KelGraphicContext() {
    // The imp goes first, so cairo's drawing is flushed before the surface is told that the
    // context is gone.
    imp_.reset();
    if (surface_ != nullptr) surface_->context_ = nullptr;
}

// Called only by KelSurface::free. Afterwards every drawing call does nothing and the clip is
// empty.
void KelGraphicContext::detach() {
    imp_.reset();
    surface_ = nullptr;
    clip_ = {};
}

KelPen KelGraphicContext::select_pen(const KelPen& pen) {
    const KelPen previous = pen_;
    pen_ = pen;
    if (imp_) imp_->set_pen(pen);
    return previous;
}

void KelGraphicContext::move_to(int32_t x, int32_t y) {
    if (imp_) imp_->move_to(x, y);
}

void KelGraphicContext::line_to(int32_t x, int32_t y) {
    if (imp_) imp_->line_to(x, y);
}

void KelGraphicContext::fill_rect(const KelRect& r, KelColor color) {
    if (imp_) imp_->fill_rect(r, color);
}

void KelGraphicContext::draw_text(std::string_view utf8, KelPoint pos, bool vertical) {
    if (imp_) imp_->draw_text(utf8, pos, vertical);
}

KelSize KelGraphicContext::text_extent(std::string_view utf8) {
    return imp_ ? imp_->text_extent(utf8) : KelSize{};
}

int32_t KelGraphicContext::text_height() {
    return imp_ ? imp_->text_height() : 0;
}

// Sprites are drawn by blits into the surface under this context's clip, not through cairo. The
// blit flushes pending cairo drawing first.
void KelGraphicContext::draw_sprite(const KelSprite& sprite, KelPoint pos) {
    if (surface_ != nullptr) sprite.draw(*surface_, clip_, pos);
}

void KelGraphicContext::draw_sprite_frame(const KelSprite& sprite, int32_t frame, KelPoint pos) {
    if (surface_ != nullptr) sprite.draw_frame(*surface_, clip_, frame, pos);
}

int32_t KelGraphicContext::draw_char(const KelSpriteAlphabet& alphabet, int32_t code, KelPoint pos) {
    if (surface_ != nullptr) alphabet.draw_char(*surface_, clip_, code, pos);
    // The advance is answered even when nothing was drawn, so layout carries on.
    return alphabet.advance(code);
}

} // namespace kel_gui
