// Stand-in artwork until the generated pictures are embedded: flat enamel panels, knob
// frames as a disc with a pointer line, a toolbar band and a plain cursor.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "instrument/ui/mellora_art.h"
#include "instrument/ui/mellora_sprites.h"

using kel_gui::KelSurface;

namespace {

// Paints one colour over the box that holds every frame of the row: frames_per_row frames wide and
// the frame rows rounded up, e.g. 10 frames at 4 per row span (10 + 3) / 4 = 3 rows; corners are
// scaled after the sums.
void fill(KelSurface& s, const SpriteRow& r, int scale, kel_gui::KelColor colour) {
    auto c = s.context();
    c->fill_rect(
        {r.x * scale, r.y * scale, (r.x + r.frame_width * r.frames_per_row) * scale,
         (r.y + r.frame_height * ((r.frame_count + r.frames_per_row - 1) / r.frames_per_row)) * scale},
        colour);
}

void knob_frames(KelSurface& s, const SpriteRow& r, int scale) {
    const kel_gui::KelPixelsMut p = s.writable_pixels();
    // Sizes are in device pixels; the disc's radius stays one pixel inside half the smaller side,
    // e.g. a 40 by 40 frame at scale 2 is 80 by 80 with radius 39.
    const double w = r.frame_width * scale, h = r.frame_height * scale, radius = std::min(w, h) / 2 - 1;
    for (int32_t n = 0; n < r.frame_count; ++n) {
        const double left = (r.x + (n % r.frames_per_row) * r.frame_width) * scale;
        const double top = (r.y + (n / r.frames_per_row) * r.frame_height) * scale;
        // Frames step evenly from dead_angle to 2π minus dead_angle, first frame to last; the max
        // keeps a one-frame row from dividing by zero.
        const double angle =
            r.dead_angle + n * (2 * std::numbers::pi - 2 * r.dead_angle) / std::max(1, r.frame_count - 1);
        const double px = -std::sin(angle),
                     py = std::cos(angle); // from straight down, clockwise through left
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double dx = x + 0.5 - w / 2, dy = y + 0.5 - h / 2;
                if (dx * dx + dy * dy > radius * radius) continue;
                // along is the pixel's distance along the pointer direction and across its
                // distance from the pointer line, so the pointer shows past 30% of the radius and
                // within scale pixels of the line.
                const double along = dx * px + dy * py, across = std::abs(dx * py - dy * px);
                const bool pointer = along > radius * 0.3 && across < scale;
                p.data[static_cast<std::size_t>(top + y) * static_cast<std::size_t>(p.stride_bytes / 4) +
                       static_cast<std::size_t>(left + x)] = pointer ? 0xFFF0E6D2u : 0xFF6E655Au;
            }
    }
}

} // namespace

bool mellora_art_surfaces(int scale, KelSurface& controls, KelSurface& backgrounds) {
    controls.free();
    backgrounds.free();
    if ((scale != 1 && scale != 2) ||
        !controls.create(kMelloraControlsSize.width * scale, kMelloraControlsSize.height * scale) ||
        !backgrounds.create(kMelloraBackgroundsSize.width * scale, kMelloraBackgroundsSize.height * scale)) {
        controls.free();
        backgrounds.free();
        return false;
    }
    // The rows picked here by index (0 to 5 and 47) follow the order that mellora_sprite_rows
    // returns.
    const auto rows = mellora_sprite_rows();
    fill(backgrounds, rows[0], scale, 0xFF3A2A24);
    fill(backgrounds, rows[1], scale, 0xFF4A3028);
    fill(backgrounds, rows[2], scale, 0xFF43302A);
    fill(controls, rows[47], scale, 0xFF2E2622);
    for (int row : {3, 4, 5})
        knob_frames(controls, rows[static_cast<std::size_t>(row)], scale);
    controls.set_see_through(true);
    backgrounds.set_see_through(true);
    return true;
}

bool mellora_art_cursor(int scale, MelloraCursorImage& out) {
    if (scale != 1 && scale != 2) return false;
    const int32_t side = 32 * scale;
    out.width = out.height = side;
    out.hot_x = out.hot_y = side / 2;
    out.pixels.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 0u);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            const int32_t dx = x - side / 2, dy = y - side / 2, d2 = dx * dx + dy * dy;
            // A disc out to side / 4 inside a ring out to side / 3, with every other pixel left at
            // 0, transparent in premultiplied ARGB; at scale 1 side is 32, so the disc has radius
            // 8 and the ring reaches 10.
            if (d2 < (side / 4) * (side / 4))
                out.pixels[static_cast<std::size_t>(y * side + x)] = 0xFFD9A441u;
            else if (d2 < (side / 3) * (side / 3))
                out.pixels[static_cast<std::size_t>(y * side + x)] = 0xFF000000u;
        }
    return true;
}
