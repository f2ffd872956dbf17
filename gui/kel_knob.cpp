/*
 * Handles input and drawing for the knob, slider and selector controls. Presses, drags,
 * double-clicks and keys end in change_value, middle clicks in glide_to, and refresh_display or
 * paint turn the value into a sprite frame or a text entry. Each control keeps its drag mode and
 * the last pointer point between press, moves and release. Every press that takes the capture also
 * calls begin_gesture, and both the release and a lost capture call end_gesture. KelTextSelector
 * reuses KelSelector's drag code through setup_drag and draws one fixed-width slice of its string
 * instead of a frame.
 */
#include "gui/kel_knob.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "gui/kel_keys.h"
#include "gui/kel_window.h"

namespace kel_gui {

namespace {

constexpr double kTwoPi = 6.283185307179586;

int32_t round_clamped(double v, int32_t maximum) {
    // Zero, negatives and NaN give 0 (NaN fails every comparison), values at or past maximum give
    // maximum, and the rest round half up: 63.5 becomes 64.
    if (!(v > 0.0)) return 0; // NaN too
    if (v >= maximum) return maximum;
    return static_cast<int32_t>(v + 0.5);
}

// value + step without overflow, for the clamp to take over.
int32_t add_steps(int32_t value, int64_t steps) {
    // The value is floored at 0 and summed in 64 bits, then kept within -1..INT32_MAX. Value 3
    // with -10 steps gives -1, and INT32_MAX with +5 stays INT32_MAX instead of wrapping.
    return static_cast<int32_t>(
        std::clamp<int64_t>(static_cast<int64_t>(std::max(0, value)) + steps, -1, INT32_MAX));
}

} // namespace

// --- KelBmpKnob ---

bool KelBmpKnob::create(KelActiveRect* parent, const KelKnobCreate& how) {
    // A missing or unready sprite, or an unready LED sprite when one is given, leaves the size at
    // zero and passes ready as false to create_control, whose result decides create's.
    const bool ready = how.sprite && how.sprite->ready() && (!how.led || how.led->ready());
    KelSize size = ready ? how.sprite->frame_size() : KelSize{};
    int32_t body_top = 0;
    if (ready && how.led) {
        // The LED strip sits above the body and overlaps it by 2 pixels: an LED 9 high with offset
        // 3 puts the body at y 10, and the control grows by 10.
        body_top = std::max(0, how.led_offset + how.led->frame_size().height - 2);
        size.height += body_top;
    }
    if (!create_control(parent, {how.position, size, -1, -1, how.id, {}, KelBackground::None}, ready))
        return false;
    sprite_ = *how.sprite;
    kind_ = how.kind;
    inverted_ = how.inverted;
    cursor_ = how.cursor;
    default_ = how.default_value;
    body_top_ = body_top;
    // Set before the step below, which divides maximum() by the body's length.
    set_maximum(how.maximum);
    const KelSize body = sprite_.frame_size();
    // A rotary knob takes one step per 2 pixels. A slider takes maximum/length values per pixel,
    // at least 1: maximum 1000 over a body 100 high gives 10, and 127 over 100 gives 1. Fine
    // halves the step, never below 1.
    if (kind_ == KelKnobKind::Rotary)
        step_ = 2;
    else
        step_ = std::max(1, maximum() /
                                std::max(1, kind_ == KelKnobKind::VerticalSlider ? body.height : body.width));
    if (how.fine) step_ = std::max(1, step_ / 2);
    if (how.led) {
        led_ = std::make_unique<KelLed>();
        const int32_t led_width = how.led->frame_size().width;
        // Centred horizontally at the top, rounding right: a width of 40 with an LED 11 wide puts
        // it at x 15.
        if (!led_->create(this, {(size.width - led_width + 1) / 2, 0}, *how.led)) return false;
    }
    set_value(0);
    return true;
}

void KelBmpKnob::refresh_display() {
    // The value as drawn is flipped for inverted knobs and floored at 0, then scaled over
    // maximum+1 in 64 bits. With maximum 127 and 64 frames, 127 draws frame 63 and 64 draws frame
    // 32.
    const int32_t v = std::max(0, inverted_ ? maximum() - value() : value());
    frame_ = static_cast<int32_t>(static_cast<int64_t>(v) * sprite_.frame_count() /
                                  (static_cast<int64_t>(maximum()) + 1));
    // Lit only at exactly the centre value, 64 for maximum 127.
    if (led_) led_->set_value(value() == centre_value() ? 1 : 0);
}

void KelBmpKnob::paint(KelCanvas& canvas, const KelRect&) {
    kel_draw_sprite_frame(canvas, sprite_, frame_, {0, body_top_});
}

int32_t KelBmpKnob::value_at(KelPoint p) const {
    const KelSize body = sprite_.frame_size();
    const int32_t maximum = this->maximum();
    double v = 0.0;
    switch (kind_) {
    case KelKnobKind::Rotary: {
        const double dx = p.x - size().width / 2.0;
        // The centre is the middle of the body below the LED strip: with body_top_ 10 and height
        // 60 it lies at y 35.
        const double dy = p.y - (body_top_ + size().height) / 2.0;
        // From straight down, clockwise on the screen through left, up and right.
        double angle = std::atan2(-dx, dy);
        if (angle < 0) angle += kTwoPi;
        const double dead = sprite_.dead_angle();
        // The dead angle is cut from both sides of straight down, and the rest spans the range.
        // With dead 0.5 and the pointer straight up (pi), this gives 63.5 of 127, rounded to 64.
        // Angles in the left dead zone go negative and clamp to 0; those in the right one clamp to
        // maximum.
        v = (angle - dead) / (kTwoPi - 2.0 * dead) * maximum;
        break;
    }
    case KelKnobKind::VerticalSlider:
        // The bottom of the body gives 0 and its top gives maximum; the max(1, ...) keeps a zero
        // height from dividing by zero.
        v = static_cast<double>(body.height - (p.y - body_top_)) / std::max(1, body.height) * maximum;
        break;
    case KelKnobKind::HorizontalSlider:
        v = static_cast<double>(body.width - p.x) / std::max(1, body.width) * maximum;
        break;
    }
    const int32_t r = round_clamped(v, maximum);
    return inverted_ ? maximum - r : r;
}

void KelBmpKnob::announce_change(int32_t old_value, bool continuation) {
    value_committed(old_value, continuation);
    send(kNotifyValueChanged, value());
}

bool KelBmpKnob::left_down(KelPoint p, uint32_t modifiers) {
    // A press on the LED strip above a rotary body is declined.
    if (kind_ == KelKnobKind::Rotary && p.y < body_top_) return false;
    take_focus();
    take_capture();
    begin_gesture();
    last_ = p;
    const bool shift = (modifiers & kModShift) != 0;
    const bool control = (modifiers & kModControl) != 0;
    drag_ = Drag::Relative;
    if (kind_ == KelKnobKind::Rotary) {
        // Shift alone jumps to the angle under the pointer, then moves are ignored until the
        // release. Shift with Control drags relatively like a plain press.
        if (shift && !control) {
            change_value(value_at(p), true, drag_continuation());
            drag_ = Drag::None;
        }
        return true;
    }
    // On sliders, Shift jumps and then follows the pointer, and Shift with Control also announces
    // the jump. Control alone announces the press but still drags relatively.
    if (shift) {
        change_value(value_at(p), true, drag_continuation());
        drag_ = Drag::Follow;
        if (control) send(kNotifyKnobJump, value());
    } else if (control) {
        send(kNotifyKnobControlPress, value());
    }
    return true;
}

void KelBmpKnob::drag_relative(KelPoint p, bool control) {
    const int32_t dy = p.y - last_.y;
    // Movement counts from the point of the last step, so small moves add up until they exceed
    // step_; upward is positive. With step 2 and dy -7 the delta is 3, and the leftover pixel is
    // dropped as last_ moves to p.
    if (std::abs(dy) <= step_) return;
    int32_t delta = -(dy / step_);
    if (inverted_) delta = -delta;
    last_ = p;
    if (control) send(kNotifyKnobStep, delta);
    change_value(add_steps(value(), delta), true, drag_continuation());
}

bool KelBmpKnob::mouse_move(KelPoint p, uint32_t modifiers) {
    if (!has_capture()) return false;
    // Captured but not dragging, after a rotary Shift jump or a double-click: moves are swallowed.
    if (drag_ == Drag::None) return true;
    if (kind_ == KelKnobKind::Rotary) {
        drag_relative(p, false);
        return true;
    }
    const bool shift = (modifiers & kModShift) != 0;
    const bool control = (modifiers & kModControl) != 0;
    if (shift) {
        change_value(value_at(p), true, drag_continuation());
        last_ = p;
        // While following, the control under the pointer is reported. Without Control it is
        // reported only when it is another control; with Control it is reported as a link to this
        // knob or to the other control.
        KelControl* under = control_at(p);
        if (!control) {
            if (under && under != this) send(kNotifyKnobOverControl, under->id());
        } else if (under == this) {
            send(kNotifyKnobLinkSelf, id());
        } else if (under) {
            send(kNotifyKnobLinkOther, under->id());
        }
        return true;
    }
    drag_relative(p, control);
    return true;
}

bool KelBmpKnob::left_up(KelPoint, uint32_t) {
    if (!has_capture()) return false;
    // The order is: the drag mode off, the release notice with the final value, the gesture
    // closed, and then the capture freed.
    drag_ = Drag::None;
    send(kNotifyKnobReleased, value());
    end_gesture();
    release_capture();
    return true;
}

void KelBmpKnob::capture_lost() {
    // Closes the gesture like a release but sends no release notice.
    drag_ = Drag::None;
    end_gesture();
}

bool KelBmpKnob::left_double(KelPoint p, uint32_t) {
    if (kind_ == KelKnobKind::Rotary && p.y < body_top_) return false;
    // The second press of a double-click is a press too: the release that follows ends it.
    take_focus();
    take_capture();
    begin_gesture();
    drag_ = Drag::None;
    // A negative or too large default means there is none, and the double-click only takes the
    // capture.
    if (default_ >= 0 && default_ <= maximum()) change_value(default_, true, drag_continuation());
    return true;
}

bool KelBmpKnob::middle_down(KelPoint p, uint32_t) {
    // Unlike left_down, this declines the strip above the body for every kind, and it glides
    // rather than jumps.
    if (p.y < body_top_) return false;
    take_focus();
    glide_to(value_at(p), true);
    return true;
}

bool KelBmpKnob::key_down(uint32_t key, uint32_t modifiers) {
    // Keys that do not step (0) go to the base class. Control with a stepping key only sends
    // notices and leaves the value alone.
    const int32_t step = kel_key_step(key, inverted_);
    if (step == 0) return KelControl::key_down(key, modifiers);
    if (modifiers & kModControl) {
        send(kNotifyKnobControlPress, value());
        send(kNotifyKnobStep, step);
        return true;
    }
    change_value(add_steps(value(), step), true, key_continuation());
    return true;
}

bool KelBmpKnob::notify(const KelNotification& record) {
    // A click on the centre LED sets the centre value as a new, non-continuing change.
    if (led_ && record.sender == led_.get() && record.code == kNotifyLedClicked) {
        change_value(centre_value(), true, false);
        return true;
    }
    return KelControl::notify(record);
}

bool KelBmpKnob::set_cursor(KelPoint p) {
    if (!cursor_ || p.y < body_top_ || !window()) return false;
    return window()->set_window_cursor(kCursorNorthSouth);
}

// --- KelSelector ---

bool KelSelector::create(KelActiveRect* parent, KelPoint position, const KelSprite& sprite, KelAxis axis,
                         bool inverted, int32_t default_value, int32_t id) {
    if (!create_control(parent, {position, sprite.frame_size(), -1, -1, id, {}, KelBackground::None},
                        sprite.ready()))
        return false;
    sprite_ = sprite;
    // One value per frame: frame_count frames give values 0..frame_count-1.
    set_maximum(sprite_.frame_count() - 1);
    setup_drag(axis, inverted, kStep, default_value);
    set_value(0);
    return true;
}

void KelSelector::setup_drag(KelAxis axis, bool inverted, int32_t step, int32_t default_value) {
    axis_ = axis;
    inverted_ = inverted;
    step_ = step;
    default_ = default_value;
    set_cursor_shape(axis == KelAxis::Vertical ? kCursorNorthSouth : kCursorWestEast);
}

void KelSelector::paint(KelCanvas& canvas, const KelRect&) {
    kel_draw_sprite_frame(canvas, sprite_, frame(), {0, 0});
}

int32_t KelSelector::value_at(KelPoint p) const {
    const bool vertical = axis_ == KelAxis::Vertical;
    const int32_t length = vertical ? size().height : size().width;
    const double from_centre = vertical ? -(p.y - length / 2.0) : p.x - length / 2.0;
    // The centre gives maximum/2, and each pixel adds (maximum+1)/(length-4) values. With height
    // 54 and maximum 9, y 0 gives 4.5 + 27*10/50 = 9.9, clamped to 9, and y 27 gives 4.5, rounded
    // to 5.
    const double v = maximum() / 2.0 + from_centre * (maximum() + 1.0) / std::max(1, length - 4);
    const int32_t r = round_clamped(v, maximum());
    return inverted_ ? maximum() - r : r;
}

bool KelSelector::left_down(KelPoint p, uint32_t modifiers) {
    take_focus();
    take_capture();
    begin_gesture();
    last_ = p;
    if (modifiers & kModShift) {
        change_value(value_at(p), true, drag_continuation());
        dragging_ = false;
    } else {
        dragging_ = true;
    }
    return true;
}

bool KelSelector::mouse_move(KelPoint p, uint32_t) {
    // Returns whether the move was taken: while captured but not dragging, the move is swallowed.
    if (!has_capture() || !dragging_) return has_capture();
    // Upwards and rightwards increase.
    const int32_t moved = axis_ == KelAxis::Vertical ? last_.y - p.y : p.x - last_.x;
    if (std::abs(moved) <= step_) return true;
    // With step 15, a move of 32 pixels gives 2 steps, and last_ moves to p, dropping the other 2
    // pixels.
    int32_t steps = moved / step_;
    if (inverted_) steps = -steps;
    last_ = p;
    change_value(add_steps(value(), steps), true, drag_continuation());
    return true;
}

bool KelSelector::left_up(KelPoint, uint32_t) {
    if (!has_capture()) return false;
    dragging_ = false;
    end_gesture();
    release_capture();
    return true;
}

void KelSelector::capture_lost() {
    dragging_ = false;
    end_gesture();
}

bool KelSelector::left_double(KelPoint, uint32_t) {
    take_focus();
    take_capture();
    begin_gesture();
    dragging_ = false;
    if (default_ >= 0 && default_ <= maximum()) change_value(default_, true, drag_continuation());
    return true;
}

bool KelSelector::middle_down(KelPoint p, uint32_t) {
    take_focus();
    glide_to(value_at(p), true);
    return true;
}

bool KelSelector::key_down(uint32_t key, uint32_t modifiers) {
    const int32_t step = kel_key_step(key, inverted_);
    if (step == 0) return KelControl::key_down(key, modifiers);
    change_value(add_steps(value(), step), true, key_continuation());
    return true;
}

// --- KelTextSelector ---

int32_t kel_text_selector_width(const KelSpriteAlphabet& alphabet, std::string_view entries,
                                int32_t entry_width) {
    // A non-positive width cuts no entries.
    if (entry_width <= 0) return 0;
    // Each entry as it is drawn: its glyphs' advances, which hold the alphabet's spacing,
    // less the spacing after the last glyph. The widest decides, and the room of as many
    // digits, without spacing, is the least.
    int32_t widest = static_cast<int32_t>(std::min<int64_t>(
        static_cast<int64_t>(alphabet.glyph_width('0')) * entry_width, KelSurface::kMaxSide));
    const auto step = static_cast<std::size_t>(entry_width);
    // Entries are consecutive slices of entry_width characters, and the last slice may be shorter.
    for (std::size_t from = 0; from < entries.size(); from += step) {
        const std::string_view entry = entries.substr(from, step);
        const int32_t drawn = kel_alphabet_text_width(alphabet, entry) - alphabet.spacing();
        widest = std::max(widest, drawn);
    }
    return std::min(widest, KelSurface::kMaxSide);
}

bool KelTextSelector::create(KelActiveRect* parent, KelPoint position, const KelSpriteAlphabet& alphabet,
                             std::string entries, int32_t entry_width, const KelSprite* border, KelAxis axis,
                             bool inverted, int32_t default_value, int32_t id) {
    // An unready alphabet or border, or a non-positive entry width, creates the control unready
    // with zero size.
    const bool ready = alphabet.ready() && entry_width > 0 && (!border || border->ready());
    KelSize size;
    if (ready) {
        const int64_t text = kel_text_selector_width(alphabet, entries, entry_width);
        const int64_t edges = border ? 2LL * border->frame_size().width : 0;
        size = {static_cast<int32_t>(std::min<int64_t>(text + edges, KelSurface::kMaxSide)),
                alphabet.glyph_height()};
    }
    if (!create_control(parent, {position, size, -1, -1, id, {}, KelBackground::None}, ready)) return false;
    alphabet_ = alphabet;
    if (border) border_ = *border;
    entries_ = std::move(entries);
    width_ = entry_width;
    set_maximum(entry_count() - 1);
    setup_drag(axis, inverted, kTextStep, default_value);
    // Replaces the axis-based cursor that setup_drag chose, so even a horizontal axis shows
    // north-south arrows.
    set_cursor_shape(kCursorNorthSouth);
    set_value(0);
    return true;
}

int32_t KelTextSelector::entry_count() const {
    // A last entry one character short still counts as whole: 11 characters of width 4 give
    // (11+1)/4 = 3 entries, and 10 give 2.
    return static_cast<int32_t>(
        std::min<std::size_t>((entries_.size() + 1) / static_cast<std::size_t>(width_), INT32_MAX));
}

std::string KelTextSelector::entry(int32_t i) const {
    // The index is clamped to 0..maximum. A slice starting past the string gives an empty string,
    // and a short last slice gives what is left.
    const std::size_t from =
        static_cast<std::size_t>(std::clamp(i, 0, maximum())) * static_cast<std::size_t>(width_);
    if (from >= entries_.size()) return {};
    return entries_.substr(from, static_cast<std::size_t>(width_));
}

void KelTextSelector::paint(KelCanvas& canvas, const KelRect&) {
    int32_t x = 0;
    if (border_.ready()) {
        kel_draw_sprite_frame(canvas, border_, 0, {0, 0});
        x = border_.frame_size().width;
    }
    kel_draw_alphabet_text(canvas, alphabet_, entry(value()), {x, 0});
    // The right frame lands at size().width - x, one border width from the right edge.
    if (border_.ready()) kel_draw_sprite_frame(canvas, border_, 1, {x + size().width - 2 * x, 0});
}

} // namespace kel_gui
