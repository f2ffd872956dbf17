#pragma once
// A trackbar drawn by us: a channel with tick marks and a thumb over a range of integers.
// Left and Up step down by one, Right and Down up by one, Page Up and Page Down by a
// page, Home and End go to the ends; a drag moves the thumb, a press in the channel
// pages towards the press. Every change of the value by the user calls on_change and
// sends kNotifyValueChanged (the value) to the parent.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <functional>

#include "gui/kel_active_rect.h"

namespace kel_gui {

class KelTrackbar : public KelActiveRect {
  public:
    bool create(KelActiveRect* parent, const KelRectCreate& how);
    // The range (max below min is taken as min); the value is kept inside it.
    void set_range(int32_t minimum, int32_t maximum);
    int32_t minimum() const { return min_; }
    int32_t maximum() const { return max_; }
    void set_page(int32_t page) { page_ = page > 0 ? page : 1; }
    int32_t page() const { return page_; }
    // A tick every `every` values from the minimum (0: ticks at the ends only).
    void set_tick_frequency(int32_t every) { ticks_ = every > 0 ? every : 0; }
    // Silently (clamped to the range).
    void set_value(int32_t value);
    int32_t value() const { return value_; }
    // The ticks' places in the channel, in pixels (for drawing and tests).
    int32_t position_of(int32_t value) const;
    KelRect thumb_rect() const;

    std::function<void(int32_t)> on_change;

    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override { return left_down(p, modifiers); }
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    void capture_lost() override { dragging_ = false; }
    bool key_down(uint32_t key, uint32_t modifiers) override;

  private:
    void change(int32_t value); // a user's change
    int32_t value_at(int32_t x) const;
    int32_t channel_left() const;
    int32_t channel_right() const;

    int32_t min_ = 0;
    int32_t max_ = 100;
    int32_t page_ = 10;
    int32_t ticks_ = 10;
    int32_t value_ = 0;
    bool dragging_ = false;
    int32_t grip_ = 0; // the press's distance from the thumb's centre
};

} // namespace kel_gui
