/*
 * Draws fixed-size frames cut from a grid in a shared source surface, and glyphs of varying width
 * cut from one strip of such a surface. Each setup resets the object, rejects bad geometry and
 * only then stores the source pointer and layout. Every draw method therefore does nothing until a
 * setup has succeeded. Drawing to a surface clips the placed rectangle and blits the visible part;
 * drawing to a canvas passes the frame rectangle on. The alphabet fills the same frame fields as
 * the sprite, with one glyph rectangle per width, and maps character codes to glyph indexes.
 */
#include "gui/kel_sprite.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kel_gui {

namespace {

// True when the rectangle of w x h at (x, y), in 64 bits, lies inside the source.
bool inside(const KelSurface& source, int64_t x, int64_t y, int64_t w, int64_t h) {
    // All arithmetic is 64-bit, so a large origin plus a large size cannot wrap into range.
    return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= source.size().width &&
           y + h <= source.size().height;
}

} // namespace

void KelSprite::reset() {
    *this = KelSprite();
}

bool KelSprite::setup(const KelSurface* source, KelPoint origin, KelSize frame, int32_t frame_count,
                      int32_t frames_per_row, double dead_angle) {
    // Reset comes first, so a failed setup leaves an empty sprite rather than the old one.
    reset();
    // The negated range test also rejects a NaN dead angle.
    if (source == nullptr || !source->created() || frame.width <= 0 || frame.height <= 0 ||
        frame_count <= 0 || frames_per_row <= 0 || !(dead_angle >= 0.0 && dead_angle < std::numbers::pi))
        return false;
    const int64_t columns = std::min(frame_count, frames_per_row);
    // Rows are rounded up: 10 frames at 4 per row need 4 columns and 3 rows, and the whole 4 x 3
    // grid must fit.
    const int64_t rows = (int64_t{frame_count} + frames_per_row - 1) / frames_per_row;
    if (!inside(*source, origin.x, origin.y, columns * frame.width, rows * frame.height)) return false;
    // Keeps the pointer, not a copy of the surface.
    source_ = source;
    origin_ = origin;
    frame_ = frame;
    frame_count_ = frame_count;
    frames_per_row_ = frames_per_row;
    dead_angle_ = dead_angle;
    source_rect_ = frame_rect(0);
    return true;
}

KelRect KelSprite::frame_rect(int32_t n) const {
    if (source_ == nullptr) return {};
    n = std::clamp(n, 0, frame_count_ - 1);
    // Frames go left to right, then down: at 4 per row, frame 6 is column 2 of row 1.
    const int32_t left = origin_.x + (n % frames_per_row_) * frame_.width;
    const int32_t top = origin_.y + (n / frames_per_row_) * frame_.height;
    return {left, top, left + frame_.width, top + frame_.height};
}

void KelSprite::select_frame(int32_t n) {
    if (source_ == nullptr) return;
    current_ = std::clamp(n, 0, frame_count_ - 1);
    source_rect_ = frame_rect(current_);
}

void KelSprite::draw_rect(const KelSurface& source, const KelRect& from, KelSurface& target,
                          const KelRect& clip, KelPoint pos) {
    const KelRect placed{pos.x, pos.y, pos.x + from.width(), pos.y + from.height()};
    // Only the part inside the clip is drawn; the source is offset by as much as the clip trimmed.
    // A 16-wide frame at x 32, placed at x 10 with the clip starting at 14, blits 12 columns from
    // x 36.
    const KelRect visible = kel_intersect(placed, clip);
    if (visible.empty()) return;
    target.blit(source, {visible.left, visible.top},
                {from.left + (visible.left - pos.x), from.top + (visible.top - pos.y)},
                {visible.width(), visible.height()});
}

void KelSprite::draw(KelSurface& target, const KelRect& clip, KelPoint pos) const {
    if (source_ != nullptr) draw_rect(*source_, source_rect_, target, clip, pos);
}

void KelSprite::draw_frame(KelSurface& target, const KelRect& clip, int32_t n, KelPoint pos) const {
    if (source_ != nullptr) draw_rect(*source_, frame_rect(n), target, clip, pos);
}

void KelSprite::draw_frame(KelCanvas& canvas, int32_t n, KelPoint pos) const {
    if (source_ != nullptr) canvas.draw_surface(*source_, frame_rect(n), pos);
}

void KelSprite::tile_frame(KelCanvas& canvas, int32_t n, const KelRect& area) const {
    if (source_ != nullptr) canvas.tile_surface(*source_, frame_rect(n), area);
}

// --- KelSpriteAlphabet ---

void KelSpriteAlphabet::reset() {
    *this = KelSpriteAlphabet();
}

bool KelSpriteAlphabet::setup(const KelSurface* source, KelPoint origin, int32_t glyph_height,
                              std::span<const int32_t> widths, const CharMap& map) {
    reset();
    // At least one width is required, since the first one sets the frame width.
    if (source == nullptr || !source->created() || glyph_height <= 0 || widths.empty()) return false;
    int64_t total = 0;
    for (const int32_t w : widths) {
        if (w < 0) return false;
        total += w;
    }
    // The glyphs sit side by side in one strip, so their summed width must fit.
    if (!inside(*source, origin.x, origin.y, total, glyph_height)) return false;
    // Each map entry must be kNoGlyph or a valid glyph index.
    for (const int16_t g : map)
        if (g != kNoGlyph && (g < 0 || g >= static_cast<int64_t>(widths.size()))) return false;

    int32_t x = origin.x;
    glyphs_.reserve(widths.size());
    for (const int32_t w : widths) {
        glyphs_.push_back({x, origin.y, x + w, origin.y + glyph_height});
        x += w;
    }
    map_ = map;
    source_ = source;
    origin_ = origin;
    frame_ = {widths[0], glyph_height};
    frame_count_ = static_cast<int32_t>(widths.size());
    // One row holds every glyph, so the inherited frame fields describe the strip.
    frames_per_row_ = frame_count_;
    source_rect_ = glyphs_[0];
    return true;
}

int32_t KelSpriteAlphabet::glyph_of(int32_t code) const {
    // Codes outside the map, or on an alphabet that is not set up, have no glyph.
    if (source_ == nullptr || code < 0 || code >= static_cast<int32_t>(map_.size())) return kNoGlyph;
    return map_[static_cast<std::size_t>(code)];
}

KelRect KelSpriteAlphabet::glyph_rect(int32_t glyph) const {
    if (glyph < 0 || glyph >= glyph_count()) return {};
    return glyphs_[static_cast<std::size_t>(glyph)];
}

int32_t KelSpriteAlphabet::glyph_width(int32_t code) const {
    // The dot has its own width, which is not taken from its glyph.
    if (code == '.') return dot_width_;
    const int32_t g = glyph_of(code);
    // Glyph widths are divided by the pixel scale; unmapped codes are zero wide.
    return g == kNoGlyph ? 0 : glyph_rect(g).width() / pixel_scale_;
}

int32_t KelSpriteAlphabet::text_width(std::string_view text) const {
    int32_t w = 0;
    // Each char is read as unsigned, so bytes from 128 up become codes 128..255 rather than
    // negative.
    for (const char c : text)
        w += advance(static_cast<unsigned char>(c));
    return w;
}

void KelSpriteAlphabet::draw_char(KelSurface& target, const KelRect& clip, int32_t code, KelPoint pos) const {
    const int32_t g = glyph_of(code);
    // Codes with no glyph draw nothing.
    if (g == kNoGlyph) return;
    draw_rect(*source_, glyph_rect(g), target, clip, pos);
}

} // namespace kel_gui
