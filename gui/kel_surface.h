#pragma once
// Off-screen pictures and drawing into them. A surface is a block of premultiplied ARGB
// pixels (32 bits, native byte order: the format a native window presents). Pictures
// move between surfaces by blits; a surface marked see-through composites its pixels
// over the target (antialiased edges and shadows survive), an opaque one is copied.
// Lines, fills and text go through a graphic context taken from the surface, one at a
// time. The platform side is behind KelSurfaceImp and KelGraphicContextImp.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <memory>
#include <string_view>

#include "gui/kel_canvas.h"
#include "gui/window_system.h"

namespace kel_gui {

class KelSprite;
class KelSpriteAlphabet;

enum class KelPenStyle : uint8_t { Solid, Dash, Dot, None };

struct KelPen {
    KelPenStyle style = KelPenStyle::Solid;
    KelColor color = 0xFF000000;
    int32_t width = 1;
};

// A 16-bit-per-channel colour as the panel tables give it; the picture keeps the high byte.
constexpr KelColor kel_color16(uint16_t red, uint16_t green, uint16_t blue) {
    return 0xFF000000u | (static_cast<KelColor>(red >> 8) << 16) | (static_cast<KelColor>(green >> 8) << 8) |
           static_cast<KelColor>(blue >> 8);
}

// Writable view of a surface's pixels.
struct KelPixelsMut {
    uint32_t* data = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride_bytes = 0;
};

// The drawing side of a context: coordinates are surface pixels, everything is clipped
// to the rectangle the context was made for.
class KelGraphicContextImp {
  public:
    virtual ~KelGraphicContextImp() = default;
    virtual void set_pen(const KelPen& pen) = 0;
    virtual void move_to(int32_t x, int32_t y) = 0;
    // A line in the pen from the current point to (x, y), which becomes the current
    // point; the end pixel is not drawn, so joined lines do not paint a corner twice.
    virtual void line_to(int32_t x, int32_t y) = 0;
    virtual void fill_rect(const KelRect& r, KelColor color) = 0;
    // Text in the pen's colour with its bottom edge (below the descenders) on pos.y,
    // starting at pos.x; vertical text reads upwards from pos with its bottom edge on pos.x.
    virtual void draw_text(std::string_view utf8, KelPoint pos, bool vertical) = 0;
    virtual KelSize text_extent(std::string_view utf8) = 0;
    virtual int32_t text_height() = 0;
    // Finishes pending drawing before the pixels are touched directly.
    virtual void flush() = 0;
};

// The platform side of a surface: the pixel memory and the contexts that draw into it.
class KelSurfaceImp {
  public:
    virtual ~KelSurfaceImp() = default;
    virtual KelPixelsMut pixels() = 0;
    // The pixels of area were written directly: drawing must see them.
    virtual void changed(const KelRect& area) = 0;
    virtual std::unique_ptr<KelGraphicContextImp> make_context(const KelRect& clip) = 0;
};

// The cairo implementation (transparent black pixels); nullptr when the memory cannot be had.
std::unique_ptr<KelSurfaceImp> kel_make_surface_imp(int32_t width, int32_t height);

class KelGraphicContext;

class KelSurface {
  public:
    KelSurface();
    ~KelSurface();
    KelSurface(const KelSurface&) = delete;
    KelSurface& operator=(const KelSurface&) = delete;

    // A drawing buffer of transparent black pixels. A side of zero or less, or above
    // kMaxSide, is refused with "Surface creation error.\n"; the surface is then empty.
    bool create(int32_t width, int32_t height);
    // A surface holding a copy of the given premultiplied pixels.
    bool create_from(const KelPixels& pixels);
    void free();
    bool created() const { return imp_ != nullptr; }

    // Blits from this surface composite over their target when set, else copy.
    void set_see_through(bool see_through) { see_through_ = see_through; }
    bool see_through() const { return see_through_; }

    KelSize size() const { return {width_, height_}; }
    KelRect bounds() const { return {0, 0, width_, height_}; }
    KelPixels pixels() const;
    // The pixels to draw into by other means (a window's canvas over its picture); call
    // again after create() or free().
    KelPixelsMut writable_pixels();
    // One pixel (0 outside the surface), for checks and tests.
    uint32_t pixel(int32_t x, int32_t y) const;

    // Copies the block of `size` at src in source to dst here, composited or copied as the
    // source says. The block is clipped to both surfaces: a negative start shortens it and
    // moves both starts, a block running past either end is shortened, and what is left
    // of zero or less is skipped. Source may be this surface.
    void blit(const KelSurface& source, KelPoint dst, KelPoint src, KelSize size);
    // Repeats the source block every block width along `length` pixels from dst (the last
    // copy cut short); the vertical form repeats it every block height downwards.
    void tile_horizontal(const KelSurface& source, KelPoint dst, KelPoint src, KelSize block,
                         int32_t length) {
        tile(source, dst, src, block, length, true);
    }
    void tile_vertical(const KelSurface& source, KelPoint dst, KelPoint src, KelSize block, int32_t length) {
        tile(source, dst, src, block, length, false);
    }

    // The drawing context for `clip` (clipped to the surface). A surface hands out one at
    // a time: asking again before the first is gone answers nullptr with
    // "Trying to get a second DC on the surface\n". Also nullptr for an empty surface.
    std::unique_ptr<KelGraphicContext> context(const KelRect& clip);
    std::unique_ptr<KelGraphicContext> context() { return context(bounds()); }

    static constexpr int32_t kMaxSide = 16384;

  private:
    friend class KelGraphicContext;
    void flush_context();
    void tile(const KelSurface& source, KelPoint dst, KelPoint src, KelSize block, int32_t length,
              bool across);

    std::unique_ptr<KelSurfaceImp> imp_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool see_through_ = false;
    KelGraphicContext* context_ = nullptr;
};

// Drawing into a surface, clipped to the rectangle it was taken for. Giving it back
// (destroying it) lets the surface hand out the next one. When the surface is freed
// first the context draws nothing.
class KelGraphicContext {
  public:
    ~KelGraphicContext();
    KelGraphicContext(const KelGraphicContext&) = delete;
    KelGraphicContext& operator=(const KelGraphicContext&) = delete;

    const KelRect& clip() const { return clip_; }
    KelSurface* surface() const { return surface_; }

    // Answers the pen it replaces.
    KelPen select_pen(const KelPen& pen);
    void move_to(int32_t x, int32_t y);
    void line_to(int32_t x, int32_t y);
    void fill_rect(const KelRect& r, KelColor color);
    void draw_text(std::string_view utf8, KelPoint pos, bool vertical = false);
    KelSize text_extent(std::string_view utf8);
    int32_t text_height();

    // The sprite's chosen frame at pos.
    void draw_sprite(const KelSprite& sprite, KelPoint pos);
    // Frame n (clamped) of the sprite at pos; the sprite's own choice is kept.
    void draw_sprite_frame(const KelSprite& sprite, int32_t frame, KelPoint pos);
    // Answers the pen advance: the glyph's width and the alphabet's spacing.
    int32_t draw_char(const KelSpriteAlphabet& alphabet, int32_t code, KelPoint pos);

  private:
    friend class KelSurface;
    KelGraphicContext(KelSurface* surface, const KelRect& clip, std::unique_ptr<KelGraphicContextImp> imp);
    void detach();

    KelSurface* surface_;
    KelRect clip_;
    std::unique_ptr<KelGraphicContextImp> imp_;
    KelPen pen_;
};

} // namespace kel_gui
