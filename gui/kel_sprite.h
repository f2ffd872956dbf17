#pragma once
// Pictures cut from a large surface. A sprite is a run of equal frames laid out in rows
// (a knob's pointer positions, a button's states); a control keeps its own copy so that
// it chooses its frame on its own. An alphabet is a strip of glyphs of varying width on
// one row, with a map from character codes 0-127 to glyphs.
//
// Sprites point at their source surface and never own it: the sprite set keeps both.
// Every frame is checked to lie inside the source when the sprite is set up, and every
// draw is a clipped blit, so a bad table can fail to set up but never reads outside.
//
// Threads: the interface thread only.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gui/kel_surface.h"

namespace kel_gui {

class KelSprite {
  public:
    KelSprite() = default;
    virtual ~KelSprite() = default;
    KelSprite(const KelSprite&) = default;
    KelSprite& operator=(const KelSprite&) = default;

    virtual void reset();

    // False (and the sprite stays reset) unless the source is made, the frame has a
    // positive size, there is at least one frame and one per row, the dead angle lies in
    // [0, pi) and every frame lies inside the source.
    bool setup(const KelSurface* source, KelPoint origin, KelSize frame, int32_t frame_count,
               int32_t frames_per_row, double dead_angle = 0.0);
    void copy_from(const KelSprite& other) { *this = other; }

    // Chooses frame n, clamped to the frames there are.
    void select_frame(int32_t n);
    // The source rectangle of frame n (clamped); empty for a sprite not set up.
    KelRect frame_rect(int32_t n) const;

    // Draws the chosen frame (frame 0 before any choice) at pos into target, clipped to
    // clip; a frame wholly outside the clip draws nothing.
    void draw(KelSurface& target, const KelRect& clip, KelPoint pos = {}) const;
    void draw_frame(KelSurface& target, const KelRect& clip, int32_t n, KelPoint pos) const;
    // Frame n (clamped) into a window's picture at pos (logical pixels), clipped to the
    // canvas's clip: the frame's pixels are the canvas's device pixels, so a set cut at
    // the window's scale lands pixel for pixel.
    void draw_frame(KelCanvas& canvas, int32_t n, KelPoint pos) const;
    // Frame n repeated across area from its top left (a band of a toolbar).
    void tile_frame(KelCanvas& canvas, int32_t n, const KelRect& area) const;

    bool ready() const { return source_ != nullptr; }
    const KelSurface* source() const { return source_; }
    // Device pixels per logical pixel of the source (a set cut at a window's scale): the
    // sizes a control lays itself out by are logical, the source rectangles are the
    // source's own pixels, which a canvas of that scale copies pixel for pixel.
    int32_t pixel_scale() const { return pixel_scale_; }
    // 1 or 2 (anything else counts as 1); the frame and glyph sizes in the source should
    // be multiples of it.
    void set_pixel_scale(int32_t scale) { pixel_scale_ = scale == 2 ? 2 : 1; }
    // The frame's size in logical pixels.
    KelSize frame_size() const { return {frame_.width / pixel_scale_, frame_.height / pixel_scale_}; }
    KelPoint origin() const { return origin_; }
    int32_t frame_count() const { return frame_count_; }
    int32_t frames_per_row() const { return frames_per_row_; }
    int32_t current_frame() const { return current_; }
    const KelRect& source_rect() const { return source_rect_; }
    double dead_angle() const { return dead_angle_; }

  protected:
    static void draw_rect(const KelSurface& source, const KelRect& from, KelSurface& target,
                          const KelRect& clip, KelPoint pos);

    const KelSurface* source_ = nullptr;
    KelPoint origin_;
    KelSize frame_;
    KelRect source_rect_;
    int32_t frame_count_ = 0;
    int32_t current_ = -1;
    int32_t frames_per_row_ = 1;
    double dead_angle_ = 0.0;
    int32_t pixel_scale_ = 1;
};

class KelSpriteAlphabet : public KelSprite {
  public:
    // Map entries naming no glyph.
    static constexpr int16_t kNoGlyph = -1;
    using CharMap = std::array<int16_t, 128>;

    void reset() override;

    // Glyph i starts where glyph i - 1 ends, all on one row from origin, glyph_height
    // tall. False (and reset) unless the source is made, there is one width (zero or
    // more) per glyph, the height is positive, the strip lies inside the source and every
    // map entry names a glyph or kNoGlyph.
    bool setup(const KelSurface* source, KelPoint origin, int32_t glyph_height,
               std::span<const int32_t> widths, const CharMap& map);
    void copy_from(const KelSpriteAlphabet& other) { *this = other; }

    // In logical pixels: 0 for codes outside 0-127 and unmapped ones; "." answers the
    // dot width.
    int32_t glyph_width(int32_t code) const;
    // The pen advance after a character: its width and the spacing; 0 for codes outside
    // 0-127, which are not ours to show.
    int32_t advance(int32_t code) const { return code < 0 || code >= 128 ? 0 : glyph_width(code) + spacing_; }
    int32_t text_width(std::string_view text) const;
    // Draws nothing for codes outside 0-127 and unmapped ones.
    void draw_char(KelSurface& target, const KelRect& clip, int32_t code, KelPoint pos) const;

    int32_t glyph_count() const { return static_cast<int32_t>(glyphs_.size()); }
    int32_t glyph_height() const { return frame_.height / pixel_scale_; }
    KelRect glyph_rect(int32_t glyph) const;
    // The source rectangle of a character's glyph (the source's pixels); empty for codes
    // without one.
    KelRect char_rect(int32_t code) const { return glyph_rect(glyph_of(code)); }
    // The dot's width and the spacing are logical pixels.
    int32_t dot_width() const { return dot_width_; }
    void set_dot_width(int32_t width) { dot_width_ = width < 0 ? 0 : width; }
    int32_t spacing() const { return spacing_; }
    void set_spacing(int32_t spacing) { spacing_ = spacing; }

  private:
    int32_t glyph_of(int32_t code) const;

    std::vector<KelRect> glyphs_;
    CharMap map_{};
    int32_t dot_width_ = 10;
    int32_t spacing_ = 2;
};

} // namespace kel_gui
