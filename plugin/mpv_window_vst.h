#pragma once
// The plug-in's window inside the host's editor frame: a toolkit window of the editor's
// size in logical pixels, painted in the panel's background colour, on a connection of
// its own that joins the interface's one pump. The keys the editor translates reach the
// window's tree through key_down and key_up.
//
// Threads: the GUI lock's holder (framework/ui_pump.h).
#include <cstdint>
#include <memory>

#include "gui/kel_canvas.h"
#include "gui/kel_gui.h"
#include "gui/kel_window.h"
#include "gui/window_system.h"

class MpvWindowVst {
  public:
    static constexpr int32_t kWidth = 837;
    static constexpr int32_t kHeight = 462;
    // The panel is painted in the toolkit's button face.
    static constexpr kel_gui::KelColor kBackground = kel_gui::kel_colors::kButtonFace;

    explicit MpvWindowVst(std::unique_ptr<kel_gui::KelWindowSystem> system);
    ~MpvWindowVst();
    MpvWindowVst(const MpvWindowVst&) = delete;
    MpvWindowVst& operator=(const MpvWindowVst&) = delete;

    // Makes the window a child of the host's parent at (0, 0), shows it, presents the
    // first frame and joins the pump; false when the parent does not exist or the window
    // cannot be made.
    bool create(kel_gui::KelNativeId parent);
    bool alive() const;
    kel_gui::KelNativeId native_id() const;
    // Whether the window used the key (the window code and modifier word of vst_keys.h).
    bool key_down(uint32_t code, uint32_t modifiers);
    bool key_up(uint32_t code, uint32_t modifiers);

    kel_gui::KelGui& gui() { return *gui_; }
    kel_gui::KelWindow& window() { return *window_; }

  private:
    std::unique_ptr<kel_gui::KelWindowSystem> system_;
    std::unique_ptr<kel_gui::KelGui> gui_;
    std::unique_ptr<kel_gui::KelWindow> window_;
};
