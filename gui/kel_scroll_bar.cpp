/*
 * Keeps a position in 0..maximum + 1 - page and maps it to a thumb between the two arrow buttons.
 * Presses and drags do not move the bar themselves: they notify the owner, which is expected to
 * call set_position. thumb_start and mouse_move do inverse integer arithmetic over the free track,
 * which is the track less the thumb. The 64-bit products guard against overflow.
 */
#include "gui/kel_scroll_bar.h"

#include <algorithm>

namespace kel_gui {

namespace {
// Smallest thumb length, unless the track is shorter still.
constexpr int32_t kMinThumb = 8;
}

KelScrollBar::KelScrollBar(KelAxis axis) : axis_(axis) {}

void KelScrollBar::set_range(int32_t maximum, int32_t page) {
    maximum_ = std::max(0, maximum);
    page_ = std::max(1, page);
    // The last reachable position leaves a full page in view: maximum 99 with page 10 allows
    // 0..90.
    pos_ = std::clamp(pos_, 0, std::max(0, maximum_ + 1 - page_));
    invalidate();
}

void KelScrollBar::set_position(int32_t position) {
    position = std::clamp(position, 0, std::max(0, maximum_ + 1 - page_));
    if (position == pos_) return;
    pos_ = position;
    invalidate();
}

int32_t KelScrollBar::length() const {
    return axis_ == KelAxis::Vertical ? size().height : size().width;
}

int32_t KelScrollBar::track_length() const {
    return std::max(0, length() - 2 * kScrollBarSize);
}

int32_t KelScrollBar::thumb_length() const {
    const int32_t track = track_length();
    const int64_t range = static_cast<int64_t>(maximum_) + 1;
    // Thumb length is in proportion to the page over the range: a 100 track, page 10 and range 100
    // give 10, then 8 is the floor and the track is the ceiling.
    const int32_t t = static_cast<int32_t>(static_cast<int64_t>(track) * page_ / std::max<int64_t>(1, range));
    return std::min(track, std::max(kMinThumb, t));
}

int32_t KelScrollBar::thumb_start() const {
    const int32_t free_track = track_length() - thumb_length();
    // At least 1, so a range that cannot scroll does not divide by zero.
    const int32_t last = std::max(1, maximum_ + 1 - page_);
    // With a free track of 90, pos 45 and last 90, the thumb starts 45 pixels past the first
    // arrow.
    return kScrollBarSize + static_cast<int32_t>(static_cast<int64_t>(free_track) * pos_ / last);
}

KelRect KelScrollBar::thumb_rect() const {
    const int32_t s = thumb_start(), l = thumb_length();
    if (axis_ == KelAxis::Vertical) return {0, s, size().width, s + l};
    return {s, 0, s + l, size().height};
}

void KelScrollBar::paint(KelCanvas& canvas, const KelRect& clip) {
    const int32_t w = size().width, h = size().height;
    canvas.fill_rect(clip, kel_colors::kScrollTrack);
    const bool active = can_scroll() && enabled();
    const KelColor arrow = active ? kel_colors::kWindowText : kel_colors::kGrayText;
    const int32_t b = kScrollBarSize;
    // The two arrow buttons.
    KelRect first, second;
    if (axis_ == KelAxis::Vertical) {
        // Each button is clamped to the bar, so a bar shorter than one button still gives
        // in-bounds rectangles.
        first = {0, 0, w, std::min(b, h)};
        second = {0, std::max(0, h - b), w, h};
    } else {
        first = {0, 0, std::min(b, w), h};
        second = {std::max(0, w - b), 0, w, h};
    }
    for (const KelRect& r : {first, second}) {
        canvas.fill_rect(r, kel_colors::kButtonFace);
        canvas.frame_rect(r, kel_colors::kShadow);
    }
    const int32_t cx1 = (first.left + first.right) / 2, cy1 = (first.top + first.bottom) / 2;
    const int32_t cx2 = (second.left + second.right) / 2, cy2 = (second.top + second.bottom) / 2;
    if (axis_ == KelAxis::Vertical) {
        // Each arrow is a small triangle about its button's centre, pointing away from the track.
        const KelPoint up[3] = {{cx1 - 4, cy1 + 2}, {cx1 + 4, cy1 + 2}, {cx1, cy1 - 2}};
        const KelPoint down[3] = {{cx2 - 4, cy2 - 2}, {cx2 + 4, cy2 - 2}, {cx2, cy2 + 2}};
        canvas.fill_polygon(up, 3, arrow);
        canvas.fill_polygon(down, 3, arrow);
    } else {
        const KelPoint left[3] = {{cx1 + 2, cy1 - 4}, {cx1 + 2, cy1 + 4}, {cx1 - 2, cy1}};
        const KelPoint right[3] = {{cx2 - 2, cy2 - 4}, {cx2 - 2, cy2 + 4}, {cx2 + 2, cy2}};
        canvas.fill_polygon(left, 3, arrow);
        canvas.fill_polygon(right, 3, arrow);
    }
    // The thumb is drawn only when the bar can scroll and is enabled.
    if (active) {
        const KelRect t = thumb_rect();
        canvas.fill_rect(t, kel_colors::kButtonFace);
        canvas.frame_rect(t, kel_colors::kShadow);
    }
}

bool KelScrollBar::left_down(KelPoint p, uint32_t) {
    // Returns true even when inactive, so the press is consumed rather than passed on.
    if (!can_scroll() || !enabled()) return true;
    const int32_t a = along(p);
    const KelRect t = thumb_rect();
    const int32_t ts = axis_ == KelAxis::Vertical ? t.top : t.left;
    const int32_t te = axis_ == KelAxis::Vertical ? t.bottom : t.right;
    // Zones are tested in order: the arrows, then the track before or after the thumb, and
    // otherwise the thumb starts a drag.
    if (a < kScrollBarSize) {
        notify_parent({this, kNotifyLineUp, pos_, 0});
    } else if (a >= length() - kScrollBarSize) {
        notify_parent({this, kNotifyLineDown, pos_, 0});
    } else if (a < ts) {
        notify_parent({this, kNotifyPageUp, pos_, 0});
    } else if (a >= te) {
        notify_parent({this, kNotifyPageDown, pos_, 0});
    } else {
        dragging_ = true;
        // Remembers where in the thumb the press landed, so the thumb does not jump under the
        // pointer.
        grip_ = a - ts;
        take_capture();
    }
    return true;
}

bool KelScrollBar::mouse_move(KelPoint p, uint32_t) {
    if (!dragging_) return false;
    const int32_t free_track = std::max(1, track_length() - thumb_length());
    // The thumb start the pointer asks for, clamped to the free track.
    const int32_t start = std::clamp(along(p) - grip_ - kScrollBarSize, 0, free_track);
    const int32_t last = std::max(0, maximum_ + 1 - page_);
    // The inverse of thumb_start, rounded to nearest: a start of 45 with a free track of 90 and
    // last 90 gives 45. The owner receives the current and proposed positions.
    const int32_t track =
        static_cast<int32_t>((static_cast<int64_t>(start) * last + free_track / 2) / free_track);
    notify_parent({this, kNotifyThumbTrack, pos_, track});
    return true;
}

bool KelScrollBar::left_up(KelPoint, uint32_t) {
    if (!dragging_) return false;
    dragging_ = false;
    // Releases the capture taken at the start of the drag.
    release_capture();
    return true;
}

} // namespace kel_gui
