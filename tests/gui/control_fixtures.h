#pragma once
// What the controls' tests share: sprites whose frames are painted in colours that name
// them, and a board that logs every notification its controls send.
#include <cstdio>
#include <string>
#include <vector>

#include "gui/kel_control.h"
#include "gui/kel_surface.h"
#include "tests/gui/fake_window_system.h"

namespace kel_gui_test {

// Frame n of a sheet is filled with the colour kFrameBase + n.
constexpr KelColor kFrameBase = 0xFF102000;

// A strip of `count` frames of w x h, one row of `per_row`, and the sprite over it.
struct FrameSheet {
    KelSurface surface;
    KelSprite sprite;

    FrameSheet(int32_t w, int32_t h, int32_t count, int32_t per_row = 0, double dead_angle = 0.0) {
        if (per_row <= 0) per_row = count;
        const int32_t rows = (count + per_row - 1) / per_row;
        surface.create(w * per_row, h * rows);
        {
            auto gc = surface.context();
            for (int32_t n = 0; n < count; ++n) {
                const int32_t x = (n % per_row) * w;
                const int32_t y = (n / per_row) * h;
                gc->fill_rect({x, y, x + w, y + h}, kFrameBase + static_cast<KelColor>(n));
            }
        }
        sprite.setup(&surface, {0, 0}, {w, h}, count, per_row, dead_angle);
    }
};

// The frame a presented pixel shows (-1 when it is no frame colour).
inline int32_t frame_at(const FakeWindowState& native, int32_t x, int32_t y) {
    const KelColor c = native.pixel(x, y);
    if ((c & 0xFFFFF000u) != kFrameBase) return -1;
    return static_cast<int32_t>(c - kFrameBase);
}

// A notification in a short text: "code:value1,value2" (code in hex).
inline std::string describe(const KelNotification& n) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04X:%d,%d", static_cast<unsigned>(n.code), n.value1, n.value2);
    return buffer;
}

// A rectangle covering the window that logs the notifications reaching it.
struct Board {
    GuiRig rig;
    Probe probe;

    Board() { probe.create(&rig.window, at(0, 0, 400, 300)); }
    // Presses a second apart (never a double-click) unless told otherwise.
    void press(KelPoint p, uint32_t mods = 0, KelButton b = KelButton::Left) {
        time += 1000;
        rig.press(p, b, mods, time);
    }
    void release(KelPoint p, uint32_t mods = 0, KelButton b = KelButton::Left) {
        rig.release(p, b, mods, time);
    }
    void click(KelPoint p, uint32_t mods = 0) {
        press(p, mods);
        release(p, mods);
    }
    void double_click(KelPoint p) {
        click(p);
        rig.press(p, KelButton::Left, 0, time + 100);
        rig.release(p, KelButton::Left, 0, time + 100);
    }
    uint32_t time = 0;

    // The log since the last call, focus notifications left out.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (const KelNotification& n : probe.notes)
            if (n.code != kNotifyFocus) out.push_back(describe(n));
        probe.notes.clear();
        return out;
    }
    // Paints what is pending and answers the frame shown at (x, y).
    int32_t shown_frame(int32_t x, int32_t y) {
        rig.window.invalidate();
        rig.gui.pump();
        return frame_at(*rig.native(), x, y);
    }
};

using Log = std::vector<std::string>;

} // namespace kel_gui_test
