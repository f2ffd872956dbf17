#pragma once
// The editor the host shows: it hands out its rectangle, makes the plug-in window as a
// child of the host's frame on open, pumps the interface on the host's idle call and
// takes the host's keys for the window.
//
// The host passes its frame's X window id as the parent; the display pointer some hosts
// pass along is ignored, because the window talks to the server over a connection of its
// own (one per open editor), so nothing of the host's connection is shared between
// threads. A second open without a close closes the first window; a close without an
// open, and any call after the frame or the server went away, does nothing.
//
// Threads: the host's GUI thread, whichever that is. open and close take the GUI lock
// (framework/ui_pump.h) and wait at most for a pump in progress; idle only tries it and
// never waits.
#include <cstdint>
#include <functional>
#include <memory>

#include "framework/ui_timer_loop.h"
#include "gui/window_system.h"
#include "plugin/mpv_window_vst.h"
#include "plugin/vst2_abi.h"
#include "plugin/vst_keys.h"

class MpvEditorVst {
  public:
    using WindowSystemMaker = std::function<std::unique_ptr<kel_gui::KelWindowSystem>()>;

    MpvEditorVst();
    ~MpvEditorVst();
    MpvEditorVst(const MpvEditorVst&) = delete;
    MpvEditorVst& operator=(const MpvEditorVst&) = delete;

    // The rectangle the host reads, alive as long as the editor: (0, 0, height, width)
    // in device pixels.
    vst2::EditorRect* rect();
    bool open(kel_gui::KelNativeId parent);
    void close();
    bool is_open() const;
    void idle();
    bool key_down(int32_t character, int32_t virtual_key, int32_t modifiers);
    bool key_up(int32_t character, int32_t virtual_key, int32_t modifiers);

    // Where the window's connection comes from, and the scale that goes with it (tests
    // use a headless window system; by default: the X display).
    void set_window_system(WindowSystemMaker maker, int32_t scale);
    // The application whose document the next window's panel shows (null: none).
    void set_application(Mpv* application) { application_ = application; }
    MpvWindowVst* window() { return window_.get(); }

  private:
    int32_t scale();
    void close_locked();

    vst2::EditorRect rect_{};
    std::unique_ptr<MpvWindowVst> window_;
    // The interface thread pumps the window when the host idles rarely or never, even
    // before the host has opened the effect itself.
    std::unique_ptr<KelUiThreadUse> interface_thread_;
    VstKeyRepeat repeat_;
    bool keyboard_ = true;
    WindowSystemMaker maker_;
    int32_t scale_ = 0;
    Mpv* application_ = nullptr;
};
