#pragma once
// Rectangles that arrange and relay: the pane divider, a container that hands the mouse
// to its parent, plain rectangles that turn clicks and moves into notifications, and
// the switcher that shows one page of several after a control.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <vector>

#include "gui/kel_control.h"

namespace kel_gui {

// A bar between two rectangles of one parent. A horizontal bar (KelAxis::Horizontal)
// lies between a first rectangle above and a second below and moves up and down; a
// vertical one between left and right.
class KelSplitter : public KelControl {
  public:
    // Within this distance of an end a split collapses that side.
    static constexpr int32_t kCollapse = 32;

    // The bar is a child of parent, as first and second are (they are not the bar's and
    // must outlive it); the split starts at `split` (clamped as set_split does).
    bool create(KelActiveRect* parent, KelAxis bar, int32_t thickness, KelActiveRect* first,
                KelActiveRect* second, int32_t first_minimum, int32_t second_minimum, int32_t split,
                int32_t id = -1);

    // Sets the split position over the parent's extent: within kCollapse of either end
    // collapses that side, otherwise the minimum sizes hold. Lays out the three.
    void set_split(int32_t position);
    // Where set_split would put the bar over an extent of `length`.
    int32_t split_for(int32_t position, int32_t length) const;
    int32_t split() const { return split_; }
    int32_t thickness() const { return thickness_; }
    // The parent's extent along the bar's axis (its visible content).
    int32_t extent() const;
    bool first_shown() const { return split_ > 0; }
    bool second_shown() const { return split_ < extent_; }
    // The parent changed size: the second side absorbs it while it can.
    void parent_resized();

    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    void capture_lost() override;

  private:
    KelPoint in_parent(KelPoint p) const;
    void place();

    bool vertical_bar_ = false; // the axis the split runs along is x
    int32_t thickness_ = 4;
    KelActiveRect* first_ = nullptr;
    KelActiveRect* second_ = nullptr;
    int32_t first_min_ = 0;
    int32_t second_min_ = 0;
    int32_t split_ = 0;
    int32_t extent_ = 0;
    bool dragging_ = false;
    int32_t split_at_press_ = 0;
    KelPoint press_;
    KelPoint last_;
};

// A container whose mouse events are its parent's, with the point moved into the
// parent's coordinates.
class KelControlPane : public KelControl {
  public:
    bool create(KelActiveRect* parent, const KelRectCreate& how);
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override;
    bool middle_up(KelPoint p, uint32_t modifiers) override;
    bool middle_down(KelPoint p, uint32_t modifiers) override;
    bool middle_double(KelPoint p, uint32_t modifiers) override;
    bool right_up(KelPoint p, uint32_t modifiers) override;
    bool right_down(KelPoint p, uint32_t modifiers) override;
    bool right_double(KelPoint p, uint32_t modifiers) override;

  private:
    KelPoint up(KelPoint p) const;
};

// A click (0x2000) or double-click (0x2001) told to the parent with the point.
class KelActiveRectNotify : public KelControl {
  public:
    bool create(KelActiveRect* parent, const KelRectCreate& how);
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override;
};

// Presses and double-clicks (0x1002) and pointer moves (0x1003) told to the parent with
// the point (kel_pack_point) and the modifiers.
class KelNotifyActiveRect : public KelControl {
  public:
    bool create(KelActiveRect* parent, const KelRectCreate& how);
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override;
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
};

// Shows one of its pages after a control below it: on the control's 0x0300 or 0x0400
// every page is hidden and the one the control names shown (none past the list). Those
// two stop here unless pass_on is set.
class KelActiveRectSwitcher : public KelControl {
  public:
    // Pages and the watched control are not the switcher's: they must outlive it.
    bool create(KelActiveRect* parent, const KelRectCreate& how);
    void add_page(KelActiveRect* page) { pages_.push_back(page); }
    void set_pages(std::vector<KelActiveRect*> pages) { pages_ = std::move(pages); }
    void watch(const KelControl* control) { watched_ = control; }
    void set_pass_on(bool pass_on) { pass_on_ = pass_on; }
    // Shows page index alone (none past the list); nothing when it is shown already.
    void show_page(int32_t index);
    // The first shown page's index, -1 when none is.
    int32_t shown_page() const;
    bool notify(const KelNotification& record) override;

  private:
    std::vector<KelActiveRect*> pages_;
    const KelControl* watched_ = nullptr;
    bool pass_on_ = false;
};

} // namespace kel_gui
