#pragma once
// The root of a tree of rectangles: it owns the native window and the ARGB picture the
// tree paints into, routes the window system's events to its rectangles (capture,
// hit test, synthesised double-clicks, wheel, keys, accelerators), keeps the focus and the
// capture, gathers invalidated areas and presents them at the end of a pump, shows
// tooltips and context menus, and is the timer its rectangles ask for periodic calls.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/kel_timer.h"
#include "gui/kel_active_rect.h"
#include "gui/kel_gui.h"
#include "gui/kel_menu.h"

namespace kel_gui {

class KelTooltip;

struct KelWindowCreate {
    KelWindowKind kind = KelWindowKind::Child;
    KelNativeId parent = 0; // the host's window, or 0 for the screen
    KelRect rect;           // in the parent's coordinates, logical pixels
    std::string title;
    int32_t horizontal_range = -1;
    int32_t vertical_range = -1;
    KelBackground background = KelBackground::ButtonFace;
};

class KelWindow : public KelActiveRect, public KelTimerCallback, public KelEventSink {
  public:
    // period_ms: the tick of the window's timer (the view's responsiveness).
    explicit KelWindow(KelGui& gui, int period_ms = 50);
    ~KelWindow() override;

    // Makes the native window (hidden until show()). False, with an error report, when
    // the window system cannot make it.
    bool create(const KelWindowCreate& how);
    // Destroys the native window and closes its menus and tooltip; the tree stays.
    void destroy();
    bool created() const { return native_ != nullptr; }
    KelNativeWindow* native() const { return native_.get(); }
    KelGui& gui() const { return gui_; }
    // Device pixels per logical pixel.
    int32_t scale() const { return scale_; }

    // Menus, accelerators and string tables: data given by the view.
    KelMenuBar& menu_bar() { return menu_bar_; }

    // --- window operations a view may override ---
    virtual bool close_veto() { return false; }
    virtual void activated();
    virtual void deactivated();
    // A close request that is not vetoed: the owner hears of it before the window is
    // destroyed.
    std::function<void()> on_close;

    // --- event routing ---
    void handle_event(const KelEvent& event) override;
    // Paints the damaged areas into the picture and presents them.
    void paint_pending() override;

    // --- focus, capture, cursor ---
    KelActiveRect* capture() const { return capture_; }
    void set_capture(KelActiveRect* rect);
    void release_capture_of(KelActiveRect* rect);
    // The rectangle (or the window) whose key and command operations run first.
    KelCommandHandler* current_handler() const { return current_; }
    void set_current(KelActiveRect* rect);
    // Refuses ids above 12; true when the shape was set.
    bool set_window_cursor(KelCursorId cursor);
    KelCursorId cursor() const { return cursor_; }
    KelPoint last_point() const { return last_point_; }

    // --- damage ---
    // An area of the client (logical pixels) to repaint at the end of the pump.
    void damage(const KelRect& area);
    const std::vector<KelRect>& pending_damage() const { return damage_; }
    // The picture the tree paints into (device pixels).
    KelPixels pixels() const;

    // --- menus ---
    // Pops a menu up at p (this window's client coordinates) after asking `handler` (null:
    // the current handler) for every item's status. A chosen command goes to `chosen` when
    // given, else to that handler's do_command. False when nothing opened.
    bool popup_menu(const KelMenu& menu, KelPoint p, std::function<void(int)> chosen = {},
                    KelCommandHandler* handler = nullptr);
    // Fills items' states from the status answers of `handler` (null: the current one).
    void update_menu_status(KelMenu& menu, KelCommandHandler* handler = nullptr);
    // Runs an accelerator's command: asks its status first and drops it when disabled.
    bool run_accelerator(int command);

    // --- tooltips ---
    KelTooltip* tooltip() const { return tooltip_.get(); }
    void set_tooltip_delay_ms(int ms) { tooltip_delay_ms_ = ms; }

    // --- wheel ---
    // Scrolls the nearest scrollable rectangle at p by the wheel's notches (10 pixels a
    // notch; Control turns a vertical wheel sideways).
    bool wheel(KelPoint p, int32_t notches_x, int32_t notches_y, uint32_t modifiers);

    // A key event (the window system's or one the host handed to the editor); true when a
    // handler or an accelerator used it.
    bool key_event(const KelEvent& event);
    // Shows or hides the native window with the tree.
    void show_native(bool visible);
    // Gives the native window a new client size (logical pixels, the place kept) and lays
    // the tree out at once, without waiting for the window system to confirm it.
    void set_client_size(KelSize size);

    // --- modality ---
    // While blocked (a dialog of ours is up over it) the window refuses the mouse and the
    // keys; blocking closes its menus and tooltip and ends a drag. A refused press or key
    // calls on_blocked_input (the dialog comes forward).
    void set_blocked(bool blocked);
    bool blocked() const { return blocked_; }
    std::function<void()> on_blocked_input;

    // Forgets a rectangle that leaves the tree (capture, focus).
    void forget(KelActiveRect* rect);

  private:
    friend class KelTooltip;
    void route_mouse(KelMouseEvent kind, KelPoint p, uint32_t modifiers);
    void pointer_moved(KelPoint p);
    void button(const KelEvent& event, bool down);
    void resized(const KelRect& area);
    void ensure_picture();
    void drop_native();
    void ask_cursor(KelActiveRect* rect, KelPoint p);
    KelPoint to_logical(KelPoint p) const;

    KelGui& gui_;
    std::unique_ptr<KelNativeWindow> native_;
    KelNativeId native_id_ = 0;
    KelMenuBar menu_bar_;
    KelActiveRect* capture_ = nullptr;
    KelActiveRect* current_ = nullptr;
    KelPoint last_point_{-1, -1};
    bool have_point_ = false;
    KelCursorId cursor_ = -1;
    std::vector<uint32_t> picture_;
    int32_t picture_width_ = 0;
    int32_t picture_height_ = 0;
    int32_t scale_ = 1;
    std::unique_ptr<KelCanvas> canvas_;
    std::vector<KelRect> damage_;
    std::vector<KelRect> present_; // device-pixel areas handed to the native window
    // Double-click synthesis: the last press.
    KelButton last_press_button_ = KelButton::None;
    uint32_t last_press_time_ = 0;
    KelPoint last_press_point_;
    bool last_press_was_double_ = false;
    bool have_press_ = false;
    std::unique_ptr<KelTooltip> tooltip_;
    int tooltip_delay_ms_ = 600;
    bool blocked_ = false;
};

// Pixels of movement between the two presses of a double-click, each way.
constexpr int32_t kDoubleClickDistance = 4;
// Pixels a wheel notch scrolls.
constexpr int32_t kWheelStep = 10;

} // namespace kel_gui
