#pragma once
// Drawing into a window's ARGB picture. Rectangles draw through a canvas whose origin and
// clip follow the tree: push() moves the origin to a child and narrows the clip, pop()
// goes back. Coordinates are logical pixels; the canvas scales them to the picture.
#include <cstdint>
#include <memory>
#include <string_view>

#include "gui/window_system.h"

namespace kel_gui {

class KelSurface;

// 0xAARRGGBB, not premultiplied.
using KelColor = uint32_t;

namespace kel_colors {
constexpr KelColor kButtonFace = 0xFFD4D0C8;
constexpr KelColor kWindow = 0xFFFFFFFF;
constexpr KelColor kWindowText = 0xFF000000;
constexpr KelColor kGrayText = 0xFF808080;
constexpr KelColor kHighlight = 0xFF0A246A;
constexpr KelColor kHighlightText = 0xFFFFFFFF;
constexpr KelColor kShadow = 0xFF808080;
constexpr KelColor kLight = 0xFFFFFFFF;
constexpr KelColor kDarkShadow = 0xFF404040;
constexpr KelColor kInfoBackground = 0xFFFFFFE1;
constexpr KelColor kScrollTrack = 0xFFE8E6E1;
} // namespace kel_colors

struct KelTextExtent {
    double width = 0;
    double ascent = 0;
    double descent = 0;
};

class KelCanvas {
  public:
    // Draws into data (premultiplied ARGB, width x height device pixels); scale is the
    // number of device pixels per logical pixel.
    KelCanvas(uint32_t* data, int32_t width, int32_t height, int32_t stride_bytes, int32_t scale = 1);
    ~KelCanvas();
    KelCanvas(const KelCanvas&) = delete;
    KelCanvas& operator=(const KelCanvas&) = delete;

    bool ok() const;

    // Moves the origin by offset and narrows the clip to `clip` (in the new coordinates).
    void push(KelPoint offset, const KelRect& clip);
    void pop();

    void fill_rect(const KelRect& r, KelColor color);
    // A one-pixel outline just inside r.
    void frame_rect(const KelRect& r, KelColor color);
    void line(double x0, double y0, double x1, double y1, KelColor color, double width = 1.0);
    void fill_polygon(const KelPoint* points, int count, KelColor color);
    void fill_circle(double cx, double cy, double radius, KelColor color);
    // The block `from` of a surface (in the surface's own pixels, drawn at this canvas's
    // scale) with its top left at `to`: composited over when the surface is see-through,
    // else copied; clipped to the surface and to the clip.
    void draw_surface(const KelSurface& source, const KelRect& from, KelPoint to);
    // The block repeated across `area` from its top left, the last copies cut short.
    void tile_surface(const KelSurface& source, const KelRect& from, const KelRect& area);
    // Device pixels per logical pixel.
    int32_t scale() const { return scale_; }

    // Text in the interface font, from the baseline at (x, y).
    void text(double x, double y, std::string_view utf8, KelColor color, double size = kTextSize);
    KelTextExtent measure(std::string_view utf8, double size = kTextSize);
    // Text reading upwards (turned a quarter to the left), its baseline on x, from y.
    void text_up(double x, double y, std::string_view utf8, KelColor color, double size = kTextSize);

    static constexpr double kTextSize = 12.0;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int32_t scale_ = 1;
};

// Measures text without a picture (menu and tooltip layout before their window exists).
KelTextExtent kel_measure_text(std::string_view utf8, double size = KelCanvas::kTextSize);

KelRect kel_intersect(const KelRect& a, const KelRect& b);
KelRect kel_unite(const KelRect& a, const KelRect& b);
KelRect kel_offset(const KelRect& r, int32_t dx, int32_t dy);
bool kel_contains(const KelRect& r, KelPoint p);

} // namespace kel_gui
