#pragma once
// The toolkit's side of one window-system connection: it hands each event to the window
// that owns its native id, gives every input event to an open menu first (a menu holds
// the pointer grab and the keyboard while it is open), and paints what the windows
// damaged. It is a source of the interface's one pump (framework/ui_pump.h) once it has
// joined it; tests may call pump() (or dispatch() and paint()) themselves. When the
// connection breaks, every window is told its native window is gone, so none is called
// again.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "framework/ui_pump.h"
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

class KelGui : public KelUiPumpSource {
  public:
    // clock: the time tooltips wait by; the loop's own clock in practice (a test gives
    // its manual clock to both).
    KelGui(KelWindowSystem& system, KelUiTimerLoop& loop, const KelUiClock& clock);
    explicit KelGui(KelWindowSystem& system);
    ~KelGui() override;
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
    void pump_source() override { pump(); }
    // Joins the interface's pump (with the GUI lock held); the destructor leaves it.
    void join_pump();
    // Held around every pump (framework/ui_timer_loop.h): a pump that finds it taken
    // leaves the events waiting for the next. Null: none.
    void set_guard(KelUiGuard* guard) { guard_ = guard; }
    void dispatch(const KelEvent& event);
    void paint();

    KelMenuTracker& menus() { return *menus_; }
    // While set, every input event (pointer and keys, of any window) goes here first: a
    // drop-down list holds the pointer and the keyboard this way. True: taken. An open
    // menu still comes first.
    void set_input_hook(std::function<bool(const KelEvent&)> hook) { input_hook_ = std::move(hook); }
    bool has_input_hook() const { return static_cast<bool>(input_hook_); }

  private:
    KelWindowSystem& system_;
    KelUiTimerLoop& loop_;
    const KelUiClock& clock_;
    std::vector<std::pair<KelNativeId, KelEventSink*>> sinks_;
    std::vector<KelEvent> events_;
    std::unique_ptr<KelMenuTracker> menus_;
    std::function<bool(const KelEvent&)> input_hook_;
    KelUiGuard* guard_ = nullptr;
    bool joined_ = false;
    bool lost_ = false; // the connection broke and the windows were told
};

} // namespace kel_gui
