#include <gtest/gtest.h>

#include <climits>

#include "engine/report.h"
#include "gui/kel_keys.h"
#include "gui/kel_knob.h"
#include "tests/gui/control_fixtures.h"

using namespace kel_gui;
using namespace kel_gui_test;

namespace {

constexpr double kDead = 6.283185307179586 / 7.0;

struct KnobRig : Board {
    FrameSheet sheet{40, 40, 32, 8, kDead};
    FrameSheet lamp{8, 6, 2};
    KelBmpKnob knob;

    explicit KnobRig(KelKnobCreate how = {}, bool with_led = false) {
        how.position = {100, 100};
        how.sprite = &sheet.sprite;
        if (with_led) how.led = &lamp.sprite;
        EXPECT_TRUE(knob.create(&probe, how));
        take();
    }
    // A point of the knob in window coordinates.
    KelPoint at(int32_t x, int32_t y) const { return {100 + x, 100 + y}; }
};

} // namespace

TEST(KelBmpKnob, TheCentreLedLightsAtTheCentreValueAndItsClickSetsIt) {
    KelKnobCreate how;
    how.maximum = 127;
    how.led_offset = 3;
    KnobRig r(how, true);
    // The body starts offset + LED height - 2 below the top; the LED is centred above.
    EXPECT_EQ(r.knob.body_top(), 3 + 6 - 2);
    EXPECT_EQ(r.knob.size().height, 40 + 7);
    EXPECT_EQ(r.knob.led()->position().x, (40 - 8 + 1) / 2);
    for (const auto& [value, lit] : {std::pair{63, 0}, {64, 1}, {65, 0}, {0, 0}, {127, 0}}) {
        r.knob.set_value(value);
        EXPECT_EQ(r.knob.led()->value(), lit) << value;
    }
    r.knob.set_value(10);
    r.take();
    r.click(r.at(20, 2)); // on the LED
    EXPECT_EQ(r.knob.value(), 64);
    EXPECT_EQ(r.knob.led()->value(), 1);
    EXPECT_EQ(r.take(), (Log{"0A00:0,0", "1001:10,0", "0300:64,0", "0A01:0,0"}));
    // The LED's strip is not the knob's: a drag starting there does nothing.
    r.press(r.at(2, 1));
    r.rig.move(r.at(2, 30));
    r.release(r.at(2, 30));
    EXPECT_EQ(r.knob.value(), 64);
}

TEST(KelBmpKnob, RelativeDragsMoveOneValueStepPerDragStepBeyondTheFirst) {
    struct Case {
        KelKnobKind kind;
        bool fine, inverted;
        int32_t maximum, dy, expected_step, expected_change;
    };
    const Case cases[] = {
        {KelKnobKind::Rotary, false, false, 127, 1, 2, 0},           // one pixel does not move
        {KelKnobKind::Rotary, false, false, 127, 2, 2, 0},           // nor one step exactly
        {KelKnobKind::Rotary, false, false, 127, 5, 2, -2},          // five down: two steps lost
        {KelKnobKind::Rotary, false, false, 127, -5, 2, 2},          // up adds
        {KelKnobKind::Rotary, false, true, 127, 5, 2, 2},            // inverted
        {KelKnobKind::Rotary, true, false, 127, 5, 1, -5},           // fine: half the step
        {KelKnobKind::VerticalSlider, false, false, 127, -10, 3, 3}, // 127 / 40 = 3 pixels a step
        {KelKnobKind::VerticalSlider, true, false, 127, -10, 1, 10}, // fine halves 3 to 1
        {KelKnobKind::HorizontalSlider, false, false, 20, -3, 1, 3}, // at least one pixel a step
    };
    for (const Case& c : cases) {
        KelKnobCreate how;
        how.kind = c.kind;
        how.fine = c.fine;
        how.inverted = c.inverted;
        how.maximum = c.maximum;
        KnobRig r(how);
        r.knob.set_value(c.maximum / 2);
        EXPECT_EQ(r.knob.drag_step(), c.expected_step);
        r.press(r.at(20, 20));
        r.rig.move(r.at(20, 20 + c.dy));
        r.release(r.at(20, 20 + c.dy));
        EXPECT_EQ(r.knob.value() - c.maximum / 2, c.expected_change)
            << static_cast<int>(c.kind) << " fine " << c.fine << " dy " << c.dy;
    }
}

TEST(KelBmpKnob, ADragIsOneUndoStepAndARunOfKeysAnother) {
    KnobRig r;
    r.knob.set_value(50);
    r.press(r.at(20, 20));
    for (int y = 25; y <= 35; y += 5)
        r.rig.move(r.at(20, y));
    r.release(r.at(20, 35));
    // The knob commits before it tells the new value; only the first change is fresh.
    EXPECT_EQ(r.take(), (Log{"0A00:0,0", "1001:50,0", "0300:48,0", "1001:48,1", "0300:46,0", "1001:46,1",
                             "0300:44,0", "4005:44,0", "0A01:0,0"}));
    r.rig.key(kKeyUp);
    r.rig.key(kKeyPageDown);
    r.rig.key(kKeyLeft);
    EXPECT_EQ(r.take(), (Log{"1001:44,0", "0300:45,0", "1001:45,1", "0300:40,0", "1001:40,1", "0300:39,0"}));
    // A press starts the next run afresh.
    r.click(r.at(20, 20));
    r.take();
    r.rig.key(kKeyRight);
    EXPECT_EQ(r.take(), (Log{"1001:39,0", "0300:40,0"}));
    // Control with a key asks instead of changing; other keys go on.
    r.rig.key(kKeyDown, kModControl);
    EXPECT_EQ(r.take(), (Log{"4001:40,0", "4003:-1,0"}));
    EXPECT_EQ(r.knob.value(), 40);
    r.probe.keys_handled = false;
    EXPECT_FALSE(r.knob.key_down(kKeyEnter, 0));
}

TEST(KelBmpKnob, InvertedKeysAndEndsClamp) {
    KelKnobCreate how;
    how.inverted = true;
    how.maximum = 10;
    KnobRig r(how);
    r.knob.set_value(9);
    r.knob.take_focus();
    r.rig.key(kKeyDown);
    EXPECT_EQ(r.knob.value(), 10);
    r.rig.key(kKeyDown);
    EXPECT_EQ(r.knob.value(), 10);
    r.rig.key(kKeyPageDown);
    EXPECT_EQ(r.take(), (Log{"1001:9,0", "0300:10,0"})); // no change, no word
    r.rig.key(kKeyPageUp);
    r.rig.key(kKeyPageUp);
    r.rig.key(kKeyPageUp);
    EXPECT_EQ(r.knob.value(), 0);
}

TEST(KelBmpKnob, ShiftJumpsToTheAngleUnderThePointerAndADoubleClickGoesToTheDefault) {
    KelKnobCreate how;
    how.maximum = 127;
    how.default_value = 100;
    KnobRig r(how);
    struct Case {
        KelPoint p;
        int32_t value;
    };
    // From straight down clockwise: the dead angle at each end, left at 3/20, top halfway.
    const Case cases[] = {{{20, 39}, 0}, {{1, 20}, 19}, {{20, 1}, 64}, {{39, 20}, 108}, {{21, 39}, 127}};
    for (const Case& c : cases) {
        r.click(r.at(c.p.x, c.p.y), kModShift);
        EXPECT_EQ(r.knob.value(), c.value) << c.p.x << "," << c.p.y;
    }
    // A Shift press on a rotary knob does not drag.
    r.press(r.at(20, 1), kModShift);
    r.rig.move(r.at(20, 30), kModShift);
    r.release(r.at(20, 30));
    EXPECT_EQ(r.knob.value(), 64);
    r.take();
    r.double_click(r.at(20, 20));
    EXPECT_EQ(r.knob.value(), 100);
    EXPECT_EQ(r.take(), (Log{"0A00:0,0", "4005:64,0", "0A01:0,0", "0A00:0,0", "1001:64,0", "0300:100,0",
                             "4005:100,0", "0A01:0,0"}));
    // A default outside the range is no default.
    KelKnobCreate bad;
    bad.maximum = 10;
    bad.default_value = 11;
    KnobRig other(bad);
    other.knob.set_value(3);
    other.double_click(other.at(20, 20));
    EXPECT_EQ(other.knob.value(), 3);
}

TEST(KelBmpKnob, SlidersFollowTheirModifiers) {
    KelKnobCreate how;
    how.kind = KelKnobKind::VerticalSlider;
    how.maximum = 40;
    how.id = 7;
    KnobRig r(how);
    KelBmpKnob neighbour;
    KelKnobCreate n;
    n.position = {200, 100};
    n.sprite = &r.sheet.sprite;
    n.id = 9;
    ASSERT_TRUE(neighbour.create(&r.probe, n));

    // Control: a word first, then a relative drag that tells its steps.
    r.knob.set_value(20);
    r.take();
    r.press(r.at(5, 20), kModControl);
    r.rig.move(r.at(5, 15), kModControl);
    r.release(r.at(5, 15));
    EXPECT_EQ(r.take(),
              (Log{"0A00:0,0", "4001:20,0", "4003:5,0", "1001:20,0", "0300:25,0", "4005:25,0", "0A01:0,0"}));

    // Control+Shift: a jump (the top is the maximum), then the linking words over controls.
    r.press(r.at(5, 0), kModControl | kModShift);
    r.rig.move(r.at(5, 10), kModControl | kModShift);
    r.rig.move(r.at(105, 10), kModControl | kModShift);
    r.release(r.at(105, 10));
    EXPECT_EQ(r.take(), (Log{"0A00:0,0", "1001:25,0", "0300:40,0", "4004:40,0", "1001:40,1", "0300:30,0",
                             "4007:7,0", "4006:9,0", "4005:30,0", "0A01:0,0"}));

    // Shift: the jump and a drag that follows the pointer, naming another control under it.
    r.press(r.at(5, 30), kModShift);
    r.rig.move(r.at(105, 30), kModShift);
    r.release(r.at(105, 30));
    EXPECT_EQ(r.take(), (Log{"0A00:0,0", "1001:30,0", "0300:10,0", "4000:9,0", "4005:10,0", "0A01:0,0"}));
    EXPECT_EQ(r.knob.value(), 10);
}

TEST(KelBmpKnob, TheMiddleButtonGlidesOneStepATickOnTheWindowTimer) {
    KelKnobCreate how;
    how.kind = KelKnobKind::HorizontalSlider;
    how.maximum = 40;
    KnobRig r(how);
    r.knob.set_value(36);
    // The left end is the maximum on a horizontal slider; three steps to go.
    r.press(r.at(0, 20), 0, KelButton::Middle);
    r.release(r.at(0, 20), 0, KelButton::Middle);
    EXPECT_TRUE(r.knob.gliding());
    EXPECT_EQ(r.knob.target(), 40);
    EXPECT_EQ(r.take(), (Log{"1001:36,0"}));
    r.rig.advance(50);
    EXPECT_EQ(r.knob.value(), 37);
    r.rig.advance(150);
    EXPECT_EQ(r.knob.value(), 40);
    EXPECT_FALSE(r.knob.gliding());
    EXPECT_EQ(r.take(), (Log{"1001:36,1", "0300:37,0", "1001:37,1", "0300:38,0", "1001:38,1", "0300:39,0",
                             "1001:39,1", "0300:40,0", "0300:40,0"}));
    r.rig.advance(200);
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(r.rig.window.client_count(), 0);

    // A press takes over from a glide.
    r.press(r.at(39, 20), 0, KelButton::Middle);
    r.release(r.at(39, 20), 0, KelButton::Middle);
    r.rig.advance(50);
    EXPECT_EQ(r.knob.value(), 39);
    r.press(r.at(20, 20));
    r.release(r.at(20, 20));
    r.rig.advance(200);
    EXPECT_EQ(r.knob.value(), 39);
    EXPECT_FALSE(r.knob.gliding());
}

TEST(KelBmpKnob, TheFrameFollowsTheValueAndTheCursorShowsOverTheBody) {
    KelKnobCreate how;
    how.maximum = 127;
    how.cursor = true;
    KnobRig r(how);
    for (const auto& [value, frame] : {std::pair{0, 0}, {3, 0}, {4, 1}, {64, 16}, {127, 31}}) {
        r.knob.set_value(value);
        EXPECT_EQ(r.knob.frame(), frame);
        EXPECT_EQ(r.shown_frame(120, 120), frame) << value;
    }
    KelKnobCreate inverted = how;
    inverted.inverted = true;
    KnobRig i(inverted);
    i.knob.set_value(0);
    EXPECT_EQ(i.shown_frame(120, 120), 31);

    r.rig.move(r.at(10, 10));
    EXPECT_EQ(r.rig.native()->cursors.back(), kCursorNorthSouth);
    r.rig.move({5, 5});
    EXPECT_EQ(r.rig.native()->cursors.back(), kCursorArrow);
}

TEST(KelBmpKnob, BadInputIsClampedOrRefused) {
    KnobRig r;
    for (const int32_t v : {-5, INT32_MIN, 128, INT32_MAX}) {
        r.knob.set_value(v);
        EXPECT_GE(r.knob.value(), 0);
        EXPECT_LE(r.knob.value(), 127);
    }
    r.knob.glide_to(INT32_MAX, true);
    EXPECT_EQ(r.knob.target(), 127);

    // A sprite that never set up (no frames) is refused with a report.
    KelSprite empty;
    KelBmpKnob refused;
    KelKnobCreate how;
    how.sprite = &empty;
    const int errors = kel_error_count();
    EXPECT_FALSE(refused.create(&r.probe, how));
    EXPECT_EQ(kel_error_count(), errors + 1);
    how.sprite = nullptr;
    EXPECT_FALSE(refused.create(&r.probe, how));

    // A huge range on a small knob still drags, one pixel at least per step.
    KelKnobCreate big;
    big.kind = KelKnobKind::VerticalSlider;
    big.maximum = INT32_MAX;
    big.fine = true;
    KnobRig b(big);
    b.knob.set_value(INT32_MAX - 1);
    b.knob.take_focus();
    b.rig.key(kKeyPageUp);
    EXPECT_EQ(b.knob.value(), INT32_MAX);
    EXPECT_EQ(b.knob.frame(), 31);
    b.knob.set_value(0);
    b.rig.key(kKeyPageDown);
    EXPECT_EQ(b.knob.value(), 0);
    // A negative maximum is a range of one value.
    KelKnobCreate negative;
    negative.maximum = -4;
    KnobRig n(negative);
    n.knob.set_value(3);
    EXPECT_EQ(n.knob.value(), 0);
    EXPECT_EQ(n.knob.value_at({20, 1}), 0);
}
