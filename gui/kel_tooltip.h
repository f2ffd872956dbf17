#pragma once
// A window's tooltip: once the pointer has rested over a rectangle with a tooltip for
// the delay, a small override-redirect window shows the text below the pointer, kept
// inside the screen. Any move of the pointer to a new point, a press, a key, leaving the
// window or opening a menu hides it; the next rest shows it again.
//
// It holds no rectangle: when the rest is over it asks the tree under the pointer afresh,
// so a rectangle that went away meanwhile is never called. It waits on its window's timer (a timer client),
// so the delay is measured in ticks of that timer against the interface clock.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/kel_timer.h"
#include "gui/kel_gui.h"
#include "gui/window_system.h"

namespace kel_gui {

class KelWindow;

class KelTooltip : public KelTimerClient, public KelEventSink {
  public:
    explicit KelTooltip(KelWindow& window);
    ~KelTooltip() override;

    // The pointer is at p (window coordinates): hides a shown tip, the rest starts now.
    void pointer_at(KelPoint p);
    // Hides a shown tip and stops waiting until the pointer moves again.
    void hide();

    bool shown() const { return native_ != nullptr; }
    bool waiting() const { return waiting_; }
    const std::string& text() const { return text_; }
    KelRect screen_rect() const { return rect_; } // logical pixels
    KelNativeWindow* native() const { return native_.get(); }

    void timer_call(KelTimerCallback& timer) override;
    void handle_event(const KelEvent& event) override;
    void paint_pending() override;

  private:
    void show_now();
    void stop_waiting();

    KelWindow& window_;
    KelPoint point_;
    int64_t rest_since_ = 0;
    bool waiting_ = false;
    std::string text_;
    KelRect rect_;
    std::unique_ptr<KelNativeWindow> native_;
    KelNativeId native_id_ = 0;
    std::vector<uint32_t> picture_;
    bool dirty_ = false;
};

} // namespace kel_gui
