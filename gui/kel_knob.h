#pragma once
// The controls a musician turns: rotary knobs and sliders, multi-frame selectors and
// selectors of texts drawn with a bitmap alphabet. Each drags relatively (a number of
// pixels per step), jumps to the value under the pointer with Shift, glides there with
// the middle button, steps with the arrow and page keys and goes back to its default on
// a double-click.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gui/kel_control.h"

namespace kel_gui {

enum class KelKnobKind : uint8_t { Rotary = 0, VerticalSlider = 1, HorizontalSlider = 2 };

struct KelKnobCreate {
    KelPoint position;
    int32_t maximum = 127;
    const KelSprite* sprite = nullptr;
    // A centre LED above the body, lit at the centre value; led_offset: the strip's
    // extra height above the LED.
    const KelSprite* led = nullptr;
    int32_t led_offset = 0;
    KelKnobKind kind = KelKnobKind::Rotary;
    bool fine = false;
    bool inverted = false;
    bool cursor = false; // north-south arrows over the knob
    int32_t default_value = -1;
    int32_t id = -1;
};

class KelBmpKnob : public KelControl {
  public:
    // False with "Object initialization error.\n" when the sprite (or the LED's) is not set up.
    bool create(KelActiveRect* parent, const KelKnobCreate& how);

    KelKnobKind kind() const { return kind_; }
    // Pixels of pointer movement per value step.
    int32_t drag_step() const { return step_; }
    int32_t body_top() const { return body_top_; }
    int32_t frame() const { return frame_; }
    int32_t centre_value() const { return (maximum() + 1) / 2; }
    KelLed* led() const { return led_.get(); }
    // The value under a point (clamped), as a Shift press takes it.
    int32_t value_at(KelPoint p) const;

    void refresh_display() override;
    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override;
    bool middle_down(KelPoint p, uint32_t modifiers) override;
    bool key_down(uint32_t key, uint32_t modifiers) override;
    bool notify(const KelNotification& record) override;
    bool set_cursor(KelPoint p) override;
    void capture_lost() override;

  protected:
    // The knob's own order: committed first, then the new value.
    void announce_change(int32_t old_value, bool continuation) override;

  private:
    enum class Drag : uint8_t { None, Relative, Follow };
    bool slider() const { return kind_ != KelKnobKind::Rotary; }
    void drag_relative(KelPoint p, bool control);

    KelSprite sprite_;
    std::unique_ptr<KelLed> led_;
    KelKnobKind kind_ = KelKnobKind::Rotary;
    bool inverted_ = false;
    bool cursor_ = false;
    int32_t default_ = -1;
    int32_t step_ = 2;
    int32_t body_top_ = 0;
    int32_t frame_ = 0;
    Drag drag_ = Drag::None;
    KelPoint last_;
};

// A sprite whose frame is the value; dragged along one axis, 15 pixels a step.
class KelSelector : public KelControl {
  public:
    static constexpr int32_t kStep = 15;
    bool create(KelActiveRect* parent, KelPoint position, const KelSprite& sprite,
                KelAxis axis = KelAxis::Vertical, bool inverted = false, int32_t default_value = -1,
                int32_t id = -1);
    // The value under a point, measured from the control's centre: the centre is the
    // middle value and the length less 2 pixels at each end spans the whole range.
    int32_t value_at(KelPoint p) const;
    int32_t frame() const { return value() < 0 ? 0 : value(); }

    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override;
    bool middle_down(KelPoint p, uint32_t modifiers) override;
    bool key_down(uint32_t key, uint32_t modifiers) override;
    void capture_lost() override;

  protected:
    void setup_drag(KelAxis axis, bool inverted, int32_t step, int32_t default_value);

  private:
    KelSprite sprite_;
    KelAxis axis_ = KelAxis::Vertical;
    bool inverted_ = false;
    int32_t step_ = kStep;
    int32_t default_ = -1;
    bool dragging_ = false;
    KelPoint last_;
};

// One of N entries of a fixed width, all held in one string, drawn with an alphabet
// between the two frames of an optional border; dragged 5 pixels a step.
// The width a text selector's entries need: the widest entry as the alphabet draws it,
// spacing between glyphs included, and at least as many digits' widths as an entry has
// characters.
int32_t kel_text_selector_width(const KelSpriteAlphabet& alphabet, std::string_view entries,
                                int32_t entry_width);

class KelTextSelector : public KelSelector {
  public:
    static constexpr int32_t kTextStep = 5;
    bool create(KelActiveRect* parent, KelPoint position, const KelSpriteAlphabet& alphabet,
                std::string entries, int32_t entry_width, const KelSprite* border = nullptr,
                KelAxis axis = KelAxis::Vertical, bool inverted = false, int32_t default_value = -1,
                int32_t id = -1);
    int32_t entry_count() const;
    // Entry i (clamped), its width's worth of characters or what the string holds.
    std::string entry(int32_t i) const;
    void paint(KelCanvas& canvas, const KelRect& clip) override;

  protected:
    bool announces_unchanged() const override { return true; }

  private:
    KelSpriteAlphabet alphabet_;
    KelSprite border_;
    std::string entries_;
    int32_t width_ = 1;
};

} // namespace kel_gui
