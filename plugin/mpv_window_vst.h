#pragma once
// The plug-in's window inside the host's editor frame: the editor's size in logical
// pixels, painted in the panel's background colour, on a connection of its own. The
// toolkit's window tree takes the place of its plain content when it comes; the keys the
// editor translates reach that tree through key_down and key_up.
//
// Threads: the GUI lock's holder (framework/ui_pump.h).
#include <cstdint>
#include <memory>

#include "gui/kel_root_window.h"
#include "gui/window_system.h"

class MpvWindowVst {
  public:
    static constexpr int32_t kWidth = 837;
    static constexpr int32_t kHeight = 462;
    // The system's button face, which the panel is painted in.
    static constexpr kel_gui::KelColour kBackground = 0xFFD4D0C8;

    explicit MpvWindowVst(std::unique_ptr<kel_gui::KelWindowSystem> system);
    // Makes the window a child of the host's parent and shows it; false when the parent
    // does not exist or the window cannot be made.
    bool create(kel_gui::KelNativeId parent);
    bool alive() const { return root_.alive(); }
    // Whether the window used the key (the window code and modifier word of vst_keys.h).
    bool key_down(uint32_t code, uint32_t modifiers);
    bool key_up(uint32_t code, uint32_t modifiers);

    kel_gui::KelRootWindow& root() { return root_; }

  private:
    kel_gui::KelFilledContent content_{kBackground};
    kel_gui::KelRootWindow root_;
};
