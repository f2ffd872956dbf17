/*
 * A focusable horizontal trackbar over an integer range. position_of and value_at map values to
 * channel pixels and back, each rounding to nearest. Presses, drags and keys all go through
 * change, which clamps the value, repaints and notifies only on a real difference. set_value and
 * set_range clamp the same way but send nothing.
 */
#include "gui/kel_trackbar.h"

#include <algorithm>
#include <cmath>

#include "gui/kel_keys.h"

namespace kel_gui {

namespace {

constexpr int32_t kThumbWidth = 11;
constexpr int32_t kThumbHeight = 20;
constexpr int32_t kChannelY = 12; // the channel's centre line from the top

} // namespace

bool KelTrackbar::create(KelActiveRect* parent, const KelRectCreate& how) {
    if (!KelActiveRect::create(parent, how)) return false;
    set_focusable(true);
    return true;
}

void KelTrackbar::set_range(int32_t minimum, int32_t maximum) {
    min_ = minimum;
    // A maximum below the minimum collapses the range to the one value minimum; either way the
    // current value is clamped into it.
    max_ = std::max(minimum, maximum);
    value_ = std::clamp(value_, min_, max_);
    invalidate();
}

void KelTrackbar::set_value(int32_t value) {
    value = std::clamp(value, min_, max_);
    if (value == value_) return;
    value_ = value;
    invalidate();
}

// Unlike set_value, this reports: the parent gets kNotifyValueChanged and on_change runs, but only
// when the clamped value differs, so pressing End at the maximum sends nothing.
void KelTrackbar::change(int32_t value) {
    value = std::clamp(value, min_, max_);
    if (value == value_) return;
    value_ = value;
    invalidate();
    notify_parent({this, kNotifyValueChanged, value_, 0});
    if (on_change) on_change(value_);
}

int32_t KelTrackbar::channel_left() const {
    // Half the thumb plus 2 pixels, so a thumb centred on either end of the channel stays inside
    // the control.
    return kThumbWidth / 2 + 2;
}

int32_t KelTrackbar::channel_right() const {
    // At least one pixel wide even in a very narrow control, so value_at never divides by a zero
    // width.
    return std::max(channel_left() + 1, size().width - kThumbWidth / 2 - 2);
}

int32_t KelTrackbar::position_of(int32_t value) const {
    const int64_t span = static_cast<int64_t>(max_) - min_;
    // An empty range (min equal to max) puts the thumb at the left end.
    if (span <= 0) return channel_left();
    const int64_t along = (static_cast<int64_t>(value) - min_) * (channel_right() - channel_left());
    // Rounds to nearest: for range 0..100 and a channel from 7 to 207 (200 px), value 33 gives 7 +
    // (6600 + 50) / 100 = 73.
    return channel_left() + static_cast<int32_t>((along + span / 2) / span);
}

int32_t KelTrackbar::value_at(int32_t x) const {
    const int64_t width = channel_right() - channel_left();
    const int64_t span = static_cast<int64_t>(max_) - min_;
    const int64_t along = std::clamp<int64_t>(x - channel_left(), 0, width);
    // The inverse of position_of, rounded to nearest; an x outside the channel is clamped to its
    // ends, so dragging past an end yields exactly min or max.
    return static_cast<int32_t>(min_ + (along * span + width / 2) / width);
}

KelRect KelTrackbar::thumb_rect() const {
    const int32_t x = position_of(value_);
    return {x - kThumbWidth / 2, kChannelY - kThumbHeight / 2, x + kThumbWidth / 2 + 1,
            kChannelY + kThumbHeight / 2};
}

void KelTrackbar::paint(KelCanvas& canvas, const KelRect& clip) {
    paint_background(canvas, clip);
    const int32_t l = channel_left(), r = channel_right();
    canvas.fill_rect({l, kChannelY - 2, r, kChannelY + 2}, kel_colors::kWindow);
    canvas.frame_rect({l, kChannelY - 2, r, kChannelY + 2}, kel_colors::kShadow);
    const int32_t tick_top = kChannelY + kThumbHeight / 2 + 2;
    const auto tick = [&](int32_t v, int32_t len) {
        const int32_t x = position_of(v);
        canvas.fill_rect({x, tick_top, x + 1, tick_top + len}, kel_colors::kWindowText);
    };
    // Intermediate ticks are left out when the range holds 1000 or more tick intervals; the two
    // ends always get the longer ticks drawn below.
    if (ticks_ > 0 && (static_cast<int64_t>(max_) - min_) / ticks_ < 1000)
        for (int64_t v = min_; v <= max_; v += ticks_)
            tick(static_cast<int32_t>(v), 3);
    tick(min_, 4);
    tick(max_, 4);
    const KelRect t = thumb_rect();
    canvas.fill_rect(t, enabled() ? kel_colors::kButtonFace : kel_colors::kScrollTrack);
    canvas.frame_rect(t, kel_colors::kDarkShadow);
    canvas.fill_rect({t.left + 1, t.top + 1, t.right - 1, t.top + 2}, kel_colors::kLight);
    if (has_focus()) canvas.frame_rect({0, 0, size().width, size().height}, kel_colors::kShadow);
}

bool KelTrackbar::left_down(KelPoint p, uint32_t) {
    if (!enabled()) return true;
    take_focus();
    const KelRect t = thumb_rect();
    // The hit area reaches one pixel past the thumb on each side.
    if (kel_contains({t.left - 1, t.top, t.right + 1, t.bottom}, p)) {
        dragging_ = true;
        // grip_ keeps the press's offset from the thumb centre; mouse_move subtracts it, so the
        // thumb does not jump under the pointer.
        grip_ = p.x - position_of(value_);
        take_capture();
    } else {
        // The step goes through change, so the parent hears of each page.
        change(p.x < t.left ? value_ - page_ : value_ + page_); // a page towards the press
    }
    return true;
}

bool KelTrackbar::mouse_move(KelPoint p, uint32_t) {
    if (!dragging_) return false;
    change(value_at(p.x - grip_));
    return true;
}

bool KelTrackbar::left_up(KelPoint, uint32_t) {
    if (!dragging_) return false;
    dragging_ = false;
    release_capture();
    return true;
}

bool KelTrackbar::key_down(uint32_t key, uint32_t modifiers) {
    if (modifiers == 0) {
        switch (key) {
        case kKeyLeft:
        case kKeyUp:
            change(value_ - 1);
            return true;
        case kKeyRight:
        case kKeyDown:
            change(value_ + 1);
            return true;
        case kKeyPageUp:
            change(value_ - page_);
            return true;
        case kKeyPageDown:
            change(value_ + page_);
            return true;
        case kKeyHome:
            change(min_);
            return true;
        case kKeyEnd:
            change(max_);
            return true;
        default:
            break;
        }
    }
    return KelActiveRect::key_down(key, modifiers);
}

} // namespace kel_gui
