/*
 * Helpers and sprite controls that keep an integer value, show it as a sprite frame and report
 * user changes to the parent through send(). KelControl owns the value, its range, the glide timer
 * and the gesture flags. Subclasses override refresh_display() to pick a frame and
 * announce_change() to pick what is reported. Changes made through change_value() with notify
 * produce a "value changed" and then a "value committed" record. The continuation flag comes from
 * the gesture, key and glide state that begin_gesture() resets.
 */
#include "gui/kel_control.h"

#include <algorithm>

#include "engine/report.h"
#include "gui/kel_keys.h"
#include "gui/kel_utf8.h"
#include "gui/kel_window.h"

namespace kel_gui {

namespace {

// The plain letter of an accented Latin-1 letter, 0 for any other code point.
char folded_letter(uint32_t cp) {
    // Upper- and lower-case forms both map to the same lower-case letter; code points not listed
    // pass through unchanged in kel_fold_accents.
    switch (cp) {
    case 0xC0:
    case 0xC2:
    case 0xC4:
    case 0xE0:
    case 0xE2:
    case 0xE4:
        return 'a';
    case 0xC7:
    case 0xE7:
        return 'c';
    case 0xC8:
    case 0xC9:
    case 0xCA:
    case 0xCB:
    case 0xE8:
    case 0xE9:
    case 0xEA:
    case 0xEB:
        return 'e';
    case 0xCC:
    case 0xCE:
    case 0xCF:
    case 0xEC:
    case 0xEE:
    case 0xEF:
        return 'i';
    case 0xD2:
    case 0xD4:
    case 0xD6:
    case 0xF2:
    case 0xF4:
    case 0xF6:
        return 'o';
    case 0xD9:
    case 0xDB:
    case 0xDC:
    case 0xF9:
    case 0xFB:
    case 0xFC:
        return 'u';
    case 0xFF:
        return 'y';
    default:
        return 0;
    }
}

} // namespace

std::string kel_fold_accents(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // The decoder reports how many bytes it consumed; i advances by that count, so multi-byte
    // sequences are copied or replaced whole.
    for (std::size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        bool bad = false;
        const std::size_t n = kel_decode_utf8(utf8, i, cp, bad);
        // Each sequence the decoder flags as bad becomes a single '?', whatever its length.
        if (bad) {
            out += '?';
        } else if (const char plain = folded_letter(cp)) {
            out += plain;
        } else {
            out.append(utf8.substr(i, n));
        }
        i += n;
    }
    return out;
}

void kel_draw_sprite_frame(KelCanvas& canvas, const KelSprite& sprite, int32_t frame, KelPoint pos) {
    // The frame's pixels are the source's own: a set cut at the canvas's scale lands
    // pixel for pixel, never resampled.
    if (sprite.ready()) canvas.draw_surface(*sprite.source(), sprite.frame_rect(frame), pos);
}

int32_t kel_alphabet_text_width(const KelSpriteAlphabet& alphabet, std::string_view utf8, int32_t extra) {
    // Summed in 64 bits and clamped, so long text or a negative extra cannot overflow or go below
    // zero; e.g. advances 5 and 6 with extra 1 give 12 + 1 = 13.
    int64_t width = 0;
    for (const char ch : kel_fold_accents(utf8))
        width += alphabet.advance(static_cast<unsigned char>(ch)) + extra;
    return static_cast<int32_t>(std::clamp<int64_t>(width, 0, INT32_MAX));
}

int32_t kel_draw_alphabet_text(KelCanvas& canvas, const KelSpriteAlphabet& alphabet, std::string_view utf8,
                               KelPoint pos, int32_t extra) {
    // An alphabet without a source draws nothing and reports a width of 0.
    if (!alphabet.ready()) return 0;
    const std::string text = kel_fold_accents(utf8);
    const KelSurface& source = *alphabet.source();
    int32_t x = pos.x;
    for (const char ch : text) {
        const int32_t code = static_cast<unsigned char>(ch);
        const KelRect glyph = alphabet.char_rect(code);
        // A character with an empty glyph rectangle is not drawn, but its advance and extra are
        // still added.
        if (!glyph.empty()) canvas.draw_surface(source, glyph, {x, pos.y});
        x += alphabet.advance(code) + extra;
        if (x > KelSurface::kMaxSide) break; // the rest lies beyond any picture
    }
    // The width runs up to the point where drawing stopped, so it can be smaller than
    // kel_alphabet_text_width for very long text.
    return x - pos.x;
}

int32_t kel_key_step(uint32_t key, bool inverted) {
    int32_t step = 0;
    switch (key) {
    case kKeyUp:
    case kKeyRight:
        step = 1;
        break;
    case kKeyDown:
    case kKeyLeft:
        step = -1;
        break;
    case kKeyPageUp:
        step = 5;
        break;
    case kKeyPageDown:
        step = -5;
        break;
    default:
        return 0;
    }
    // e.g. Page Down gives -5, or +5 when inverted.
    return inverted ? -step : step;
}

// --- KelControl ---

KelControl::KelControl() = default;

bool KelControl::create_control(KelActiveRect* parent, const KelRectCreate& how, bool ready) {
    // The error is logged and nothing is created, so a failed sprite leaves no rectangle behind.
    if (!ready) {
        KEL_ERROR("Object initialization error.\n");
        return false;
    }
    if (!KelActiveRect::create(parent, how)) return false;
    set_focusable(true);
    return true;
}

void KelControl::clear() {
    // The glide timer is stopped and both flags are dropped before the base clears the rectangle,
    // so no tick arrives on a cleared control.
    stop_timer();
    gliding_ = false;
    in_gesture_ = false;
    KelActiveRect::clear();
}

int32_t KelControl::clamp(int32_t value) const {
    // std::clamp needs lo <= hi; set_maximum keeps maximum_ at 0 or above.
    return std::clamp(value, 0, maximum_);
}

void KelControl::set_maximum(int32_t maximum) {
    maximum_ = std::max(0, maximum);
    // -1 marks a value or target that was never set; it is left alone so it stays recognisable.
    if (value_ >= 0) value_ = clamp(value_);
    if (target_ >= 0) target_ = clamp(target_);
}

void KelControl::value_committed(int32_t old_value, bool continuation) {
    send(kNotifyValueCommitted, old_value, continuation ? 1 : 0);
}

void KelControl::set_value(int32_t value) {
    // Shown and repainted, but nothing is sent to the parent.
    value_ = clamp(value);
    refresh_display();
    invalidate();
}

void KelControl::glide_to(int32_t target, bool commit) {
    target_ = clamp(target);
    // Gliding to the current value starts no timer and commits nothing.
    if (target_ == value_) return;
    // The commit carries continuation false, so every tick that follows (sent with continuation
    // true) joins this one undo step.
    if (commit) value_committed(value_, false);
    gliding_ = true;
    start_timer();
}

void KelControl::timer_call(KelTimerCallback&) {
    if (!gliding_) return;
    // One step per tick: from 3 towards 5, the first tick shows 4 and the second shows 5, then the
    // glide ends.
    if (value_ != target_) change_value(value_ + (target_ > value_ ? 1 : -1), true, true);
    if (value_ == target_) {
        gliding_ = false;
        stop_timer();
        // A final "value changed" marks the arrival, on top of the one each step already sent.
        send(kNotifyValueChanged, value_);
    }
}

bool KelControl::change_value(int32_t value, bool notify, bool continuation) {
    const int32_t old = value_;
    value_ = clamp(value);
    // Nothing is repainted. If announces_unchanged() is true, only "value changed" is sent, never
    // a commit.
    if (value_ == old) {
        if (notify && announces_unchanged()) {
            refresh_display();
            send(kNotifyValueChanged, value_);
        }
        return false;
    }
    refresh_display();
    invalidate();
    if (notify) announce_change(old, continuation);
    return true;
}

void KelControl::announce_change(int32_t old_value, bool continuation) {
    // Listeners see the new value before the commit that carries the old one.
    send(kNotifyValueChanged, value_);
    value_committed(old_value, continuation);
}

void KelControl::begin_gesture() {
    // A glide is cut off so the timer cannot move the value under the user's hand.
    if (gliding_) { // the hand takes over from a glide
        gliding_ = false;
        stop_timer();
    }
    in_gesture_ = true;
    // Both flags are reset, so the first drag change and the first key change of this gesture each
    // open a new undo step.
    drag_fresh_ = true;
    key_fresh_ = true;
    send(kNotifyGestureBegin);
}

void KelControl::end_gesture() {
    // left_up and capture_lost may both end the same press; the guard sends the end record once.
    if (!in_gesture_) return;
    in_gesture_ = false;
    send(kNotifyGestureEnd);
}

bool KelControl::drag_continuation() {
    // Returns false on the first call after begin_gesture and true on every later call until the
    // next gesture.
    const bool continuation = !drag_fresh_;
    drag_fresh_ = false;
    return continuation;
}

bool KelControl::key_continuation() {
    const bool continuation = !key_fresh_;
    key_fresh_ = false;
    return continuation;
}

void KelControl::send(int32_t code, int32_t value1, int32_t value2) {
    notify_parent({this, code, value1, value2});
}

KelControl* KelControl::control_at(KelPoint p) {
    KelWindow* w = window();
    if (!w) return nullptr;
    // The point goes into window coordinates for the hit test; dynamic_cast yields null when the
    // rectangle found is not a control.
    return dynamic_cast<KelControl*>(w->hit_test(convert_point(*this, *w, p)));
}

bool KelControl::set_cursor(KelPoint) {
    // A control without its own cursor returns false, leaving the cursor choice to the caller.
    if (cursor_ < 0 || !window()) return false;
    return window()->set_window_cursor(cursor_);
}

// --- KelLed ---

bool KelLed::create(KelActiveRect* parent, KelPoint position, const KelSprite& sprite, int32_t id,
                    std::vector<Breakpoint> breakpoints) {
    if (!create_control(parent, {position, sprite.frame_size(), -1, -1, id, {}, KelBackground::None},
                        sprite.ready()))
        return false;
    sprite_ = sprite;
    // create_control made it focusable; an LED takes no keyboard focus.
    set_focusable(false);
    table_ = std::move(breakpoints);
    if (table_.empty()) {
        // With an empty sprite, frame_count() - 1 is negative, and set_maximum turns it into 0.
        set_maximum(sprite_.frame_count() - 1);
    } else {
        // The closing (127, last frame) breakpoint ensures any value up to the maximum finds a row
        // with a higher threshold or falls through to the last frame.
        table_.push_back({127, sprite_.frame_count() - 1});
        set_maximum(127);
    }
    set_value(0);
    return true;
}

int32_t KelLed::frame_for(int32_t value) const {
    const int32_t last = sprite_.frame_count() - 1;
    if (table_.empty()) return std::clamp(value, 0, std::max(0, last));
    Breakpoint before{0, 0};
    for (const Breakpoint& point : table_) {
        // Linear interpolation between the previous breakpoint and the first one above the value.
        // With (64, 4) and (127, 9): 32 gives 0 + 32*4/64 = 2, and 100 gives 4 + 36*5/63 = 6.
        if (point.threshold > value) {
            const int64_t span = static_cast<int64_t>(point.threshold) - before.threshold;
            const int64_t frame = before.frame + (static_cast<int64_t>(value) - before.threshold) *
                                                     (point.frame - before.frame) / span;
            if (frame < 0) return last;
            return static_cast<int32_t>(std::min<int64_t>(frame, last));
        }
        before = point;
    }
    // A value at or above every threshold shows the last frame.
    return last;
}

void KelLed::refresh_display() {
    frame_ = frame_for(value());
}

void KelLed::paint(KelCanvas& canvas, const KelRect&) {
    kel_draw_sprite_frame(canvas, sprite_, frame_, {0, 0});
}

bool KelLed::left_down(KelPoint, uint32_t) {
    take_capture();
    begin_gesture();
    // Only reports whether the LED is lit; the value is left for the owner to change.
    send(kNotifyLedClicked, value() != 0 ? 1 : 0);
    return true;
}

bool KelLed::left_up(KelPoint, uint32_t) {
    release_capture();
    end_gesture();
    return true;
}

// --- KelVuMeter ---

bool KelVuMeter::create(KelActiveRect* parent, KelPoint position, const KelSprite& background,
                        const KelSprite& indicator, KelPoint indicator_offset, int32_t maximum, int32_t id) {
    const KelSize b = background.frame_size();
    const KelSize i = indicator.frame_size();
    // The control is sized to hold both the background and the indicator at its offset.
    const KelSize size{std::max(b.width, indicator_offset.x + i.width),
                       std::max(b.height, indicator_offset.y + i.height)};
    if (!create_control(parent, {position, size, -1, -1, id, {}, KelBackground::None},
                        background.ready() && indicator.ready()))
        return false;
    background_ = background;
    indicator_ = indicator;
    offset_ = indicator_offset;
    set_focusable(false);
    set_maximum(maximum);
    set_value(0);
    return true;
}

void KelVuMeter::set_value(int32_t value) {
    store_value(value);
    refresh_display();
}

void KelVuMeter::refresh_display() {
    // The value is scaled onto the indicator frames in 64 bits. With maximum 99 and 10 frames, 55
    // gives 550/100 = 5 and 99 gives 9.
    const int32_t frame =
        static_cast<int32_t>(static_cast<int64_t>(std::max(0, value())) * indicator_.frame_count() /
                             (static_cast<int64_t>(maximum()) + 1));
    if (frame == frame_) return;
    frame_ = frame;
    const KelSize i = indicator_.frame_size();
    // Only the indicator's rectangle is repainted, and only when the frame changed.
    invalidate({offset_.x, offset_.y, offset_.x + i.width, offset_.y + i.height});
}

void KelVuMeter::paint(KelCanvas& canvas, const KelRect&) {
    kel_draw_sprite_frame(canvas, background_, 0, {0, 0});
    kel_draw_sprite_frame(canvas, indicator_, frame_, offset_);
}

// --- KelBmpButton ---

bool KelBmpButton::create(KelActiveRect* parent, KelPoint position, const KelSprite& sprite, int32_t kind,
                          int32_t first_frame, int32_t id) {
    if (!create_control(parent, {position, sprite.frame_size(), -1, -1, id, {}, KelBackground::None},
                        sprite.ready() && kind >= 0 && kind <= 3))
        return false;
    sprite_ = sprite;
    kind_ = kind;
    // A negative first frame counts as 0.
    first_ = std::max(0, first_frame);
    set_maximum(kOn);
    // The base set_value is called directly; its argument is already a state.
    KelControl::set_value(kOff);
    return true;
}

int32_t KelBmpButton::frame() const {
    const int32_t s = value();
    switch (kind_) {
    case 2:
        // A two-frame toggle shows "on" while being pressed from off, and "off" while being
        // pressed from on, so it previews the result.
        return first_ + (s == kPressingFromOff || s == kOn ? 1 : 0);
    case 3:
        return first_ + (s == kOff ? 0 : s == kOn ? 2 : 1);
    default:
        return first_ + (s == kOn ? 1 : 0);
    }
}

void KelBmpButton::set_value(int32_t value) {
    // e.g. 1 becomes kOn, not kPressingFromOff.
    KelControl::set_value(value != 0 ? kOn : kOff);
}

void KelBmpButton::paint(KelCanvas& canvas, const KelRect&) {
    kel_draw_sprite_frame(canvas, sprite_, frame(), {0, 0});
}

void KelBmpButton::go(int32_t state, bool notify) {
    change_value(state, notify, false);
}

void KelBmpButton::announce_change(int32_t old_value, bool continuation) {
    send(kNotifyButtonState, value() == kOn ? 1 : 0);
    // Pressing states are folded into the settled state they started from, so the commit holds 0
    // or 3. Push buttons send no commit.
    if (kind_ >= 2) value_committed(old_value >= kPressingFromOn ? kOn : kOff, continuation);
}

bool KelBmpButton::left_down(KelPoint, uint32_t) {
    take_focus();
    take_capture();
    begin_gesture();
    before_press_ = value() == kOn ? kOn : kOff;
    // A toggle moves to a pressing state silently, while a push button turns on and announces it
    // at once.
    if (kind_ >= 2)
        go(before_press_ == kOn ? kPressingFromOn : kPressingFromOff, false);
    else
        go(kOn, true);
    return true;
}

bool KelBmpButton::left_up(KelPoint p, uint32_t) {
    if (!has_capture()) return false;
    const bool inside = kel_contains({0, 0, size().width, size().height}, p);
    // A kind 1 button goes back off on release. A kind 0 button is not changed here.
    if (kind_ == 1) {
        go(kOff, true);
    } else if (kind_ >= 2) {
        // Released inside, the toggle flips; released outside, it returns silently to its state
        // before the press.
        if (inside)
            go(value() == kPressingFromOff ? kOn : kOff, true);
        else
            go(before_press_, false);
    }
    end_gesture();
    release_capture(); // after the state is settled: losing the capture mid-press undoes it
    return true;
}

void KelBmpButton::capture_lost() {
    // A press the window took away ends as one released outside.
    if (kind_ >= 2 && (value() == kPressingFromOff || value() == kPressingFromOn)) go(before_press_, false);
    end_gesture();
}

} // namespace kel_gui
