/*
 * Tests the menu machinery of one editor window: a popup menu asks the window's command chain for
 * each item's state on every open, then is walked by keys and pointer until an id is chosen or the
 * menu is cancelled. MenuRig builds on GuiRig and sends that chain to a Document, which records
 * every status query and command, and it keeps the ids the popup callback reports, with 0 for a
 * cancel. Further tests cover context menus from active rectangles, placement on a 1024 by 768
 * screen, release of the pointer grab, Control accelerators, and the parsing and column layout of
 * items.
 */
#include <gtest/gtest.h>

#include <map>

#include "gui/kel_keys.h"
#include "gui/kel_menu.h"
#include "tests/gui/fake_window_system.h"

using namespace kel_gui;
using namespace kel_gui_test;

namespace {

// The end of the command chain: answers the status of the commands it knows.
class Document : public KelCommandHandler {
  public:
    // Ids the document answers for; an id missing here makes query_command_status fail, and the
    // menu then greys that item.
    std::map<int, KelCommandStatus> status;
    // Ids run through do_command, in the order they arrived.
    std::vector<int> done;
    // Every id whose status was asked, answered or not, so tests can check which items were
    // queried and how often.
    std::vector<int> asked;

    // Records the id before the lookup, so unanswered ids are logged too, and returns false for
    // them.
    bool query_command_status(int id, KelCommandStatus& s) override {
        asked.push_back(id);
        auto it = status.find(id);
        if (it == status.end()) return false;
        s = it->second;
        return true;
    }
    // Accepts any id, so a chosen item always counts as handled.
    bool do_command(int id, std::string_view, std::string_view, std::string_view) override {
        done.push_back(id);
        return true;
    }
};

// Defaults give an enabled item with no mark and no new text; a mark shows only when both checked
// and radio are set.
KelCommandStatus on(bool enabled = true, bool checked = false, bool radio = false, std::string text = {}) {
    KelCommandStatus s;
    s.enabled = enabled;
    s.checked = checked;
    s.radio = radio;
    s.text = std::move(text);
    return s;
}

// The window's next handler is the document, so status queries and chosen commands from its menus
// end there.
struct MenuRig : GuiRig {
    Document doc;
    std::vector<int> chosen;
    MenuRig() { window.set_next_handler(&doc); }
    KelMenuTracker& menus() { return gui.menus(); }
    // Each choice adds its id to chosen, and a cancel adds 0; the result is false when the menu
    // does not open, as with an empty menu.
    bool open(const KelMenu& m, KelPoint p = {10, 10}) {
        return window.popup_menu(m, p, [this](int id) { chosen.push_back(id); });
    }
    // The fake native state of the window showing level i, where grab, visibility and presents are
    // counted.
    std::shared_ptr<FakeWindowState> level(int i) { return ws.state(menus().level_window(i)->id()); }
    // The centre of an item on the screen.
    KelPoint item_at(int level, int item) {
        // Item rectangles from kel_layout_menu are relative to the level's top-left, so the
        // level's screen rectangle is added; an item spanning 0..100 across and 20..40 down in a
        // level at (110, 60) has its centre at (160, 90).
        const KelRect r = menus().level_rect(level);
        const KelMenuLayout l = kel_layout_menu(menus().level_items(level));
        const KelRect ir = l.items[static_cast<std::size_t>(item)];
        return {r.left + (ir.left + ir.right) / 2, r.top + (ir.top + ir.bottom) / 2};
    }
};

// Indexes 0 to 4 are Open (10), a separator, the Recent submenu (21, 22), Exit (30) and a greyed
// item (40); the mnemonics are O, R, X and G, with F and S in the submenu.
KelMenu file_menu() {
    KelMenu recent;
    recent.insert(-1, "&First", 21);
    recent.insert(-1, "&Second", 22);
    KelMenu m;
    m.insert(-1, "&Open", 10);
    m.insert(-1, "-", 0);
    m.insert_submenu(-1, "&Recent", recent);
    m.insert(-1, "E&xit", 30);
    m.insert(-1, "&Greyed", 40);
    return m;
}

// Every id the file menu can ask about is answered, and 40 alone is disabled.
void answer_file_menu(Document& doc) {
    for (int id : {10, 21, 22, 30})
        doc.status[id] = on();
    doc.status[40] = on(false);
}

} // namespace

TEST(KelMenuStatus, TheCurrentHandlerGreysChecksAndRenamesItemsKeepingTheHint) {
    MenuRig rig;
    KelMenu sub;
    sub.insert(-1, "Deep", 6);
    KelMenu m;
    m.insert(-1, "Undo\tCtrl+Z", 1);
    m.insert(-1, "Disabled", 2);
    m.insert(-1, "Both marks", 3);
    m.insert(-1, "Only checked", 4);
    m.insert(-1, "Nobody knows", 5);
    m.insert(-1, "", 0);
    m.insert_submenu(-1, "More", sub);
    // New text replaces only the part before the tab, so "Undo\tCtrl+Z" becomes "Undo Knob
    // turn\tCtrl+Z".
    rig.doc.status[1] = on(true, false, false, "Undo Knob turn");
    rig.doc.status[2] = on(false);
    rig.doc.status[3] = on(true, true, true);
    rig.doc.status[4] = on(true, true, false);
    rig.doc.status[6] = on(true, true, true, "Deeper");

    // Status is applied to the copy the tracker shows, which is why items are read from level 0
    // and m itself is checked apart.
    ASSERT_TRUE(rig.open(m));
    const auto& items = rig.menus().level_items(0);
    EXPECT_EQ(items[0].text, "Undo Knob turn\tCtrl+Z");
    EXPECT_EQ(items[0].hint(), "Ctrl+Z");
    EXPECT_TRUE(items[0].enabled);
    EXPECT_FALSE(items[1].enabled);
    EXPECT_TRUE(items[2].checked);
    EXPECT_FALSE(items[3].checked); // a mark needs both flags
    EXPECT_FALSE(items[4].enabled); // nobody answers: it would do nothing
    // An empty text with id 0 is a separator, just as "-" is in file_menu.
    EXPECT_TRUE(items[5].separator());
    EXPECT_EQ(items[6].submenu[0].text, "Deeper");
    EXPECT_TRUE(items[6].submenu[0].checked);
    // Separators and submenu items are never asked about.
    EXPECT_EQ(rig.doc.asked, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    // The menu given is left as it was.
    EXPECT_EQ(m.item(0).text, "Undo\tCtrl+Z");

    // The menu shows up as an override-redirect window of ours, grabbing the pointer.
    auto level = rig.level(0);
    EXPECT_EQ(level->kind, KelWindowKind::Popup);
    EXPECT_TRUE(level->visible);
    EXPECT_TRUE(level->grabbed);
    // The first frame is presented only when the rig pumps its events.
    rig.gui.pump();
    EXPECT_GE(level->presents, 1);
}

// The rig's window sits at (100, 50) on the screen, so a press at (70, 60) in the window opens its
// menu at (170, 110); the same offset explains the screen points used in later tests.
TEST(KelMenuContext, IdsWithoutTextCancelBelow30000AndShowNAFromThere) {
    struct Case {
        const char* name;
        std::vector<int> ids;
        std::vector<std::string> expected; // empty: no menu
    };
    const Case cases[] = {
        {"known texts", {100, 200}, {"Copy", "Paste\tCtrl+V"}},
        {"an unknown id below 30000", {100, 29999}, {}},
        {"an unknown id from 30000", {100, 30000, 30001}, {"Copy", "N/A", "N/A"}},
        {"no ids", {}, {}},
    };
    for (const Case& c : cases) {
        MenuRig rig;
        // Ids take their text from the menu bar's context strings first; an accelerator string
        // brings its hint along after the tab.
        rig.window.menu_bar().context_strings[100] = "Copy";
        rig.window.menu_bar().accelerator_strings[200] = "Paste\tCtrl+V";
        // A context area that offers a menu at every point and hands back the ids of the current
        // case.
        struct Area : KelActiveRect {
            std::vector<int> ids;
            KelPoint asked_at{-1, -1};
            bool has_context_menu(KelPoint) override { return true; }
            bool fill_context_menu(KelPoint p, std::vector<int>& out) override {
                asked_at = p;
                out = ids;
                return true;
            }
        } area;
        area.ids = c.ids;
        area.create(&rig.window, at(50, 40, 200, 200));
        // The press lands in inner, which has no menu, so the question goes up to area, with the
        // point in area's own coordinates: 70 - 50 = 20 and 60 - 40 = 20.
        KelActiveRect inner; // without a menu of its own: it asks its parent
        inner.create(&area, at(10, 10, 50, 50));
        rig.press({70, 60}, KelButton::Right);
        EXPECT_EQ(area.asked_at.x, 20) << c.name;
        EXPECT_EQ(area.asked_at.y, 20) << c.name;
        // One unknown id under 30000 or an empty list drops the whole menu, so nothing is open and
        // there are no items to compare.
        if (c.expected.empty()) {
            EXPECT_FALSE(rig.menus().is_open()) << c.name;
            continue;
        }
        ASSERT_TRUE(rig.menus().is_open()) << c.name;
        std::vector<std::string> texts;
        for (const auto& item : rig.menus().level_items(0))
            texts.push_back(item.text);
        EXPECT_EQ(texts, c.expected) << c.name;
        // At the pointer, on the screen.
        EXPECT_EQ(rig.menus().level_rect(0).left, 170) << c.name;
        EXPECT_EQ(rig.menus().level_rect(0).top, 110) << c.name;
    }
    // Without a context menu anywhere, a right press opens nothing.
    MenuRig rig;
    rig.press({70, 60}, KelButton::Right);
    EXPECT_FALSE(rig.menus().is_open());
}

// Before any key nothing is highlighted: Down goes to item 0, Up goes to the last item (the greyed
// one), and Right or Enter on a submenu opens it with its first item highlighted.
TEST(KelMenuTracking, ArrowsEnterEscapeAndMnemonicsWalkTheMenu) {
    struct Case {
        const char* name;
        std::vector<uint32_t> keys;
        std::vector<int> chosen; // empty: still open
        int levels;              // open levels afterwards
    };
    const Case cases[] = {
        {"down skips the separator into a submenu",
         {kKeyDown, kKeyDown, kKeyRight, kKeyDown, kKeyEnter},
         {22},
         0},
        {"up wraps to the last item", {kKeyUp, kKeyUp, kKeyEnter}, {30}, 0},
        {"enter on a greyed item does nothing", {kKeyUp, kKeyEnter}, {}, 1},
        {"enter opens a submenu", {kKeyDown, kKeyDown, kKeyEnter}, {}, 2},
        {"left closes the submenu only", {'R', kKeyLeft}, {}, 1},
        {"escape closes the submenu only", {'R', kKeyEscape}, {}, 1},
        {"escape at the top cancels", {kKeyEscape}, {0}, 0},
        {"a mnemonic chooses", {'X'}, {30}, 0},
        {"a mnemonic opens a submenu", {'R', 'S'}, {22}, 0},
        {"a greyed mnemonic does nothing", {'G'}, {}, 1},
        {"other keys are swallowed", {kKeyTab, 'Q', kKeyPageDown}, {}, 1},
    };
    for (const Case& c : cases) {
        MenuRig rig;
        answer_file_menu(rig.doc);
        ASSERT_TRUE(rig.open(file_menu()));
        auto level = rig.level(0);
        std::vector<std::string> log;
        // The probe logs every key it gets, so an empty log shows the menu swallowed them all
        // while it was open.
        Probe field(&log, "field"); // holds the focus: keys must not reach it while the menu is open
        field.create(&rig.window, at(0, 0, 10, 10));
        field.set_focusable(true);
        field.take_focus();
        rig.doc.status[40] = on(false);
        for (uint32_t k : c.keys)
            rig.key(k);
        EXPECT_EQ(rig.chosen, c.chosen) << c.name;
        EXPECT_EQ(rig.menus().level_count(), c.levels) << c.name;
        EXPECT_TRUE(log.empty()) << c.name;
        // The grab lasts exactly as long as no id has been reported; closing only a submenu keeps
        // level 0 grabbed.
        EXPECT_EQ(level->grabbed, c.chosen.empty()) << c.name;
    }
}

TEST(KelMenuTracking, ThePointerHighlightsOpensSubmenusAndChoosesOnRelease) {
    MenuRig rig;
    answer_file_menu(rig.doc);
    ASSERT_TRUE(rig.open(file_menu(), {10, 10}));
    const KelPoint open_at{110, 60};
    // The release of the press that opened the menu chooses nothing.
    rig.screen_event(KelEventType::ButtonUp, open_at, KelButton::Right);
    EXPECT_TRUE(rig.menus().is_open());
    EXPECT_TRUE(rig.chosen.empty());

    rig.screen_event(KelEventType::Motion, rig.item_at(0, 2));
    EXPECT_EQ(rig.menus().highlighted(0), 2);
    ASSERT_EQ(rig.menus().level_count(), 2); // hovering a submenu opens it
    const KelRect top = rig.menus().level_rect(0), sub = rig.menus().level_rect(1);
    // A submenu may overlap its parent by at most 4 pixels.
    EXPECT_GE(sub.left, top.right - 4); // beside its parent
    rig.screen_event(KelEventType::Motion, rig.item_at(1, 0));
    EXPECT_EQ(rig.menus().highlighted(1), 0);
    rig.screen_event(KelEventType::Motion, rig.item_at(0, 0));
    EXPECT_EQ(rig.menus().level_count(), 1); // another item of the parent closes it

    // A release on a greyed item or a separator keeps the menu open.
    rig.screen_event(KelEventType::ButtonUp, rig.item_at(0, 4), KelButton::Left);
    rig.screen_event(KelEventType::ButtonUp, rig.item_at(0, 1), KelButton::Left);
    EXPECT_TRUE(rig.menus().is_open());

    // Hovering Recent reopens the submenu, and the release on its second item then chooses 22.
    rig.screen_event(KelEventType::Motion, rig.item_at(0, 2));
    rig.screen_event(KelEventType::ButtonUp, rig.item_at(1, 1), KelButton::Left);
    EXPECT_EQ(rig.chosen, (std::vector<int>{22}));
    EXPECT_FALSE(rig.menus().is_open());
    // Once the choice is made every popup window is destroyed, not only hidden.
    EXPECT_TRUE(rig.ws.alive(KelWindowKind::Popup).empty());

    // A press outside every level cancels, and reaches nothing below.
    std::vector<std::string> log;
    Probe under(&log, "under");
    // This probe spans (300, 250) to (400, 300) on the screen, so the press at (320, 270) falls on
    // it and outside the menu; the cancel adds 0, and the empty log shows the press was not passed
    // on.
    under.create(&rig.window, at(200, 200, 100, 50));
    ASSERT_TRUE(rig.open(file_menu(), {10, 10}));
    rig.screen_event(KelEventType::ButtonDown, {320, 270}, KelButton::Left);
    EXPECT_EQ(rig.chosen, (std::vector<int>{22, 0}));
    EXPECT_TRUE(log.empty());
}

TEST(KelMenuTracking, MenusStayInsideTheScreen) {
    struct Case {
        const char* name;
        KelPoint at; // on the screen
        bool flips_x, flips_y;
    };
    const Case cases[] = {
        {"room everywhere", {100, 100}, false, false},
        {"at the right edge", {1020, 100}, true, false},
        {"at the bottom", {100, 760}, false, true},
        {"in the corner", {1023, 767}, true, true},
    };
    for (const Case& c : cases) {
        MenuRig rig;
        answer_file_menu(rig.doc);
        // The point is given in window coordinates, so moving it back by the window's (100, 50)
        // makes the menu open at c.at on the screen.
        ASSERT_TRUE(rig.open(file_menu(), {c.at.x - 100, c.at.y - 50}));
        const KelRect r = rig.menus().level_rect(0);
        EXPECT_GE(r.left, 0) << c.name;
        EXPECT_GE(r.top, 0) << c.name;
        EXPECT_LE(r.right, 1024) << c.name;
        EXPECT_LE(r.bottom, 768) << c.name;
        // Without room the menu flips over the point: its right edge lands on the point instead of
        // its left, and on the bottom edge its top moves off the point.
        EXPECT_EQ(r.left == c.at.x, !c.flips_x) << c.name;
        EXPECT_EQ(r.right == c.at.x, c.flips_x) << c.name;
        EXPECT_EQ(r.top == c.at.y, !c.flips_y) << c.name;
        // The native window is where the menu is.
        EXPECT_EQ(rig.level(0)->rect.left, r.left) << c.name;
        EXPECT_EQ(rig.level(0)->rect.bottom, r.bottom) << c.name;
        // A submenu that finds no room to the right opens on the left.
        rig.key('R');
        ASSERT_EQ(rig.menus().level_count(), 2);
        const KelRect s = rig.menus().level_rect(1);
        EXPECT_LE(s.right, 1024) << c.name;
        EXPECT_LE(s.bottom, 768) << c.name;
        EXPECT_GE(s.left, 0) << c.name;
        if (c.flips_x) {
            // After a flip to the left, the submenu opens on its parent's left side, overlapping
            // by at most 4 pixels.
            EXPECT_LE(s.right, r.left + 4) << c.name;
        }
    }
    // A menu larger than the screen starts at its top-left corner.
    EXPECT_EQ(kel_place_menu({300, 900}, {50, 50}, 50, 50, {0, 0, 1024, 768}).y, 0);
    EXPECT_EQ(kel_place_menu({2000, 100}, {50, 50}, 50, 50, {0, 0, 1024, 768}).x, 0);
}

TEST(KelMenuTracking, TheGrabIsReleasedWhenTheMenuOrTheEditorCloses) {
    enum class How { Choose, Cancel, Destroy, ServerDestroys, CloseRequest, AnotherMenu };
    struct Case {
        const char* name;
        How how;
        std::vector<int> chosen;
    };
    const Case cases[] = {
        {"chosen", How::Choose, {10}},
        {"cancelled", How::Cancel, {0}},
        {"the editor closes", How::Destroy, {}},
        {"the editor's window is destroyed", How::ServerDestroys, {}},
        {"the editor is asked to close", How::CloseRequest, {}},
        {"another menu opens", How::AnotherMenu, {0}},
    };
    for (const Case& c : cases) {
        MenuRig rig;
        answer_file_menu(rig.doc);
        ASSERT_TRUE(rig.open(file_menu()));
        auto level = rig.level(0);
        // Every way of ending below must release this grab exactly once, whether or not an id is
        // reported.
        ASSERT_TRUE(level->grabbed);
        switch (c.how) {
        case How::Choose:
            rig.key('O');
            break;
        case How::Cancel:
            rig.key(kKeyEscape);
            break;
        case How::Destroy:
            rig.window.destroy();
            break;
        // A Destroyed event for the editor's own window, as if the server had removed it.
        case How::ServerDestroys: {
            KelEvent e = rig.event(KelEventType::Destroyed);
            rig.send(e);
            break;
        }
        case How::CloseRequest:
            rig.send(rig.event(KelEventType::CloseRequest));
            break;
        case How::AnotherMenu:
            // Opening a second menu first cancels the first one, which reports 0.
            ASSERT_TRUE(rig.open(file_menu()));
            break;
        }
        EXPECT_FALSE(level->grabbed) << c.name;
        EXPECT_EQ(level->releases, 1) << c.name;
        EXPECT_FALSE(level->alive) << c.name;
        EXPECT_EQ(rig.chosen, c.chosen) << c.name;
    }
}

TEST(KelMenuTracking, AMenuWhoseWindowTheServerDestroyedClosesWithoutCallingIt) {
    MenuRig rig;
    answer_file_menu(rig.doc);
    ASSERT_TRUE(rig.open(file_menu()));
    auto level = rig.level(0);
    // The level's window is marked dead before its Destroyed event arrives, so closing must not
    // call release on it; the callback still reports a cancel.
    level->alive = false;
    KelEvent gone;
    gone.type = KelEventType::Destroyed;
    gone.window = level->id;
    rig.send(gone);
    EXPECT_FALSE(rig.menus().is_open());
    EXPECT_EQ(level->releases, 0);
    EXPECT_EQ(rig.chosen, (std::vector<int>{0}));
}

TEST(KelMenuTracking, AChosenCommandGoesToTheCurrentHandlerAndRepaints) {
    MenuRig rig;
    answer_file_menu(rig.doc);
    // No callback is given here, so the choice is only seen through the command reaching the
    // document.
    ASSERT_TRUE(rig.window.popup_menu(file_menu(), {10, 10}));
    rig.key('O');
    EXPECT_EQ(rig.doc.done, (std::vector<int>{10}));
    // Damage from running the command is painted at the end of the same pump that handled the key.
    ASSERT_EQ(rig.window.pending_damage().size(), 0u); // painted at the end of that pump
    EXPECT_EQ(rig.native()->last_dirty[0].right, 400);
    // An empty menu does not open.
    EXPECT_FALSE(rig.window.popup_menu(KelMenu(), {10, 10}));
}

TEST(KelAccelerators, AShortcutAsksTheStatusFirstAndIsDroppedWhenDisabled) {
    MenuRig rig;
    KelMenu edit;
    // Giving a key and a menu bar adds "\tCtrl+" and the key to the text and registers an
    // accelerator under the upper-case key.
    ASSERT_TRUE(edit.insert(-1, "Save", 7, 's', &rig.window.menu_bar()));
    EXPECT_EQ(edit.item(0).text, "Save\tCtrl+s");
    ASSERT_EQ(rig.window.menu_bar().accelerators.size(), 1u);
    EXPECT_EQ(rig.window.menu_bar().accelerators[0].key, uint32_t('S'));
    // A key that is not a letter, or a missing bar, makes insert fail and adds no item, so the
    // count stays at 1.
    EXPECT_FALSE(edit.insert(-1, "Bad", 8, '%', &rig.window.menu_bar()));
    EXPECT_FALSE(edit.insert(-1, "No bar", 9, 'n', nullptr));
    EXPECT_EQ(edit.count(), 1);

    std::vector<std::string> log;
    Probe field(&log, "field");
    field.create(&rig.window, at(0, 0, 10, 10));
    field.set_focusable(true);
    field.take_focus();
    // Settles the focus change before the loop resets presents and counts them.
    rig.gui.pump();

    struct Case {
        const char* name;
        bool known, enabled;
        uint32_t modifiers;
        bool runs;
    };
    const Case cases[] = {
        {"enabled", true, true, kModControl, true},
        {"disabled", true, false, kModControl, false},
        {"unanswered", false, true, kModControl, false},
        {"without Control it is a plain key", true, true, 0, false},
        {"with Shift too it is another key", true, true, kModControl | kModShift, false},
    };
    for (const Case& c : cases) {
        rig.doc.status.clear();
        rig.doc.done.clear();
        rig.doc.asked.clear();
        log.clear();
        if (c.known) rig.doc.status[7] = on(c.enabled);
        rig.native()->presents = 0;
        rig.key('S', c.modifiers);
        EXPECT_EQ(rig.doc.done, c.runs ? std::vector<int>{7} : std::vector<int>{}) << c.name;
        // Only Control alone makes an accelerator; Shift added, or no modifier, makes a plain key
        // that goes to the focused field without a status query.
        const bool accelerator = c.modifiers == kModControl;
        EXPECT_EQ(rig.doc.asked.size(), accelerator ? 1u : 0u) << c.name;
        // An accelerator, run or dropped, never reaches the focused rectangle as a key.
        EXPECT_EQ(log.empty(), accelerator) << c.name;
        // Exactly one frame is presented after a command runs, and none after a dropped shortcut.
        EXPECT_EQ(rig.native()->presents, c.runs ? 1 : 0) << c.name;
    }
}

TEST(KelMenuData, ItemsParseTheirLabelHintAndMnemonic) {
    struct Case {
        const char* text;
        const char* label;
        const char* hint;
        char mnemonic;
    };
    // A single & marks the next character as the mnemonic, which comes back in upper case; &&
    // stands for a literal &; a trailing & or a & before - gives no mnemonic; a tab splits off the
    // hint.
    const Case cases[] = {
        {"&Open", "Open", "", 'O'},
        {"E&xit\tAlt+F4", "Exit", "Alt+F4", 'X'},
        {"Save && Quit", "Save & Quit", "", 0},
        {"&&&Both", "&Both", "", 'B'},
        {"Trailing&", "Trailing&", "", 0},
        {"&1 Recent", "1 Recent", "", '1'},
        {"&-dash", "-dash", "", 0},
    };
    for (const Case& c : cases) {
        KelMenuItem item;
        item.text = c.text;
        EXPECT_EQ(item.label(), c.label) << c.text;
        EXPECT_EQ(item.hint(), c.hint) << c.text;
        EXPECT_EQ(item.mnemonic(), c.mnemonic) << c.text;
    }
    // An item that starts a column puts itself and what follows beside the first column.
    KelMenu cols;
    cols.insert(-1, "One", 1);
    cols.insert(-1, "Two", 2);
    // The final true argument makes Three start a new column, so it sits at the top, to the right
    // of the first column.
    cols.insert(-1, "Three", 3, 0, nullptr, true);
    const KelMenuLayout l = kel_layout_menu(cols.items());
    EXPECT_EQ(l.items[1].top, l.items[0].bottom);
    EXPECT_EQ(l.items[2].top, l.items[0].top);
    EXPECT_GT(l.items[2].left, l.items[0].right);
    EXPECT_GE(l.size.width, l.items[2].right);
    EXPECT_GE(l.size.height, l.items[1].bottom);

    KelMenu m = file_menu();
    // find also looks inside submenus, and returns null for an id that is absent.
    EXPECT_EQ(m.find(22)->text, "&Second");
    EXPECT_EQ(m.find(99), nullptr);
    EXPECT_EQ(m.submenu(2).count(), 2);
    // submenu of an item that has none gives an empty menu.
    EXPECT_EQ(m.submenu(0).count(), 0);
}
