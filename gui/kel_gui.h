#pragma once
// The toolkit's side of one window-system connection: it hands each event to the window
// that owns its native id, gives every input event to an open menu first (a menu holds
// the pointer grab and the keyboard while it is open), and paints what the windows
// damaged. The pump of the program calls pump() (or dispatch() and paint() itself).
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <memory>
#include <utility>
#include <vector>

#include "framework/ui_timer_loop.h"
#include "gui/window_system.h"

namespace kel_gui {

class KelMenuTracker;

// Something that owns a native window and takes its events.
class KelEventSink {
  public:
    virtual ~KelEventSink() = default;
    virtual void handle_event(const KelEvent& event) = 0;
    virtual void paint_pending() {}
};

class KelGui {
  public:
    // clock: the time tooltips wait by; the loop's own clock in practice (a test gives
    // its manual clock to both).
    KelGui(KelWindowSystem& system, KelUiTimerLoop& loop, const KelUiClock& clock);
    explicit KelGui(KelWindowSystem& system);
    ~KelGui();
    KelGui(const KelGui&) = delete;
    KelGui& operator=(const KelGui&) = delete;

    KelWindowSystem& system() const { return system_; }
    KelUiTimerLoop& timer_loop() const { return loop_; }
    const KelUiClock& clock() const { return clock_; }

    void add_sink(KelNativeId id, KelEventSink* sink);
    void remove_sink(KelNativeId id);
    KelEventSink* sink(KelNativeId id) const;

    // Drains the connection, dispatches, paints, flushes; false once it is gone. An empty
    // pump allocates nothing.
    bool pump();
    void dispatch(const KelEvent& event);
    void paint();

    KelMenuTracker& menus() { return *menus_; }

  private:
    KelWindowSystem& system_;
    KelUiTimerLoop& loop_;
    const KelUiClock& clock_;
    std::vector<std::pair<KelNativeId, KelEventSink*>> sinks_;
    std::vector<KelEvent> events_;
    std::unique_ptr<KelMenuTracker> menus_;
};

} // namespace kel_gui
