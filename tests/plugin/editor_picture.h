#pragma once
// What the editor's window shows below its toolbar, worked out from the process's pictures
// rather than read from the window: the browser's pane on the left, the bar, the top strip
// and Panel A on the right, all over the window's background.
#include <cstdint>
#include <string>
#include <vector>

#include "gui/kel_sprite.h"
#include "instrument/ui/mellora_process_art.h"
#include "plugin/mpv_window_vst.h"

namespace mellora::test {

// A premultiplied pixel over an opaque one.
inline uint32_t over_opaque(uint32_t s, uint32_t d) {
    const uint32_t a = s >> 24;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t c = ((s >> shift) & 0xFF) + (((d >> shift) & 0xFF) * (255 - a) + 127) / 255;
        out |= std::min<uint32_t>(c, 255) << shift;
    }
    return out;
}

// Where the panel and the bar sit with the browser at its default width (240): the bar's
// two lines at 237 and 242, the panel from 243.
constexpr int32_t kDefaultPanelX = 243;
constexpr int32_t kDefaultBarLines[2] = {237, 242};

// The window's picture at a scale, device pixels row by row; without art the toolbar and
// the panel are the background. The toolbar's rows come from `toolbar` (the window's own
// picture: its items are tried on their own) or, without it, are the background.
inline std::vector<uint32_t> expected_editor_picture(const MelloraProcessArt* art, int32_t s,
                                                     const std::vector<uint32_t>* toolbar = nullptr) {
    using W = MpvWindowVst;
    const int32_t width = W::kWidth * s, height = W::kHeight * s;
    std::vector<uint32_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    const auto from = [&](int32_t row, int32_t x, int32_t y, const kel_gui::KelSurface& surface) {
        const kel_gui::KelRect r = art->sprites.sprite(row).frame_rect(0);
        return over_opaque(surface.pixel(r.left + x % r.width(), r.top + y), W::kBackground);
    };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            uint32_t p = W::kBackground;
            const int32_t panel_x = x - kDefaultPanelX * s, panel_y = y - W::kToolbarHeight * s;
            if (y < W::kToolbarHeight * s) {
                if (toolbar && i < toolbar->size()) p = (*toolbar)[i];
            } else if (x / s == kDefaultBarLines[0] || x / s == kDefaultBarLines[1]) {
                p = kel_gui::kel_colors::kShadow;
            } else if (x / s < kDefaultBarLines[0] + 3) {
                p = W::kBrowserBackground;
            } else if (panel_x < 0 || panel_x >= W::kPanelWidth * s) {
                p = W::kBackground;
            } else if (art && panel_y < W::kTopStripHeight * s) {
                p = from(W::kTopStripRow, panel_x, panel_y, art->backgrounds);
            } else if (art) {
                p = from(W::kPanelARow, panel_x, panel_y - W::kTopStripHeight * s, art->backgrounds);
            }
            out[i] = p;
        }
    return out;
}

// Pixels differing by more than one step in a channel (compositing rounds its own way),
// with the first one described.
inline int differing_pixels(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want,
                            int32_t width, std::string* first = nullptr) {
    if (got.size() != want.size()) return static_cast<int>(want.size());
    int n = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        for (int shift = 0; shift < 32; shift += 8) {
            const int a = static_cast<int>((got[i] >> shift) & 0xFF),
                      b = static_cast<int>((want[i] >> shift) & 0xFF);
            if (a - b > 1 || b - a > 1) {
                if (n == 0 && first)
                    *first = "at (" + std::to_string(i % static_cast<std::size_t>(width)) + ", " +
                             std::to_string(i / static_cast<std::size_t>(width)) + ")";
                ++n;
                break;
            }
        }
    return n;
}

} // namespace mellora::test
