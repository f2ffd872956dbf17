#pragma once
// A scroll bar drawn by us: two arrow buttons, a track and a thumb. It belongs to the
// rectangle whose content it scrolls and sits along that rectangle's right or bottom
// edge, outside the scrolled content. Its presses become notifications to its owner:
// line up / down on the arrows, page up / down on the track, thumb tracking while the
// thumb is dragged (values: position, track position). It is disabled, not hidden, when
// nothing can scroll.
#include <cstdint>

#include "gui/kel_active_rect.h"

namespace kel_gui {

class KelScrollBar : public KelActiveRect {
  public:
    explicit KelScrollBar(KelAxis axis);

    KelAxis axis() const { return axis_; }
    // Range 0..maximum with a page of `page` positions.
    void set_range(int32_t maximum, int32_t page);
    void set_position(int32_t position);
    int32_t maximum() const { return maximum_; }
    int32_t page() const { return page_; }
    int32_t position() const { return pos_; }
    // Whether anything can scroll (the page is smaller than the range).
    bool can_scroll() const { return page_ < maximum_ + 1; }
    // The thumb's rectangle in the bar's coordinates.
    KelRect thumb_rect() const;

    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override { return left_down(p, modifiers); }
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    void capture_lost() override { dragging_ = false; }

  private:
    friend class KelActiveRect;
    int32_t length() const; // along the axis
    int32_t along(KelPoint p) const { return axis_ == KelAxis::Vertical ? p.y : p.x; }
    int32_t track_length() const;
    int32_t thumb_length() const;
    int32_t thumb_start() const; // along the axis, from the bar's start

    KelAxis axis_;
    int32_t maximum_ = 0;
    int32_t page_ = 1;
    int32_t pos_ = 0;
    bool dragging_ = false;
    int32_t grip_ = 0;   // where in the thumb the drag took hold
    int32_t extent_ = 0; // the owner's content extent along the axis
};

} // namespace kel_gui
