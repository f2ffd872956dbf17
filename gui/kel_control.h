#pragma once
// Value controls drawn from sprites. A control holds an integer value in 0..maximum and
// tells its ancestors about the user's changes with notification records; what the
// value means is its owner's business (the panel maps values to parameters).
//
// A user's change is announced as "value changed" (0x0300, or 0x0400 for a button) and
// "value committed" (0x1001: the old value and a continuation flag). The flag is false
// for the first change of a gesture and true for the changes that follow in it, so that
// a whole drag, a run of keys or a glide can be undone as one step.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/kel_active_rect.h"
#include "gui/kel_sprite.h"

namespace kel_gui {

// Notification codes of the controls, beside the toolkit's own.
enum KelControlNotifyCode : int32_t {
    kNotifyPressed = 0x1002,      // KelNotifyActiveRect: press or double-click (point, modifiers)
    kNotifyPointerMoved = 0x1003, // KelNotifyActiveRect: pointer moved (point, modifiers)
    kNotifyClicked = 0x2000,      // KelActiveRectNotify
    kNotifyDoubleClicked = 0x2001,
    kNotifyKnobOverControl = 0x4000,  // Shift drag over another control (its id)
    kNotifyKnobControlPress = 0x4001, // a slider pressed with Control, or Control with a key
    kNotifyKnobStep = 0x4003,         // Control drag or key: the step delta
    kNotifyKnobJump = 0x4004,         // a slider pressed with Control and Shift
    kNotifyKnobReleased = 0x4005,
    kNotifyKnobLinkOther = 0x4006, // Control+Shift drag over another control (its id)
    kNotifyKnobLinkSelf = 0x4007,  // Control+Shift drag over the knob itself
    kNotifySplitEnded = 0x7000,    // movement since the press (x, y)
    kNotifySplitDragged = 0x7001,  // movement since the last point (x, y)
    kNotifyStringChanged = 0x8000,
};

// The point of a KelNotifyActiveRect record in one number: x in the low 16 bits, y in the
// high 16 bits, both signed.
constexpr int32_t kel_pack_point(KelPoint p) {
    return static_cast<int32_t>((static_cast<uint32_t>(p.x) & 0xFFFFu) | (static_cast<uint32_t>(p.y) << 16));
}
constexpr KelPoint kel_unpack_point(int32_t v) {
    return {static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFFu),
            static_cast<int16_t>(static_cast<uint32_t>(v) >> 16)};
}

// The value step of an arrow key (Up and Right +1, Down and Left -1) or a page key
// (+5, -5), reversed when inverted; 0 for any other key.
int32_t kel_key_step(uint32_t key, bool inverted = false);
// Draws frame n (clamped) of a sprite at pos; nothing for a sprite that is not set up.
void kel_draw_sprite_frame(KelCanvas& canvas, const KelSprite& sprite, int32_t frame, KelPoint pos);
// Draws text with a bitmap alphabet from pos (its top-left), accents folded first, with
// `extra` pixels more between glyphs; answers the width drawn. Characters the alphabet
// lacks take no room.
int32_t kel_draw_alphabet_text(KelCanvas& canvas, const KelSpriteAlphabet& alphabet, std::string_view utf8,
                               KelPoint pos, int32_t extra = 0);
// The width kel_draw_alphabet_text draws.
int32_t kel_alphabet_text_width(const KelSpriteAlphabet& alphabet, std::string_view utf8, int32_t extra = 0);
// The text an alphabet can show: accented Latin letters folded to their plain lower-case
// letter ("É" gives "e"); other characters are kept, invalid UTF-8 bytes become "?".
std::string kel_fold_accents(std::string_view utf8);

class KelControl : public KelActiveRect {
  public:
    KelControl();

    // --- operations a control may override, in this order ---
    // Sends 0x1001 with the old value and the continuation flag.
    virtual void value_committed(int32_t old_value, bool continuation);
    // Clamps to [0, maximum] and shows the value, without a word to anyone.
    virtual void set_value(int32_t value);
    // Moves towards target one step a timer tick, with notifications; commit: announce
    // the start of the glide as a fresh undo step first.
    virtual void glide_to(int32_t target, bool commit);
    virtual void set_user_datum(int32_t datum) { datum_ = datum; }
    virtual void hook() {}
    virtual int32_t user_datum() const { return datum_; }
    virtual int32_t value() const { return value_; }
    virtual int32_t maximum() const { return maximum_; }
    virtual bool take_native_focus() { return false; }
    // Chooses what to show for the value (the sprite frame).
    virtual void refresh_display() {}

    int32_t target() const { return target_; }
    bool gliding() const { return gliding_; }
    // A maximum below 0 counts as 0; a value already set is clamped into the new range.
    void set_maximum(int32_t maximum);
    // The cursor shown over the control (-1: none of its own).
    void set_cursor_shape(KelCursorId cursor) { cursor_ = cursor; }
    KelCursorId cursor_shape() const { return cursor_; }
    bool set_cursor(KelPoint p) override;
    void timer_call(KelTimerCallback& timer) override;
    void clear() override;

  protected:
    // Makes the rectangle (focusable); false with "Object initialization error.\n" when
    // `ready` is false (a sprite that could not be set up).
    bool create_control(KelActiveRect* parent, const KelRectCreate& how, bool ready = true);
    int32_t clamp(int32_t value) const;
    // Keeps a value (clamped) without showing it.
    void store_value(int32_t value) { value_ = clamp(value); }
    // Sets a new value (clamped); when it changed, shows it and, when notify is set,
    // announces it. True when it changed.
    bool change_value(int32_t value, bool notify, bool continuation);
    // The announcement of a user's change; by default 0x0300 first, then value committed.
    virtual void announce_change(int32_t old_value, bool continuation);
    // Whether an unchanged value is announced anyway (0x0300 only).
    virtual bool announces_unchanged() const { return false; }

    // A mouse gesture on the control: 0x0A00 at the press (and the next change of the
    // drag and the next key start fresh undo steps), 0x0A01 at the end.
    void begin_gesture();
    void end_gesture();
    bool in_gesture() const { return in_gesture_; }
    // The continuation flag for the next change of a drag, or of a run of keys.
    bool drag_continuation();
    bool key_continuation();

    void send(int32_t code, int32_t value1 = 0, int32_t value2 = 0);
    // The control under a point of this control, through the window's tree (null when
    // the rectangle there is no control).
    KelControl* control_at(KelPoint p);

  private:
    int32_t value_ = -1;
    int32_t maximum_ = 0;
    int32_t target_ = -1;
    int32_t datum_ = 0;
    KelCursorId cursor_ = -1;
    bool gliding_ = false;
    bool in_gesture_ = false;
    bool drag_fresh_ = true;
    bool key_fresh_ = true;
};

// A sprite whose frame follows the value, optionally through a table of breakpoints.
class KelLed : public KelControl {
  public:
    struct Breakpoint {
        int32_t threshold;
        int32_t frame;
    };
    // Without breakpoints the frame is the value (maximum: the last frame). With them the
    // maximum is 127 and (127, last frame) ends the table.
    bool create(KelActiveRect* parent, KelPoint position, const KelSprite& sprite, int32_t id = -1,
                std::vector<Breakpoint> breakpoints = {});
    int32_t frame() const { return frame_; }
    // The frame a value shows.
    int32_t frame_for(int32_t value) const;
    void refresh_display() override;
    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override { return left_down(p, modifiers); }

  private:
    KelSprite sprite_;
    std::vector<Breakpoint> table_;
    int32_t frame_ = 0;
};

// A meter: a background with an indicator whose frame follows the value.
class KelVuMeter : public KelControl {
  public:
    bool create(KelActiveRect* parent, KelPoint position, const KelSprite& background,
                const KelSprite& indicator, KelPoint indicator_offset, int32_t maximum, int32_t id = -1);
    int32_t frame() const { return frame_; }
    // Repaints the indicator alone, and only when its frame changes.
    void set_value(int32_t value) override;
    void refresh_display() override;
    void paint(KelCanvas& canvas, const KelRect& clip) override;

  private:
    KelSprite background_;
    KelSprite indicator_;
    KelPoint offset_;
    int32_t frame_ = 0;
};

// Push buttons (kinds 0 and 1) and toggles with two (kind 2) or three frames (kind 3:
// off, pressed, on). The value is the state: 0 off, 1 pressing from off, 2 pressing from
// on, 3 on.
class KelBmpButton : public KelControl {
  public:
    enum State : int32_t { kOff = 0, kPressingFromOff = 1, kPressingFromOn = 2, kOn = 3 };
    bool create(KelActiveRect* parent, KelPoint position, const KelSprite& sprite, int32_t kind,
                int32_t first_frame = 0, int32_t id = -1);
    int32_t kind() const { return kind_; }
    int32_t frame() const;
    bool on() const { return value() == kOn; }
    // Any nonzero value is on, zero off; silently.
    void set_value(int32_t value) override;
    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override { return left_down(p, modifiers); }
    void capture_lost() override;

  protected:
    void announce_change(int32_t old_value, bool continuation) override;

  private:
    // Moves to a state; with notify a user's change is announced.
    void go(int32_t state, bool notify);

    KelSprite sprite_;
    int32_t kind_ = 0;
    int32_t first_ = 0;
    int32_t before_press_ = kOff;
};

} // namespace kel_gui
