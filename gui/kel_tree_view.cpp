/*
 * A tree view whose items own their children, loaded when an item expands and destroyed when it
 * collapses. insert and insert_children adopt items by setting their view, parent and depth. Each
 * structural change calls rows_changed, and rebuild_rows walks the tree in display order to number
 * the shown rows and find the content width. Selection is a caret, an anchor and a flag on each
 * item. Click-to-edit, drag edge scrolling and the end of a label edit after a focus loss all run
 * on the view's one timer. forget clears every item pointer the view holds before the item is
 * destroyed.
 */
#include "gui/kel_tree_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <utility>

#include "engine/report.h"
#include "framework/dialogs.h"
#include "gui/kel_control.h"
#include "gui/kel_gui.h"
#include "gui/kel_keys.h"
#include "gui/kel_row_selection.h"
#include "gui/kel_sprite.h"
#include "gui/kel_widgets.h"
#include "gui/kel_window.h"

namespace kel_gui {

namespace {

// The function-local static is built once, on the first comparison, and shared by all later ones.
const std::locale& user_locale() {
    // The user's collation; a locale the C library does not know leaves the plain one.
    static const std::locale locale = [] {
        try {
            return std::locale("");
        } catch (...) {
            return std::locale::classic();
        }
    }();
    return locale;
}

// ASCII digits only, whatever the locale.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The leading decimal number of s without its leading zeros (digits only, any length:
// a label of forty digits is still a number, compared exactly).
std::string_view leading_number(const std::string& s) {
    std::size_t end = 0;
    while (end < s.size() && is_digit(s[end]))
        ++end;
    std::size_t start = 0;
    // One zero is kept when all the digits are zeros: "007x" gives "7" and "000" gives "0".
    while (start + 1 < end && s[start] == '0')
        ++start;
    return std::string_view(s).substr(start, end - start);
}

void dotted_vertical(KelCanvas& canvas, int32_t x, int32_t top, int32_t bottom, KelColor colour) {
    // The start is shifted so that dots fall where x + y is even, which keeps the dots of
    // neighbouring rows and of horizontal and vertical lines on one checkerboard.
    for (int32_t y = top + ((top ^ x) & 1); y < bottom; y += 2)
        canvas.fill_rect({x, y, x + 1, y + 1}, colour);
}

void dotted_horizontal(KelCanvas& canvas, int32_t left, int32_t right, int32_t y, KelColor colour) {
    for (int32_t x = left + ((left ^ y) & 1); x < right; x += 2)
        canvas.fill_rect({x, y, x + 1, y + 1}, colour);
}

// True when the item is not last among its siblings (its parent's children, or the top level);
// painting uses it to decide which connecting lines continue down.
bool has_next_sibling(const KelTreeViewItem& item, const std::vector<std::unique_ptr<KelTreeViewItem>>& top) {
    const auto& list = item.parent() ? item.parent()->children() : top;
    return !list.empty() && list.back().get() != &item;
}

} // namespace

bool kel_tree_label_less(const std::string& a, const std::string& b) {
    // Two labels that both start with a digit compare by their leading numbers first: a shorter
    // digit string is the smaller number and equal lengths compare as text, so "9 a" < "10 a".
    // Equal numbers fall through to collation of the whole labels.
    if (!a.empty() && !b.empty() && is_digit(a[0]) && is_digit(b[0])) {
        const std::string_view x = leading_number(a), y = leading_number(b);
        if (x != y) return x.size() != y.size() ? x.size() < y.size() : x < y;
    }
    const auto& collate = std::use_facet<std::collate<char>>(user_locale());
    return collate.compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()) < 0;
}

// --- items ---

bool KelTreeViewItem::expanding() {
    // expand_item calls this before it marks the item expanded; a false answer keeps it closed,
    // and here only a container says yes.
    if (is_container()) return true;
    KEL_LOG("Not a container!\n");
    return false;
}

// Renaming is refused here, so end_label_edit gets false and leaves the label as it was.
bool KelTreeViewItem::set_text(const std::string&) {
    KEL_LOG("Not editable!\n");
    return false;
}

bool KelTreeViewItem::expand() {
    return view_ && view_->expand_item(*this);
}

bool KelTreeViewItem::collapse() {
    return view_ && view_->collapse_item(*this);
}

void KelTreeViewItem::refresh() {
    // -1 marks the cached width stale, so text_width measures again.
    text_width_ = -1;
    if (view_) view_->rows_changed();
}

// --- the view ---

KelTreeView::KelTreeView() = default;

KelTreeView::~KelTreeView() {
    // Items may ask their view questions while they go; they go first.
    editing_ = nullptr;
    // Clearing top_ destroys every item and its subtree; no forget is run, so the other item
    // pointers are not reset.
    top_.clear();
}

bool KelTreeView::create(KelActiveRect* parent, const KelRectCreate& how, bool multi_select, bool images,
                         bool drag_and_drop) {
    drag_and_drop_ = drag_and_drop;
    KelRectCreate c = how;
    // The scroll ranges come from update_range (row count and content width), not from the caller.
    c.vertical_range = 0;
    c.horizontal_range = 0;
    if (!KelActiveRect::create(parent, c)) return false;
    multi_ = multi_select;
    images_ = images;
    set_focusable(true);
    set_background(KelBackground::Window);
    KelRectCreate e;
    // The edit box is one row high; begin_label_edit moves and widens it over the label it edits.
    e.size = {100, row_height()};
    if (!edit_.create(this, e)) return false;
    edit_.set_limit(kLabelMax);
    edit_.hide();
    // This sets the first scroll range; update_range does nothing while the view has no window.
    rows_changed();
    return true;
}

void KelTreeView::set_icons(const KelSprite* icons) {
    icons_ = icons;
    invalidate();
}

int32_t KelTreeView::row_height() const {
    // Tall enough for an icon with a pixel on each side or for a text line plus 3, whichever is
    // taller.
    return std::max(kIconSize + 2, kel_line_height() + 3);
}

int32_t KelTreeView::rows_shown() const {
    // At least 1, so the page keys still move in a view shorter than one row.
    return std::max(1, visible_size().height / row_height());
}

int32_t KelTreeView::row_count() const {
    // It rebuilds first if the tree has changed, so the count is current.
    rebuild_rows();
    return static_cast<int32_t>(rows_.size());
}

KelTreeViewItem* KelTreeView::item_at_row(int32_t row) const {
    rebuild_rows();
    return row >= 0 && row < static_cast<int32_t>(rows_.size()) ? rows_[static_cast<std::size_t>(row)]
                                                                : nullptr;
}

void KelTreeView::adopt(KelTreeViewItem* parent, KelTreeViewItem& item) {
    // Recursive, so a subtree inserted whole gets the right view, parents and depths; row_ stays
    // -1 until rebuild_rows numbers it.
    item.view_ = this;
    item.parent_ = parent;
    item.depth_ = parent ? parent->depth_ + 1 : 0;
    item.row_ = -1;
    for (auto& c : item.children_)
        adopt(&item, *c);
}

KelTreeViewItem* KelTreeView::insert(KelTreeViewItem* parent, std::unique_ptr<KelTreeViewItem> item) {
    // Refuses a null item and a parent that belongs to another view; a refused item is destroyed
    // with its unique_ptr when the call returns.
    if (!item || (parent && parent->view_ != this)) return nullptr;
    adopt(parent, *item);
    KelTreeViewItem* it = item.get();
    // Appended at the end unsorted, whereas insert_children sorts.
    siblings(parent).push_back(std::move(item));
    rows_changed();
    return it;
}

void KelTreeView::insert_children(KelTreeViewItem* parent,
                                  std::vector<std::unique_ptr<KelTreeViewItem>> items) {
    if (parent && parent->view_ != this) return;
    auto& list = siblings(parent);
    std::vector<KelTreeViewItem*> added;
    added.reserve(items.size());
    list.reserve(list.size() + items.size());
    for (auto& item : items) {
        // Null entries are skipped.
        if (!item) continue;
        adopt(parent, *item);
        added.push_back(item.get());
        list.push_back(std::move(item));
    }
    // The whole sibling list is sorted by label, earlier items included.
    sort_children(parent);
    // After sorting, each new item that asks to open at once and shows a children mark is
    // expanded, which may load its own children.
    for (KelTreeViewItem* item : added)
        if (item->initially_expanded() && !item->expanded_ && item->children_mark()) expand_item(*item);
}

// Clears every pointer the view holds to the item or any of its descendants. A pending
// click-to-edit is dropped through disarm, and an edit on the item is abandoned without telling
// the item.
void KelTreeView::forget(KelTreeViewItem& item) {
    for (auto& c : item.children_)
        forget(*c);
    if (caret_ == &item) caret_ = nullptr;
    if (anchor_ == &item) anchor_ = nullptr;
    if (notified_ == &item) notified_ = nullptr;
    if (watch_ == &item) watch_ = nullptr;
    if (drop_target_ == &item) drop_target_ = nullptr;
    if (control_click_ == &item) control_click_ = nullptr;
    if (deferred_ == &item) disarm();
    if (editing_ == &item) {
        editing_ = nullptr;
        edit_.hide();
    }
}

void KelTreeView::remove(KelTreeViewItem* item) {
    if (!item || item->view_ != this) return;
    // Read before forget and the destruction, while the item still exists.
    const bool had_selection = item->selected_;
    forget(*item);
    auto& list = siblings(item->parent_);
    const auto it = std::find_if(list.begin(), list.end(), [item](const auto& p) { return p.get() == item; });
    if (it == list.end()) return;
    std::unique_ptr<KelTreeViewItem> gone = std::move(*it);
    list.erase(it);
    // The item and its subtree are destroyed here, after leaving the list.
    gone.reset();
    rows_changed();
    // The parent is told only when the removed item itself was selected; a selected descendant
    // does not count.
    if (had_selection) selection_changed();
}

void KelTreeView::clear_items() {
    // Every top subtree is forgotten before any item is destroyed.
    for (auto& item : top_)
        forget(*item);
    top_.clear();
    rows_changed();
    scroll_to({0, 0});
}

void KelTreeView::sort_children(KelTreeViewItem* parent) {
    auto& list = siblings(parent);
    // Each label once: an owner's text() may be dear (a library row).
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        keys.emplace_back(list[i]->text(), i);
    // stable_sort keeps items with equal labels in their old order. Sorting indexes instead of the
    // pointers is what lets each label be read just once.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return kel_tree_label_less(a.first, b.first); });
    std::vector<std::unique_ptr<KelTreeViewItem>> sorted;
    sorted.reserve(list.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(list[k.second]));
    list = std::move(sorted);
    rows_changed();
}

bool KelTreeView::expand_item(KelTreeViewItem& item) {
    // Expanding an open item fails with a log, so callers that toggle check expanded_ first.
    if (item.expanded_) {
        KEL_LOG("Container already open!\n");
        return false;
    }
    // The item loads its children now; they show once it is marked expanded.
    if (!item.expanding()) return false;
    item.expanded_ = true;
    rows_changed();
    return true;
}

bool KelTreeView::collapse_item(KelTreeViewItem& item) {
    if (!item.expanded_) {
        KEL_LOG("Container already closed!\n");
        return false;
    }
    // The item hears of the collapse before its children are dropped.
    item.collapsing();
    // The caret and any selection below go with the children; the caret comes up here.
    bool lost_selection = false;
    // Only the caret's ancestors are checked, so a caret on the item itself does not count as
    // below it.
    const bool caret_below = [&] {
        for (KelTreeViewItem* p = caret_ ? caret_->parent_ : nullptr; p; p = p->parent_)
            if (p == &item) return true;
        return false;
    }();
    std::vector<KelTreeViewItem*> stack;
    for (auto& c : item.children_)
        stack.push_back(c.get());
    // The walk covers the whole subtree, so a selected grandchild also counts as a lost selection.
    while (!stack.empty()) {
        KelTreeViewItem* x = stack.back();
        stack.pop_back();
        lost_selection = lost_selection || x->selected_;
        for (auto& c : x->children_)
            stack.push_back(c.get());
    }
    // Children are destroyed on collapse, not hidden: opening the item again must load them anew
    // through expanding().
    for (auto& c : item.children_)
        forget(*c);
    item.children_.clear();
    item.expanded_ = false;
    if (caret_below) {
        // The caret moves up to the collapsed item, which becomes the anchor and is selected;
        // selected items outside the subtree stay selected.
        caret_ = anchor_ = &item;
        item.selected_ = true;
        lost_selection = true;
    }
    rows_changed();
    if (lost_selection) selection_changed();
    return true;
}

void KelTreeView::rows_changed() {
    // update_range calls row_count, so with a window the rows are rebuilt at once for the scroll
    // range; without one the rebuild waits for the next reader.
    rows_dirty_ = true;
    update_range();
    invalidate();
}

void KelTreeView::rebuild_rows() const {
    if (!rows_dirty_) return;
    rows_dirty_ = false;
    rows_.clear();
    int32_t width = 0;
    // Depth first in display order; the children of a collapsed item are hidden.
    std::vector<std::pair<KelTreeViewItem*, bool>> stack;
    // Top items are pushed in reverse so the first is popped first; each entry carries whether it
    // is shown.
    for (auto it = top_.rbegin(); it != top_.rend(); ++it)
        stack.emplace_back(it->get(), true);
    while (!stack.empty()) {
        auto [item, shown] = stack.back();
        stack.pop_back();
        if (shown) {
            item->row_ = static_cast<int32_t>(rows_.size());
            rows_.push_back(item);
            // The content width is the widest shown row: label start, text and 4 pixels.
            width = std::max(width, label_left(*item) + text_width(*item) + 4);
        } else {
            item->row_ = -1;
        }
        // Children of a collapsed or hidden item are still visited so their row_ becomes -1; after
        // a rebuild row_ >= 0 holds exactly for the shown rows.
        for (auto it = item->children_.rbegin(); it != item->children_.rend(); ++it)
            stack.emplace_back(it->get(), shown && item->expanded_);
    }
    content_width_ = width;
}

void KelTreeView::update_range() {
    if (!window()) return;
    const int32_t count = row_count();
    set_scroll_range(KelAxis::Vertical, count * row_height());
    set_scroll_range(KelAxis::Horizontal, content_width_);
}

void KelTreeView::layout() {
    update_range();
}

int32_t KelTreeView::label_left(const KelTreeViewItem& item) const {
    // Each depth level shifts a row by kIndent; the first kIndent at the item's depth holds the
    // button, then come the icon (if any) and the label.
    const int32_t icon_left = (item.depth_ + 1) * kIndent + 1;
    return images_ ? icon_left + kIconSize + 3 : icon_left + 1;
}

int32_t KelTreeView::text_width(const KelTreeViewItem& item) const {
    // Measured once and cached until refresh or a rename resets it to -1.
    if (item.text_width_ < 0)
        item.text_width_ = static_cast<int32_t>(std::ceil(kel_measure_text(item.text()).width));
    return item.text_width_;
}

KelRect KelTreeView::label_rect(const KelTreeViewItem* item) const {
    rebuild_rows();
    // Empty for null, for an item of another view and for a hidden item (row_ -1).
    if (!item || item->view_ != this || item->row_ < 0) return {};
    // label_left is in content coordinates; the scroll offset is subtracted so the rectangle is in
    // view coordinates.
    const int32_t top = item->row_ * row_height() - scroll_offset().y;
    const int32_t left = label_left(*item) - 2 - scroll_offset().x;
    return {left, top, left + text_width(*item) + 4, top + row_height()};
}

KelTreeView::Part KelTreeView::part_at(KelPoint p, KelTreeViewItem** out) const {
    if (out) *out = nullptr;
    const KelSize v = visible_size();
    if (p.x < 0 || p.y < 0 || p.x >= v.width || p.y >= v.height) return Part::None;
    // Content y picks the row: with 20-pixel rows and a scroll of 35, a pointer at y 10 is content
    // y 45, which is row 2.
    const int32_t row = (p.y + scroll_offset().y) / row_height();
    KelTreeViewItem* item = item_at_row(row);
    if (!item) return Part::None;
    if (out) *out = item;
    const int32_t x = p.x + scroll_offset().x;
    const int32_t base = item->depth_ * kIndent;
    // The button strip counts only when the item shows a children mark; otherwise the press falls
    // through to the tests below.
    if (x >= base && x < base + kIndent && item->children_mark()) return Part::Button;
    const int32_t icon_left = base + kIndent + 1;
    if (images_ && x >= icon_left && x < icon_left + kIconSize) return Part::Icon;
    const KelRect label = label_rect(item);
    // label_rect is already in view coordinates, so p.x is compared without the scroll.
    if (p.x >= label.left && p.x < label.right) return Part::Label;
    return Part::Beside;
}

KelTreeViewItem* KelTreeView::item_at(KelPoint p) const {
    KelTreeViewItem* item = nullptr;
    const Part part = part_at(p, &item);
    // Only the icon and the label count as the item; the button and blank space beside it give
    // null.
    return part == Part::Icon || part == Part::Label ? item : nullptr;
}

void KelTreeView::ensure_visible(KelTreeViewItem* item) {
    if (!item || item->view_ != this) return;
    std::vector<KelTreeViewItem*> up;
    for (KelTreeViewItem* p = item->parent_; p; p = p->parent_)
        up.push_back(p);
    // Collapsed ancestors are opened from the top down; if one refuses, the item stays hidden and
    // nothing scrolls.
    for (auto it = up.rbegin(); it != up.rend(); ++it)
        if (!(*it)->expanded_ && !expand_item(**it)) return;
    rebuild_rows();
    if (item->row_ < 0) return;
    const int32_t h = row_height();
    const int32_t view = visible_size().height;
    const int32_t top = item->row_ * h;
    int32_t y = scroll_offset().y;
    // It scrolls as little as it can: with 20-pixel rows and a 100-pixel view, row 7 (top 140)
    // seen from scroll 0 gives y = 140 + 20 - 100 = 60.
    if (top < y) y = top;
    if (top + h > y + view) y = top + h - view;
    scroll_to({scroll_offset().x, y});
}

// --- selection ---

std::vector<KelTreeViewItem*> KelTreeView::selected_items() const {
    // In single-select mode the caret is the selection, whatever the flags say.
    if (!multi_) return caret_ ? std::vector<KelTreeViewItem*>{caret_} : std::vector<KelTreeViewItem*>{};
    rebuild_rows();
    std::vector<KelTreeViewItem*> out;
    // Collected from the shown rows, in display order.
    for (KelTreeViewItem* item : rows_)
        if (item->selected_) out.push_back(item);
    return out;
}

int32_t KelTreeView::selected_count() const {
    return static_cast<int32_t>(selected_items().size());
}

void KelTreeView::set_only(KelTreeViewItem* item) {
    // Only the flags of shown rows are cleared, then the item becomes caret and anchor; null
    // leaves no caret and nothing selected.
    rebuild_rows();
    for (KelTreeViewItem* r : rows_)
        r->selected_ = false;
    caret_ = anchor_ = item;
    if (item) item->selected_ = true;
}

void KelTreeView::restore_selection(const std::vector<KelTreeViewItem*>& items, KelTreeViewItem* caret,
                                    KelPoint offset) {
    // A caret from another view becomes null; items from another view are skipped.
    set_only(caret && caret->view_ == this ? caret : nullptr);
    for (KelTreeViewItem* item : items)
        if (item && item->view_ == this) item->selected_ = true;
    scroll_to(offset);
    invalidate();
}

void KelTreeView::select_range(KelTreeViewItem* from, KelTreeViewItem* to) {
    rebuild_rows();
    // Without a shown anchor the range is the target row alone.
    if (!from || from->row_ < 0) from = to;
    kel_mark_row_range(static_cast<int32_t>(rows_.size()), from->row_, to->row_, false,
                       [this](int32_t i, bool on) { rows_[static_cast<std::size_t>(i)]->selected_ = on; });
}

void KelTreeView::selection_changed() {
    invalidate();
    // Only a general notice; the parent reads the selection back from the view.
    notify_parent({this, kNotifyTreeSelection, 0, 0});
}

void KelTreeView::notify_item(int32_t code, KelTreeViewItem* item) {
    // notified_ holds the item only while the parent handles the notice; forget clears it if the
    // item goes meanwhile.
    notified_ = item;
    notify_parent({this, code, item ? item->datum_ : 0, 0});
    notified_ = nullptr;
}

void KelTreeView::select(KelTreeViewItem* item) {
    if (!item || item->view_ != this) return;
    ensure_visible(item);
    set_only(item);
    // The ancestors are opened before the selection, so the chosen item is a shown row when
    // set_only runs.
    take_focus();
    selection_changed();
}

bool KelTreeView::delete_request(bool report) {
    // Every selected item must allow deletion; the first that refuses is reported (when asked) and
    // ends the request with false.
    const std::vector<KelTreeViewItem*> items = selected_items();
    if (items.empty()) return false;
    for (KelTreeViewItem* item : items) {
        if (item->may_be_deleted()) continue;
        if (report) {
            std::string text = "\"" + item->text() + "\" cannot be deleted.";
            if (items.size() > 1) text += " Please change your selection.";
            kel_inform("Warning", text, KelBoxIcon::Warning);
        }
        return false;
    }
    return true;
}

// --- label editing ---

bool KelTreeView::begin_label_edit() {
    // Editing needs exactly one selected, editable item; a call during an edit is refused.
    if (editing_) return false;
    const std::vector<KelTreeViewItem*> items = selected_items();
    if (items.size() != 1 || !items[0]->is_editable()) return false;
    KelTreeViewItem* item = items[0];
    // A pending click-to-edit is dropped, so it cannot start a second edit later.
    disarm();
    ensure_visible(item);
    item->label_edit_begins();
    editing_ = item;
    const KelRect r = label_rect(item);
    // The label plus 40 pixels, at least 120 and at most the room left to the view's edge: a
    // 60-pixel label gets 120, and a 200-pixel label at x 30 in a 300-pixel view gets 240.
    const int32_t width = std::clamp(r.width() + 40, 120, std::max(120, visible_size().width - r.left));
    // The edit box is placed in content coordinates, so the scroll is added back to label_rect.
    edit_.move_to({r.left + scroll_offset().x, r.top + scroll_offset().y});
    edit_.resize({width, row_height()});
    edit_.set_text(item->text());
    edit_.select_all();
    edit_.show();
    edit_.take_focus();
    invalidate();
    return true;
}

bool KelTreeView::end_label_edit(bool keep) {
    if (!editing_) return false;
    KelTreeViewItem* item = editing_;
    // Cleared first, so the focus loss caused by hiding the box does not queue a second end in
    // LabelEdit::focus_lost.
    editing_ = nullptr;
    edit_end_pending_ = false;
    const std::string typed = edit_.text();
    const bool had_focus = edit_.has_focus();
    edit_.hide();
    // Focus comes back to the view only when the box had it, so a click that moved focus elsewhere
    // keeps it there.
    if (had_focus) take_focus();
    invalidate();
    if (!keep) {
        item->label_edit_cancelled();
        return false;
    }
    // The item may go while it takes the text (its owner rebuilds): forget() then clears the watch.
    const std::string before = item->text();
    watch_ = item;
    const bool taken = item->set_text(typed);
    if (watch_ != item) return false;
    watch_ = nullptr;
    // A refused text, or one equal to the old label, changes nothing; otherwise the cached width
    // is reset and the siblings re-sorted, since the new label may move the item.
    if (!taken || item->text() == before) return false;
    item->text_width_ = -1;
    sort_children(item->parent_);
    ensure_visible(item);
    return true;
}

void KelTreeView::LabelEdit::focus_lost() {
    KelEditBox::focus_lost();
    // The edit ends with its text, as when the user clicks elsewhere; not from inside the
    // focus change itself.
    if (view_.editing_) {
        // timer_call sees the flag on its next tick and ends the edit, keeping the text.
        view_.edit_end_pending_ = true;
        view_.start_timer();
    }
}

// --- mouse ---

void KelTreeView::disarm() {
    deferred_ = nullptr;
    deferred_timing_ = false;
}

void KelTreeView::press_item(KelTreeViewItem* item, Part part, uint32_t modifiers, bool left) {
    // Shift and Control matter only with multi-select; a right press never extends or toggles.
    const bool shift = multi_ && (modifiers & kModShift);
    const bool control = multi_ && (modifiers & kModControl);
    if (left && shift) {
        // The anchor comes from the caret, or from the item itself when there is no caret.
        if (!anchor_) anchor_ = caret_ ? caret_ : item;
        select_range(anchor_, item);
        caret_ = item;
        selection_changed();
    } else if (left && control) {
        control_click_ = item; // toggled at the release, so that a drag may start first
    } else if (item->selected_) {
        // A press on an already selected label arms click-to-edit: left_up starts the wait, and
        // timer_call starts the edit if no double-click or other press comes in time.
        caret_ = item; // the others stay selected
        if (left && part == Part::Label) {
            deferred_ = item;
            deferred_timing_ = false;
        }
        invalidate();
    } else {
        set_only(item);
        selection_changed();
    }
}

bool KelTreeView::left_down(KelPoint p, uint32_t modifiers) {
    if (editing_) end_label_edit(true);
    disarm();
    control_click_ = nullptr;
    KelTreeViewItem* item = nullptr;
    const Part part = part_at(p, &item);
    take_focus();
    // A press on the button only toggles and records no press point, so it cannot start a drag.
    if (part == Part::Button) {
        if (item->expanded_)
            collapse_item(*item);
        else
            expand_item(*item);
        return true;
    }
    press_point_ = p;
    have_press_ = true;
    press_on_selected_ = false;
    if (part == Part::Icon || part == Part::Label) {
        watch_ = item; // the owner may rebuild on hearing of the selection
        press_item(item, part, modifiers, true);
        // If the item was destroyed while the parent handled the selection, forget has moved
        // watch_ off it; return without touching it.
        if (watch_ != item) return true;
        watch_ = nullptr;
        // A drag may start only from a press that left its item selected.
        press_on_selected_ = item->selected_;
    } else if (selected_count() > 0 || caret_) {
        set_only(nullptr);
        selection_changed();
    }
    return true;
}

bool KelTreeView::left_up(KelPoint p, uint32_t) {
    have_press_ = false;
    if (drag_) {
        drag_to(p);
        KelTreeViewItem* target = drop_target_;
        int32_t result = 2; // released over no target: cancelled
        if (target) {
            // The item may go while it takes the drop (its owner rebuilds): not touched after.
            const int32_t answer = target->drop(*drag_);
            // The item's answer is mapped to the result sent with kNotifyTreeDragDone: 4 gives 1,
            // 2 gives 0, 1 gives 2, anything else 4.
            result = answer == 4 ? 1 : answer == 2 ? 0 : answer == 1 ? 2 : 4;
        }
        end_drag(result);
        return true;
    }
    // A control click toggles only here, once no drag has taken the press; the item becomes caret
    // and anchor.
    if (KelTreeViewItem* item = control_click_) {
        control_click_ = nullptr;
        item->selected_ = !item->selected_;
        caret_ = anchor_ = item;
        selection_changed();
    } else if (deferred_ && !deferred_timing_) {
        set_only(deferred_);
        deferred_timing_ = true;
        deferred_since_ = window() ? window()->gui().clock().now_ms() : 0;
        start_timer();
        selection_changed();
    }
    return true;
}

bool KelTreeView::left_double(KelPoint p, uint32_t modifiers) {
    KelTreeViewItem* item = nullptr;
    const Part part = part_at(p, &item);
    // A double-click away from the icon and label acts as a single press.
    if (part != Part::Icon && part != Part::Label) return left_down(p, modifiers);
    disarm();
    if (!item->selected_) {
        set_only(item);
        watch_ = item; // the owner may rebuild on hearing of the selection
        selection_changed();
        if (watch_ != item) return true;
        watch_ = nullptr;
    }
    notify_item(kNotifyTreeActivated, item);
    return true;
}

bool KelTreeView::right_down(KelPoint p, uint32_t) {
    if (editing_) end_label_edit(true);
    disarm();
    KelTreeViewItem* item = nullptr;
    const Part part = part_at(p, &item);
    press_point_ = p;
    have_press_ = true;
    if (part == Part::Icon || part == Part::Label) press_item(item, part, 0, false);
    take_focus();
    // The menu opens after the item under the press has been selected, so it applies to that item.
    open_context_menu(p);
    return true;
}

bool KelTreeView::right_up(KelPoint, uint32_t) {
    have_press_ = false;
    return true;
}

// --- dragging ---

bool KelTreeView::mouse_move(KelPoint p, uint32_t) {
    if (drag_) {
        drag_to(p);
        return true;
    }
    // A drag needs a left press on a selected item, drag-and-drop turned on and no edit open.
    if (!have_press_ || !press_on_selected_ || !drag_and_drop_ || editing_) return false;
    // While the pointer stays within kDragThreshold on both axes the press is still a click.
    if (std::abs(p.x - press_point_.x) <= kDragThreshold && std::abs(p.y - press_point_.y) <= kDragThreshold)
        return true;
    // have_press_ is cleared so a failed start is not tried again on each move.
    have_press_ = false;
    if (start_drag()) drag_to(p);
    return true;
}

bool KelTreeView::start_drag() {
    const std::vector<KelTreeViewItem*> items = selected_items();
    if (items.empty()) return false;
    // A drag moves the selection: no toggle and no label edit follow the press.
    control_click_ = nullptr;
    disarm();
    drag_ = std::make_unique<KelDataObject>();
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Each selected item gets one kNotifyTreeFillDrag, with its datum and its index in the
        // selection.
        notified_ = items[i];
        const bool filled =
            notify_parent({this, kNotifyTreeFillDrag, items[i]->datum_, static_cast<int32_t>(i)});
        notified_ = nullptr;
        if (!filled) { // the owner could not give every item's data: no drag
            drag_.reset();
            return false;
        }
    }
    // Set kDragScrollMs back, so the first move near an edge scrolls at once.
    last_drag_scroll_ = window() ? window()->gui().clock().now_ms() - kDragScrollMs : 0;
    take_capture();
    start_timer(); // a pointer held still by an edge keeps scrolling
    return true;
}

void KelTreeView::drag_to(KelPoint p) {
    if (!drag_) return;
    drag_point_ = p;
    // Near an edge the view scrolls a line, at most once every kDragScrollMs.
    const KelSize v = visible_size();
    const int64_t now = window() ? window()->gui().clock().now_ms() : 0;
    if (now - last_drag_scroll_ >= kDragScrollMs) {
        KelPoint step{0, 0};
        // Each axis steps on its own: kScrollLine pixels across, one row height down or up.
        if (p.x < kDragScrollMargin) step.x = -kScrollLine;
        if (p.x >= v.width - kDragScrollMargin) step.x = kScrollLine;
        if (p.y < kDragScrollMargin) step.y = -row_height();
        if (p.y >= v.height - kDragScrollMargin) step.y = row_height();
        if (step.x || step.y) {
            scroll_by(step);
            last_drag_scroll_ = now;
        }
    }
    KelTreeViewItem* target = nullptr;
    // Only a container under the pointer's icon or label whose drag_over answers 2 or 4 becomes
    // the drop target.
    if (KelTreeViewItem* item = item_at(p); item && item->is_container()) {
        const int32_t answer = item->drag_over(*drag_);
        if (answer == 2 || answer == 4) target = item;
    }
    // Repaints only when the target changes.
    if (target != drop_target_) {
        drop_target_ = target;
        invalidate();
    }
}

void KelTreeView::end_drag(int32_t result) {
    // drag_ is emptied at once, so mouse_move and timer_call stop dragging, while the data object
    // lives until after the parent's notice.
    std::unique_ptr<KelDataObject> data = std::move(drag_);
    drop_target_ = nullptr;
    release_capture();
    invalidate();
    notify_parent({this, kNotifyTreeDragDone, result, 0});
}

void KelTreeView::cancel_drag() {
    if (drag_) end_drag(2);
}

void KelTreeView::timer_call(KelTimerCallback&) {
    // drag_to runs on every tick, so a pointer held still near an edge keeps scrolling.
    if (drag_) drag_to(drag_point_);
    if (edit_end_pending_) end_label_edit(true);
    if (deferred_timing_ && window()) {
        const int64_t waited = window()->gui().clock().now_ms() - deferred_since_;
        // The wait lasts the system's double-click time, so a second click (left_double disarms)
        // stops the edit.
        if (waited >= window()->gui().system().double_click_ms()) {
            KelTreeViewItem* item = deferred_;
            disarm();
            // The edit starts only if the item is still the caret.
            if (item && item == caret_) begin_label_edit();
        }
    }
    // The timer stops once none of its three jobs is left.
    if (!deferred_timing_ && !edit_end_pending_ && !drag_) stop_timer();
}

// --- keys ---

void KelTreeView::move_caret_alone(KelTreeViewItem* to) {
    if (!to) return;
    // same skips the notice when nothing changes, as with Home on a first row that is already
    // selected alone.
    const bool same = to == caret_ && to->selected_ && selected_count() == 1;
    set_only(to);
    ensure_visible(to);
    if (!same) selection_changed();
}

bool KelTreeView::key_down(uint32_t key, uint32_t modifiers) {
    if (editing_) {
        // The keys the edit box leaves: Enter keeps the text, Escape cancels.
        if (key == kKeyEnter) return end_label_edit(true), true;
        if (key == kKeyEscape) return end_label_edit(false), true;
        return KelActiveRect::key_down(key, modifiers);
    }
    // Any key drops a pending click-to-edit.
    disarm();
    if (drag_ && key == kKeyEscape) return cancel_drag(), true;
    const bool shift = multi_ && (modifiers & kModShift);
    switch (key) {
    case kKeyEnter:
        if (const auto items = selected_items(); items.size() == 1) {
            notify_item(kNotifyTreeActivated, items[0]);
            return true;
        }
        return KelActiveRect::key_down(key, modifiers);
    case kKeyF2:
        begin_label_edit();
        return true;
    case kKeyDelete:
        if (delete_request(true)) notify_parent({this, kNotifyTreeDelete, selected_count(), 0});
        return true;
    // Left closes an open item, otherwise it moves to the parent; Right opens a closed item that
    // shows a children mark, otherwise it moves to the first child.
    case kKeyLeft:
        if (caret_ && caret_->expanded_)
            collapse_item(*caret_);
        else if (caret_ && caret_->parent_)
            move_caret_alone(caret_->parent_);
        return true;
    case kKeyRight:
        if (caret_ && !caret_->expanded_ && caret_->children_mark())
            expand_item(*caret_);
        else if (caret_ && caret_->expanded_ && !caret_->children_.empty())
            move_caret_alone(caret_->children_.front().get());
        return true;
    default:
        break;
    }
    const int32_t count = row_count();
    const int32_t from = caret_ ? caret_->row_ : -1;
    // The target row for the key, or -2 for keys that do not move.
    const int32_t to = kel_row_for_key(key, from, count, rows_shown());
    if (to == -2) return KelActiveRect::key_down(key, modifiers); // Tab, "+", "-"... go on
    KelTreeViewItem* target = item_at_row(to);
    if (!target) return true;
    // Home and End always move the caret alone, even with Shift.
    const bool extends = shift && key != kKeyHome && key != kKeyEnd;
    if (!extends) {
        move_caret_alone(target);
        return true;
    }
    KelTreeViewItem* old = caret_;
    if (!anchor_) anchor_ = old ? old : target;
    caret_ = target;
    // Up and Down extend only onto an unselected item, or off one, so that coming back
    // over a selected run keeps it; the page keys always take the run from the anchor.
    const bool line = key == kKeyUp || key == kKeyDown;
    // The anchor-to-target range replaces the selected rows.
    if (!line || !target->selected_ || !old || !old->selected_) select_range(anchor_, target);
    ensure_visible(target);
    selection_changed();
    return true;
}

// --- painting ---

void KelTreeView::paint(KelCanvas& canvas, const KelRect& clip) {
    rebuild_rows();
    const KelSize v = visible_size();
    // Only the visible part of clip is cleared, and the pushed clip keeps every row inside it.
    canvas.fill_rect(kel_intersect(clip, {0, 0, v.width, v.height}), kel_colors::kWindow);
    const int32_t h = row_height();
    const int32_t sx = scroll_offset().x, sy = scroll_offset().y;
    const bool focused = has_focus() || edit_.has_focus();
    const double ascent = canvas.measure("Ag").ascent;
    const int32_t text_top = (h - kel_line_height()) / 2;
    const KelColor line_colour = kel_colors::kShadow;
    canvas.push({0, 0}, kel_intersect(clip, {0, 0, v.width, v.height}));
    // First row that meets the clip: with clip.top 45, a scroll of 20 and 20-pixel rows, that is
    // row 3.
    const int32_t first = std::max(0, (std::max(0, clip.top) + sy) / h);
    for (int32_t row = first; row < static_cast<int32_t>(rows_.size()); ++row) {
        const int32_t top = row * h - sy;
        // Stops at the first row below the clip or the view.
        if (top >= std::min(clip.bottom, v.height)) break;
        const KelTreeViewItem& item = *rows_[static_cast<std::size_t>(row)];
        const int32_t mid = top + h / 2;
        const int32_t base = item.depth_ * kIndent - sx;
        const int32_t cx = base + kIndent / 2;
        // Lines: this item's elbow, and the runs of the ancestors that have more below.
        dotted_horizontal(canvas, cx, base + kIndent, mid, line_colour);
        // The first top item's vertical line starts at its middle and a last sibling's ends there,
        // so the two form an elbow.
        const bool first_top = item.parent_ == nullptr && !top_.empty() && top_.front().get() == &item;
        dotted_vertical(canvas, cx, first_top ? mid : top, has_next_sibling(item, top_) ? top + h : mid + 1,
                        line_colour);
        // Each ancestor with a later sibling gets a full-height line in its own column, one
        // kIndent further left per level.
        int32_t ax = cx - kIndent;
        for (const KelTreeViewItem* a = item.parent_; a; a = a->parent_, ax -= kIndent)
            if (has_next_sibling(*a, top_)) dotted_vertical(canvas, ax, top, top + h, line_colour);
        if (item.children_mark()) {
            // A 9-pixel box centred on the connector, holding a minus, plus a vertical bar while
            // collapsed.
            const KelRect box{cx - 4, mid - 4, cx + 5, mid + 5};
            canvas.fill_rect(box, kel_colors::kWindow);
            canvas.frame_rect(box, kel_colors::kShadow);
            canvas.fill_rect({cx - 2, mid, cx + 3, mid + 1}, kel_colors::kWindowText);
            if (!item.expanded_) canvas.fill_rect({cx, mid - 2, cx + 1, mid + 3}, kel_colors::kWindowText);
        }
        // The icon.
        const int32_t icon_left = base + kIndent + 1;
        const int32_t icon_top = top + (h - kIconSize) / 2;
        if (images_) {
            // A selected item may use another frame; with no sprite or a frame out of range, a
            // drawn folder or page stands in.
            const int32_t frame = item.selected_ ? item.selected_image() : item.image();
            if (icons_ && frame >= 0 && frame < icons_->frame_count()) {
                kel_draw_sprite_frame(canvas, *icons_, frame, {icon_left, icon_top});
            } else if (item.is_container()) { // a plain folder
                canvas.fill_rect({icon_left + 1, icon_top + 3, icon_left + 7, icon_top + 5}, 0xFFC8A040);
                canvas.fill_rect({icon_left + 1, icon_top + 5, icon_left + 15, icon_top + 14}, 0xFFE8C060);
                canvas.frame_rect({icon_left + 1, icon_top + 5, icon_left + 15, icon_top + 14}, 0xFF806020);
            } else { // a plain page
                canvas.fill_rect({icon_left + 3, icon_top + 1, icon_left + 13, icon_top + 15},
                                 kel_colors::kWindow);
                canvas.frame_rect({icon_left + 3, icon_top + 1, icon_left + 13, icon_top + 15},
                                  kel_colors::kShadow);
            }
        }
        // The label, unless the edit box is over it.
        if (&item == editing_) continue;
        const int32_t left = label_left(item) - sx;
        const KelRect label{left - 2, top, left + text_width(item) + 2, top + h};
        KelColor ink = kel_colors::kWindowText;
        // A drop target is drawn like a focused selection; a selection in an unfocused view gets
        // the button face and normal text.
        if (&item == drop_target_) {
            canvas.fill_rect(label, kel_colors::kHighlight);
            ink = kel_colors::kHighlightText;
        } else if (item.selected_) {
            canvas.fill_rect(label, focused ? kel_colors::kHighlight : kel_colors::kButtonFace);
            if (focused) ink = kel_colors::kHighlightText;
        }
        // text_top centres the line in the row, and the baseline is ascent below it.
        canvas.text(left, top + text_top + ascent, item.text(), ink);
        // The caret frame shows only while the view or its edit box has focus.
        if (focused && &item == caret_) canvas.frame_rect(label, kel_colors::kShadow);
    }
    canvas.pop();
}

} // namespace kel_gui
