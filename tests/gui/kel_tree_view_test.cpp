#include <gtest/gtest.h>

#include "framework/dialogs.h"
#include "gui/kel_keys.h"
#include "gui/kel_tree_view.h"
#include "gui/kel_utf8.h"
#include "tests/gui/control_fixtures.h"

using namespace kel_gui;
using namespace kel_gui_test;

namespace {

// An item with a name; a container loads the names in `later` each time it is expanded.
class Item : public KelTreeViewItem {
  public:
    Item(std::string name, bool container = false, std::vector<std::string> later = {})
        : name_(std::move(name)), container_(container), later_(std::move(later)) {}
    std::string text() const override { return name_; }
    int32_t image() const override { return container_ ? 0 : 3; }
    int32_t selected_image() const override { return container_ ? 7 : 3; }
    bool is_container() const override { return container_; }
    bool has_children() const override { return container_ ? !later_.empty() : false; }
    bool is_editable() const override { return editable; }
    bool may_be_deleted() const override { return deletable; }
    bool expanding() override {
        ++loads;
        std::vector<std::unique_ptr<KelTreeViewItem>> items;
        for (const std::string& n : later_)
            items.push_back(std::make_unique<Item>(n));
        view()->insert_children(this, std::move(items));
        return true;
    }
    void label_edit_begins() override { log.push_back("begin"); }
    bool set_text(const std::string& t) override {
        log.push_back("set " + t);
        if (t.empty()) return false;
        name_ = t;
        return true;
    }
    void label_edit_cancelled() override { log.push_back("cancel"); }

    bool editable = true;
    bool deletable = true;
    int loads = 0;
    std::vector<std::string> log;

  private:
    std::string name_;
    bool container_;
    std::vector<std::string> later_;
};

struct TreeRig : Board {
    KelTreeView tree;

    explicit TreeRig(bool multi = true) {
        tree.create(&probe, at(0, 0, 300, 200), multi);
        rig.gui.pump();
    }
    Item* add(const std::string& name, KelTreeViewItem* parent = nullptr, bool container = false,
              std::vector<std::string> later = {}) {
        return static_cast<Item*>(
            tree.insert(parent, std::make_unique<Item>(name, container, std::move(later))));
    }
    // Items "0".."n-1" at the top.
    std::vector<Item*> flat(int n) {
        std::vector<Item*> out;
        for (int i = 0; i < n; ++i)
            out.push_back(add(std::to_string(i)));
        return out;
    }
    KelPoint label_point(const KelTreeViewItem* item) {
        const KelRect r = tree.label_rect(item);
        return {r.left + 3, (r.top + r.bottom) / 2};
    }
    std::vector<std::string> selected() const {
        std::vector<std::string> out;
        for (KelTreeViewItem* i : tree.selected_items())
            out.push_back(i->text());
        return out;
    }
    int selection_notes() {
        int n = 0;
        for (const std::string& s : take())
            if (s.rfind("3000:", 0) == 0) ++n;
        return n;
    }
};

using Names = std::vector<std::string>;

} // namespace

TEST(KelTreeView, SiblingsSortByLeadingNumberThenByText) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"9", "10", true},
        {"10", "9", false},
        {"10", "Alpha", true},
        {"9 Rhodes", "10 Rhodes", true},
        {"007", "7", true},                   // the same number: by text
        {"99999999999999999999", "9", false}, // longer than any integer type, still a number
        {"12345678901234567890", "12345678901234567891", true},
        {"Alpha", "Beta", true},
        {"", "A", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kel_tree_label_less(c.a, c.b), c.less) << c.a << " < " << c.b;

    TreeRig t;
    Item* folder = t.add("Folder", nullptr, true, {"Alpha", "10", "9", "2 Pianos", "100"});
    ASSERT_TRUE(folder->expand());
    Names order;
    for (const auto& c : folder->children())
        order.push_back(c->text());
    EXPECT_EQ(order, (Names{"2 Pianos", "9", "10", "100", "Alpha"}));
}

TEST(KelTreeView, ChildrenLoadAtEachExpansionAndGoAtCollapse) {
    TreeRig t;
    Item* folder = t.add("Folder", nullptr, true, {"a", "b"});
    Item* empty = t.add("Empty", nullptr, true);
    EXPECT_EQ(t.tree.row_count(), 2);
    EXPECT_TRUE(folder->children_mark());
    EXPECT_FALSE(empty->children_mark()); // no button on an empty container

    t.tree.select(folder);
    t.rig.key(kKeyRight); // expands
    EXPECT_EQ(folder->loads, 1);
    EXPECT_EQ(t.tree.row_count(), 4);
    EXPECT_FALSE(folder->expand()); // already open
    t.rig.key(kKeyRight);           // to the first child
    EXPECT_EQ(t.selected(), (Names{"a"}));
    t.rig.key(kKeyLeft); // to the parent
    EXPECT_EQ(t.selected(), (Names{"Folder"}));
    t.rig.key(kKeyDown);
    t.rig.key(kKeyDown); // "b" is the caret when its parent collapses
    t.tree.select(folder->children()[1].get());
    ASSERT_TRUE(folder->collapse());
    EXPECT_TRUE(folder->children().empty());
    EXPECT_EQ(t.tree.row_count(), 2);
    EXPECT_EQ(t.tree.caret(), folder); // the caret came up
    EXPECT_EQ(t.selected(), (Names{"Folder"}));
    EXPECT_FALSE(folder->collapse()); // already closed

    // The expand button toggles with the mouse.
    const KelRect label = t.tree.label_rect(folder);
    const KelPoint button{KelTreeView::kIndent / 2, (label.top + label.bottom) / 2};
    t.click(button);
    EXPECT_TRUE(folder->is_expanded());
    EXPECT_EQ(folder->loads, 2);
    t.click(button);
    EXPECT_FALSE(folder->is_expanded());
}

TEST(KelTreeView, KeyboardSelectionExtendsFromTheAnchor) {
    struct Step {
        uint32_t key;
        uint32_t mods;
        Names selected;
        const char* caret;
    };
    const Step steps[] = {
        {kKeyDown, kModShift, {"1", "2"}, "2"},
        {kKeyDown, kModShift, {"1", "2", "3"}, "3"},
        {kKeyUp, kModShift, {"1", "2", "3"}, "2"}, // back over the run: all three stay
        {kKeyUp, kModShift, {"1", "2", "3"}, "1"},
        {kKeyUp, kModShift, {"0", "1"}, "0"}, // onto an unselected item: the run from the anchor
        {kKeyEnd, 0, {"9"}, "9"},
        {kKeyPageUp, kModShift, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, "0"},
        {kKeyDown, 0, {"1"}, "1"}, // without Shift one item again
        {kKeyHome, 0, {"0"}, "0"},
        {kKeyUp, 0, {"0"}, "0"}, // nothing above
    };
    TreeRig t;
    const auto items = t.flat(10);
    t.tree.select(items[1]);
    t.take();
    for (const Step& s : steps) {
        t.rig.key(s.key, s.mods);
        EXPECT_EQ(t.selected(), s.selected) << s.key << " " << s.mods;
        ASSERT_NE(t.tree.caret(), nullptr);
        EXPECT_EQ(t.tree.caret()->text(), s.caret) << s.key;
    }
    EXPECT_EQ(t.tree.anchor()->text(), "0");
    // "+", "=", "-" and Tab are the window's: they go on to the parent's chain.
    std::vector<std::string> log;
    for (uint32_t k : {kKeyPlusPad, kKeyEquals, kKeyMinus, kKeyTab})
        t.rig.key(k);
    EXPECT_EQ(t.selected(), (Names{"0"}));
}

TEST(KelTreeView, MouseSelectsTogglesAndExtends) {
    TreeRig t;
    const auto items = t.flat(5);
    t.click(t.label_point(items[0]));
    t.click(t.label_point(items[2]), kModShift);
    EXPECT_EQ(t.selected(), (Names{"0", "1", "2"}));
    // A Control press changes nothing until the release; then only that item flips.
    t.press(t.label_point(items[1]), kModControl);
    EXPECT_EQ(t.selected(), (Names{"0", "1", "2"}));
    t.release(t.label_point(items[1]), kModControl);
    EXPECT_EQ(t.selected(), (Names{"0", "2"}));
    EXPECT_EQ(t.tree.caret(), items[1]);
    t.click(t.label_point(items[4]), kModControl);
    EXPECT_EQ(t.selected(), (Names{"0", "2", "4"}));
    // A press on a selected item keeps the selection (a drag may take it all); its release
    // leaves that item alone.
    t.press(t.label_point(items[2]));
    EXPECT_EQ(t.selected(), (Names{"0", "2", "4"}));
    t.release(t.label_point(items[2]));
    EXPECT_EQ(t.selected(), (Names{"2"}));
    // A press beside every item clears the selection.
    t.click({250, 150});
    EXPECT_TRUE(t.selected().empty());

    // Without multi-selection Control and Shift do not gather.
    TreeRig single(false);
    const auto more = single.flat(3);
    single.click(single.label_point(more[0]));
    single.click(single.label_point(more[2]), kModShift);
    single.click(single.label_point(more[1]), kModControl);
    EXPECT_EQ(single.selected(), (Names{"1"}));
}

TEST(KelTreeView, AClickOnTheSelectedLabelEditsAfterTheDoubleClickTimeUnlessADoubleClickCame) {
    TreeRig t;
    const auto items = t.flat(3);
    t.click(t.label_point(items[1])); // selects: no edit armed
    t.rig.advance(600);
    EXPECT_FALSE(t.tree.editing());

    // A double-click on the selected label activates and never edits.
    t.take();
    t.double_click(t.label_point(items[1]));
    t.rig.advance(600);
    EXPECT_FALSE(t.tree.editing());
    const auto notes = t.take();
    EXPECT_NE(std::find(notes.begin(), notes.end(), "3001:0,0"), notes.end());

    // A single click on it edits once the double-click time has passed.
    t.click(t.label_point(items[1]));
    t.rig.advance(400);
    EXPECT_FALSE(t.tree.editing());
    t.rig.advance(200);
    EXPECT_TRUE(t.tree.editing());
    EXPECT_EQ(t.tree.edit_box().text(), "1");
    EXPECT_EQ(items[1]->log, (Names{"begin"}));

    // A click on the icon of a selected item never edits, nor does one on a read-only item.
    t.rig.key(kKeyEscape);
    items[2]->editable = false;
    t.click(t.label_point(items[2]));
    t.click(t.label_point(items[2]));
    t.rig.advance(1000);
    EXPECT_FALSE(t.tree.editing());
    t.rig.key(kKeyF2);
    EXPECT_FALSE(t.tree.editing());
}

TEST(KelTreeView, LabelEditsCommitWithEnterAndCancelWithEscape) {
    TreeRig t;
    Item* a = t.add("Alpha");
    Item* b = t.add("Beta");
    t.tree.select(b);
    t.rig.key(kKeyF2);
    ASSERT_TRUE(t.tree.editing());
    t.tree.edit_box().select_all();
    t.tree.edit_box().replace_selection("Aardvark");
    t.rig.key(kKeyEnter);
    EXPECT_FALSE(t.tree.editing());
    EXPECT_EQ(b->text(), "Aardvark");
    EXPECT_EQ(t.tree.item_at_row(0), b); // sorted again
    EXPECT_TRUE(t.tree.has_focus());

    t.rig.key(kKeyF2);
    t.tree.edit_box().replace_selection("Zebra");
    t.rig.key(kKeyEscape);
    EXPECT_EQ(b->text(), "Aardvark");
    EXPECT_EQ(b->log, (Names{"begin", "set Aardvark", "begin", "cancel"}));

    // An empty label the item refuses leaves it as it was.
    t.rig.key(kKeyF2);
    t.tree.edit_box().select_all();
    t.tree.edit_box().replace_selection("");
    t.rig.key(kKeyEnter);
    EXPECT_EQ(b->text(), "Aardvark");

    // 100 KB of text with line breaks and bytes that are no UTF-8: the item gets one line of
    // valid text no longer than a label may be.
    std::string big;
    while (big.size() < 100 * 1024)
        big += "name\n\xff\xc3(";
    t.rig.key(kKeyF2);
    t.tree.edit_box().select_all();
    t.tree.edit_box().replace_selection(big);
    t.rig.key(kKeyEnter);
    const std::string got = b->text();
    EXPECT_LE(got.size(), static_cast<std::size_t>(kLabelMax));
    EXPECT_GT(got.size(), 100u);
    EXPECT_EQ(got.find('\n'), std::string::npos);
    EXPECT_TRUE(kel_is_valid_utf8(got));

    // A click elsewhere ends an edit with its text.
    t.tree.select(a);
    t.rig.key(kKeyF2);
    t.tree.edit_box().select_all();
    t.tree.edit_box().replace_selection("Omega");
    t.click({250, 150});
    t.rig.advance(100);
    EXPECT_FALSE(t.tree.editing());
    EXPECT_EQ(a->text(), "Omega");

    // Several selected items: no edit.
    t.click(t.label_point(a));
    t.click(t.label_point(b), kModShift);
    t.rig.key(kKeyF2);
    EXPECT_FALSE(t.tree.editing());
}

TEST(KelTreeView, DeleteReportsTheItemThatMayNotGo) {
    TreeRig t;
    const auto items = t.flat(4);
    items[2]->deletable = false;
    kel_headless_message_box().clear();
    t.tree.select(items[1]);
    t.take();
    t.rig.key(kKeyDelete);
    EXPECT_EQ(t.take(), (Log{"3004:1,0"}));

    t.rig.key(kKeyDown, kModShift);
    t.rig.key(kKeyDown, kModShift);
    t.take();
    t.rig.key(kKeyDelete);
    EXPECT_TRUE(t.take().empty());
    auto shown = kel_headless_message_box().shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "\"2\" cannot be deleted. Please change your selection.");

    t.tree.select(items[2]);
    EXPECT_FALSE(t.tree.delete_request(true));
    shown = kel_headless_message_box().shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].text, "\"2\" cannot be deleted.");
    kel_headless_message_box().clear();
}

TEST(KelTreeView, RemovingItemsForgetsThemAndTheWheelScrolls) {
    TreeRig t;
    const auto items = t.flat(100);
    t.tree.select(items[3]);
    t.rig.key(kKeyDown, kModShift);
    t.tree.remove(items[3]);
    EXPECT_EQ(t.selected(), (Names{"4"}));
    EXPECT_EQ(t.tree.anchor(), nullptr);
    t.rig.key(kKeyDown, kModShift); // a lost anchor starts again from the caret
    EXPECT_EQ(t.selected(), (Names{"4", "5"}));

    EXPECT_EQ(t.tree.scroll_offset().y, 0);
    t.rig.wheel({100, 100}, 0, -3);
    EXPECT_EQ(t.tree.scroll_offset().y, 3 * kWheelStep);
    t.rig.key(kKeyEnd);
    EXPECT_EQ(t.tree.scroll_offset().y, t.tree.max_scroll(KelAxis::Vertical));
    t.tree.clear_items();
    EXPECT_EQ(t.tree.caret(), nullptr);
    EXPECT_EQ(t.tree.row_count(), 0);
}

TEST(KelTreeView, IconsComeFromTheOwnersStripSelectedOnesFromTheirOwnFrame) {
    TreeRig t;
    FrameSheet sheet(16, 16, 12);
    t.tree.set_icons(&sheet.sprite);
    Item* folder = t.add("Folder", nullptr, true, {"x"});
    Item* preset = t.add("Preset");
    const auto icon_frame = [&](const KelTreeViewItem* item) {
        const KelRect label = t.tree.label_rect(item);
        return t.shown_frame(label.left - 10, (label.top + label.bottom) / 2);
    };
    EXPECT_EQ(icon_frame(folder), 0);
    EXPECT_EQ(icon_frame(preset), 3);
    t.tree.select(folder);
    EXPECT_EQ(icon_frame(folder), 7);
    // An icon number the strip lacks falls back to a drawn mark rather than nothing.
    t.tree.set_icons(nullptr);
    EXPECT_EQ(icon_frame(folder), -1);
}

namespace {

// A container that takes drops when told to, and notes what it was given.
class Bin : public Item {
  public:
    Bin(std::string name, bool takes) : Item(std::move(name), true), takes_(takes) {}
    int32_t drag_over(const KelDataObject& data) override {
        const std::string* text = data.get("ids");
        return takes_ && text ? 4 : 1;
    }
    int32_t drop(const KelDataObject& data) override {
        dropped = *data.get("ids");
        return 4;
    }
    std::string dropped;

  private:
    bool takes_;
};

// The view's owner: fills the drag data with the items' data, or refuses.
class DragOwner : public KelActiveRect {
  public:
    bool notify(const KelNotification& r) override {
        if (r.code == kNotifyTreeFillDrag) {
            if (!fills) return false;
            auto* tree = static_cast<KelTreeView*>(r.sender);
            const std::string* before = tree->drag_data()->get("ids");
            tree->drag_data()->set("ids", (before ? *before : "") + tree->notified_item()->text() + ";");
            return true;
        }
        if (r.code == kNotifyTreeDragDone) done.push_back(r.value1);
        return true;
    }
    bool fills = true;
    std::vector<int32_t> done;
};

} // namespace

// A view that drags, under an owner that fills the data.
struct DragRig {
    GuiRig rig;
    DragOwner owner;
    KelTreeView tree;
    DragRig() {
        owner.create(&rig.window, at(0, 0, 400, 300));
        tree.create(&owner, at(0, 0, 300, 200), true, true, true);
    }
};

TEST(KelTreeViewDrag, SelectedItemsDragOntoAContainerThatTakesThem) {
    DragRig d;
    GuiRig& rig = d.rig;
    DragOwner& owner = d.owner;
    KelTreeView& tree = d.tree;
    auto* takes = static_cast<Bin*>(tree.insert(nullptr, std::make_unique<Bin>("A takes", true)));
    tree.insert(nullptr, std::make_unique<Bin>("B refuses", false));
    auto* x = tree.insert(nullptr, std::make_unique<Item>("x"));
    auto* y = tree.insert(nullptr, std::make_unique<Item>("y"));
    const auto point = [&](KelTreeViewItem* i) {
        const KelRect r = tree.label_rect(i);
        return KelPoint{r.left + 3, (r.top + r.bottom) / 2};
    };
    tree.select(x);
    tree.take_focus();
    rig.key(kKeyDown, kModShift);
    // A small move is no drag; a longer one starts it, with the selection's data.
    rig.press(point(x), KelButton::Left, 0, 1000);
    rig.move({point(x).x + 3, point(x).y});
    EXPECT_FALSE(tree.dragging());
    rig.move(point(tree.item_at_row(1)));
    ASSERT_TRUE(tree.dragging());
    EXPECT_EQ(*tree.drag_data()->get("ids"), "x;y;");
    EXPECT_EQ(tree.drop_target(), nullptr); // B refuses
    rig.move(point(takes));
    EXPECT_EQ(tree.drop_target(), takes);
    rig.release(point(takes), KelButton::Left, 0, 1500);
    EXPECT_FALSE(tree.dragging());
    EXPECT_EQ(takes->dropped, "x;y;");
    EXPECT_EQ(owner.done, (std::vector<int32_t>{1})); // moved
    EXPECT_EQ(tree.selected_count(), 2);              // the press on a selected item kept them

    // Escape cancels; an owner that cannot fill the data stops the drag before it starts.
    rig.press(point(y), KelButton::Left, 0, 3000);
    rig.move(point(takes));
    rig.key(kKeyEscape);
    EXPECT_FALSE(tree.dragging());
    rig.release(point(takes), KelButton::Left, 0, 3100);
    EXPECT_EQ(owner.done, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(takes->dropped, "x;y;");
    owner.fills = false;
    rig.press(point(y), KelButton::Left, 0, 5000);
    rig.move(point(takes));
    EXPECT_FALSE(tree.dragging());
    rig.release(point(takes), KelButton::Left, 0, 5100);
    // A press on an unselected item drags nothing.
    owner.fills = true;
    tree.select(y);
    rig.press(point(x), KelButton::Left, kModControl, 7000);
    rig.move(point(takes), kModControl);
    EXPECT_FALSE(tree.dragging());
    rig.release(point(takes), KelButton::Left, kModControl, 7100);
}

TEST(KelTreeViewDrag, ADragHeldByAnEdgeScrollsALineEveryTenthOfASecond) {
    DragRig d;
    GuiRig& rig = d.rig;
    DragOwner& owner = d.owner;
    KelTreeView& tree = d.tree;
    for (int i = 0; i < 100; ++i)
        tree.insert(nullptr, std::make_unique<Item>(std::to_string(i)));
    tree.select(tree.item_at_row(0));
    const KelRect r = tree.label_rect(tree.item_at_row(0));
    rig.press({r.left + 3, r.top + 5}, KelButton::Left, 0, 1000);
    const int32_t bottom = tree.visible_size().height - 3;
    rig.move({r.left + 3, bottom});
    ASSERT_TRUE(tree.dragging());
    const int32_t first = tree.scroll_offset().y;
    EXPECT_EQ(first, tree.row_height()); // the first step at once
    rig.advance(50);
    EXPECT_EQ(tree.scroll_offset().y, first);
    rig.advance(60);
    EXPECT_EQ(tree.scroll_offset().y, first + tree.row_height());
    rig.advance(1000);
    EXPECT_GE(tree.scroll_offset().y, first + 9 * tree.row_height());
    EXPECT_LE(tree.scroll_offset().y, first + 12 * tree.row_height());
    rig.release({r.left + 3, bottom}, KelButton::Left, 0, 3000);
    EXPECT_EQ(owner.done, (std::vector<int32_t>{2})); // no target: cancelled
}

TEST(KelTreeViewOwner, AnOwnerThatRebuildsOnASelectionLeavesNoItemBehind) {
    // The owner empties the view whenever the selection changes: the press, the double-click
    // and the Shift keys that told it must not touch the items that went.
    class Rebuilder : public KelActiveRect {
      public:
        bool notify(const KelNotification& r) override {
            if (r.code == kNotifyTreeSelection && tree) {
                ++rebuilds;
                KelTreeView* t = tree;
                tree = nullptr; // once: the rebuild itself announces nothing
                t->clear_items();
                t->insert(nullptr, std::make_unique<Item>("fresh"));
                tree = t;
            }
            return true;
        }
        KelTreeView* tree = nullptr;
        int rebuilds = 0;
    };
    GuiRig rig;
    Rebuilder owner;
    owner.create(&rig.window, at(0, 0, 400, 300));
    KelTreeView tree;
    tree.create(&owner, at(0, 0, 300, 200), true, true, true);
    owner.tree = &tree;
    const auto first_label = [&] {
        const KelRect r = tree.label_rect(tree.item_at_row(0));
        return KelPoint{r.left + 3, (r.top + r.bottom) / 2};
    };
    tree.insert(nullptr, std::make_unique<Item>("a"));
    rig.press(first_label(), KelButton::Left, 0, 1000);
    rig.release(first_label(), KelButton::Left, 0, 1000);
    rig.move({first_label().x + 20, first_label().y + 20}); // no drag from an item that went
    rig.press(first_label(), KelButton::Left, 0, 1100);     // the double-click's second press
    rig.release(first_label(), KelButton::Left, 0, 1100);
    rig.key(kKeyEnd);
    rig.key(kKeyUp, kModShift);
    EXPECT_GE(owner.rebuilds, 2);
    EXPECT_EQ(tree.row_count(), 1);
    EXPECT_FALSE(tree.dragging());
}
