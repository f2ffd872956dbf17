/*
 * Lays out and relays mouse input for plain rectangles. The splitter keeps split_, a distance
 * along the parent's extent, and place() sizes the bar and both sides from split_ and the stored
 * extent_; set_split, parent_resized and dragging all go through place(). The control pane passes
 * every mouse event up to its parent. Two notifier rectangles turn clicks, presses and moves into
 * notifications. The switcher listens to one watched control and shows the page whose index that
 * control reports.
 */
#include "gui/kel_panes.h"

#include <algorithm>

namespace kel_gui {

// --- KelSplitter ---

bool KelSplitter::create(KelActiveRect* parent, KelAxis bar, int32_t thickness, KelActiveRect* first,
                         KelActiveRect* second, int32_t first_minimum, int32_t second_minimum, int32_t split,
                         int32_t id) {
    // The bar starts at size 1 by 1 and gets its real size from place(). The third argument
    // carries the requirement that both sides are given and the thickness is positive.
    if (!create_control(parent, {{}, {1, 1}, -1, -1, id, {}, KelBackground::None},
                        first && second && thickness > 0))
        return false;
    vertical_bar_ = bar == KelAxis::Vertical;
    thickness_ = thickness;
    first_ = first;
    second_ = second;
    // Negative minimums count as zero, so split_for never clamps past an end because of them.
    first_min_ = std::max(0, first_minimum);
    second_min_ = std::max(0, second_minimum);
    set_focusable(false);
    set_cursor_shape(vertical_bar_ ? kCursorSplitColumns : kCursorSplitRows);
    // The split is clamped and laid out at once, so the bar and both sides are placed before
    // create returns.
    set_split(split);
    return true;
}

// Returns zero with no parent, and zero for a negative visible size, so split_for and place never
// see a negative length.
int32_t KelSplitter::extent() const {
    if (!parent()) return 0;
    const KelSize s = parent()->visible_size();
    return std::max(0, vertical_bar_ ? s.width : s.height);
}

// Example with length 500, first minimum 100 and second minimum 80: 20 collapses to 0, 480
// collapses to 500 (above 468), 50 is raised to 100, and 450 is lowered to 420. The outer max
// keeps the result at zero or more when the minimums add up to more than the length.
int32_t KelSplitter::split_for(int32_t position, int32_t length) const {
    if (position < kCollapse) return 0;
    if (position > length - kCollapse) return length;
    return std::max(0, std::min(std::max(position, first_min_), length - second_min_));
}

// extent_ is stored with split_ so that parent_resized can later tell whether the second side was
// collapsed against the old end.
void KelSplitter::set_split(int32_t position) {
    const int32_t length = extent();
    split_ = split_for(position, length);
    extent_ = length;
    place();
}

void KelSplitter::parent_resized() {
    const int32_t length = extent();
    // A collapsed first side stays collapsed. A split at or past the old extent means the second
    // side was collapsed, and the split then moves to the new end. This must be tested before
    // extent_ is overwritten.
    if (split_ == 0) {
        extent_ = length;
    } else if (split_ >= extent_) {
        split_ = length; // only the first side: the bar follows the end
        extent_ = length;
    } else {
        extent_ = length;
        // bar is the bar's leading edge, centred on split_. When the parent shrinks so far that
        // the second side would fall below its minimum, the split returns to the middle: length
        // 400 and thickness 4 give 198 + 2 = 200.
        const int32_t bar = split_ - thickness_ / 2;
        if (length - (bar + thickness_) < second_min_)
            split_ = std::max(0, (length - thickness_) / 2 + thickness_ / 2);
    }
    place();
}

// With split 200, thickness 4 and length 600, the bar covers 198 to 202, the first side 0 to 200
// under half of the bar, and the second side 202 to 600. A collapsed side is hidden rather than
// resized, and the bar then sits flush against that end.
void KelSplitter::place() {
    if (!parent() || !first_ || !second_) return;
    const KelSize s = parent()->visible_size();
    const int32_t length = extent_;
    const int32_t cross = std::max(0, vertical_bar_ ? s.height : s.width);
    const auto at = [&](int32_t along) { return vertical_bar_ ? KelPoint{along, 0} : KelPoint{0, along}; };
    const auto sized = [&](int32_t along) {
        return vertical_bar_ ? KelSize{std::max(0, along), cross} : KelSize{cross, std::max(0, along)};
    };
    int32_t bar = 0;
    if (split_ <= 0)
        bar = 0;
    else if (split_ >= length)
        bar = length - thickness_;
    else
        bar = split_ - thickness_ / 2;
    move_to(at(bar));
    resize(sized(thickness_));
    if (split_ > 0) {
        first_->move_to(at(0));
        first_->resize(sized(split_));
    }
    first_->show(split_ > 0);
    if (split_ < length) {
        const int32_t start = bar + thickness_;
        second_->move_to(at(start));
        second_->resize(sized(length - start));
    }
    second_->show(split_ < length);
    // The parent is repainted as a whole because all three rectangles may have moved.
    if (parent()) parent()->invalidate();
}

void KelSplitter::paint(KelCanvas& canvas, const KelRect&) {
    const KelSize s = size();
    if (vertical_bar_) {
        // The half-pixel offsets put each shadow line on the bar's first and last pixel column, or
        // row for a horizontal bar.
        canvas.line(0.5, 0, 0.5, s.height, kel_colors::kShadow);
        canvas.line(s.width - 0.5, 0, s.width - 0.5, s.height, kel_colors::kShadow);
    } else {
        canvas.line(0, 0.5, s.width, 0.5, kel_colors::kShadow);
        canvas.line(0, s.height - 0.5, s.width, s.height - 0.5, kel_colors::kShadow);
    }
}

// The bar moves under the pointer during a drag, so points are taken in the parent's coordinates.
// Deltas measured against the bar's own origin would shift with it.
KelPoint KelSplitter::in_parent(KelPoint p) const {
    return {p.x + position().x, p.y + position().y};
}

bool KelSplitter::left_down(KelPoint p, uint32_t) {
    take_capture();
    begin_gesture();
    dragging_ = true;
    // The split at the press and the press point are the base for every later move, so each new
    // split is computed from the start of the drag.
    split_at_press_ = split_;
    press_ = last_ = in_parent(p);
    return true;
}

bool KelSplitter::mouse_move(KelPoint p, uint32_t) {
    if (!dragging_ || !has_capture()) return false;
    const KelPoint q = in_parent(p);
    // A move that does not change the point sends nothing and does not lay out again.
    if (q.x == last_.x && q.y == last_.y) return true;
    // The notification carries the step since the last event, while the split is set from the
    // press. Example: a press at x 310 with split 200 and a move to x 350 gives set_split(240),
    // whatever moves came between.
    send(kNotifySplitDragged, q.x - last_.x, q.y - last_.y);
    last_ = q;
    set_split(split_at_press_ + (vertical_bar_ ? q.x - press_.x : q.y - press_.y));
    return true;
}

bool KelSplitter::left_up(KelPoint p, uint32_t) {
    if (!dragging_ || !has_capture()) return false;
    const KelPoint q = in_parent(p);
    dragging_ = false;
    // Release first sends the last step, then the whole offset since the press, then sets the
    // final split, before capture and the gesture end.
    send(kNotifySplitDragged, q.x - last_.x, q.y - last_.y);
    send(kNotifySplitEnded, q.x - press_.x, q.y - press_.y);
    set_split(split_at_press_ + (vertical_bar_ ? q.x - press_.x : q.y - press_.y));
    end_gesture();
    release_capture();
    return true;
}

// Losing capture stops the drag where the last move left it. No end notification is sent and no
// final split is set.
void KelSplitter::capture_lost() {
    dragging_ = false;
    end_gesture();
}

// --- KelControlPane ---

bool KelControlPane::create(KelActiveRect* parent, const KelRectCreate& how) {
    return create_control(parent, how);
}

// Converts a point from this pane's coordinates into its parent's. With no parent the point is
// returned unchanged.
KelPoint KelControlPane::up(KelPoint p) const {
    return parent() ? convert_point(*this, *parent(), p) : p;
}

// Without a parent, a press only takes focus and reports the event as not handled. Each other
// handler reports false when there is no parent.
bool KelControlPane::left_down(KelPoint p, uint32_t m) {
    if (!parent()) {
        take_focus();
        return false;
    }
    return parent()->left_down(up(p), m);
}
bool KelControlPane::mouse_move(KelPoint p, uint32_t m) {
    return parent() && parent()->mouse_move(up(p), m);
}
bool KelControlPane::left_up(KelPoint p, uint32_t m) {
    return parent() && parent()->left_up(up(p), m);
}
bool KelControlPane::left_double(KelPoint p, uint32_t m) {
    return parent() && parent()->left_double(up(p), m);
}
bool KelControlPane::middle_up(KelPoint p, uint32_t m) {
    return parent() && parent()->middle_up(up(p), m);
}
bool KelControlPane::middle_down(KelPoint p, uint32_t m) {
    return parent() && parent()->middle_down(up(p), m);
}
bool KelControlPane::middle_double(KelPoint p, uint32_t m) {
    return parent() && parent()->middle_double(up(p), m);
}
bool KelControlPane::right_up(KelPoint p, uint32_t m) {
    return parent() && parent()->right_up(up(p), m);
}
bool KelControlPane::right_down(KelPoint p, uint32_t m) {
    return parent() && parent()->right_down(up(p), m);
}
bool KelControlPane::right_double(KelPoint p, uint32_t m) {
    return parent() && parent()->right_double(up(p), m);
}

// --- KelActiveRectNotify ---

bool KelActiveRectNotify::create(KelActiveRect* parent, const KelRectCreate& how) {
    if (!create_control(parent, how)) return false;
    set_focusable(false);
    return true;
}

// The capture and gesture begun here are ended by left_up. The clicked notification carries the
// point in this rectangle's own coordinates.
bool KelActiveRectNotify::left_down(KelPoint p, uint32_t) {
    take_capture();
    begin_gesture();
    send(kNotifyClicked, p.x, p.y);
    return true;
}

bool KelActiveRectNotify::left_up(KelPoint, uint32_t) {
    end_gesture();
    release_capture();
    return true;
}

// A double click also takes capture and begins a gesture, so that the following left_up has them
// to end.
bool KelActiveRectNotify::left_double(KelPoint p, uint32_t) {
    take_capture();
    begin_gesture();
    send(kNotifyDoubleClicked, p.x, p.y);
    return true;
}

// --- KelNotifyActiveRect ---

bool KelNotifyActiveRect::create(KelActiveRect* parent, const KelRectCreate& how) {
    if (!create_control(parent, how)) return false;
    set_focusable(false);
    return true;
}

// The point is packed into the first value and the modifiers into the second. No capture is taken,
// so moves report only while the pointer is over the rectangle.
bool KelNotifyActiveRect::left_down(KelPoint p, uint32_t modifiers) {
    send(kNotifyPressed, kel_pack_point(p), static_cast<int32_t>(modifiers));
    return true;
}

// A double click is reported exactly as a press.
bool KelNotifyActiveRect::left_double(KelPoint p, uint32_t modifiers) {
    return left_down(p, modifiers);
}

bool KelNotifyActiveRect::mouse_move(KelPoint p, uint32_t modifiers) {
    send(kNotifyPointerMoved, kel_pack_point(p), static_cast<int32_t>(modifiers));
    return true;
}

// --- KelActiveRectSwitcher ---

bool KelActiveRectSwitcher::create(KelActiveRect* parent, const KelRectCreate& how) {
    if (!create_control(parent, how)) return false;
    set_focusable(false);
    return true;
}

// Null entries are skipped. If several pages are visible, the lowest index is returned.
int32_t KelActiveRectSwitcher::shown_page() const {
    for (std::size_t i = 0; i < pages_.size(); ++i)
        if (pages_[i] && pages_[i]->visible_flag()) return static_cast<int32_t>(i);
    return -1;
}

// An index whose page is already visible returns at once, so no page is hidden or shown. An index
// outside the list, or a null entry, leaves every page hidden.
void KelActiveRectSwitcher::show_page(int32_t index) {
    const bool inside = index >= 0 && static_cast<std::size_t>(index) < pages_.size();
    if (inside && pages_[static_cast<std::size_t>(index)] &&
        pages_[static_cast<std::size_t>(index)]->visible_flag())
        return;
    for (KelActiveRect* page : pages_)
        if (page) page->hide();
    if (inside && pages_[static_cast<std::size_t>(index)]) pages_[static_cast<std::size_t>(index)]->show();
}

// value1 of a value-changed or button-state notification from the watched control is taken as the
// page index. Anything else, or any record when pass_on is set, goes on to the base handler.
bool KelActiveRectSwitcher::notify(const KelNotification& record) {
    if (watched_ && record.sender == watched_ &&
        (record.code == kNotifyValueChanged || record.code == kNotifyButtonState)) {
        show_page(record.value1);
        if (!pass_on_) return true;
    }
    return KelControl::notify(record);
}

} // namespace kel_gui
