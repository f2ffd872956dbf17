/*
 * Tests scroll bars and wheel scrolling on a fake window system. ListRig places a 200 x 100 list
 * with a vertical range of 1000 inside an outer probe, so the list can scroll by 1000 - 100 = 900,
 * and its visible width is 200 minus the 16-pixel bar, 184. Clicks on the arrows and the track are
 * checked against both the list's offset and the bar's position. A drag checks pointer capture and
 * clamping, and shrinking the range checks that the offset is clamped and the bar disabled. The
 * wheel cases check ten pixels a notch, Control turning the wheel sideways, and clamping at both
 * ends.
 */
#include <gtest/gtest.h>

#include "gui/kel_scroll_bar.h"
#include "tests/gui/fake_window_system.h"

using namespace kel_gui;
using namespace kel_gui_test;

namespace {

// A list of 1000 pixels shown in 100: a 200 x 100 rectangle at (20, 30) with a vertical
// scroll bar along its right edge (x 184..200).
struct ListRig : GuiRig {
    // The outer probe is the list's parent. It records the notes that reach it, and the bar tests
    // expect it to get none.
    Probe outer;
    Probe list{nullptr, "list"};
    ListRig() {
        outer.create(&window, at(0, 0, 400, 300));
        KelRectCreate c = at(20, 30, 200, 100);
        c.vertical_range = 1000;
        list.create(&outer, c);
        gui.pump();
    }
    KelScrollBar& bar() { return *list.scroll_bar(KelAxis::Vertical); }
    // A point of the bar in window coordinates.
    KelPoint on_bar(int32_t y) const { return {20 + 192, 30 + y}; }
    // A press and release at the same point count as one click.
    void click_bar(int32_t y) {
        press(on_bar(y));
        release(on_bar(y));
    }
};

} // namespace

TEST(KelScrollBar, LinesPagesAndTheThumbMoveTheContentWithinItsEnds) {
    struct Case {
        const char* name;
        int32_t from;
        int32_t click_y; // where on the bar
        int32_t expected;
    };
    // The bar: up arrow 0..16, down arrow 84..100, thumb over a track of 68 pixels.
    const Case cases[] = {
        {"a line up near the top stops at 0", 4, 5, 0},
        {"a line up", 25, 5, 15},
        {"a line down", 25, 95, 35},
        {"a line down near the end stops there", 897, 95, 900},
        {"a page down", 0, 70, 100},
        {"a page up near the top", 50, 17, 0},
        {"a page up", 600, 17, 500},
        {"at the top a line up changes nothing", 0, 5, 0},
    };
    for (const Case& c : cases) {
        ListRig rig;
        // The ASSERT makes sure scroll_to did not clamp the starting offset, because each result
        // is measured from it.
        rig.list.scroll_to({0, c.from});
        ASSERT_EQ(rig.list.scroll_offset().y, c.from) << c.name;
        rig.click_bar(c.click_y);
        EXPECT_EQ(rig.list.scroll_offset().y, c.expected) << c.name;
        EXPECT_EQ(rig.bar().position(), c.expected) << c.name;
        // The owner took its bar's notifications: none went further up.
        EXPECT_TRUE(rig.outer.notes.empty()) << c.name;
    }
    ListRig rig;
    // The vertical maximum is 1000 minus the visible 100. The bar's maximum is the range minus one
    // (999), and its page is the visible 100.
    EXPECT_EQ(rig.list.max_scroll(KelAxis::Vertical), 900);
    EXPECT_EQ(rig.list.max_scroll(KelAxis::Horizontal), 0);
    EXPECT_EQ(rig.list.visible_size().width, 184);
    EXPECT_EQ(rig.bar().page(), 100);
    EXPECT_EQ(rig.bar().maximum(), 999);
}

TEST(KelScrollBar, DraggingTheThumbTracksAndStopsAtTheEnds) {
    ListRig rig;
    const KelRect thumb = rig.bar().thumb_rect();
    // At offset 0 the thumb sits directly below the 16-pixel up arrow.
    ASSERT_EQ(thumb.top, 16);
    const int32_t grip = thumb.top + 2;
    rig.press(rig.on_bar(grip));
    EXPECT_EQ(rig.window.capture(), &rig.bar());
    // The free track is the distance the thumb's top can travel. Moving it halfway should give
    // about half of 900.
    const int32_t free_track = 68 - thumb.height();
    rig.move({rig.on_bar(grip).x + 50, rig.on_bar(grip).y + free_track / 2}); // sideways does not matter
    // One pixel of thumb travel is worth about 900 / free_track of offset; the extra 1 allows for
    // rounding.
    EXPECT_NEAR(rig.list.scroll_offset().y, 450, 900 / free_track + 1);
    // While the bar holds capture, moves far past either end clamp the offset to 900 and to 0.
    rig.move(rig.on_bar(grip + 500));
    EXPECT_EQ(rig.list.scroll_offset().y, 900);
    rig.move(rig.on_bar(grip - 500));
    EXPECT_EQ(rig.list.scroll_offset().y, 0);
    rig.release(rig.on_bar(grip - 500));
    EXPECT_EQ(rig.window.capture(), nullptr);
    // Releasing cleared the capture, so later moves no longer drag the thumb.
    rig.move(rig.on_bar(grip + 30));
    EXPECT_EQ(rig.list.scroll_offset().y, 0); // no longer dragging
}

TEST(KelScrollBar, NothingToScrollDisablesTheBarAndAShrunkRangeClampsTheOffset) {
    ListRig rig;
    rig.list.scroll_to({0, 800});
    // A range of 400 leaves a maximum of 300, so offset 800 is clamped to 300.
    rig.list.set_scroll_range(KelAxis::Vertical, 400);
    EXPECT_EQ(rig.list.scroll_offset().y, 300);
    EXPECT_EQ(rig.bar().position(), 300);
    // A range of 80 is smaller than the visible 100, so there is nothing to scroll. The bar stays
    // shown but disabled, the offset becomes 0, and a click on the down arrow neither scrolls nor
    // captures.
    rig.list.set_scroll_range(KelAxis::Vertical, 80);
    EXPECT_FALSE(rig.bar().can_scroll());
    EXPECT_TRUE(rig.bar().visible_flag()); // disabled, not hidden
    EXPECT_EQ(rig.list.scroll_offset().y, 0);
    rig.click_bar(95);
    EXPECT_EQ(rig.list.scroll_offset().y, 0);
    EXPECT_EQ(rig.window.capture(), nullptr);
}

TEST(KelScrollBar, ScrolledContentIsHitAndPaintedWhereItShows) {
    ListRig rig;
    Probe row(nullptr, "row", 0xFF00FF00);
    // The row sits at content y 150. Scrolled by 100, it shows at list y 50, which is window y 80,
    // so y 85 falls inside its 20 pixels.
    row.create(&rig.list, at(0, 150, 300, 20)); // wider than the list: it runs under the bar
    rig.list.scroll_to({0, 100});
    rig.gui.pump();
    EXPECT_EQ(rig.window.hit_test({20 + 10, 30 + 55}), &row);
    // x 210 lies inside the bar's 184..200 span. The bar takes the hit and the paint there even
    // though the row extends under it.
    EXPECT_EQ(rig.window.hit_test({20 + 190, 30 + 55}), &rig.bar()); // the bar lies on top
    EXPECT_EQ(rig.native()->pixel(20 + 10, 30 + 55), 0xFF00FF00u);
    EXPECT_NE(rig.native()->pixel(20 + 190, 30 + 55), 0xFF00FF00u);
    KelPoint abs = row.absolute_position();
    // The absolute position includes the scroll: 30 + 150 - 100 = 80.
    EXPECT_EQ(abs.y, 30 + 50);
    // A point converts between rectangles of one window through their positions.
    EXPECT_EQ(KelActiveRect::convert_point(row, rig.outer, {5, 5}).y, 85);
}

// The pane is 316 square with a range of 1000 each way. The clamp cases stop at 700, so 300 pixels
// show each way, which is 316 minus a 16-pixel bar. A positive wheel_y moves back by 10 a notch:
// 50 gives 40, and -3 gives 80. With Control the wheel moves x instead of y.
TEST(KelWheel, TenPixelsANotchSidewaysWithControlAndWithinTheEnds) {
    struct Case {
        const char* name;
        KelPoint from;
        int32_t wheel_x, wheel_y;
        uint32_t modifiers;
        KelPoint expected;
    };
    const Case cases[] = {
        {"a notch away from the user scrolls back", {50, 50}, 0, 1, 0, {50, 40}},
        {"a notch towards the user scrolls on", {50, 50}, 0, -1, 0, {50, 60}},
        {"three notches", {50, 50}, 0, -3, 0, {50, 80}},
        {"Control turns it sideways", {50, 50}, 0, 1, kModControl, {40, 50}},
        {"Control and Shift too", {50, 50}, 0, -2, kModControl | kModShift, {70, 50}},
        {"Shift alone does not", {50, 50}, 0, -1, kModShift, {50, 60}},
        {"a tilt to the right", {50, 50}, 1, 0, 0, {60, 50}},
        {"a tilt to the left", {50, 50}, -1, 0, 0, {40, 50}},
        {"near the top it stops at 0", {50, 5}, 0, 1, 0, {50, 0}},
        {"near the end it stops there", {50, 695}, 0, -1, 0, {50, 700}},
        {"near the left it stops at 0", {3, 50}, 0, 1, kModControl, {0, 50}},
    };
    for (const Case& c : cases) {
        GuiRig rig;
        KelActiveRect pane;
        KelRectCreate how = at(10, 10, 316, 316);
        how.horizontal_range = 1000;
        how.vertical_range = 1000;
        pane.create(&rig.window, how);
        KelActiveRect child; // the wheel over a child scrolls the nearest scrollable ancestor
        child.create(&pane, at(0, 0, 900, 900));
        pane.scroll_to(c.from);
        ASSERT_EQ(pane.scroll_offset().y, c.from.y) << c.name;
        // Window point (100, 100) lands on the child, and the wheel scrolls the child's scrollable
        // ancestor, the pane.
        rig.wheel({100, 100}, c.wheel_x, c.wheel_y, c.modifiers);
        EXPECT_EQ(pane.scroll_offset().x, c.expected.x) << c.name;
        EXPECT_EQ(pane.scroll_offset().y, c.expected.y) << c.name;
    }
    // Without a scrollable rectangle under the pointer nothing moves, and nothing breaks.
    GuiRig rig;
    // wheel reports false when no rectangle under the pointer scrolls.
    EXPECT_FALSE(rig.window.wheel({10, 10}, 0, 1, 0));
}
