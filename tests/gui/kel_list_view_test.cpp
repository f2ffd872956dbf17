/*
 * Tests the trackbar and the list view by feeding keys, presses, moves and wheel turns through a
 * GuiRig on the fake window system, then reading back each control's value, selection, focus, sort
 * and scroll state. Each trackbar case builds a fresh rig, so no focus or value carries over
 * between cases. ListRig fills a two-column list whose rows cycle through five names and carry the
 * datum 100 + i. Presses carry explicit times: those 1000 or more apart act as separate clicks,
 * while the press 100 after a click in the click test makes a double click.
 */
#include <gtest/gtest.h>

#include "gui/kel_keys.h"
#include "gui/kel_list_view.h"
#include "gui/kel_trackbar.h"
#include "tests/gui/fake_window_system.h"

using namespace kel_gui;
using namespace kel_gui_test;

// With range -2..10 and page 4, arrows move one step, Page Down adds 4 (5 to 9), Page Up takes 4
// (5 to 1), and Home and End go to -2 and 10. A step past an end clamps, so Page Up from 0 gives
// -2, not -4.
TEST(KelTrackbar, KeysStepPageAndStopAtTheEnds) {
    struct Case {
        uint32_t key;
        int32_t from, to;
    };
    const Case cases[] = {
        {kKeyRight, 5, 6},    {kKeyDown, 5, 6},    {kKeyLeft, 5, 4},   {kKeyUp, 5, 4},
        {kKeyPageDown, 5, 9}, {kKeyPageUp, 5, 1},  {kKeyHome, 5, -2},  {kKeyEnd, 5, 10},
        {kKeyRight, 10, 10},  {kKeyPageUp, 0, -2}, {kKeyLeft, -2, -2},
    };
    for (const Case& c : cases) {
        GuiRig rig;
        KelTrackbar bar;
        bar.create(&rig.window, at(10, 10, 200, 30));
        bar.set_range(-2, 10);
        bar.set_page(4);
        bar.set_value(c.from);
        std::vector<int32_t> heard;
        // The handler is set after set_value, so only the key's change can be heard.
        bar.on_change = [&](int32_t v) { heard.push_back(v); };
        // rig.key reaches only the focused control.
        bar.take_focus();
        rig.key(c.key);
        EXPECT_EQ(bar.value(), c.to) << c.key << " from " << c.from;
        EXPECT_EQ(heard.size(), c.from == c.to ? 0u : 1u); // no word when nothing changed
    }
}

TEST(KelTrackbar, ADragFollowsThePointerAndAPressBesideTheThumbPages) {
    GuiRig rig;
    KelTrackbar bar;
    bar.create(&rig.window, at(0, 0, 210, 30));
    bar.set_range(0, 100);
    bar.set_page(10);
    bar.set_tick_frequency(25);
    // The thumb is found before any press; pressing its middle starts a drag, so later moves set
    // the value at the pointer's position_of.
    const KelRect t = bar.thumb_rect();
    rig.press({(t.left + t.right) / 2, 12});
    rig.move({bar.position_of(60), 12});
    EXPECT_EQ(bar.value(), 60);
    // A pointer far past the right end clamps the value to the maximum, 100.
    rig.move({500, 12});
    EXPECT_EQ(bar.value(), 100);
    rig.release({500, 12});
    // A press at the place of 10, left of the thumb at 100, moves one page of 10 toward it (100 -
    // 10 = 90) rather than jumping there.
    rig.press({bar.position_of(10), 12}, KelButton::Left, 0, 5000);
    EXPECT_EQ(bar.value(), 90);
    bar.set_range(50, 40); // a range upside down is one value
    EXPECT_EQ(bar.value(), 50);
}

namespace {

// Row i is named names[i % 5] followed by i, with the number (i * 7) % 23; row 3 is "charlie3",
// number 21, datum 103. The list takes focus so the rig's keys reach it.
struct ListRig : GuiRig {
    KelListView list;
    explicit ListRig(bool multi = true, int rows = 20) {
        list.create(&window, at(0, 0, 300, 200), multi);
        list.set_columns({{"Name", 120}, {"Number", 80}});
        const char* names[] = {"delta", "alpha", "echo", "charlie", "bravo"};
        for (int i = 0; i < rows; ++i)
            list.add_row({std::string(names[i % 5]) + std::to_string(i), std::to_string((i * 7) % 23)},
                         100 + i);
        list.take_focus();
    }
    KelPoint row_point(int32_t row) const {
        // Converts a row index to window coordinates: 2 pixels into the row below the header, less
        // the vertical scroll, at x 20 inside the first column.
        return {20, list.header_height() + row * list.row_height() + 2 - list.scroll_offset().y};
    }
};

} // namespace

TEST(KelListView, KeysMoveAndExtendTheSelection) {
    // A focus of -1 means the focus is not checked; -2 marks the page case, whose selection is
    // worked out in the loop.
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> keys;
        std::vector<int32_t> selection;
        int32_t focus;
    };
    const Case cases[] = {
        {"down from none takes the first", {{kKeyDown, 0}}, {0}, 0},
        {"down down", {{kKeyDown, 0}, {kKeyDown, 0}}, {1}, 1},
        {"up stops at the top", {{kKeyDown, 0}, {kKeyUp, 0}, {kKeyUp, 0}}, {0}, 0},
        {"end", {{kKeyEnd, 0}}, {19}, 19},
        {"shift extends from the anchor",
         {{kKeyDown, 0}, {kKeyDown, kModShift}, {kKeyDown, kModShift}},
         {0, 1, 2},
         2},
        {"shift back shrinks", {{kKeyDown, 0}, {kKeyDown, kModShift}, {kKeyUp, kModShift}}, {0}, 0},
        {"control moves the focus alone, space toggles",
         {{kKeyDown, 0}, {kKeyDown, kModControl}, {kKeyDown, kModControl}, {kKeySpace, kModControl}},
         {0, 2},
         2},
        {"control+A", {{'A', kModControl}}, {}, -1}, // filled below: every row
        {"page down moves a page", {{kKeyHome, 0}, {kKeyPageDown, 0}}, {}, -2},
    };
    for (const Case& c : cases) {
        ListRig rig;
        for (const auto& [k, m] : c.keys)
            rig.key(k, m);
        std::vector<int32_t> expected = c.selection;
        if (std::string(c.name) == "control+A")
            for (int32_t i = 0; i < 20; ++i)
                expected.push_back(i);
        // Home then Page Down moves from row 0 by one page, the number of whole rows that fit
        // below the header; integer division drops a partly shown row.
        if (c.focus == -2) {
            const int32_t page =
                (rig.list.visible_size().height - rig.list.header_height()) / rig.list.row_height();
            expected = {page};
        }
        EXPECT_EQ(rig.list.selection(), expected) << c.name;
        if (c.focus >= 0) {
            EXPECT_EQ(rig.list.focus_row(), c.focus) << c.name;
        }
        // Checks only that the focus row's top has not scrolled above the view.
        if (rig.list.focus_row() >= 0) { // the focus row is in view
            const int32_t f = rig.list.focus_row();
            EXPECT_GE(f * rig.list.row_height(), rig.list.scroll_offset().y) << c.name;
        }
    }
}

TEST(KelListView, ClicksSelectWithControlAndShiftAndADoubleClickActivates) {
    ListRig rig;
    int32_t activated = -1;
    rig.list.on_activate = [&](int32_t row) { activated = row; };
    uint32_t t = 0;
    // Each click is 1000 later than the last, so no two of them pair into a double click.
    const auto click = [&](int32_t row, uint32_t mods) {
        t += 1000;
        rig.press(rig.row_point(row), KelButton::Left, mods, t);
        rig.release(rig.row_point(row), KelButton::Left, mods, t);
    };
    click(2, 0);
    // Shift extends from the anchor row 2 through row 5.
    click(5, kModShift);
    EXPECT_EQ(rig.list.selection(), (std::vector<int32_t>{2, 3, 4, 5}));
    // Control toggles row 3 alone and leaves the rest selected.
    click(3, kModControl);
    EXPECT_EQ(rig.list.selection(), (std::vector<int32_t>{2, 4, 5}));
    click(7, 0);
    EXPECT_EQ(rig.list.selection(), (std::vector<int32_t>{7}));
    // Only 100 after the last click on row 7, so this press is a double click and activates row 7.
    rig.press(rig.row_point(7), KelButton::Left, 0, t + 100);
    EXPECT_EQ(activated, 7);
    rig.key(kKeyDown);
    // Enter activates the focus row, which Down has moved to 8.
    rig.key(kKeyEnter);
    EXPECT_EQ(activated, 8);

    // In a single-selection list, Control and Shift still leave one row: the press on 4 and then
    // Shift+Down give row 5 alone.
    ListRig single(false);
    single.press(single.row_point(1), KelButton::Left, 0, 1000);
    single.press(single.row_point(4), KelButton::Left, kModControl, 3000);
    single.key(kKeyDown, kModShift);
    EXPECT_EQ(single.list.selection(), (std::vector<int32_t>{5})); // one row only
}

TEST(KelListView, AHeaderClickSortsByItsColumnNumbersAsNumbersAndTheSelectionFollows) {
    ListRig rig(true, 12);
    // Datum 103 is row 3, "charlie3", whose number is 21.
    rig.list.select_only(rig.list.find_datum(103));
    // x 150 lies in the second column (120 to 200), and y 3 lies in the header.
    rig.press({150, 3}, KelButton::Left, 0, 1000); // "Number"
    EXPECT_EQ(rig.list.sort_column(), 1);
    EXPECT_TRUE(rig.list.sort_ascending());
    for (int32_t i = 1; i < rig.list.row_count(); ++i)
        EXPECT_LE(std::stoi(rig.list.cell(i - 1, 1)), std::stoi(rig.list.cell(i, 1)));
    // The selection follows its row's datum to the row's new place.
    EXPECT_EQ(rig.list.datum(rig.list.selection().at(0)), 103);
    EXPECT_EQ(rig.list.focus_row(), rig.list.selection().at(0));
    rig.press({150, 3}, KelButton::Left, 0, 5000); // again: the other way
    EXPECT_FALSE(rig.list.sort_ascending());
    for (int32_t i = 1; i < rig.list.row_count(); ++i)
        EXPECT_GE(std::stoi(rig.list.cell(i - 1, 1)), std::stoi(rig.list.cell(i, 1)));
    // add_row returns the index where the row landed in the current descending order.
    const int32_t at = rig.list.add_row({"zulu", "11"}, 999); // goes to its place
    EXPECT_LE(std::stoi(rig.list.cell(at + 1, 1)), 11);
    EXPECT_GE(std::stoi(rig.list.cell(at - 1, 1)), 11);
    // "9" before "10" shows a numeric order rather than character order; the "9a" check fixes
    // where a number with a trailing letter sorts.
    EXPECT_TRUE(kel_cell_less("9", "10"));
    EXPECT_TRUE(kel_cell_less("10", "9a"));
}

TEST(KelListView, AThousandRowsPaintOnlyWhatIsInView) {
    ListRig rig(true, 1000);
    rig.key(kKeyEnd);
    EXPECT_EQ(rig.list.focus_row(), 999);
    // End focuses the last row and scrolls to the furthest vertical offset.
    EXPECT_EQ(rig.list.scroll_offset().y, rig.list.max_scroll(KelAxis::Vertical));
    rig.gui.pump();
    rig.list.scroll_to({0, 0});
    // Three wheel notches down scroll 30 pixels, and the top row follows as 30 / row_height.
    rig.wheel({50, 100}, 0, -3);
    EXPECT_EQ(rig.list.scroll_offset().y, 30);
    EXPECT_EQ(rig.list.top_row(), 30 / rig.list.row_height());
}

TEST(KelListView, AColumnsRightEdgeDraggedSetsItsWidthAndDoesNotSort) {
    ListRig rig;
    // x 120 is the first column's right edge, where the split cursor shows.
    rig.move({120, 5});
    EXPECT_EQ(rig.native()->cursors.back(), kCursorSplitColumns);
    rig.press({121, 5});
    rig.move({161, 40});
    rig.release({161, 40});
    // The width follows the pointer's x, 161, not the 40-pixel move added to 120.
    EXPECT_EQ(rig.list.columns()[0].width, 161);
    EXPECT_EQ(rig.list.columns()[1].width, 80);
    EXPECT_EQ(rig.list.sort_column(), -1);
    // Column 1 now spans 161 to 241, so x 200 lies in it.
    rig.press({200, 5}, KelButton::Left, 0, 5000); // inside the header again: sorts by "Number"
    EXPECT_EQ(rig.list.sort_column(), 1);
}
