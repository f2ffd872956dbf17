#pragma once
// The plain widgets of our dialogs, drawn by us in the interface font: push buttons (one
// may be the default, answering Enter, one the cancel, answering Escape), check boxes,
// group boxes and wrapped static text; and the tab order that walks a tree's focusable
// rectangles.
//
// A widget tells its owner what happened through a callback and, for owners that listen
// to records, a notification to its parent (kNotifyClicked with the id, the check state
// as value2).
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/kel_active_rect.h"

namespace kel_gui {

class KelPushButton : public KelActiveRect {
  public:
    enum class Role : uint8_t { Normal, Default, Cancel };
    bool create(KelActiveRect* parent, const KelRectCreate& how, Role role = Role::Normal);
    Role role() const { return role_; }
    bool pressed() const { return pressed_; }
    // Runs the click as a press and release over the button would.
    void click();
    std::function<void()> on_click;

    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override { return left_down(p, modifiers); }
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    void capture_lost() override;
    bool key_down(uint32_t key, uint32_t modifiers) override;
    bool draws_focus_frame() const override { return false; } // drawn inside the face

  private:
    Role role_ = Role::Normal;
    bool pressed_ = false; // held down with the pointer over it
    bool tracking_ = false;
};

class KelCheckBox : public KelActiveRect {
  public:
    bool create(KelActiveRect* parent, const KelRectCreate& how, bool checked = false);
    bool checked() const { return checked_; }
    // Silently.
    void set_checked(bool checked);
    // A user's toggle: the state flips, on_change and the parent hear of it.
    void toggle();
    std::function<void(bool)> on_change;

    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override { return left_down(p, modifiers); }
    bool left_up(KelPoint p, uint32_t modifiers) override;
    void capture_lost() override { tracking_ = false; }
    bool key_down(uint32_t key, uint32_t modifiers) override;

  private:
    bool checked_ = false;
    bool tracking_ = false;
};

// A frame with its caption in the top edge; its children sit inside.
class KelGroupBox : public KelActiveRect {
  public:
    bool create(KelActiveRect* parent, const KelRectCreate& how);
    void paint(KelCanvas& canvas, const KelRect& clip) override;
};

// Lines of the interface font no wider than `width` pixels: broken at spaces, a word
// longer than the width broken between characters, "\n" keeping its breaks. Bad UTF-8
// is shown with replacement marks.
std::vector<std::string> kel_wrap_text(std::string_view utf8, int32_t width,
                                       double size = KelCanvas::kTextSize);
// The height of a line of the interface font, in pixels.
int32_t kel_line_height(double size = KelCanvas::kTextSize);

// Text of several lines, wrapped to its width (and taller than it when it must: give the
// rectangle a vertical range and it scrolls).
class KelWrappedText : public KelActiveRect {
  public:
    bool create(KelActiveRect* parent, const KelRectCreate& how);
    void set_text(std::string_view utf8);
    const std::vector<std::string>& lines() const { return lines_; }
    // The height the text needs at the rectangle's width.
    int32_t text_height() const;
    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint, uint32_t) override { return true; }

  private:
    std::vector<std::string> lines_;
};

// The focusable, shown and enabled rectangles below root in tab order (their creation
// order, depth first).
std::vector<KelActiveRect*> kel_tab_order(KelActiveRect& root);
// Moves the focus to the next (or previous) of them after the window's current one,
// round the ends; false when none can take it.
bool kel_focus_next(KelActiveRect& root, bool backward);

} // namespace kel_gui
