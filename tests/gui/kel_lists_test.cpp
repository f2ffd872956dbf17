/*
 * Tests the bitmap drop-down list, radio buttons, combo box, menu button, splitter, plain panes
 * and the active-rectangle switcher on the Board fixtures. Each control is created on the board's
 * Probe, and the notifications it sends are read back with take() as formatted strings of a code
 * and two values. Menus that a control opens are reached through the GUI's menu tracker, and
 * closing one with an id stands for choosing that item. Commands that no control takes run down
 * the window's handler chain to Tail, which records them. ListRig also turns off the probe's key
 * handling, so a key a control does not take returns false.
 */
#include <gtest/gtest.h>

#include <memory>

#include "gui/kel_keys.h"
#include "gui/kel_knob.h"
#include "gui/kel_list_view.h"
#include "gui/kel_lists.h"
#include "gui/kel_panes.h"
#include "gui/kel_window.h"
#include "tests/gui/control_fixtures.h"

using namespace kel_gui;
using namespace kel_gui_test;

namespace {

// The end of the window's command chain: what nobody took.
struct Tail : KelCommandHandler {
    // Each id that reached the end of the chain, in order of arrival.
    std::vector<int> ids;
    bool do_command(int id, std::string_view, std::string_view, std::string_view) override {
        ids.push_back(id);
        // Returning true makes every command that gets here handled, which is why do_command
        // reports true below even for ids the list does not own.
        return true;
    }
};

struct ListRig : Board {
    Tail tail;
    ListRig() {
        rig.window.set_next_handler(&tail);
        // With the probe not taking keys, a key the control passes on comes back false, as Enter
        // does below.
        probe.keys_handled = false;
    }
    KelMenuTracker& menus() { return rig.gui.menus(); }
};

// A bar across the board between two rectangles, minimum sizes 50 and 60, split at 150.
struct SplitRig {
    Board b;
    Probe first, second;
    KelSplitter bar;
    SplitRig(KelAxis axis, int32_t thickness) {
        first.create(&b.probe, at(0, 0, 10, 10));
        second.create(&b.probe, at(0, 0, 10, 10));
        // The splitter sits between first and second with minimum sizes 50 and 60 and a starting
        // split of 150.
        EXPECT_TRUE(bar.create(&b.probe, axis, thickness, &first, &second, 50, 60, 150));
    }
};

// The middle of a row of a combo box's dropped list, on the screen.
KelPoint drop_down_row(KelComboBox& combo, int32_t row) {
    KelListView* list = combo.list_view();
    const KelPoint o = combo.list_window()->native()->to_screen({0, 0});
    // The dropped list's client origin is taken in screen coordinates; the row's middle is (row -
    // top_row) rows down plus half a row, at x 20.
    return {o.x + 20, o.y + (row - list->top_row()) * list->row_height() + list->row_height() / 2};
}

// A click on a row of the dropped list, through the screen (the list holds the pointer).
void drop_down_click(GuiRig& rig, KelComboBox& combo, int32_t row) {
    const KelPoint p = drop_down_row(combo, row);
    rig.screen_event(KelEventType::ButtonDown, p, KelButton::Left);
    rig.screen_event(KelEventType::ButtonUp, p, KelButton::Left);
}

} // namespace

TEST(KelBmpDropDownList, APressOpensTheItemsAndAChoiceSetsTheIndex) {
    ListRig r;
    FrameSheet sheet(40, 12, 4);
    FrameSheet arrow(12, 12, 2);
    KelBmpDropDownList list;
    KelBmpDropDownList::Create how;
    how.position = {100, 100};
    how.items = {"Sine", "Saw", "Square", "Noise"};
    how.first_id = 500;
    how.sprite = &sheet.sprite;
    how.arrow = &arrow.sprite;
    // Four items with first_id 500 use ids 500 to 503, and the maximum is 3, one less than the
    // item count.
    ASSERT_TRUE(list.create(&r.probe, how));
    EXPECT_EQ(list.maximum(), 3);
    r.take();

    r.click({110, 105});
    ASSERT_TRUE(r.menus().is_open());
    ASSERT_EQ(r.menus().level_items(0).size(), 4u);
    EXPECT_TRUE(r.menus().level_items(0)[0].checked); // the current item carries the mark
    EXPECT_FALSE(r.menus().level_items(0)[2].checked);
    EXPECT_EQ(r.menus().level_items(0)[1].id, 501);
    // Closing with 502 chooses the third item: 502 - 500 = 2.
    r.menus().close(502);
    EXPECT_EQ(list.value(), 2);
    EXPECT_EQ(r.take(), (Log{"0A00:0,0", "0A01:0,0", "0300:2,0", "1001:0,0"}));
    // The box's sprite frame follows the value, 2.
    EXPECT_EQ(r.shown_frame(110, 105), 2);

    // Ids outside [first, first + N] go on down the chain.
    for (const int id : {499, 504, -1, 0})
        EXPECT_TRUE(list.do_command(id));
    EXPECT_EQ(r.tail.ids, (std::vector<int>{499, 504, -1, 0}));
    // An id in the list's range sets the value, 503 - 500 = 3, and stops there, so the tail still
    // holds four ids.
    EXPECT_TRUE(list.do_command(503));
    EXPECT_EQ(list.value(), 3);
    EXPECT_EQ(r.tail.ids.size(), 4u);
    KelCommandStatus status;
    // Only the current item, 503, reports checked and radio.
    EXPECT_TRUE(list.query_command_status(503, status));
    EXPECT_TRUE(status.checked && status.radio);
    EXPECT_TRUE(list.query_command_status(500, status));
    EXPECT_FALSE(status.checked || status.radio);
    r.take();

    // Keys: clamped steps, Space swallowed, the rest passed on.
    list.take_focus();
    // From 3, Page Down lands on 0, Up adds one to reach 1, and Page Up lands on 3; on four items
    // a page step reaches the end.
    r.rig.key(kKeyPageDown);
    r.rig.key(kKeyUp);
    r.rig.key(kKeyPageUp);
    EXPECT_EQ(list.value(), 3);
    EXPECT_EQ(r.take(), (Log{"0300:0,0", "1001:3,0", "0300:1,0", "1001:0,1", "0300:3,0", "1001:1,1"}));
    // Space is taken but sends nothing; Enter is passed on and, with the probe not taking keys,
    // comes back false.
    EXPECT_TRUE(list.key_down(kKeySpace, 0));
    EXPECT_FALSE(list.key_down(kKeyEnter, 0));
    EXPECT_TRUE(r.take().empty());

    // The arrow button opens the menu too and is reset for the next press.
    EXPECT_EQ(r.rig.window.hit_test({145, 105}), list.arrow());
    r.press({145, 105});
    EXPECT_TRUE(r.menus().is_open());
    r.release({145, 105});
    EXPECT_TRUE(r.menus().is_open());
    // After the release the arrow shows 0 again while the menu is still open.
    EXPECT_EQ(list.arrow()->value(), 0);
    r.menus().close(0);
    // Closing with 0, outside the list's ids, leaves the value at 3.
    EXPECT_EQ(list.value(), 3);
}

TEST(KelBmpDropDownList, WithAnAlphabetTheItemTextIsDrawnAndHugeItemsAreSafe) {
    ListRig r;
    FrameSheet box(60, 10, 1);
    FrameSheet strip(4, 6, 3);
    KelSpriteAlphabet letters;
    KelSpriteAlphabet::CharMap map;
    // Every character maps to no glyph except 'a' and 'b', which take glyphs 1 and 2.
    map.fill(KelSpriteAlphabet::kNoGlyph);
    map['a'] = 1;
    map['b'] = 2;
    const std::vector<int32_t> widths(3, 4);
    // The strip holds three glyphs, each 4 wide and 6 high.
    ASSERT_TRUE(letters.setup(&strip.surface, {0, 0}, 6, widths, map));
    KelBmpDropDownList list;
    KelBmpDropDownList::Create how;
    how.position = {100, 100};
    // Items that could trip the drawing or the menu: a 100 KiB string, one with a non-ASCII byte,
    // a lone dash and an empty string.
    how.items = {"a", "b", std::string(100 * 1024, 'b'), "\xFF&-", "-", ""};
    how.sprite = &box.sprite;
    how.alphabet = &letters;
    ASSERT_TRUE(list.create(&r.probe, how));
    list.set_value(1);
    // With "b" chosen, the pixel reads as frame 2, glyph 2 drawn over the box.
    EXPECT_EQ(r.shown_frame(102, 104), 2);
    list.set_value(2);
    // Draws the huge item; only getting through the paint is checked.
    r.shown_frame(0, 0);
    r.click({110, 105});
    ASSERT_TRUE(r.menus().is_open());
    EXPECT_EQ(r.menus().level_items(0).size(), 6u); // no item became a separator
    r.menus().paint_pending();
    r.menus().close(0);

    KelBmpDropDownList empty;
    how.items.clear();
    // A list with no items is refused.
    EXPECT_FALSE(empty.create(&r.probe, how));
}

TEST(KelBmpRadioButton, AClickSelectsItsItemAndTellsTheNewIndexFirst) {
    Board b;
    FrameSheet sheet(10, 10, 2);
    KelBmpRadioButton group;
    // Three items at x offsets 0, 20 and 40 from a 10×10 sprite, so the width is 40 + 10 = 50.
    ASSERT_TRUE(group.create(&b.probe, {100, 100}, {{0, 0}, {20, 0}, {40, 0}}, sheet.sprite, 4));
    EXPECT_EQ(group.size().width, 50);
    b.take();
    // x 145 is 45 into the group, inside the third item (40 to 49).
    b.click({145, 105});
    EXPECT_EQ(group.value(), 2);
    EXPECT_EQ(b.take(), (Log{"0A00:0,0", "0300:2,0", "1001:0,0", "0A01:0,0"}));
    EXPECT_EQ(b.shown_frame(105, 105), 0);
    EXPECT_EQ(b.shown_frame(145, 105), 1);
    // An index past the end leaves the value and sends nothing, while -4 lands on 0 and is told.
    group.select(99);
    EXPECT_EQ(group.value(), 2);
    EXPECT_TRUE(b.take().empty());
    group.select(-4);
    EXPECT_EQ(group.value(), 0);
    EXPECT_EQ(b.take(), (Log{"0300:0,0", "1001:2,0"}));
    // x 115 is 15 into the group, in the gap between the first item (0 to 9) and the second (20 to
    // 29).
    b.click({115, 105}); // between items: nothing
    EXPECT_EQ(group.value(), 0);
    EXPECT_TRUE(b.take().empty());

    // Items with sprites of their own, as the page selector's two.
    FrameSheet second(8, 8, 2);
    KelBmpRadioButton pages;
    ASSERT_TRUE(pages.create(&b.probe, {200, 100}, {{0, 0}, {20, 0}}, {&sheet.sprite, &second.sprite}));
    EXPECT_EQ(pages.item_rect(1)->size().width, 8);
    // Own sprites: the second item is 8 wide at offset 20, so the width is 28.
    EXPECT_EQ(pages.size().width, 28);
    KelSprite none;
    KelBmpRadioButton refused;
    // Refused: a sprite with no frames, fewer sprites than positions, and no positions at all.
    EXPECT_FALSE(refused.create(&b.probe, {0, 0}, {{0, 0}, {20, 0}}, {&sheet.sprite, &none}));
    EXPECT_FALSE(refused.create(&b.probe, {0, 0}, {{0, 0}, {20, 0}}, {&sheet.sprite}));
    EXPECT_FALSE(refused.create(&b.probe, {0, 0}, {}, sheet.sprite));
}

TEST(KelComboBox, ItemsWithDataAChoiceTellsItsIndexAndAGoneBoxIgnoresItsList) {
    ListRig r;
    auto combo = std::make_unique<KelComboBox>();
    ASSERT_TRUE(combo->create(&r.probe, at(100, 100, 120, 20)));
    // add_item returns the new item's index.
    EXPECT_EQ(combo->add_item("Mod wheel", 1), 0);
    EXPECT_EQ(combo->add_item("Breath \xC3", 2), 1);
    EXPECT_EQ(combo->add_item("Foot", 4), 2);
    EXPECT_EQ(combo->item_datum(2), 4);
    // An index with no item gives datum 0.
    EXPECT_EQ(combo->item_datum(9), 0);
    EXPECT_EQ(combo->selected(), -1);
    // A selection made in code sends nothing.
    combo->select(1);
    EXPECT_TRUE(r.take().empty());
    r.shown_frame(0, 0);

    r.click({150, 110});
    ASSERT_TRUE(combo->list_open());
    EXPECT_TRUE(combo->list_view()->selected(1)); // the current item is marked
    drop_down_click(r.rig, *combo, 2);            // the third item
    EXPECT_EQ(combo->selected(), 2);
    EXPECT_EQ(r.take(), (Log{"0A00:0,0", "0A01:0,0", "0800:2,0"}));
    // Down on the last item changes nothing and sends nothing; Up moves to 1 and is told.
    r.rig.key(kKeyDown); // at the end: nothing
    r.rig.key(kKeyUp);
    EXPECT_EQ(r.take(), (Log{"0800:1,0"}));
    // An index with no item clears the selection to -1.
    combo->select(7);
    EXPECT_EQ(combo->selected(), -1);

    r.click({150, 110});
    ASSERT_TRUE(combo->list_open());
    r.take();
    const KelPoint row0 = drop_down_row(*combo, 0);
    // Destroying the box with its list open removes the list's input hook, so later screen clicks
    // on the old row reach nothing.
    combo.reset();
    EXPECT_FALSE(r.rig.gui.has_input_hook()); // the list went with its box
    r.rig.screen_event(KelEventType::ButtonDown, row0, KelButton::Left);
    r.rig.screen_event(KelEventType::ButtonUp, row0, KelButton::Left);
    EXPECT_TRUE(r.take().empty());
}

TEST(KelBmpMenuButton, APressOpensItsMenuAndTheCommandGoesDownTheChain) {
    ListRig r;
    FrameSheet sheet(24, 16, 2);
    KelMenu menu;
    menu.insert(0, "Import...", 710);
    menu.insert(1, "Export...", 711);
    KelBmpMenuButton button;
    ASSERT_TRUE(button.create(&r.probe, {10, 10}, sheet.sprite, menu));
    // The press opens the menu at once and shows the pressed frame, 1.
    r.press({15, 15});
    EXPECT_TRUE(button.pressed());
    EXPECT_TRUE(r.menus().is_open());
    EXPECT_EQ(r.shown_frame(15, 15), 1);
    // Choosing 711 releases the button, and the command, which the button does not take, goes down
    // the chain to the tail.
    r.menus().close(711);
    EXPECT_FALSE(button.pressed());
    EXPECT_EQ(r.tail.ids, (std::vector<int>{711}));
    EXPECT_EQ(r.take(), (Log{"0A00:0,0", "0A01:0,0"}));
}

TEST(KelSplitter, PositionsWithinThirtyOnePixelsOfAnEndCollapseThatSide) {
    SplitRig r(KelAxis::Horizontal, 4);
    auto& [b, first, second, bar] = r;
    // The extent is the board's height, 300.
    EXPECT_EQ(bar.extent(), 300);
    struct Case {
        int32_t asked, split;
    };
    // Within 31 pixels of an end the split goes to that end (31 to 0, 269 to 300). Otherwise it is
    // held between the first side's minimum, 50, and 300 - 60 = 240 for the second's, so 32 gives
    // 50 and 241 to 268 give 240.
    for (const Case& c : {Case{31, 0},
                          {-7, 0},
                          {32, 50},
                          {100, 100},
                          {240, 240},
                          {241, 240},
                          {268, 240},
                          {269, 300},
                          {500, 300}}) {
        bar.set_split(c.asked);
        EXPECT_EQ(bar.split(), c.split) << c.asked;
        EXPECT_EQ(first.visible_flag(), c.split > 0) << c.asked;
        EXPECT_EQ(second.visible_flag(), c.split < 300) << c.asked;
    }
    bar.set_split(100);
    // The bar is centred on the split: 100 - 4 / 2 = 98, the full width 400 across. The second
    // side starts at its bottom, 102, and takes 300 - 102 = 198.
    EXPECT_EQ(bar.position().y, 98);
    EXPECT_EQ(bar.size().height, 4);
    EXPECT_EQ(bar.size().width, 400);
    EXPECT_EQ(first.size().height, 100);
    EXPECT_EQ(second.position().y, 102);
    EXPECT_EQ(second.size().height, 198);
    // At either end the bar sits against the edge, and the remaining side takes everything beyond
    // it: 300 - 4 = 296.
    bar.set_split(0);
    EXPECT_EQ(bar.position().y, 0);
    EXPECT_EQ(second.position().y, 4);
    EXPECT_EQ(second.size().height, 296);
    bar.set_split(300);
    EXPECT_EQ(bar.position().y, 296);
    EXPECT_EQ(first.size().height, 300);
}

TEST(KelSplitter, ADragTellsEachMoveAndTheWholeAtTheEnd) {
    SplitRig r(KelAxis::Horizontal, 4);
    auto& [b, first, second, bar] = r;
    b.take();
    // y 149 lies on the bar, which spans 148 to 152 around the split at 150.
    b.rig.move({200, 149});
    EXPECT_EQ(b.rig.native()->cursors.back(), kCursorSplitRows);
    b.press({200, 149});
    // A move of 10 pixels sets the split to 160.
    b.rig.move({200, 159});
    EXPECT_EQ(bar.split(), 160);
    b.rig.move({200, 279}); // 280: within 31 pixels of the bottom
    b.release({200, 279});
    EXPECT_EQ(bar.split(), 300);
    EXPECT_FALSE(second.visible_flag());
    EXPECT_EQ(b.take(), (Log{"0A00:0,0", "7001:0,10", "7001:0,120", "7001:0,0", "7000:0,130", "0A01:0,0"}));
    // And to the top.
    bar.set_split(150);
    b.press({200, 149});
    // 30 is within 31 pixels of the top, so the first side collapses and the second stays shown.
    b.rig.move({200, 30});
    b.release({200, 30});
    EXPECT_EQ(bar.split(), 0);
    EXPECT_FALSE(first.visible_flag());
    EXPECT_TRUE(second.visible_flag());
}

TEST(KelSplitter, AResizedParentGivesTheChangeToTheSecondSideWhileItCan) {
    SplitRig r(KelAxis::Vertical, 6);
    auto& [b, first, second, bar] = r;
    // On a vertical bar, x 150 is the split itself.
    EXPECT_EQ(b.rig.window.hit_test({150, 10}), &bar);
    b.rig.move({150, 10});
    EXPECT_EQ(b.rig.native()->cursors.back(), kCursorSplitColumns);
    // Widening keeps the split at 150; the second side starts at 150 + 6 / 2 = 153 and takes the
    // rest.
    b.probe.resize({500, 300});
    bar.parent_resized();
    EXPECT_EQ(bar.split(), 150);
    EXPECT_EQ(second.size().width, 500 - 153);
    b.probe.resize({180, 300}); // the second side would be 27 wide: share equally
    bar.parent_resized();
    // The second side would be 180 - 153 = 27, below its minimum of 60, so the split moves to the
    // middle: (180 - 6) / 2 + 3 = 90.
    EXPECT_EQ(bar.split(), (180 - 6) / 2 + 3);
    bar.set_split(180);
    b.probe.resize({260, 300}); // only the first side: the bar follows the end
    bar.parent_resized();
    EXPECT_EQ(bar.split(), 260);
    // The bar sits against the end: 260 - 6 = 254.
    EXPECT_EQ(bar.position().x, 254);
    bar.set_split(0);
    b.probe.resize({400, 300});
    bar.parent_resized();
    // A collapsed first side stays at 0, and the second takes 400 - 6 = 394.
    EXPECT_EQ(bar.split(), 0);
    EXPECT_EQ(second.size().width, 394);
}

TEST(KelPanes, APaneHandsTheMouseToItsParentAndPlainRectanglesTellClicksAndMoves) {
    GuiRig rig;
    std::vector<std::string> log;
    Probe parent(&log, "parent");
    parent.create(&rig.window, at(0, 0, 400, 300));
    KelControlPane pane;
    ASSERT_TRUE(pane.create(&parent, at(10, 10, 100, 100)));
    // The pane passes its left press to the parent at the same window point, since the parent sits
    // at 0,0.
    rig.press({15, 17}, KelButton::Left, kModShift, 1000);
    rig.press({15, 17}, KelButton::Right, 0, 3000);
    ASSERT_EQ(log.size(), 1u); // the Probe takes no right press
    EXPECT_EQ(log[0], "left_down parent 15,17 m2");
    KelControlPane lonely;
    // A pane with no parent has nobody to hand the press to and returns false.
    EXPECT_FALSE(lonely.left_down({1, 1}, 0));

    KelActiveRectNotify clicks;
    KelNotifyActiveRect moves;
    ASSERT_TRUE(clicks.create(&parent, at(200, 10, 50, 50, 3)));
    ASSERT_TRUE(moves.create(&parent, at(200, 100, 50, 50)));
    parent.notes.clear();
    // Two clicks only 100 apart give two different codes; the second is the double click.
    rig.press({205, 12}, KelButton::Left, 0, 5000);
    rig.release({205, 12}, KelButton::Left, 0, 5000);
    rig.press({205, 12}, KelButton::Left, 0, 5100);
    rig.release({205, 12}, KelButton::Left, 0, 5100);
    // Moves and presses are told as points packed in the rectangle's own coordinates: 210 - 200 =
    // 10 and 120 - 100 = 20, then 11 and 21.
    rig.move({210, 120}, kModControl);
    rig.press({211, 121}, KelButton::Left, kModShift, 9000);
    Log seen;
    for (const KelNotification& n : parent.notes)
        if (n.code != kNotifyFocus) seen.push_back(describe(n));
    EXPECT_EQ(seen, (Log{"0A00:0,0", "2000:5,2", "0A01:0,0", "0A00:0,0", "2001:5,2", "0A01:0,0",
                         "1003:" + std::to_string(kel_pack_point({10, 20})) + ",1",
                         "1002:" + std::to_string(kel_pack_point({11, 21})) + ",2"}));
    // The packing round trip keeps a negative x.
    const KelPoint back = kel_unpack_point(kel_pack_point({-3, 700}));
    EXPECT_EQ(back.x, -3);
    EXPECT_EQ(back.y, 700);
}

TEST(KelActiveRectSwitcher, TheWatchedControlChoosesThePage) {
    Board b;
    KelActiveRectSwitcher switcher;
    ASSERT_TRUE(switcher.create(&b.probe, at(0, 0, 400, 300)));
    Probe pages[3];
    for (Probe& p : pages) {
        p.create(&switcher, at(0, 50, 400, 250));
        // Pages are numbered in the order they are added.
        switcher.add_page(&p);
    }
    FrameSheet sheet(20, 20, 2);
    KelBmpButton toggle;
    ASSERT_TRUE(toggle.create(&switcher, {10, 10}, sheet.sprite, 2));
    // The watched button's value chooses the page shown.
    switcher.watch(&toggle);
    pages[1].hide();
    pages[2].hide();
    EXPECT_EQ(switcher.shown_page(), 0);
    EXPECT_FALSE(pages[1].visible_flag());
    b.take();
    // The click sets the toggle to 1, so page 1 is shown and every other page is hidden.
    b.click({15, 15});
    EXPECT_EQ(switcher.shown_page(), 1);
    EXPECT_FALSE(pages[0].visible_flag());
    EXPECT_FALSE(pages[2].visible_flag());
    EXPECT_EQ(b.take(), (Log{"0A00:0,0", "1001:0,0", "0A01:0,0"})); // 0x0400 stopped here
    // With pass_on set, the watched control's notification also reaches the parent, as the extra
    // 0400 entry shows.
    switcher.set_pass_on(true);
    b.click({15, 15});
    EXPECT_EQ(switcher.shown_page(), 0);
    EXPECT_EQ(b.take(), (Log{"0A00:0,0", "0400:0,0", "1001:3,0", "0A01:0,0"}));

    // A page already shown: nothing changes, not even the others.
    pages[2].show();
    // Showing the page already shown changes nothing, so page 2, shown by hand, stays visible.
    switcher.show_page(0);
    EXPECT_TRUE(pages[2].visible_flag());
    // Past the list: no page.
    KelSelector selector;
    FrameSheet frames(10, 60, 6);
    ASSERT_TRUE(selector.create(&switcher, {300, 0}, frames.sprite));
    switcher.watch(&selector);
    selector.take_focus();
    // Page Up gives the selector a value with no page, so no page is shown.
    b.rig.key(kKeyPageUp);
    EXPECT_EQ(switcher.shown_page(), -1);
    // Another control's values pass by untouched.
    b.click({15, 15});
    EXPECT_EQ(switcher.shown_page(), -1);
}
