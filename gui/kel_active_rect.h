#pragma once
// A drawn rectangle of a window's tree: it paints itself into the window's picture,
// receives the mouse and the keyboard, and tells its ancestors what happened through
// notification records. Every rectangle is a link of the command-handler chain (its next
// handler is its parent) and may ask its window for timer calls.
//
// Children are not owned: a rectangle's owner keeps it, and a rectangle that goes away
// leaves its parent and its window (capture, focus, hover) on the way out, so no window
// ever calls a rectangle that is gone.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/kel_command.h"
#include "framework/kel_timer.h"
#include "gui/kel_canvas.h"
#include "gui/window_system.h"

namespace kel_gui {

class KelActiveRect;
class KelWindow;
class KelScrollBar;

struct KelNotification {
    KelActiveRect* sender = nullptr;
    int32_t code = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
};

// Notification codes of the toolkit.
enum KelNotifyCode : int32_t {
    kNotifyLineUp = 0x0100,
    kNotifyLineDown = 0x0101,
    kNotifyPageUp = 0x0102,
    kNotifyPageDown = 0x0103,
    kNotifyTop = 0x0104,
    kNotifyBottom = 0x0105,
    kNotifyThumbTrack = 0x0106,
    kNotifyValueChanged = 0x0300,
    kNotifyButtonState = 0x0400,
    kNotifyLedClicked = 0x0500,
    kNotifyComboSelection = 0x0800,
    kNotifyGestureBegin = 0x0A00,
    kNotifyGestureEnd = 0x0A01,
    kNotifyFocus = 0x1000,
    kNotifyValueCommitted = 0x1001,
};

enum class KelBackground : uint8_t { None, ButtonFace, Window };
enum class KelAxis : uint8_t { Horizontal, Vertical };

// Mouse operations a window routes to its rectangles.
enum class KelMouseEvent : uint8_t {
    LeftDown,
    Move,
    LeftUp,
    LeftDouble,
    MiddleUp,
    MiddleDown,
    MiddleDouble,
    RightUp,
    RightDown,
    RightDouble,
};

constexpr int32_t kScrollBarSize = 16;
// Pixels a line step of a scroll bar moves at most.
constexpr int32_t kScrollLine = 10;
constexpr int kLabelMax = 255;

struct KelRectCreate {
    KelPoint position;
    KelSize size;
    int32_t horizontal_range = -1; // content width to scroll over; -1: no horizontal scroll bar
    int32_t vertical_range = -1;   // content height; -1: no vertical scroll bar
    int32_t id = -1;
    std::string label;
    KelBackground background = KelBackground::None;
};

class KelActiveRect : public KelCommandHandler, public KelTimerClient {
  public:
    KelActiveRect();
    ~KelActiveRect() override;
    KelActiveRect(const KelActiveRect&) = delete;
    KelActiveRect& operator=(const KelActiveRect&) = delete;

    // Makes this a child of parent (appended as the newest child, parent as the next
    // command handler). False without a parent that belongs to a window.
    bool create(KelActiveRect* parent, const KelRectCreate& how);

    // --- operations a rectangle may override ---
    virtual void clear();
    virtual void paint(KelCanvas& canvas, const KelRect& clip);
    virtual void scroll_horizontally(int32_t pixels);
    virtual void scroll_vertically(int32_t pixels);
    // Mouse events in this rectangle's coordinates; true when handled.
    virtual bool left_down(KelPoint p, uint32_t modifiers);
    virtual bool mouse_move(KelPoint p, uint32_t modifiers);
    virtual bool left_up(KelPoint p, uint32_t modifiers);
    virtual bool left_double(KelPoint p, uint32_t modifiers);
    virtual bool middle_up(KelPoint p, uint32_t modifiers);
    virtual bool middle_down(KelPoint p, uint32_t modifiers);
    virtual bool middle_double(KelPoint p, uint32_t modifiers);
    virtual bool right_up(KelPoint p, uint32_t modifiers);
    virtual bool right_down(KelPoint p, uint32_t modifiers);
    virtual bool right_double(KelPoint p, uint32_t modifiers);
    virtual void layout();
    virtual void capture_lost();
    // A notification from a descendant; the default hands it to the parent.
    virtual bool notify(const KelNotification& record);
    // Sets the window's cursor for point p (in this rectangle); true when it did.
    virtual bool set_cursor(KelPoint p);
    // Whether the toolkit draws a frame around this rectangle while it holds the focus.
    virtual bool draws_focus_frame() const { return false; }
    virtual KelColor focus_frame_colour() const { return kel_colors::kWindowText; }
    virtual void draw_focus_frame(KelCanvas& canvas);
    virtual void focus_lost();
    // Copies the tooltip (at most length - 1 bytes, nothing when length < 2) and gives the
    // area it belongs to in this rectangle's coordinates; false when there is none.
    virtual bool get_tooltip(char* buffer, int length, KelRect* area);
    virtual bool has_context_menu(KelPoint p);
    virtual bool fill_context_menu(KelPoint p, std::vector<int>& ids);
    // Whether typed characters go to text_input() while this rectangle has the focus
    // (before accelerators and the keys' own handling).
    virtual bool takes_text() const { return false; }
    // Characters the user typed (UTF-8); true when used.
    virtual bool text_input(std::string_view) { return false; }
    void timer_call(KelTimerCallback& timer) override;

    // --- the tree ---
    KelActiveRect* parent() const { return parent_; }
    KelWindow* window() const { return window_; }
    // Children, newest first.
    const std::vector<KelActiveRect*>& children() const { return children_; }
    void add_child(KelActiveRect* child);
    void remove_child(KelActiveRect* child);

    // --- geometry ---
    KelPoint position() const { return position_; }
    KelSize size() const { return size_; }
    KelPoint scroll_offset() const { return scroll_; }
    // Size minus the scroll bars.
    KelSize visible_size() const;
    void move_to(KelPoint p);
    void move_by(KelPoint offset);
    void resize(KelSize size);
    // Position in the window's client area (through every ancestor's scroll offset).
    KelPoint absolute_position() const;
    // Deepest rectangle under p (in this rectangle's coordinates), newest child first.
    KelActiveRect* hit_test(KelPoint p, bool shown_only = true);
    // A point of `from`'s coordinates in `to`'s; across windows through the screen.
    static KelPoint convert_point(const KelActiveRect& from, const KelActiveRect& to, KelPoint p);
    // Paints this rectangle and, oldest first, every shown child meeting the clip.
    void paint_tree(KelCanvas& canvas, const KelRect& clip);

    // --- state ---
    void show(bool visible = true);
    void hide() { show(false); }
    bool visible_flag() const { return visible_; }
    // Shown when its own flag and every ancestor's are set.
    bool shown() const;
    void enable(bool enabled = true);
    bool enabled() const { return enabled_; }
    void set_focusable(bool focusable) { focusable_ = focusable; }
    bool focusable() const { return focusable_; }
    // The pointer passes through: hit tests find what lies under it (a name drawn over a
    // button lets the button have its clicks). Its children still take theirs.
    void set_click_through(bool through) { click_through_ = through; }
    bool click_through() const { return click_through_; }
    int32_t id() const { return id_; }
    void set_id(int32_t id) { id_ = id; }
    const std::string& label() const { return label_; }
    void set_label(const std::string& label);
    int32_t user_value() const { return user_value_; }
    void set_user_value(int32_t value) { user_value_ = value; }
    void set_tooltip(const std::string& text) { tooltip_ = text; }
    const std::string& tooltip() const { return tooltip_; }
    void set_background(KelBackground background) { background_ = background; }
    // Modifiers of the last mouse event routed here.
    uint32_t last_modifiers() const { return last_modifiers_; }
    void set_last_modifiers(uint32_t modifiers) { last_modifiers_ = modifiers; }

    // --- window services ---
    void invalidate();
    void invalidate(const KelRect& area);
    void take_capture();
    void release_capture();
    bool has_capture() const;
    void take_focus();
    bool has_focus() const;
    // Passes a record to the parent's notify (the way notifications go up).
    bool notify_parent(const KelNotification& record);
    // Asks for (and stops) this rectangle's timer calls at the window's period.
    void start_timer();
    void stop_timer();
    // Opens the context menu for point p the way a right press does; true when one opened.
    bool open_context_menu(KelPoint p);

    // --- scrolling ---
    KelScrollBar* scroll_bar(KelAxis axis) const;
    // Content extent along an axis (the scroll bar's range); creates the bar on first use.
    void set_scroll_range(KelAxis axis, int32_t content_extent);
    // Takes the bar away (the content scrolled back to that axis's start).
    void remove_scroll_bar(KelAxis axis);
    void scroll_to(KelPoint offset);
    void scroll_by(KelPoint offset);
    // The furthest the content scrolls along an axis.
    int32_t max_scroll(KelAxis axis) const;

  protected:
    // Scroll-bar notifications of this rectangle's own bars move the content.
    bool scroll_notification(const KelNotification& record);
    void paint_background(KelCanvas& canvas, const KelRect& clip);

  private:
    friend class KelWindow;
    void attach_to_window(KelWindow* window);
    // Leaves the window: forgotten as capture, focus and timer client, for the subtree.
    void detach_subtree();
    KelActiveRect* hit(KelPoint p, bool shown_only);
    // Whether r is this rectangle or below it.
    bool contains_rect(const KelActiveRect* r) const;
    // Gives up the capture and the focus held here or below.
    void give_up_input();
    void update_scroll_bars();
    KelPoint child_origin(const KelActiveRect& child) const;

    KelBackground background_ = KelBackground::None;
    bool focusable_ = false;
    bool click_through_ = false;
    std::string tooltip_;
    std::unique_ptr<KelScrollBar> bars_[2];
    KelActiveRect* parent_ = nullptr;
    KelPoint position_;
    KelSize size_;
    KelPoint scroll_;
    bool enabled_ = true;
    bool visible_ = true;
    int32_t id_ = -1;
    std::string label_;
    std::vector<KelActiveRect*> children_; // newest first
    KelWindow* window_ = nullptr;
    int32_t user_value_ = 0;
    uint32_t last_modifiers_ = 0;
    bool timer_running_ = false;
    bool fixed_ = false; // a scroll bar: placed in the parent's frame, not its scrolled content
};

} // namespace kel_gui
