/*
 * Tests the window layer under the widgets: hit testing and paint order among children, hiding,
 * damage clipping through ancestors, and tooltip copying. It also covers mouse capture, double
 * clicks, focus and key routing, cursors, lifetimes, allocation in the pump, focus frames and
 * device-pixel scaling. Most tests use GuiRig with Probe rectangles, which log what they receive
 * as strings such as "left_down a 10,10 m3": the event, the probe's name, the point in the probe's
 * own coordinates and the modifier bits. Pixels and dirty rectangles are read back from the fake
 * native window, and two tests drive a headless or fake window system directly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gui/headless/headless_window_system.h"
#include "gui/kel_keys.h"
#include "gui/kel_scroll_bar.h"
#include "tests/gui/fake_window_system.h"
#include "tests/support/alloc_counter.h"

using namespace kel_gui;
using namespace kel_gui_test;

namespace {

// Fill colours given to Probes, so a pixel read back shows which rectangle painted it.
constexpr KelColor kRed = 0xFFFF0000;
constexpr KelColor kBlue = 0xFF0000FF;

} // namespace

// newer, created second, overlaps older. It wins the hit test in the overlap and is painted after
// older, so its colour shows there, and children() lists it first. The rig's window is 400 by 300,
// as the "past the window" case below shows, so (400, 10) lies outside and hits nothing. (300,
// 250) hits the window itself, which is painted in the button face colour.
TEST(KelWindowTree, TheNewestOfTwoOverlappingChildrenIsHitFirstAndPaintedLast) {
    GuiRig rig;
    std::vector<std::string> log;
    Probe older(&log, "older", kRed), newer(&log, "newer", kBlue);
    older.log_paint = newer.log_paint = true;
    older.create(&rig.window, at(10, 10, 100, 100));
    newer.create(&rig.window, at(50, 50, 100, 100));

    EXPECT_EQ(rig.window.hit_test({60, 60}), &newer);
    EXPECT_EQ(rig.window.hit_test({20, 20}), &older);
    EXPECT_EQ(rig.window.hit_test({300, 250}), &rig.window);
    EXPECT_EQ(rig.window.hit_test({400, 10}), nullptr); // outside the window
    EXPECT_EQ(rig.window.children().front(), &newer);

    rig.window.invalidate();
    log.clear();
    rig.gui.pump();
    EXPECT_EQ(log, (std::vector<std::string>{"paint older", "paint newer"}));
    const auto native = rig.native();
    EXPECT_EQ(native->pixel(60, 60), kBlue); // the overlap shows the newer
    EXPECT_EQ(native->pixel(20, 20), kRed);
    EXPECT_EQ(native->pixel(300, 250), kel_colors::kButtonFace);
}

// Hiding the parent leaves the child's own visible flag set but makes shown() false, so the
// default hit test skips the child; passing false as the second argument ignores visibility. A
// full repaint then paints neither rectangle, and invalidating the child adds no damage. Showing
// the parent makes the child hittable again at window (30, 30), which is child (10, 10) inside a
// parent at (10, 10).
TEST(KelWindowTree, AHiddenParentHidesItsChildrenFromHitsAndPainting) {
    GuiRig rig;
    std::vector<std::string> log;
    Probe parent(&log, "parent", kRed), child(&log, "child", kBlue);
    parent.log_paint = child.log_paint = true;
    parent.create(&rig.window, at(10, 10, 200, 200));
    child.create(&parent, at(10, 10, 50, 50));
    rig.gui.pump();

    parent.hide();
    EXPECT_TRUE(child.visible_flag());
    EXPECT_FALSE(child.shown());
    EXPECT_EQ(rig.window.hit_test({30, 30}), &rig.window);
    EXPECT_EQ(child.hit_test({5, 5}), nullptr);
    EXPECT_EQ(child.hit_test({5, 5}, false), &child);

    log.clear();
    rig.window.invalidate();
    rig.gui.pump();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(rig.native()->pixel(30, 30), kel_colors::kButtonFace);

    child.invalidate(); // nothing of a hidden rectangle is on the screen
    EXPECT_TRUE(rig.window.pending_damage().empty());

    parent.show();
    EXPECT_EQ(rig.window.hit_test({30, 30}), &child);
}

// Each case places a child in a parent, optionally with a scroll bar and scrolled, and invalidates
// an area in child coordinates. It then checks the single damage rectangle in window coordinates.
// In "inside", 10 + 5 and 20 + 5 give (15, 25). "past the parent" is cut at the parent's right
// edge, 210, and bottom edge, 120. "under the scroll bar" stops at 194, leaving the parent's right
// 16 pixels to the bar. In "scrolled", the child's y of 20 less the 30 scrolled puts its top at
// 10, cut to 20, and its bottom at 60.
TEST(KelWindowTree, InvalidationIsClippedByEveryAncestor) {
    struct Case {
        const char* name;
        KelRectCreate parent;
        int32_t vertical_range; // -1: no scroll bar
        KelPoint scroll;
        KelRectCreate child;
        KelRect area; // in the child
        KelRect expected;
    };
    const Case cases[] = {
        {"inside", at(10, 20, 200, 100), -1, {0, 0}, at(5, 5, 50, 50), {0, 0, 50, 50}, {15, 25, 65, 75}},
        {"part of it",
         at(10, 20, 200, 100),
         -1,
         {0, 0},
         at(5, 5, 50, 50),
         {10, 10, 20, 30},
         {25, 35, 35, 55}},
        {"past the parent",
         at(10, 20, 200, 100),
         -1,
         {0, 0},
         at(180, 80, 50, 50),
         {0, 0, 50, 50},
         {190, 100, 210, 120}},
        {"past the area",
         at(10, 20, 200, 100),
         -1,
         {0, 0},
         at(5, 5, 50, 50),
         {-10, -10, 100, 100},
         {15, 25, 65, 75}},
        {"under the scroll bar",
         at(10, 20, 200, 100),
         500,
         {0, 0},
         at(150, 0, 50, 50),
         {0, 0, 50, 50},
         {160, 20, 194, 70}},
        {"scrolled", at(10, 20, 200, 100), 500, {0, 30}, at(0, 20, 50, 50), {0, 0, 50, 50}, {10, 20, 60, 60}},
        {"past the window",
         at(350, 250, 200, 100),
         -1,
         {0, 0},
         at(0, 0, 100, 100),
         {0, 0, 100, 100},
         {350, 250, 400, 300}},
    };
    for (const Case& c : cases) {
        GuiRig rig;
        KelActiveRect parent, child;
        KelRectCreate p = c.parent;
        // -1 gives the parent no vertical scroll bar; 500 gives it one.
        p.vertical_range = c.vertical_range;
        parent.create(&rig.window, p);
        child.create(&parent, c.child);
        parent.scroll_to(c.scroll);
        // Pumping first paints away the damage left by creation, so only the child's invalidation
        // is pending below.
        rig.gui.pump();
        ASSERT_TRUE(rig.window.pending_damage().empty());
        child.invalidate(c.area);
        ASSERT_EQ(rig.window.pending_damage().size(), 1u) << c.name;
        const KelRect d = rig.window.pending_damage()[0];
        EXPECT_EQ(
            (std::vector<int32_t>{d.left, d.top, d.right, d.bottom}),
            (std::vector<int32_t>{c.expected.left, c.expected.top, c.expected.right, c.expected.bottom}))
            << c.name;
        // What is painted is what was invalidated, and only that is presented.
        rig.gui.pump();
        // The next pump presents that same rectangle to the native window, and nothing else.
        ASSERT_EQ(rig.native()->last_dirty.size(), 1u);
        EXPECT_EQ(rig.native()->last_dirty[0].left, c.expected.left) << c.name;
        EXPECT_EQ(rig.native()->last_dirty[0].bottom, c.expected.bottom) << c.name;
    }
}

// get_tooltip copies into a buffer of the given length, leaving room for a terminator and never
// splitting a character. Lengths 0 and 1 leave no room for text, so it returns false and the
// buffer is untouched. With 7, "Gain " takes 5 bytes and é would need 2 more plus the terminator,
// so the copy stops before é; 8 fits it. The area reported is the rectangle's own bounds, ending
// at its size, 40 by 30.
TEST(KelWindowTree, TooltipQueryCopiesAtMostTheBufferLessOne) {
    GuiRig rig;
    KelActiveRect r;
    r.create(&rig.window, at(10, 10, 40, 30));
    r.set_tooltip("Gain \xC3\xA9tage"); // "Gain étage": é is two bytes
    struct Case {
        int length;
        bool has;
        const char* text;
    };
    const Case cases[] = {
        {0, false, ""},
        {1, false, ""},
        {2, true, "G"},
        {5, true, "Gain"},
        {7, true, "Gain "}, // the next character does not fit whole
        {8, true, "Gain \xC3\xA9"},
        {64, true, "Gain \xC3\xA9tage"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // Filled with 'x' so that an untouched buffer can be recognised.
        std::memset(buffer, 'x', sizeof buffer);
        KelRect area{-1, -1, -1, -1};
        EXPECT_EQ(r.get_tooltip(buffer, c.length, &area), c.has) << c.length;
        if (!c.has) {
            EXPECT_EQ(buffer[0], 'x') << c.length; // not touched
            continue;
        }
        EXPECT_STREQ(buffer, c.text) << c.length;
        EXPECT_EQ(area.right, 40);
        EXPECT_EQ(area.bottom, 30);
    }
    KelActiveRect bare;
    bare.create(&rig.window, at(0, 0, 5, 5));
    char buffer[8];
    // A rectangle with no tooltip returns false, and a null area pointer is accepted.
    EXPECT_FALSE(bare.get_tooltip(buffer, 8, nullptr));
}

// a takes the capture on its press, so the move and release over b and outside both go to a, in
// a's coordinates: (130, 5) becomes (120, -5). The press reports modifiers 3 for Control and Shift
// with Alt dropped, and the later events carry none. Releasing the capture tells a it lost it, and
// moves then go to whatever is under the pointer. The holder loses the capture when another
// rectangle takes it or when it is disabled. A Probe destroyed while holding capture and focus
// leaves neither behind.
TEST(KelWindowRouting, TheCaptureTakesEveryMouseEventUntilReleased) {
    GuiRig rig;
    std::vector<std::string> log;
    Probe a(&log, "a"), b(&log, "b");
    a.create(&rig.window, at(10, 10, 50, 50));
    b.create(&rig.window, at(100, 10, 50, 50));
    a.capture_on_press = true;

    rig.press({20, 20}, KelButton::Left, kModControl | kModShift | kModAlt);
    EXPECT_EQ(rig.window.capture(), &a);
    EXPECT_EQ(a.last_modifiers(), 3u); // Alt is not passed on
    rig.move({120, 30});               // over b, but a holds the capture
    rig.release({130, 5});
    EXPECT_EQ(log,
              (std::vector<std::string>{"left_down a 10,10 m3", "move a 110,20 m0", "left_up a 120,-5 m0"}));

    log.clear();
    a.release_capture();
    EXPECT_EQ(log, (std::vector<std::string>{"capture_lost a"}));
    log.clear();
    rig.move({121, 30});
    EXPECT_EQ(log, (std::vector<std::string>{"move b 21,20 m0"}));

    // A capture taken by another rectangle tells the first it lost it.
    log.clear();
    a.take_capture();
    b.take_capture();
    EXPECT_EQ(log, (std::vector<std::string>{"capture_lost a"}));
    // Disabling or hiding the holder gives the capture up; so does going away.
    b.enable(false);
    EXPECT_EQ(rig.window.capture(), nullptr);
    {
        Probe c(&log, "c");
        c.create(&rig.window, at(200, 200, 10, 10));
        c.take_capture();
        c.take_focus();
    }
    EXPECT_EQ(rig.window.capture(), nullptr);
    EXPECT_EQ(rig.window.current_handler(), &rig.window);
    rig.press({205, 205});
    rig.key('A');
}

// A press and release at 1000 and 1010 are followed by a second press dt later and dx pixels to
// the right. That press becomes a double only for the same button, within 500 ms inclusive (501 is
// too late), and under 5 pixels away (4 counts, 5 does not).
TEST(KelWindowRouting, DoubleClicksAreTheSecondPressOfOneButtonSoonAndNear) {
    struct Case {
        const char* name;
        KelButton second;
        uint32_t dt;
        int32_t dx;
        const char* expected; // what the second press became
    };
    const Case cases[] = {
        {"same button, soon, same place", KelButton::Left, 100, 0, "left_double"},
        {"at the double-click time", KelButton::Left, 500, 0, "left_double"},
        {"after it", KelButton::Left, 501, 0, "left_down"},
        {"four pixels away", KelButton::Left, 100, 4, "left_double"},
        {"five pixels away", KelButton::Left, 100, 5, "left_down"},
        {"another button", KelButton::Middle, 100, 0, "middle_down"},
    };
    for (const Case& c : cases) {
        GuiRig rig;
        std::vector<std::string> log;
        Probe p(&log, "p");
        p.create(&rig.window, at(0, 0, 200, 200));
        rig.press({50, 50}, KelButton::Left, 0, 1000);
        rig.release({50, 50}, KelButton::Left, 0, 1010);
        log.clear();
        rig.press({50 + c.dx, 50}, c.second, 0, 1000 + c.dt);
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_EQ(log[0].substr(0, log[0].find(' ')), c.expected) << c.name;
    }
    // A third press is a single again, and a fourth a double.
    GuiRig rig;
    std::vector<std::string> log;
    Probe p(&log, "p");
    p.create(&rig.window, at(0, 0, 200, 200));
    // After a double the pairing starts over, so presses 1 and 3 are singles and presses 2 and 4
    // are doubles.
    for (uint32_t i = 0; i < 4; ++i)
        rig.press({50, 50}, KelButton::Middle, 0, 1000 + 100 * i);
    EXPECT_EQ(log, (std::vector<std::string>{"middle_down p 50,50 m0", "middle_double p 50,50 m0",
                                             "middle_down p 50,50 m0", "middle_double p 50,50 m0"}));
    // The server's clock wrapping around between the presses still measures the gap.
    log.clear();
    // The test expects the gap to be taken modulo 2^32: from 0xFFFFFFF0 to 0x10 it comes out as
    // 0x20, which is 32 ms and well within the double-click time.
    rig.press({50, 50}, KelButton::Right, 0, 0xFFFFFFF0u);
    rig.press({50, 50}, KelButton::Right, 0, 0x10u);
    ASSERT_EQ(log.size(), 1u); // the right press opened no menu, the double went to p
    EXPECT_EQ(log[0], "right_double p 50,50 m0");
}

// inner cannot take the focus, so the walk goes up to field, the nearest focusable ancestor. outer
// hears a kNotifyFocus note naming field, and the native window takes the keyboard focus once;
// taking it again while holding it sends nothing more. Keys go to the holder, with Shift reported
// as 2, and a change of holder sends focus_lost to the old one. With field disabled, the walk from
// inner passes over field and outer and ends at the window itself.
TEST(KelWindowFocus, TheWalkFindsTheFirstEnabledShownFocusableRectangleAndTellsItsAncestors) {
    GuiRig rig;
    std::vector<std::string> log;
    Probe outer(&log, "outer"), field(&log, "field"), inner(&log, "inner"), other(&log, "other");
    outer.create(&rig.window, at(0, 0, 300, 200));
    field.create(&outer, at(10, 10, 200, 100));
    inner.create(&field, at(10, 10, 50, 50));
    other.create(&rig.window, at(310, 0, 50, 50));
    field.set_focusable(true);
    other.set_focusable(true);

    inner.take_focus(); // inner is not focusable: the walk goes up to field
    EXPECT_EQ(rig.window.current_handler(), &field);
    ASSERT_EQ(outer.notes.size(), 1u);
    EXPECT_EQ(outer.notes[0].code, kNotifyFocus);
    EXPECT_EQ(outer.notes[0].sender, &field);
    EXPECT_EQ(rig.native()->focus_taken, 1);

    field.take_focus(); // already the holder: nothing happens
    EXPECT_EQ(outer.notes.size(), 1u);
    EXPECT_EQ(rig.native()->focus_taken, 1);

    // Keys go to the holder.
    log.clear();
    rig.key(kKeyLeft, kModShift);
    EXPECT_EQ(log, (std::vector<std::string>{"key field " + std::to_string(kKeyLeft) + " 2"}));

    log.clear();
    other.take_focus();
    EXPECT_EQ(log, (std::vector<std::string>{"focus_lost field"}));
    EXPECT_EQ(rig.window.current_handler(), &other);

    // A disabled focusable rectangle is passed over; disabling the holder gives the focus up.
    field.enable(false);
    log.clear();
    inner.take_focus();
    EXPECT_EQ(rig.window.current_handler(), &rig.window);
    EXPECT_EQ(log, (std::vector<std::string>{"focus_lost other"}));
    other.take_focus();
    other.enable(false);
    EXPECT_EQ(rig.window.current_handler(), &rig.window);

    // A press takes the focus through the default left-button handler.
    KelActiveRect plain;
    plain.create(&field, at(100, 60, 20, 20));
    field.enable(true);
    rig.press({115, 75});
    EXPECT_EQ(rig.window.current_handler(), &field);
}

// A key-down with code 0 is refused by the window and reaches no rectangle. When the focused probe
// declines a key, the key goes on to the window's next handler, here a stub that records it and
// reports it handled. The next handler is cleared before the stub goes out of scope.
TEST(KelWindowKeys, KeysWithoutACodeGoNowhereAndUnhandledKeysTravelTheChain) {
    GuiRig rig;
    std::vector<std::string> log;
    Probe field(&log, "field");
    field.create(&rig.window, at(0, 0, 100, 100));
    field.set_focusable(true);
    field.take_focus();

    KelEvent none = rig.event(KelEventType::KeyDown);
    none.key = 0;
    EXPECT_FALSE(rig.window.key_event(none));
    EXPECT_TRUE(log.empty());

    field.keys_handled = false;
    struct End : KelCommandHandler {
        bool key_down(uint32_t key, uint32_t) override {
            keys.push_back(key);
            return true;
        }
        std::vector<uint32_t> keys;
    } application;
    rig.window.set_next_handler(&application);
    KelEvent e = rig.event(KelEventType::KeyDown);
    e.key = kKeyEscape;
    EXPECT_TRUE(rig.window.key_event(e));
    EXPECT_EQ(application.keys, (std::vector<uint32_t>{kKeyEscape}));
    rig.window.set_next_handler(nullptr);
}

// set_window_cursor refuses 13 and -1 but accepts 12. The pointer over the probe shows its
// north-south cursor and over the bare window the arrow. Over a child with no cursor of its own,
// it shows the parent's.
TEST(KelWindowCursor, RectanglesSetTheCursorAndTheArrowIsTheDefault) {
    GuiRig rig;
    Probe knob;
    knob.create(&rig.window, at(10, 10, 50, 50));
    knob.cursor = kCursorNorthSouth;
    EXPECT_FALSE(rig.window.set_window_cursor(13));
    EXPECT_FALSE(rig.window.set_window_cursor(-1));
    EXPECT_TRUE(rig.window.set_window_cursor(12));
    rig.move({20, 20});
    EXPECT_EQ(rig.native()->cursors.back(), kCursorNorthSouth);
    rig.move({200, 200});
    EXPECT_EQ(rig.native()->cursors.back(), kCursorArrow);
    // A child without a cursor of its own gets its parent's.
    KelActiveRect inside;
    inside.create(&knob, at(5, 5, 10, 10));
    rig.move({18, 18});
    EXPECT_EQ(rig.native()->cursors.back(), kCursorNorthSouth);
}

// Destroying a window before its child detaches the child, leaving it with no window and no
// parent, and invalidate and take_focus on it must still return. A create whose parent id names no
// existing native window fails, leaving the window uncreated. When the display reports the window
// destroyed, the next pump marks it uncreated and removes its sink. Later invalidations and pumps
// then make no call on the dead native window, which the display counts.
TEST(KelWindowLifetime, TheWindowOutlivesNothingItCalls) {
    KelHeadlessDisplay display;
    KelHeadlessWindowSystem ws(display);
    KelManualUiClock clock;
    KelUiTimerLoop loop(clock);
    KelGui gui(ws, loop, clock);
    auto window = std::make_unique<KelWindow>(gui);
    KelActiveRect child;
    ASSERT_TRUE(window->create({}));
    child.create(window.get(), at(0, 0, 10, 10));
    child.start_timer();
    EXPECT_EQ(window->client_count(), 1);
    window.reset(); // the child stays, out of any window
    EXPECT_EQ(child.window(), nullptr);
    EXPECT_EQ(child.parent(), nullptr);
    child.invalidate();
    child.take_focus();

    // A native window that cannot be made (its parent does not exist) fails the creation.
    KelWindow refused(gui);
    KelWindowCreate orphan;
    orphan.parent = 0x7777777;
    EXPECT_FALSE(refused.create(orphan));
    EXPECT_FALSE(refused.created());

    // The server's word that our window is gone: no more calls on it.
    KelWindow w(gui);
    ASSERT_TRUE(w.create({}));
    const KelNativeId id = w.native()->id();
    KelEvent gone;
    gone.type = KelEventType::Destroyed;
    gone.window = id;
    display.inject(gone);
    gui.pump();
    EXPECT_FALSE(w.created());
    EXPECT_EQ(gui.sink(id), nullptr);
    w.invalidate();
    gui.pump();
    EXPECT_EQ(display.dead_window_calls(), 0);
}

// Builds 100 probes and pumps twice so that creation and first painting are over. It then counts
// heap allocations over ten pumps with nothing pending, and the count must stay 0.
TEST(KelWindowPump, AnEmptyPumpAllocatesNothing) {
    GuiRig rig;
    std::vector<std::unique_ptr<Probe>> rects;
    for (int i = 0; i < 100; ++i) {
        rects.push_back(std::make_unique<Probe>());
        rects.back()->create(&rig.window, at(i * 3, i * 2, 20, 20));
    }
    rig.gui.pump();
    rig.gui.pump();
    mellora::test::AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
        rig.gui.pump();
    EXPECT_EQ(counter.count(), 0u);
}

// Both probes draw a focus frame in a fixed colour. The frame appears at the holder's left edge,
// (10, 30) for a, and moves to b with the focus, the old holder being repainted without it.
TEST(KelWindowFocus, TheHolderDrawsItsFocusFrameAndLosesItWithTheFocus) {
    GuiRig rig;
    struct Framed : Probe {
        bool draws_focus_frame() const override { return true; }
        KelColor focus_frame_colour() const override { return 0xFFFF00FF; }
    } a, b;
    a.create(&rig.window, at(10, 10, 50, 50));
    b.create(&rig.window, at(100, 10, 50, 50));
    a.set_focusable(true);
    b.set_focusable(true);
    a.take_focus();
    rig.gui.pump();
    EXPECT_EQ(rig.native()->pixel(10, 30), 0xFFFF00FFu);
    EXPECT_NE(rig.native()->pixel(100, 30), 0xFFFF00FFu);
    b.take_focus();
    rig.gui.pump();
    EXPECT_NE(rig.native()->pixel(10, 30), 0xFFFF00FFu);
    EXPECT_EQ(rig.native()->pixel(100, 30), 0xFFFF00FFu);
}

// With a scale of 2, layout and events use logical pixels while the native window uses device
// pixels. The logical rectangle from (10, 20) to (210, 120) becomes a native window from x 20 to
// 420, 400 by 200. The child at logical (50, 25) starts at device (100, 50), so (101, 51) has its
// colour and (99, 51) the background's.
TEST(KelWindowScale, LayoutIsInLogicalPixelsAndThePictureInDevicePixels) {
    FakeWindowSystem ws;
    ws.scale_value = 2;
    KelManualUiClock clock;
    KelUiTimerLoop loop(clock);
    KelGui gui(ws, loop, clock);
    KelWindow window(gui);
    KelWindowCreate how;
    how.rect = {10, 20, 210, 120};
    ASSERT_TRUE(window.create(how));
    std::vector<std::string> log;
    Probe child(&log, "child", 0xFF00FF00);
    child.create(&window, at(50, 25, 20, 10));
    window.show();
    gui.pump();
    auto native = ws.state(window.native()->id());
    EXPECT_EQ(native->rect.left, 20); // the native window in device pixels
    EXPECT_EQ(native->rect.right, 420);
    EXPECT_EQ(native->width, 400);
    EXPECT_EQ(native->height, 200);
    EXPECT_EQ(native->pixel(101, 51), 0xFF00FF00u); // logical (50, 25) is device (100, 50)
    EXPECT_EQ(native->pixel(99, 51), kel_colors::kButtonFace);

    KelEvent press;
    press.type = KelEventType::ButtonDown;
    press.window = native->id;
    press.button = KelButton::Left;
    // Device (105, 55) is logical (52, 27), which is (2, 2) in the child.
    press.point = {105, 55};
    ws.queue.push_back(press);
    gui.pump();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "left_down child 2,2 m0");

    // The server's new size: a larger picture and a full repaint.
    KelEvent resized;
    // A device size of 600 by 300 halves to a logical 300 by 150, and the whole picture is
    // presented as one dirty rectangle.
    resized.type = KelEventType::Resized;
    resized.window = native->id;
    resized.area = {0, 0, 600, 300};
    ws.queue.push_back(resized);
    gui.pump();
    EXPECT_EQ(window.size().width, 300);
    EXPECT_EQ(window.size().height, 150);
    EXPECT_EQ(native->width, 600);
    ASSERT_EQ(native->last_dirty.size(), 1u);
    EXPECT_EQ(native->last_dirty[0].right, 600);
    EXPECT_EQ(native->last_dirty[0].bottom, 300);
    EXPECT_EQ(native->pixel(101, 51), 0xFF00FF00u);
}
