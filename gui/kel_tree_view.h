#pragma once
// A tree view drawn by us: expand buttons and dotted lines, a 16 x 16 icon before each
// label (from an icon strip the owner gives, else plain drawn marks), a multi-selection of
// its own (a caret, an anchor, Control toggles, Shift takes the run from the anchor), label
// editing in our edit box, children loaded when an item is first expanded and sorted by
// their leading number, else by the user's locale, scroll bars and the wheel.
//
// Items are owned by the view; an owner derives from KelTreeViewItem and answers its
// questions (text, icons, container, editable...). Children are loaded again at each
// expansion: a collapse deletes them.
//
// Threads: the interface thread (the one holding the GUI lock) only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gui/kel_active_rect.h"
#include "gui/kel_data_object.h"
#include "gui/kel_edit.h"

namespace kel_gui {

class KelSprite;
class KelTreeView;

// Notifications a tree view sends its parent. The item concerned is notified_item().
enum KelTreeNotifyCode : int32_t {
    kNotifyTreeSelection = 0x3000, // the selection changed
    kNotifyTreeActivated = 0x3001, // an item was activated (double-click, Enter); value1: its datum
    kNotifyTreeFillDrag = 0x3002, // fill drag_data() for a dragged item; value1: its datum, value2: its index
                                  // among the dragged; an answer of false (not handled) stops the drag
    kNotifyTreeDragDone = 0x3003, // the drag ended; value1: 0 copied, 1 moved, 2 cancelled, 3 failed, 4 other
    kNotifyTreeDelete = 0x3004,   // Delete pressed on a selection that may be deleted
};

class KelTreeViewItem {
  public:
    KelTreeViewItem() = default;
    virtual ~KelTreeViewItem() = default;
    KelTreeViewItem(const KelTreeViewItem&) = delete;
    KelTreeViewItem& operator=(const KelTreeViewItem&) = delete;

    // --- what a derived item answers ---
    virtual std::string text() const = 0;
    // Icon numbers in the view's icon strip.
    virtual int32_t image() const { return 0; }
    virtual int32_t selected_image() const { return 0; }
    virtual bool is_container() const { return false; }
    // Whether the item has children to show (its expand button); by default whether
    // children are loaded. A lazily loaded item answers before loading them.
    virtual bool has_children() const { return !children_.empty(); }
    // Whether the item is expanded as soon as it is inserted.
    virtual bool initially_expanded() const { return false; }
    virtual bool is_editable() const { return false; }
    virtual bool may_be_deleted() const { return false; }
    // Loads the children (KelTreeView::insert_children); false refuses the expansion.
    virtual bool expanding();
    virtual void collapsing() {}
    virtual void label_edit_begins() {}
    // The label the user typed; true when taken.
    virtual bool set_text(const std::string& text);
    virtual void label_edit_cancelled() {}
    // Items dragged over this one (a container): 1 refuses, 2 offers a copy, 4 a move.
    virtual int32_t drag_over(const KelDataObject&) { return 1; }
    // They are dropped here: what was done, as drag_over answers.
    virtual int32_t drop(const KelDataObject&) { return 1; }

    // --- state kept by the view ---
    bool is_selected() const { return selected_; }
    bool is_expanded() const { return expanded_; }
    // Expands (loading the children) or collapses (deleting them) as the user would;
    // false when it already is, or the item refuses.
    bool expand();
    bool collapse();
    // Whether the expand button shows: a container with children.
    bool children_mark() const { return is_container() && has_children(); }
    KelTreeView* view() const { return view_; }
    KelTreeViewItem* parent() const { return parent_; }
    const std::vector<std::unique_ptr<KelTreeViewItem>>& children() const { return children_; }
    int32_t datum() const { return datum_; }
    void set_datum(int32_t datum) { datum_ = datum; }
    // Tells the view the text or the icons changed.
    void refresh();

  private:
    friend class KelTreeView;
    KelTreeView* view_ = nullptr;
    KelTreeViewItem* parent_ = nullptr;
    std::vector<std::unique_ptr<KelTreeViewItem>> children_;
    int32_t datum_ = 0;
    int32_t depth_ = 0;
    int32_t row_ = -1;                // among the visible rows, -1 when hidden
    mutable int32_t text_width_ = -1; // cached, -1 when not measured
    bool selected_ = false;
    bool expanded_ = false;
};

// The order of two sibling labels: by their leading numbers when both begin with a digit
// and the numbers differ, else by the user's locale ("9" before "10" before "Alpha").
bool kel_tree_label_less(const std::string& a, const std::string& b);

class KelTreeView : public KelActiveRect {
  public:
    static constexpr int32_t kIconSize = 16;
    static constexpr int32_t kIndent = 19;

    KelTreeView();
    ~KelTreeView() override;
    // Pixels the pointer moves from a press on a selected item before a drag starts; the
    // margin along the edges where a drag scrolls, one line every kDragScrollMs.
    static constexpr int32_t kDragThreshold = 4;
    static constexpr int32_t kDragScrollMargin = 10;
    static constexpr int64_t kDragScrollMs = 100;

    bool create(KelActiveRect* parent, const KelRectCreate& how, bool multi_select = true, bool images = true,
                bool drag_and_drop = false);
    // The icon strip (16 x 16 frames; kept by the owner). Without one, plain marks.
    void set_icons(const KelSprite* icons);
    bool multi_select() const { return multi_; }

    // --- items ---
    // Adds an item under parent (null: the top level) at the end; the item is the view's
    // from now on. Answers it.
    KelTreeViewItem* insert(KelTreeViewItem* parent, std::unique_ptr<KelTreeViewItem> item);
    // Adds a batch of children, sorts the parent's children and expands those that ask.
    void insert_children(KelTreeViewItem* parent, std::vector<std::unique_ptr<KelTreeViewItem>> items);
    // Deletes an item and everything below it.
    void remove(KelTreeViewItem* item);
    void clear_items();
    const std::vector<std::unique_ptr<KelTreeViewItem>>& top_items() const { return top_; }
    // Sorts the children of parent (null: the top level) by kel_tree_label_less.
    void sort_children(KelTreeViewItem* parent);
    // Scrolls so that the item shows, expanding its ancestors.
    void ensure_visible(KelTreeViewItem* item);
    // Makes the item the caret, alone selected, and the anchor; takes the focus; 0x3000.
    void select(KelTreeViewItem* item);

    // --- selection ---
    // Puts back a selection after the items were made again (the caret and anchor on
    // `caret`), scrolled to `offset`; no notification: nothing the user chose changed.
    void restore_selection(const std::vector<KelTreeViewItem*>& items, KelTreeViewItem* caret,
                           KelPoint offset);
    KelTreeViewItem* caret() const { return caret_; }
    KelTreeViewItem* anchor() const { return anchor_; }
    // The selected items in display order (without multi-selection the caret alone).
    std::vector<KelTreeViewItem*> selected_items() const;
    int32_t selected_count() const;
    // Whether the selection may be deleted; when one item may not and `report` is set, a
    // warning box says which.
    bool delete_request(bool report);

    // --- label editing ---
    bool begin_label_edit();
    // Ends the edit: keep hands the typed text to the item, else it is told of the cancel.
    // Answers whether the item took a new text.
    bool end_label_edit(bool keep);
    bool editing() const { return editing_ != nullptr; }
    KelEditBox& edit_box() { return edit_; }

    // --- rows ---
    int32_t row_height() const;
    int32_t row_count() const;
    KelTreeViewItem* item_at_row(int32_t row) const;
    // The item whose icon or label is under p (this rectangle's coordinates), else null.
    KelTreeViewItem* item_at(KelPoint p) const;
    // The item and the part of its row under p.
    enum class Part : uint8_t { None, Button, Icon, Label, Beside };
    Part part_at(KelPoint p, KelTreeViewItem** item) const;
    // The label's rectangle in this rectangle's coordinates.
    KelRect label_rect(const KelTreeViewItem* item) const;

    // The item of the notification being sent (0x3001, 0x3002).
    KelTreeViewItem* notified_item() const { return notified_; }

    // --- dragging (within the view) ---
    bool dragging() const { return drag_ != nullptr; }
    // What the dragged items carry, while a drag runs (filled through 0x3002).
    KelDataObject* drag_data() const { return drag_.get(); }
    // The container that takes a drop now (highlighted), null when none.
    KelTreeViewItem* drop_target() const { return drop_target_; }
    // Ends a running drag without a drop (Escape, a lost capture).
    void cancel_drag();

    void paint(KelCanvas& canvas, const KelRect& clip) override;
    bool left_down(KelPoint p, uint32_t modifiers) override;
    bool left_up(KelPoint p, uint32_t modifiers) override;
    bool left_double(KelPoint p, uint32_t modifiers) override;
    bool right_down(KelPoint p, uint32_t modifiers) override;
    bool right_up(KelPoint p, uint32_t modifiers) override;
    bool mouse_move(KelPoint p, uint32_t modifiers) override;
    void capture_lost() override { cancel_drag(); }
    bool right_double(KelPoint, uint32_t) override { return true; }
    bool middle_double(KelPoint, uint32_t) override { return true; }
    bool key_down(uint32_t key, uint32_t modifiers) override;
    void timer_call(KelTimerCallback& timer) override;
    void focus_lost() override { invalidate(); }
    void layout() override;

  private:
    class LabelEdit : public KelEditBox {
      public:
        explicit LabelEdit(KelTreeView& view) : view_(view) {}
        void focus_lost() override;

      private:
        KelTreeView& view_;
    };
    friend class KelTreeViewItem;
    friend class LabelEdit;

    std::vector<std::unique_ptr<KelTreeViewItem>>& siblings(KelTreeViewItem* parent) {
        return parent ? parent->children_ : top_;
    }
    void adopt(KelTreeViewItem* parent, KelTreeViewItem& item);
    // An item (and what is below it) leaves: the view forgets every pointer to it.
    void forget(KelTreeViewItem& item);
    bool expand_item(KelTreeViewItem& item);
    bool collapse_item(KelTreeViewItem& item);
    void rows_changed();
    void rebuild_rows() const;
    void update_range();
    int32_t rows_shown() const;
    int32_t label_left(const KelTreeViewItem& item) const;
    int32_t text_width(const KelTreeViewItem& item) const;
    void set_only(KelTreeViewItem* item);
    void select_range(KelTreeViewItem* from, KelTreeViewItem* to);
    void selection_changed();
    void notify_item(int32_t code, KelTreeViewItem* item);
    // A press on an item (left or right, no Control for the right button).
    void press_item(KelTreeViewItem* item, Part part, uint32_t modifiers, bool left);
    void move_caret_alone(KelTreeViewItem* to);
    void disarm();
    bool start_drag();
    void drag_to(KelPoint p);
    void end_drag(int32_t result);

    std::vector<std::unique_ptr<KelTreeViewItem>> top_;
    mutable std::vector<KelTreeViewItem*> rows_;
    mutable bool rows_dirty_ = true;
    mutable int32_t content_width_ = 0;
    const KelSprite* icons_ = nullptr;
    bool multi_ = true;
    bool images_ = true;
    KelTreeViewItem* caret_ = nullptr;
    KelTreeViewItem* anchor_ = nullptr;
    KelTreeViewItem* notified_ = nullptr;
    KelTreeViewItem* control_click_ = nullptr; // a Control press, toggled at the release
    KelTreeViewItem* deferred_ = nullptr;      // a press on a selected label, edited at the release
    bool deferred_timing_ = false;             // the release came: waiting for the double-click time
    int64_t deferred_since_ = 0;
    KelPoint press_point_{-1, -1};
    bool have_press_ = false;
    bool press_on_selected_ = false; // the left press was on a selected item: a drag may start
    bool drag_and_drop_ = false;
    std::unique_ptr<KelDataObject> drag_;
    KelTreeViewItem* drop_target_ = nullptr;
    int64_t last_drag_scroll_ = 0;
    KelPoint drag_point_;
    KelTreeViewItem* editing_ = nullptr;
    KelTreeViewItem* watch_ =
        nullptr;                    // an item told to its owner (a new label, a selection), null once it went
    bool edit_end_pending_ = false; // the edit box lost the focus: end the edit at the next tick
    LabelEdit edit_{*this};
};

} // namespace kel_gui
