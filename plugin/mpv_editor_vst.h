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
// Size: the rectangle is the window's size while it is open, else the size the next
// window opens at. When the user's drag resizes the window, the host is asked to follow
// with sizeWindow, queued for its next editor call on its own thread; a host that answers
// 0 keeps its frame, and the window takes back the size the host last agreed to (at its
// next tick). The host's own windows are never touched.
//
// Threads: the host's GUI thread, whichever that is. open and close take the GUI lock
// (framework/ui_pump.h) and wait at most for a pump in progress; idle only tries it and
// never waits; rect() and size_answered() take no lock of the window's.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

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

    // How the host is asked for a new size (device pixels): queued for the host's thread.
    void set_size_request(std::function<void(int32_t width, int32_t height)> ask) {
        ask_size_ = std::move(ask);
    }
    // The host's answer to a size asked (device pixels), on the host's thread.
    void size_answered(int32_t width, int32_t height, bool accepted);

  private:
    int32_t scale();
    void close_locked();
    // The window's size changed by the user (GUI lock held): the host is asked.
    void user_resized(kel_gui::KelSize size);
    // At the window's tick: a size the host refused is given back.
    void take_back_refused_size();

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

    // The open window's size and, while closed, the size the next one opens at (logical).
    std::atomic<int32_t> width_{0};
    std::atomic<int32_t> height_{0};
    std::function<void(int32_t, int32_t)> ask_size_;
    // What the host's frame has: the size at open or the last the host agreed to, and
    // whether the window must take it back.
    std::mutex size_mutex_;
    kel_gui::KelSize host_size_{};
    bool open_size_ = false;
    bool give_back_ = false;
};
